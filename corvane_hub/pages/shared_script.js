const $ = (id) => document.getElementById(id);

function ownView() {
  return location.pathname === '/classic' ? 'detail' : 'glance';
}

function pathOf(view) {
  return view === 'detail' ? '/classic' : '/';
}

// Honours ?view= at load; returns true when the page is on its way to its twin.
function switchView() {
  const view = new URLSearchParams(location.search).get('view');
  if ((view === 'glance' || view === 'detail') && view !== ownView()) {
    location.replace(pathOf(view) + location.search);
    return true;
  }
  return false;
}

// Follows the hub's board view. The view parameter is left behind: it was a switch for the
// load only, and keeping it would send the twin straight back here, round and round.
function followBoardView(view) {
  const query = new URLSearchParams(location.search);
  query.delete('view');
  const rest = query.toString();
  location.replace(pathOf(view) + (rest ? '?' + rest : ''));
}

async function requestWakeLock() {
  try {
    if ('wakeLock' in navigator) wakeLock = await navigator.wakeLock.request('screen');
  } catch (refused) {
    // Without the lock the screen simply sleeps as it normally would.
  }
}

// The key a screen paired with (and an answering device's key) has done its work once the hub
// let the socket in, which carries no key of its own: the cookie holds it. It then leaves the address bar, the history and any
// screenshot of the page; a reload pairs by the cookie.
function dropKeyFromAddress() {
  const parts = location.search.slice(1).split('&').filter((part) => part !== '');
  const kept = parts.filter((part) => {
    try {
      const name = decodeURIComponent(part.split('=')[0].replace(/\+/g, ' '));
      return name !== 'key' && name !== 'device';
    } catch (badEscape) {
      return true;
    }
  });
  if (kept.length === parts.length) return;
  history.replaceState(history.state, '', location.pathname + (kept.length ? '?' + kept.join('&') : '') + location.hash);
}

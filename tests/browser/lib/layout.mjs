// What a screen of either page must never show, measured in the page: a page wider than the
// window, two visible texts on top of each other, a title broken inside a word, or a headline
// out of view. Each fault comes back as a sentence naming the texts involved.

// Runs in the page. `root`: the element whose texts are compared; `headline`: the element that
// must be in view; `titles`: elements whose lines may break only between words.
function faultsInPage({ root, headline, titles }) {
  const faults = [];
  const page = document.documentElement;
  if (page.scrollWidth > innerWidth) faults.push(`the page is ${page.scrollWidth} px wide in a ${innerWidth} px window`);

  const shown = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0) return false;
    }
    return true;
  };
  // The part of the page an element's text can show in: every ancestor that clips cuts it.
  const clipOf = (element) => {
    const clip = { left: -Infinity, top: -Infinity, right: Infinity, bottom: Infinity };
    for (let e = element; e && e !== page && e !== document.body; e = e.parentElement) {
      const style = getComputedStyle(e);
      const box = e.getBoundingClientRect();
      if (style.overflowX !== 'visible') Object.assign(clip, { left: Math.max(clip.left, box.left), right: Math.min(clip.right, box.right) });
      if (style.overflowY !== 'visible') Object.assign(clip, { top: Math.max(clip.top, box.top), bottom: Math.min(clip.bottom, box.bottom) });
    }
    return clip;
  };
  const cut = (r, clip) => ({
    left: Math.max(r.left, clip.left), top: Math.max(r.top, clip.top),
    right: Math.min(r.right, clip.right), bottom: Math.min(r.bottom, clip.bottom),
  });
  const nameOf = (element, text) => {
    const id = element.id ? '#' + element.id : '';
    const cls = typeof element.className === 'string' && element.className ? '.' + element.className.trim().split(/\s+/).join('.') : '';
    return `${element.tagName.toLowerCase()}${id}${cls} "${text.trim().slice(0, 40)}"`;
  };

  // Every line of every visible text, as far as it shows.
  const texts = [];
  const walker = document.createTreeWalker(document.querySelector(root), NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.data.trim() || !element || element.closest('script, style, title') || !shown(element)) continue;
    range.selectNodeContents(node);
    const clip = clipOf(element);
    const boxes = [...range.getClientRects()].map((r) => cut(r, clip))
      .filter((r) => r.right - r.left >= 1 && r.bottom - r.top >= 1);
    if (boxes.length > 0) texts.push({ element, name: nameOf(element, node.data), boxes });
  }
  for (const { name, boxes } of texts) {
    if (boxes.some((b) => b.left < -0.5 || b.right > innerWidth + 0.5)) faults.push(`${name} reaches past the window's side`);
  }
  // Line boxes of type set tighter than its font touch a little; a real overlap is more.
  const overlap = (a, b) => {
    const width = Math.min(a.right, b.right) - Math.max(a.left, b.left);
    const height = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
    const slack = Math.max(2, 0.15 * Math.min(a.bottom - a.top, b.bottom - b.top));
    return width > 2 && height > slack;
  };
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const [a, b] = [texts[i], texts[j]];
      if (a.boxes.some((x) => b.boxes.some((y) => overlap(x, y)))) faults.push(`${a.name} overlaps ${b.name}`);
    }
  }

  // A title's lines start after a space or a hyphen; lines past the clamp or the clip do not count.
  for (const element of document.querySelectorAll(titles)) {
    if (!shown(element) || !element.closest(root)) continue;
    const clip = clipOf(element);
    const letters = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    let before = null;
    let lastTop = null;
    scan: for (let node = letters.nextNode(); node; node = letters.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        if (r.height === 0) { // a space the line's end swallowed
          before = node.data[i];
          continue;
        }
        if (r.top >= clip.bottom - 1) break scan;
        if (lastTop !== null && r.top > lastTop + r.height / 2 && !/[\s\-/]/.test(before)) {
          faults.push(`${nameOf(element, element.textContent)} breaks inside a word, before "${node.data.slice(i, i + 12)}"`);
          break scan;
        }
        lastTop = r.top;
        before = node.data[i];
      }
    }
  }

  const head = document.querySelector(headline);
  if (!head || !shown(head)) {
    faults.push(`no headline ${headline} in view`);
  } else {
    range.selectNodeContents(head);
    const r = range.getBoundingClientRect();
    if (r.width === 0 || r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
      faults.push(`the headline ${nameOf(head, head.textContent)} is not inside the window`);
    }
  }
  return faults;
}

export function layoutFaults(page, where) {
  return page.evaluate(faultsInPage, where);
}

// Colours and the featured row fade over a second: a screenshot waits for the fades to end (the
// alert headline's breathing never does, and does not move anything).
export function settled(page) {
  return page.evaluate(() => document.fonts.status === 'loaded'
    && document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'));
}

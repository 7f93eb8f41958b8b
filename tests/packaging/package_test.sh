#!/bin/sh
# Installs the hub under a prefix and checks the unit and the desktop entry with
# their own tools; then builds the two Debian packages (corvane-hub, headless,
# and corvane-hub-desktop, its modules), checks what each depends on and
# holds, installs both into a throwaway root with dpkg, runs the hub from there
# (https through its module included) and removes them again. Nothing touches
# the real system.
# Usage: package_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)

here=$(cd "$(dirname "$0")" && pwd)
server_pid=
hub_pid=
# Ends only what this test started.
cleanup() {
    [ -z "$hub_pid" ] || kill "$hub_pid" 2>/dev/null || true
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*"; exit 1; }
step() { echo "== $*"; }
# Runs a checking tool and fails on any complaint, not only on its status:
# systemd-analyze only warns about keys it does not know.
quiet() {
    output=$("$@" 2>&1) || fail "$*: $output"
    [ -z "$output" ] || fail "$*: $output"
}

step "cmake --install into a prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unit="$prefix/lib/systemd/user/corvane-hub.service"
entry="$prefix/share/applications/corvane-hub.desktop"
for file in "$prefix/bin/corvane-hub" "$unit" "$entry"; do
    [ -f "$file" ] || fail "$file is not installed"
done
grep -qx "ExecStart=\"$prefix/bin/corvane-hub\" --headless" "$unit" || fail "the unit runs another binary: $(grep Exec "$unit")"
grep -qx "Restart=on-failure" "$unit" || fail "the unit is not restarted on failure"
grep -qx "Exec=\"$prefix/bin/corvane-hub\"" "$entry" || fail "the desktop entry runs another binary: $(grep Exec "$entry")"
"$prefix/bin/corvane-hub" --version | grep -q '^corvane-hub [0-9]' || fail "the installed binary does not run"
# https is a module: the binary itself never maps OpenSSL.
linked=$(readelf -d "$prefix/bin/corvane-hub" | grep NEEDED) || fail "readelf cannot read the installed binary"
if echo "$linked" | grep -Eq 'libssl|libcrypto'; then fail "the binary links OpenSSL: $linked"; fi
[ -f "$prefix/lib/corvane-hub/modules/corvane-hub-tls.so" ] || fail "the https module is not installed"
# A build with the tray has its module where the installed binary looks for it.
if [ -f "$build/corvane_hub/corvane-hub-tray.so" ]; then
    [ -f "$prefix/lib/corvane-hub/modules/corvane-hub-tray.so" ] || fail "the tray module is not installed"
fi

step "systemd-analyze verify (user manager) and desktop-file-validate"
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" quiet systemd-analyze --user verify "$unit"
quiet desktop-file-validate "$entry"

step "cpack -G DEB"
(cd "$work" && cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
    fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/package/corvane-hub_*.deb)
desktop_deb=$(ls "$work"/package/corvane-hub-desktop_*.deb)
version=$(dpkg-deb --field "$deb" Version)
depends=$(dpkg-deb --field "$deb" Depends)
desktop_depends=$(dpkg-deb --field "$desktop_deb" Depends)
echo "corvane-hub Depends: $depends"
echo "corvane-hub-desktop Depends: $desktop_depends"
for library in libc6 libstdc++6 libutf8proc2; do
    echo "$depends" | grep -q "$library" || fail "the package does not depend on $library"
done
# The headless package needs no desktop and no OpenSSL: they are the modules'.
if echo "$depends" | grep -Eq 'gtk|ayatana|libssl|cairo|pango|glib'; then
    fail "the headless package depends on the modules' libraries: $depends"
fi
[ "$(dpkg-deb --field "$deb" Recommends)" = corvane-hub-desktop ] || fail "corvane-hub does not recommend corvane-hub-desktop"
echo "$desktop_depends" | grep -q "corvane-hub (= $version)" || fail "corvane-hub-desktop does not depend on corvane-hub $version"
echo "$desktop_depends" | grep -q libssl3 || fail "corvane-hub-desktop does not depend on libssl3"
if [ -f "$build/corvane_hub/corvane-hub-tray.so" ]; then
    for library in libgtk-3-0 libayatana-appindicator3-1; do
        echo "$desktop_depends" | grep -q "$library" || fail "corvane-hub-desktop does not depend on $library"
    done
fi
for package_file in "$deb" "$desktop_deb"; do
    maintainer=$(dpkg-deb --field "$package_file" Maintainer)
    echo "$maintainer" | grep -Eq '^[^<>]+ <[^@<>]+@[^@<>]+\.[^@<>.]+>$' || fail "not a maintainer: $maintainer"
    if echo "$maintainer" | grep -q '@localhost'; then fail "not a real maintainer: $maintainer"; fi
done
# Debian's own checks of both packages: the control fields, the changelog,
# a copyright file, permissions, stripped binaries. They are not uploaded to
# Debian, so they close no bug there, and the binary's manual is its --help.
lintian --tag-display-limit 0 --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs,no-manual-page \
    "$deb" "$desktop_deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
# Every dependency worked out is a package this machine has: the build linked against it.
for package in $(echo "$depends, $desktop_depends" | sed -e 's/([^)]*)//g' -e 's/|[^,]*//g' -e 's/,/ /g'); do
    [ "$package" != corvane-hub ] || continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        fail "dependency $package is not a package installed here"
done

step "dpkg -i and --purge in a throwaway root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
# The root has no other packages, so dependencies cannot be met there (checked above instead).
dpkg="dpkg --root=$root --force-not-root --force-depends --log=$work/dpkg.log"
$dpkg -i "$deb" >"$work/install.log" 2>&1 || fail "dpkg -i: $(cat "$work/install.log")"
dpkg-query --root="$root" -W -f='${Status}' corvane-hub | grep -q "install ok installed" || fail "not installed"
if [ -n "$(find "$root/usr" -name '*.so' -o -name '*.desktop')" ]; then
    fail "the headless package holds modules or a desktop entry: $(find "$root/usr" -name '*.so' -o -name '*.desktop')"
fi
$dpkg -i "$desktop_deb" >>"$work/install.log" 2>&1 || fail "dpkg -i: $(cat "$work/install.log")"
for package in corvane-hub corvane-hub-desktop; do
    doc="$root/usr/share/doc/$package"
    head -n 1 "$doc/copyright" 2>/dev/null |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$package has no machine-readable copyright file"
    # Each licence a Files paragraph names has its text in a License paragraph.
    untold=$(awk 'BEGIN { RS = ""; FS = "\n" }
        { files = 0; licence = ""
          for (i = 1; i <= NF; i++) {
              if ($i ~ /^Files:/) files = 1
              if ($i ~ /^License:/) { licence = $i; sub(/^License: */, "", licence) }
          }
          if (files) named[licence] = 1; else if (licence != "" && NF > 1) told[licence] = 1 }
        END { for (licence in named) if (!(licence in told)) print licence }' "$doc/copyright")
    [ -z "$untold" ] || fail "$package's copyright file names licences without their text: $untold"
    gzip -dc "$doc/changelog.Debian.gz" >"$work/changelog" 2>/dev/null || fail "$package has no changelog.Debian.gz"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
        fail "$package's changelog does not begin with $version"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" = "$(dpkg-deb --field "$deb" Maintainer)" ] ||
        fail "$package's changelog is not signed by its maintainer"
done
"$root/usr/bin/corvane-hub" --version | grep -q '^corvane-hub [0-9]' || fail "the packaged binary does not run"
grep -qx 'ExecStart="/usr/bin/corvane-hub" --headless' "$root/usr/lib/systemd/user/corvane-hub.service" ||
    fail "the packaged unit runs another binary"
[ -f "$root/usr/share/applications/corvane-hub.desktop" ] || fail "the packaged desktop entry is missing"
if [ -f "$build/corvane_hub/corvane-hub-tray.so" ]; then
    [ -n "$(find "$root/usr/lib" -name corvane-hub-tray.so)" ] || fail "the packaged tray module is missing"
fi
[ -n "$(find "$root/usr/lib" -name corvane-hub-tls.so)" ] || fail "the packaged https module is missing"

step "the packaged hub asks a model server over https"
# A server certificate for 127.0.0.1, trusted by the hub through SSL_CERT_FILE.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.pem" -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >"$work/openssl.log" 2>&1 ||
    fail "openssl req: $(cat "$work/openssl.log")"
python3 "$here/https_model_server.py" "$work/server.pem" "$work/server.key" "$work/port" "$work/requests" \
    2>"$work/server.log" &
server_pid=$!
# Waits up to 30 s for a condition, checked every tenth of a second.
await() {
    tries=300
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}
await test -f "$work/port" || fail "the https model server did not start: $(cat "$work/server.log")"
mkdir "$work/data"
hub_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The hub asks for its model at start, before it listens; the request reaches
# the server only through a TLS handshake, so only through the module.
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" SSL_CERT_FILE="$work/server.pem" CC_PORT="$hub_port" \
    CC_TOKEN=package-test CC_LLM=1 CC_LLM_URL="https://127.0.0.1:$(cat "$work/port")/v1" \
    "$root/usr/bin/corvane-hub" --headless 2>"$work/hub.log" &
hub_pid=$!
asked() { grep -q "GET /v1/models" "$work/requests" 2>/dev/null; }
await asked || fail "the packaged hub never reached the https model server: $(cat "$work/hub.log")"
kill "$hub_pid"
wait "$hub_pid" || true
hub_pid=
if grep -q "https needs" "$work/hub.log"; then fail "the packaged hub has no https: $(cat "$work/hub.log")"; fi

$dpkg --purge corvane-hub-desktop corvane-hub >"$work/purge.log" 2>&1 || fail "dpkg --purge: $(cat "$work/purge.log")"
left=$(find "$root" -path "$root/var" -prune -o ! -path "$root" -print)
[ -z "$left" ] || fail "left behind after removal: $left"
for package in corvane-hub corvane-hub-desktop; do
    if dpkg-query --root="$root" -W "$package" >/dev/null 2>&1; then fail "$package still known to dpkg after --purge"; fi
done

echo "packaging test passed"

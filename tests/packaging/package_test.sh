#!/bin/sh
# Installs the hub under a prefix and checks the unit and the desktop entry with
# their own tools; then builds the Debian package, installs it into a
# throwaway root with dpkg, runs it from there and removes it again. Nothing
# touches the real system.
# Usage: package_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libutf8proc2; do
    echo "$depends" | grep -q "$library" || fail "the package does not depend on $library"
done
# Every dependency worked out is a package this machine has: the build linked against it.
for package in $(echo "$depends" | sed -e 's/([^)]*)//g' -e 's/|[^,]*//g' -e 's/,/ /g'); do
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
"$root/usr/bin/corvane-hub" --version | grep -q '^corvane-hub [0-9]' || fail "the packaged binary does not run"
grep -qx 'ExecStart="/usr/bin/corvane-hub" --headless' "$root/usr/lib/systemd/user/corvane-hub.service" ||
    fail "the packaged unit runs another binary"
[ -f "$root/usr/share/applications/corvane-hub.desktop" ] || fail "the packaged desktop entry is missing"
if [ -f "$build/corvane_hub/corvane-hub-tray.so" ]; then
    [ -n "$(find "$root/usr/lib" -name corvane-hub-tray.so)" ] || fail "the packaged tray module is missing"
fi
$dpkg --purge corvane-hub >"$work/purge.log" 2>&1 || fail "dpkg --purge: $(cat "$work/purge.log")"
left=$(find "$root" -path "$root/var" -prune -o ! -path "$root" -print)
[ -z "$left" ] || fail "left behind after removal: $left"
if dpkg-query --root="$root" -W corvane-hub >/dev/null 2>&1; then fail "still known to dpkg after --purge"; fi

echo "packaging test passed"

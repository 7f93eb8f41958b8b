#!/bin/sh
# Installs the headless package with apt on a minimal Debian 12 root, as a
# server would, starts the hub there on a network of its own and fetches
# /healthz: nothing but what the binary links may be needed, and no module.
# Prints what the install pulled (packages, disk space).
# The root (mmdebstrap --variant=minbase, package lists kept) and the
# packages apt fetched for it are kept under BUILD_DIR, so a second run needs
# no network. Skipped (status 77) without root, mmdebstrap or the Debian mirror.
# Usage: minimal_root_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
cache="$build/tests/packaging/minimal-root"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

fail() { echo "FAILED: $*"; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
step() { echo "== $*"; }
# A fetch that failed for want of the network, not for what was asked.
unreachable() { grep -Eq 'Failed to fetch|Could not resolve|Temporary failure resolving|Unable to connect|Connection failed|Network is unreachable' "$1"; }

[ "$(id -u)" -eq 0 ] || skip "a chroot and namespaces need root"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (./scripts/setup testing)"
command -v ip >/dev/null || skip "no ip (iproute2) to bring up the hub's own network"
unshare --net --mount --pid --fork true 2>/dev/null || skip "namespaces cannot be made here"

step "cpack -G DEB"
(cd "$work" && cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
    fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/package/corvane-hub_*.deb)

step "a minimal Debian 12 root"
mkdir -p "$cache/archives/partial"
tarball="$cache/debian12-minbase.tar"
# An earlier run may have left a directory of that name (a .part file is not taken as a tarball by its name).
[ -d "$tarball" ] && rm -rf "$tarball"
if [ ! -f "$tarball" ]; then
    # The mirror may serve a dated snapshot, whose Release files have expired.
    if ! mmdebstrap --variant=minbase --mode=root --format=tar --skip=cleanup/apt/lists \
            --aptopt='Acquire::Check-Valid-Until "false"' bookworm "$tarball.part" >"$work/mmdebstrap.log" 2>&1; then
        rm -f "$tarball.part"
        unreachable "$work/mmdebstrap.log" && skip "the Debian mirror cannot be reached: $(tail -3 "$work/mmdebstrap.log")"
        fail "mmdebstrap: $(tail -20 "$work/mmdebstrap.log")"
    fi
    mv "$tarball.part" "$tarball"
fi
root="$work/root"
mkdir "$root"
tar -C "$root" -xf "$tarball"
# In a root of its own, with /proc mounted for apt and the hub only while they run.
in_root() { unshare --mount --pid --fork --mount-proc="$root/proc" chroot "$root" "$@"; }
packages() { in_root dpkg-query -W -f='${Package}\n' | sort; }
packages >"$work/before"

step "apt install the headless package"
cp "$deb" "$root/tmp/"
cp "$cache/archives/"*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
install_package() { in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1; }
# The kept root's package lists may name versions the mirror no longer has: read them again once.
installed=no
if install_package; then
    installed=yes
elif unreachable "$work/apt.log" && in_root apt-get update >"$work/update.log" 2>&1; then
    install_package && installed=yes
fi
if [ "$installed" = no ]; then
    unreachable "$work/apt.log" && skip "the Debian mirror cannot be reached: $(tail -3 "$work/apt.log")"
    fail "apt-get install: $(cat "$work/apt.log")"
fi
cp "$root/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true
packages >"$work/after"
pulled=$(comm -13 "$work/before" "$work/after")
kib=$(in_root dpkg-query -W -f='${Package} ${Installed-Size}\n' $pulled | awk '{ sum += $2 } END { print sum }')
echo "pulled $(echo "$pulled" | wc -l) packages, $((kib / 1024)) MiB installed: $(echo $pulled)"
grep -E 'newly installed|After this operation' "$work/apt.log" || true
echo "$pulled" | grep -Eq 'gtk|ayatana|libssl|libx11' && fail "a headless install pulled desktop or OpenSSL libraries"
[ -z "$(find "$root/usr/lib" -path '*corvane-hub/modules*' -name '*.so')" ] || fail "the headless package holds a module"
for doc in copyright changelog.Debian.gz; do
    [ -f "$root/usr/share/doc/corvane-hub/$doc" ] || fail "/usr/share/doc/corvane-hub/$doc is missing"
done

step "the hub runs there without its modules and serves /healthz"
mkdir "$root/tmp/data"
# A network of its own: lo alone, so the hub is reached only from inside it,
# and every hub ends with the namespace's first process. Started as the unit
# starts it, then as the desktop entry would on a desktop: with no tray
# module the hub says so and serves all the same.
unshare --net --mount --pid --fork --mount-proc="$root/proc" sh -c '
    root=$1; work=$2
    ip link set lo up
    serve() {
        log=$1; shift
        chroot "$root" env -i HOME=/root XDG_DATA_HOME=/tmp/data CC_PORT=8787 CC_TOKEN=package-test "$@" \
            2>"$work/$log" &
        hub=$!
        tries=300
        until curl -fsS --max-time 2 http://127.0.0.1:8787/healthz >"$work/healthz" 2>/dev/null; do
            tries=$((tries - 1))
            [ "$tries" -gt 0 ] && kill -0 $hub 2>/dev/null || return 1
            sleep 0.1
        done
        kill $hub
        wait $hub || true
    }
    serve headless.log /usr/bin/corvane-hub --headless &&
        serve desktop.log DISPLAY=:99 /usr/bin/corvane-hub
' sh "$root" "$work" || fail "no answer on /healthz: $(cat "$work/headless.log" "$work/desktop.log" 2>/dev/null)"
echo "healthz: $(cat "$work/healthz")"
grep -q "listening on port 8787" "$work/headless.log" || fail "the banner says no port: $(cat "$work/headless.log")"
grep -q "tray: none (no corvane-hub-tray.so" "$work/desktop.log" || fail "the hub did not say why it has no tray: $(cat "$work/desktop.log")"

echo "minimal root test passed"

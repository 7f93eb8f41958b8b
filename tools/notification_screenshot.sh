#!/bin/sh
# Takes docs/desktop-notification.png: the hub in tray mode on an Xvfb screen
# with xfce4-notifyd as the desktop's notification service, one session that
# waits past the grace, and a screenshot of the notification that follows.
# Needs Xvfb, dbus-run-session, xfce4-notifyd, curl and a build (the hub and
# tests/screenshot_tool). Usage: tools/notification_screenshot.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
out=$(pwd)/docs/desktop-notification.png
root=$(mktemp -d)
trap 'kill $screen 2>/dev/null || true; rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data/CorvaneHub" "$root/runtime" "$(dirname "$out")"
chmod 700 "$root/runtime"
printf '{"notify":{"grace":1}}' > "$root/data/CorvaneHub/config.json"

Xvfb :77 -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
screen=$!
sleep 1

HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime" DISPLAY=:77 NO_AT_BRIDGE=1 \
CC_PORT=8797 CC_TOKEN=shot dbus-run-session -- sh -c '
    /usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd >/dev/null 2>&1 &
    "$0/corvane_hub/corvane-hub" >/dev/null 2>&1 &
    hub=$!
    until curl -s http://127.0.0.1:8797/healthz >/dev/null; do sleep 0.2; done
    post() { curl -s -H "x-cc-token: shot" -H "Content-Type: application/json" -d "$1" \
                  http://127.0.0.1:8797/webhooks/claude >/dev/null; }
    post "{\"session_id\":\"7f3c2a9e-5b1d\",\"cwd\":\"/home/dev/shop-api\",\"hook_event_name\":\"PreToolUse\"}"
    post "{\"session_id\":\"7f3c2a9e-5b1d\",\"cwd\":\"/home/dev/shop-api\",\"hook_event_name\":\"Notification\",\"message\":\"Claude needs your permission to use Bash\",\"pending_tool\":\"Bash: npm test -- checkout\"}"
    sleep 3
    "$0/tests/screenshot_tool" "$1" 676 0 348 140
    kill $hub; wait $hub
' "$build" "$out"
echo "saved $out"

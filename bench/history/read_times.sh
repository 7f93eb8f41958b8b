#!/bin/sh
# What reading a busy year's usage history costs: busy_year.py writes the file
# (400 days, so that "400 days by day" reads every row kept), a hub on loopback
# serves it, and each read runs 10 times, timed from start to end: the
# `usage --month` command, `GET /api/usage?period=month`, and the 400 days by
# day; then `usage --month` with the hub stopped, reading the file itself.
# Usage: bench/history/read_times.sh [runs, default 10]
set -eu
cd "$(dirname "$0")/../.."
runs="${1:-10}"

cmake --build --preset default --target corvane-hub hub_bench_client >/dev/null

hub=$(pwd)/build/corvane_hub/corvane-hub
work=$(mktemp -d)
port=$(./build/bench/hub_bench_client free-port)
hub_pid=""
cleanup() {
    [ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

/usr/bin/python3 bench/history/busy_year.py "$work/CorvaneHub" 400
XDG_DATA_HOME="$work" CC_PORT=$port "$hub" --headless 2>"$work/hub.log" &
hub_pid=$!
for _ in $(seq 1 500); do
    curl -sf "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && break
    sleep 0.01
done

# Milliseconds of each run of a command, on one line.
timed() {
    label=$1
    shift
    printf '%-34s' "$label"
    for _ in $(seq 1 "$runs"); do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        printf ' %5.1f' "$(echo "($end - $start) / 1000000" | bc -l)"
    done
    echo " ms"
}
fetch() { curl -sf "http://127.0.0.1:$port/api/usage?$1"; }
month() { XDG_DATA_HOME="$work" CC_PORT=$port "$hub" usage --month; }

timed "usage --month (hub serving)" month
timed "GET /api/usage?period=month" fetch "period=month"
timed "GET /api/usage?days=400&by=day" fetch "days=400&by=day"
kill "$hub_pid"
wait "$hub_pid" 2>/dev/null || true
hub_pid=""
timed "usage --month (hub stopped)" month

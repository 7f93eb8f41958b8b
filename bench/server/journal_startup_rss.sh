#!/bin/sh
# Peak resident memory of a start-up on a big journal: writes a journal of
# realistic hook lines (1 GB unless told), starts the hub on it, waits until
# /healthz answers (the replay is done by then), and reads the process's peak
# resident set (VmHWM). Also prints the journal's size after the start-up cut.
# On a 1 GB journal: 1,003,140 KiB and 14.4 s when the whole file was read
# into memory; 23,624 KiB and 3.0 s streaming the kept part (2 cores, busy).
# Usage: bench/server/journal_startup_rss.sh [journal bytes, default 1000000000]
set -eu
cd "$(dirname "$0")/../.."
bytes="${1:-1000000000}"

cmake --build --preset default --target corvane-hub hub_bench_client >/dev/null

hub=./build/corvane_hub/corvane-hub
client=./build/bench/hub_bench_client
work=$(mktemp -d)
port=$($client free-port)
hub_pid=""
cleanup() {
    [ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/CorvaneHub"
journal="$work/CorvaneHub/events.jsonl"
echo "writing a journal of $bytes bytes"
$client journal "$journal" "$bytes"

started=$(date +%s.%N)
XDG_DATA_HOME="$work" CC_PORT=$port CC_TOKEN=bench-token $hub --headless &
hub_pid=$!
until curl -sf "http://127.0.0.1:$port/healthz" >/dev/null 2>&1; do
    kill -0 "$hub_pid" 2>/dev/null || { echo "the hub ended" >&2; exit 1; }
    sleep 0.01
done
ready=$(date +%s.%N)
echo "start-up until /healthz: $(awk "BEGIN { printf \"%.1f\", $ready - $started }") s"
echo "peak resident memory (VmHWM): $(awk '/^VmHWM/ { print $2 }' "/proc/$hub_pid/status") KiB"
echo "journal after start-up: $(wc -c < "$journal") bytes"
kill -TERM "$hub_pid"
wait "$hub_pid" || true
hub_pid=""

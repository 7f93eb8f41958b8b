#!/bin/sh
# Hub service benchmark on loopback, with public tools (wrk, hyperfine), which
# this script installs when they are missing. Prints:
#   1. hook-ingest throughput with wrk: empty board (one session), then 50
#      sessions with 2 screens connected;
#   2. POST-to-frame latency (median, p99) with 10 screens on a 50-session board;
#   3. resident memory of the hub idle and after that load;
#   4. journal replay time for a 10 MB journal: whole start-up with hyperfine
#      (start until /healthz answers, then SIGTERM) against an empty journal,
#      and the in-process replay alone with Google Benchmark.
# Usage: bench/server/run.sh [seconds per wrk run, default 10]
set -eu
cd "$(dirname "$0")/../.."
duration="${1:-10}"

missing=""
for tool in wrk hyperfine curl; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

./scripts/setup
cmake --preset default >/dev/null
cmake --build --preset default --target corvane-hub hub_bench_client hub_state_bench >/dev/null

hub=./build/corvane_hub/corvane-hub
client=./build/bench/hub_bench_client
work=$(mktemp -d)
token=bench-token
port=$($client free-port)
hub_pid=""
cleanup() {
    [ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

wait_for_health() {
    for _ in $(seq 1 500); do
        curl -sf "http://127.0.0.1:$1/healthz" >/dev/null 2>&1 && return 0
        sleep 0.01
    done
    echo "the hub did not answer on port $1" >&2
    return 1
}
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# The hub's log (banner and warnings) goes to a file, out of the figures.
XDG_DATA_HOME="$work/live" CC_PORT=$port CC_TOKEN=$token $hub 2>"$work/hub.log" &
hub_pid=$!
wait_for_health "$port"
sleep 1
idle_rss=$(rss_kib "$hub_pid")

echo "== Hook ingest, empty board (one session), wrk -t1 -c16 -d${duration}s"
BENCH_TOKEN=$token BENCH_SESSIONS=1 wrk -t1 -c16 -d"${duration}s" -s bench/server/post_hook.lua \
    "http://127.0.0.1:$port/webhooks/claude" | grep -E 'Requests/sec|Latency|requests'

echo "== Hook ingest, 50 sessions, 2 screens connected, wrk -t1 -c16 -d${duration}s"
$client seed "$port" "$token" 50
$client screens "$port" 2 $((duration + 3)) > "$work/screens.txt" &
screens_pid=$!
sleep 1
BENCH_TOKEN=$token BENCH_SESSIONS=50 wrk -t1 -c16 -d"${duration}s" -s bench/server/post_hook.lua \
    "http://127.0.0.1:$port/webhooks/claude" | grep -E 'Requests/sec|Latency|requests'
wait "$screens_pid"
sed 's/^/  /' "$work/screens.txt"

echo "== POST-to-frame latency, 10 screens, 50-session board"
$client latency "$port" "$token" 10 1000

echo "== Resident memory of the hub"
echo "  idle: $idle_rss KiB; after the load: $(rss_kib "$hub_pid") KiB"
echo "  journal after the load: $(wc -c < "$work/live/CorvaneHub/events.jsonl") bytes"
kill -TERM "$hub_pid"
wait "$hub_pid" || true
hub_pid=""

echo "== Journal replay, 10 MB journal"
mkdir -p "$work/big/CorvaneHub" "$work/empty/CorvaneHub"
$client journal "$work/big/CorvaneHub/events.jsonl" 10000000
: > "$work/empty/CorvaneHub/events.jsonl"
cat > "$work/start-stop.sh" <<SCRIPT
#!/bin/sh
# Start-up until /healthz answers, then a graceful stop.
XDG_DATA_HOME="\$1" CC_PORT=$port CC_TOKEN=$token $PWD/$hub 2>/dev/null &
pid=\$!
until curl -sf http://127.0.0.1:$port/healthz >/dev/null 2>&1; do sleep 0.005; done
kill -TERM \$pid
wait \$pid
SCRIPT
chmod +x "$work/start-stop.sh"
hyperfine --warmup 1 --runs 10 --style basic \
    -n "empty journal" "$work/start-stop.sh $work/empty" \
    -n "10 MB journal" "$work/start-stop.sh $work/big"
echo "  (replay time = the difference of the two means)"
./build/bench/hub_state_bench --benchmark_min_time=1 2>/dev/null | grep -E 'Benchmark|Replay|Hook'

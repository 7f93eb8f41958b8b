#!/bin/sh
# Hub service benchmark on loopback, side by side with nginx from Debian in the
# same run, with public tools (wrk, nginx, valgrind, hyperfine), which this
# script installs when they are missing. wrk runs 1 thread and 8 connections;
# ingest posts the agent's realistic PreToolUse body. Prints:
#   1. requests per second and share of nginx `return 200` for: GET /healthz;
#      hook ingest with one session and no screen; hook ingest with 50
#      rotating sessions, a full quota history and 2 screens reading every
#      frame; with the hub's CPU time per hook event and bytes per frame;
#   2. POST-to-frame latency (median, p99) with 10 screens on that board;
#   3. resident memory of a headless hub, idle and after the load;
#   4. instructions per hook event at 50 sessions with 2 screens, counted by
#      callgrind (a figure that machine noise does not move);
#   5. journal replay time for a 10 MB journal (hyperfine and Google Benchmark).
# Usage: bench/server/run.sh [seconds per wrk run, default 10]
set -eu
cd "$(dirname "$0")/../.."
duration="${1:-10}"

./scripts/setup running testing wrk hyperfine valgrind nginx-light
cmake --preset default >/dev/null
cmake --build --preset default --target corvane-hub hub_bench_client hub_state_bench >/dev/null

# BENCH_HUB runs another build of the hub (say, the one before a change) on the same load.
hub=$(realpath "${BENCH_HUB:-./build/corvane_hub/corvane-hub}")
client=./build/bench/hub_bench_client
work=$(mktemp -d)
chmod 755 "$work"
token=bench-token
port=$($client free-port)
hub_pid=""
nginx_pid=""
screens_pid=""
cleanup() {
    for pid in $hub_pid $nginx_pid $screens_pid; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

wait_for_health() {
    for _ in $(seq 1 "${2:-500}"); do
        curl -sf "http://127.0.0.1:$1/healthz" >/dev/null 2>&1 && return 0
        sleep 0.01
    done
    echo "the hub did not answer on port $1" >&2
    return 1
}
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
# User and system time of a process, in clock ticks, as "user system".
cpu_ticks() { awk '{ print $14, $15 }' "/proc/$1/stat"; }
# wrk's requests per second and request count, as "rate count", its output kept in $work/wrk.txt.
run_wrk() {
    wrk -t1 -c8 -d"${duration}s" "$@" > "$work/wrk.txt"
    awk '/Requests\/sec/ { rate = $2 } / requests in / { count = $1 } END { print rate, count }' "$work/wrk.txt"
}
share() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f %%", 100 * a / b }'; }

echo "load average at the start: $(cat /proc/loadavg)"

# --- nginx, the ceiling for one loopback HTTP server --------------------------
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx-body;
    proxy_temp_path $work/nginx-proxy;
    fastcgi_temp_path $work/nginx-fastcgi;
    uwsgi_temp_path $work/nginx-uwsgi;
    scgi_temp_path $work/nginx-scgi;
    server {
        listen 127.0.0.1:$port;
        location / { return 200; }
    }
}
CONF
/usr/sbin/nginx -c "$work/nginx.conf" -e "$work/nginx-error.log" &
nginx_pid=$!
until curl -sf "http://127.0.0.1:$port/" >/dev/null 2>&1; do sleep 0.01; done
set -- $(run_wrk "http://127.0.0.1:$port/")
nginx_get=$1
set -- $(BENCH_TOKEN=$token BENCH_SESSIONS=1 run_wrk -s bench/server/post_hook.lua "http://127.0.0.1:$port/")
nginx_post=$1
kill -TERM "$nginx_pid"
wait "$nginx_pid" || true
nginx_pid=""

# --- the hub, headless ------------------------------------------------------------
# The hub's log (banner and warnings) goes to a file, out of the figures.
XDG_DATA_HOME="$work/live" CC_PORT=$port CC_TOKEN=$token $hub --headless 2>"$work/hub.log" &
hub_pid=$!
wait_for_health "$port"
sleep 1
idle_rss=$(rss_kib "$hub_pid")

set -- $(run_wrk "http://127.0.0.1:$port/healthz")
healthz=$1

set -- $(BENCH_TOKEN=$token BENCH_SESSIONS=1 run_wrk -s bench/server/post_hook.lua \
    "http://127.0.0.1:$port/webhooks/claude")
ingest_one=$1
grep -E 'requests|Latency' "$work/wrk.txt" | sed 's/^/  one session: /'

$client seed "$port" "$token" 50
$client quota "$port" "$token" 2400
$client screens "$port" 2 $((duration + 3)) > "$work/screens.txt" &
screens_pid=$!
sleep 1
ticks_before=$(cpu_ticks "$hub_pid")
set -- $(BENCH_TOKEN=$token BENCH_SESSIONS=50 run_wrk -s bench/server/post_hook.lua \
    "http://127.0.0.1:$port/webhooks/claude")
ingest_fifty=$1
fifty_requests=$2
ticks_after=$(cpu_ticks "$hub_pid")
grep -E 'requests|Latency' "$work/wrk.txt" | sed 's/^/  50 sessions: /'
wait "$screens_pid"
screens_pid=""
sed 's/^/  /' "$work/screens.txt"
# Milliseconds per hook event: user + system, then each alone.
cpu_per_event=$(echo "$ticks_before $ticks_after" | awk -v hz="$(getconf CLK_TCK)" -v n="$fifty_requests" \
    '{ u = ($3 - $1) / hz / n * 1000; s = ($4 - $2) / hz / n * 1000;
       printf "%.3f ms (user %.3f, system %.3f)", u + s, u, s }')
frame_bytes=$(awk '{ print $5 }' "$work/screens.txt" | head -1)

latency=$($client latency "$port" "$token" 10 1000)
load_rss=$(rss_kib "$hub_pid")
kill -TERM "$hub_pid"
wait "$hub_pid" || true
hub_pid=""

# --- instructions per hook event, by callgrind ---------------------------------------
# Counting is switched on only around the measured posts, so start-up, seeding
# and the quota history are left out.
events=300
XDG_DATA_HOME="$work/callgrind" CC_PORT=$port CC_TOKEN=$token valgrind --tool=callgrind --instr-atstart=no \
    --callgrind-out-file="$work/callgrind.out" $hub --headless 2> "$work/valgrind.txt" &
hub_pid=$!
wait_for_health "$port" 6000
$client seed "$port" "$token" 50
$client quota "$port" "$token" 2400
$client screens "$port" 2 3600 > /dev/null &
screens_pid=$!
sleep 2
callgrind_control -i on "$hub_pid" >/dev/null
$client post "$port" "$token" 50 "$events"
callgrind_control -i off "$hub_pid" >/dev/null
kill "$screens_pid" 2>/dev/null || true
wait "$screens_pid" 2>/dev/null || true
screens_pid=""
kill -TERM "$hub_pid"
wait "$hub_pid" || true
hub_pid=""
instructions=$(awk '/^totals:/ { print $2 }' "$work/callgrind.out")
cp "$work/callgrind.out" ./build/bench/callgrind.hook50.out 2>/dev/null || true

echo
echo "== Throughput (wrk -t1 -c8 -d${duration}s; load average now $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  %-58s %10s  %s\n' "" "req/s" "share of nginx"
printf '  %-58s %10.0f  %s\n' "nginx return 200, GET" "$nginx_get" "100 %"
printf '  %-58s %10.0f  %s\n' "nginx return 200, POST with the hook body" "$nginx_post" "100 %"
printf '  %-58s %10.0f  %s\n' "GET /healthz" "$healthz" "$(share "$healthz" "$nginx_get")"
printf '  %-58s %10.0f  %s\n' "hook ingest, 1 session, no screen" "$ingest_one" "$(share "$ingest_one" "$nginx_post")"
printf '  %-58s %10.0f  %s\n' "hook ingest, 50 rotating sessions, 2 screens every frame" "$ingest_fifty" \
    "$(share "$ingest_fifty" "$nginx_post")"
echo "  CPU per hook event at 50 sessions, 2 screens: $cpu_per_event (hub CPU time / requests)"
echo "  bytes per frame: $frame_bytes"
echo "== $latency"
echo "== Resident memory of the headless hub: idle $idle_rss KiB; after the load $load_rss KiB"
echo "== Instructions per hook event at 50 sessions, 2 screens (callgrind, $events events):" \
    "$(awk -v i="$instructions" -v n="$events" 'BEGIN { printf "%.0f", i / n }')"
echo "   (profile kept in build/bench/callgrind.hook50.out)"

echo "== Journal replay, 10 MB journal"
mkdir -p "$work/big/CorvaneHub" "$work/empty/CorvaneHub"
$client journal "$work/big/CorvaneHub/events.jsonl" 10000000
: > "$work/empty/CorvaneHub/events.jsonl"
cat > "$work/start-stop.sh" <<SCRIPT
#!/bin/sh
# Start-up until /healthz answers, then a graceful stop.
XDG_DATA_HOME="\$1" CC_PORT=$port CC_TOKEN=$token $hub --headless 2>/dev/null &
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

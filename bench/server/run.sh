#!/bin/sh
# Hub service benchmark on loopback, side by side with nginx from Debian in the
# same run, with public tools (wrk, nginx, valgrind, hyperfine), which this
# script installs when they are missing. wrk runs 1 thread and 8 connections;
# ingest posts the agent's realistic PreToolUse body. Screens offer
# permessage-deflate, as browsers do. Each server runs pinned to a core of its
# own (nginx with one worker), the load tools on others. Prints:
#   1. requests per second and share of nginx `return 200` for: GET /healthz;
#      hook ingest with one session and no screen; hook ingest with 50
#      rotating sessions, a full quota history and 2 screens reading every
#      frame; the same with 1,000 sessions on the board; with the hub's CPU
#      time per hook event, and each screen's frames and bytes per second
#      (on the wire and as text) under that burst;
#   2. POST-to-frame latency (median, p99) with 10 screens on that board, one
#      isolated event at a time; and back to back on a hub whose frame pace is
#      0, as it was measured before frames were paced;
#   3. resident memory of a headless hub (RSS, and Pss and private from
#      smaps_rollup), idle, after the load, and with 1,000 sessions and a
#      full timeline of 50,000 items;
#   4. instructions per hook event at 50 sessions with 2 screens, counted by
#      callgrind (a figure that machine noise does not move): one event at a
#      time, and a burst of 2,000 over 8 connections (where the frame pace
#      applies), at 50 sessions and at 1,000;
#   5. journal replay time for a 10 MB journal (hyperfine and Google Benchmark);
#   6. posts per second with 50 screens against 2, and the hook's own HTTP
#      answer with 1 and 30 deflating screens, beside nginx's round trip;
#   7. the target rows in one table.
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
# The server under measurement on one core, what loads it on others.
server_core=${BENCH_SERVER_CORE:-1}
load_cores=${BENCH_LOAD_CORES:-2-3}
on_load() { taskset -c "$load_cores" "$@"; }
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
# The board every measurement at 50 sessions runs on: 50 sessions and a day of quota history.
fill_board() {
    $client seed "$port" "$token" 50
    $client quota "$port" "$token" 2400
}
# A graceful stop of the hub started last.
stop_hub() {
    kill -TERM "$hub_pid"
    wait "$hub_pid" || true
    hub_pid=""
}
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
# RSS, Pss and private (clean + dirty) memory of a process, in MiB, as one line.
memory_of() {
    awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { v += $2 }
         END { printf "RSS %.1f MiB, Pss %.1f MiB, private %.1f MiB", r / 1024, p / 1024, v / 1024 }' \
        "/proc/$1/smaps_rollup"
}
# User and system time of a process, in clock ticks, as "user system".
cpu_ticks() { awk '{ print $14, $15 }' "/proc/$1/stat"; }
# The same summed over a process and its children (nginx's master and worker).
tree_ticks() {
    for pid in "$1" $(pgrep -P "$1"); do cpu_ticks "$pid"; done | awk '{ u += $1; s += $2 } END { print u, s }'
}
# Microseconds of CPU per request between two tick readings and a request count.
us_per_request() {
    echo "$1 $2" | awk -v hz="$(getconf CLK_TCK)" -v n="$3" '{ printf "%.1f", (($3 - $1) + ($4 - $2)) / hz / n * 1e6 }'
}
# wrk's requests per second and request count, as "rate count", its output kept in $work/wrk.txt.
run_wrk() {
    on_load wrk -t1 -c8 -d"${duration}s" "$@" > "$work/wrk.txt"
    awk '/Requests\/sec/ { rate = $2 } / requests in / { count = $1 } END { print rate, count }' "$work/wrk.txt"
}
share() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f %%", 100 * a / b }'; }

echo "load average at the start: $(cat /proc/loadavg)"

# --- nginx, the ceiling for one loopback HTTP server --------------------------
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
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
taskset -c "$server_core" /usr/sbin/nginx -c "$work/nginx.conf" -e "$work/nginx-error.log" &
nginx_pid=$!
until curl -sf "http://127.0.0.1:$port/" >/dev/null 2>&1; do sleep 0.01; done
set -- $(run_wrk "http://127.0.0.1:$port/")
nginx_get=$1
nginx_ticks_before=$(tree_ticks "$nginx_pid")
set -- $(BENCH_TOKEN=$token BENCH_SESSIONS=1 run_wrk -s bench/server/post_hook.lua "http://127.0.0.1:$port/")
nginx_post=$1
nginx_us=$(us_per_request "$nginx_ticks_before" "$(tree_ticks "$nginx_pid")" "$2")
nginx_answer=$(on_load $client answer "$port" "$token" 0 300)
kill -TERM "$nginx_pid"
wait "$nginx_pid" || true
nginx_pid=""

# --- the hub, headless ------------------------------------------------------------
# The hub's log (banner and warnings) goes to a file, out of the figures.
XDG_DATA_HOME="$work/live" CC_PORT=$port CC_TOKEN=$token taskset -c "$server_core" $hub --headless 2>"$work/hub.log" &
hub_pid=$!
wait_for_health "$port"
sleep 1
idle_rss=$(rss_kib "$hub_pid")
idle_memory=$(memory_of "$hub_pid")

set -- $(run_wrk "http://127.0.0.1:$port/healthz")
healthz=$1

set -- $(BENCH_TOKEN=$token BENCH_SESSIONS=1 run_wrk -s bench/server/post_hook.lua \
    "http://127.0.0.1:$port/webhooks/claude")
ingest_one=$1
grep -E 'requests|Latency' "$work/wrk.txt" | sed 's/^/  one session: /'

fill_board
taskset -c "$load_cores" $client screens "$port" 2 $((duration + 3)) > "$work/screens.txt" &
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
# Per screen, as the client prints it: frames/s, wire bytes per frame, text bytes per frame.
frames_per_second=$(awk '{ print $5 }' "$work/screens.txt" | head -1)
frame_bytes=$(awk '{ print $7 }' "$work/screens.txt" | head -1)
frame_text_bytes=$(awk '{ gsub(/\(/, "", $14); print $14 }' "$work/screens.txt" | head -1)

hub_us=$(us_per_request "$ticks_before" "$ticks_after" "$fifty_requests")

latency=$(on_load $client latency "$port" "$token" 10 300)
latency_deflate=$(on_load $client latency "$port" "$token" 10 300 deflate)
answer_one=$(on_load $client answer "$port" "$token" 1 300 deflate)
answer_thirty=$(on_load $client answer "$port" "$token" 30 300 deflate)

# 50 screens, each deflating its own frames, on the same board and load.
taskset -c "$load_cores" $client screens "$port" 50 $((duration + 3)) > "$work/screens50.txt" &
screens_pid=$!
sleep 2
set -- $(BENCH_TOKEN=$token BENCH_SESSIONS=50 run_wrk -s bench/server/post_hook.lua \
    "http://127.0.0.1:$port/webhooks/claude")
ingest_fifty_screens=$1
grep -E 'requests|Latency' "$work/wrk.txt" | sed 's/^/  50 sessions, 50 screens: /'
wait "$screens_pid"
screens_pid=""

# The board at its cap: 1,000 sessions, the same 2 screens and quota history.
$client seed "$port" "$token" 1000
taskset -c "$load_cores" $client screens "$port" 2 $((duration + 3)) > "$work/screens1000.txt" &
screens_pid=$!
sleep 1
set -- $(BENCH_TOKEN=$token BENCH_SESSIONS=1000 run_wrk -s bench/server/post_hook.lua \
    "http://127.0.0.1:$port/webhooks/claude")
ingest_thousand=$1
grep -E 'requests|Latency' "$work/wrk.txt" | sed 's/^/  1,000 sessions: /'
wait "$screens_pid"
screens_pid=""
sed 's/^/  1,000 sessions, /' "$work/screens1000.txt"

load_rss=$(rss_kib "$hub_pid")
load_memory=$(memory_of "$hub_pid")
stop_hub

# 1,000 sessions and a full timeline on a fresh hub: 50 whole tool calls
# each, 50,000 items.
XDG_DATA_HOME="$work/full" CC_PORT=$port CC_TOKEN=$token taskset -c "$server_core" $hub --headless 2>>"$work/hub.log" &
hub_pid=$!
wait_for_health "$port"
fill_board
$client calls "$port" "$token" 1000 50000
full_rss=$(rss_kib "$hub_pid")
full_memory=$(memory_of "$hub_pid")
stop_hub

# The latency as it was measured before frames were paced: each event right
# after the last frame, on a hub whose pace is 0, so none waits. Between the
# isolated events above the machine's CPUs fall idle, and waking them is part
# of those figures.
mkdir -p "$work/unpaced/CorvaneHub"
echo '{"framePace":"0"}' > "$work/unpaced/CorvaneHub/config.json"
XDG_DATA_HOME="$work/unpaced" CC_PORT=$port CC_TOKEN=$token taskset -c "$server_core" $hub --headless 2>>"$work/hub.log" &
hub_pid=$!
wait_for_health "$port"
fill_board
latency_back_to_back=$(on_load $client latency "$port" "$token" 10 1000 back-to-back)
stop_hub

# --- instructions per hook event, by callgrind ---------------------------------------
# Counting is switched on only around the measured posts, so start-up, seeding
# and the quota history are left out. Under callgrind the hub runs some 50
# times slower while the frame pace keeps wall-clock time, so the pace is
# stretched as much: the screens get about as many frames per event as in a
# real burst. "$1": post (one at a time) or burst
# (8 connections at once); "$2": events; "$3": sessions on the board (50 when
# not given). Sets per_event to the instructions per event.
callgrind_per_event() {
    sessions=${3:-50}
    name=$1$sessions
    mkdir -p "$work/callgrind-$name/CorvaneHub"
    echo '{"framePace":"2500"}' > "$work/callgrind-$name/CorvaneHub/config.json"
    XDG_DATA_HOME="$work/callgrind-$name" CC_PORT=$port CC_TOKEN=$token valgrind --tool=callgrind --instr-atstart=no \
        --callgrind-out-file="$work/callgrind-$name.out" $hub --headless 2> "$work/valgrind.txt" &
    hub_pid=$!
    wait_for_health "$port" 6000
    fill_board
    [ "$sessions" = 50 ] || $client seed "$port" "$token" "$sessions"
    $client screens "$port" 2 3600 > /dev/null &
    screens_pid=$!
    sleep 2
    callgrind_control -i on "$hub_pid" >/dev/null
    if [ "$1" = burst ]; then
        $client burst "$port" "$token" "$sessions" "$2" 8
    else
        $client post "$port" "$token" "$sessions" "$2"
    fi
    callgrind_control -i off "$hub_pid" >/dev/null
    kill "$screens_pid" 2>/dev/null || true
    wait "$screens_pid" 2>/dev/null || true
    screens_pid=""
    stop_hub
    cp "$work/callgrind-$name.out" "./build/bench/callgrind.hook$sessions.$1.out" 2>/dev/null || true
    per_event=$(awk -v n="$2" '/^totals:/ { printf "%.0f", $2 / n }' "$work/callgrind-$name.out")
}
events=300
burst_events=2000
callgrind_per_event post "$events"
instructions_one=$per_event
callgrind_per_event burst "$burst_events"
instructions_burst=$per_event
callgrind_per_event burst "$burst_events" 1000
instructions_burst_thousand=$per_event

echo
echo "== Throughput (wrk -t1 -c8 -d${duration}s; load average now $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  %-58s %10s  %s\n' "" "req/s" "share of nginx"
printf '  %-58s %10.0f  %s\n' "nginx return 200, GET" "$nginx_get" "100 %"
printf '  %-58s %10.0f  %s\n' "nginx return 200, POST with the hook body" "$nginx_post" "100 %"
printf '  %-58s %10.0f  %s\n' "GET /healthz" "$healthz" "$(share "$healthz" "$nginx_get")"
printf '  %-58s %10.0f  %s\n' "hook ingest, 1 session, no screen" "$ingest_one" "$(share "$ingest_one" "$nginx_post")"
printf '  %-58s %10.0f  %s\n' "hook ingest, 50 rotating sessions, 2 screens every frame" "$ingest_fifty" \
    "$(share "$ingest_fifty" "$nginx_post")"
printf '  %-58s %10.0f  %s\n' "hook ingest, 1,000 sessions, 2 screens every frame" "$ingest_thousand" \
    "$(share "$ingest_thousand" "$nginx_post")"
echo "  CPU per hook event at 50 sessions, 2 screens: $cpu_per_event (hub CPU time / requests)"
echo "  per screen under the burst: $frames_per_second frames/s, $frame_bytes bytes per frame on the wire" \
    "($frame_text_bytes as text)"
echo "== $latency"
echo "== $latency_deflate"
echo "== $latency_back_to_back, pace 0"
echo "== Resident memory of the headless hub: idle $idle_rss KiB; after the load $load_rss KiB;" \
    "1,000 sessions and 50,000 timeline items $full_rss KiB"
echo "   idle: $idle_memory"
echo "   after the load: $load_memory"
echo "   1,000 sessions, full timeline: $full_memory"
echo "== $nginx_answer (nginx)"
echo "== $answer_one"
echo "== $answer_thirty"
echo "== Instructions per hook event at 50 sessions, 2 screens (callgrind):" \
    "$instructions_one one at a time ($events events), $instructions_burst in a burst" \
    "($burst_events events over 8 connections); $instructions_burst_thousand in that burst at 1,000 sessions"
echo "   (profiles kept in build/bench/callgrind.hook50.post.out, .burst.out and callgrind.hook1000.burst.out)"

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

median_of() { echo "$1" | sed -n 's/.*median \([0-9.]*\) ms.*/\1/p'; }
echo
echo "== The targets, this run"
row() { printf '  %-74s %s\n' "$1" "$2"; }
row "posts/s at 50 sessions, 2 screens, quota history, share of nginx POST" \
    "$(share "$ingest_fifty" "$nginx_post") ($(printf '%.0f' "$ingest_fifty") against $(printf '%.0f' "$nginx_post"))"
row "instructions per event, burst of $burst_events, 2 screens, quota history" "$instructions_burst"
row "CPU per event, same load" "$cpu_per_event"
row "frames per second per screen during a burst" "$frames_per_second"
row "bytes per frame on the wire, 50 sessions with quota history" "$frame_bytes (deflated; $frame_text_bytes as text)"
row "post -> frame median with 10 screens, one event at a time" \
    "$(median_of "$latency") ms isolated; $(median_of "$latency_back_to_back") ms back to back, pace 0"
row "posts/s with 1,000 sessions, 2 screens, share of the 50-session rate" \
    "$(share "$ingest_thousand" "$ingest_fifty") ($(printf '%.0f' "$ingest_thousand") against $(printf '%.0f' "$ingest_fifty"))"
row "resident memory, headless, idle" "$(awk -v k="$idle_rss" 'BEGIN { printf "%.1f MiB", k / 1024 }')"
row "GET /healthz, share of nginx GET" "$(share "$healthz" "$nginx_get")"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
gap() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.3f", a - b }'; }
echo
echo "== Against the targets, this run (target in brackets)"
row "CPU per event, 50 sessions, 2 screens, quota history, multiple of nginx's [<= 2.5x]" \
    "$(ratio "$hub_us" "$nginx_us")x ($hub_us us against nginx's $nginx_us us per request)"
row "instructions per event, burst of $burst_events over 8 connections, 50 sessions [<= 40,000]" "$instructions_burst"
row "the same at 1,000 sessions [<= 60,000]" "$instructions_burst_thousand"
row "posts/s with 50 screens, share of 2 screens [>= 85 %]" \
    "$(share "$ingest_fifty_screens" "$ingest_fifty") ($(printf '%.0f' "$ingest_fifty_screens") against $(printf '%.0f' "$ingest_fifty"))"
row "hook's answer median, 30 deflating screens, against 1 [within 0.5 ms]" \
    "$(median_of "$answer_thirty") ms against $(median_of "$answer_one") ms ($(gap "$(median_of "$answer_thirty")" "$(median_of "$answer_one")") ms)"
row "post -> frame median, 10 screens, against nginx's round trip [within 0.3 ms]" \
    "$(median_of "$latency") ms against $(median_of "$nginx_answer") ms ($(gap "$(median_of "$latency")" "$(median_of "$nginx_answer")") ms)"
row "RSS, 1,000 sessions, 50,000 timeline items [<= 16 MiB]" \
    "$(awk -v k="$full_rss" 'BEGIN { printf "%.1f MiB", k / 1024 }') ($full_memory)"

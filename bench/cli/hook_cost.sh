#!/bin/sh
# Cost of one hook call as the agent pays it: `corvane-hub hook` against the
# curl line it replaces, both posting the same native PostToolUse body (with a
# 20 KB tool result) to a hub on loopback, measured with hyperfine (which takes
# the shell's own start off). Then what the dynamic loader takes of one
# `corvane-hub hook` start (LD_DEBUG=statistics), and the hook against a hub
# that is down.
# Usage: bench/cli/hook_cost.sh [runs, default 300]
set -eu
cd "$(dirname "$0")/../.."
runs="${1:-300}"

./scripts/setup running testing hyperfine
cmake --preset default >/dev/null
cmake --build --preset default --target corvane-hub hub_bench_client >/dev/null

hub=$(pwd)/build/corvane_hub/corvane-hub
work=$(mktemp -d)
token=bench-token
port=$(./build/bench/hub_bench_client free-port)
hub_pid=""
cleanup() {
    [ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

XDG_DATA_HOME="$work" CC_PORT=$port CC_TOKEN=$token "$hub" --headless &
hub_pid=$!
for _ in $(seq 1 500); do
    curl -sf "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && break
    sleep 0.01
done

output=$(head -c 15000 /dev/zero | base64 -w0)
printf '{"session_id":"7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37","transcript_path":"/home/dev/.claude/projects/shop/7f3c.jsonl","cwd":"/home/dev/shop-api","permission_mode":"default","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"npm test -- checkout","description":"Run checkout tests"},"tool_response":{"stdout":"%s","stderr":"","interrupted":false},"tool_use_id":"toolu_01HQ8mZ3vT6kPq2Rx9Yc4LwA","duration_ms":5120}' \
    "$output" > "$work/body.json"
echo "== One hook call, $(wc -c < "$work/body.json") byte body, hub on loopback ($runs runs each)"
hyperfine --warmup 20 --runs "$runs" --style basic \
    -n "corvane-hub hook" "XDG_DATA_HOME=$work $hub hook < $work/body.json" \
    -n "curl line" "curl -s -m 2 -H 'Content-Type: application/json' -H 'x-cc-token: $token' --data-binary @- http://127.0.0.1:$port/webhooks/claude < $work/body.json >/dev/null || true"

echo "== Dynamic loader, one corvane-hub hook start"
XDG_DATA_HOME="$work" LD_DEBUG=statistics "$hub" hook < "$work/body.json" 2>&1 |
    grep -E 'total startup time|final number of relocations|number of relocations' | sed 's/^ *[0-9]*: */  /'
echo "  shared libraries loaded: $(ldd "$hub" | wc -l)"

kill -TERM "$hub_pid"
wait "$hub_pid" || true
hub_pid=""
echo "== One hook call with the hub down"
hyperfine --warmup 5 --runs 50 --style basic -n "corvane-hub hook, hub down" "XDG_DATA_HOME=$work $hub hook < $work/body.json"

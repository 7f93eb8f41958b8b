#!/bin/sh
# This machine's hooks and probes while 1,040 slow connections from eight
# addresses of another machine hold the hub's slots: the end-to-end flood
# tests (tests/end_to_end/network_flood_test.cpp), run a few times, each
# printing the share of hooks and probes answered 200 and their p50, p99 and
# worst latency. Two floods: GET /healthz announcing a 64,000-byte body, and
# hook bodies (with the token) sent a byte a second. Needs root and iproute2
# (a network namespace stands for the other machine).
# Usage: bench/server/network_flood.sh [runs, default 3]
set -eu
cd "$(dirname "$0")/../.."
runs="${1:-3}"

cmake --build --preset default --target server_tests corvane-hub >/dev/null
for run in $(seq 1 "$runs"); do
    echo "run $run of $runs"
    ./build/tests/server_tests --gtest_filter='NetworkFlood.*' | grep -E '^flood|SKIPPED|FAILED' || true
done

-- wrk script: POST the realistic PreToolUse hook body (AGENT_FORMATS.md) to
-- /webhooks/claude with the hub's token, cycling through BENCH_SESSIONS session
-- ids. The ids keep the agent's length, so every body has the same size.
local token = os.getenv("BENCH_TOKEN") or ""
local sessions = tonumber(os.getenv("BENCH_SESSIONS") or "1")
local counter = 0

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["x-cc-token"] = token

request = function()
  counter = counter + 1
  local id = string.format("7f3c2a9e-5b1d-4e8a-9c0f-%012d", counter % sessions)
  local body = string.format(
    '{"session_id":"%s","transcript_path":"/home/dev/.claude/projects/-home-dev-shop-api/%s.jsonl",' ..
    '"cwd":"/home/dev/shop-api","permission_mode":"default","hook_event_name":"PreToolUse",' ..
    '"tool_name":"Bash","tool_input":{"command":"npm test -- checkout","description":"Run checkout tests"},' ..
    '"tool_use_id":"toolu_01HQ8mZ3vT6kPq2Rx9Y%05d"}',
    id, id, counter % 100000)
  return wrk.format(nil, nil, nil, body)
end

done = function(summary, latency, requests)
  io.write(string.format("  requests %d, non-2xx %d, socket errors %d\n", summary.requests, summary.errors.status,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end

-- wrk script: POST hook bodies to /webhooks/claude with the hub's token.
-- BENCH_TOKEN is the token; BENCH_SESSIONS how many session ids to cycle through.
local token = os.getenv("BENCH_TOKEN") or ""
local sessions = tonumber(os.getenv("BENCH_SESSIONS") or "1")
local events = { "UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop" }
local counter = 0

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["x-cc-token"] = token

request = function()
  counter = counter + 1
  local session = counter % sessions
  local body = string.format(
    '{"session_id":"bench-%d","hook_event_name":"%s","cwd":"/work/project-%d",' ..
    '"model":"claude-opus-5","tools":{"calls":%d,"errors":0}}',
    session, events[counter % #events + 1], session, counter)
  return wrk.format(nil, nil, nil, body)
end

done = function(summary, latency, requests)
  local non2xx = summary.errors.status
  io.write(string.format("  requests %d, non-2xx %d, socket errors %d\n", summary.requests, non2xx,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end

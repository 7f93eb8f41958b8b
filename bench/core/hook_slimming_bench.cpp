// Cost of slimming one hook body, as the forwarder does before sending and the
// hub again before the board and the journal: a typical tool call, one that
// carries a secret, and a failure with a 35 KB error.
#include <benchmark/benchmark.h>

#include "core/agent/hook_slimming.h"
#include "core/secrets/secret_text.h"

namespace corvane {
namespace {

std::string body(const Json& own) {
    Json b = {{"session_id", "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37"},
              {"transcript_path", "/home/dev/.claude/projects/-home-dev-shop-api/7f3c2a9e.jsonl"},
              {"cwd", "/home/dev/shop-api"},
              {"permission_mode", "default"}};
    b.update(own);
    return compactJson(b);
}

void slimming(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(slimHookBody(text, 64000));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SlimToolCall(benchmark::State& state) {
    slimming(state, body({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "toolu_01HQ8m"},
                          {"tool_input", {{"command", "npm test -- checkout"}, {"description", "Run checkout tests"}}}}));
}
BENCHMARK(BM_SlimToolCall);

void BM_SlimCommandWithASecret(benchmark::State& state) {
    slimming(state, body({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"},
                          {"tool_input", {{"command", "curl -H 'Authorization: Bearer sk_live_51HqLyjWDarjtT1zdp7dc' "
                                                      "-d '{\"password\":\"x\"}' https://u:p@api.example.com/v1"}}}}));
}
BENCHMARK(BM_SlimCommandWithASecret);

void BM_SlimLongFailure(benchmark::State& state) {
    slimming(state, body({{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Bash"},
                          {"tool_input", {{"command", "make test"}}},
                          {"error", "Exit code 2\n" + std::string(35000, 'e')}}));
}
BENCHMARK(BM_SlimLongFailure);

void BM_RedactLongCommand(benchmark::State& state) {
    std::string command;
    while (command.size() < 300) command += "export PATH=/usr/local/bin:$PATH && GITHUB_TOKEN=ghp_x npm run build; ";
    for (auto _ : state) benchmark::DoNotOptimize(redactSecrets(command));
}
BENCHMARK(BM_RedactLongCommand);

}  // namespace
}  // namespace corvane

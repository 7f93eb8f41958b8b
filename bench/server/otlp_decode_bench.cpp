// What decoding an OTLP export costs in each encoding, for a Collector that
// fans in many machines: one export of token and cost points from `sessions`
// sessions (five points each), as JSON and as protobuf, plain and gzip (the
// Collector's default). Each reports the body's size and the points read per second.
#include <benchmark/benchmark.h>

#include <string>

#include "core/board/otlp.h"
#include "corvane_hub/net/gzip_body.h"
#include "corvane_hub/otlp/otlp_protobuf.h"
#include "tests/support/gzipped.h"
#include "tests/support/otlp_twins.h"

namespace corvane {
namespace {

test::OtlpMetricsData fannedIn(int sessions) {
    test::OtlpMetricsData data;
    for (int i = 0; i < sessions; ++i) {
        std::string session = "5b1d4e8a-9c0f-4a1c-8e37-" + std::to_string(100000000000 + i);
        test::OtlpMetricData tokens{std::string(kTokenMetric), false, {}};
        for (const char* type : {"input", "output", "cacheRead", "cacheCreation"}) {
            tokens.points.push_back({{{"type", type}, {"model", "claude-x"}}, std::int64_t{1000 + i}});
        }
        test::OtlpMetricData cost{std::string(kCostMetric), false, {{{{"model", "claude-x"}}, 0.01 * i}}};
        data.push_back({{{"session.id", session}, {"service.name", "claude-code"}}, {tokens, cost}});
    }
    return data;
}

template <class Decode>
void decodeBody(benchmark::State& state, const std::string& body, bool gzip, Decode decode) {
    std::string sent = gzip ? test::gzipped(body) : body;
    std::size_t points = 0;
    for (auto _ : state) {
        std::string plain = sent;
        if (gzip) plain = std::get<std::string>(inflateGzip(sent, 2000000));
        auto decoded = decode(plain);
        points += decoded ? decoded->size() : 0;
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["bodyBytes"] = static_cast<double>(sent.size());
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

void BM_DecodeJson(benchmark::State& state) {
    decodeBody(state, test::otlpJson(fannedIn(static_cast<int>(state.range(0)))), state.range(1) != 0,
               [](const std::string& body) { return OTLPDecode::points(body); });
}
void BM_DecodeProtobuf(benchmark::State& state) {
    decodeBody(state, test::otlpProtobuf(fannedIn(static_cast<int>(state.range(0)))), state.range(1) != 0,
               [](const std::string& body) { return OTLPProtobufDecode::points(body); });
}

BENCHMARK(BM_DecodeJson)->ArgsProduct({{1, 200}, {0, 1}})->ArgNames({"sessions", "gzip"});
BENCHMARK(BM_DecodeProtobuf)->ArgsProduct({{1, 200}, {0, 1}})->ArgNames({"sessions", "gzip"});

}  // namespace
}  // namespace corvane

// Bytes from a connection as the server reads them: cut into two reads at a
// point the first byte chooses, parsed request by request, each head decided
// on (route, credentials, Host and Origin, limits) before its body is read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane_hub/net/http_reply.h"
#include "corvane_hub/net/http_request.h"
#include "corvane_hub/server/checks/request_head.h"

namespace {

// Feeds `bytes` as the server would; false once the connection would close.
bool feedAll(corvane::RequestParser& parser, std::string_view bytes, const corvane::AllowedHosts& hosts,
             bool fromLoopback) {
    using namespace corvane;
    static const HubTokens tokens{.ingest = "s3cret", .control = "c0ntrol"};
    for (;;) {
        auto result = parser.feed(bytes);
        bytes.remove_prefix(result.consumed);
        switch (result.step) {
            case RequestParser::Step::needMore: return true;
            case RequestParser::Step::headers: {
                HeadDecision decision = decideHead(parser.request(), tokens, fromLoopback, hosts);
                if (decision.refusal != 0 && parser.request().hasBody()) return false;
                parser.continueWithBody(decision.refusal != 0 ? 0 : decision.bodyLimit);
                break;
            }
            case RequestParser::Step::message: {
                HttpRequest request = parser.takeRequest();
                (void)httpReply(200, "application/json", request.body, request, request.keepAlive);
                if (!request.keepAlive) return false;
                break;
            }
            case RequestParser::Step::upgrade: {
                (void)decideHead(parser.request(), tokens, fromLoopback, hosts);
                return false;
            }
            case RequestParser::Step::failed: return false;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t cut = data[0] % (bytes.size() + 1);
    static const AllowedHosts hosts({"tv.lan", "hub.local"});
    RequestParser parser;
    // The first byte's low bit also says whether the client is on this machine.
    const bool fromLoopback = (data[0] & 1) != 0;
    if (feedAll(parser, bytes.substr(0, cut), hosts, fromLoopback)) feedAll(parser, bytes.substr(cut), hosts, fromLoopback);
    return 0;
}

// The --verbose line for a request.
#include "corvane_hub/server/request_log.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(RequestLog, RequestLogLinesShowNeitherQueryNorBody) {
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::string expected;
    } cases[] = {
        {"a hook", "POST", "/webhooks/claude", "POST /webhooks/claude 200, 312 bytes in, 11 out, 0.4 ms"},
        {"the query stays out", "GET", "/?view=detail&token=s3cret", "GET / 200, 312 bytes in, 11 out, 0.4 ms"},
        {"a long path is cut", "GET", "/" + std::string(200, 'a'),
         "GET /" + std::string(119, 'a') + "... 200, 312 bytes in, 11 out, 0.4 ms"},
        {"unprintable bytes", "GET", "/a\x1b[2Jb c", "GET /a?[2Jb?c 200, 312 bytes in, 11 out, 0.4 ms"},
        {"a request too broken to have a head", "", "", "- - 200, 312 bytes in, 11 out, 0.4 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requestLogText(c.method, c.target, 200, 312, 11, 0.44), c.expected);
    }
}

}  // namespace
}  // namespace corvane

// Reply bytes and the bodies routes share.
#include "corvane_hub/server/checks/answer.h"

#include <gtest/gtest.h>

#include "corvane_hub/net/http_reply.h"
#include "corvane_hub/server/routes.h"
#include "tests/support/request_heads.h"

namespace corvane {
namespace {

using namespace test;

TEST(Answer, RepliesCarryLengthAndTheConnectionsFate) {
    HttpRequest http11 = head("GET", "/");
    EXPECT_EQ(httpReply(200, "application/json", kAcceptedBody, http11, true),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
    EXPECT_EQ(httpReply(403, {}, {}, http11, false), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    HttpRequest http10 = http11;
    http10.versionMinor = 0;
    EXPECT_EQ(httpReply(413, {}, {}, http10, true),
              "HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(healthBody(3, 2), R"({"ok":true,"sessions":3,"clients":2})");
    EXPECT_EQ(healthBody(3, 2, true), R"({"ok":true,"sessions":3,"clients":2,"journal":"degraded"})");
    std::string glance = glancePageBody();
    EXPECT_EQ(glance.find("CLIENT_BUILD"), std::string::npos);
}

}  // namespace
}  // namespace corvane

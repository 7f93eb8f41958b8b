// One HTTP/1.1 request as the server sees it (with readers of its target's
// path and of bearer credentials), and the llhttp-based parser that cuts
// requests out of a connection's bytes. The parser stops after the headers so
// the caller can refuse a request (403, 404, 413) before any body is read, and
// counts header and body bytes against their caps. A head whose framing is
// unsound fails at once: no version, an HTTP/1.1 request without a Host, any
// request with two or with one that is no host and port (400), a version other
// than 1.0 and 1.1 (505), a method or a transfer coding unknown to HTTP (501).
// An absolute-form target ("http://host:8787/healthz") is read as its path and
// query, and its host and port stand for the Host header, as HTTP/1.1 asks of
// a server. HEAD is read as GET (see headOnly).
#pragma once

#include <llhttp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // the path with its query, as sent (or as an absolute-form target holds them)
    int versionMajor = 1;
    int versionMinor = 1;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    bool keepAlive = false;  // the connection may carry another request after this one
    bool upgrade = false;    // asks to switch protocols (Connection: upgrade)
    bool chunked = false;    // Transfer-Encoding: chunked
    std::optional<std::uint64_t> contentLength;
    // Sent as HEAD: method reads "GET", so that every check and route treats
    // it as one, and the answer goes out without its body.
    bool headOnly = false;

    // The first header of that name (compared without regard to case), or none.
    std::optional<std::string_view> header(std::string_view name) const;
    bool hasBody() const { return chunked || contentLength.value_or(0) > 0; }
    // Expect: 100-continue on an HTTP/1.1 request with a body.
    bool expectsContinue() const;
};

// A request target's path: all of it before the query ("?…").
inline std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

// What follows "Bearer " (the scheme in any case) in an Authorization value,
// untrimmed; none for another scheme. Callers differ in the blanks they allow.
std::optional<std::string_view> bearerCredentials(std::string_view authorization);

class RequestParser {
public:
    // Cap on the bytes of the target, header names and values of one request.
    static constexpr std::size_t kMaxHeaderBytes = 16384;

    enum class Step {
        needMore,  // every byte consumed; feed more
        headers,   // the head is in: decide, then continueWithBody() before feeding on
        message,   // a whole request is in: request() holds it
        upgrade,   // a request that switches protocols; bytes after `consumed` belong to the new protocol
        failed,    // malformed or over a cap: answer `status` and close
    };
    struct Result {
        Step step = Step::needMore;
        std::size_t consumed = 0;  // bytes of the input used; the rest is fed again later
        int status = 0;            // for failed: 400, 413, 431, 501 or 505
    };

    explicit RequestParser(std::size_t maxHeaderBytes = kMaxHeaderBytes);
    RequestParser(const RequestParser&) = delete;
    RequestParser& operator=(const RequestParser&) = delete;

    // Parses as far as the next step. After headers, message or upgrade, the
    // unconsumed rest must be fed again (pipelined requests come out in order).
    Result feed(std::string_view bytes);
    // After Step::headers: go on reading a body of at most `limit` bytes (a
    // longer body, chunked or not, fails with 413; a chunk whose declared size
    // passes the limit fails at its size line, before its data arrives).
    void continueWithBody(std::size_t limit);

    const HttpRequest& request() const { return request_; }
    HttpRequest takeRequest() { return std::move(request_); }

private:
    static int onMessageBegin(llhttp_t* parser);
    static int onUrl(llhttp_t* parser, const char* at, std::size_t length);
    static int onHeaderField(llhttp_t* parser, const char* at, std::size_t length);
    static int onHeaderValue(llhttp_t* parser, const char* at, std::size_t length);
    static int onHeadersComplete(llhttp_t* parser);
    static int onChunkHeader(llhttp_t* parser);
    static int onBody(llhttp_t* parser, const char* at, std::size_t length);
    static int onMessageComplete(llhttp_t* parser);
    static RequestParser& self(llhttp_t* parser);
    bool countHeaderBytes(std::size_t length);
    void keepOpenLine(std::string_view consumed);
    Result readRefusedLine(std::string_view bytes);

    llhttp_settings_t settings_{};
    llhttp_t parser_{};
    HttpRequest request_;
    std::size_t maxHeaderBytes_;
    std::size_t headerBytes_ = 0;
    std::size_t bodyLimit_ = 0;
    bool inHeaderValue_ = false;
    bool pausedAtHeaders_ = false;
    bool paused_ = false;
    int failureStatus_ = 0;
    // Whether a request line is arriving, and what of it earlier feeds held:
    // one llhttp refuses is then read whole to say why.
    bool lineOpen_ = true;
    std::string lineSoFar_;
    bool readingRefusedLine_ = false;
    std::string refusedLine_;
};

}  // namespace corvane

// llhttp callbacks collecting one request at a time, pausing at each step.
#include "corvane_hub/net/http_request.h"

#include <algorithm>

#include "core/text/ascii_text.h"

namespace corvane {
namespace {

// Where llhttp pauses when the input is empty: it needs a valid pointer.
constexpr char kNoBytes[1] = {0};

// Whether any Transfer-Encoding header lists a coding other than chunked.
// llhttp itself refuses a request whose last coding is not chunked.
bool hasOtherTransferCoding(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        if (name != "transfer-encoding") continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            std::string_view item = trimmedBlanks(rest.substr(0, comma));
            if (!item.empty() && !equalsIgnoringCase(item, "chunked")) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

// What the head's framing calls for before anything else is decided: 400 for
// a request line without a version, an HTTP/1.1 request without exactly one
// Host or any request with two, 501 for a transfer coding the hub does not
// implement; 0 when it is sound.
int framingRefusal(const HttpRequest& request) {
    if (request.versionMajor == 0) return 400;
    auto hosts = std::count_if(request.headers.begin(), request.headers.end(),
                               [](const auto& header) { return header.first == "host"; });
    bool hostRequired = request.versionMajor == 1 && request.versionMinor >= 1;
    if (hosts > 1 || (hostRequired && hosts == 0)) return 400;
    if (request.chunked && hasOtherTransferCoding(request)) return 501;
    return 0;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (equalsIgnoringCase(field, name)) return std::string_view(value);
    }
    return std::nullopt;
}

bool HttpRequest::expectsContinue() const {
    if (versionMajor != 1 || versionMinor < 1 || !hasBody()) return false;
    auto expect = header("expect");
    return expect && listsToken(*expect, "100-continue");
}

std::optional<std::string_view> bearerCredentials(std::string_view authorization) {
    static constexpr std::string_view kBearer = "bearer ";
    if (!equalsIgnoringCase(authorization.substr(0, kBearer.size()), kBearer)) return std::nullopt;
    return authorization.substr(kBearer.size());
}

RequestParser::RequestParser(std::size_t maxHeaderBytes) : maxHeaderBytes_(maxHeaderBytes) {
    llhttp_settings_init(&settings_);
    settings_.on_message_begin = &RequestParser::onMessageBegin;
    settings_.on_url = &RequestParser::onUrl;
    settings_.on_header_field = &RequestParser::onHeaderField;
    settings_.on_header_value = &RequestParser::onHeaderValue;
    settings_.on_headers_complete = &RequestParser::onHeadersComplete;
    settings_.on_chunk_header = &RequestParser::onChunkHeader;
    settings_.on_body = &RequestParser::onBody;
    settings_.on_message_complete = &RequestParser::onMessageComplete;
    llhttp_init(&parser_, HTTP_REQUEST, &settings_);
    parser_.data = this;
}

RequestParser& RequestParser::self(llhttp_t* parser) { return *static_cast<RequestParser*>(parser->data); }

RequestParser::Result RequestParser::feed(std::string_view bytes) {
    if (paused_) {
        llhttp_resume(&parser_);
        paused_ = false;
    }
    const char* data = bytes.empty() ? kNoBytes : bytes.data();
    llhttp_errno_t error = llhttp_execute(&parser_, data, bytes.size());
    auto consumedUpTo = [&] { return static_cast<std::size_t>(llhttp_get_error_pos(&parser_) - data); };
    switch (error) {
        case HPE_OK:
            return {Step::needMore, bytes.size()};
        case HPE_PAUSED:
            paused_ = true;
            if (pausedAtHeaders_) {
                pausedAtHeaders_ = false;
                return {Step::headers, consumedUpTo()};
            }
            return {Step::message, consumedUpTo()};
        case HPE_PAUSED_UPGRADE:
            return {Step::upgrade, consumedUpTo()};
        case HPE_USER:
        // llhttp reports these callbacks' refusals under codes of their own.
        case HPE_CB_HEADERS_COMPLETE:
        case HPE_CB_CHUNK_HEADER:
            return {Step::failed, 0, failureStatus_ != 0 ? failureStatus_ : 400};
        default:
            return {Step::failed, 0, 400};
    }
}

void RequestParser::continueWithBody(std::size_t limit) { bodyLimit_ = limit; }

bool RequestParser::countHeaderBytes(std::size_t length) {
    headerBytes_ += length;
    if (headerBytes_ <= maxHeaderBytes_) return true;
    failureStatus_ = 431;
    return false;
}

int RequestParser::onMessageBegin(llhttp_t* parser) {
    RequestParser& p = self(parser);
    p.request_ = HttpRequest{};
    p.headerBytes_ = 0;
    p.bodyLimit_ = 0;
    p.inHeaderValue_ = false;
    return HPE_OK;
}

int RequestParser::onUrl(llhttp_t* parser, const char* at, std::size_t length) {
    RequestParser& p = self(parser);
    if (!p.countHeaderBytes(length)) return HPE_USER;
    p.request_.target.append(at, length);
    return HPE_OK;
}

int RequestParser::onHeaderField(llhttp_t* parser, const char* at, std::size_t length) {
    RequestParser& p = self(parser);
    if (!p.countHeaderBytes(length)) return HPE_USER;
    // A field callback after a value starts the next header; a field may also
    // arrive in pieces across reads.
    if (p.inHeaderValue_ || p.request_.headers.empty()) {
        p.request_.headers.emplace_back();
        p.inHeaderValue_ = false;
    }
    auto& name = p.request_.headers.back().first;
    for (std::size_t i = 0; i < length; ++i) name.push_back(asciiLower(at[i]));
    return HPE_OK;
}

int RequestParser::onHeaderValue(llhttp_t* parser, const char* at, std::size_t length) {
    RequestParser& p = self(parser);
    if (!p.countHeaderBytes(length)) return HPE_USER;
    p.inHeaderValue_ = true;
    if (!p.request_.headers.empty()) p.request_.headers.back().second.append(at, length);
    return HPE_OK;
}

int RequestParser::onHeadersComplete(llhttp_t* parser) {
    RequestParser& p = self(parser);
    HttpRequest& r = p.request_;
    r.method = llhttp_method_name(static_cast<llhttp_method_t>(llhttp_get_method(parser)));
    r.versionMajor = llhttp_get_http_major(parser);
    r.versionMinor = llhttp_get_http_minor(parser);
    r.keepAlive = llhttp_should_keep_alive(parser) != 0;
    r.upgrade = parser->upgrade != 0;
    r.chunked = (parser->flags & F_CHUNKED) != 0;
    if (parser->flags & F_CONTENT_LENGTH) r.contentLength = parser->content_length;
    if (int refusal = framingRefusal(r); refusal != 0) {
        p.failureStatus_ = refusal;
        return HPE_USER;
    }
    // A body-less upgrade runs straight on to HPE_PAUSED_UPGRADE; everything
    // else stops here for the caller's decision.
    if (r.upgrade && !r.hasBody()) return HPE_OK;
    p.pausedAtHeaders_ = true;
    return HPE_PAUSED;
}

int RequestParser::onChunkHeader(llhttp_t* parser) {
    RequestParser& p = self(parser);
    // llhttp gives the chunk's size here; a sender announcing more than the
    // limit allows is refused now instead of after its bytes (or its timeout).
    if (parser->content_length > p.bodyLimit_ - p.request_.body.size()) {
        p.failureStatus_ = 413;
        return HPE_USER;
    }
    return HPE_OK;
}

int RequestParser::onBody(llhttp_t* parser, const char* at, std::size_t length) {
    RequestParser& p = self(parser);
    if (p.request_.body.size() + length > p.bodyLimit_) {
        p.failureStatus_ = 413;
        return HPE_USER;
    }
    p.request_.body.append(at, length);
    return HPE_OK;
}

int RequestParser::onMessageComplete(llhttp_t* parser) {
    // An upgrade must reach HPE_PAUSED_UPGRADE, so it is not paused here.
    return parser->upgrade ? HPE_OK : HPE_PAUSED;
}

}  // namespace corvane

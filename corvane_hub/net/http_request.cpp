// llhttp callbacks collecting one request at a time, pausing at each step.
#include "corvane_hub/net/http_request.h"

#include <algorithm>

#include <boost/url/parse.hpp>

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

// A Host value is a host with an optional port, or empty (for a target
// without one); never user info.
bool isHostValue(std::string_view value) {
    value = trimmedBlanks(value);
    if (value.empty()) return true;
    auto authority = boost::urls::parse_authority(value);
    return authority && !authority->has_userinfo();
}

// What the head's framing calls for before anything else is decided: 400 for
// a request line without a version (HTTP/0.9), an HTTP/1.1 request without
// exactly one Host, any request with two or with one that is no host, 505 for
// a version the hub does not speak, 501 for a transfer coding it does not
// implement; 0 when it is sound.
int framingRefusal(const HttpRequest& request) {
    if (request.versionMajor == 0) return 400;
    if (request.versionMajor != 1 || request.versionMinor > 1) return 505;
    auto hosts = std::count_if(request.headers.begin(), request.headers.end(),
                               [](const auto& header) { return header.first == "host"; });
    bool hostRequired = request.versionMinor >= 1;
    if (hosts > 1 || (hostRequired && hosts == 0)) return 400;
    if (auto host = request.header("host"); host && !isHostValue(*host)) return 400;
    if (request.chunked && hasOtherTransferCoding(request)) return 501;
    return 0;
}

// An absolute-form target becomes its path and query, and its authority the
// Host header (a server is to ignore the one sent), so the checks on Host see
// the name the client asked for. 400 for one that is no http(s) address with
// a host and without user info; 0 when done or when the target is a path.
int readAbsoluteForm(HttpRequest& request) {
    if (request.target.empty() || request.target.front() == '/' || request.target == "*") return 0;
    auto uri = boost::urls::parse_absolute_uri(request.target);
    if (!uri) return 400;
    bool http = uri->scheme_id() == boost::urls::scheme::http || uri->scheme_id() == boost::urls::scheme::https;
    if (!http || !uri->has_authority() || uri->encoded_host().empty() || uri->has_userinfo()) return 400;
    std::string target = uri->encoded_path().empty() ? std::string("/") : std::string(uri->encoded_path());
    if (uri->has_query()) target += "?" + std::string(uri->encoded_query());
    std::string authority(uri->encoded_authority());
    auto host = std::find_if(request.headers.begin(), request.headers.end(),
                             [](const auto& header) { return header.first == "host"; });
    if (host == request.headers.end()) {
        request.headers.emplace_back("host", std::move(authority));
    } else {
        host->second = std::move(authority);
    }
    request.target = std::move(target);
    return 0;
}

// A method HTTP knows (as llhttp lists them), which the routes answer 405
// where they do not take it; any other the hub does not implement.
bool isKnownMethod(std::string_view method) {
#define CORVANE_KNOWN_METHOD(number, name, text) \
    if (method == #text) return true;
    HTTP_METHOD_MAP(CORVANE_KNOWN_METHOD)
#undef CORVANE_KNOWN_METHOD
    return false;
}

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What a request line llhttp refused calls for: 501 for a well-formed line
// whose method HTTP does not know, 505 for one whose version ("HTTP/d.d") is
// neither 1.0 nor 1.1, 400 for anything else.
int requestLineRefusal(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto firstSpace = line.find(' ');
    auto lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return 400;
    std::string_view method = line.substr(0, firstSpace);
    std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    std::string_view version = line.substr(lastSpace + 1);
    bool wellFormed = !method.empty() && std::all_of(method.begin(), method.end(), isTokenChar) &&
                      !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
                          return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
                      }) &&
                      version.size() == 8 && version.starts_with("HTTP/") && isDigit(version[5]) &&
                      version[6] == '.' && isDigit(version[7]);
    if (!wellFormed) return 400;
    if (!isKnownMethod(method)) return 501;
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return 505;
    return 400;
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
    if (readingRefusedLine_) return readRefusedLine(bytes);
    if (paused_) {
        llhttp_resume(&parser_);
        paused_ = false;
    }
    const char* data = bytes.empty() ? kNoBytes : bytes.data();
    llhttp_errno_t error = llhttp_execute(&parser_, data, bytes.size());
    auto consumedUpTo = [&] { return static_cast<std::size_t>(llhttp_get_error_pos(&parser_) - data); };
    switch (error) {
        case HPE_OK:
            if (lineOpen_) keepOpenLine(bytes);
            return {Step::needMore, bytes.size()};
        case HPE_PAUSED:
            paused_ = true;
            if (pausedAtHeaders_) {
                pausedAtHeaders_ = false;
                lineOpen_ = false;
                lineSoFar_.clear();
                return {Step::headers, consumedUpTo()};
            }
            lineOpen_ = true;
            return {Step::message, consumedUpTo()};
        case HPE_PAUSED_UPGRADE:
            return {Step::upgrade, consumedUpTo()};
        case HPE_USER:
        // llhttp reports these callbacks' refusals under codes of their own.
        case HPE_CB_HEADERS_COMPLETE:
        case HPE_CB_CHUNK_HEADER:
            return {Step::failed, 0, failureStatus_ != 0 ? failureStatus_ : 400};
        // The request line: llhttp stops at the first byte it cannot take,
        // which says nothing of why. Read the line whole, then tell.
        case HPE_INVALID_METHOD:
        case HPE_INVALID_CONSTANT:
        case HPE_INVALID_VERSION:
            if (!lineOpen_) return {Step::failed, 0, 400};
            readingRefusedLine_ = true;
            refusedLine_ = std::move(lineSoFar_);
            return readRefusedLine(bytes);
        default:
            return {Step::failed, 0, 400};
    }
}

void RequestParser::keepOpenLine(std::string_view consumed) {
    if (lineSoFar_.empty()) consumed.remove_prefix(std::min(consumed.size(), consumed.find_first_not_of("\r\n")));
    if (consumed.find('\n') != std::string_view::npos) {
        lineOpen_ = false;
        lineSoFar_.clear();
        return;
    }
    // Past the cap llhttp refuses the head itself (431).
    lineSoFar_.append(consumed.substr(0, maxHeaderBytes_ + 1 - std::min(lineSoFar_.size(), maxHeaderBytes_ + 1)));
}

RequestParser::Result RequestParser::readRefusedLine(std::string_view bytes) {
    std::size_t fed = bytes.size();
    if (refusedLine_.empty()) bytes.remove_prefix(std::min(bytes.size(), bytes.find_first_not_of("\r\n")));
    auto end = bytes.find('\n');
    std::size_t room = maxHeaderBytes_ + 1 - std::min(refusedLine_.size(), maxHeaderBytes_ + 1);
    refusedLine_.append(bytes.substr(0, std::min(end == std::string_view::npos ? bytes.size() : end + 1, room)));
    if (refusedLine_.size() > maxHeaderBytes_) return {Step::failed, 0, 431};
    if (end == std::string_view::npos) return {Step::needMore, fed};
    return {Step::failed, 0, requestLineRefusal(refusedLine_)};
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
    if (r.method == "HEAD") {
        r.method = "GET";
        r.headOnly = true;
    }
    r.versionMajor = llhttp_get_http_major(parser);
    r.versionMinor = llhttp_get_http_minor(parser);
    r.keepAlive = llhttp_should_keep_alive(parser) != 0;
    r.upgrade = parser->upgrade != 0;
    r.chunked = (parser->flags & F_CHUNKED) != 0;
    if (parser->flags & F_CONTENT_LENGTH) r.contentLength = parser->content_length;
    int refusal = framingRefusal(r);
    if (refusal == 0) refusal = readAbsoluteForm(r);
    if (refusal != 0) {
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

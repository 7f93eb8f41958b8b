// The verbs' HTTP client on plain POSIX sockets.
#include "corvane_hub/cli/client/hub_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <llhttp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/text/json_values.h"
#include "corvane_hub/cli/client/hub_tls_exchange.h"
#include "corvane_hub/base/environment_value.h"
#include "corvane_hub/store/settings_file.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// A reply bigger than this is not one of the hub's.
constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;

// Closes the descriptor when it leaves scope.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

int millisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd`; false at the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{fd, events, 0};
        int n = ::poll(&ready, 1, millisecondsLeft(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

// One name lookup in flight: glibc's resolver thread holds pointers into it
// until it is done or cancelled.
struct Lookup {
    std::string host;
    std::string port;
    addrinfo hints{};
    gaicb request{};
};

using Addresses = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// The hub's addresses, looked up within the deadline: a name server that does
// not answer must not hold the agent's hook for its own timeouts.
Addresses resolve(const HttpUrl& url, Clock::time_point deadline, std::string& failure) {
    Addresses none(nullptr, ::freeaddrinfo);
    auto lookup = std::make_unique<Lookup>();
    lookup->host = url.host;
    lookup->port = url.port;
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* requests[] = {&lookup->request};
    if (int error = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr); error != 0) {
        failure = std::string("cannot resolve ") + url.host + ": " + ::gai_strerror(error);
        return none;
    }
    int state = EAI_INPROGRESS;
    while ((state = ::gai_error(&lookup->request)) == EAI_INPROGRESS) {
        int left = millisecondsLeft(deadline);
        if (left == 0) break;
        timespec wait{left / 1000, (left % 1000) * 1000000L};
        const gaicb* waiting[] = {&lookup->request};
        ::gai_suspend(waiting, 1, &wait);
    }
    if (state == EAI_INPROGRESS && ::gai_cancel(&lookup->request) != EAI_CANCELED) {
        // Still running: its thread may yet write into the lookup, which
        // therefore lives on until this short-lived process ends.
        lookup.release();
        failure = "timed out resolving " + url.host;
        return none;
    }
    if (state != 0) {
        failure = state == EAI_INPROGRESS ? "timed out resolving " + url.host
                                          : std::string("cannot resolve ") + url.host + ": " + ::gai_strerror(state);
        return none;
    }
    return Addresses(lookup->request.ar_result, ::freeaddrinfo);
}

// A connected non-blocking socket, or the reason there is none; `refused`
// when every address refused the connection (nothing listens there).
int connectTo(const HttpUrl& url, Clock::time_point deadline, std::string& failure, bool& refused) {
    Addresses found = resolve(url, deadline, failure);
    if (!found) return -1;
    failure = "no address for " + url.host;
    int connected = -1;
    bool tried = false, everyOneRefused = true;
    for (addrinfo* address = found.get(); address && connected < 0; address = address->ai_next) {
        int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) continue;
        tried = true;
        int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            if (!waitFor(fd, POLLOUT, deadline)) {
                failure = "timed out connecting to " + url.hostField;
                everyOneRefused = false;
                ::close(fd);
                break;
            }
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            result = error == 0 ? 0 : -1;
            errno = error;
        }
        if (result == 0) {
            connected = fd;
        } else {
            everyOneRefused = everyOneRefused && errno == ECONNREFUSED;
            failure = std::string(std::strerror(errno)) + " at " + url.hostField;
            ::close(fd);
        }
    }
    refused = connected < 0 && tried && everyOneRefused;
    return connected;
}

bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

enum class ReplyState { incomplete, complete, malformed };

// Reads one reply with llhttp, however its body is framed (Content-Length,
// chunked, or up to the close), and no more than kMaxReplyBytes of body.
class ReplyReader {
public:
    ReplyReader() {
        llhttp_settings_init(&settings_);
        settings_.on_body = [](llhttp_t* parser, const char* at, std::size_t length) {
            HubReply& reply = static_cast<ReplyReader*>(parser->data)->reply_;
            if (reply.body.size() + length > kMaxReplyBytes) return -1;
            reply.body.append(at, length);
            return 0;
        };
        settings_.on_message_complete = [](llhttp_t* parser) {
            static_cast<ReplyReader*>(parser->data)->complete_ = true;
            return static_cast<int>(HPE_PAUSED);  // what follows the reply is not ours to read
        };
        llhttp_init(&parser_, HTTP_RESPONSE, &settings_);
        parser_.data = this;
    }
    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;

    // More of the reply; empty once the peer has closed.
    ReplyState feed(std::string_view bytes) {
        llhttp_errno_t error =
            bytes.empty() ? llhttp_finish(&parser_) : llhttp_execute(&parser_, bytes.data(), bytes.size());
        if (complete_) {
            reply_.status = parser_.status_code;
            return ReplyState::complete;
        }
        return error != HPE_OK || bytes.empty() ? ReplyState::malformed : ReplyState::incomplete;
    }
    HubReply take() { return std::move(reply_); }

private:
    llhttp_settings_t settings_;
    llhttp_t parser_;
    HubReply reply_;
    bool complete_ = false;
};

}  // namespace

HubClientEnvironment HubClientEnvironment::fromProcess() {
    return {environmentValue("CC_HUB_URL"), environmentValue("CC_TOKEN"), environmentValue("XDG_DATA_HOME"),
            environmentValue("HOME"), environmentValue("CC_CONTROL_TOKEN")};
}

std::optional<HubTarget> findHub(const HubClientEnvironment& environment) {
    SettingsFile settings(SettingsFile::defaultFolder(environment.xdgDataHome, environment.home));
    HubTarget target;
    target.urlText = environment.hubUrl;
    if (target.urlText.empty()) {
        target.urlText = "http://127.0.0.1:" + std::to_string(settings.storedPort().value_or(kDefaultPort));
    }
    auto url = HttpUrl::parse(target.urlText);
    if (!url) return std::nullopt;
    target.url = std::move(*url);
    target.token = !environment.token.empty() ? environment.token : settings.storedToken().value_or("");
    target.controlToken = environment.controlToken;
    return target;
}

HubExchange hubRequest(const HubTarget& hub, std::string_view method, std::string_view path, std::string_view body,
                       Clock::time_point deadline, std::optional<Clock::time_point> replyBy) {
    const Clock::time_point replyDeadline = replyBy && *replyBy > deadline ? *replyBy : deadline;
    HubExchange exchange;
    Socket socket{connectTo(hub.url, deadline, exchange.failure, exchange.refused)};
    if (socket.fd < 0) return exchange;
    if (hub.url.tls) {
        // A hub behind a TLS front: the https module speaks to it over this connection.
        int fd = std::exchange(socket.fd, -1);
        return tlsHubExchange(fd, hub, method, path, body, replyDeadline, kMaxReplyBytes);
    }

    std::string request;
    request.reserve(256 + body.size());
    request.append(method).append(" ").append(hub.url.basePath).append(path).append(" HTTP/1.1\r\n");
    request.append("Host: ").append(hub.url.hostField).append("\r\n");
    if (!hub.token.empty()) request.append("x-cc-token: ").append(hub.token).append("\r\n");
    if (!hub.controlToken.empty()) request.append("Authorization: Bearer ").append(hub.controlToken).append("\r\n");
    if (!body.empty() || method == "POST") {
        request.append("Content-Type: application/json\r\n");
        request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    request.append("Connection: close\r\n\r\n").append(body);
    if (!sendAll(socket.fd, request, deadline)) {
        exchange.failure = "could not send to " + hub.urlText;
        return exchange;
    }

    ReplyReader reader;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            if (waitFor(socket.fd, POLLIN, replyDeadline)) continue;
            exchange.failure = "timed out waiting for " + hub.urlText;
            return exchange;
        }
        if (got < 0) {
            exchange.failure = std::string(std::strerror(errno)) + " from " + hub.urlText;
            return exchange;
        }
        switch (reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)))) {
            case ReplyState::incomplete: continue;
            case ReplyState::complete: exchange.reply = reader.take(); return exchange;
            case ReplyState::malformed:
                exchange.failure = "no HTTP reply from " + hub.urlText;
                return exchange;
        }
    }
}

bool refusedForTheControlToken(const HubReply& reply) {
    if (reply.status != 403) return false;
    auto body = parseJson(reply.body);
    return body && body->is_object() && readLenientMember(*body, "given", readText) == "ingest token";
}

}  // namespace corvane

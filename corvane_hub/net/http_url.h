// The parts of an http:// or https:// URL, as the hub's clients use them: the
// model client, the push of notifications, and the verbs that reach a hub on
// this machine or another (directly over http, or behind a TLS front).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct HttpUrl {
    std::string host;       // for the resolver: "127.0.0.1", "localhost", "::1"
    std::string port;       // "80" (https: "443") when the URL names none
    std::string hostField;  // the Host header: "127.0.0.1:11434", "[::1]:8080"
    std::string basePath;   // "/v1", or "" for the root; never ends in "/"
    bool tls = false;       // https://

    bool operator==(const HttpUrl&) const = default;

    // The request target for the URL itself: its path, "/" for the root.
    std::string target() const { return basePath.empty() ? "/" : basePath; }
    // "https://ntfy.example.com" or "http://[::1]:8080/…": where requests go,
    // for log lines and the banner, without the path (which may itself be a
    // secret, such as a push topic).
    std::string origin() const;

    // None for any other scheme, for anything that is no absolute URI (a
    // space, a control character or a stray quote anywhere, a bad escape), and
    // for a URL with user info, a query, a fragment, a port outside 1..65535
    // or an escaped host name (the parts land in a request line and a Host
    // header).
    static std::optional<HttpUrl> parse(std::string_view url);
};

}  // namespace corvane

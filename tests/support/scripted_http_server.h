// An HTTP server for tests: listens on 127.0.0.1, answers each path with a
// scripted reply (optionally late, or never), and keeps every request it got.
// Given a certificate and its key, it speaks https instead.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

namespace corvane {

class ScriptedHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
        bool never = false;  // read the request, then hold the connection silently
    };

    // PEM files of the server's certificate chain and private key.
    struct Tls {
        std::string certificate;
        std::string privateKey;
    };

    explicit ScriptedHttpServer(std::optional<Tls> tls = std::nullopt)
        : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        if (tls) {
            tls_.emplace(boost::asio::ssl::context::tls_server);
            tls_->use_certificate_chain_file(tls->certificate);
            tls_->use_private_key_file(tls->privateKey, boost::asio::ssl::context::pem);
        }
        boost::asio::co_spawn(io_, acceptLoop(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ScriptedHttpServer() {
        boost::asio::post(io_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            for (auto& socket : held_) socket->close(ignored);
            io_.stop();
        });
        thread_.join();
    }

    // What an OpenAI-compatible server sends back for the model's text `content`.
    static std::string chatReply(const std::string& content) {
        nlohmann::json message = {{"role", "assistant"}, {"content", content}};
        nlohmann::json choice = {{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
        return nlohmann::json{{"id", "c1"}, {"object", "chat.completion"}, {"choices", nlohmann::json::array({choice})}}
            .dump();
    }
    // The body of a raw request text.
    static std::string bodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

    std::string url() const { return origin() + "/v1"; }
    std::string origin() const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    // Builds the reply from the raw request text; called on the server's thread.
    using Responder = std::function<Reply(const std::string& request)>;

    void script(const std::string& path, Reply reply) {
        respond(path, [reply](const std::string&) { return reply; });
    }
    void respond(const std::string& path, Responder responder) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(responder);
    }
    // Raw request texts, oldest first.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    boost::asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto [error, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (error) co_return;
            boost::asio::co_spawn(io_, serve(std::make_shared<boost::asio::ip::tcp::socket>(std::move(socket))),
                                  boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket) {
        if (!tls_) {
            co_await converse(*socket, socket);
            co_return;
        }
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(*socket, *tls_);
        auto [error] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server,
                                                       boost::asio::as_tuple(boost::asio::use_awaitable));
        if (!error) co_await converse(stream, socket);
    }

    template <class Stream>
    boost::asio::awaitable<void> converse(Stream& stream, std::shared_ptr<boost::asio::ip::tcp::socket> socket) {
        using boost::asio::as_tuple;
        using boost::asio::use_awaitable;
        std::string data;
        char chunk[4096];
        for (;;) {
            auto [error, n] = co_await stream.async_read_some(boost::asio::buffer(chunk), as_tuple(use_awaitable));
            if (error) co_return;
            data.append(chunk, n);
            if (complete(data)) break;
        }
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(data);
            auto path = data.substr(data.find(' ') + 1);
            path = path.substr(0, path.find(' '));
            auto it = replies_.find(path);
            reply = it != replies_.end() ? it->second(data) : Reply{404, R"({"error":"not found"})"};
        }
        if (reply.never) {
            held_.push_back(socket);
            co_return;
        }
        if (reply.delay.count() > 0) {
            boost::asio::steady_timer timer(io_, reply.delay);
            co_await timer.async_wait(as_tuple(use_awaitable));
        }
        std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                               " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
        co_await boost::asio::async_write(stream, boost::asio::buffer(response), as_tuple(use_awaitable));
        boost::system::error_code ignored;
        socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }

    // Headers in and, when Content-Length says so, the whole body.
    static bool complete(const std::string& data) {
        auto end = data.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        std::size_t length = 0;
        for (const char* name : {"Content-Length: ", "content-length: "}) {
            auto at = data.find(name);
            if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
        }
        return data.size() >= end + 4 + length;
    }

    boost::asio::io_context io_;
    std::optional<boost::asio::ssl::context> tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> held_;  // touched on io_'s thread only
    mutable std::mutex mutex_;  // guards replies_, requests_
    std::map<std::string, Responder> replies_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace corvane

// The model server client on Beast: one connection per exchange, closed after
// the reply, and cut at its deadline or when the client stops.
#include "corvane_hub/model_client.h"

// GCC 12 takes Asio's aligned coroutine-frame allocation for a mismatched
// new/delete pair once it inlines the frame's operator new; it is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cctype>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/json_values.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// One connection to the model server. Touched only on the exchange's executor.
struct Line {
    explicit Line(const asio::any_io_executor& executor) : resolver(executor), stream(executor) {}

    // Ends whatever step is running; the steps after it are not taken.
    void cut() {
        cutOff = true;
        resolver.cancel();
        stream.close();
    }

    tcp::resolver resolver;
    beast::tcp_stream stream;
    bool cutOff = false;
};

// Removes an exchange from the registry however the coroutine leaves.
struct Registration {
    ConnectionRegistry& registry;
    std::uint64_t id;
    ~Registration() { registry.remove(id); }
};

std::optional<std::string> contentOfFirstChoice(const std::string& body) {
    auto json = parseJson(body);
    if (!json || !json->is_object()) return std::nullopt;
    auto choices = json->find("choices");
    if (choices == json->end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const Json& first = (*choices)[0];
    if (!first.is_object()) return std::nullopt;
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    auto content = message->find("content");
    if (content == message->end()) return std::nullopt;
    return readText(*content);
}

std::vector<std::string> listedModels(const std::string& body) {
    std::vector<std::string> ids;
    auto json = parseJson(body);
    if (!json || !json->is_object()) return ids;
    auto data = json->find("data");
    if (data == json->end() || !data->is_array()) return ids;
    for (const auto& entry : *data) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        if (id == entry.end()) continue;
        if (auto text = readText(*id); text && !text->empty()) ids.push_back(std::move(*text));
    }
    return ids;
}

}  // namespace

LocalModelSettings LocalModelSettings::fromEnvironment(std::string url, std::string model, std::string key) {
    LocalModelSettings settings;
    if (!url.empty()) settings.url = std::move(url);
    settings.model = std::move(model);
    settings.key = std::move(key);
    return settings;
}

ModelClient::ModelClient(LocalModelSettings settings)
    : settings_(std::move(settings)), endpoint_(HttpUrl::parse(settings_.url)) {}

awaitable<std::optional<std::string>> ModelClient::availableModel(Deadline deadline) {
    if (!endpoint_) co_return std::nullopt;
    auto reply = co_await exchange("GET", endpoint_->basePath + "/models", "", deadline);
    if (!reply || reply->status != 200) co_return std::nullopt;
    auto models = listedModels(reply->body);
    if (models.empty()) co_return std::nullopt;
    if (settings_.model.empty()) co_return models.front();
    if (std::find(models.begin(), models.end(), settings_.model) == models.end()) co_return std::nullopt;
    co_return settings_.model;
}

awaitable<std::optional<std::string>> ModelClient::complete(const std::string& model, std::string_view system,
                                                            std::string_view user, std::string_view schemaName,
                                                            const nlohmann::ordered_json& schema, Deadline deadline) {
    if (!endpoint_) co_return std::nullopt;
    // Sampling, temperature and response length are left to the server's defaults.
    nlohmann::ordered_json request = {
        {"model", model},
        {"messages", nlohmann::ordered_json::array({
                         {{"role", "system"}, {"content", system}},
                         {{"role", "user"}, {"content", user}},
                     })},
        {"response_format",
         {{"type", "json_schema"}, {"json_schema", {{"name", schemaName}, {"schema", schema}}}}},
    };
    // A label with broken UTF-8 must not stop the call: such bytes are replaced.
    std::string body = request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    auto reply = co_await exchange("POST", endpoint_->basePath + "/chat/completions", std::move(body), deadline);
    if (!reply || reply->status != 200) co_return std::nullopt;
    co_return contentOfFirstChoice(reply->body);
}

awaitable<std::optional<ModelClient::Reply>> ModelClient::exchange(std::string method, std::string target,
                                                                   std::string body, Deadline deadline) {
    auto executor = co_await asio::this_coro::executor;
    auto line = std::make_shared<Line>(executor);
    std::weak_ptr<Line> weak = line;
    auto cut = [weak] {
        if (auto l = weak.lock()) l->cut();
    };
    auto added = exchanges_.add([executor, cut] { asio::post(executor, cut); });
    if (!added.id) co_return std::nullopt;
    Registration registration{exchanges_, *added.id};

    // The resolver has no deadline of its own; the watchdog covers every step.
    asio::steady_timer watchdog(executor, deadline);
    watchdog.async_wait([cut](const boost::system::error_code& error) {
        if (!error) cut();
    });
    line->stream.expires_at(deadline);

    auto [resolveError, endpoints] =
        co_await line->resolver.async_resolve(endpoint_->host, endpoint_->port, kNoThrow);
    if (resolveError || line->cutOff) co_return std::nullopt;
    auto [connectError, connected] = co_await line->stream.async_connect(endpoints, kNoThrow);
    if (connectError || line->cutOff) co_return std::nullopt;

    http::request<http::string_body> request{method == "POST" ? http::verb::post : http::verb::get, target, 11};
    request.set(http::field::host, endpoint_->hostField);
    request.set(http::field::user_agent, "corvane-hub");
    request.set(http::field::accept, "application/json");
    if (!settings_.key.empty()) request.set(http::field::authorization, "Bearer " + settings_.key);
    if (method == "POST") {
        request.set(http::field::content_type, "application/json");
        request.body() = std::move(body);
    }
    request.keep_alive(false);
    request.prepare_payload();
    auto [writeError, written] = co_await http::async_write(line->stream, request, kNoThrow);
    if (writeError || line->cutOff) co_return std::nullopt;

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxReplyBytes);
    auto [readError, read] = co_await http::async_read(line->stream, buffer, parser, kNoThrow);
    watchdog.cancel();
    if (readError || line->cutOff) co_return std::nullopt;

    beast::error_code ignored;
    line->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    line->stream.close();
    co_return Reply{parser.get().result_int(), std::move(parser.get().body())};
}

}  // namespace corvane

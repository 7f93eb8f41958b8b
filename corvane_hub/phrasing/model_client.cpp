// The model server's two calls on the hub's HTTP client.
#include "corvane_hub/phrasing/model_client.h"

// GCC 12 takes Asio's aligned coroutine-frame allocation for a mismatched
// new/delete pair once it inlines the frame's operator new; it is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include <boost/asio/use_awaitable.hpp>

#include "core/text/json_values.h"

namespace corvane {
namespace {

using boost::asio::awaitable;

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
    if (!reply) co_return std::nullopt;
    auto models = listedModels(*reply);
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
    if (!reply) co_return std::nullopt;
    co_return contentOfFirstChoice(*reply);
}

awaitable<std::optional<std::string>> ModelClient::exchange(std::string method, std::string target,
                                                            std::string body, Deadline deadline) {
    HttpCall call{.method = std::move(method), .target = std::move(target), .body = std::move(body)};
    call.headers.emplace_back("Accept", "application/json");
    if (!settings_.key.empty()) call.headers.emplace_back("Authorization", "Bearer " + settings_.key);
    if (call.method == "POST") call.headers.emplace_back("Content-Type", "application/json");
    HttpOutcome outcome = co_await client_.exchange(*endpoint_, std::move(call), deadline);
    if (!outcome.reply || outcome.reply->status != 200) co_return std::nullopt;
    co_return std::move(outcome.reply->body);
}

}  // namespace corvane

// A client for a local model server that speaks the OpenAI-compatible API
// (llama.cpp's server, Ollama, vLLM, LM Studio): which models it lists, and
// one chat completion with a JSON-schema structured answer, over http:// or
// https://. The key is sent as a bearer token and is never logged or stored.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "corvane_hub/net/http_client.h"
#include "corvane_hub/net/http_url.h"

namespace corvane {

// Where the model server is and what to ask it for.
struct LocalModelSettings {
    static constexpr const char* kDefaultUrl = "http://127.0.0.1:11434/v1";

    std::string url = kDefaultUrl;  // base of the API: {url}/models, {url}/chat/completions
    std::string model;              // empty: the first model the server lists
    std::string key;                // empty: no Authorization header

    // From CC_LLM_URL, CC_LLM_MODEL and CC_LLM_KEY (empty when unset); an empty
    // URL means the default.
    static LocalModelSettings fromEnvironment(std::string url, std::string model, std::string key);
};

// Each exchange runs on the executor of the coroutine that awaits it, which
// must be a strand (or a single-threaded context): the exchange and the cut at
// its deadline share it.
class ModelClient {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Bodies past these are refused: a model list or an answer is far smaller.
    static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

    explicit ModelClient(LocalModelSettings settings);
    ModelClient(const ModelClient&) = delete;
    ModelClient& operator=(const ModelClient&) = delete;

    // The model to use when GET {url}/models answers 200 by `deadline` with at
    // least one model (and lists the configured one, when one is set): the
    // configured model, else the first listed. None otherwise.
    boost::asio::awaitable<std::optional<std::string>> availableModel(Deadline deadline);

    // POST {url}/chat/completions: `system` and `user` as the two messages, no
    // sampling options, and `schema` as the json_schema response format named
    // `schemaName`. The first choice's message content when the server answers
    // 200 with one by `deadline`; none for anything else.
    boost::asio::awaitable<std::optional<std::string>> complete(const std::string& model, std::string_view system,
                                                                std::string_view user, std::string_view schemaName,
                                                                const nlohmann::ordered_json& schema,
                                                                Deadline deadline);

    // Ends every exchange in progress (each then gives none) and makes later
    // ones give none at once. Safe from any thread.
    void stop() { client_.stop(); }

private:
    // The reply when the server answered 200; none for anything else.
    boost::asio::awaitable<std::optional<std::string>> exchange(std::string method, std::string target,
                                                                std::string body, Deadline deadline);

    const LocalModelSettings settings_;
    const std::optional<HttpUrl> endpoint_;
    HttpClient client_{kMaxReplyBytes};
};

}  // namespace corvane

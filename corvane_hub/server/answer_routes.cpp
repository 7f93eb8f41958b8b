// The routes that answer the agent's prompts: the hook that waits, a device's
// answer, a push's one-time action, and the devices' pairing.
#include "corvane_hub/server/routes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/prompts/held_prompt.h"
#include "core/agent/hook_stamping.h"
#include "core/text/iso_time.h"
#include "core/text/json_values.h"
#include "corvane_hub/net/host/lan_address.h"
#include "corvane_hub/net/host/peer_user.h"
#include "corvane_hub/pairing/device_access.h"
#include "corvane_hub/pairing/pairing_pages.h"
#include "corvane_hub/server/checks/board_access.h"

namespace corvane {
namespace {

// A subagent's prompt has no dialog behind it and blocks the subagent while
// held: held this briefly unless a device that answers was seen lately.
constexpr double kBriefHold = 30;
constexpr double kDeviceRecently = 600;
constexpr std::string_view kOncePrefix = "/answer/once/";

// What the hub state takes in to hold a prompt. Handed over by pointer: each
// coroutine frame a held hook keeps for the whole wait would otherwise keep
// its own (emptied) copy of the event, over a kilobyte each.
struct PromptToHold {
    StampedHook hook;
    Json details;
    double hold = 0;
};

// Holds the prompt in one turn of the hub; completes with the hook's answer
// once it has ended, on the connection's own executor. The answer is the
// completion itself, so no coroutine of its own waits between.
template <class Token>
auto asyncHold(HubAccess& hub, std::unique_ptr<PromptToHold> prompt, Token&& token) {
    return boost::asio::async_initiate<Token, void(Answer)>(
        [&hub](auto handler, std::unique_ptr<PromptToHold> prompt) {
            using Handler = decltype(handler);
            auto shared = std::make_shared<Handler>(std::move(handler));
            hub.post([shared, prompt = std::move(prompt)](HubState& state) mutable {
                state.holdPrompt(std::move(prompt->hook.event), prompt->hook.line, prompt->details, prompt->hold,
                                 [shared](const PromptEnd& end) {
                                     auto executor = boost::asio::get_associated_executor(*shared);
                                     Answer answer{200, kJson, compactJson(promptReplyJson(end))};
                                     boost::asio::post(executor, [shared, answer = std::move(answer)]() mutable {
                                         std::move (*shared)(std::move(answer));
                                     });
                                 });
                // The hub state keeps what it needs; the rest goes now, not when the wait ends.
                prompt.reset();
                return true;
            });
        },
        token, std::move(prompt));
}

// The connection waits with the request for as long as the prompt is held;
// what its answer needs is the method, target and version alone.
void releaseReadParts(HttpRequest& request) {
    std::string().swap(request.body);
    std::vector<std::pair<std::string, std::string>>().swap(request.headers);
}

// False for an Origin of another site, and for an answer with a key from a
// cookie without an Origin of the hub's own: a page elsewhere must not answer
// with the cookie the browser adds. (Browsers send Origin with every POST,
// and with no same-origin GET, which only asks the device's name.)

bool originFits(const HttpRequest& head, const AllowedHosts& hosts, bool keyFromCookie) {
    const bool hasOrigin = head.header("origin").has_value();
    if (hasOrigin && !boardAccessAllowed(head, hosts)) return false;
    return hasOrigin || !keyFromCookie || head.method == "GET";
}

struct DeviceCheck {
    std::optional<std::string> device;  // the device's name when the key is one
    bool foreignOrigin = false;
};

DeviceCheck answeringDevice(RequestContext& context) {
    ServerContext& server = context.server;
    for (const GivenDeviceKey& given : deviceKeysOf(context.request)) {
        auto name = server.devices.admits(given.key, server.clock());
        if (!name) continue;
        if (!originFits(context.request, server.allowedHosts, given.fromCookie)) return {.foreignOrigin = true};
        return {.device = name};
    }
    return {};
}

Answer refusedDevice(const DeviceCheck& check) {
    if (check.foreignOrigin) return errorAnswer(403, "answers come only from the hub's own pages");
    return errorAnswer(403, "this device may not answer: pair it with `corvane-hub control pair --answer`");
}

HubAnswer answerInHub(ServerContext& server, std::string id, PromptAnswer answer) {
    auto answering = server.hub.call(
        [id = std::move(id), answer = std::move(answer)](HubState& state) { return state.answerPrompt(id, answer); },
        boost::asio::use_awaitable);
    HubState::AnswerResult result = co_await std::move(answering);
    switch (result.outcome) {
        case HubState::AnswerOutcome::answered: co_return Answer{200, kJson, std::string(kAcceptedBody)};
        case HubState::AnswerOutcome::misfit: co_return errorAnswer(400, result.why);
        case HubState::AnswerOutcome::ended: break;
    }
    co_return errorAnswer(409, "this prompt is no longer waiting");
}

HubAnswer redeemInHub(ServerContext& server, std::string capability) {
    auto redeeming = server.hub.call(
        [capability = std::move(capability)](HubState& state) -> HubState::AnswerResult {
            auto redeemed = state.redeemPromptCapability(capability);
            if (!redeemed) return {};
            return state.answerPrompt(redeemed->promptID,
                                      PromptAnswer{.choice = redeemed->choice, .device = "the push"});
        },
        boost::asio::use_awaitable);
    HubState::AnswerResult result = co_await std::move(redeeming);
    if (result.outcome == HubState::AnswerOutcome::answered) co_return Answer{200, kJson, std::string(kAcceptedBody)};
    co_return errorAnswer(409, "no prompt waits on this address");
}

Json devicesJson(const std::vector<AnswerDevice>& devices) {
    Json list = Json::array();
    for (const AnswerDevice& device : devices) {
        Json entry{{"name", device.name}, {"paired", isoTimeText(device.pairedAt)}};
        if (device.lastSeen) entry["lastSeen"] = isoTimeText(*device.lastSeen);
        list.push_back(std::move(entry));
    }
    return Json{{"devices", std::move(list)}};
}

// The detail page's address that pairs a device, as the phone reaches the hub.
std::string pairingAddress(const ServerContext& server, const std::string& key) {
    const std::string host = firstLanAddress().value_or("127.0.0.1");
    return "http://" + host + ":" + std::to_string(server.port) + "/classic?device=" + key + "&pin";
}

AnswerDevices::Pairing pairDevice(ServerContext& server, const std::string& name) {
    AnswerDevices::Pairing pairing = server.devices.pair(name, server.clock());
    server.log.info("answer: device '" + name + "' paired to answer the agents' prompts");
    return pairing;
}

constexpr const char* kDeviceNameRule = "a device's name is 1 to 40 letters, digits, spaces, '.', '-' or '_'";

}  // namespace

HubAnswer answerPermission(RequestContext& context) {
    auto parsed = parseJson(context.request.body);
    if (!parsed || !parsed->is_object()) return answerNow(emptyAnswer(400));
    Json details = Json::object();
    if (auto found = parsed->find("_prompt"); found != parsed->end()) {
        if (found->is_object()) details = std::move(*found);
        parsed->erase(found);
    }
    ServerContext& server = context.server;
    const double now = server.clock();
    auto stamped = stampHookBody(compactJson(*parsed), now);
    if (!stamped) return answerNow(emptyAnswer(400));
    double hold = server.answerHold;
    if (stamped->event.agentID && !server.devices.seenSince(now - kDeviceRecently)) hold = std::min(hold, kBriefHold);
    releaseReadParts(context.request);
    auto prompt = std::make_unique<PromptToHold>(
        PromptToHold{.hook = std::move(*stamped), .details = std::move(details), .hold = hold});
    return asyncHold(server.hub, std::move(prompt), boost::asio::use_awaitable);
}

HubAnswer answerPrompt(RequestContext& context) {
    DeviceCheck check = answeringDevice(context);
    if (!check.device) return answerNow(refusedDevice(check));
    auto body = parseJson(context.request.body);
    auto answer = body ? promptAnswerFromJson(*body) : std::nullopt;
    std::string id = body && body->is_object() ? readLenientMember(*body, "prompt", readText).value_or("") : "";
    if (!answer || id.empty()) return answerNow(errorAnswer(400, "an answer names its prompt and a choice"));
    answer->device = *check.device;
    return answerInHub(context.server, std::move(id), std::move(*answer));
}

Answer answerDeviceOf(RequestContext& context) {
    DeviceCheck check = answeringDevice(context);
    if (!check.device) return refusedDevice(check);
    return Answer{200, kJson, compactJson(Json{{"device", *check.device}}), std::string(kNoStore)};
}

HubAnswer answerOnce(RequestContext& context) {
    const HttpRequest& head = context.request;
    if (head.header("origin") && !boardAccessAllowed(head, context.server.allowedHosts)) {
        return answerNow(errorAnswer(403, "answers come only from the hub's own pages"));
    }
    std::string_view path = targetPath(head.target);
    std::string capability(path.substr(std::min(path.size(), kOncePrefix.size())));
    return redeemInHub(context.server, std::move(capability));
}

Answer answerDevices(RequestContext& context) {
    ServerContext& server = context.server;
    if (context.request.method != "POST") return Answer{200, kJson, compactJson(devicesJson(server.devices.list()))};
    auto body = parseJson(context.request.body);
    if (!body || !body->is_object()) return errorAnswer(400, "give {\"pair\": name} or {\"unpair\": name}");
    if (auto name = readLenientMember(*body, "pair", readText)) {
        if (!isUsableDeviceName(*name)) return errorAnswer(400, kDeviceNameRule);
        AnswerDevices::Pairing pairing = pairDevice(server, *name);
        Json reply{{"name", *name}, {"key", pairing.key}, {"detail", pairingAddress(server, pairing.key)}};
        if (!pairing.stored) reply["error"] = pairing.stored.failure;
        return Answer{200, kJson, compactJson(reply), std::string(kNoStore)};
    }
    if (auto name = readLenientMember(*body, "unpair", readText)) {
        if (!server.devices.unpair(*name)) return errorAnswer(404, "no device is paired by that name");
        server.log.info("answer: device '" + *name + "' unpaired; it answers no more");
        // Its pages on the board have ended; the others lose its buttons with the next frame.
        server.hub.post([](HubState& state) {
            state.broadcast();
            return true;
        });
        return Answer{200, kJson, compactJson(Json{{"unpaired", *name}})};
    }
    return errorAnswer(400, "give {\"pair\": name} or {\"unpair\": name}");
}

Answer answerPairingForm(RequestContext& context) {
    // The page is open to anyone on this machine; a key that answers is for its own user alone.
    if (!context.socket || !peerIsThisUser(*context.socket)) {
        return Answer{403, kHtml,
                      answeringRefusedPage("Only the user the hub runs as may pair a device to answer, from a browser "
                                           "of their own."),
                      std::string(kNoStore)};
    }
    std::string name = queryParameter("?" + context.request.body, "name").value_or("");
    if (!isUsableDeviceName(name)) {
        return Answer{400, kHtml, answeringRefusedPage(std::string("Nothing paired: ") + kDeviceNameRule + "."),
                      std::string(kNoStore)};
    }
    ServerContext& server = context.server;
    AnswerDevices::Pairing pairing = pairDevice(server, name);
    std::optional<std::string> unstored;
    if (!pairing.stored) unstored = pairing.stored.failure;
    // With the key in it: never kept by a cache, nor passed on as a referrer (the page's own meta).
    return Answer{200, kHtml, answeringPairedPage(name, pairingAddress(server, pairing.key), unstored),
                  std::string(kNoStore)};
}

}  // namespace corvane

// The routes of the pages and of pairing: the pages with the screen's cookie,
// the pairing facts as JSON or as a page, the refusal that says how to pair.
#include "corvane_hub/server/routes.h"

#include <string_view>
#include <utility>

#include "core/text/json_values.h"
#include "corvane_hub/net/host/lan_address.h"
#include "corvane_hub/pages/page_texts.h"
#include "corvane_hub/pairing/device_access.h"
#include "corvane_hub/pairing/pairing_pages.h"

namespace corvane {
namespace {

// The challenge a 401 must carry; a bearer scheme, so no browser asks for a password.
constexpr std::string_view kScreenChallenge =
    "WWW-Authenticate: Bearer realm=\"Corvane Hub screens\"\r\nCache-Control: no-store\r\n";

Answer boardPage(std::string page, const ScreenDecision& screen) {
    Answer answer{200, kHtml, std::move(page)};
    if (screen.outcome == ScreenDecision::Outcome::admitted) {
        // The key it gave: a key renewed meanwhile must not reach a screen with the old one.
        answer.headers = screenCookieHeader(screen.key) + "Referrer-Policy: no-referrer\r\n";
    }
    return answer;
}

// A key its file does not hold, in the reply: `control pair` says what that means.
void noteKeyStorage(Json& reply, const ScreenPass::KeyStorage& storage) {
    if (storage.stored) return;
    reply["stored"] = false;
    reply["error"] = storage.stored.failure;
    if (!storage.oldKeyRemoved) reply["oldKeyError"] = storage.oldKeyRemoved.failure;
}

std::string unstoredKeyWarning(const ScreenPass::KeyStorage& storage) {
    std::string line = "pairing: the new screen key could not be written (" + storage.stored.failure + ")";
    if (!storage.oldKeyRemoved) {
        return line + ", nor the old key's file removed (" + storage.oldKeyRemoved.failure +
               "): the old key is refused until the hub stops, but the next start takes it back unless that file "
               "is removed";
    }
    return line + ": the hub checks it from memory, and the old key's file is removed, so no restart takes the old "
                  "key back; the key is written at the next `control pair` or when the hub stops";
}

PairingFacts pairingFactsOf(const ServerContext& server) {
    return {.mode = server.screensMode,
            .lanAddress = firstLanAddress(),
            .port = server.port,
            .key = server.screenPass.key()};
}

}  // namespace

Answer answerGlancePage(RequestContext& context) { return boardPage(context.server.glancePage, context.screen); }

Answer answerDetailPage(RequestContext& context) {
    Answer answer = boardPage(std::string(detailPageText()), context.screen);
    // A device paired to answer keeps its own key, apart from the screen key.
    if (auto device = queryParameter(context.request.target, "device");
        device && context.server.devices.admits(*device, context.server.clock())) {
        answer.headers += deviceCookieHeader(*device) + "Referrer-Policy: no-referrer\r\n";
    }
    return answer;
}

Answer answerPairing(RequestContext& context) {
    ServerContext& server = context.server;
    Json reply = Json::object();
    if (context.request.method == "POST") {
        ScreenPass::Renewal renewal = server.screenPass.renew();
        server.log.info("pairing: a new screen key; every screen on the network must pair again");
        if (!renewal.storage.stored) server.log.warn(unstoredKeyWarning(renewal.storage));
        noteKeyStorage(reply, renewal.storage);
        reply["renewed"] = true;
    } else if (auto tried = server.screenPass.storePending()) {
        // A screen about to pair needs a key that outlives a restart.
        if (tried->stored) server.log.info("pairing: the screen key is written to its file now");
        noteKeyStorage(reply, *tried);
    }
    reply.update(pairingJson(pairingFactsOf(server)));
    return Answer{200, kJson, compactJson(reply), std::string(kNoStore)};
}

Answer answerPairingPage(RequestContext& context) {
    return Answer{200, kHtml, pairingPage(pairingFactsOf(context.server)), std::string(kNoStore)};
}

Answer screenRefusal(const ScreenDecision& screen) {
    Answer answer =
        screen.resource == ScreenResource::page
            ? Answer{401, kHtml, pairThisScreenPage(screen.wrongKey)}
            : errorAnswer(401, "this screen is not paired: run `corvane-hub control pair` on the hub's computer");
    answer.headers = std::string(kScreenChallenge);
    return answer;
}

std::string glancePageBody() {
    std::string page(glancePageText());
    static constexpr std::string_view kPlaceholder = "CLIENT_BUILD";
    static constexpr std::string_view kBuild = "web5";
    for (auto at = page.find(kPlaceholder); at != std::string::npos; at = page.find(kPlaceholder, at + kBuild.size())) {
        page.replace(at, kPlaceholder.size(), kBuild);
    }
    return page;
}

}  // namespace corvane

// The pairing texts: addresses, JSON and the two small pages.
#include "corvane_hub/pairing/pairing_pages.h"

#include "corvane_hub/pairing/qr_code.h"

namespace corvane {
namespace {

constexpr int kQrPixels = 320;

// The pages look like the board: dark, calm, readable from a sofa. No
// address leaves for another site; the hub's own form keeps its Origin, which
// a browser sends as "null" under no-referrer and the hub then refuses.
constexpr const char* kPageHead = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="same-origin">
<title>TITLE</title>
<style>
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
       background: #101012; color: #f0efec; font: 400 18px/1.5 system-ui, sans-serif; }
main { max-width: 38em; padding: 6vh 6vw; }
h1 { font-weight: 500; font-size: 2em; margin: 0 0 0.6em; }
p { margin: 0 0 1em; color: #c9c8c2; }
code, .address { font-family: ui-monospace, monospace; color: #f0efec; word-break: break-all; }
.address { font-size: 1.1em; }
.warn { color: #e0a52e; }
.qr { background: #fff; display: inline-block; padding: 8px; border-radius: 8px; margin: 0 0 1em; }
.qr svg { display: block; width: min(320px, 70vw); height: auto; }
h2 { font-weight: 500; font-size: 1.3em; margin: 1.6em 0 0.5em; }
input, button { font: inherit; padding: 0.3em 0.6em; border-radius: 6px; border: 1px solid #55544f; }
input { background: #1c1c1f; color: #f0efec; width: 12em; }
button { background: #f0efec; color: #101012; cursor: pointer; }
a { color: #f0efec; }
</style>
</head>
<body>
<main>
)";

constexpr const char* kPageTail = "</main>\n</body>\n</html>\n";

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string page(const std::string& title, const std::string& body) {
    std::string head = kPageHead;
    head.replace(head.find("TITLE"), 5, escaped(title));
    return head + body + kPageTail;
}

// A name as isUsableDeviceName takes it, for the browser to check before it posts.
constexpr const char* kAnswerForm = R"(<form method="post" action="/pair" id="pair-answer">
<label for="device-name">Its name</label>
<input id="device-name" name="name" required maxlength="40" pattern="[A-Za-z0-9._\-]([A-Za-z0-9 ._\-]*[A-Za-z0-9._\-])?" placeholder="Pixel" autocomplete="off">
<button type="submit">Pair to answer</button>
</form>
)";

std::string answeringSection() {
    return "<h2>A phone that answers</h2>\n<p>A device paired here may also answer the agents' permission prompts and "
           "questions on the detail board. Name it, and it gets a code and a key of its own, shown only once; "
           "<code>corvane-hub control devices</code> lists such devices and <code>corvane-hub control unpair NAME</code> "
           "revokes one.</p>\n" +
           std::string(kAnswerForm) +
           "<p class=\"warn\">Whoever holds that device can allow what an agent asks, on this computer, as you.</p>\n";
}

std::string hostPart(const PairingFacts& facts) {
    return "http://" + *facts.lanAddress + ":" + std::to_string(facts.port);
}

}  // namespace

std::optional<std::string> pairingAddress(const PairingFacts& facts, const std::string& page) {
    if (!facts.lanAddress) return std::nullopt;
    std::string query;
    if (facts.mode == ScreensMode::paired) query = "key=" + facts.key;
    // Someone who chose the detail board keeps it when the screens are switched to the glance view.
    if (page == "/classic") query += query.empty() ? "pin" : "&pin";
    return hostPart(facts) + page + (query.empty() ? "" : "?" + query);
}

Json pairingJson(const PairingFacts& facts) {
    Json json = {{"screens", toText(facts.mode)}, {"key", facts.key}};
    if (auto glance = pairingAddress(facts, "/")) json["glance"] = *glance;
    if (auto detail = pairingAddress(facts, "/classic")) json["detail"] = *detail;
    return json;
}

std::string pairingPage(const PairingFacts& facts) {
    auto glance = pairingAddress(facts, "/");
    if (!glance) {
        return page("Pair a screen", "<h1>Pair a screen</h1>\n<p class=\"warn\">This computer has no network address "
                                     "besides its own, so screens on other devices cannot reach the hub.</p>\n"
                                     "<p>Connect it to the network the TV or phone is on, then open this page again.</p>\n");
    }
    std::string body = "<h1>Pair a screen</h1>\n";
    if (auto code = encodeQr(*glance)) body += "<div class=\"qr\">" + qrSvg(*code, kQrPixels) + "</div>\n";
    body += "<p>Scan the code with a phone's camera, or open this address in the browser of a TV or tablet on the "
            "same network:</p>\n<p class=\"address\" id=\"glance\">" + escaped(*glance) + "</p>\n";
    body += "<p>The detail board: <span class=\"address\" id=\"detail\">" +
            escaped(pairingAddress(facts, "/classic").value_or("")) + "</span></p>\n";
    if (facts.mode == ScreensMode::open) {
        body += "<p class=\"warn\">Screens are open (<code>\"screens\": \"open\"</code> in config.json): any device on "
                "the network can read the board, no key needed.</p>\n";
    } else {
        body += "<p>The screen keeps the key, so it stays paired when it reloads. "
                "<code>corvane-hub control pair --new</code> makes a new key and unpairs every screen.</p>\n";
    }
    body += "<p>This code lets a screen read the board, never answer an agent.</p>\n";
    // The other kind: a key that answers is made only when asked for, and shown once.
    body += answeringSection();
    return page("Pair a screen", body);
}

std::string answeringPairedPage(const std::string& name, const std::string& address,
                                const std::optional<std::string>& unstored) {
    std::string body = "<h1>Pair " + escaped(name) + " to answer</h1>\n";
    if (auto code = encodeQr(address)) body += "<div class=\"qr\">" + qrSvg(*code, kQrPixels) + "</div>\n";
    body += "<p>Scan the code with " + escaped(name) + "'s camera, or open this address in its browser. It is shown "
            "only now, and whoever opens it can allow what an agent asks:</p>\n"
            "<p class=\"address\" id=\"answer-address\">" + escaped(address) + "</p>\n";
    if (unstored) {
        body += "<p class=\"warn\">The device is paired in the hub's memory only (" + escaped(*unstored) +
                "): it must pair again after a restart.</p>\n";
    }
    body += "<p><code>corvane-hub control unpair '" + escaped(name) + "'</code> revokes it; pairing the name again "
            "gives it a new key and ends the old one. <a href=\"/pair\">Back to pairing</a></p>\n";
    return page("Pair " + name + " to answer", body);
}

std::string answeringRefusedPage(const std::string& why) {
    return page("Pair a phone that answers", "<h1>Pair a phone that answers</h1>\n<p class=\"warn\" id=\"refused\">" +
                                                 escaped(why) + "</p>\n" + answeringSection() +
                                                 "<p><a href=\"/pair\">Back to pairing</a></p>\n");
}

std::string pairThisScreenPage(bool wrongKey) {
    std::string body = "<h1>Pair this screen</h1>\n";
    if (wrongKey) {
        body += "<p class=\"warn\">The key this screen gave is not the hub's (a new one may have been made since).</p>\n";
    }
    body += "<p>The board shows every session's commands and files, so the hub shows it only to the computer it "
            "runs on and to screens paired with it.</p>\n"
            "<p>On that computer, run <code>corvane-hub control pair</code> (or choose <em>Pair a screen or phone…</em> in its "
            "tray menu). Then scan the QR code it shows with this device, or open the address it prints, which ends "
            "in <code>?key=…</code>.</p>\n"
            "<p>The screen stays paired after that, also when it reloads.</p>\n";
    return page("Pair this screen", body);
}

}  // namespace corvane

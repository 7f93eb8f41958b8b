// The start-up banner's wording.
#include "corvane_hub/service/startup_banner.h"

#include "corvane_hub/net/http_url.h"

namespace corvane {
namespace {

std::string pagesAt(const std::string& host, std::uint16_t port) {
    std::string base = "http://" + host + ":" + std::to_string(port);
    // The detail address pins its view, so it opens what it names whatever the screens show.
    return base + "/ (glance) and " + base + "/classic?pin (detail)";
}

// Paired screens need the key, so the bare address would only lead to the
// pairing hint: the banner names the command that shows the key instead.
std::string networkLine(const std::string& lanAddress, const StartupFacts& facts) {
    if (facts.screens == ScreensMode::open) {
        return "on the network, open to every device on it (\"screens\": \"open\"): " + pagesAt(lanAddress, facts.port);
    }
    return "on the network (" + lanAddress +
           "): screens need the screen key; `" + facts.command +
           " control pair` shows it with a QR code to scan";
}

std::string trayLine(TrayShown tray) {
    switch (tray) {
        case TrayShown::starting: return "tray: starting (waiting for the desktop's tray to take its item)";
        case TrayShown::headless: return "tray: none (--headless)";
        case TrayShown::noDisplay: return "tray: none (no desktop display)";
        case TrayShown::noModule: return "tray: none (no corvane-hub-tray.so: the package corvane-hub-desktop has it)";
    }
    return "tray: none";
}

std::string phrasingLine(const StartupFacts& facts) {
    if (!facts.phrasing && facts.modelAsked) {
        return "phrasing: off, since no model answers at " + facts.modelUrl + " (template verdicts)";
    }
    if (!facts.phrasing) return "phrasing: off (template verdicts)";
    if (facts.model) return "phrasing: on, with model " + *facts.model + " at " + facts.modelUrl;
    return "phrasing: on, but no model answers yet at " + facts.modelUrl + " (template verdicts until one does)";
}

std::string pushPart(const NotifyFacts& notify) {
    if (!notify.pushOrigin) return "no push (notify.url is not set)";
    std::string part = "push to " + *notify.pushOrigin + " (" + std::string(toText(notify.format)) + " form";
    if (notify.headers > 0) {
        part += ", " + std::to_string(notify.headers) + " extra header" + (notify.headers == 1 ? "" : "s");
    }
    return part + ")";
}

std::string desktopPart(const StartupFacts& facts) {
    if (!facts.notify.desktop) return "desktop off (notify.desktop is false)";
    switch (facts.tray) {
        case TrayShown::starting: return "desktop on";
        // The action on a notification needs a desktop main loop, which only the tray runs.
        case TrayShown::headless: return "no desktop notifications with --headless (they need the tray)";
        case TrayShown::noDisplay: return "no desktop notifications (no desktop display)";
        case TrayShown::noModule: return "no desktop notifications (they need the tray)";
    }
    return "desktop off";
}

std::string notificationsLine(const StartupFacts& facts) {
    if (!facts.notify.enabled) return "notifications: off (`" + facts.command + " control notify on` switches them on)";
    return "notifications: " + pushPart(facts.notify) + "; " + desktopPart(facts);
}

std::string plural(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

NotifyFacts notifyFacts(const NotifySettings& notify) {
    return {.enabled = notify.enabled,
            .pushOrigin = notify.url ? std::optional(notify.url->origin()) : std::nullopt,
            .format = notify.format,
            .headers = notify.headers.size(),
            .desktop = notify.desktop};
}

std::string shownModelUrl(const LocalModelSettings& model) {
    return HttpUrl::parse(model.url) ? model.url : "CC_LLM_URL (not an http:// or https:// URL)";
}

std::vector<std::string> startupBanner(const StartupFacts& facts) {
    std::vector<std::string> lines;
    lines.push_back("Corvane Hub " + facts.version);
    lines.push_back("listening on port " + std::to_string(facts.port) + " of every interface; pages: " +
                    pagesAt("127.0.0.1", facts.port));
    if (facts.lanAddress) lines.push_back(networkLine(*facts.lanAddress, facts));
    lines.push_back("settings in " + facts.settingsFolder.string() +
                    "; senders need the token, which `" + facts.command + " control token` prints");
    lines.push_back(trayLine(facts.tray));
    lines.push_back(phrasingLine(facts));
    lines.push_back(notificationsLine(facts));
    lines.push_back("journal: replayed " + plural(facts.replay.applied, "event", "events"));
    return lines;
}

}  // namespace corvane

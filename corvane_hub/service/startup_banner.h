// The few lines the hub prints when it starts: what it is, where its pages
// are (and how screens on the network pair), where its settings live and how to read the token (never the token
// itself), whether the tray shows, whether phrasing is on, where notifications
// go (never a header's value), and how much of the journal came back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane_hub/store/event_log.h"
#include "corvane_hub/notify/notify_settings.h"
#include "corvane_hub/pairing/screen_access.h"
#include "corvane_hub/phrasing/model_client.h"

namespace corvane {

// Whether a tray is coming: it says "tray: shown" itself once the desktop's
// tray host has its item, which at a busy login takes a while.
// noModule: a display, but no tray module (an install without corvane-hub-desktop).
enum class TrayShown { starting, headless, noDisplay, noModule };

// Where notifications go, as the settings say.
struct NotifyFacts {
    bool enabled = true;
    std::optional<std::string> pushOrigin;  // HttpUrl::origin() of notify.url
    PushFormat format = PushFormat::json;
    std::size_t headers = 0;                // extra headers: counted, never shown
    bool desktop = true;                    // notify.desktop
};

NotifyFacts notifyFacts(const NotifySettings& notify);

// The model server's address as the banner shows it: only a URL the client
// takes, since one it refuses may carry user info.
std::string shownModelUrl(const LocalModelSettings& model);

struct StartupFacts {
    std::string version;
    std::string command = "corvane-hub";  // how this binary is run from a shell (commandName)
    std::uint16_t port = 0;
    std::optional<std::string> lanAddress;  // "192.168.1.20" when the machine has one
    ScreensMode screens = ScreensMode::paired;
    std::filesystem::path settingsFolder;
    TrayShown tray = TrayShown::headless;
    bool phrasing = false;
    bool modelAsked = false;            // false when phrasing was switched off and stays off
    std::string modelUrl;               // where the model server is asked
    std::optional<std::string> model;   // the model that answered at start
    NotifyFacts notify;
    ReplayCount replay;
};

// One text per log line, in order.
std::vector<std::string> startupBanner(const StartupFacts& facts);

}  // namespace corvane

// What the service starts from: the environment, the settings file (made or
// mended on the way) and whether a model answers; and how the hub state takes
// them in, with a warning for each thing the settings got wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/records/hub_config.h"
#include "corvane_hub/base/logger.h"
#include "corvane_hub/hub/hub_state.h"
#include "corvane_hub/notify/notify_settings.h"
#include "corvane_hub/phrasing/model_client.h"
#include "corvane_hub/store/settings_file.h"

namespace corvane {

// The environment the service reads; unset variables are empty text.
struct ServiceEnvironment {
    std::string xdgDataHome;       // XDG_DATA_HOME
    std::string home;              // HOME
    SettingsEnvironment settings;  // CC_PORT, CC_TOKEN, CC_CONTROL_TOKEN, CC_NOTIFY_URL
    std::string llm;               // CC_LLM
    std::string llmUrl;            // CC_LLM_URL
    std::string llmModel;          // CC_LLM_MODEL
    std::string llmKey;            // CC_LLM_KEY
    // DISPLAY or WAYLAND_DISPLAY is set: a desktop names its display there.
    bool displayNamed = false;

    static ServiceEnvironment fromProcess();
};

struct StartingSettings {
    SettingsFile file;
    PortAndToken portAndToken;
    NotifyReading notify;
    LocalModelSettings model;
    bool llmFromEnvironment = false;  // CC_LLM is exactly "1"
    // Whether the model was asked for at start: a stored "off" without CC_LLM
    // needs none, and the question can take a second.
    bool modelAsked = false;
    std::optional<std::string> modelAtStart;  // the model that answered
};

// Loads (and so writes) the settings file, `port` overriding CC_PORT, and asks
// for the model unless it is not needed (or the hub cannot start anyway).
StartingSettings readStartingSettings(const ServiceEnvironment& environment, std::optional<std::int64_t> port);

// Why the hub must not start from these settings: a settings folder that takes
// no files would leave the token in memory only, where no sender or verb can
// learn it. None when it may start; a file in the folder that cannot be
// written (a full disk) is only a warning.
std::optional<std::string> startingSettingsProblem(const StartingSettings& settings);

// Thresholds from their defaults, with the display choices the user stored.
// Phrasing follows the stored choice; with none, whether a model answered.
HubConfig startingConfig(const StartingSettings& settings);

// Gives the hub state its log and its notifier's switch and grace, and warns
// of a settings file that was set aside or could not be written and of
// notification settings that were ignored.
void setUpHubState(HubState& state, const StartingSettings& settings, const Logger& log);

}  // namespace corvane

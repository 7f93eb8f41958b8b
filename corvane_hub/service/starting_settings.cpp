// The settings as the service reads them once, at start.
#include "corvane_hub/service/starting_settings.h"

#include "corvane_hub/base/environment_value.h"
#include "corvane_hub/phrasing/llm_phraser.h"

namespace corvane {
namespace {

bool asksForModel(const SettingsFile& settings, bool llmFromEnvironment) {
    return settings.storedLLM().value_or(true) || llmFromEnvironment;
}

// What became of a settings file that did not read as settings.
std::string unreadableSettingsLine(const std::filesystem::path& file, const UnreadableSettings& aside) {
    std::string line = "settings: " + file.string() +
                       " is not a JSON object of texts (write numbers as \"50\"), so the hub started without it; ";
    if (aside.written) return line + "it is kept as " + aside.copy.string();
    return line + "it could not be kept (" + aside.written.failure + ")";
}

}  // namespace

ServiceEnvironment ServiceEnvironment::fromProcess() {
    return {.xdgDataHome = environmentValue("XDG_DATA_HOME"),
            .home = environmentValue("HOME"),
            .settings = {.port = environmentValue("CC_PORT"),
                         .token = environmentValue("CC_TOKEN"),
                         .controlToken = environmentValue("CC_CONTROL_TOKEN"),
                         .notifyUrl = environmentValue("CC_NOTIFY_URL")},
            .llm = environmentValue("CC_LLM"),
            .llmUrl = environmentValue("CC_LLM_URL"),
            .llmModel = environmentValue("CC_LLM_MODEL"),
            .llmKey = environmentValue("CC_LLM_KEY"),
            .displayNamed = !environmentValue("DISPLAY").empty() || !environmentValue("WAYLAND_DISPLAY").empty()};
}

StartingSettings readStartingSettings(const ServiceEnvironment& environment, std::optional<std::int64_t> port) {
    SettingsFile file(SettingsFile::defaultFolder(environment.xdgDataHome, environment.home));
    SettingsEnvironment overridden = environment.settings;
    if (port) overridden.port = std::to_string(*port);
    PortAndToken portAndToken = file.load(overridden);
    NotifyReading notify = file.storedNotify();
    auto model = LocalModelSettings::fromEnvironment(environment.llmUrl, environment.llmModel, environment.llmKey);
    const bool llmFromEnvironment = environment.llm == "1";
    const bool modelAsked = portAndToken.folder && asksForModel(file, llmFromEnvironment);
    auto modelAtStart = modelAsked ? LLMPhraser::availableModel(model) : std::nullopt;
    return {.file = std::move(file),
            .portAndToken = std::move(portAndToken),
            .notify = std::move(notify),
            .model = std::move(model),
            .llmFromEnvironment = llmFromEnvironment,
            .modelAsked = modelAsked,
            .modelAtStart = std::move(modelAtStart)};
}

std::optional<std::string> startingSettingsProblem(const StartingSettings& settings) {
    const FileWrite& folder = settings.portAndToken.folder;
    if (folder) return std::nullopt;
    return "settings: the settings folder " + settings.file.dir().string() + " takes no files (" + folder.failure +
           "); the hub keeps its token, screen key and journal there, so make it writable for this user, or set "
           "XDG_DATA_HOME to a folder that is, and start again";
}

HubConfig startingConfig(const StartingSettings& settings) {
    HubConfig config;
    if (auto hold = settings.file.storedSegmentHold(); hold && segmentHoldInRange(*hold)) config.segmentHold = *hold;
    if (auto view = settings.file.storedBoardView()) config.boardView = *view;
    config.useLLMVerdict = settings.file.storedLLM().value_or(settings.modelAtStart.has_value());
    return config;
}

void setUpHubState(HubState& state, const StartingSettings& settings, const Logger& log) {
    state.setLogger(log);
    state.noteSettingsWrite(settings.portAndToken.written);
    if (const auto& aside = settings.portAndToken.setAside) {
        log.warn(unreadableSettingsLine(settings.file.file(), *aside));
    }
    for (const std::string& problem : settings.notify.problems) log.warn("settings: " + problem);
    if (auto hold = settings.file.storedSegmentHold(); hold && !segmentHoldInRange(*hold)) {
        log.warn("settings: \"segmentHold\" is " + Json(*hold).dump() + ", not " + segmentHoldRangeText() +
                 ": the glance page holds each item for the default " +
                 std::to_string(static_cast<long long>(HubConfig().segmentHold)) + " s");
    }
    state.notifier().setEnabled(settings.notify.settings.enabled);
    state.notifier().setGrace(settings.notify.settings.grace);
}

}  // namespace corvane

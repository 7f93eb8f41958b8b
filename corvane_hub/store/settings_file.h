// The hub's settings folder and its config.json: port and token worked out at
// start from the environment and the file, the three display choices the
// menu can change, and where notifications go (the "notify" object). Every operation reads the file afresh. A file that cannot
// be written stops nothing: the writers say why to their caller, and the hub
// goes on with the values it has in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json_values.h"
#include "corvane_hub/notify/notify_settings.h"
#include "corvane_hub/store/private_file.h"

namespace corvane {

// The port a hub listens on when nothing else is said.
inline constexpr std::int64_t kDefaultPort = 8787;

// The environment variables that `load` reads; an unset variable is empty text.
struct SettingsEnvironment {
    std::string port;   // CC_PORT
    std::string token;  // CC_TOKEN
    std::string controlToken;  // CC_CONTROL_TOKEN
    std::string notifyUrl;  // CC_NOTIFY_URL
};

// A settings file that did not read as settings, copied aside before the rewrite.
struct UnreadableSettings {
    std::filesystem::path copy;
    FileWrite written;
};

struct PortAndToken {
    std::int64_t port = 0;
    std::string token;         // senders give it
    std::string controlToken;  // scripts and Prometheus give it; never the token
    // Whether the settings folder could be made and takes files. When it does
    // not, nothing the hub keeps there (these tokens, the screen key, the
    // journal) outlives the process, and no verb can read the token.
    FileWrite folder;
    // How rewriting the settings file went; the values above hold either way.
    FileWrite written;
    // Set when the file was there but did not read as settings.
    std::optional<UnreadableSettings> setAside;
};

class SettingsFile {
public:
    // `folder` is the settings folder itself (…/CorvaneHub); it need not exist.
    explicit SettingsFile(std::filesystem::path folder);

    // The folder for this user: $XDG_DATA_HOME/CorvaneHub when that variable is
    // set and absolute, else $HOME/.local/share/CorvaneHub. `xdgDataHome` and
    // `home` are the variables' values (empty when unset).
    static std::filesystem::path defaultFolder(const std::string& xdgDataHome, const std::string& home);

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path file() const { return dir_ / "config.json"; }
    std::filesystem::path journalFile() const { return dir_ / "events.jsonl"; }
    std::filesystem::path usageFile() const { return dir_ / "usage.sqlite3"; }
    // The key screens on the network give (pairing/screen_key.h): a file of its
    // own, apart from the token, since it lets a screen read and never write.
    std::filesystem::path screenKeyFile() const { return dir_ / "screen-key"; }
    std::filesystem::path answerDevicesFile() const { return dir_ / "answer-devices"; }

    // Port: CC_PORT when it reads as a non-zero integer, else the file's "port"
    // when it reads as an integer, else 8787. Token: CC_TOKEN when not empty,
    // else the file's non-empty "token", else 16 fresh random hex digits.
    // Control token: the same from CC_CONTROL_TOKEN and "controlToken", but
    // one equal to the token counts as none (it would let every sender steer).
    // Creates the folder (mode 0700; `folder` says whether it takes files) and
    // rewrites the file with the values in effect plus the stored display
    // choices, "allowedHosts", "screens", "answerHold" and the "notify"
    // object (mode 0600, replaced atomically); a non-empty CC_NOTIFY_URL is
    // stored as its "url"; other keys are dropped. A file that is there but is
    // not an object of texts counts as none, and is first copied to
    // config.json.unreadable. Never fails; `written` says whether the file
    // could be rewritten.
    PortAndToken load(const SettingsEnvironment& environment) const;

    // Stored "port" when it reads as an integer, and stored non-empty "token";
    // else none. Read only: nothing is created or rewritten (the verbs that
    // look for the local hub use these).
    std::optional<std::int64_t> storedPort() const;
    std::optional<std::string> storedToken() const;
    std::optional<std::string> storedControlToken() const;
    // Stored "segmentHold" when it reads as a finite number; else none.
    std::optional<double> storedSegmentHold() const;
    // Stored "framePace", milliseconds between a screen's frames during a
    // burst, in seconds when it reads as an integer from 0 to 60000; else none.
    std::optional<double> storedFramePace() const;
    // Stored "answerHold": how long a prompt waits for a device's answer, in
    // seconds, from 1 to 3600; none when not stored or out of that range.
    std::optional<double> storedAnswerHold() const;
    // Stored "boardView", unvalidated; else none.
    std::optional<std::string> storedBoardView() const;
    // Stored "llmVerdict": true only for exactly "on"; none when not stored.
    std::optional<bool> storedLLM() const;
    // Stored "allowedHosts": the names, besides this machine's own, by which
    // screens may reach the board (separated by spaces or commas); the user
    // writes them by hand. Empty when not stored.
    std::vector<std::string> storedAllowedHosts() const;
    // Stored "screens": who on the network may read the board, "paired" or
    // "open" (pairing/screen_access.h judges the text); none when not stored.
    std::optional<std::string> storedScreens() const;

    // The stored "budgets" as written (null when there are none); the usage
    // history reads them.
    Json storedBudgets() const;

    // The stored "notify" object, read key by key: defaults where it is
    // missing, and a problem for each value that does not fit.
    NotifyReading storedNotify() const;
    // Stores the notification switch as "notify"."enabled", keeping every
    // other key; says why when the file cannot be written.
    FileWrite persistNotifyEnabled(bool on) const;

    // Stores the choices given and keeps every other key; says why when the
    // file cannot be written.
    FileWrite persistDisplay(std::optional<double> segmentHold, std::optional<std::string> boardView,
                        std::optional<bool> llm) const;

private:
    UnreadableSettings keepUnreadable(std::string_view content) const;

    std::filesystem::path dir_;
};

// The settings file's object; none when it is not a JSON object whose every
// value is text, but for "notify" and "budgets", which may hold anything: their readers judge
// it, so a bad one never costs the port or the token. A file that is none
// counts as absent.
std::optional<Json> decodeSettings(std::string_view content);

// An integer in the settings' form: optional sign, decimal digits, nothing
// else, within the signed 64-bit range. None for anything else.
std::optional<std::int64_t> readSettingsInteger(const std::string& text);

}  // namespace corvane

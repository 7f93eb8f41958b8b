// A fixture for an agent wired by `corvane-hub wire`: the user's settings
// file in a home folder of the test's own, and the agent played by running
// exactly the commands that file holds, through sh -c, with the file's env and
// the agent's native bodies on standard input, against the real hub.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/agent/agent_wiring.h"
#include "tests/end_to_end/running_hub.h"
#include "tests/end_to_end/shell_command.h"
#include "tests/support/gzipped.h"

namespace corvane::test {

// The session a body is filed under when the test names none.
inline constexpr const char* kWiredSession = "e2e0c0de-5b1d-4e8a-9c0f-2d6b8e4a1c37";

class WiredAgent : public RunningHub {
protected:
    std::filesystem::path settingsFile() const { return agentHome_.path() / ".claude" / "settings.json"; }
    // The copies wire and unwire keep of each version they replace, oldest first.
    std::vector<std::filesystem::path> backups() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(settingsFile().parent_path())) {
            if (entry.path().filename().string().starts_with("settings.json.corvane-backup-")) found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The environment a shell in the user's terminal has: the hub is found
    // through its settings folder.
    std::map<std::string, std::string> userEnvironment() const {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", agentHome_.path().string()}, {"XDG_DATA_HOME", data_.path().string()}};
    }

    ShellResult corvane(const std::string& arguments) {
        return runShell(std::string(CORVANE_HUB_BINARY) + " " + arguments, "", userEnvironment());
    }

    OrderedJson settings() const { return OrderedJson::parse(readFile(settingsFile())); }

    // What the agent gives its hooks and status line: the user's environment
    // and the settings' "env".
    std::map<std::string, std::string> agentEnvironment() const {
        auto environment = userEnvironment();
        const OrderedJson all = settings();
        for (const auto& [name, value] : all["env"].items()) environment[name] = value.get<std::string>();
        return environment;
    }

    // Runs every command hook the settings hold for the body's event, as the
    // agent would; each must succeed silently.
    void hook(Json body, const std::string& sessionID = kWiredSession) {
        body["session_id"] = sessionID;
        body["transcript_path"] = "/home/dev/.claude/projects/shop/" + sessionID + ".jsonl";
        if (!body.contains("cwd")) body["cwd"] = "/home/dev/shop-api";
        const std::string event = body["hook_event_name"];
        const OrderedJson all = settings();
        ASSERT_TRUE(all["hooks"].contains(event)) << event;
        for (const auto& group : all["hooks"][event]) {
            for (const auto& entry : group["hooks"]) {
                ShellResult run = runShell(entry["command"], compactJson(body), agentEnvironment());
                EXPECT_EQ(run.exitStatus, 0) << entry["command"] << run.err;
                EXPECT_EQ(run.out, "") << entry["command"];
            }
        }
    }

    Json session(const std::string& sessionID = kWiredSession) {
        Json snapshot = firstSnapshot();
        for (const auto& s : snapshot["sessions"]) {
            if (s["id"] == sessionID) return s;
        }
        return Json();
    }

    // The state and note a screen shows for the session.
    std::pair<std::string, std::string> tile(const std::string& sessionID) {
        Json s = session(sessionID);
        if (!s.is_object()) return {"absent", ""};
        return {s.value("state", "absent"), s.value("note", "")};
    }

    // Posts the agent's events, as its exporter does with the settings' env:
    // OTLP logs to the logs endpoint, with the logs header, gzip when asked.
    void events(const std::string& sessionID, const std::vector<Json>& records, bool compressed = false) {
        auto environment = agentEnvironment();
        ASSERT_EQ(environment["OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"], "http://127.0.0.1:" + std::to_string(port_) + "/v1/logs");
        ASSERT_EQ(environment["OTEL_EXPORTER_OTLP_LOGS_PROTOCOL"], "http/json");
        const std::string header = environment["OTEL_EXPORTER_OTLP_LOGS_HEADERS"];
        ASSERT_EQ(header.rfind("x-cc-token=", 0), 0u);
        Json logRecords = Json::array();
        for (const Json& record : records) {
            Json attributes = Json::array({{{"key", "session.id"}, {"value", {{"stringValue", sessionID}}}}});
            for (const auto& [key, value] : record.items()) {
                Json typed = value.is_number() ? Json{{"intValue", std::to_string(value.get<long long>())}}
                                               : Json{{"stringValue", value}};
                attributes.push_back({{"key", key}, {"value", typed}});
            }
            logRecords.push_back({{"body", {{"stringValue", "claude_code." + record["event.name"].get<std::string>()}}},
                                  {"attributes", attributes}});
        }
        const std::string body = compactJson(
            {{"resourceLogs", {{{"scopeLogs", {{{"scope", {{"name", "com.anthropic.claude_code.events"}}},
                                                 {"logRecords", logRecords}}}}}}}});
        std::map<std::string, std::string> headers = {{"x-cc-token", header.substr(11)}};
        if (compressed) headers["Content-Encoding"] = "gzip";
        auto response = httpRequest(port_, "POST", "/v1/logs", headers, compressed ? gzipped(body) : body);
        EXPECT_EQ(response.status, 200) << response.body;
    }

    // Polls the snapshot until `ready` holds or a generous deadline passes.
    template <class Ready>
    Json snapshotWhen(Ready ready) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Json snapshot;
        do {
            snapshot = firstSnapshot();
            if (ready(snapshot)) return snapshot;
        } while (std::chrono::steady_clock::now() < deadline);
        return snapshot;
    }

    void writeSettings(const std::string& text) const {
        std::filesystem::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile(), std::ios::binary) << text;
    }

    TempFolder agentHome_;
};

}  // namespace corvane::test

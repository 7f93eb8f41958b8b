#include "core/agent/agent_wiring.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr const char* kBinary = "/opt/corvane/bin/corvane-hub";
constexpr const char* kEndpoint = "http://127.0.0.1:8787/v1/metrics";
constexpr const char* kLogsEndpoint = "http://127.0.0.1:8787/v1/logs";

WiringTarget localHub(std::string binary = kBinary) {
    return WiringTarget{.binary = std::move(binary),
                        .metricsEndpoint = kEndpoint,
                        .logsEndpoint = kLogsEndpoint,
                        .token = "0123456789abcdef"};
}

OrderedJson document(const char* text) { return OrderedJson::parse(text); }

// A user's file with another tool's hook, a status line, their own settings and env.
constexpr const char* kUserSettings = R"json({
  "permissions": {"allow": ["Bash(npm test:*)"]},
  "hooks": {
    "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "other-tool check"}]}],
    "Stop": [{"hooks": [{"type": "command", "command": "say done"}]}]
  },
  "statusLine": {"type": "command", "command": "~/bin/line.sh 'it''s'", "padding": 0},
  "env": {"EDITOR": "vim", "OTEL_METRIC_EXPORT_INTERVAL": "60000"},
  "model": "opus"
})json";

std::vector<std::string> keysOf(const OrderedJson& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(AgentWiring, WiresEveryEventTheStatusLineAndTheExporter) {
    WiringResult wired = wireSettings(OrderedJson::object(), localHub());
    const OrderedJson& s = wired.settings;
    EXPECT_EQ(keysOf(s), (std::vector<std::string>{"hooks", "statusLine", "env"}));
    for (std::string_view event : kWiredHookEvents) {
        SCOPED_TRACE(event);
        const OrderedJson& entry = s["hooks"][std::string(event)][0]["hooks"][0];
        EXPECT_EQ(entry["type"], "command");
        EXPECT_EQ(entry["command"], "/opt/corvane/bin/corvane-hub hook");
        bool waits = event == "SessionStart" || event == "SessionEnd";
        EXPECT_EQ(entry.contains("async"), !waits);
        if (!waits) {
            EXPECT_EQ(entry["async"], true);
        }
    }
    EXPECT_EQ(s["statusLine"], (OrderedJson{{"type", "command"}, {"command", "/opt/corvane/bin/corvane-hub statusline"}}));
    EXPECT_EQ(s["env"]["OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"], kEndpoint);
    EXPECT_EQ(s["env"]["OTEL_EXPORTER_OTLP_METRICS_HEADERS"], "x-cc-token=0123456789abcdef");
    EXPECT_EQ(s["env"]["OTEL_EXPORTER_OTLP_METRICS_PROTOCOL"], "http/json");
    EXPECT_EQ(s["env"]["OTEL_METRICS_EXPORTER"], "otlp");
    EXPECT_EQ(s["env"]["CLAUDE_CODE_ENABLE_TELEMETRY"], "1");
    EXPECT_EQ(s["env"]["OTEL_METRIC_EXPORT_INTERVAL"], "10000");
    EXPECT_EQ(s["env"]["OTEL_LOGS_EXPORTER"], "otlp");
    EXPECT_EQ(s["env"]["OTEL_EXPORTER_OTLP_LOGS_PROTOCOL"], "http/json");
    EXPECT_EQ(s["env"]["OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"], kLogsEndpoint);
    EXPECT_EQ(s["env"]["OTEL_EXPORTER_OTLP_LOGS_HEADERS"], "x-cc-token=0123456789abcdef");
    EXPECT_EQ(s["env"]["OTEL_LOGS_EXPORT_INTERVAL"], "5000");
    EXPECT_TRUE(s["hooks"].contains("StopFailure"));
    EXPECT_TRUE(wired.notes.empty());
    for (const auto& line : wired.changes) EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
}

TEST(AgentWiring, KeepsTheUsersSettingsAndChainsTheirStatusLine) {
    WiringResult wired = wireSettings(document(kUserSettings), localHub());
    const OrderedJson& s = wired.settings;
    EXPECT_EQ(keysOf(s), (std::vector<std::string>{"permissions", "hooks", "statusLine", "env", "model"}));
    EXPECT_EQ(s["permissions"], document(kUserSettings)["permissions"]);
    EXPECT_EQ(s["hooks"]["PreToolUse"][0]["hooks"][0]["command"], "other-tool check");
    EXPECT_EQ(s["hooks"]["PreToolUse"][1]["hooks"][0]["command"], "/opt/corvane/bin/corvane-hub hook");
    EXPECT_EQ(s["hooks"]["Stop"][0]["hooks"][0]["command"], "say done");
    EXPECT_EQ(s["statusLine"]["padding"], 0);
    auto ours = recogniseCommand(s["statusLine"]["command"].get<std::string>());
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->chained, "~/bin/line.sh 'it''s'");
    EXPECT_EQ(s["env"]["EDITOR"], "vim");
    EXPECT_EQ(s["env"]["OTEL_METRIC_EXPORT_INTERVAL"], "10000");  // a tuning value is replaced, and given back later
}

TEST(AgentWiring, WiringTwiceChangesNothingAndUnwiringGivesBackTheOriginal) {
    const char* originals[] = {
        kUserSettings,
        "{}",
        R"({"hooks": {"Notification": [{"matcher": "idle_prompt", "hooks": [{"type": "command", "command": "notify"}]}]}})",
        R"({"statusLine": {"type": "command", "command": ""}, "env": {"CLAUDE_CODE_ENABLE_TELEMETRY": "0"}})",
        R"({"env": {"OTEL_METRICS_EXPORTER": "otlp", "CLAUDE_CODE_ENABLE_TELEMETRY": "1"}})",
    };
    for (const char* original : originals) {
        SCOPED_TRACE(original);
        WiringResult once = wireSettings(document(original), localHub());
        WiringResult twice = wireSettings(once.settings, localHub());
        EXPECT_TRUE(twice.changes.empty());
        EXPECT_EQ(twice.settings.dump(), once.settings.dump());
        WiringResult unwired = unwireSettings(once.settings);
        EXPECT_EQ(unwired.settings, document(original));
        EXPECT_TRUE(unwireSettings(unwired.settings).changes.empty());
    }
}

TEST(AgentWiring, AMovedBinaryIsUpdatedInPlaceAndDuplicatesGo) {
    OrderedJson s = wireSettings(document(kUserSettings), localHub()).settings;
    // A hand-copied second entry of ours.
    s["hooks"]["Stop"].push_back({{"hooks", {{{"type", "command"}, {"command", "/old/corvane-hub hook"}}}}});
    WiringResult moved = wireSettings(s, localHub("/usr/local/bin/corvane-hub"));
    const OrderedJson& stop = moved.settings["hooks"]["Stop"];
    ASSERT_EQ(stop.size(), 2u);  // the user's group and ours
    EXPECT_EQ(stop[1]["hooks"][0]["command"], "/usr/local/bin/corvane-hub hook");
    auto line = recogniseCommand(moved.settings["statusLine"]["command"].get<std::string>());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->binary, "/usr/local/bin/corvane-hub");
    EXPECT_EQ(line->chained, "~/bin/line.sh 'it''s'");
    EXPECT_EQ(unwireSettings(moved.settings).settings, document(kUserSettings));
}

TEST(AgentWiring, TheUsersOwnCollectorIsLeftAloneAndMetricsAreNotWired) {
    const char* original =
        R"({"env": {"OTEL_EXPORTER_OTLP_METRICS_ENDPOINT": "http://collector:4318/v1/metrics", "OTEL_EXPORTER_OTLP_METRICS_HEADERS": "api-key=s3cret"}})";
    WiringResult wired = wireSettings(document(original), localHub());
    EXPECT_EQ(wired.settings["env"], document(original)["env"]);
    ASSERT_EQ(wired.notes.size(), 3u);
    EXPECT_NE(wired.notes[0].find("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT=http://collector:4318/v1/metrics"),
              std::string::npos);
    EXPECT_EQ(wired.notes[1].find("s3cret"), std::string::npos);
    EXPECT_NE(wired.notes[2].find("metrics and events not wired"), std::string::npos);
    EXPECT_TRUE(wired.settings["hooks"].contains("Stop"));  // the hooks are wired all the same
    EXPECT_EQ(unwireSettings(wired.settings).settings, document(original));

    WiringResult noToken = wireSettings(OrderedJson::object(), {.binary = kBinary, .metricsSkipReason = "no token"});
    EXPECT_FALSE(noToken.settings.contains("env"));
    EXPECT_EQ(noToken.notes, std::vector<std::string>{"metrics and events not wired: no token"});

    // A collector of the user's own for the events alone leaves the whole exporter alone.
    const char* logsOnly = R"({"env": {"OTEL_LOGS_EXPORTER": "otlp", "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT": "http://c/v1/logs"}})";
    wired = wireSettings(document(logsOnly), localHub());
    EXPECT_EQ(wired.settings["env"], document(logsOnly)["env"]);
    EXPECT_NE(wired.notes.back().find("metrics and events not wired"), std::string::npos);
}

TEST(AgentWiring, AFileWiredBeforeGetsWhatIsNewAndSaysSo) {
    // Wired by an earlier version: no StopFailure hook, metrics only.
    WiringTarget before = localHub();
    before.logsEndpoint.clear();
    OrderedJson old = wireSettings(document(kUserSettings), before).settings;
    old["hooks"].erase("StopFailure");
    EXPECT_FALSE(old["env"].contains("OTEL_LOGS_EXPORTER"));

    WiringResult again = wireSettings(old, localHub());
    EXPECT_TRUE(again.settings["hooks"].contains("StopFailure"));
    EXPECT_EQ(again.settings["env"]["OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"], kLogsEndpoint);
    ASSERT_EQ(again.notes.size(), 1u);
    EXPECT_NE(again.notes[0].find("restart running"), std::string::npos);
    EXPECT_TRUE(wireSettings(again.settings, localHub()).notes.empty());  // nothing new: nothing said
    EXPECT_EQ(unwireSettings(again.settings).settings, document(kUserSettings));
}

// What wire leaves alone and what unwire gives back: the user's own telemetry
// (in the file or the environment wire runs in), telemetry switched off on
// purpose, values the user changed after wire, and empty containers they had.
TEST(AgentWiring, WiringNeverCostsTheUserASetting) {
    struct Case {
        const char* name;
        const char* original;
        std::map<std::string, std::string> environment;
        bool telemetry = false;
        bool metricsWired = false;
        const char* note = "";  // a note that must be there
    };
    const Case cases[] = {
        {"a collector exported in the shell", "{}", {{"OTEL_EXPORTER_OTLP_ENDPOINT", "https://u:pw@otel.acme:4318"}},
         false, false, "your environment exports OTEL_EXPORTER_OTLP_ENDPOINT=https://u:•••@otel.acme:4318"},
        {"a metrics endpoint in the shell", "{}", {{"OTEL_EXPORTER_OTLP_METRICS_ENDPOINT", "http://c:4318/v1/metrics"}},
         false, false, "your environment exports OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"},
        {"a logs endpoint in the shell", "{}", {{"OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "http://c:4318/v1/logs"}}, false,
         false, "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"},
        {"another exporter in the shell", "{}", {{"OTEL_METRICS_EXPORTER", "prometheus"}}, false, false,
         "OTEL_METRICS_EXPORTER=prometheus"},
        {"otlp alone in the shell is no collector", "{}", {{"OTEL_METRICS_EXPORTER", "otlp"}}, false, true},
        {"the shell's own settings for something else", "{}", {{"OTEL_SERVICE_NAME", "me"}}, false, true},
        {"a logs exporter in the file", R"({"env": {"OTEL_LOGS_EXPORTER": "console"}})", {}, false, false,
         "env OTEL_LOGS_EXPORTER=console: your own, left alone"},
        {"telemetry off in the file", R"({"env": {"CLAUDE_CODE_ENABLE_TELEMETRY": "0"}})", {}, false, false,
         "CLAUDE_CODE_ENABLE_TELEMETRY=0 in your settings"},
        {"telemetry off in the shell", "{}", {{"CLAUDE_CODE_ENABLE_TELEMETRY", "false"}}, false, false,
         "in your environment"},
        {"the file decides over the shell", R"({"env": {"CLAUDE_CODE_ENABLE_TELEMETRY": "1"}})",
         {{"CLAUDE_CODE_ENABLE_TELEMETRY", "0"}}, false, true},
        {"--telemetry switches it on", R"({"env": {"CLAUDE_CODE_ENABLE_TELEMETRY": "0"}})", {}, true, true},
        {"empty containers the user had", R"({"hooks": {}, "env": {}})", {}, false, true},
        {"an empty hook list the user had", R"({"hooks": {"Stop": [], "Notification": []}})", {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WiringTarget target = localHub();
        target.environment = c.environment;
        target.telemetry = c.telemetry;
        WiringResult wired = wireSettings(document(c.original), target);
        const OrderedJson& env = wired.settings.contains("env") ? wired.settings["env"] : OrderedJson::object();
        EXPECT_EQ(env.contains("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"), c.metricsWired);
        if (c.metricsWired) {
            EXPECT_EQ(env["CLAUDE_CODE_ENABLE_TELEMETRY"], "1");
        }
        std::string notes;
        for (const auto& note : wired.notes) notes += note + "\n";
        EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        EXPECT_EQ(notes.find("pw@"), std::string::npos) << "a password in a note";
        EXPECT_TRUE(wireSettings(wired.settings, target).changes.empty()) << "wiring again changes nothing";
        EXPECT_EQ(unwireSettings(wired.settings).settings, document(c.original)) << "unwire gives back the original";
    }
}

TEST(AgentWiring, AValueTheUserChangedAfterWireStaysTheirs) {
    const char* original = R"({"env": {"OTEL_METRIC_EXPORT_INTERVAL": "60000", "EDITOR": "vim"}})";
    OrderedJson wired = wireSettings(document(original), localHub()).settings;
    wired["env"]["OTEL_METRIC_EXPORT_INTERVAL"] = "5000";  // the user tunes it
    wired["env"].erase("OTEL_METRICS_EXPORTER");         // and takes one out

    WiringResult again = wireSettings(wired, localHub());
    EXPECT_EQ(again.settings["env"]["OTEL_METRIC_EXPORT_INTERVAL"], "5000");
    EXPECT_FALSE(again.settings["env"].contains("OTEL_METRICS_EXPORTER"));
    EXPECT_EQ(again.notes.size(), 2u);

    WiringResult unwired = unwireSettings(again.settings);
    EXPECT_EQ(unwired.settings["env"]["OTEL_METRIC_EXPORT_INTERVAL"], "5000") << "not restored over the user's change";
    EXPECT_FALSE(unwired.settings["env"].contains("OTEL_METRICS_EXPORTER"));
    EXPECT_EQ(unwired.settings["env"]["EDITOR"], "vim");
    EXPECT_FALSE(unwired.settings["env"].contains("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"));
    EXPECT_FALSE(unwired.settings["env"].contains(std::string(kWiredRecordName)));
    std::string notes;
    for (const auto& note : unwired.notes) notes += note + "\n";
    EXPECT_NE(notes.find("env OTEL_METRIC_EXPORT_INTERVAL: changed since wire set it, left as it is"), std::string::npos)
        << notes;
}

TEST(AgentWiring, ARemoteHubIsFoundThroughEnvUntilWiredLocallyAgain) {
    WiringTarget remote = localHub();
    remote.remoteHubUrl = "http://192.168.1.20:8787";
    remote.metricsEndpoint = "http://192.168.1.20:8787/v1/metrics";
    const char* original = R"({"env": {"CC_TOKEN": "old"}})";
    OrderedJson s = wireSettings(document(original), remote).settings;
    EXPECT_EQ(s["env"]["CC_HUB_URL"], "http://192.168.1.20:8787");
    EXPECT_EQ(s["env"]["CC_TOKEN"], "0123456789abcdef");

    WiringResult local = wireSettings(s, localHub());
    EXPECT_FALSE(local.settings["env"].contains("CC_HUB_URL"));
    EXPECT_EQ(local.settings["env"]["CC_TOKEN"], "old");
    EXPECT_EQ(local.settings["env"]["OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"], kEndpoint);
    EXPECT_EQ(unwireSettings(local.settings).settings, document(original));
}

TEST(AgentWiring, ShapesItCannotMergeIntoAreLeftAloneWithANote) {
    WiringResult wired = wireSettings(document(R"({"hooks": [], "statusLine": "x", "env": 3})"), localHub());
    EXPECT_EQ(wired.settings, document(R"({"hooks": [], "statusLine": "x", "env": 3})"));
    EXPECT_EQ(wired.notes.size(), 3u);
    EXPECT_TRUE(wired.changes.empty());

    wired = wireSettings(document(R"({"hooks": {"Stop": {"x": 1}}})"), localHub());
    EXPECT_EQ(wired.settings["hooks"]["Stop"], (OrderedJson{{"x", 1}}));
    EXPECT_TRUE(wired.settings["hooks"].contains("SessionEnd"));
}

TEST(AgentWiring, RecognisesOnlyItsOwnCommands) {
    using Kind = OurCommand::Kind;
    struct Case {
        const char* command;
        std::optional<OurCommand> expected;
    } cases[] = {
        {"/usr/bin/corvane-hub hook", OurCommand{Kind::hook, "/usr/bin/corvane-hub", std::nullopt}},
        {"'/home/a b/corvane-hub' hook", OurCommand{Kind::hook, "/home/a b/corvane-hub", std::nullopt}},
        {"corvane-hub statusline", OurCommand{Kind::statusline, "corvane-hub", std::nullopt}},
        {"/x/corvane-hub statusline --chain 'echo '\\''hi'\\'''", OurCommand{Kind::statusline, "/x/corvane-hub", "echo 'hi'"}},
        {"/x/corvane-hub hook --answer", OurCommand{Kind::hook, "/x/corvane-hub", std::nullopt, true}},
        {"/x/corvane-hub hook --extra", std::nullopt},
        {"/x/corvane-hub-old hook", std::nullopt},
        {"curl -s http://127.0.0.1:8787/webhooks/claude", std::nullopt},
        {"corvane-hub hook | tee log", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(recogniseCommand(c.command), c.expected);
    }
    EXPECT_EQ(recogniseCommand(statuslineCommand("/a b/corvane-hub", "x 'y' \"z\""))->chained, "x 'y' \"z\"");
}

TEST(AgentWiring, AnswerMakesThePermissionHookWaitAndPlainWireKeepsIt) {
    WiringTarget answering = localHub();
    answering.answerTimeout = 660;
    WiringResult wired = wireSettings(document(kUserSettings), answering);
    const OrderedJson waiting = {
        {"type", "command"}, {"command", "/opt/corvane/bin/corvane-hub hook --answer"}, {"timeout", 660}};
    EXPECT_EQ(wired.settings["hooks"]["PermissionRequest"], OrderedJson::array({{{"hooks", {waiting}}}}));
    EXPECT_EQ(wired.settings["hooks"]["PreToolUse"][1]["hooks"][0]["async"], true) << "the others go on async";

    // A plain wire, or one from a moved binary, keeps it waiting; --answer again changes nothing.
    EXPECT_TRUE(wireSettings(wired.settings, answering).changes.empty());
    EXPECT_TRUE(wireSettings(wired.settings, localHub()).changes.empty());
    WiringResult moved = wireSettings(wired.settings, localHub("/usr/bin/corvane-hub"));
    EXPECT_EQ(moved.settings["hooks"]["PermissionRequest"][0]["hooks"][0],
              (OrderedJson{{"type", "command"}, {"command", "/usr/bin/corvane-hub hook --answer"}, {"timeout", 660}}));

    // A file wired before turns its async entry into the waiting one.
    WiringResult upgraded = wireSettings(wireSettings(document(kUserSettings), localHub()).settings, answering);
    EXPECT_EQ(upgraded.settings["hooks"]["PermissionRequest"][0]["hooks"][0], waiting);

    EXPECT_EQ(unwireSettings(wired.settings).settings, document(kUserSettings));
}

TEST(AgentWiring, InspectionFindsWhatIsWiredAndWhatIsNot) {
    OrderedJson s = wireSettings(document(kUserSettings), localHub()).settings;
    s["hooks"].erase("Stop");
    s["hooks"]["Notification"][0]["hooks"][0]["command"] = "notify";
    WiringInspection inspection = inspectWiring(s);
    EXPECT_EQ(inspection.unwiredEvents, (std::vector<std::string>{"Notification", "Stop"}));
    EXPECT_EQ(inspection.hookBinaries, std::set<std::string>{kBinary});
    ASSERT_TRUE(inspection.statusLine);
    EXPECT_EQ(inspection.env.at("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"), kEndpoint);
    EXPECT_EQ(inspectWiring(OrderedJson::object()).unwiredEvents.size(), kWiredHookEvents.size());
}

TEST(AgentWiring, ParsingNamesTheLineOfAMistake) {
    ParsedSettings broken = parseSettings("{\n  \"a\": 1,\n  \"b\": \n}\n");
    EXPECT_FALSE(broken.document);
    EXPECT_EQ(broken.error.rfind("line 4, column 1", 0), 0u) << broken.error;
    EXPECT_FALSE(parseSettings("{\"a\": 1} // note").document);
    EXPECT_EQ(parseSettings("[1]").error, "the top level is not a JSON object");
    auto parsed = parseSettings(R"({"z": 1, "a": 2})");
    ASSERT_TRUE(parsed.document);
    EXPECT_EQ(keysOf(*parsed.document), (std::vector<std::string>{"z", "a"}));
}

TEST(AgentWiring, WritesInTheFilesOwnLayout) {
    OrderedJson s = {{"a", {{"b", 1}}}};
    EXPECT_EQ(settingsText(s, ""), "{\n  \"a\": {\n    \"b\": 1\n  }\n}\n");
    EXPECT_EQ(settingsText(s, "{\n    \"x\": 1\n}"), "{\n    \"a\": {\n        \"b\": 1\n    }\n}");
    EXPECT_EQ(settingsText(s, "{\n\t\"x\": 1\n}\n"), "{\n\t\"a\": {\n\t\t\"b\": 1\n\t}\n}\n");
    EXPECT_EQ(settingsText(s, R"({"x": 1})"), R"({"a":{"b":1}})");
    EXPECT_EQ(settingsText({{"t", "caf\xC3\xA9"}}, "{}"), "{\"t\":\"caf\xC3\xA9\"}");
}

}  // namespace
}  // namespace corvane

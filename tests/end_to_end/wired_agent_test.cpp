// An agent wired by `corvane-hub wire`, played by running exactly the
// commands its settings file then holds, through sh -c, with the file's env
// and the agent's native bodies on standard input, against the real hub.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/agent/agent_wiring.h"
#include "tests/end_to_end/wired_agent.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_certificates.h"

namespace corvane::test {
namespace {

constexpr const char* kSession = kWiredSession;

// The user's file before wiring: another tool's hook, their own status line
// (which reads its input), and settings of their own.
constexpr const char* kOriginal = R"json({
  "permissions": {"allow": ["Bash(npm test:*)"]},
  "hooks": {
    "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "cat >> \"$HOME/other-tool.log\""}]}]
  },
  "statusLine": {"type": "command", "command": "grep -o 'e2e0c0de-[0-9a-f-]*' | sed 's/^/mine: /'"},
  "env": {"EDITOR": "vim"}
})json";

TEST_F(WiredAgent, NativeHooksStatusLineAndExporterFeedTheWholeBoard) {
    writeSettings(kOriginal);
    std::filesystem::permissions(settingsFile(), std::filesystem::perms(0644));
    ShellResult wired = corvane("wire");
    ASSERT_EQ(wired.exitStatus, 0) << wired.out << wired.err;
    EXPECT_EQ(wired.out.find("not wired"), std::string::npos) << wired.out;
    const std::string onceWired = readFile(settingsFile());
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(readFile(backups()[0]), kOriginal);
    EXPECT_EQ(std::filesystem::status(settingsFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "the file holds the token now";
    ShellResult again = corvane("wire");
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(readFile(settingsFile()), onceWired);

    hook({{"hook_event_name", "SessionStart"}, {"source", "startup"}, {"model", "claude-opus-4-1"}, {"permission_mode", "default"}});
    hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "make checkout pass"}, {"permission_mode", "acceptEdits"}});
    hook({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "t1"},
          {"tool_input", {{"command", "npm test -- checkout"}, {"description", "Run checkout tests"}}}});
    Json s = session();
    EXPECT_EQ(s["note"], "Bash: npm test -- checkout");
    EXPECT_EQ(s["mode"], "acceptEdits");
    EXPECT_EQ(s["label"], "shop-api e2e0c0de");

    // A result far over the hub's body limit still reaches the board, without its output.
    hook({{"hook_event_name", "PostToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "t1"},
          {"tool_input", {{"command", "npm test -- checkout"}}}, {"tool_response", {{"stdout", std::string(200000, 'o')}}}});
    s = session();
    EXPECT_EQ(s["tools"], (Json{{"calls", 1}, {"errors", 0}}));
    EXPECT_EQ(readFile(journalFile()).find("ooooooooooooooooooooooooooooooooooo"), std::string::npos);

    hook({{"hook_event_name", "PreToolUse"}, {"tool_name", "Edit"}, {"tool_use_id", "t2"},
          {"tool_input", {{"file_path", "/home/dev/shop-api/src/auth/session.ts"}, {"old_string", "a"}, {"new_string", "b"}}}});
    hook({{"hook_event_name", "PermissionRequest"}, {"tool_name", "Edit"},
          {"tool_input", {{"file_path", "/home/dev/shop-api/src/auth/session.ts"}}}});
    hook({{"hook_event_name", "Notification"}, {"notification_type", "permission_prompt"},
          {"message", "Claude needs your permission to use Edit"}});
    s = session();
    EXPECT_EQ(s["state"], "blocked");
    EXPECT_EQ(s["block_detail"], "Edit: src/auth/session.ts");

    hook({{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Edit"}, {"tool_use_id", "t2"},
          {"tool_input", {{"file_path", "/home/dev/shop-api/src/auth/session.ts"}}}, {"error", "String not found"}});
    hook({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "t3"}, {"tool_input", {{"command", "make"}}}});
    hook({{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Bash"}, {"tool_use_id", "t3"},
          {"tool_input", {{"command", "make"}}}, {"error", "exit 2"}});
    s = session();
    EXPECT_EQ(s["state"], "working");
    EXPECT_EQ(s["note"], "Bash: make");
    EXPECT_FALSE(s.contains("block_detail"));
    EXPECT_EQ(s["tools"], (Json{{"calls", 3}, {"errors", 2}}));
    EXPECT_EQ(s["failStreak"], 2);
    EXPECT_EQ(s["health"], "warn");
    // The other tool's hook ran too, with the bodies it always got.
    EXPECT_NE(readFile(agentHome_.path() / "other-tool.log").find("npm test -- checkout"), std::string::npos);

    // The chained status line prints the user's own line, and the quota reaches the hub.
    Json statusInput = {{"session_id", kSession},
                        {"model", {{"id", "claude-opus-4-1"}, {"display_name", "Opus 4.1"}}},
                        {"cost", {{"total_cost_usd", 0.42}}},
                        {"rate_limits", {{"five_hour", {{"used_percentage", 37}, {"resets_at", 1767700000}}}}}};
    ShellResult line = runShell(settings()["statusLine"]["command"], compactJson(statusInput), agentEnvironment());
    EXPECT_EQ(line.exitStatus, 0) << line.err;
    EXPECT_EQ(line.out, std::string("mine: ") + kSession + "\n");
    Json snapshot = snapshotWhen([](const Json& j) { return j.contains("quota"); });
    EXPECT_EQ(snapshot["quota"]["five_hour"]["pct"], 37.0);

    // The exporter settings name this hub and its token.
    auto environment = agentEnvironment();
    EXPECT_EQ(environment["OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"], "http://127.0.0.1:" + std::to_string(port_) + "/v1/metrics");
    EXPECT_EQ(environment["OTEL_EXPORTER_OTLP_METRICS_HEADERS"], std::string("x-cc-token=") + kToken);
    EXPECT_EQ(environment["OTEL_EXPORTER_OTLP_METRICS_PROTOCOL"], "http/json");

    ShellResult doctor = corvane("doctor");
    EXPECT_EQ(doctor.exitStatus, 1) << doctor.out;  // no metrics have come yet
    EXPECT_NE(doctor.out.find("ok    token accepted"), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("FAIL  no metrics"), std::string::npos) << doctor.out;

    // What the exporter sends with those settings.
    Json point = {{"attributes", {{{"key", "session.id"}, {"value", {{"stringValue", kSession}}}}}}, {"asDouble", 0.5}};
    Json metrics = {{"resourceMetrics",
                     {{{"scopeMetrics",
                        {{{"metrics",
                           {{{"name", "claude_code.cost.usage"},
                             {"sum", {{"aggregationTemporality", 1}, {"dataPoints", {point}}}}}}}}}}}}}};
    EXPECT_EQ(post("/v1/metrics", compactJson(metrics), environment["OTEL_EXPORTER_OTLP_METRICS_HEADERS"].substr(11)).status,
              200);
    EXPECT_EQ(session()["tokens"]["costUSD"], 0.5);
    doctor = corvane("doctor");
    EXPECT_EQ(doctor.exitStatus, 1) << doctor.out;
    EXPECT_NE(doctor.out.find("ok    exporter sends events to"), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("FAIL  no events since the hub started"), std::string::npos) << doctor.out;
    events(kSession, {{{"event.name", "api_request"}}});
    doctor = corvane("doctor");
    EXPECT_EQ(doctor.exitStatus, 0) << doctor.out;
    EXPECT_NE(doctor.out.find("ok    last events "), std::string::npos) << doctor.out;

    ShellResult unwired = corvane("unwire");
    ASSERT_EQ(unwired.exitStatus, 0) << unwired.err;
    EXPECT_EQ(settings(), OrderedJson::parse(kOriginal));
    EXPECT_EQ(std::filesystem::status(settingsFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644))
        << "the token left the file, so its mode comes back\n" << unwired.out;
}

// Right after `wire`, before any session: doctor says what it waits for and
// fails nothing; once a hook event came, what is still missing fails again.
TEST_F(WiredAgent, DoctorRightAfterWireWaitsForTheFirstSession) {
    writeSettings("{}");
    ASSERT_EQ(corvane("wire").exitStatus, 0);
    ShellResult doctor = corvane("doctor");
    EXPECT_EQ(doctor.exitStatus, 0) << doctor.out;
    EXPECT_NE(doctor.out.find("\nwaiting: no hook event yet; start a session\n"), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("ok    exporter sends events to"), std::string::npos) << doctor.out;
    EXPECT_EQ(doctor.out.find("FAIL"), std::string::npos) << doctor.out;

    hook({{"hook_event_name", "SessionStart"}, {"source", "startup"}});
    doctor = corvane("doctor");
    EXPECT_EQ(doctor.exitStatus, 1) << doctor.out;
    EXPECT_NE(doctor.out.find("ok    last hook event "), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("FAIL  no status line payload"), std::string::npos) << doctor.out;
    EXPECT_EQ(doctor.out.find("waiting:"), std::string::npos) << doctor.out;
}

// Each way a real turn goes, played through the wired forwarder and the
// exporter's events, as a screen reads the tiles.
TEST_F(WiredAgent, TheTilesTellTheTruthAboutEveryTurn) {
    writeSettings("{}");
    ASSERT_EQ(corvane("wire").exitStatus, 0);
    auto bash = [](const char* id, const char* command) {
        return Json{{"tool_name", "Bash"}, {"tool_use_id", id}, {"tool_input", {{"command", command}}}};
    };
    auto with = [](Json body, const Json& more) {
        body.update(more);
        return body;
    };
    using Tile = std::pair<std::string, std::string>;

    // A turn that ends on the usage limit.
    const std::string limited = "11111111-usage";
    hook({{"hook_event_name", "SessionStart"}, {"source", "startup"}}, limited);
    hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "go"}}, limited);
    hook(with({{"hook_event_name", "PreToolUse"}}, bash("u1", "npm test")), limited);
    hook({{"hook_event_name", "StopFailure"}, {"error", "rate_limit"},
          {"error_details", "Claude AI usage limit reached · resets 3pm"},
          {"last_assistant_message", "API Error: Claude AI usage limit reached"}},
         limited);
    EXPECT_EQ(tile(limited), (Tile{"idle", "stopped: usage limit"}));
    hook({{"hook_event_name", "Notification"}, {"notification_type", "idle_prompt"},
          {"message", "Claude is waiting for your input"}},
         limited);
    EXPECT_EQ(tile(limited), (Tile{"idle", "stopped: usage limit"}));
    Json rail = firstSnapshot()["alerts"];
    ASSERT_FALSE(rail.empty());
    EXPECT_EQ(rail[0]["rule"], "api-stopped");
    EXPECT_EQ(rail[0]["text"], "shop-api stopped: usage limit");

    // Two subagents: one's result leaves the other's wait open.
    const std::string twins = "22222222-twins";
    hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "go"}}, twins);
    hook(with({{"hook_event_name", "PreToolUse"}, {"agent_id", "A"}}, bash("a1", "make")), twins);
    hook({{"hook_event_name", "PreToolUse"}, {"agent_id", "B"}, {"tool_name", "Read"}, {"tool_use_id", "b1"},
          {"tool_input", {{"file_path", "/home/dev/shop-api/a.ts"}}}},
         twins);
    hook({{"hook_event_name", "PermissionRequest"}, {"agent_id", "A"}, {"tool_name", "Bash"},
          {"tool_input", {{"command", "make"}}}},
         twins);
    hook({{"hook_event_name", "PostToolUse"}, {"agent_id", "B"}, {"tool_name", "Read"}, {"tool_use_id", "b1"},
          {"tool_input", {{"file_path", "/home/dev/shop-api/a.ts"}}}},
         twins);
    hook({{"hook_event_name", "SubagentStop"}, {"agent_id", "B"}, {"agent_type", "Explore"}}, twins);
    EXPECT_EQ(tile(twins), (Tile{"blocked", "waiting on permission"}));
    EXPECT_EQ(session(twins)["block_detail"], "Bash: make");
    hook(with({{"hook_event_name", "PostToolUse"}, {"agent_id", "A"}}, bash("a1", "make")), twins);
    EXPECT_EQ(tile(twins), (Tile{"working", "Bash: make"}));
    hook({{"hook_event_name", "Stop"}}, twins);
    // A background subagent that finishes later leaves it idle.
    hook({{"hook_event_name", "SubagentStop"}, {"agent_id", "bg"}}, twins);
    EXPECT_EQ(tile(twins), (Tile{"idle", "finished responding"}));

    // Notifications that ask nothing; Esc; a compaction mid-turn.
    const std::string interrupted = "33333333-esc";
    hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "go"}}, interrupted);
    hook(with({{"hook_event_name", "PreToolUse"}}, bash("e1", "make")), interrupted);
    hook({{"hook_event_name", "SessionStart"}, {"source", "compact"}}, interrupted);
    EXPECT_EQ(tile(interrupted), (Tile{"working", "Bash: make"}));
    for (const char* type : {"agent_needs_input", "agent_completed", "elicitation_complete", "auth_success"}) {
        hook({{"hook_event_name", "Notification"}, {"notification_type", type}, {"message", "FYI"}}, interrupted);
    }
    hook({{"hook_event_name", "Notification"}, {"message", "Claude is waiting for your input"}}, interrupted);
    EXPECT_EQ(tile(interrupted), (Tile{"working", "Bash: make"}));
    hook(with({{"hook_event_name", "PostToolUseFailure"}, {"error", "Interrupted"}, {"is_interrupt", true}},
              bash("e1", "make")),
         interrupted);
    EXPECT_EQ(tile(interrupted), (Tile{"idle", "you interrupted Bash"}));

    // Results that come after the end.
    const std::string ended = "44444444-late";
    hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "go"}}, ended);
    hook(with({{"hook_event_name", "PreToolUse"}}, bash("l1", "make")), ended);
    const std::string sessionsBefore = get("/healthz").body;
    hook({{"hook_event_name", "SessionEnd"}, {"reason", "prompt_input_exit"}}, ended);
    hook(with({{"hook_event_name", "PostToolUse"}}, bash("l1", "make")), ended);
    EXPECT_EQ(tile(ended), (Tile{"absent", ""}));  // gone, off the board
    EXPECT_NE(get("/healthz").body, sessionsBefore);

    // A working directory longer than the board keeps.
    const std::string deep = "55555555-deep";
    hook({{"hook_event_name", "UserPromptSubmit"}, {"cwd", "/" + std::string(300, 'd') + "/checkout"}}, deep);
    EXPECT_EQ(session(deep)["label"], "checkout 55555555");

    // Permission prompts answered where no hook tells: refused, then accepted (gzip), with API errors between.
    const std::string asked = "66666666-asked";
    hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "go"}}, asked);
    hook(with({{"hook_event_name", "PreToolUse"}}, bash("p1", "rm -rf build")), asked);
    hook({{"hook_event_name", "PermissionRequest"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf build"}}}},
         asked);
    EXPECT_EQ(tile(asked).first, "blocked");
    events(asked, {{{"event.name", "tool_decision"}, {"tool_name", "Bash"}, {"tool_use_id", "p1"},
                    {"decision", "reject"}, {"source", "user_reject"}}});
    EXPECT_EQ(tile(asked), (Tile{"idle", "you declined Bash"}));

    hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "again"}}, asked);
    hook(with({{"hook_event_name", "PreToolUse"}}, bash("p2", "npm run build")), asked);
    events(asked, {{{"event.name", "api_error"}, {"error", "Overloaded"}, {"status_code", 529}, {"attempt", 4}},
                   {{"event.name", "user_prompt"}, {"prompt", "never kept"}}},
           true);
    EXPECT_EQ(tile(asked), (Tile{"working", "retrying: API overloaded, attempt 4"}));
    events(asked, {{{"event.name", "api_request"}, {"cost_usd", 1}}}, true);
    EXPECT_EQ(tile(asked), (Tile{"working", "Bash: npm run build"}));
    hook({{"hook_event_name", "PermissionRequest"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "npm run build"}}}},
         asked);
    events(asked, {{{"event.name", "tool_decision"}, {"tool_name", "Bash"}, {"tool_use_id", "p2"},
                    {"decision", "accept"}, {"source", "user_temporary"}}},
           true);
    EXPECT_EQ(tile(asked), (Tile{"working", "Bash: npm run build"}));
    EXPECT_EQ(readFile(journalFile()).find("never kept"), std::string::npos);

    // The board the journal rebuilds is the one the screens showed.
    const Json before = firstSnapshot()["sessions"];
    restart();
    EXPECT_EQ(firstSnapshot()["sessions"], before);
}

TEST_F(WiredAgent, ABrokenSettingsFileIsRefusedAndLeftUntouched) {
    const std::string broken = "{\n  \"model\": \"opus\",\n  \"hooks\": {,\n}\n";
    writeSettings(broken);
    ShellResult wired = corvane("wire");
    EXPECT_EQ(wired.exitStatus, 2);
    EXPECT_NE(wired.err.find("line 3"), std::string::npos) << wired.err;
    EXPECT_EQ(readFile(settingsFile()), broken);
    EXPECT_TRUE(backups().empty());

    writeSettings("{}");
    ShellResult dryRun = corvane("wire --dry-run");
    EXPECT_EQ(dryRun.exitStatus, 0);
    EXPECT_NE(dryRun.out.find("add hook SessionStart"), std::string::npos);
    EXPECT_EQ(readFile(settingsFile()), "{}");
}

// Prompts, file contents, edits and tool output never leave the agent's
// machine, and what the tile shows of a command keeps its secrets hidden;
// a sender that posts whole bodies gets the same from the hub.
TEST_F(WiredAgent, SecretsStayOnTheAgentsMachine) {
    writeSettings("{}");
    ASSERT_EQ(corvane("wire").exitStatus, 0);
    const std::string privateBits[] = {"sk_live_51HqLyjWDarjtT1zdp7dc", "postgres://app:Sup3r", "OLD-TEXT-OF-THE-EDIT",
                                       "NEW-TEXT-OF-THE-EDIT", "TAIL-OF-A-LONG-ERROR", "my secret plan",
                                       "Bearer-token-value-9f8e7d"};
    const Json write = {{"hook_event_name", "PreToolUse"}, {"tool_name", "Write"}, {"tool_use_id", "w1"},
                        {"tool_input", {{"file_path", "/home/dev/shop-api/.env"},
                                        {"content", "STRIPE_KEY=sk_live_51HqLyjWDarjtT1zdp7dc\n"
                                                    "DATABASE_URL=postgres://app:Sup3r@db/shop\n"}}}};
    const Json edit = {{"hook_event_name", "PreToolUse"}, {"tool_name", "Edit"}, {"tool_use_id", "e1"},
                       {"tool_input", {{"file_path", "/home/dev/shop-api/src/a.ts"},
                                       {"old_string", "OLD-TEXT-OF-THE-EDIT"},
                                       {"new_string", "NEW-TEXT-OF-THE-EDIT"}}}};
    const Json failure = {{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Edit"}, {"tool_use_id", "e1"},
                          {"tool_input", {{"file_path", "/home/dev/shop-api/src/a.ts"}}},
                          {"error", "String not found\n" + std::string(35000, 'x') + "TAIL-OF-A-LONG-ERROR"}};
    const Json prompt = {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "my secret plan"}};
    const Json curl = {{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "b1"},
                       {"tool_input", {{"command", "curl -H \"Authorization: Bearer Bearer-token-value-9f8e7d\" "
                                                   "https://api.stripe.com/v1/charges"}}}};
    const std::string shown = "Bash: curl -H \"Authorization: Bearer •••\" https://api.stripe.com/v1/charges";

    // Through the forwarder the agent runs.
    for (const Json& body : {prompt, write, edit, failure, curl}) hook(body);
    EXPECT_EQ(session()["note"], shown);

    // Posted whole, as curl would.
    for (Json body : {prompt, write, edit, failure, curl}) {
        body["session_id"] = "posted-whole";
        body["cwd"] = "/home/dev/shop-api";
        ASSERT_EQ(post("/webhooks/claude", compactJson(body)).status, 200);
    }
    Json posted;
    const Json snapshot = firstSnapshot();
    for (const auto& s : snapshot["sessions"]) {
        if (s["id"] == "posted-whole") posted = s;
    }
    EXPECT_EQ(posted["note"], shown);

    const std::string journal = readFile(journalFile());
    EXPECT_NE(journal.find("/home/dev/shop-api/.env"), std::string::npos) << "what the board uses stays";
    EXPECT_NE(journal.find("String not found"), std::string::npos);
    for (const std::string& bit : privateBits) {
        EXPECT_EQ(journal.find(bit), std::string::npos) << bit << " reached the journal";
    }
    restart();
    EXPECT_EQ(session()["note"], shown) << "the replayed board is the live one";
}

// A hub behind a TLS front (a reverse proxy with a certificate): wire takes
// its token from standard input, and the forwarder speaks https to it.
TEST_F(WiredAgent, AHubBehindATlsFrontIsReachedOverHttps) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.made());
    ScriptedHttpServer front(ScriptedHttpServer::Tls{certificates.certificate(), certificates.privateKey()});
    front.script("/webhooks/claude", {.status = 200, .body = R"({"ok":true})"});
    const std::string url = "https://127.0.0.1:" + std::to_string(front.port());
    writeSettings("{}");

    ShellResult visible = corvane("wire --hub " + url + " --token front-token");
    EXPECT_EQ(visible.exitStatus, 2);
    EXPECT_NE(visible.err.find("(ps)"), std::string::npos) << visible.err;
    EXPECT_EQ(readFile(settingsFile()), "{}");

    ShellResult wired = runShell(std::string(CORVANE_HUB_BINARY) + " wire --hub " + url + " --token", "front-token\n",
                                 userEnvironment());
    ASSERT_EQ(wired.exitStatus, 0) << wired.out << wired.err;
    auto environment = agentEnvironment();
    EXPECT_EQ(environment["CC_HUB_URL"], url);
    EXPECT_EQ(environment["CC_TOKEN"], "front-token");

    environment["SSL_CERT_FILE"] = certificates.authority();
    const std::string command = settings()["hooks"]["Stop"][0]["hooks"][0]["command"];
    ShellResult run = runShell(command, R"({"session_id":"tls","hook_event_name":"Stop"})", environment);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(front.requests().size(), 1u);
    EXPECT_EQ(front.requests()[0].rfind("POST /webhooks/claude HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(front.requests()[0].find("x-cc-token: front-token\r\n"), std::string::npos);
}

// The hooks name the binary by the path the user ran, which an upgrade keeps.
TEST_F(WiredAgent, TheHooksNameTheBinaryByThePathTheUserRan) {
    writeSettings("{}");
    const auto link = agentHome_.path() / "bin" / "corvane-hub";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(CORVANE_HUB_BINARY, link);
    auto environment = userEnvironment();
    environment["PATH"] = link.parent_path().string() + ":/usr/bin:/bin";
    ShellResult wired = runShell("corvane-hub wire", "", environment);
    ASSERT_EQ(wired.exitStatus, 0) << wired.err;
    EXPECT_EQ(settings()["hooks"]["Stop"][0]["hooks"][0]["command"], hookCommand(link.string()));
}

TEST_F(WiredAgent, HookNeverHoldsTheAgentUpWhenTheHubIsAway) {
    const std::string command = hookCommand(CORVANE_HUB_BINARY);
    const std::string body = R"({"session_id":"x","hook_event_name":"Stop"})";
    ASSERT_EQ(stop(), 0);
    ShellResult refused = runShell(command, body, userEnvironment());
    EXPECT_EQ(refused.exitStatus, 0);
    EXPECT_EQ(refused.out, "");
    EXPECT_LT(refused.elapsed, std::chrono::seconds(5));

    // A hub that takes the connection and never answers: given up after a second.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    auto environment = userEnvironment();
    environment["CC_HUB_URL"] = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ShellResult unanswered = runShell(command, body, environment);
    ::close(silent);
    EXPECT_EQ(unanswered.exitStatus, 0);
    EXPECT_EQ(unanswered.out, "");
    EXPECT_GE(unanswered.elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(unanswered.elapsed, std::chrono::seconds(5));
}

}  // namespace
}  // namespace corvane::test

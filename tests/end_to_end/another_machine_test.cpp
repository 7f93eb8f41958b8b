// The real hub reached from another machine (a network namespace of the
// test's own): the ingest token there only sends events, the control token
// steers and reads, and the verbs run there with what they are given.
#include "core/text/unicode_text.h"
#include "tests/end_to_end/running_hub.h"
#include "tests/end_to_end/shell_command.h"
#include "tests/support/other_machine.h"

namespace corvane::test {
namespace {

const std::string kIngest = std::string("x-cc-token: ") + kToken + "\r\n";

class FromAnotherMachine : public RunningHub {
protected:
    void SetUp() override {
        other_ = std::make_unique<OtherMachine>();
        if (!other_->made()) {
            GTEST_SKIP() << "no network namespace to play another machine in (it takes root and `ip`): "
                         << other_->problem();
        }
        RunningHub::SetUp();
    }

    std::string host() const { return other_->hubAddress() + ":" + std::to_string(port_); }
    std::string hubUrl() const { return "http://" + host(); }

    // The control token, as `control token --control` prints it on the hub's machine.
    std::string controlToken() {
        CommandRun printed = command({"control", "token", "--control"});
        EXPECT_EQ(printed.exitCode, 0) << printed.err;
        return std::string(trimmed(printed.out));
    }

    // A request from the other machine: call it inside other_->run.
    HttpResponse fromThere(const std::string& method, const std::string& target, const std::string& headers,
                           const std::string& body = "") {
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers +
                              "Connection: close\r\n";
        if (method == "POST") {
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        }
        TestConnection connection(port_, other_->hubAddress());
        connection.send(request + "\r\n" + body);
        return connection.readResponse().value_or(HttpResponse{});
    }

    // A shell on the other machine, with a home of its own (no hub settings there).
    std::map<std::string, std::string> otherEnvironment() const {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", otherHome_.path().string()},
                {"XDG_DATA_HOME", otherHome_.path().string()}};
    }
    ShellResult corvane(const std::string& arguments, const std::map<std::string, std::string>& environment,
                        const std::string& input = "") {
        return runShell(std::string(CORVANE_HUB_BINARY) + " " + arguments, input, environment);
    }

    std::unique_ptr<OtherMachine> other_;
    TempFolder otherHome_;
};

TEST_F(FromAnotherMachine, TheIngestTokenOnlySendsAndTheControlTokenSteersAndReads) {
    const std::string token = controlToken();
    ASSERT_EQ(token.size(), 16u);
    EXPECT_NE(token, kToken);
    EXPECT_EQ(command({"control", "token"}).out, std::string(kToken) + "\n") << "the senders' token, as before";
    const std::string control = "Authorization: Bearer " + token + "\r\n";

    other_->run([&] {
        struct Refused {
            const char* method;
            const char* target;
            const char* body;
        } refused[] = {
            {"GET", "/control/pair", ""}, {"POST", "/control/pair", "{}"},         {"GET", "/control", ""},
            {"POST", "/control", R"({"view":"detail"})"}, {"GET", "/status", ""}, {"GET", "/metrics", ""},
            {"GET", "/api/sessions", ""},
        };
        for (const auto& r : refused) {
            SCOPED_TRACE(std::string(r.method) + " " + r.target);
            HttpResponse answer = fromThere(r.method, r.target, kIngest, r.body);
            EXPECT_EQ(answer.status, 403);
            EXPECT_NE(answer.body.find(R"("given":"ingest token")"), std::string::npos) << answer.body;
        }
        EXPECT_EQ(fromThere("GET", "/metrics", std::string("Authorization: Bearer ") + kToken + "\r\n").status, 403)
            << "the ingest token as Prometheus sends it";
        TestWebSocket screen(port_, "/ws", kIngest, "", host(), other_->hubAddress());
        EXPECT_EQ(screen.handshake().status, 403);

        HttpResponse scrape = fromThere("GET", "/metrics", control);
        EXPECT_EQ(scrape.status, 200);
        EXPECT_NE(scrape.body.find("corvane_hub_build_info"), std::string::npos);
        EXPECT_EQ(fromThere("GET", "/control", control).status, 200);
        HttpResponse paused = fromThere("POST", "/control", control, R"({"paused":true})");
        EXPECT_EQ(paused.status, 200);
        EXPECT_NE(paused.body.find(R"("paused":true)"), std::string::npos) << paused.body;

        EXPECT_EQ(fromThere("POST", "/webhooks/claude", kIngest,
                            R"({"session_id":"from-afar","hook_event_name":"SessionStart"})")
                      .status,
                  200);
    });

    // On this machine everything works as before.
    CommandRun status = command({"control", "status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("paused=true"), std::string::npos) << "the control token steered: " << status.out;
    EXPECT_NE(get("/api/sessions").body.find("from-afar"), std::string::npos) << "the hook arrived";
    for (const char* target : {"/control", "/control/pair", "/status", "/metrics"}) {
        EXPECT_EQ(httpRequest(port_, "GET", target, {{"x-cc-token", kToken}}).status, 200) << target;
    }
}

TEST_F(FromAnotherMachine, TheVerbsThereWorkWithWhatTheyAreGiven) {
    const std::string token = controlToken();
    other_->run([&] {
        auto environment = otherEnvironment();
        ShellResult wired = corvane("wire --hub " + hubUrl() + " --token", environment, std::string(kToken) + "\n");
        ASSERT_EQ(wired.exitStatus, 0) << wired.out << wired.err;

        // The ingest token that wire was given: doctor checks what it can and says what it cannot.
        ShellResult doctor = corvane("doctor", environment);
        EXPECT_EQ(doctor.exitStatus, 0) << doctor.out;
        EXPECT_NE(doctor.out.find("ok    token accepted\n"), std::string::npos) << doctor.out;
        EXPECT_NE(doctor.out.find("\nnot checked: when the hub last received"), std::string::npos) << doctor.out;
        EXPECT_NE(doctor.out.find("CC_CONTROL_TOKEN"), std::string::npos) << doctor.out;
        EXPECT_EQ(doctor.out.find("FAIL"), std::string::npos) << doctor.out;

        auto withHub = environment;
        withHub["CC_HUB_URL"] = hubUrl();
        withHub["CC_TOKEN"] = kToken;
        for (const char* verb : {"control status", "control pair", "sessions"}) {
            SCOPED_TRACE(verb);
            ShellResult refused = corvane(verb, withHub);
            EXPECT_EQ(refused.exitStatus, 1);
            EXPECT_NE(refused.err.find("set CC_CONTROL_TOKEN"), std::string::npos) << refused.err;
        }

        withHub["CC_CONTROL_TOKEN"] = token;
        ShellResult steered = corvane("control status", withHub);
        EXPECT_EQ(steered.exitStatus, 0) << steered.err;
        EXPECT_EQ(steered.out.rfind("status=healthy", 0), 0u) << steered.out;
        ShellResult listed = corvane("sessions --json", withHub);
        EXPECT_EQ(listed.exitStatus, 0) << listed.err;

        environment["CC_CONTROL_TOKEN"] = token;
        ShellResult checked = corvane("doctor", environment);
        EXPECT_EQ(checked.exitStatus, 0) << checked.out;
        EXPECT_NE(checked.out.find("\nwaiting: no hook event yet; start a session\n"), std::string::npos)
            << checked.out;
        EXPECT_EQ(checked.out.find("not checked"), std::string::npos) << checked.out;
    });
}

}  // namespace
}  // namespace corvane::test

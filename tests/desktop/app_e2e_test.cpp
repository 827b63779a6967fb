// The real program against the development service on the private desktop:
// start with a stored key, show the bar, ask about the screen, quit.
#include <gtest/gtest.h>

#include "desktop/program_driver.h"
#include "integration/devservice_process.h"

namespace {

using namespace zarvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProgramEndToEnd, StoredKeyBarScreenshotQuestionAndQuit) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    // A service on a free port, named by the environment as a user may.
    zarvik::testing::DevServiceProcess service({"--pace-ms", "2"});
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);

    const fs::path work = fresh_work_folder("e2e-work");
    std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);

    Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
    ASSERT_TRUE(program.started());

    // The stored key is checked, and the bar shows something once faded in.
    ASSERT_TRUE(wait_until([&] { return count_path(service.requests(), "/v1/app/key-check") >= 1; }, 10s));
    ASSERT_NE(wait_for_drawn_bar(d, 10s), Window{0}) << read_file(work / "stderr.log");

    // The key moved out of the file into the keyring.
    std::string written = read_file(work / "config.json");
    EXPECT_NE(written.find("\"api_key\": \"\""), std::string::npos) << written;

    // Control+Q: the screen goes up as a PNG and the answer streams back.
    send_control_key(d, XK_q);
    nlohmann::json requests;
    ASSERT_TRUE(wait_until([&] {
        requests = service.requests();
        return count_path(requests, "/v1/image-stream") == 1 && count_path(requests, "/v1/app/key-check") >= 2;
    }, 20s)) << requests.dump(1).substr(0, 2000);
    const nlohmann::json* upload = nullptr;
    for (const auto& r : requests)
        if (r["path"] == "/v1/image-stream") upload = &r;
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(zarvik::testing::recorded_header(*upload, "Authorization"), "Bearer zarvik-dev-key");
    EXPECT_GT((*upload)["body_size"].get<size_t>(), 1000u);
    // The service's strict form parser took it: the screenshot, then the model.
    const auto& form = (*upload)["form"];
    ASSERT_TRUE(form.value("ok", false)) << form.dump();
    EXPECT_EQ(form["parts"][0]["filename"], "screenshot.png");
    EXPECT_EQ(form["parts"][0]["content_type"], "image/png");
    EXPECT_EQ(form["parts"][1]["name"], "model");
    EXPECT_EQ(form["parts"][1]["text"], "gpt-5.4-mini");
    // The silent refresh comes after the question, with the same key in its body.
    const nlohmann::json& last = requests.back();
    EXPECT_EQ(last["path"], "/v1/app/key-check");
    EXPECT_NE(last.value("body", "").find("zarvik-dev-key"), std::string::npos);

    // A response window opened under the bar.
    EXPECT_TRUE(wait_until([&] { return !windows_titled(d, "Zarv Response").empty(); }, 5s));

    // Control+P quits cleanly.
    send_control_key(d, XK_p);
    EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "stderr.log");
    XCloseDisplay(d);
}

}  // namespace

namespace {

TEST(ProgramEndToEnd, NoDisplayIsAnErrorWithStatusOne) {
    fs::path work = fs::path(std::getenv("ZARVIK_SESSION_DIR") ? std::getenv("ZARVIK_SESSION_DIR") : "/tmp") /
                    "no-display";
    fs::create_directories(work);
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", ":4242", 1);  // nothing listens there
    Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
    if (display.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", display.c_str(), 1);
    }
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait_exit(10s), 1);
    std::string err = read_file(work / "stderr.log");
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
}

}  // namespace

namespace {

// A second start while one runs hands over "show" and ends; the first
// shows itself, and config.json is the first one's alone.
TEST(ProgramEndToEnd, SecondStartShowsTheRunningOne) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    zarvik::testing::DevServiceProcess service({"--pace-ms", "2"});
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);
    const fs::path work = fresh_work_folder("second-start");
    std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);

    Program first(ZARVIK_BINARY_DIR "/zarvik", work, work / "first.log");
    ASSERT_TRUE(first.started());
    ASSERT_NE(wait_for_drawn_bar(d, 10s), Window{0}) << read_file(work / "first.log");

    // Hidden through the control channel.
    Program hide(ZARVIK_BINARY_DIR "/zarvik", work, work / "hide.log", {"--send", "show-hide"});
    EXPECT_EQ(hide.wait_exit(10s), 0) << read_file(work / "hide.log");
    EXPECT_TRUE(wait_until([&] { return !viewable(d, "Zarvik"); }, 5s)) << "the bar stayed up";

    // The second start reads no settings: one it was pointed at and that
    // every start normalises stays as it was, and a missing one is not made.
    // (The first writes its own config.json as it pleases meanwhile.)
    std::ofstream(work / "other.json") << R"({"api_key":""})";
    Program second(ZARVIK_BINARY_DIR "/zarvik", work, work / "second.log");
    EXPECT_EQ(second.wait_exit(10s), 0);
    EXPECT_EQ(read_file(work / "second.log"), "Zarvik is already running; it was asked to show itself.\n");
    EXPECT_TRUE(wait_until([&] { return viewable(d, "Zarvik"); }, 5s)) << "the running one did not show itself";
    for (const char* file : {"other.json", "missing.json"}) {
        Program again(ZARVIK_BINARY_DIR "/zarvik", work, work / "again.log", {"--config", file});
        EXPECT_EQ(again.wait_exit(10s), 0) << read_file(work / "again.log");
    }
    EXPECT_EQ(read_file(work / "other.json"), R"({"api_key":""})");
    EXPECT_FALSE(fs::exists(work / "missing.json"));

    Program quit(ZARVIK_BINARY_DIR "/zarvik", work, work / "quit.log", {"--send", "quit"});
    EXPECT_EQ(quit.wait_exit(10s), 0) << read_file(work / "quit.log");
    EXPECT_EQ(first.wait_exit(10s), 0) << read_file(work / "first.log");
    // Nothing of the channel is left behind.
    const fs::path folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "zarvik";
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
    XCloseDisplay(d);
}

}  // namespace

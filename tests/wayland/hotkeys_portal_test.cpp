// Hotkeys through the desktop portal's GlobalShortcuts: the real program on
// the headless sway session, the real xdg-desktop-portal frontend, and
// behind it a fake desktop backend (tests/fakes/fake_shortcuts_backend.py,
// named in fake_shortcuts.portal) that stands in for KDE's or GNOME's and
// sends Activated/Deactivated when the test asks. The configured keys reach
// the desktop as preferred triggers; a press asks a screenshot question; a
// hold records a clip as long as the hold; the desktop closing the session
// or its service vanishing says so in one line and quitting still works.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "desktop/program_driver.h"
#include "integration/devservice_process.h"
#include "wayland/session_tools.h"

namespace {

using namespace zarvik::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fake backend's control object.
std::string backend(const std::string& method, const std::string& argument = "") {
    std::string command =
        "dbus-send --session --print-reply=literal --reply-timeout=10000 "
        "--dest=org.freedesktop.impl.portal.desktop.zarviktest /org/zarvik/test org.zarvik.test.FakeShortcuts." +
        method;
    if (!argument.empty()) command += " string:" + argument;
    return shell(command + " 2>&1");
}

nlohmann::json bound() {
    std::string text = backend("Bound");
    auto at = text.find('[');
    if (at == std::string::npos) return nlohmann::json::array();
    return nlohmann::json::parse(text.substr(at), nullptr, false);
}

size_t open_sessions() {
    std::string text = backend("Sessions");
    size_t n = 0;
    for (size_t at = 0; (at = text.find("/session/", at)) != std::string::npos; ++at) ++n;
    return n;
}

bool log_has(const fs::path& log, const std::string& piece) { return read_file(log).find(piece) != std::string::npos; }

size_t log_count(const fs::path& log, const std::string& piece) {
    const std::string text = read_file(log);
    size_t n = 0;
    for (size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) ++n;
    return n;
}

struct ProgramRun {
    fs::path work;
    std::unique_ptr<DevServiceProcess> service;
    std::unique_ptr<Program> program;
    fs::path log;
};

// The program with its own folder and service, up to its key check.
void start_program(ProgramRun& run, const std::string& name) {
    const char* session = std::getenv("ZARVIK_SESSION_DIR");
    ASSERT_NE(session, nullptr) << "run inside scripts/wayland-session.sh";
    run.work = fs::path(session) / name;
    fs::create_directories(run.work);
    run.service = std::make_unique<DevServiceProcess>(std::vector<std::string>{"--pace-ms", "2"});
    ::setenv("ZARVIK_SERVICE_URL", run.service->url("").c_str(), 1);
    // Keys other than the defaults, to see them reach the desktop.
    std::ofstream(run.work / "config.json")
        << R"({"api_key": "zarvik-dev-key", "hotkeys": {"show_hide": "H", "screenshot": "f5", "voice": "7",)"
        << R"( "close_response": "X", "quit": "esc"}})";
    run.log = run.work / "zarvik.log";
    // A GLib critical (a D-Bus value misread, a reference dropped twice) ends the program.
    ::setenv("G_DEBUG", "fatal-criticals", 1);
    run.program = std::make_unique<Program>(ZARVIK_BINARY_DIR "/zarvik", run.work, run.log);
    ::unsetenv("G_DEBUG");
    ASSERT_TRUE(run.program->started());
    ASSERT_TRUE(wait_until([&] { return count_path(run.service->requests(), "/v1/app/key-check") >= 1; }, 20s))
        << read_file(run.log);
}

// `zarvik --send quit` ends it, the bus work included, without a hang.
void quit_program(ProgramRun& run) {
    Program quit(ZARVIK_BINARY_DIR "/zarvik", run.work, run.work / "quit.log", {"--send", "quit"});
    EXPECT_EQ(quit.wait_exit(15s), 0) << read_file(run.work / "quit.log");
    EXPECT_EQ(run.program->wait_exit(15s), 0) << read_file(run.log);
}

TEST(PortalHotkeys, TheDesktopBindsTheKeysAndItsSignalsAsk) {
    ProgramRun run;
    const char* session = std::getenv("ZARVIK_SESSION_DIR");
    ASSERT_NE(session, nullptr) << "run inside scripts/wayland-session.sh";
    const fs::path pulse_dir = fs::path(session) / "pulse";
    fs::create_directories(pulse_dir);
    // A microphone: PulseAudio with a null sink whose monitor is the default source.
    NullMicrophone microphone(pulse_dir);
    ASSERT_TRUE(microphone.ready()) << microphone.log();

    ASSERT_NO_FATAL_FAILURE(start_program(run, "bound"));
    EXPECT_TRUE(wait_until([&] { return log_has(run.log, "Hotkeys through the desktop portal's GlobalShortcuts"); }, 10s))
        << read_file(run.log);

    // One bind with one shortcut per action, the configured keys as triggers.
    nlohmann::json binds;
    ASSERT_TRUE(wait_until([&] { return (binds = bound()).size() >= 1; }, 30s)) << read_file(run.log);
    std::map<std::string, std::string> triggers;
    for (const auto& s : binds[0]["shortcuts"]) {
        triggers[s["id"]] = s["preferred_trigger"];
        EXPECT_FALSE(s["description"].get<std::string>().empty()) << s.dump();
    }
    const std::map<std::string, std::string> expected = {{"show-hide", "CTRL+h"},
                                                         {"screenshot", "CTRL+F5"},
                                                         {"voice", "CTRL+7"},
                                                         {"close-response", "CTRL+x"},
                                                         {"quit", "CTRL+Escape"}};
    EXPECT_EQ(triggers, expected) << binds.dump();
    // What the desktop reports back is said once on standard error.
    ASSERT_TRUE(wait_until([&] { return log_has(run.log, "Desktop shortcuts bound: "); }, 10s)) << read_file(run.log);
    EXPECT_TRUE(log_has(run.log, "Ctrl+F5 screenshot")) << read_file(run.log);

    // The desktop's Activated of "screenshot": a screenshot question.
    backend("Press", "screenshot");
    backend("Release", "screenshot");
    ASSERT_TRUE(wait_until([&] { return count_path(run.service->requests(), "/v1/image-stream") == 1; }, 30s))
        << read_file(run.log);
    ASSERT_TRUE(wait_until([&] { return count_path(run.service->requests(), "/v1/app/key-check") >= 2; }, 20s));
    // For about a second after an answer this session's null sink delivers
    // little to any recorder (parec beside the program gets as little): the
    // hold begins once the session has settled.
    std::this_thread::sleep_for(3000ms);
    backend("Press", "close-response");
    backend("Release", "close-response");

    // Activated, then Deactivated 1.5 s later, of "voice": one clip of about 1.5 s.
    backend("Press", "voice");
    std::this_thread::sleep_for(1500ms);
    backend("Release", "voice");
    nlohmann::json requests;
    ASSERT_TRUE(wait_until([&] { return count_path(requests = run.service->requests(), "/v1/voice") >= 1; }, 30s))
        << read_file(run.log);
    const nlohmann::json* voice = nullptr;
    for (const auto& r : requests)
        if (r.value("path", "") == "/v1/voice") voice = &r;
    ASSERT_NE(voice, nullptr);
    ASSERT_TRUE((*voice)["form"].value("ok", false)) << voice->dump();
    const auto& clip = (*voice)["form"]["parts"][0];
    EXPECT_EQ(clip["content_type"], "audio/wav");
    // 16-bit mono at 16 kHz after a 44-byte header. The microphone opens
    // after the press arrives, which a loaded machine may delay.
    const double seconds = double(clip["size"].get<size_t>() - 44) / (16000 * 2);
    EXPECT_GT(seconds, 0.9) << "the clip is much shorter than the hold\n" << read_file(run.log);
    EXPECT_LT(seconds, 2.6) << "the recording ran on past the release";

    quit_program(run);
    // The session went with the program.
    EXPECT_TRUE(wait_until([] { return open_sessions() == 0; }, 10s)) << backend("Sessions");
}

TEST(PortalHotkeys, TheDesktopClosingTheSessionIsSaidOnce) {
    ProgramRun run;
    const size_t before = bound().size();
    ASSERT_NO_FATAL_FAILURE(start_program(run, "closed"));
    ASSERT_TRUE(wait_until([&] { return bound().size() > before && open_sessions() == 1; }, 30s))
        << read_file(run.log);
    backend("CloseSessions");
    ASSERT_TRUE(wait_until([&] { return log_has(run.log, "Desktop shortcuts ended: the desktop closed"); }, 15s))
        << read_file(run.log);
    quit_program(run);
    EXPECT_EQ(log_count(run.log, "Desktop shortcuts ended"), 1u) << read_file(run.log);
}

// Last: the backend is gone afterwards.
TEST(PortalHotkeys, TheDesktopServiceVanishingIsSaidOnce) {
    ProgramRun run;
    const size_t before = bound().size();
    ASSERT_NO_FATAL_FAILURE(start_program(run, "vanished"));
    ASSERT_TRUE(wait_until([&] { return bound().size() > before; }, 30s)) << read_file(run.log);
    backend("Quit");
    ASSERT_TRUE(wait_until(
        [&] {
            return log_has(run.log, "Desktop shortcuts ended: the desktop's shortcut service "
                                    "(org.freedesktop.impl.portal.desktop.zarviktest) left the session bus");
        },
        15s))
        << read_file(run.log);
    quit_program(run);
    EXPECT_EQ(log_count(run.log, "Desktop shortcuts ended"), 1u) << read_file(run.log);
}

}  // namespace

// Hotkeys on a Wayland desktop without global key grabs: the real program
// on the headless sway session, its actions bound with sway's bindsym to
// `zarvik --send`, keys typed with wtype while a native Wayland window
// (foot) has the keyboard. A screenshot question is asked, and holding the
// voice keys records one clip as long as the hold although sway repeats
// the press while the key is down.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The app_id of the window that has the keyboard in sway's tree, or "".
std::string focused_app_id(const std::string& tree_text) {
    const auto tree = nlohmann::json::parse(tree_text, nullptr, false);
    std::vector<const nlohmann::json*> todo{&tree};
    while (!todo.empty()) {
        const nlohmann::json& node = *todo.back();
        todo.pop_back();
        if (!node.is_object()) continue;
        if (node.value("focused", false)) {
            const auto app = node.find("app_id");
            return app != node.end() && app->is_string() ? app->get<std::string>() : "";
        }
        for (const char* list : {"nodes", "floating_nodes"})
            if (auto it = node.find(list); it != node.end() && it->is_array())
                for (const auto& child : *it) todo.push_back(&child);
    }
    return "";
}

const nlohmann::json* last_request(const nlohmann::json& requests, const std::string& path) {
    const nlohmann::json* found = nullptr;
    for (const auto& r : requests)
        if (r.value("path", "") == path) found = &r;
    return found;
}

TEST(SwayHotkeys, BoundCommandsAskWhileANativeWindowHasTheKeyboard) {
    const char* session = std::getenv("ZARVIK_SESSION_DIR");
    ASSERT_NE(session, nullptr) << "run inside scripts/wayland-session.sh";
    const fs::path work = fs::path(session) / "hotkeys";
    fs::create_directories(work);

    // A microphone: PulseAudio with a null sink whose monitor is the default source.
    NullMicrophone microphone(work);
    ASSERT_TRUE(microphone.ready()) << microphone.log();

    DevServiceProcess service({"--pace-ms", "2"});
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);
    std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";
    Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "zarvik.log");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_until([&] { return count_path(service.requests(), "/v1/app/key-check") >= 1; }, 15s))
        << read_file(work / "zarvik.log");

    // What the user pastes into sway's configuration (see the README). sway
    // runs the command as the session's user, who may not reach the build
    // tree: a copy of the program in the session's folder serves.
    fs::copy_file(ZARVIK_BINARY_DIR "/zarvik", work / "zarvik", fs::copy_options::overwrite_existing);
    fs::permissions(work / "zarvik", fs::perms::owner_all);
    const std::string send = "exec '" + (work / "zarvik").string() + "' --send";
    // The voice press goes through a wrapper that counts how often sway ran it.
    std::ofstream(work / "press.sh") << "#!/bin/sh\necho press >> '" << (work / "presses").string() << "'\nexec '"
                                     << (work / "zarvik").string() << "' --send voice-press\n";
    fs::permissions(work / "press.sh", fs::perms::owner_all);
    for (const std::string& line :
         {"bindsym ctrl+q " + send + " screenshot", "bindsym ctrl+v exec '" + (work / "press.sh").string() + "'",
          "bindsym --release ctrl+v " + send + " voice-release", "bindsym ctrl+x " + send + " close-response"}) {
        std::string out = shell("swaymsg -- " + line + " 2>&1");
        ASSERT_EQ(out.find("rror"), std::string::npos) << line << ": " << out;
    }

    // A native window takes the keyboard: X11 grabs would see nothing now.
    // A fresh machine may take a while to start it (its font cache), and
    // the bar may map after it and take the focus: focus it then. It runs
    // a command of its own: the session's user may have no login shell,
    // and without one foot closes at once.
    Child foot({"foot", "-o", "colors.background=22cc44", "sleep", "600"}, work / "foot.log");
    std::string tree;
    ASSERT_TRUE(wait_until([&] {
        tree = shell("swaymsg -t get_tree");
        const std::string focused = focused_app_id(tree);
        if (focused != "foot" && tree.find("\"app_id\": \"foot\"") != std::string::npos)
            shell("swaymsg '[app_id=foot] focus' >/dev/null 2>&1");
        return focused == "foot";
    }, 40s)) << "foot did not take the keyboard\n" << read_file(work / "foot.log") << "\n" << tree;
    ASSERT_TRUE(wait_until([&] { return read_file(work / "zarvik.log").find("No global hotkeys") != std::string::npos; },
                           5s));

    // Ctrl+Q: the screenshot question.
    shell("wtype -M ctrl -k q -m ctrl");
    ASSERT_TRUE(wait_until([&] { return count_path(service.requests(), "/v1/image-stream") == 1; }, 30s))
        << read_file(work / "zarvik.log");
    ASSERT_TRUE(wait_until([&] { return count_path(service.requests(), "/v1/app/key-check") >= 2; }, 15s));
    shell("wtype -M ctrl -k x -m ctrl");  // close the answer
    // For about a second after an answer this session's null sink delivers
    // little to any recorder (parec beside the program gets as little): the
    // hold begins once the session has settled, so that this measures the
    // bound keys.
    std::this_thread::sleep_for(3s);

    // Ctrl+V held for 1.5 s: sway repeats the press (after its 600 ms delay,
    // about every 40 ms); one clip of about the hold's length is asked about.
    const auto held = 1500ms;
    shell("wtype -M ctrl -P v -s " + std::to_string(held.count()) + " -p v -m ctrl");
    nlohmann::json requests;
    ASSERT_TRUE(wait_until([&] {
        requests = service.requests();
        return count_path(requests, "/v1/voice") >= 1;
    }, 30s)) << read_file(work / "zarvik.log");
    std::this_thread::sleep_for(1s);  // a second recording would have been asked about by now
    requests = service.requests();
    EXPECT_EQ(count_path(requests, "/v1/voice"), 1u) << "a repeated press started a second recording";
    const std::string presses = read_file(work / "presses");
    EXPECT_GT(std::count(presses.begin(), presses.end(), '\n'), 5) << "sway did not repeat the held press";
    const nlohmann::json* voice = last_request(requests, "/v1/voice");
    ASSERT_NE(voice, nullptr);
    ASSERT_TRUE((*voice)["form"].value("ok", false)) << voice->dump();
    const auto& clip = (*voice)["form"]["parts"][0];
    EXPECT_EQ(clip["content_type"], "audio/wav");
    // 16-bit mono at 16 kHz after a 44-byte header.
    const double seconds = double(clip["size"].get<size_t>() - 44) / (16000 * 2);
    // Each end of the recording is a process sway starts, and either may be
    // late on a busy machine (0.93 s seen for the 1.5 s hold): the clip is
    // about the hold, longer than sway's 600 ms repeat delay (a recording a
    // repeated press had ended or restarted is not), and not one that ran on.
    EXPECT_GT(seconds, 0.7) << "the clip is shorter than the hold";
    EXPECT_LT(seconds, 2.75) << "the recording ran on past the release";

    Program quit(ZARVIK_BINARY_DIR "/zarvik", work, work / "quit.log", {"--send", "quit"});
    EXPECT_EQ(quit.wait_exit(10s), 0) << read_file(work / "quit.log");
    EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "zarvik.log");
}

}  // namespace

// What a hotkey costs: building the bindings (start-up, every registration
// and editor change), one registration round trip with the X server, and
// the time from a key typed to its event reaching the stream.
//   scripts/desktop-session.sh build/hotkey_bench

#include <benchmark/benchmark.h>

#include <chrono>

#include "app/hotkey_registration.h"
#include "platform/x11_hotkeys.h"

// After everything else: Xlib defines Bool, Status, True, ... as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

using namespace zarvik;

namespace {

void BM_BuildBindings(benchmark::State& state) {
    config::HotkeyConfig hotkeys;
    hotkeys.quit = "F99";  // one fallback parse as well
    for (auto _ : state) benchmark::DoNotOptimize(app::build_bindings(hotkeys));
}
BENCHMARK(BM_BuildBindings);

void BM_RegisterUnregister(benchmark::State& state) {
    auto manager = platform::create_x11_hotkey_manager();
    if (!manager) {
        state.SkipWithError(manager.error().c_str());
        return;
    }
    auto binding = *platform::parse_hotkey("CmdOrCtrl+KeyQ");
    for (auto _ : state) {
        if (!(*manager)->register_hotkey(binding)) state.SkipWithError("register failed");
        (void)(*manager)->unregister_hotkey(binding);
    }
}
BENCHMARK(BM_RegisterUnregister)->Unit(benchmark::kMicrosecond);

void BM_KeyToEvent(benchmark::State& state) {
    auto manager = platform::create_x11_hotkey_manager();
    Display* typist = XOpenDisplay(nullptr);
    if (!manager || !typist) {
        state.SkipWithError("no X display");
        return;
    }
    auto events = (*manager)->take_events();
    auto binding = *platform::parse_hotkey("CmdOrCtrl+KeyQ");
    (void)(*manager)->register_hotkey(binding);
    KeyCode control = XKeysymToKeycode(typist, XK_Control_L), q = XKeysymToKeycode(typist, XK_q);
    for (auto _ : state) {
        XTestFakeKeyEvent(typist, control, True, CurrentTime);
        XTestFakeKeyEvent(typist, q, True, CurrentTime);
        XTestFakeKeyEvent(typist, q, False, CurrentTime);
        XTestFakeKeyEvent(typist, control, False, CurrentTime);
        XFlush(typist);
        // Press and release, as the forwarder would see them.
        for (int i = 0; i < 2; ++i)
            if (!events.recv_for(std::chrono::seconds(2))) state.SkipWithError("event lost");
    }
    XCloseDisplay(typist);
}
BENCHMARK(BM_KeyToEvent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

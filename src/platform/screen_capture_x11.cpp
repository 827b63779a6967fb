#include "platform/screen_capture.h"

#include "platform/x11_screen.h"

#include <mutex>
#include <optional>

namespace zarvik::platform {

namespace {

// One X connection for the whole run, shared by screenshot jobs one at a
// time. It is replaced when $DISPLAY changes or after any failure.
struct SharedScreen {
    std::mutex mutex;
    std::optional<X11Screen> screen;
};

SharedScreen& shared_screen() {
    static SharedScreen shared;
    return shared;
}

template <typename F>
auto with_screen(bool reset_on_failure, F&& use) -> decltype(use(std::declval<X11Screen&>())) {
    auto& shared = shared_screen();
    std::lock_guard lock(shared.mutex);
    if (shared.screen && shared.screen->display_name() != X11Screen::current_display_name())
        shared.screen.reset();
    if (!shared.screen) {
        auto opened = X11Screen::open();
        if (!opened) return fail(opened.error());
        shared.screen.emplace(std::move(*opened));
    }
    auto result = use(*shared.screen);
    if (!result && reset_on_failure) shared.screen.reset();
    return result;
}

}  // namespace

ScreenFacility system_screen_facility() {
    ScreenFacility f;
    f.screen_at_point = [](ScreenPoint p) {
        // Finding no screen at the point is no reason to reconnect.
        return with_screen(false, [&](X11Screen& s) { return s.screen_at_point(p.x, p.y); });
    };
    f.list_screens = [] { return with_screen(true, [](X11Screen& s) { return s.list_screens(); }); };
    f.capture = [](const ScreenInfo& info) {
        return with_screen(true, [&](X11Screen& s) { return s.capture(info.rect); });
    };
    f.capture_rows = [](const ScreenInfo& info, uint32_t first, uint32_t count, uint8_t* out) {
        return with_screen(true, [&](X11Screen& s) { return s.capture_rows(info.rect, first, count, out); });
    };
    return f;
}

}  // namespace zarvik::platform

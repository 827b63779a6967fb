#pragma once
// X11 screen access for captures: the monitors of the X screen (XRandR),
// and one monitor's pixels as tightly packed RGBA. Each X11Screen owns its
// own display connection; use it from one thread at a time. The screen
// facility of this platform (screen_capture_x11.cpp) is built on it.

#include "platform/screen_capture.h"
#include "support/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarvik::platform {

class X11Screen {
public:
    // Connects to $DISPLAY. The error text names the display.
    static Result<X11Screen> open();

    X11Screen(X11Screen&&) noexcept;
    X11Screen& operator=(X11Screen&&) noexcept;
    ~X11Screen();

    // The display this connection was opened for ($DISPLAY at the time).
    const std::string& display_name() const;
    // The display a connection opened now would go to.
    static std::string current_display_name();

    // Every active monitor, the primary one first, then in server order.
    // Without RandR 1.5 the whole X screen is the one monitor.
    Result<std::vector<ScreenInfo>> list_screens();

    // The first of at most 16 listed monitors that contains the point.
    Result<ScreenInfo> screen_at_point(int32_t x, int32_t y);

    // The monitor's whole rectangle from the root window, alpha 255.
    Result<RgbaImage> capture(const ScreenRect& rect);

    // Rows [first, first + count) of the rectangle, converted as capture()
    // does, into `out` (count * width * 4 bytes). A band's small shared
    // segment is kept for the next band.
    Status capture_rows(const ScreenRect& rect, uint32_t first, uint32_t count, uint8_t* out);

    struct State;

private:
    explicit X11Screen(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Converts 32-bit pixels with the given channel masks and byte order to
// RGBA with alpha 255. `stride` is in bytes.
Status convert_to_rgba(const uint8_t* src, uint32_t width, uint32_t height, size_t stride,
                       bool msb_first, uint32_t red_mask, uint32_t green_mask,
                       uint32_t blue_mask, uint8_t* dst);

}  // namespace zarvik::platform

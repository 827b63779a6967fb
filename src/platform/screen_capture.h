#pragma once
// The screen-capture facility: the displays of the desktop and one
// display's pixels as tightly packed RGBA. One implementation per platform
// is linked (X11: screen_capture_x11.cpp).

#include "platform/frame_buffer.h"
#include "support/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarvik::platform {

struct ScreenRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool contains(int32_t px, int32_t py) const {
        return int64_t{px} >= x && int64_t{py} >= y && int64_t{px} < int64_t{x} + width &&
               int64_t{py} < int64_t{y} + height;
    }
};

struct ScreenInfo {
    std::string name;
    ScreenRect rect;
    bool primary = false;
};

// 8 bits per channel, red, green, blue, alpha; rows top to bottom, no padding.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    FrameBuffer pixels;
};

// A point in global display pixels.
struct ScreenPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// What a capture runs on. Blocking; called from the capture job's thread.
// Tests pass their own.
struct ScreenFacility {
    // The first display that contains the point.
    std::function<Result<ScreenInfo>(ScreenPoint)> screen_at_point;
    // Every active display, the primary one first.
    std::function<Result<std::vector<ScreenInfo>>()> list_screens;
    // The display's whole rectangle, alpha 255.
    std::function<Result<RgbaImage>(const ScreenInfo&)> capture;
    // Rows [first, first + count) of the display, as `capture` gives them,
    // into `out` (count * width * 4 bytes): a capture read a band at a
    // time, so the whole frame is never held. Optional; without it the
    // whole display is captured at once.
    std::function<Status(const ScreenInfo&, uint32_t first, uint32_t count, uint8_t* out)> capture_rows;
};

// This platform's displays. Every copy shares one connection, used by one
// caller at a time.
ScreenFacility system_screen_facility();

}  // namespace zarvik::platform

#pragma once
// A screenshot question's picture in a Wayland session: the desktop
// portal photographs the whole desktop; the monitor under the main
// window's centre (the same rule as on X11) is cut out of it at that
// monitor's own pixel size. When the portal's picture already is exactly
// that monitor, its PNG bytes go up as they are.

#include "app/capture_question.h"
#include "platform/screenshot_portal.h"
#include "platform/wayland_outputs.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

namespace zarvik::app {

// What the portal capture runs on; tests pass their own.
struct PortalFacility {
    // The session's outputs in layout coordinates (the coordinates our X11
    // windows see) with their own pixel sizes.
    std::function<Result<std::vector<platform::WaylandOutput>>()> list_outputs;
    // The whole desktop as the portal's PNG file bytes.
    std::function<std::expected<std::vector<uint8_t>, platform::PortalError>(const support::CancelToken&)>
        screenshot;
};

// Where one monitor lies in a picture of the whole desktop, and the size
// it is brought to.
struct MonitorCut {
    uint32_t x = 0, y = 0, width = 0, height = 0;  // in the picture's pixels
    uint32_t out_width = 0, out_height = 0;        // the monitor's own pixels
    bool operator==(const MonitorCut&) const = default;
};

// The output whose layout rectangle holds the centre, else the first one.
std::optional<size_t> output_under(const std::vector<platform::WaylandOutput>& outputs,
                                   std::optional<ScreenPoint> centre);

// The portal draws the desktop's bounding box at one scale (the largest
// output's, on wlroots): picture size / layout size. Nothing when the
// picture does not have the layout's proportions.
std::optional<MonitorCut> monitor_cut(const std::vector<platform::WaylandOutput>& outputs, size_t chosen,
                                      uint32_t picture_width, uint32_t picture_height);

// The cut's pixels at its own size: each pixel the average of the picture
// pixels under it (a plain copy when the sizes agree).
std::vector<uint8_t> cut_monitor(std::span<const uint8_t> rgba, uint32_t picture_width, const MonitorCut& cut);

// The whole path: the PNG bytes to upload, or the capture error text.
Result<std::vector<uint8_t>> capture_portal_png_with(const PortalFacility& facility,
                                                     std::optional<ScreenPoint> centre,
                                                     const png::PngOptions& options,
                                                     const support::CancelToken& cancel = {});

}  // namespace zarvik::app

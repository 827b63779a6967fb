#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "gui/window_types.h"

namespace zarvik::gui {

// Decodes PNG bytes to 8-bit RGBA; none when they are not a usable PNG.
std::optional<IconImage> decode_png_icon(std::span<const unsigned char> png);

// The window icon from a file; none, and no message, when it cannot be read
// or decoded.
std::optional<IconImage> load_window_icon(const std::filesystem::path& file);

}  // namespace zarvik::gui

#pragma once
// Files the executable carries as data, found by their path inside the
// assets folder ("Roboto-font.ttf", "icon.png", "macos/Info.plist.ext", ...).

#include <optional>
#include <span>
#include <string_view>

namespace zarvik::gui {

struct EmbeddedAsset {
    std::string_view path;
    std::span<const unsigned char> bytes;
};

std::span<const EmbeddedAsset> embedded_assets();

inline std::optional<std::span<const unsigned char>> find_embedded_asset(std::string_view path) {
    for (const EmbeddedAsset& asset : embedded_assets())
        if (asset.path == path) return asset.bytes;
    return std::nullopt;
}

// The icon font (regular weight, TrueType).
std::span<const unsigned char> embedded_icon_font();

}  // namespace zarvik::gui

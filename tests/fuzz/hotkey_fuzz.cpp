// Hotkey texts: the stored key text of config.json and the facility's form.

#include <cstdint>
#include <string_view>

#include "app/hotkey_strings.h"
#include "fuzz/fuzz_check.h"
#include "platform/global_hotkeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvik;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto binding = platform::parse_hotkey(text)) {
        // The normalised text names the same binding.
        auto again = platform::parse_hotkey(platform::binding_text(*binding));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *binding);
    }
    // A canonical text may still name a key the facility lacks (F99): the
    // bindings then fall back, and must never fail.
    if (auto canonical = app::canonical_hotkey_text(text)) (void)platform::parse_hotkey(*canonical);
    (void)app::hotkey_display_text(text);
    config::HotkeyConfig hotkeys;
    hotkeys.quit = std::string(text);
    (void)app::build_bindings(hotkeys);
    return 0;
}

// Colour text in every form the configuration accepts.

#include <cstdint>
#include <string_view>

#include "config/app_config.h"
#include "config/config_json.h"
#include "fuzz/fuzz_check.h"
#include "support/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvik;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    config::ConfigColor plain = config::color_from_text(text);
    // The text form written for a colour reads back as the same colour.
    FUZZ_CHECK(config::color_from_text(config::color_to_text(plain)) == plain);
    if (auto value = support::parse_json(text)) {
        if (auto color = config::read_color(*value)) {
            FUZZ_CHECK(config::color_from_text(config::color_to_text(*color)) == *color);
        }
    }
    return 0;
}

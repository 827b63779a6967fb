// config.json as found on disk: any bytes. What parses must write back in
// a form that parses to the same record.

#include <cstdint>
#include <string_view>

#include "config/config_json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvik::config;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_config(text);
    if (!parsed) return 0;
    auto again = parse_config(write_config_keeping_key(*parsed));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *parsed);
    return 0;
}

// Reply bodies of the service: every record reader and the error texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "api/reply_records.h"
#include "api/request_frame.h"

// Turns the raw input into text first, as the client would a reply, then hands that one text to
// each reader; results are dropped, since only a crash or sanitizer report counts here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvik::api;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text = decode_reply_text(bytes);
    (void)read_error_detail(text);
    (void)read_error_body(text);
    (void)read_key_check_response(text);
    (void)read_api_response(text);
    (void)read_stream_envelope(text);
    (void)status_error_text(500, text);
    (void)status_error_text(long(size) * 7 - 1000, text);
    return 0;
}

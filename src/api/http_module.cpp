// The entry of libzarvik-http.so.
#include "api/http_module.h"

// The table is a function-local static, so the pointer stays valid after the call.
extern "C" [[gnu::visibility("default")]] const zarvik::api::HttpModule* zarvik_http_module() {
    static const zarvik::api::HttpModule module{.perform_post = &zarvik::api::perform_post};
    return &module;
}

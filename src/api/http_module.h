#pragma once
// The HTTP client as a module of its own (libzarvik-http.so): libcurl and
// the libraries behind it are loaded by the first request, on the thread
// that makes it, not by the dynamic loader before the program starts.
// The program's perform_post (http_post_late.cpp) forwards to the module's.

#include <cstddef>
#include <cstdint>

#include "api/http_post.h"

namespace zarvik::api {

// Raised whenever what crosses between the program and the module changes.
inline constexpr uint32_t kHttpModuleInterface = 1;
inline constexpr const char* kHttpModuleEntry = "zarvik_http_module";

struct HttpModule {
    uint32_t interface = kHttpModuleInterface;
    // Checked as well: a module built from other headers is refused.
    size_t request_size = sizeof(PostRequest);
    size_t outcome_size = sizeof(PostOutcome);
    PostOutcome (*perform_post)(const PostRequest& request, const HeadHandler& on_head) = nullptr;
};

}  // namespace zarvik::api

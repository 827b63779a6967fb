// perform_post for the program: the module libzarvik-http.so does the
// request; it is loaded by the first one (the key check, on its worker
// while the window comes up). Linked into the program in place of
// http_post.cpp, which the module holds.
#include "api/http_module.h"
#include "platform/late_module.h"
#include "support/trace.h"

namespace zarvik::api {
namespace {

bool usable(const HttpModule& module) {
    const HttpModule expected;
    return module.interface == expected.interface && module.request_size == expected.request_size &&
           module.outcome_size == expected.outcome_size && module.perform_post;
}

}  // namespace

PostOutcome perform_post(const PostRequest& request, const HeadHandler& on_head) {
    static const Result<const HttpModule*> module = [] {
        auto loaded = platform::module_table<HttpModule>("http", kHttpModuleEntry, usable);
        if (loaded) ZARVIK_TRACE("http module loaded");
        return loaded;
    }();
    if (!module) {
        PostOutcome outcome;
        outcome.failure = TransportFailure::Other;
        outcome.failure_text = module.error();
        return outcome;
    }
    return (*module)->perform_post(request, on_head);
}

}  // namespace zarvik::api

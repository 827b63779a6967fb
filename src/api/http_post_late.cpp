// perform_post for the program: the module libzarvik-http.so does the
// request; it is loaded by the first one (the key check, on its worker
// while the window comes up). Linked into the program in place of
// http_post.cpp, which the module holds.
#include "api/http_module.h"
#include "platform/late_module.h"
#include "support/trace.h"

namespace zarvik::api {
namespace {

Result<const HttpModule*> load_http_module() {
    auto entry = platform::module_entry("http", kHttpModuleEntry);
    if (!entry) return fail(entry.error());
    const HttpModule* module = reinterpret_cast<const HttpModule* (*)()>(*entry)();
    const HttpModule expected;
    if (!module || module->interface != expected.interface || module->request_size != expected.request_size ||
        module->outcome_size != expected.outcome_size || !module->perform_post)
        return fail("the module libzarvik-http.so belongs to another build of the program");
    ZARVIK_TRACE("http module loaded");
    return module;
}

}  // namespace

PostOutcome perform_post(const PostRequest& request, const HeadHandler& on_head) {
    static const Result<const HttpModule*> module = load_http_module();
    if (!module) {
        PostOutcome outcome;
        outcome.failure = TransportFailure::Other;
        outcome.failure_text = module.error();
        return outcome;
    }
    return (*module)->perform_post(request, on_head);
}

}  // namespace zarvik::api

#include "platform/late_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace zarvik::platform {
namespace {

namespace fs = std::filesystem;

// The folders a module may come from, most specific first.
std::vector<fs::path> module_folders() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) return {};
    const fs::path folder = program.parent_path();
    return {folder, (folder / ZARVIK_MODULE_DIR_FROM_BIN).lexically_normal()};
}

struct Loaded {
    void* handle = nullptr;
    std::string file;
};

// Loads module `name` once; the loaded modules stay until the program ends.
Result<Loaded> load(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, Loaded, std::less<>> loaded;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(name); it != loaded.end()) return it->second;
    const std::string file = "libzarvik-" + std::string(name) + ".so";
    std::string tried;
    for (const fs::path& folder : module_folders()) {
        const fs::path path = folder / file;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            tried += (tried.empty() ? "" : ", ") + folder.string();
            continue;
        }
        // Local: the module's libraries stay out of the program's own
        // symbol lookups. Bound now: a missing symbol fails here, not in
        // the middle of a request.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            return fail("cannot load " + path.string() + ": " + (why ? why : "unknown error"));
        }
        return loaded.emplace(std::string(name), Loaded{handle, path.string()}).first->second;
    }
    return fail("the program's module " + file + " is missing (looked in " + tried + ")");
}

}  // namespace

Result<void*> module_entry(std::string_view name, const char* symbol) {
    auto module = load(name);
    if (!module) return fail(module.error());
    // dlerror's text is per thread; clear it before asking.
    ::dlerror();
    void* entry = ::dlsym(module->handle, symbol);
    if (!entry) {
        const char* why = ::dlerror();
        return fail(module->file + " has no " + symbol + ": " + (why ? why : "unknown error"));
    }
    return entry;
}

Result<std::string> module_file(std::string_view name) {
    auto module = load(name);
    if (!module) return fail(module.error());
    return module->file;
}

}  // namespace zarvik::platform

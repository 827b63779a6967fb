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

}  // namespace

Result<void*> module_entry(std::string_view name, const char* symbol) {
    static std::mutex mutex;
    static std::map<std::string, void*, std::less<>> loaded;
    std::lock_guard lock(mutex);
    auto it = loaded.find(name);
    if (it == loaded.end()) {
        const std::string file = "libzarvik-" + std::string(name) + ".so";
        std::string tried;
        void* handle = nullptr;
        for (const fs::path& folder : module_folders()) {
            const fs::path path = folder / file;
            std::error_code ec;
            if (!fs::is_regular_file(path, ec)) {
                tried += (tried.empty() ? "" : ", ") + folder.string();
                continue;
            }
            // Local: the module's libraries stay out of the program's own
            // symbol lookups. Bound now: a missing symbol fails here, not
            // in the middle of a request.
            handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = ::dlerror();
                return fail("cannot load " + path.string() + ": " + (why ? why : "unknown error"));
            }
            break;
        }
        if (!handle) return fail("the program's module " + file + " is missing (looked in " + tried + ")");
        it = loaded.emplace(std::string(name), handle).first;
    }
    ::dlerror();
    void* entry = ::dlsym(it->second, symbol);
    if (!entry) {
        const char* why = ::dlerror();
        return fail("the module libzarvik-" + std::string(name) + ".so has no " + symbol + ": " +
                    (why ? why : "unknown error"));
    }
    return entry;
}

}  // namespace zarvik::platform

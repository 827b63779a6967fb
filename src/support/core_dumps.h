#pragma once
// The running program holds the API key: a core dump, or a debugger of the
// same user attaching, would read it out of memory. Agents that hold keys
// mark themselves non-dumpable; developers who need a core set
// ZARVIK_ALLOW_CORE_DUMPS=1.

#include <sys/prctl.h>

#include <string_view>

namespace zarvik::support {

inline constexpr const char* kAllowCoreDumpsVariable = "ZARVIK_ALLOW_CORE_DUMPS";

// `allow` is the variable's value (null when unset). True when the process
// is now non-dumpable.
inline bool keep_key_out_of_core_dumps(const char* allow) {
    if (allow && std::string_view(allow) == "1") return false;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}  // namespace zarvik::support

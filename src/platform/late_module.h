#pragma once
// Parts of the program built as modules of their own (libzarvik-NAME.so)
// and loaded the first time they are needed, so that the libraries behind
// them (the HTTP client, the audio system, the code highlighter) cost
// nothing while the program starts: the dynamic loader binds every symbol
// of every library linked to the program before main runs.
//
// A module is looked for next to the running program (a build tree), then
// in the module folder the install puts beside the program's folder, and
// nowhere else: no environment variable or working folder changes what
// code is loaded.

#include <string>
#include <string_view>

#include "support/result.h"

namespace zarvik::platform {

// The address of `symbol` in module `name` ("http" is libzarvik-http.so).
// The module is loaded once and stays loaded; safe from any thread.
Result<void*> module_entry(std::string_view name, const char* symbol);

// The file module `name` is loaded from, loading it when it is not yet
// (zarvik --doctor).
Result<std::string> module_file(std::string_view name);

// The table of functions module `name` hands out through `symbol` (a
// function taking nothing and returning `const Table*`), when `usable`
// accepts it: a module of another build of the program is refused.
template <typename Table>
Result<const Table*> module_table(std::string_view name, const char* symbol, bool (*usable)(const Table&)) {
    auto entry = module_entry(name, symbol);
    if (!entry) return fail(entry.error());
    const Table* table = reinterpret_cast<const Table* (*)()>(*entry)();
    if (!table || !usable(*table))
        return fail("the module libzarvik-" + std::string(name) + ".so belongs to another build of the program");
    return table;
}

}  // namespace zarvik::platform

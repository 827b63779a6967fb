// The program's modules: found next to the running program (this test sits
// beside them in the build tree), their entries and tables, and the words
// for a module that is missing, has no such entry or is of another build.
#include <gtest/gtest.h>

#include <string>

#include "api/http_module.h"
#include "platform/late_module.h"

namespace {

using namespace zarvik;

bool accept(const api::HttpModule& module) { return module.perform_post != nullptr; }
bool refuse(const api::HttpModule&) { return false; }

TEST(LateModule, LoadsOnceAndNamesWhatIsWrong) {
    auto table = platform::module_table<api::HttpModule>("http", api::kHttpModuleEntry, accept);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ((*table)->interface, api::kHttpModuleInterface);
    EXPECT_EQ(platform::module_table<api::HttpModule>("http", api::kHttpModuleEntry, accept).value(), *table);
    auto file = platform::module_file("http");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->ends_with("/libzarvik-http.so")) << *file;

    struct Case {
        const char* name;
        const char* symbol;
        bool (*usable)(const api::HttpModule&);
        const char* said;
    };
    for (const Case& c : {
             Case{"no-such", api::kHttpModuleEntry, accept, "libzarvik-no-such.so is missing (looked in "},
             Case{"http", "no_such_entry", accept, "libzarvik-http.so has no no_such_entry"},
             Case{"http", api::kHttpModuleEntry, refuse, "libzarvik-http.so belongs to another build"},
         }) {
        auto got = platform::module_table<api::HttpModule>(c.name, c.symbol, c.usable);
        ASSERT_FALSE(got) << c.name << " " << c.symbol;
        EXPECT_NE(got.error().find(c.said), std::string::npos) << got.error();
    }
}

}  // namespace

// The credential store against gnome-keyring in the desktop session, read
// back with secret-tool as an independent client.

#include "config/config_file.h"
#include "config/config_json.h"
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zarvik;
namespace fs = std::filesystem;

namespace {

// The value secret-tool finds for our item, or none.
std::optional<std::string> lookup_with_secret_tool() {
    FILE* p = ::popen("secret-tool lookup application zarvik kind api-key 2>/dev/null", "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    if (status != 0) return std::nullopt;
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The keyring is here and answers; on a busy machine an answer has taken
// more than the program's deadline, which these round trips do not test
// (the fallback tests do, with deadlines of their own).
constexpr std::chrono::seconds kPatient{30};

class KeyringTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("ZARVIK_SESSION_DIR"), nullptr) << "run inside scripts/desktop-session.sh";
        testing::internal::CaptureStderr();
        ASSERT_TRUE(store->remove_api_key());
    }
    void TearDown() override {
        (void)store->remove_api_key();
        // The keyring answered throughout: no fallback line.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    std::unique_ptr<platform::CredentialStore> store = platform::make_secret_service_store(kPatient);
};

}  // namespace

TEST_F(KeyringTest, RoundTrip) {
    EXPECT_EQ(*store->read_api_key(), std::nullopt);
    EXPECT_EQ(lookup_with_secret_tool(), std::nullopt);

    ASSERT_TRUE(store->store_api_key("sk-round-trip-1"));
    EXPECT_EQ(*platform::make_secret_service_store(kPatient)->read_api_key(), "sk-round-trip-1");
    EXPECT_EQ(lookup_with_secret_tool(), "sk-round-trip-1");

    ASSERT_TRUE(store->store_api_key("sk-round-trip-2"));  // replaces, one item
    EXPECT_EQ(*store->read_api_key(), "sk-round-trip-2");
    EXPECT_EQ(lookup_with_secret_tool(), "sk-round-trip-2");

    ASSERT_TRUE(store->remove_api_key());
    EXPECT_EQ(*store->read_api_key(), std::nullopt);
    EXPECT_EQ(lookup_with_secret_tool(), std::nullopt);
    ASSERT_TRUE(store->remove_api_key());  // nothing to remove is fine
}

TEST_F(KeyringTest, KeyInTheFileMovesIntoTheKeyring) {
    const fs::path path = fs::path(std::getenv("ZARVIK_SESSION_DIR")) / "cfg" / "config.json";
    fs::create_directories(path.parent_path());
    std::ofstream(path) << R"({"api_key": "sk-from-old-file", "opacity": 0.8})";

    config::AppConfig c = config::load_config(path, *store);
    EXPECT_EQ(c.api_key, "sk-from-old-file");
    EXPECT_EQ(lookup_with_secret_tool(), "sk-from-old-file");

    ASSERT_TRUE(config::save_config(path, c, *store));  // the start-up write-back
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\"api_key\": \"\","), std::string::npos) << text;
    EXPECT_EQ(text.find("sk-from-old-file"), std::string::npos);

    // The next start finds the key in the keyring only.
    auto fresh = platform::make_secret_service_store(kPatient);
    config::AppConfig again = config::load_config(path, *fresh);
    EXPECT_EQ(again.api_key, "sk-from-old-file");
    EXPECT_EQ(again.opacity, 0.8f);
}

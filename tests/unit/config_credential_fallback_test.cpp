// A session bus that accepts the connection and never answers: the store
// must give up within its deadline, keep the key in memory, and say so once.

#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace zarvik::platform;

namespace {

// Listens on a private socket and never accepts: connect() succeeds, the
// D-Bus handshake then waits forever.
class SilentBus {
public:
    SilentBus() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zarvik-bus-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        path_ = dir_ + "/bus";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
    }
    ~SilentBus() {
        ::close(fd_);
        std::filesystem::remove_all(dir_);
    }
    std::string address() const { return "unix:path=" + path_; }

private:
    std::string dir_, path_;
    int fd_ = -1;
};

}  // namespace

TEST(SecretServiceStore, UnansweringBusFallsBackToMemoryWithOneLine) {
    SilentBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::unsetenv("DISPLAY");  // no autolaunch of a bus of its own

    auto store = make_secret_service_store(std::chrono::milliseconds(300));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store->store_api_key("sk-memory-only"));
    auto key = store->read_api_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, "sk-memory-only");
    ASSERT_TRUE(store->remove_api_key());
    EXPECT_EQ(*store->read_api_key(), std::nullopt);
    // A second store in the same run: still one line in all.
    auto other = make_secret_service_store(std::chrono::milliseconds(300));
    EXPECT_EQ(*other->read_api_key(), std::nullopt);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("in memory for this run only"), std::string::npos) << err;
    EXPECT_EQ(err.find("sk-memory-only"), std::string::npos) << err;
}

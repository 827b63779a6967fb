// A session bus that accepts the connection and never answers: the store
// must give up within its deadline, keep the key in memory, and say so once.

#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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

// With no session bus at all the store must not start one (GLib would
// launch dbus-launch and a keyring daemon that outlive the program): the
// key is kept in memory at once. The check runs in a fresh copy of this
// binary, so the one-line-per-run rule above does not hide its line.
namespace {
const bool kNoBusProbe = [] {
    if (!std::getenv("ZARVIK_NO_BUS_PROBE")) return false;
    auto store = make_secret_service_store(std::chrono::milliseconds(2000));
    bool ok = !store->persistent() && store->store_api_key("sk-x") && store->read_api_key() &&
              *store->read_api_key() == std::optional<std::string>("sk-x");
    ::_exit(ok ? 0 : 1);
}();
}  // namespace

TEST(SecretServiceStore, NoSessionBusStartsNothing) {
    std::string runtime = (std::filesystem::temp_directory_path() / "zarvik-runtime-XXXXXX").string();
    ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("DISPLAY", ":99", 1);  // autolaunch would try here
        ::setenv("ZARVIK_NO_BUS_PROBE", "1", 1);
        ::dup2(fds[1], 2);
        ::execl("/proc/self/exe", "probe", static_cast<char*>(nullptr));
        ::_exit(2);
    }
    ::close(fds[1]);
    std::string err;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::remove_all(runtime);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_EQ(err, "Secret Service unavailable (no D-Bus session bus); the API key is kept in memory for "
                   "this run only\n");
}

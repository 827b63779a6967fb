#include "platform/control_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace zarvik::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSocketName = "control.sock";
constexpr const char* kLockName = "instance.lock";

std::string os_error(int err) { return std::strerror(err); }

// Closes on scope exit unless released.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(addr.sun_path)) return fail("the socket path " + text + " is too long");
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// Milliseconds left until `end`, at least 0.
int left_ms(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// Writes all of `bytes` (the peer reads at most one short line).
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(size_t(n));
    }
}

enum class LineStatus { Line, TooLong, Closed, TimedOut };

// Reads one line of at most kControlMessageMax bytes (line feed included)
// from a non-blocking socket before `end`.
LineStatus read_line(int fd, Clock::time_point end, std::string& line) {
    line.clear();
    char buf[kControlMessageMax];
    while (true) {
        size_t room = kControlMessageMax - line.size();
        ssize_t n = ::recv(fd, buf, room, 0);
        if (n > 0) {
            line.append(buf, size_t(n));
            if (auto nl = line.find('\n'); nl != std::string::npos) {
                line.resize(nl);
                return LineStatus::Line;
            }
            if (line.size() >= kControlMessageMax) return LineStatus::TooLong;
            continue;
        }
        // A sender that ends its message by closing its side.
        if (n == 0) return line.empty() ? LineStatus::Closed : LineStatus::Line;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return LineStatus::Closed;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, left_ms(end));
        if (ready == 0) return LineStatus::TimedOut;
        if (ready < 0 && errno != EINTR) return LineStatus::Closed;
    }
}

// The folder must be ours alone: a real folder (not a link), owned by this
// user, with no access for group or others.
Status check_private_folder(const fs::path& folder) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) return fail(folder.string() + ": " + os_error(errno));
    if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return fail(folder.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) return fail(folder.string() + " is open to other users");
    return {};
}

}  // namespace

Result<fs::path> control_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path folder;
    if (runtime && runtime[0] == '/') {
        folder = fs::path(runtime) / "zarvik";
    } else {
        folder = fs::path("/tmp") / ("zarvik-" + std::to_string(::geteuid()));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + folder.string() + ": " + os_error(errno));
    if (auto ok = check_private_folder(folder); !ok) return fail(ok.error());
    return folder;
}

Result<ControlClaim> claim_control(const fs::path& folder) {
    const fs::path lock_path = folder / kLockName;
    const fs::path socket_path = folder / kSocketName;
    auto addr = socket_address(socket_path);
    if (!addr) return fail(addr.error());

    // The lock is held for the whole run; the kernel drops it when the
    // process ends however it ends, so a killed instance never blocks the
    // next start. A lock file that was removed and made anew between our
    // open and our lock is not the one that counts: open it again.
    Fd lock;
    for (int attempt = 0;; ++attempt) {
        Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.fd < 0) return fail("cannot open " + lock_path.string() + ": " + os_error(errno));
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return ControlClaim{AlreadyRunning{}};
            return fail("cannot lock " + lock_path.string() + ": " + os_error(errno));
        }
        struct stat held{}, named{};
        if (::fstat(fd.fd, &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            lock.fd = fd.release();
            break;
        }
        if (attempt == 10) return fail("the lock file " + lock_path.string() + " keeps changing");
    }

    // A socket file left behind by an instance that was killed.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
        return fail("cannot remove " + socket_path.string() + ": " + os_error(errno));
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.fd < 0) return fail("socket: " + os_error(errno));
    if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
        return fail("cannot listen at " + socket_path.string() + ": " + os_error(errno));
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.fd, 16) != 0) return fail("listen: " + os_error(errno));
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.fd < 0) return fail("eventfd: " + os_error(errno));

    std::unique_ptr<ControlServer> server(new ControlServer());
    server->lock_fd_ = lock.release();
    server->listen_fd_ = listener.release();
    server->wake_fd_ = wake.release();
    server->socket_path_ = socket_path;
    server->lock_path_ = lock_path;
    return ControlClaim{std::move(server)};
}

ControlServer::~ControlServer() {
    if (listen_fd_ >= 0) {
        ::unlink(socket_path_.c_str());
        ::close(listen_fd_);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (lock_fd_ >= 0) {
        // Removed while still held: a start that opened it before the removal
        // sees that its file is no longer the named one and opens again.
        ::unlink(lock_path_.c_str());
        ::close(lock_fd_);
    }
}

void ControlServer::stop() {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

void ControlServer::serve(const Handler& handler, const support::CancelToken& cancel,
                          std::chrono::milliseconds deadline) {
    while (!cancel.cancelled()) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // The wake descriptor ends the wait at once; the timeout only bounds
        // how long a cancellation without stop() goes unseen.
        int ready = ::poll(fds, 2, 500);
        if (ready < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
        if (!(fds[0].revents & POLLIN)) continue;

        Fd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn.fd < 0) continue;
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            write_all(conn.fd, "refused: not the same user\n");
            continue;
        }
        std::string line;
        switch (read_line(conn.fd, Clock::now() + deadline, line)) {
        case LineStatus::Line: write_all(conn.fd, handler(line) + "\n"); break;
        case LineStatus::TooLong: write_all(conn.fd, "refused: message too long\n"); break;
        case LineStatus::Closed:
        case LineStatus::TimedOut: break;
        }
    }
}

std::expected<std::string, SendError> send_control_message(const fs::path& folder, std::string_view message,
                                                           std::chrono::milliseconds timeout) {
    const fs::path path = folder / kSocketName;
    auto addr = socket_address(path);
    if (!addr) return std::unexpected(SendError{SendFailure::Broken, addr.error()});
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return std::unexpected(SendError{SendFailure::Broken, "socket: " + os_error(errno)});
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
        int err = errno;
        if (err == ENOENT || err == ECONNREFUSED)
            return std::unexpected(SendError{SendFailure::NoInstance, "nothing listens at " + path.string()});
        return std::unexpected(SendError{SendFailure::Broken, path.string() + ": " + os_error(err)});
    }
    ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) | O_NONBLOCK);
    const auto end = Clock::now() + timeout;
    std::string out(message);
    out += '\n';
    std::string_view rest = out;
    while (!rest.empty()) {
        ssize_t n = ::send(fd.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd.fd, POLLOUT, 0};
            if (::poll(&p, 1, left_ms(end)) <= 0)
                return std::unexpected(SendError{SendFailure::NoAnswer, "the running Zarvik does not read"});
            continue;
        }
        // The instance refuses before reading (another user): its reply is below.
        break;
    }
    std::string reply;
    switch (read_line(fd.fd, end, reply)) {
    case LineStatus::Line: break;
    case LineStatus::TimedOut:
        return std::unexpected(SendError{SendFailure::NoAnswer, "the running Zarvik did not answer in time"});
    case LineStatus::TooLong:
    case LineStatus::Closed:
        return std::unexpected(SendError{SendFailure::NoAnswer, "the running Zarvik closed without an answer"});
    }
    if (reply.starts_with("refused")) return std::unexpected(SendError{SendFailure::Refused, reply});
    return reply;
}

}  // namespace zarvik::platform

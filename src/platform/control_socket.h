#pragma once
// The control channel of the running program: a Unix socket in a folder of
// the user's own ($XDG_RUNTIME_DIR/zarvik, mode 0700). Only processes of the
// same user are answered. One message per connection: a short line in, a
// short line back. The same folder holds the lock that makes the program
// one instance per user.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "support/cancel.h"
#include "support/result.h"

namespace zarvik::platform {

// The longest message either side reads, line feed included. Longer ones
// are refused unread.
inline constexpr size_t kControlMessageMax = 64;

// $XDG_RUNTIME_DIR/zarvik, else /tmp/zarvik-UID; created 0700 when missing.
// An existing folder must be a real folder of this user that no one else
// may enter, or it is refused.
Result<std::filesystem::path> control_folder();

class ControlServer;
struct AlreadyRunning {};

// The outcome of claiming the folder at start: this process is the instance
// (with its listening socket), or another one holds the lock.
using ControlClaim = std::variant<std::unique_ptr<ControlServer>, AlreadyRunning>;

// Takes the instance lock in `folder` and listens there; a socket file left
// by an instance that ended without cleaning up is replaced.
Result<ControlClaim> claim_control(const std::filesystem::path& folder);

// The listening end, owned by the one instance. Its socket and lock files
// are removed when it is destroyed.
class ControlServer {
public:
    // The reply to one message (without the line feed).
    using Handler = std::function<std::string(std::string_view message)>;

    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Answers connections until `stop` is cancelled or stop() is called.
    // Each connection has `deadline` to send its line; one that sends more
    // than kControlMessageMax bytes without a line feed, or that belongs to
    // another user, gets a refusal and is closed.
    void serve(const Handler& handler, const support::CancelToken& stop,
               std::chrono::milliseconds deadline = std::chrono::seconds(1));

    // Wakes serve() so that it returns; any thread.
    void stop();

    const std::filesystem::path& socket_path() const { return socket_path_; }

private:
    friend Result<ControlClaim> claim_control(const std::filesystem::path& folder);
    ControlServer() = default;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::filesystem::path socket_path_;
    std::filesystem::path lock_path_;
};

enum class SendFailure {
    NoInstance,   // nothing listens in the folder
    NoAnswer,     // connected, but no reply within the time given
    Refused,      // the instance answered with a refusal (its text is kept)
    Broken,       // any other system error
};

struct SendError {
    SendFailure kind;
    std::string text;
};

// Sends one message to the instance of `folder` and returns its reply line
// ("ok" when delivered). A reply that starts with "refused" is a Refused error.
std::expected<std::string, SendError> send_control_message(const std::filesystem::path& folder,
                                                           std::string_view message,
                                                           std::chrono::milliseconds timeout);

}  // namespace zarvik::platform

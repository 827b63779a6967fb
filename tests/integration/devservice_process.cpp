/*
 * Runs the development service as a child process and drives it over HTTP on the loopback address.
 * The constructor starts the child and learns the port from the first line it prints into a pipe;
 * url() and the control calls build on that port. Each control call makes its own client and
 * throws unless the answer has status 200. The destructor asks the child to end, kills it if it
 * does not, and closes the pipe. The free functions help tests read recorded requests and prepare
 * replies.
 */
#include "integration/devservice_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "support/text.h"

extern char** environ;

namespace zarvik::testing {
namespace {

httplib::Client control_client(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    return client;
}

}  // namespace

DevServiceProcess::DevServiceProcess(std::vector<std::string> extra_args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // A free port of its own unless the caller names one.
    std::vector<std::string> args = {ZARVIK_BINARY_DIR "/zarvik-devservice"};
    // Only the exact word "--port" counts as a choice of port.
    if (std::find(extra_args.begin(), extra_args.end(), "--port") == extra_args.end())
        args.insert(args.end(), {"--port", "0"});
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must not change again before execve.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The service goes with the test even when the test ends without its
    // destructors (a crash, Xlib's exit on an error): left running, it
    // would hold CTest's output pipe open until the test's time is up.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the death signal would never come. The child
        // then has another parent and leaves by itself.
        if (getppid() != parent) _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    // With this copy of the write end open, read() would never report the end of output if the
    // child exited early.
    close(fds[1]);
    stdout_fd_ = fds[0];
    if (pid_ < 0) throw std::runtime_error("cannot start " + args[0]);

    // The first line names the address: "... listening on http://127.0.0.1:PORT".
    std::string first;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (first.find('\n') == std::string::npos) {
        // Waits at most 100 ms at a time so that the ten-second deadline is checked even when
        // nothing is printed.
        pollfd p{stdout_fd_, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 100) < 0)
            throw std::runtime_error("devservice did not start");
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char buf[512];
        ssize_t n = read(stdout_fd_, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("devservice exited before listening");
        first.append(buf, size_t(n));
    }
    first.resize(first.find('\n'));
    port_ = std::stoi(first.substr(first.rfind(':') + 1));
}

DevServiceProcess::~DevServiceProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Allows 100 waits of 50 ms, about five seconds, before SIGKILL. A pid_ of -1 marks the
        // child as reaped, so the kill below is skipped.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::string DevServiceProcess::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void DevServiceProcess::script(const nlohmann::json& replies) {
    auto res = control_client(port_).Post("/_control/script", replies.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("script refused: " + (res ? res->body : "no reply"));
}

void DevServiceProcess::release(const std::string& gate) {
    auto res = control_client(port_).Post("/_control/release", nlohmann::json{{"gate", gate}}.dump(),
                                          "application/json");
    if (!res || res->status != 200) throw std::runtime_error("release failed");
}

void DevServiceProcess::reset() {
    auto res = control_client(port_).Post("/_control/reset", "", "application/json");
    if (!res || res->status != 200) throw std::runtime_error("reset failed");
}

nlohmann::json DevServiceProcess::requests() {
    auto res = control_client(port_).Get("/_control/requests");
    if (!res || res->status != 200) throw std::runtime_error("requests failed");
    return nlohmann::json::parse(res->body);
}

// Binding to port 0 lets the system pick a free port, which getsockname reads back. The socket
// never listens, so it accepts no connection.
int closed_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

// Headers are [name, value] pairs and the first match wins. An empty value looks like an absent
// header here; has_recorded_header tells them apart.
std::string recorded_header(const nlohmann::json& request, std::string_view name) {
    for (const auto& h : request.at("headers"))
        if (support::equals_ignore_ascii_case(h[0].get<std::string>(), name)) return h[1].get<std::string>();
    return {};
}

bool has_recorded_header(const nlohmann::json& request, std::string_view name) {
    for (const auto& h : request.at("headers"))
        if (support::equals_ignore_ascii_case(h[0].get<std::string>(), name)) return true;
    return false;
}

std::string from_hex(std::string_view hex) {
    std::string out;
    // Two digits make one byte, so "4a6f" gives "Jo"; an odd last digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// The blank line ends the event. dump() without indentation escapes line feeds inside strings, so
// the data stays on one line.
std::string sse(const nlohmann::json& envelope) { return "data: " + envelope.dump() + "\n\n"; }

}  // namespace zarvik::testing

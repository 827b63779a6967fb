#pragma once
// Starts a private zarvik-devservice on a free loopback port for the tests
// of one binary, and talks to its control endpoint.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarvik::testing {

class DevServiceProcess {
public:
    explicit DevServiceProcess(std::vector<std::string> extra_args = {"--pace-ms", "0"});
    ~DevServiceProcess();
    DevServiceProcess(const DevServiceProcess&) = delete;
    DevServiceProcess& operator=(const DevServiceProcess&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path) const;

    // Queues scripted replies (an object or an array of them).
    void script(const nlohmann::json& replies);
    void release(const std::string& gate);
    void reset();
    // Every request the service saw since the last reset, oldest first.
    nlohmann::json requests();

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int port_ = 0;
};

// A loopback port with nothing listening on it.
int closed_port();

// The value of a recorded request's header, compared without case; empty if absent.
std::string recorded_header(const nlohmann::json& request, std::string_view name);
bool has_recorded_header(const nlohmann::json& request, std::string_view name);

std::string from_hex(std::string_view hex);

// One server-sent-event line carrying `envelope`.
std::string sse(const nlohmann::json& envelope);

}  // namespace zarvik::testing

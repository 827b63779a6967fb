#pragma once
// The local development service: what the program talks to when no real
// service is configured, and what the integration tests script.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace zarvik::devservice {

struct Options {
    std::string host = "127.0.0.1";
    int port = 3005;                      // 0 picks a free port
    std::vector<std::string> keys;        // accepted API keys
    int pace_ms = 25;                     // pause between streamed pieces
    int64_t starting_credits = 1000;
};

class DevService {
public:
    explicit DevService(Options options);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Binds; returns the port, or -1.
    int bind();
    // Serves until stop().
    void run();
    // Safe from any thread; wakes every waiting reply.
    void stop();

    // One scripted reply, queued through the control endpoint.
    struct Script;

private:
    void handle_key_check(const httplib::Request& req, httplib::Response& res);
    void handle_question(const httplib::Request& req, httplib::Response& res, bool voice);
    void handle_settings(const httplib::Request& req, httplib::Response& res);
    bool authorised(const httplib::Request& req, httplib::Response& res);
    void record(const httplib::Request& req);
    bool play_script(const httplib::Request& req, httplib::Response& res);
    void stream_lines(httplib::Response& res, std::vector<std::string> lines);
    // Waits up to `ms`; false when the service is stopping.
    bool pause(int64_t ms);
    bool wait_gate(const std::string& gate);

    void install_control();

    Options options_;
    httplib::Server server_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<std::shared_ptr<Script>> scripts_;
    std::set<std::string> open_gates_;
    nlohmann::json recorded_ = nlohmann::json::array();
    nlohmann::json last_settings_;
    int64_t credits_;
};

// The key a fresh checkout works with, printed at start.
inline constexpr const char* kDefaultDevKey = "zarvik-dev-key";

}  // namespace zarvik::devservice

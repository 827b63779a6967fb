// zarvik-devservice: the local development service on 127.0.0.1.
//
//   zarvik-devservice [--host H] [--port N] [--key K]... [--keys-file F]
//                     [--default-key K] [--no-default-key] [--pace-ms N]
//
// --port 0 picks a free port. The first line on standard output names the
// address it listens on, so scripts and tests can read the port from it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "dev_service.h"
#include "support/text.h"

namespace {

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "zarvik-devservice: %s\n"
                 "usage: zarvik-devservice [--host H] [--port N] [--key K]... [--keys-file F]\n"
                 "                         [--default-key K] [--no-default-key] [--pace-ms N]\n",
                 why);
    std::exit(2);
}

int number(const char* text, const char* flag) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535) usage((std::string("bad value for ") + flag).c_str());
    return int(v);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarvik;
    devservice::Options options;
    std::string default_key = devservice::kDefaultDevKey;
    bool use_default_key = true;

    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing value for " + flag).c_str());
            return argv[++i];
        };
        if (flag == "--host") {
            options.host = value();
        } else if (flag == "--port") {
            options.port = number(value(), "--port");
        } else if (flag == "--key") {
            options.keys.push_back(value());
        } else if (flag == "--keys-file") {
            std::ifstream in(value());
            if (!in) usage("cannot read the keys file");
            for (std::string line; std::getline(in, line);) {
                std::string_view key = support::trim(line);
                if (!key.empty() && key.front() != '#') options.keys.emplace_back(key);
            }
        } else if (flag == "--default-key") {
            default_key = value();
        } else if (flag == "--no-default-key") {
            use_default_key = false;
        } else if (flag == "--pace-ms") {
            options.pace_ms = number(value(), "--pace-ms");
        } else {
            usage(("unknown argument " + flag).c_str());
        }
    }
    if (use_default_key) options.keys.push_back(default_key);
    if (options.keys.empty()) usage("no API key would be accepted");

    // Signals are taken by one thread that stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    devservice::DevService service(options);
    int port = service.bind();
    if (port < 0) {
        std::fprintf(stderr, "zarvik-devservice: cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    std::thread([&service, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        service.stop();
    }).detach();

    std::printf("zarvik-devservice listening on http://%s:%d\n", options.host.c_str(), port);
    if (use_default_key) std::printf("Development API key: %s\n", default_key.c_str());
    std::printf("Accepting %zu API key(s). Stop with Ctrl+C.\n", options.keys.size());
    std::fflush(stdout);

    service.run();
    return 0;
}

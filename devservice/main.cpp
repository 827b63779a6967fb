// zarvik-devservice: the local development service on 127.0.0.1.
//
// --port 0 picks a free port. The first line on standard output names the
// address it listens on, so scripts and tests can read the port from it.
// `zarvik-devservice --help` lists every option.

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "dev_service.h"
#include "support/gnu_command_line.h"
#include "support/regular_file.h"
#include "support/text.h"
#include "support/version.h"

namespace {

constexpr const char* kProgram = "zarvik-devservice";

// A keys file holds one key per line; blank lines and lines starting with
// '#' are skipped. Only a regular file of at most 1 MiB is read; otherwise
// the reason why not.
std::optional<std::string> read_keys_file(const std::string& path, std::vector<std::string>& keys) {
    auto file = zarvik::support::read_regular_file(path, size_t{1} << 20);
    // The return value is the reason for failure, so nullopt at the end means success.
    if (file.kind != zarvik::support::RegularFile::Kind::Read) return file.why;
    std::string_view rest = file.bytes;
    while (!rest.empty()) {
        // A last line without a newline gives npos, which the minimum turns into the rest of the
        // text.
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view key = zarvik::support::trim(rest.substr(0, end));
        if (!key.empty() && key.front() != '#') keys.emplace_back(key);
        // Steps over the newline, clamped for a last line that has none: with "b" left, end is 1
        // and end + 1 would pass the end of the view.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarvik;
    devservice::Options options;
    std::string default_key = devservice::kDefaultDevKey;
    bool no_default_key = false;
    std::string keys_file;

    CLI::App app{"A local stand-in for the Zarvik service, for development and tests: it\n"
                 "accepts the development key unless told otherwise and answers every\n"
                 "question with a short Markdown report about the upload.",
                 kProgram};
    support::use_gnu_conventions(app);
    app.set_version_flag("--version", [] { return support::version_line(kProgram); },
                         "Print the version and exit");
    app.add_option("--host", options.host, "Address to listen on (default 127.0.0.1)")
        ->type_name("ADDRESS");
    app.add_option("--port", options.port, "Port to listen on (default 3005); 0 picks a free one")
        ->type_name("N")
        ->check(CLI::Range(0, 65535).description(""));
    // Each --key takes exactly one value, so it cannot swallow the arguments after it, and
    // take_all keeps every repetition instead of one.
    app.add_option("--key", options.keys, "Accept this API key as well; may be repeated")
        ->type_name("KEY")
        ->allow_extra_args(false)
        ->take_all();
    app.add_option("--keys-file", keys_file, "Accept the keys in FILE, one per line")->type_name("FILE");
    app.add_option("--default-key", default_key, "The development key (default zarvik-dev-key)")
        ->type_name("KEY");
    app.add_flag("--no-default-key", no_default_key, "Do not accept the development key");
    app.add_option("--pace-ms", options.pace_ms, "Pause between streamed pieces (default 25 ms)")
        ->type_name("N")
        ->check(CLI::Range(0, 60000).description(""));
    app.footer("The first line on standard output names the address it listens on.\n"
               "Stop it with Ctrl+C or SIGTERM.");

    if (auto status = support::parse_command_line(app, argc, argv, kProgram)) return *status;
    if (!keys_file.empty()) {
        if (auto why = read_keys_file(keys_file, options.keys))
            return support::usage_error(kProgram, "cannot read the keys file " + keys_file + ": " + *why);
    }
    // Added after the --key and --keys-file entries, so it joins them rather than replacing them.
    // With --no-default-key, a value given to --default-key goes unused.
    if (!no_default_key) options.keys.push_back(default_key);
    if (options.keys.empty()) return support::usage_error(kProgram, "no API key would be accepted");

    // Signals are taken by one thread that stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must happen before any thread starts, because new threads inherit the mask. A thread with
    // these signals unblocked could take one with the default action and end the process at once.
    // A signal that arrives before sigwait stays pending until then.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    devservice::DevService service(options);
    // Binding comes before the messages below so that they can name the real port, which with
    // --port 0 is known only now.
    int port = service.bind();
    if (port < 0) {
        std::fprintf(stderr, "%s: cannot listen on %s:%d\n", kProgram, options.host.c_str(), options.port);
        return 1;
    }
    // The signal set is copied, while the service is used by reference in main's frame. The thread
    // takes one signal, asks for the stop and ends.
    std::thread([&service, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        service.stop();
    }).detach();

    std::printf("zarvik-devservice listening on http://%s:%d\n", options.host.c_str(), port);
    if (!no_default_key) std::printf("Development API key: %s\n", default_key.c_str());
    std::printf("Accepting %zu API key(s). Stop with Ctrl+C.\n", options.keys.size());
    // Output to a pipe is buffered, and run() blocks, so without the flush a script waiting for
    // the address would not see it.
    std::fflush(stdout);

    // Blocks until the signal thread calls stop().
    service.run();
    return 0;
}

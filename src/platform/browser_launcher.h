#pragma once
// Opening a link in the user's browser.

#include <sys/types.h>

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zarvik::platform {

// Starts `xdg-open URL` with an argument vector (no shell) and returns at
// once. Children are reaped without waiting on later calls; a failure to
// start, or a non-zero exit, goes to `diagnostics` as one line.
class BrowserLauncher {
public:
    explicit BrowserLauncher(std::ostream& diagnostics);
    ~BrowserLauncher();
    BrowserLauncher(const BrowserLauncher&) = delete;
    BrowserLauncher& operator=(const BrowserLauncher&) = delete;

    // False when the opener could not be started.
    bool open(const std::string& url);
    // Collects children that have ended, without waiting.
    void reap();
    size_t running() const { return children_.size(); }

    // The program run for a URL; tests point it elsewhere.
    std::string opener = "xdg-open";

private:
    struct Child {
        pid_t pid;
        std::string url;
        std::string program;
    };
    std::ostream* diagnostics_;
    std::vector<Child> children_;
};

}  // namespace zarvik::platform

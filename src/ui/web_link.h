#pragma once
// The key setup window's link to the service's web panel, and opening it
// in the user's browser.

#include <sys/types.h>

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zarvik::ui {

// The public web origin the link points to (a build setting), e.g.
// "https://zarvik.com". Independent of the service base address.
std::string_view web_origin();

// "zarvik.com/panel/keys": the origin without its scheme, plus the page.
std::string key_panel_link_text(std::string_view origin);
// "https://zarvik.com/panel/keys"; a plain-HTTP origin is raised to HTTPS.
std::string key_panel_link_target(std::string_view origin);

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

}  // namespace zarvik::ui

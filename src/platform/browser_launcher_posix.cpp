/*
 * Starts the opener program for a URL as a child process and reports failures as lines on a
 * stream. open() records each child, and reap() later collects its exit status without blocking.
 * Reaping happens only on a call to open(), reap() or the destructor, so a failed exit may be
 * reported late.
 */
#include "platform/browser_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

extern char** environ;

namespace zarvik::platform {

namespace {
// Links opened but not yet reaped; more are refused until some end.
constexpr size_t kMaxRunning = 8;
}  // namespace

BrowserLauncher::BrowserLauncher(std::ostream& diagnostics) : diagnostics_(&diagnostics) {}

BrowserLauncher::~BrowserLauncher() { reap(); }

bool BrowserLauncher::open(const std::string& url) {
    reap();
    // Counted after reap(), so only children that have not ended take up places.
    if (children_.size() >= kMaxRunning) {
        *diagnostics_ << "Could not open " << url << ": too many browser launches still running\n";
        diagnostics_->flush();
        return false;
    }
    std::string program = opener;
    std::string arg = url;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = -1;
    // The error number is the return value, not errno.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        *diagnostics_ << "Could not open " << url << ": " << program << ": " << std::strerror(rc) << '\n';
        diagnostics_->flush();
        return false;
    }
    children_.push_back({pid, url, program});
    return true;
}

void BrowserLauncher::reap() {
    for (size_t i = 0; i < children_.size();) {
        int status = 0;
        pid_t got = waitpid(children_[i].pid, &status, WNOHANG);
        if (got == 0) {
            ++i;
            continue;
        }
        // On -1 there is no status to report, but the entry is still dropped, or it would hold a
        // place for good.
        if (got == children_[i].pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                *diagnostics_ << "Could not open " << children_[i].url << ": " << children_[i].program << " exited with status "
                              << WEXITSTATUS(status) << '\n';
            else if (WIFSIGNALED(status))
                *diagnostics_ << "Could not open " << children_[i].url << ": " << children_[i].program << " ended by signal "
                              << WTERMSIG(status) << '\n';
            diagnostics_->flush();
        }
        // The next child moves into slot i, so i stays: erasing 1 of 0, 1, 2 puts the old 2 at 1.
        children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace zarvik::platform

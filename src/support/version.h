#pragma once
// The version both programs print: the project version of the build, and the
// git description when it was built from a checkout.

#include <string>
#include <string_view>

namespace zarvik::support {

// "0.1.0"
std::string_view project_version();
// "2f0fadb-dirty", or empty when the build did not come from a checkout.
std::string_view git_description();

// "zarvik 0.1.0 (git 2f0fadb)" for `--version`.
inline std::string version_line(std::string_view program) {
    std::string line{program};
    line += ' ';
    line += project_version();
    if (!git_description().empty()) {
        line += " (git ";
        line += git_description();
        line += ')';
    }
    return line;
}

}  // namespace zarvik::support

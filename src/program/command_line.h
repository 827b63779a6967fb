#pragma once
// zarvik's command line: which service and which configuration file this run
// uses. Nothing here needs a display.

#include <optional>
#include <string>
#include <variant>

#include "config/config_file.h"

namespace zarvik::program {

struct ProgramOptions {
    std::string service_base;  // for api::derive_endpoints; empty = development service
    config::ConfigPlace config;
    bool doctor = false;  // print what the session offers and exit
    // --send ACTION: deliver the action to the running program and stop.
    std::optional<std::string> send;
};

// The options of this run, or the exit status when the program should stop
// now: 0 after --help or --version, 2 after a usage error (one line on
// standard error), including a service address that is not http(s).
std::variant<ProgramOptions, int> parse_command_line(int argc, char** argv);

}  // namespace zarvik::program

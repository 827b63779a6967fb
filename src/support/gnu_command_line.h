#pragma once
// Command-line handling shared by both programs, in the manner of GNU tools:
// --help starts with the usage line, --help and --version print to standard
// output and succeed, and a usage error is one line on standard error with
// exit status 2.

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace zarvik::support {

class GnuHelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
        std::stringstream out;
        out << make_usage(app, std::move(name)) << make_description(app) << make_positionals(app)
            << make_groups(app, mode) << make_subcommands(app, mode) << '\n'
            << make_footer(app);
        return out.str();
    }
};

// Usage first in --help; an option given twice takes its last value.
// Call before adding options.
inline void use_gnu_conventions(CLI::App& app) {
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.formatter(std::make_shared<GnuHelpFormatter>());
    app.get_formatter()->column_width(26);
}

// "zarvik: why (try --help)" on standard error; the exit status 2.
inline int usage_error(std::string_view program, std::string why) {
    for (char& c : why)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%.*s: %s (try --help)\n", int(program.size()), program.data(), why.c_str());
    return 2;
}

// Parses the command line. Empty when the program should go on; otherwise
// the exit status after --help, --version (0) or a usage error (2).
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                             std::string_view program) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(program, e.what());
    }
    return std::nullopt;
}

}  // namespace zarvik::support

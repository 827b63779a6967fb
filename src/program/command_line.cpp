/*
 * Turns argv into the options of a run, or into an exit status when the program should stop. The
 * parser fills a few local variables, and the service base and settings place are worked out from
 * them only after parsing. The --help footer makes the same calls on the same variables, so what
 * it prints is what the run would use.
 */
#include "program/command_line.h"

#include <cstdlib>
#include <optional>

#include "api/service_endpoints.h"
#include "app/control_commands.h"
#include "support/gnu_command_line.h"
#include "support/text.h"
#include "support/version.h"

namespace zarvik::program {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "zarvik";

// The switch has no default, so a compiler that checks enum switches can point out a rule added
// later; the last return serves a value outside the enumerators.
std::string describe(const config::ConfigPlace& place) {
    switch (place.rule) {
        case config::ConfigRule::Given: return "given by --config";
        case config::ConfigRule::Bundle: return "inside an application bundle";
        case config::ConfigRule::WorkingFolder: return "the working folder";
        case config::ConfigRule::UserConfig: return "the user's configuration folder";
    }
    return "";
}

// A blank base stands for the development service, so that origin is shown in its place. Anything
// else goes through url_without_userinfo first, because this text ends up on the terminal.
std::string shown_base(std::string_view base) {
    std::string_view trimmed = support::trim(base);
    return trimmed.empty() ? std::string(api::kDevServiceOrigin) + " (the development service)"
                           : api::url_without_userinfo(trimmed);
}

}  // namespace

std::variant<ProgramOptions, int> parse_command_line(int argc, char** argv) {
    // Left empty when the option is not given, which keeps that case apart from an option given
    // with empty text.
    std::optional<std::string> service;
    std::optional<std::string> config_file;
    bool doctor = false;
    std::optional<std::string> send;

    CLI::App app{"Keeps a small control bar above all windows; on a hotkey it asks the Zarvik\n"
                 "service about the screen under the bar or about what you say, and shows\n"
                 "the answer under the bar.",
                 kProgram};
    support::use_gnu_conventions(app);
    app.set_version_flag("--version", [] { return support::version_line(kProgram); },
                         "Print the version and exit");
    app.add_option("--service", service,
                   "Service base address for this run (http:// or https://)")
        ->type_name("URL");
    app.add_option("--config", config_file, "Read and write the settings in FILE")->type_name("FILE");
    app.add_flag("--doctor", doctor,
                 "Print what this desktop session offers (capture and hotkey paths, desktop portal, "
                 "keyring, the program's modules, service) and exit: 0 when a screenshot question can work");
    // Filled in the same loop as the help text, so the names shown and the names accepted cannot
    // differ.
    std::vector<std::string> action_names;
    // The actions named in the help, from the one table, a few to a line.
    std::string send_help = "Hand ACTION to the running Zarvik and exit (for desktop keyboard shortcuts):";
    // Counts the characters since the last line break, beginning with the heading.
    size_t line = send_help.size();
    for (const auto& entry : app::kControlActions) {
        action_names.emplace_back(entry.name);
        const bool first = action_names.size() == 1;
        // The 2 is for the separator. With 66 characters on the line, a name of 4 still fits (72)
        // and a name of 5 starts a new line (73). The first name always does, to leave the heading
        // by itself.
        if (first || line + entry.name.size() + 2 > 72) {
            send_help += first ? "\n" : ",\n";
            line = 0;
        } else {
            send_help += ", ";
            line += 2;
        }
        send_help += entry.name;
        line += entry.name.size();
    }
    app.add_option("--send", send, send_help)
        ->type_name("ACTION")
        ->check(CLI::IsMember(action_names));
    // The lambda refers to this function's locals, so it may run only while the function does; the
    // app that holds it is a local too.
    app.footer([&] {
        // Worked out when --help is asked for, with the options seen so far.
        std::optional<fs::path> given;
        if (config_file) given = fs::path(*config_file);
        const config::ConfigPlace place = config::config_place_for(config::system_config_path_facts(given));
        const char* variable = std::getenv(api::kServiceUrlVariable);
        auto base = api::choose_service_base(service, variable, api::build_service_base());
        std::string text;
        text += "This run would use:\n";
        text += "  settings  " + place.path.string() + " (" + describe(place) + ")\n";
        // A service address that cannot be used shows its error here, so --help still prints in
        // full.
        text += "  service   " + (base ? shown_base(*base) : base.error()) + "\n";
        text += "\nFiles:\n"
                "  config.json  the settings. From a build tree: in the working folder.\n"
                "               Installed: $XDG_CONFIG_HOME/zarvik/config.json, else\n"
                "               ~/.config/zarvik/config.json (folder created owner-only).\n"
                "               The API key is kept in the Secret Service keyring.\n"
                "\nEnvironment:\n"
                "  ZARVIK_SERVICE_URL  service base address when --service is not given\n"
                "  XDG_CONFIG_HOME     where an installed program keeps its settings\n"
                "  HOME                the home folder (~/.config when XDG_CONFIG_HOME is unset)\n"
                "  TMPDIR              folder of the short-lived screen capture file (/tmp)\n"
                "  DISPLAY             the X display the bar opens on\n"
                "  XDG_RUNTIME_DIR     holds the running program's control socket (--send)\n"
                "\nThe service address is built in as " + shown_base(api::build_service_base()) + ".\n"
                "See zarvik(1) for the hotkeys.";
        return text;
    });

    // A value means stop now, with that status. Checks on the values come later, so a bad service
    // address in the environment does not get in the way of --help or --version.
    if (auto status = support::parse_command_line(app, argc, argv, kProgram)) return *status;

    auto base = api::choose_service_base(service, std::getenv(api::kServiceUrlVariable),
                                         api::build_service_base());
    if (!base) return support::usage_error(kProgram, base.error());
    std::optional<fs::path> given;
    if (config_file) {
        // An option such as --config "" does set the variable, so the empty name has to be caught
        // here before it becomes an empty path.
        if (config_file->empty()) return support::usage_error(kProgram, "--config: the file name is empty");
        given = fs::path(*config_file);
    }
    // The values follow the order in which ProgramOptions declares its fields.
    return ProgramOptions{*base, config::config_place_for(config::system_config_path_facts(given)), doctor, send};
}

}  // namespace zarvik::program

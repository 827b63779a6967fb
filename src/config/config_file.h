#pragma once
// config.json: where it lives, reading it at start, writing it safely.

#include "config/app_config.h"
#include "platform/credential_store.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace zarvik::config {

// config.json is small; a bigger file is not ours to read or replace.
inline constexpr size_t kMaxConfigFileBytes = size_t(1) << 20;

// Which rule chose the configuration file.
enum class ConfigRule {
    Given,          // --config FILE
    Bundle,         // HOME/Library/Application Support/Zarvik/config.json
    WorkingFolder,  // config.json in the working folder
    UserConfig,     // $XDG_CONFIG_HOME/zarvik/config.json, else ~/.config/zarvik/config.json
};

struct ConfigPlace {
    std::filesystem::path path;
    ConfigRule rule = ConfigRule::WorkingFolder;
    friend bool operator==(const ConfigPlace&, const ConfigPlace&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ConfigPlace& p) {
        return out << p.path << " (rule " << int(p.rule) << ")";
    }
};

// What the choice of the file depends on.
struct ConfigPathFacts {
    std::optional<std::filesystem::path> given;       // --config FILE
    std::optional<std::filesystem::path> executable;  // from /proc/self/exe
    bool build_tree = false;                          // the executable's folder holds CMakeCache.txt
    const char* home = nullptr;                       // HOME, null when unset
    const char* xdg_config_home = nullptr;            // XDG_CONFIG_HOME, null when unset
    std::optional<std::filesystem::path> working_folder;
};

// In this order:
// - a file given on the command line (made absolute against the working folder);
// - the executable sits inside a folder whose name ends with ".app" and HOME
//   is set: HOME/Library/Application Support/Zarvik/config.json;
// - the executable runs from its build tree (make run, the tests), from a
//   bundle while HOME is unset, or its path is unknown: config.json in the
//   working folder ("." if unknown);
// - an installed executable: $XDG_CONFIG_HOME/zarvik/config.json when that
//   variable holds an absolute path, else HOME/.config/zarvik/config.json;
//   with neither, the working folder as above.
ConfigPlace config_place_for(const ConfigPathFacts& facts);
// The facts of this process, with `given` from the command line.
ConfigPathFacts system_config_path_facts(std::optional<std::filesystem::path> given = std::nullopt);
// The path for this process, nothing given.
std::filesystem::path config_path();

// Creates the folder of a file chosen by the UserConfig rule, each missing
// component with mode 0700 (the file's folder and a missing
// XDG_CONFIG_HOME or ~/.config alike). An existing folder keeps its mode.
Status make_private_folder(const std::filesystem::path& folder);

// Always gives a record:
// - no readable file, or bytes that are not UTF-8: the defaults (with the
//   stored key) are written, and returned;
// - a file that does not parse: the defaults (with the stored key), the file
//   itself left as it is;
// - otherwise the file's record, api_key from the store. A key still found in
//   the file wins and moves into the store.
// A file with unusable content is first copied to "config.json.bak" beside
// it, with one line on standard error.
AppConfig load_config(const std::filesystem::path& path, platform::CredentialStore& store);

// Writes the record in the pretty form, api_key as "" (the key goes to the
// store when it differs, an empty key removes it). Folders are created. The
// file is replaced atomically (same-folder temporary, fsync, rename), is
// owner-only (0600) whatever it was before (it holds the key when no store
// can keep it), and a symbolic link is written through to its target.
// Fails with the operating system's description, e.g. "Permission denied".
Status save_config(const std::filesystem::path& path, const AppConfig& config,
                   platform::CredentialStore& store);

// The atomic replacement save_config uses, for any bytes.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);


}  // namespace zarvik::config

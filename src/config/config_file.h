#pragma once
// config.json: where it lives, reading it at start, writing it safely.

#include "config/app_config.h"
#include "platform/credential_store.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zarvik::config {

// HOME/Library/Application Support/Zarvik/config.json when the executable
// (from /proc/self/exe) sits inside a folder whose name ends with ".app" and
// HOME is set; otherwise config.json in the working folder ("." if unknown).
std::filesystem::path config_path();
// The same rule on given facts; `home` null means HOME is not set.
std::filesystem::path config_path_for(const std::optional<std::filesystem::path>& executable,
                                      const char* home,
                                      const std::optional<std::filesystem::path>& working_folder);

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
// file is replaced atomically (same-folder temporary, fsync, rename), keeps
// its permission bits, and a symbolic link is written through to its target.
// Fails with the operating system's description, e.g. "Permission denied".
Status save_config(const std::filesystem::path& path, const AppConfig& config,
                   platform::CredentialStore& store);

// The atomic replacement save_config uses, for any bytes.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);


}  // namespace zarvik::config

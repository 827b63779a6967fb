#pragma once
// When config.json is written while the program runs: the throttled
// autosave after settings edits, and the immediate writes (window position,
// accepted key, quit hotkey replacement). All on the GUI thread; the clock is
// a parameter so the rules can be driven without waiting.

#include "config/app_config.h"
#include "config/config_writer.h"
#include "platform/credential_store.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zarvik::config {

using Clock = std::chrono::steady_clock;

inline constexpr auto kAutosaveInterval = std::chrono::milliseconds(3000);
inline constexpr auto kSavedShownFor = std::chrono::milliseconds(2200);
inline constexpr auto kFailedShownFor = std::chrono::milliseconds(4200);
inline constexpr auto kPositionSaveInterval = std::chrono::milliseconds(250);

// What the settings window reports about the file.
struct SettingsSyncState {
    enum class Kind { None, Saving, Saved, Failed };
    Kind kind = Kind::None;
    std::string message;   // Failed only: the error text
    Clock::time_point time{};  // Saved and Failed: when the autosave ran
};

// "Saving", "Saved", "Save failed: <message>", or "" for None.
std::string sync_state_text(const SettingsSyncState& state);

// The file bookkeeping the frame loop keeps in its application state.
struct ConfigFileState {
    std::filesystem::path path;
    bool sync_requested = false;
    Clock::time_point last_autosave{};
    std::optional<WindowPosition> last_saved_position;
    Clock::time_point last_position_save{};
    SettingsSyncState sync_state;
    // The autosave handed to the writer and not yet answered, with the copy written.
    std::optional<ConfigWriter::Ticket> autosave_ticket;
    std::optional<AppConfig> autosave_record;
};

// Both times start at the program's start; the last position is the one read.
ConfigFileState make_config_file_state(std::filesystem::path path, const AppConfig& config,
                                       Clock::time_point start);

// An edit waits for the autosave: flag set, state Saving (a Failed message goes).
void request_settings_sync(ConfigFileState& state);

enum class AutosaveOutcome {
    Idle,    // nothing requested, or fewer than 3000 ms since the last autosave
    Saved,   // the file was written
    Failed,  // the write failed; sync_state holds the error
};

// After a Saved outcome the frame loop starts the settings synchronisation
// with a copy of the record when this is true.
bool should_sync_settings(AutosaveOutcome outcome, const AppConfig& config, bool key_valid);

// Once per frame, after the autosave: Saved older than 2.2 s and Failed older
// than 4.2 s return to None.
void expire_sync_state(ConfigFileState& state, Clock::time_point now);

// Every write is handed to `writer`, so a frame never waits for the disk or
// the credential store; with an inline writer it is done within the call.
//
// autosave_step runs once per frame. It first takes the outcome of an
// earlier autosave: Saved or Failed with `now`, and `written` (when given)
// receives the copy that was written, for the settings sync. Then, when an
// edit has waited 3000 ms since the last autosave, it hands the record to
// the writer; an inline writer's answer comes in the same call. While a
// newer edit waits, a successful write leaves the state at Saving.
AutosaveOutcome autosave_step(ConfigFileState& state, const AppConfig& config, ConfigWriter& writer,
                              Clock::time_point now, std::optional<AppConfig>* written = nullptr);

// Once per frame with the main window's outer top-left, when known. Records
// and writes it when it moved by more than one point (or none was recorded)
// and 250 ms have passed since the last recording. Errors are ignored.
// True when it wrote.
bool save_position_if_moved(ConfigFileState& state, AppConfig& config,
                            std::optional<WindowPosition> top_left, ConfigWriter& writer,
                            Clock::time_point now);

// A key check succeeded for `checked_key`: when it differs from api_key (both
// trimmed), it becomes api_key and is stored and written at once. True when
// it changed.
bool accept_api_key(const ConfigFileState& state, AppConfig& config, std::string_view checked_key,
                    ConfigWriter& writer);

// Writes the live record now, ignoring errors (start-up write-back, "save
// configuration").
void save_now(const ConfigFileState& state, const AppConfig& config, ConfigWriter& writer);

}  // namespace zarvik::config

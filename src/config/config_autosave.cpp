/*
 * Decides when the settings record goes to the writer and what the settings window says about it.
 * An edit raises sync_requested; autosave_step later turns that into one write, keeping its ticket
 * and a copy of the record, and collect matches the writer's answer to the ticket in the same call
 * or a later one. Only one autosave is in flight at a time, so one ticket and one copy are enough.
 * The writes for a moved window, an accepted key and save_now drop their ticket, so their results
 * never reach sync_state.
 */
#include "config/config_autosave.h"

#include "config/config_file.h"
#include "support/text.h"

namespace zarvik::config {

std::string sync_state_text(const SettingsSyncState& state) {
    switch (state.kind) {
        case SettingsSyncState::Kind::Saving: return "Saving";
        case SettingsSyncState::Kind::Saved: return "Saved";
        case SettingsSyncState::Kind::Failed: return "Save failed: " + state.message;
        case SettingsSyncState::Kind::None: break;
    }
    return "";
}

ConfigFileState make_config_file_state(std::filesystem::path path, const AppConfig& config,
                                       Clock::time_point start) {
    ConfigFileState state;
    state.path = std::move(path);
    state.last_autosave = start;
    state.last_saved_position = config.main_position;
    state.last_position_save = start;
    return state;
}

void request_settings_sync(ConfigFileState& state) {
    state.sync_requested = true;
    state.sync_state = SettingsSyncState{SettingsSyncState::Kind::Saving, {}, {}};
}

bool should_sync_settings(AutosaveOutcome outcome, const AppConfig& config, bool key_valid) {
    return outcome == AutosaveOutcome::Saved && key_valid && !support::trim(config.api_key).empty();
}

void expire_sync_state(ConfigFileState& state, Clock::time_point now) {
    auto& s = state.sync_state;
    if ((s.kind == SettingsSyncState::Kind::Saved && now - s.time > kSavedShownFor) ||
        (s.kind == SettingsSyncState::Kind::Failed && now - s.time > kFailedShownFor))
        s = SettingsSyncState{};
}


namespace {

// Applies the answer to the autosave in flight, if it came.
AutosaveOutcome collect(ConfigFileState& state, ConfigWriter& writer, Clock::time_point now,
                        std::optional<AppConfig>* written) {
    AutosaveOutcome outcome = AutosaveOutcome::Idle;
    for (auto& done : writer.take_finished()) {
        if (!state.autosave_ticket || done.ticket != *state.autosave_ticket) continue;  // an immediate write
        state.autosave_ticket.reset();
        if (done.status) {
            // A newer edit waiting keeps the state at Saving until its own write.
            if (!state.sync_requested) state.sync_state = SettingsSyncState{SettingsSyncState::Kind::Saved, {}, now};
            outcome = AutosaveOutcome::Saved;
        } else {
            state.sync_state = SettingsSyncState{SettingsSyncState::Kind::Failed, done.status.error(), now};
            outcome = AutosaveOutcome::Failed;
        }
        // Filled after a failure too, so the caller has to go by the outcome and not by whether
        // this holds a value.
        if (written) *written = std::move(state.autosave_record);
        state.autosave_record.reset();
    }
    return outcome;
}

}  // namespace

AutosaveOutcome autosave_step(ConfigFileState& state, const AppConfig& config, ConfigWriter& writer,
                              Clock::time_point now, std::optional<AppConfig>* written) {
    if (AutosaveOutcome earlier = collect(state, writer, now, written); earlier != AutosaveOutcome::Idle)
        return earlier;
    // An edit made during a write stays in sync_requested and gets its turn once the answer is in.
    if (!state.sync_requested || state.autosave_ticket) return AutosaveOutcome::Idle;
    if (now - state.last_autosave < kAutosaveInterval) return AutosaveOutcome::Idle;
    // Cleared before collect runs: with an inline writer, a flag still set would look like a newer
    // edit and keep the state at Saving.
    state.sync_requested = false;
    state.last_autosave = now;
    state.autosave_record = config;
    state.autosave_ticket = writer.write(state.path, config);
    return collect(state, writer, now, written);
}

bool save_position_if_moved(ConfigFileState& state, AppConfig& config, std::optional<WindowPosition> top_left,
                            ConfigWriter& writer, Clock::time_point now) {
    if (!top_left) return false;
    if (state.last_saved_position) {
        float dx = top_left->x - state.last_saved_position->x;
        float dy = top_left->y - state.last_saved_position->y;
        // Squares are compared, so no root is needed: a move of (1, 0) gives 1 and is ignored, (1,
        // 1) gives 2 and counts. The distance is from the last recorded place, so a slow drift
        // adds up.
        if (dx * dx + dy * dy <= 1.0f) return false;
    }
    // Nothing is recorded when it is too early, so a later frame measures the move again.
    if (now - state.last_position_save < kPositionSaveInterval) return false;
    state.last_saved_position = top_left;
    state.last_position_save = now;
    config.main_position = top_left;
    writer.write(state.path, config);
    return true;
}

bool accept_api_key(const ConfigFileState& state, AppConfig& config, std::string_view checked_key,
                    ConfigWriter& writer) {
    if (support::trim(checked_key) == support::trim(config.api_key)) return false;
    config.api_key = std::string(checked_key);
    writer.write(state.path, config);
    return true;
}

// The state is const here, so a waiting edit keeps its flag and still gets its own autosave.
void save_now(const ConfigFileState& state, const AppConfig& config, ConfigWriter& writer) {
    writer.write(state.path, config);
}

}  // namespace zarvik::config

#include "app/hotkey_registration.h"

namespace zarvik::app {

namespace {

using config::has_feature;

const platform::HotkeyBinding& binding_of(const HotkeyBindings& b, HotkeyAction a) {
    return b[size_t(a)];
}

// The manager, created when it is missing; null when it cannot be (logged).
platform::GlobalHotkeyManager* ready_manager(HotkeyRegistration& state, std::ostream& log) {
    if (auto made = ensure_hotkey_manager(state.manager, state.create_manager); !made) {
        log << "Failed to initialize hotkey manager: " << made.error() << '\n' << std::flush;
        return nullptr;
    }
    return state.manager.get();
}

// register_bindings with the screenshot and voice keys the account allows.
Result<RegisteredBindings> register_allowed(platform::GlobalHotkeyManager& manager,
                                            const HotkeyBindings& bindings,
                                            std::span<const std::string> features,
                                            std::ostream& log) {
    return register_bindings(manager, bindings, has_feature(features, config::kFeatureScreenshot),
                             has_feature(features, config::kFeatureVoice), log);
}

// Takes over a successful registration: its bindings, the show/hide id and a
// moved quit key, which is stored and saved at once.
void adopt(HotkeyRegistration& state, config::AppConfig& config, const RegisteredBindings& result,
           const SaveConfig& save_config) {
    state.bindings = result.bindings;
    state.show_hide_id->store(binding_of(state.bindings, HotkeyAction::ShowHide).id);
    if (result.quit_text) {
        config.hotkeys.quit = *result.quit_text;
        if (save_config) save_config(config);
    }
}

}  // namespace

// What each action is called where the desktop binds by name (the ids are
// the actions of `zarvik --send`), and what its dialog says about it.
platform::HotkeyPurpose hotkey_purpose(HotkeyAction action) {
    switch (action) {
    case HotkeyAction::ShowHide: return {"show-hide", "Show or hide Zarvik"};
    case HotkeyAction::Screenshot: return {"screenshot", "Ask Zarvik about the screen"};
    case HotkeyAction::Voice: return {"voice", "Hold to ask Zarvik by voice"};
    case HotkeyAction::CloseResponse: return {"close-response", "Close Zarvik's answer"};
    case HotkeyAction::Quit: return {"quit", "Quit Zarvik"};
    }
    return {"", ""};
}

Result<HotkeyRegistration> make_hotkey_registration(HotkeyManagerFactory create,
                                                    const config::HotkeyConfig& hotkeys) {
    HotkeyRegistration state;
    state.create_manager = std::move(create);
    if (!state.create_manager) return fail("no hotkey facility");
    auto made = state.create_manager();
    if (!made) return fail(made.error());  // the start-up message adds its own words
    state.manager = std::move(*made);
    state.bindings = build_bindings(hotkeys);
    state.show_hide_id->store(binding_of(state.bindings, HotkeyAction::ShowHide).id);
    return state;
}

Status ensure_hotkey_manager(platform::HotkeyManagerPtr& manager,
                             const HotkeyManagerFactory& create) {
    if (manager) return {};
    if (!create) return fail("global hotkeys unavailable: no hotkey facility");
    auto made = create();
    if (!made) return fail("global hotkeys unavailable: " + made.error());
    manager = std::move(*made);
    return {};
}

Result<RegisteredBindings> register_bindings(platform::GlobalHotkeyManager& manager,
                                             const HotkeyBindings& bindings,
                                             bool screenshot_allowed, bool voice_allowed,
                                             std::ostream& log) {
    RegisteredBindings out{bindings, std::nullopt};
    auto reg = [&](HotkeyAction a) { return manager.register_named(binding_of(bindings, a), hotkey_purpose(a)); };

    if (auto r = reg(HotkeyAction::ShowHide); !r) return fail("show/hide hotkey: " + r.error());
    if (screenshot_allowed)
        if (auto r = reg(HotkeyAction::Screenshot); !r)
            return fail("screenshot hotkey: " + r.error());
    if (voice_allowed)
        if (auto r = reg(HotkeyAction::Voice); !r)
            log << "Voice hotkey unavailable (" << binding_of(bindings, HotkeyAction::Voice).id
                << "): " << r.error() << '\n'
                << std::flush;
    if (auto r = reg(HotkeyAction::CloseResponse); !r)
        return fail("close-response hotkey: " + r.error());

    if (!reg(HotkeyAction::Quit)) {
        const std::pair<const char*, const char*> chain[] = {{"CmdOrCtrl+KeyP", "P"},
                                                             {"CmdOrCtrl+KeyO", "O"}};
        for (auto [text, stored] : chain) {
            auto parsed = platform::parse_hotkey(text);
            // The configured key was refused just now: do not ask again.
            if (!parsed || *parsed == binding_of(bindings, HotkeyAction::Quit)) continue;
            if (manager.register_named(*parsed, hotkey_purpose(HotkeyAction::Quit))) {
                out.bindings[size_t(HotkeyAction::Quit)] = *parsed;
                out.quit_text = stored;
                break;
            }
        }
    }
    return out;
}

void apply_hotkeys(HotkeyRegistration& state, config::AppConfig& config,
                   std::span<const std::string> features, const SaveConfig& save_config,
                   std::ostream& log) {
    if (state.registered) return;
    auto* manager = ready_manager(state, log);
    if (!manager) return;
    // A previous failed attempt may still hold some of these with the system.
    if (state.leftovers) unregister_hotkeys(state);

    HotkeyBindings bindings = build_bindings(config.hotkeys);
    auto result = register_allowed(*manager, bindings, features, log);
    if (!result) {
        log << "Failed to register hotkeys: " << result.error() << '\n' << std::flush;
        state.leftovers = bindings;
        return;
    }
    state.registered = true;
    adopt(state, config, *result, save_config);
}

void rebind_hotkeys(HotkeyRegistration& state, config::AppConfig& config,
                    std::span<const std::string> features, const SaveConfig& save_config,
                    std::ostream& log) {
    HotkeyBindings fresh = build_bindings(config.hotkeys);
    const auto& h = config.hotkeys;
    log << "Apply hotkeys: show_hide=" << h.show_hide << " screenshot=" << h.screenshot
        << " voice=" << h.voice << " close=" << h.close_response << " quit=" << h.quit << '\n'
        << std::flush;
    if (fresh == state.bindings) return;
    if (!state.registered) {
        state.bindings = fresh;
        state.show_hide_id->store(binding_of(fresh, HotkeyAction::ShowHide).id);
        return;
    }
    auto* manager = ready_manager(state, log);
    if (!manager) return;
    for (const auto& b : state.bindings) (void)manager->unregister_hotkey(b);
    auto result = register_allowed(*manager, fresh, features, log);
    if (!result) {
        log << "Failed to register hotkeys: " << result.error() << '\n' << std::flush;
        // Drop what the failed attempt did register first, or keys the old
        // and new sets share would refuse the restore and leave it half done.
        for (const auto& b : fresh) (void)manager->unregister_hotkey(b);
        (void)register_allowed(*manager, state.bindings, features, log);
        return;
    }
    adopt(state, config, *result, save_config);
}

void unregister_hotkeys(HotkeyRegistration& state) {
    if (!state.manager) {
        state.registered = false;
        state.leftovers.reset();
        return;
    }
    if (state.registered)
        for (const auto& b : state.bindings) (void)state.manager->unregister_hotkey(b);
    if (state.leftovers)
        for (const auto& b : *state.leftovers) (void)state.manager->unregister_hotkey(b);
    state.registered = false;
    state.leftovers.reset();
}

}  // namespace zarvik::app

/*
 * Checks how hotkey bindings are registered with a platform manager, rebound when the settings
 * change, and how the resulting events are routed. A fake manager records calls, refuses chosen
 * keys and emits events on demand. Some tests call register_bindings directly, while the fixtures
 * keep a HotkeyRegistration and drive it through apply, rebind and unregister. That state holds
 * the manager, the current bindings and a shared show/hide id; the forwarder compares such an id
 * with incoming events to choose between toggling visibility and passing the event on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "app/hotkey_forwarder.h"
#include "app/hotkey_registration.h"
#include "fakes/fake_hotkeys.h"

namespace zarvik::app {
namespace {

using platform::FakeHotkeyManager;
using platform::HotkeyEvent;
using platform::HotkeyState;
using platform::parse_hotkey;

// Dereferences the parse result unchecked, so the text must be one the parser accepts.
platform::HotkeyBinding bind(const char* text) { return *parse_hotkey(text); }

HotkeyBindings defaults() { return build_bindings(config::HotkeyConfig{}); }

// A feature that is off only loses its registration: the returned bindings still hold all five
// entries, so their positions stay fixed.
TEST(RegisterBindings, OrderFollowsFeatures) {
    struct Case {
        bool screenshot, voice;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, true, {"register Control+KeyH", "register Control+KeyQ", "register Control+KeyV",
                      "register Control+KeyX", "register Control+KeyP"}},
        {false, true, {"register Control+KeyH", "register Control+KeyV", "register Control+KeyX",
                       "register Control+KeyP"}},
        {true, false, {"register Control+KeyH", "register Control+KeyQ", "register Control+KeyX",
                       "register Control+KeyP"}},
        {false, false, {"register Control+KeyH", "register Control+KeyX", "register Control+KeyP"}},
    };
    for (const auto& c : cases) {
        FakeHotkeyManager fake;
        std::ostringstream log;
        auto r = register_bindings(fake, defaults(), c.screenshot, c.voice, log);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(r->bindings, defaults());
        EXPECT_FALSE(r->quit_text);
        EXPECT_EQ(log.str(), "");
    }
}

// Registration follows binding order, so close-response is the fourth attempt after H, Q and V,
// and quit is not reached. The refused attempt counts in calls but not in registered, which leaves
// 4 - 1 = 3 keys held for the caller to release.
TEST(RegisterBindings, RefusalsStopWithTheirPrefix) {
    struct Case {
        const char* refused;
        const char* error;
        size_t calls;  // registrations attempted before stopping
    };
    const Case cases[] = {
        {"CmdOrCtrl+KeyH", "show/hide hotkey: taken", 1},
        {"CmdOrCtrl+KeyQ", "screenshot hotkey: taken", 2},
        {"CmdOrCtrl+KeyX", "close-response hotkey: taken", 4},
    };
    for (const auto& c : cases) {
        FakeHotkeyManager fake;
        fake.refuse(bind(c.refused), "taken");
        auto r = register_bindings(fake, defaults(), true, true);
        ASSERT_FALSE(r.has_value()) << c.refused;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(fake.calls.size(), c.calls);
        EXPECT_EQ(fake.registered.size(), c.calls - 1);  // nothing undone
    }
}

// A voice conflict does not stop the run: the other four keys are still registered.
TEST(RegisterBindings, VoiceRefusalIsOnlyLogged) {
    FakeHotkeyManager fake;
    fake.refuse(bind("CmdOrCtrl+KeyV"), "busy");
    std::ostringstream log;
    auto r = register_bindings(fake, defaults(), true, true, log);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(log.str(), "Voice hotkey unavailable (" + std::to_string(bind("CmdOrCtrl+KeyV").id) +
                             "): busy\n");
    EXPECT_EQ(fake.registered.size(), 4u);
}

TEST(RegisterBindings, QuitFallsBackToPThenO) {
    struct Case {
        std::vector<const char*> refused;
        const char* quit;  // configured quit text
        std::optional<std::string> text;
        const char* bound;
    };
    // With P configured and refused, the next try is O. When both fail, the call still succeeds
    // and the binding keeps its configured value without being registered, so an empty quit_text
    // alone does not prove that quit works.
    const Case cases[] = {
        {{"CmdOrCtrl+Escape"}, "ESC", "P", "CmdOrCtrl+KeyP"},
        {{"CmdOrCtrl+KeyP"}, "P", "O", "CmdOrCtrl+KeyO"},
        {{"CmdOrCtrl+Escape", "CmdOrCtrl+KeyP"}, "ESC", "O", "CmdOrCtrl+KeyO"},
        {{"CmdOrCtrl+KeyP", "CmdOrCtrl+KeyO"}, "P", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quit);
        FakeHotkeyManager fake;
        for (auto t : c.refused) fake.refuse(bind(t), "taken");
        config::HotkeyConfig h;
        h.quit = c.quit;
        std::ostringstream log;
        auto r = register_bindings(fake, build_bindings(h), true, true, log);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->quit_text, c.text);
        auto quit = r->bindings[size_t(HotkeyAction::Quit)];
        EXPECT_EQ(quit, c.bound ? bind(c.bound) : build_bindings(h)[4]);
        EXPECT_EQ(fake.is_registered(quit), c.bound != nullptr);
        EXPECT_EQ(log.str(), "");
        auto calls = fake.calls;  // a refused key is not tried again
        // Sorting puts equal calls side by side, which adjacent_find needs to detect a repeat.
        std::sort(calls.begin(), calls.end());
        EXPECT_EQ(std::adjacent_find(calls.begin(), calls.end()), calls.end());
    }
}

// The fake pointer refers to the manager that state owns, so it is valid only while that manager
// lives. SetUp fills it when the factory runs, which lets tests refuse keys before the first
// apply.
struct ApplyFixture : ::testing::Test {
    FakeHotkeyManager* fake = nullptr;
    HotkeyRegistration state;
    config::AppConfig config;
    std::vector<std::string> features{"screenshot", "Voice"};
    std::vector<std::string> saved_quits;
    std::ostringstream log;

    void SetUp() override {
        auto made = make_hotkey_registration(
            [this]() -> Result<platform::HotkeyManagerPtr> {
                auto m = std::make_unique<FakeHotkeyManager>();
                fake = m.get();
                return platform::HotkeyManagerPtr(std::move(m));
            },
            config.hotkeys);
        ASSERT_TRUE(made.has_value());
        state = std::move(*made);
    }
    void apply() {
        // Each entry in saved_quits is one run of the save callback, with the quit text at that
        // moment.
        apply_hotkeys(state, config, features,
                      [this](const config::AppConfig& c) { saved_quits.push_back(c.hotkeys.quit); },
                      log);
    }
};

// SetUp built the state with the default H, so the id for J shows that apply reads the
// configuration anew and publishes the result.
TEST_F(ApplyFixture, RegistersOnceAndPublishesShowHideId) {
    config.hotkeys.show_hide = "J";
    apply();
    EXPECT_TRUE(state.registered);
    EXPECT_EQ(fake->registered.size(), 5u);  // features matched ignoring case
    EXPECT_EQ(state.show_hide_id->load(), bind("CmdOrCtrl+KeyJ").id);
    EXPECT_EQ(state.bindings[0], bind("CmdOrCtrl+KeyJ"));
    apply();  // already registered: nothing happens
    EXPECT_EQ(fake->calls.size(), 5u);
    unregister_hotkeys(state);
    EXPECT_FALSE(state.registered);
    EXPECT_TRUE(fake->registered.empty());
    EXPECT_TRUE(saved_quits.empty());
    EXPECT_EQ(log.str(), "");
}

// A fallback changes the live binding, the quit text in the configuration and the saved copy
// together, and the single entry shows one save.
TEST_F(ApplyFixture, MovedQuitKeyIsStoredAndSaved) {
    fake->refuse(bind("CmdOrCtrl+KeyP"), "taken");
    apply();
    EXPECT_TRUE(state.registered);
    EXPECT_EQ(config.hotkeys.quit, "O");
    EXPECT_EQ(saved_quits, std::vector<std::string>{"O"});
    EXPECT_EQ(state.bindings[4], bind("CmdOrCtrl+KeyO"));
}

// J, Q and V are registered before X is refused, yet bindings and the published id still name H. A
// false registered flag therefore does not mean that the manager holds no keys.
TEST_F(ApplyFixture, FailureLogsAndKeepsBindings) {
    config.hotkeys.show_hide = "J";
    fake->refuse(bind("CmdOrCtrl+KeyX"), "taken");
    auto before = state.bindings;
    apply();
    EXPECT_FALSE(state.registered);
    EXPECT_EQ(state.bindings, before);
    EXPECT_EQ(state.show_hide_id->load(), bind("CmdOrCtrl+KeyH").id);
    EXPECT_EQ(log.str(), "Failed to register hotkeys: close-response hotkey: taken\n");
    EXPECT_TRUE(fake->is_registered(bind("CmdOrCtrl+KeyJ")));  // left as it was

    // Once the conflict is gone, the next attempt must not trip over its own leftovers.
    fake->allow(bind("CmdOrCtrl+KeyX"));
    // Has to release the keys left by the failed attempt, even though registered is false and
    // bindings does not list J.
    unregister_hotkeys(state);
    apply();
    EXPECT_TRUE(state.registered);
    EXPECT_EQ(fake->registered.size(), 5u);
}

// The factory runs while the registration is being made, and its error comes back without the
// prefix that a later apply adds.
TEST(MakeHotkeyRegistration, ReportsTheFacilityError) {
    auto made = make_hotkey_registration(
        [] { return Result<platform::HotkeyManagerPtr>(fail("no display")); }, {});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "no display");
}

TEST_F(ApplyFixture, MissingManagerThatCannotBeCreated) {
    // Dropping the manager ends the life of the fake, so the fake pointer must not be used from
    // here on. With no manager present, apply calls create_manager and reports its failure through
    // the log.
    state.manager.reset();
    state.create_manager = [] { return Result<platform::HotkeyManagerPtr>(fail("no display")); };
    apply();
    EXPECT_FALSE(state.registered);
    EXPECT_EQ(log.str(),
              "Failed to initialize hotkey manager: global hotkeys unavailable: no display\n");
}

// The events are queued and the stream is closed first, so the forwarder runs to its end on this
// thread and a plain wakes counter is enough. Each press of id 7 flips visible: true, false, true,
// false. Only its release causes no wake, giving 6 - 1 = 5. Id 9 does not match, so its press and
// release both reach the channel in order.
TEST(HotkeyForwarder, TogglesShowHideAndForwardsTheRest) {
    FakeHotkeyManager fake;
    auto [to_frames, from_forwarder] = support::make_channel<HotkeyEvent>();
    auto visible = std::make_shared<std::atomic<bool>>(true);
    auto show_hide = std::make_shared<std::atomic<uint32_t>>(7);
    int wakes = 0;

    fake.emit(7, HotkeyState::Pressed);   // hide
    fake.emit(7, HotkeyState::Released);  // dropped, no wake
    fake.emit(9, HotkeyState::Pressed);
    fake.emit(9, HotkeyState::Released);
    fake.emit(7, HotkeyState::Pressed);   // show again
    fake.emit(7, HotkeyState::Pressed);   // and hide
    fake.close_events();
    run_hotkey_forwarder({fake.take_events(), to_frames, visible, show_hide, [&] { ++wakes; }});

    EXPECT_FALSE(visible->load());
    EXPECT_EQ(wakes, 5);
    std::vector<HotkeyEvent> got;
    while (auto e = from_forwarder.try_recv()) got.push_back(*e.value);
    EXPECT_EQ(got, (std::vector<HotkeyEvent>{{9, HotkeyState::Pressed}, {9, HotkeyState::Released}}));
}

}  // namespace
}  // namespace zarvik::app

namespace zarvik::app {
namespace {

struct RebindFixture : ApplyFixture {
    void rebind() {
        rebind_hotkeys(state, config, features,
                       [this](const config::AppConfig& c) { saved_quits.push_back(c.hotkeys.quit); },
                       log);
    }
    // Sorted by id so that keys released and registered again compare equal in whatever order they
    // come back.
    std::vector<platform::HotkeyBinding> registered_sorted() {
        auto r = fake->registered;
        std::sort(r.begin(), r.end(), [](auto& a, auto& b) { return a.id < b.id; });
        return r;
    }
};

TEST_F(RebindFixture, UnchangedBindingsTouchNothing) {
    apply();
    fake->calls.clear();
    config.hotkeys.show_hide = " h";  // same binding, other text
    rebind();
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(log.str(), "Apply hotkeys: show_hide= h screenshot=Q voice=V close=X quit=P\n");
}

// The old keys must be released as well as the new ones added, or seven keys would be held instead
// of five.
TEST_F(RebindFixture, MovesTheRegistration) {
    apply();
    config.hotkeys.show_hide = "J";
    config.hotkeys.quit = "ESC";
    rebind();
    EXPECT_TRUE(fake->is_registered(bind("CmdOrCtrl+KeyJ")));
    EXPECT_TRUE(fake->is_registered(bind("CmdOrCtrl+Escape")));
    EXPECT_FALSE(fake->is_registered(bind("CmdOrCtrl+KeyH")));
    EXPECT_FALSE(fake->is_registered(bind("CmdOrCtrl+KeyP")));
    EXPECT_EQ(fake->registered.size(), 5u);
    EXPECT_EQ(state.bindings, build_bindings(config.hotkeys));
    EXPECT_EQ(state.show_hide_id->load(), bind("CmdOrCtrl+KeyJ").id);
}

// Unlike a failed first apply, a refused rebind leaves a complete set in force: the old one, with
// its old bindings. Only the configuration keeps K, so stored text and live binding differ
// afterwards.
TEST_F(RebindFixture, RefusedKeyKeepsTheOldSetWorking) {
    apply();
    auto old_registered = registered_sorted();
    auto old_bindings = state.bindings;
    fake->refuse(bind("CmdOrCtrl+KeyK"), "taken");
    config.hotkeys.close_response = "K";  // show/hide, screenshot and voice stay the same
    rebind();
    EXPECT_EQ(log.str(), "Apply hotkeys: show_hide=H screenshot=Q voice=V close=K quit=P\n"
                         "Failed to register hotkeys: close-response hotkey: taken\n");
    EXPECT_EQ(state.bindings, old_bindings);
    EXPECT_EQ(registered_sorted(), old_registered);  // Control+X still works
    EXPECT_EQ(config.hotkeys.close_response, "K");    // the new text stays stored
}

// With nothing registered there is nothing to move, so the new bindings and show/hide id are
// stored without calling the manager.
TEST_F(RebindFixture, WhileUnregisteredOnlyStores) {
    config.hotkeys.show_hide = "J";
    rebind();
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(state.bindings[0], bind("CmdOrCtrl+KeyJ"));
    EXPECT_EQ(state.show_hide_id->load(), bind("CmdOrCtrl+KeyJ").id);
}

}  // namespace
}  // namespace zarvik::app

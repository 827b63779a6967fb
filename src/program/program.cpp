#include "program/program.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <thread>

#include "api/service_client.h"
#include "api/service_endpoints.h"
#include "app/app_state.h"
#include "app/capture_question.h"
#include "app/frame_update.h"
#include "app/hotkey_editor.h"
#include "app/hotkey_forwarder.h"
#include "app/hotkey_path.h"
#include "app/hotkey_registration.h"
#include "app/portal_capture.h"
#include "app/shortcut_notice.h"
#include "app/window_control.h"
#include "config/config_autosave.h"
#include "config/config_file.h"
#include "program/instance.h"
#include "gui/glfw_backend.h"
#include "gui/window_icon.h"
#include "platform/credential_store.h"
#include "platform/desktop_session.h"
#include "platform/global_hotkeys.h"
#include "platform/screen_capture.h"
#include "platform/screenshot_portal.h"
#include "platform/shortcuts_portal.h"
#include "platform/wayland_outputs.h"
#include "platform/system_fonts.h"
#include "platform/x11_errors.h"
#include "support/core_dumps.h"
#include "support/quit_signals.h"
#include "support/trace.h"
#include "support/worker_group.h"
#include "voice_capture/voice_recorder.h"
#include "widgets/fonts.h"
#include "windows/control_bar.h"
#include "windows/key_setup_window.h"
#include "windows/response_window.h"
#include "windows/settings_window.h"
#include "windows/voice_indicator.h"

namespace zarvik::program {

using namespace app;

namespace {

std::optional<gui::Vec2> saved_position(const config::AppConfig& config) {
    if (!config.main_position) return std::nullopt;
    const config::WindowPosition& p = *config.main_position;
    auto screens = platform::system_screen_facility().list_screens();
    if (screens && !placement_accepted(p, *screens)) return std::nullopt;
    return gui::Vec2{p.x, p.y};
}

// The desktop portal interface that gives global keys on Wayland, and the
// id the desktop knows this program by (its .desktop file's name).
constexpr const char* kShortcutsPortalInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kDesktopAppId = "app.zarvik.Zarvik";

PortalFacility system_portal_facility() {
    return PortalFacility{
        [] { return platform::list_wayland_outputs(); },
        [](const support::CancelToken& cancel) { return platform::take_portal_screenshot(cancel); },
    };
}

// Where the desktop may ask before the first screenshot: a Wayland
// session whose portal is not one that never asks.
bool wants_permission_line(bool through_portal) {
    return through_portal && !platform::screenshots_never_asked(platform::process_environment);
}

}  // namespace

int run_program(const ProgramOptions& run) {
    ZARVIK_TRACE("start-up: program runs");
    // One instance per user, settled before the settings are read: a second
    // start leaves config.json alone.
    InstanceClaim instance = claim_instance();
    if (instance.exit_status) return *instance.exit_status;
    // Before any thread starts: SIGTERM, SIGINT and SIGHUP become an orderly
    // quit once the frame loop runs (noted until then).
    support::QuitSignals::install();
    struct StopWatching {
        ~StopWatching() { support::QuitSignals::stop_watching(); }
    } stop_watching;
    // The key will be in this process's memory from here on.
    support::keep_key_out_of_core_dumps(std::getenv(support::kAllowCoreDumpsVariable));
    // Capture files of a run that ended without cleaning up.
    remove_stale_capture_files(capture_temp_dir(), std::chrono::system_clock::now());
    // Before any thread or library touches Xlib.
    platform::install_x_error_handler();
    // Buffers of a megabyte or more (a screen's pixels, its PNG, the upload
    // body) get pages of their own that go back to the system when freed.
    // glibc's default raises this bound after the first such buffer is
    // freed, and then kept every later screenshot's buffers in its heap.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Entry: the configuration decides where the bar opens.
    std::shared_ptr<platform::CredentialStore> store = platform::make_secret_service_store();
    const auto path = run.config.path;
    if (run.config.rule == config::ConfigRule::UserConfig) {
        // The settings folder of an installed program is the user's alone.
        if (auto made = config::make_private_folder(path.parent_path()); !made)
            std::fprintf(stderr, "Cannot create %s: %s\n", path.parent_path().c_str(), made.error().c_str());
    }
    {
        // Every worker runs in this group, so quitting can stop them all.
        support::WorkerGroup workers;
        // config.json is read once; the record serves the window and the
        // state. It and the stored key (a round trip to the credential store)
        // are read on a thread of their own while the window system starts.
        AppStartup startup;
        std::jthread config_read([&startup, &path, &store] {
            startup.config = config::load_config(path, *store);
            ZARVIK_TRACE("start-up: configuration read");
        });
        startup.config_path = path;
        // Seen once, the Hotkeys card ends the notice under the bar for good.
        startup.hotkeys_seen_marker = startup.config_path.parent_path() / "hotkeys-seen";
        startup.endpoints = api::derive_endpoints(run.service_base);
        startup.services.spawn = [&workers](std::function<void()> body) { workers.spawn(std::move(body)); };
        startup.services.client = std::make_shared<api::CurlServiceClient>(workers.stopping());
        // What needs no window runs while the window and the GL context
        // come up, once the window system has answered (without one the
        // program only says so) and the configuration is read: the key
        // check, and on a thread of its own the hotkey manager (its own X
        // connection; Xlib was made thread-safe above). The bar still maps
        // only once the key is accepted, in the frame that reads the answer.
        // The hotkey path is chosen there too (asking the desktop portal
        // whether it has GlobalShortcuts takes a bus round trip) and said
        // once: on a desktop without global keys, what to bind instead.
        HotkeyPath hotkey_path = HotkeyPath::ControlCommand;
        std::optional<Result<HotkeyRegistration>> registration;
        std::jthread hotkey_start;
        auto start_hotkeys = [&registration, &hotkey_path](config::HotkeyConfig hotkeys) {
            const platform::SessionType session = platform::current_session_type();
            const Result<uint32_t> portal_version = session == platform::SessionType::Wayland
                                                        ? platform::portal_interface_version(kShortcutsPortalInterface)
                                                        : fail("not a Wayland session");
            hotkey_path = choose_hotkey_path(session, portal_version.has_value());
            registration = make_hotkey_registration(
                [path = hotkey_path, version = portal_version.value_or(0)]() -> Result<platform::HotkeyManagerPtr> {
                    if (path == HotkeyPath::X11Grabs) return platform::create_global_hotkey_manager();
                    if (path == HotkeyPath::PortalShortcuts)
                        return platform::create_portal_hotkey_manager({kDesktopAppId, {}, version});
                    return platform::make_unbound_hotkey_manager();
                },
                hotkeys);
            ZARVIK_TRACE("start-up: hotkey manager made");
        };
        // The fonts are baked while the GL context is made, the bar's sizes
        // with the first atlas: it shows in them from its first frame. Its
        // text is ASCII, so they hold that alone until it shows; then they
        // are baked whole beside the frames.
        ui::FontBook fonts = ui::FontBook::from_embedded_assets();
        fonts.set_system_font_finder(platform::find_system_fonts);
        fonts.bake_sizes(control_bar_font_sizes(), /*ascii_first=*/true);
        auto opened = gui::open_glfw_gui(
            "Zarvik",
            [&] {
                config_read.join();
                startup.key_check = start_early_key_check(startup.config, startup.services.client, startup.endpoints,
                                                          startup.services.spawn);
                hotkey_start = std::jthread(start_hotkeys, startup.config.hotkeys);
                auto options = main_window_options(startup.config, saved_position(startup.config),
                                                   gui::load_window_icon("assets/icon.png"));
                // Mapped once the key is accepted: nothing draws the bar before that.
                options.visible = false;
                return options;
            },
            &fonts);
        if (hotkey_start.joinable()) hotkey_start.join();
        if (!opened) {
            std::fprintf(stderr, "Error: %s\n", opened.error().c_str());
            return 1;
        }
        ZARVIK_TRACE("start-up: main window ready");
        gui::Gui& gui = **opened;

        // The native window exists: build the application.
        if (!*registration) {
            std::fprintf(stderr, "global hotkeys must be available: %s\n", registration->error().c_str());
            workers.stop(std::chrono::seconds(1));  // the key check may be under way
            std::exit(1);
        }
        if (hotkey_path == HotkeyPath::X11Grabs) {
            std::fputs(hotkeys_line(startup.config.hotkeys).c_str(), stderr);
            if (auto notice = taken_shortcuts_notice(startup.config.hotkeys)) std::fputs(notice->c_str(), stderr);
        }
        if (auto notice = hotkey_path_notice(hotkey_path, startup.config.hotkeys)) std::fputs(notice->c_str(), stderr);
        support::Receiver<platform::HotkeyEvent> hotkey_events = (*registration)->manager->take_events();
        auto show_hide_id = (*registration)->show_hide_id;
        startup.hotkeys = std::move(**registration);
        // A capture stops when its question is dismissed or the program quits.
        // Under Wayland the X server (XWayland) sees only X11 windows, so
        // the desktop portal takes the picture there.
        const bool through_portal = platform::current_session_type() == platform::SessionType::Wayland;
        startup.services.capture_screen = [quitting = workers.stopping(), through_portal](
                                              std::optional<ScreenPoint> centre, const support::CancelToken& cancel) {
            if (through_portal)
                return capture_portal_png_with(system_portal_facility(), centre, png::default_png_options(),
                                               cancel.or_when(quitting));
            return capture_screen_png_with(platform::system_screen_facility(), centre,
                                           png::default_png_options(), cancel.or_when(quitting));
        };
        startup.services.record_voice = voice_capture::record_voice_clip;
        startup.services.store = store;
        // config.json is written on its own thread; a finished write asks for a frame.
        startup.services.writer = std::make_shared<config::ConfigWriter>(
            store, config::ConfigWriter::Mode::Background, [wake = gui.repaint_handle()] { wake.request_repaint(); });

        startup.services.wake = [wake = gui.repaint_handle()] { wake.request_repaint(); };
        support::Sender<platform::HotkeyEvent> hotkey_tx;
        std::unique_ptr<AppState> state = make_app_state(std::move(startup), hotkey_tx);
        AppState& s = *state;
        s.main_window_shown = false;
        // The line under the bar names keys taken from other programs: only
        // key grabs take any (elsewhere the desktop binds them).
        if (hotkey_path != HotkeyPath::X11Grabs) s.hotkeys_notice_due = false;
        if (wants_permission_line(through_portal))
            s.screenshot_permission = ScreenshotPermissionAsk(
                PermissionFacility{[] { return platform::screenshot_permission(); },
                                   [](const support::CancelToken& cancel) { return platform::take_portal_screenshot(cancel); }},
                [&workers](std::function<void()> body) { workers.spawn(std::move(body)); },
                [wake = gui.repaint_handle()] { wake.request_repaint(); }, workers.stopping());
        s.quit_signal = &support::QuitSignals::flag();
        // Keys the desktop assigns show on the Hotkeys card as soon as it reports them.
        if (s.hotkeys.manager)
            s.hotkeys.manager->on_desktop_shortcuts_change([wake = gui.repaint_handle()] { wake.request_repaint(); });
        support::QuitSignals::watch([wake = gui.repaint_handle()] { wake.request_repaint(); });

        // The control channel's listener answers on a worker of its own and
        // wakes the GUI thread; the frame loop takes the actions.
        if (instance.server) {
            auto [control_tx, control_rx] = support::make_channel<ControlAction>();
            s.control_rx = std::move(control_rx);
            auto dispatch = std::make_shared<ControlDispatch>(ControlDispatch{
                std::move(control_tx), s.visible_flag, [wake = gui.repaint_handle()] { wake.request_repaint(); }, {}});
            workers.spawn([server = instance.server.get(), dispatch, stop = workers.stopping()] {
                server->serve([&](std::string_view message) {
                    return dispatch->handle(message, PressDebounce::Clock::now());
                }, stop);
            });
        }
        ZARVIK_TRACE("start-up: application state made");

        auto forwarder = std::make_shared<HotkeyForwarder>(HotkeyForwarder{
            std::move(hotkey_events), std::move(hotkey_tx), s.visible_flag, show_hide_id,
            [wake = gui.repaint_handle()] { wake.request_repaint(); }});
        workers.spawn([forwarder] { run_hotkey_forwarder(std::move(*forwarder)); });

        s.fonts = &fonts;
        install_control_bar(s);
        install_response_window(s);
        ui::install_key_setup_window(s);
        ui::install_settings_window(s);
        install_voice_indicator(s);
        install_hotkey_editor(s);
        ZARVIK_TRACE("start-up: windows installed");

        // Normalise the file on every start.
        s.save_configuration();
        ZARVIK_TRACE("start-up: configuration saved, first frame next");

        // A second after the first frame (not while the window manager is
        // still putting the bar or the key window up, on a machine whose
        // other cores may be busy) and while no question is under way, the
        // bar's sizes are baked whole and a worker reads the system's font
        // cache: the first answer with a character our fonts lack then does
        // not wait for it.
        constexpr double kAfterStartSeconds = 1.0;
        std::optional<double> first_frame_at;
        bool fonts_completed = false;
        gui.run([&](gui::Frame& frame) {
            update_frame(s, frame);
            if (fonts_completed) return;
            const double now = frame.input().time;
            if (!first_frame_at) first_frame_at = now;
            if (s.busy) return;  // a finished question asks for a frame
            if (now - *first_frame_at < kAfterStartSeconds) {
                frame.request_repaint_after(std::chrono::duration<double>(*first_frame_at + kAfterStartSeconds - now));
                return;
            }
            fonts_completed = true;
            fonts.complete_sizes();
            workers.spawn([] { platform::prepare_system_fonts(); });
        });
        support::QuitSignals::stop_watching();  // it wakes this window

        // Quitting: the state goes first (a recording stops, the hotkey
        // manager ends the forwarder), then every worker is cancelled and
        // joined while the window system, the capture connection and the
        // audio input still exist. One that will not end within a second
        // must not meet static destruction: leave at once.
        state.reset();
        if (instance.server) instance.server->stop();
        if (size_t left = workers.stop(std::chrono::seconds(1)); left > 0) {
            std::fprintf(stderr, "%zu worker(s) still running a second after quitting; leaving without cleanup\n",
                         left);
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    return 0;
}

}  // namespace zarvik::program

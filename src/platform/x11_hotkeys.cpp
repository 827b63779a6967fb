#include "platform/x11_hotkeys.h"
#include "platform/x11_errors.h"
#include "support/trace.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
// Xlib's macros collide with our names.
#undef Status

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarvik::platform {

namespace {

// --- X errors -----------------------------------------------------------
// Grab errors arrive asynchronously, at the next XSync. Each grab sequence
// runs inside an XErrorTrap (x11_errors.h) on this connection; the event
// thread reads the connection only while no trap is open, so every error of
// a trapped request is read by the trap's own XSync.

// Runs `requests` and waits for the server; returns the first X error code
// they caused, or Success.
template <typename F>
int run_captured(std::mutex& io, Display* display, F&& requests) {
    std::lock_guard lock(io);
    XSync(display, False);  // earlier errors are not ours to claim
    XErrorTrap trap(display);
    requests();
    return trap.sync();
}

std::string x_error_text(Display* display, int code) {
    char buffer[256] = {};
    XGetErrorText(display, code, buffer, sizeof buffer);
    return buffer[0] ? std::string(buffer) : "X error " + std::to_string(code);
}

// --- keys -------------------------------------------------------------------

KeySym keysym_of(HotkeyKey key) {
    auto k = uint16_t(key);
    if (k >= 'A' && k <= 'Z') return XK_a + (k - 'A');
    if (k >= '0' && k <= '9') return XK_0 + (k - '0');
    if (k >= uint16_t(HotkeyKey::F1) && k <= uint16_t(HotkeyKey::F35))
        return XK_F1 + (k - uint16_t(HotkeyKey::F1));
    switch (key) {
        case HotkeyKey::Escape: return XK_Escape;
        case HotkeyKey::Space: return XK_space;
        case HotkeyKey::Tab: return XK_Tab;
        case HotkeyKey::Enter: return XK_Return;
        case HotkeyKey::Backspace: return XK_BackSpace;
        case HotkeyKey::Delete: return XK_Delete;
        case HotkeyKey::Insert: return XK_Insert;
        case HotkeyKey::Home: return XK_Home;
        case HotkeyKey::End: return XK_End;
        case HotkeyKey::PageUp: return XK_Prior;
        case HotkeyKey::PageDown: return XK_Next;
        case HotkeyKey::ArrowUp: return XK_Up;
        case HotkeyKey::ArrowDown: return XK_Down;
        case HotkeyKey::ArrowLeft: return XK_Left;
        case HotkeyKey::ArrowRight: return XK_Right;
        case HotkeyKey::Minus: return XK_minus;
        case HotkeyKey::Equal: return XK_equal;
        case HotkeyKey::BracketLeft: return XK_bracketleft;
        case HotkeyKey::BracketRight: return XK_bracketright;
        case HotkeyKey::Backslash: return XK_backslash;
        case HotkeyKey::Semicolon: return XK_semicolon;
        case HotkeyKey::Quote: return XK_apostrophe;
        case HotkeyKey::Backquote: return XK_grave;
        case HotkeyKey::Comma: return XK_comma;
        case HotkeyKey::Period: return XK_period;
        case HotkeyKey::Slash: return XK_slash;
        default: return NoSymbol;
    }
}

constexpr unsigned kModifierMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(uint8_t modifiers) {
    unsigned mask = 0;
    if (modifiers & kModShift) mask |= ShiftMask;
    if (modifiers & kModControl) mask |= ControlMask;
    if (modifiers & kModAlt) mask |= Mod1Mask;
    if (modifiers & kModSuper) mask |= Mod4Mask;
    return mask;
}

unsigned find_num_lock_mask(Display* display) {
    unsigned mask = 0;
    KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return Mod2Mask;
    for (int mod = 0; mod < 8; ++mod)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (num_lock != 0 && map->modifiermap[mod * map->max_keypermod + i] == num_lock)
                mask = 1u << mod;
    XFreeModifiermap(map);
    return mask;
}

struct Grab {
    HotkeyBinding binding;
    KeyCode keycode = 0;
    unsigned num_lock = 0;  // NumLock mask the grab was made with
};

class X11HotkeyManager final : public GlobalHotkeyManager {
public:
    X11HotkeyManager(Display* display, int wake_fd) : display_(display), wake_fd_(wake_fd) {
        root_ = DefaultRootWindow(display_);
        Bool supported = False;
        detectable_repeat_ = XkbSetDetectableAutoRepeat(display_, True, &supported) && supported;
        num_lock_mask_ = find_num_lock_mask(display_);
        auto [tx, rx] = support::make_channel<HotkeyEvent>();
        sender_ = std::move(tx);
        receiver_ = std::move(rx);
    }

    ~X11HotkeyManager() override {
        stopping_ = true;
        wake();
        if (thread_.joinable()) thread_.join();
        XCloseDisplay(display_);  // releases every grab of this connection
        close(wake_fd_);
    }

    void start() { thread_ = std::thread([this] { event_loop(); }); }

    Status register_hotkey(const HotkeyBinding& binding) override {
        std::lock_guard lock(mutex_);
        if (grabs_.count(binding.id)) return fail(binding_text(binding) + " is already registered");
        Grab grab{binding, keycode_of(binding.key), num_lock_mask_};
        if (grab.keycode == 0)
            return fail(binding_text(binding) + ": the key is not on this keyboard");
        int error = run_captured(io_mutex_, display_, [&] { grab_keys(grab); });
        if (error != Success) {
            // Release the variants that did succeed; another client's grabs are untouched.
            run_captured(io_mutex_, display_, [&] { ungrab(grab); });
            wake();
            if (error == BadAccess)
                return fail(binding_text(binding) + " is already taken by another application");
            return fail(binding_text(binding) + ": " + x_error_text(display_, error));
        }
        grabs_[binding.id] = grab;
        wake();
        return {};
    }

    Status unregister_hotkey(const HotkeyBinding& binding) override {
        std::lock_guard lock(mutex_);
        auto it = grabs_.find(binding.id);
        if (it == grabs_.end()) return fail(binding_text(binding) + " is not registered");
        run_captured(io_mutex_, display_, [&] { ungrab(it->second); });
        grabs_.erase(it);
        wake();
        return {};
    }

    support::Receiver<HotkeyEvent> take_events() override { return std::move(receiver_); }

private:
    KeyCode keycode_of(HotkeyKey key) {
        KeySym sym = keysym_of(key);
        return sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    }

    // The binding with CapsLock and NumLock in every state.
    std::vector<unsigned> variants(const Grab& grab) const {
        unsigned base = x_modifiers(grab.binding.modifiers);
        std::vector<unsigned> out{base, base | LockMask};
        if (grab.num_lock) {
            out.push_back(base | grab.num_lock);
            out.push_back(base | LockMask | grab.num_lock);
        }
        return out;
    }

    void grab_keys(const Grab& grab) {
        for (unsigned mods : variants(grab))
            XGrabKey(display_, grab.keycode, mods, root_, False, GrabModeAsync, GrabModeAsync);
    }

    void ungrab(const Grab& grab) {
        for (unsigned mods : variants(grab)) XUngrabKey(display_, grab.keycode, mods, root_);
    }

    void wake() {
        uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
    }

    void event_loop() {
        int fd = ConnectionNumber(display_);
        std::vector<XEvent> batch;
        while (!stopping_) {
            // Another thread's XSync may already have queued events, so drain
            // the queue before sleeping; registrations wake us afterwards.
            // Reading happens under io_mutex_: an error read here would miss
            // an open grab trap's connection hook.
            batch.clear();
            {
                std::lock_guard io(io_mutex_);
                while (!stopping_ && XPending(display_)) {
                    XEvent event;
                    XNextEvent(display_, &event);
                    batch.push_back(event);
                }
            }
            for (size_t i = 0; i < batch.size(); ++i) {
                // Without detectable auto-repeat a held key sends release+press
                // pairs with one timestamp: skip both.
                if (!detectable_repeat_ && i + 1 < batch.size() && is_repeat(batch[i], batch[i + 1])) {
                    ++i;
                    continue;
                }
                handle(batch[i]);
            }
            if (!batch.empty()) continue;  // handling may have queued more
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                (void)!read(wake_fd_, &count, sizeof count);
            }
            if (fds[0].revents & (POLLHUP | POLLERR)) break;  // the server went away
        }
        sender_.reset();  // no more events: the forwarder sees the stream end
    }

    static bool is_repeat(const XEvent& release, const XEvent& next) {
        return release.type == KeyRelease && next.type == KeyPress &&
               next.xkey.keycode == release.xkey.keycode && next.xkey.time == release.xkey.time;
    }

    void handle(XEvent& event) {
        switch (event.type) {
            case KeyPress: on_press(event.xkey); break;
            case KeyRelease: on_release(event.xkey); break;
            case MappingNotify: on_mapping(event.xmapping); break;
            default: break;
        }
    }

    void on_press(const XKeyEvent& key) {
        unsigned mods = key.state & kModifierMasks;
        std::optional<uint32_t> id;
        {
            std::lock_guard lock(mutex_);
            // A held key repeats its press; only the first one counts.
            if (held_.count(key.keycode)) return;
            for (const auto& [gid, grab] : grabs_)
                if (grab.keycode == key.keycode && x_modifiers(grab.binding.modifiers) == mods)
                    id = gid;
            if (!id) return;
            held_[key.keycode] = *id;
        }
        ZARVIK_TRACE("hotkey %u pressed: the hotkey thread read the key", *id);
        sender_.send(HotkeyEvent{*id, HotkeyState::Pressed});
    }

    void on_release(const XKeyEvent& key) {
        uint32_t id = 0;
        {
            // Releases are matched by key code alone: the modifiers may be
            // up already, and other keys' releases (Control) reach us too
            // while a grab is active.
            std::lock_guard lock(mutex_);
            auto it = held_.find(key.keycode);
            if (it == held_.end()) return;
            id = it->second;
            held_.erase(it);
        }
        sender_.send(HotkeyEvent{id, HotkeyState::Released});
    }

    void on_mapping(XMappingEvent& mapping) {
        XRefreshKeyboardMapping(&mapping);
        if (mapping.request == MappingPointer) return;
        std::lock_guard lock(mutex_);
        unsigned num_lock = find_num_lock_mask(display_);
        // Keys may have moved to other key codes: grab them again where they are now.
        for (auto& [id, grab] : grabs_) {
            KeyCode now = keycode_of(grab.binding.key);
            if (now == grab.keycode && num_lock == grab.num_lock) continue;
            run_captured(io_mutex_, display_, [&] { ungrab(grab); });
            grab.keycode = now;
            grab.num_lock = num_lock;
            if (now != 0) run_captured(io_mutex_, display_, [&] { grab_keys(grab); });
        }
        num_lock_mask_ = num_lock;
    }

    Display* display_;
    Window root_ = 0;
    int wake_fd_;
    bool detectable_repeat_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;                     // grabs_, held_, num_lock_mask_
    std::mutex io_mutex_;                  // reading events; open error traps (after mutex_)
    std::map<uint32_t, Grab> grabs_;       // by binding id
    std::map<unsigned, uint32_t> held_;    // key code -> id of the press sent
    unsigned num_lock_mask_ = 0;
    support::Sender<HotkeyEvent> sender_;
    support::Receiver<HotkeyEvent> receiver_;
};

}  // namespace

Result<HotkeyManagerPtr> create_x11_hotkey_manager(const std::string& display_name) {
    install_x_error_handler();
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display) {
        std::string name = display_name.empty() ? std::string(XDisplayName(nullptr)) : display_name;
        if (name.empty()) return fail("cannot open X display (DISPLAY is not set)");
        return fail("cannot open X display \"" + name + "\"");
    }
    int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        std::string cause = std::strerror(errno);
        XCloseDisplay(display);
        return fail("cannot create the hotkey wake-up descriptor: " + cause);
    }
    auto manager = std::make_unique<X11HotkeyManager>(display, wake_fd);
    try {
        manager->start();
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the hotkey thread: ") + e.what());
    }
    return HotkeyManagerPtr(std::move(manager));
}

Result<HotkeyManagerPtr> create_global_hotkey_manager() { return create_x11_hotkey_manager(); }

}  // namespace zarvik::platform

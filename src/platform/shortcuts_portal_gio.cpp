/*
 * Keeps a set of global shortcuts registered with the desktop portal over D-Bus and turns the
 * portal's signals into hotkey press and release events. Callers' threads just edit the wanted set
 * under a mutex, raise a generation counter and wake the worker thread. That worker owns the bus
 * connection, waits for the edits to settle, then makes a session and binds the whole set. Signals
 * are dispatched on the worker while it iterates its main context, also during the wait for a
 * portal reply. Once the portal, its backend or the session goes away, the manager is ended and
 * just waits for its destructor.
 */
#include "platform/shortcuts_portal.h"

#include "platform/portal_dbus.h"
#include "support/text.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace zarvik::platform {

namespace {

using Clock = std::chrono::steady_clock;
using portal::Bus;
using portal::DumpableWhileAsking;

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kImplInterface = "org.freedesktop.impl.portal.GlobalShortcuts";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
// Used when XDG_DESKTOP_PORTAL_DIR is unset or empty.
constexpr const char* kDefaultPortalDir = "/usr/share/xdg-desktop-portal/portals";
// A burst of registrations (the five keys after a key check) is bound as one set.
constexpr auto kSettle = std::chrono::milliseconds(150);
// CreateSession answers at once; a bind may wait for the user at the desktop's dialog.
constexpr auto kCreateLimit = std::chrono::seconds(30);
constexpr auto kBindLimit = std::chrono::minutes(10);
// Also the unit for the other D-Bus timeouts here: times 30 for a call that opens a request, times
// 5 for the editor, times 3 for the version and the app id.
constexpr int kCloseLimitMs = 1000;
// Outside input: what the desktop reports is cut to these.
constexpr size_t kMaxShortcuts = 32;
// In bytes, applied by bounded() to ids, triggers, bus names and error messages.
constexpr size_t kMaxText = 64;
constexpr size_t kMaxPortalFiles = 64;
constexpr std::uintmax_t kMaxPortalFileBytes = 64 * 1024;

// Appended by end() to the reason it reports, so a reason passed to it carries no closing
// punctuation or line feed.
constexpr const char* kStillWorks = "; the hotkeys do nothing until Zarvik starts again (zarvik --send ACTION still works)";

// Null gives an empty string, so text from GLib can be passed on unchecked.
std::string bounded(const char* text) {
    std::string s = text ? text : "";
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
}

// The manager thread's main context. Unlike a single exchange it lives for
// the whole run, so it has no polling tick: it sleeps until a signal, a
// reply or a wake-up, or for as long as the caller allows.
struct OwnContext {
    // Being the thread's default context, it receives the signals and async replies of
    // subscriptions and calls made on this thread. It must therefore exist before the first of
    // them.
    GMainContext* context = g_main_context_new();
    OwnContext() { g_main_context_push_thread_default(context); }
    ~OwnContext() {
        // Dispatches what is ready, without blocking, before the context is given up.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
    // A copy would pop and release the same context a second time.
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

    // One blocking iteration, woken after `limit` at the latest.
    void iterate_for(Clock::duration limit) {
        // Rounding up keeps a rest of 0.4 ms from becoming a zero timeout and a busy loop; a limit
        // already past becomes 1 ms. The upper clamp means that a ten-minute limit returns after
        // one second at most, so callers loop and check their own deadline.
        const auto ms = std::clamp<int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(limit).count(), 1, 1000);
        GSource* timer = g_timeout_source_new(guint(ms));
        g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, context);
        g_main_context_iteration(context, TRUE);
        // The iteration may have ended through another source with the timer still pending; left
        // attached, it would cause a stray wake-up later. Destroying a source that has already
        // fired is harmless.
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    // One blocking iteration with no limit (a wake-up ends it).
    void iterate() { g_main_context_iteration(context, TRUE); }
};

// What the caller asked for under one shortcut id. Equality covers the description too, so a
// changed text alone leads to a new bind.
struct Wanted {
    HotkeyBinding binding;
    std::string description;
    friend bool operator==(const Wanted&, const Wanted&) = default;
};
using WantedSet = std::map<std::string, Wanted>;

using Pending = portal::RequestReply;

// The public methods may run on other threads than run(): they touch the fields under mutex_, the
// callback under notify_mutex_ and the context pointer under context_mutex_, and leave the bus
// alone. The private methods below wake(), apart from the locks they take, count on running on the
// worker.
class PortalShortcutsManager final : public GlobalHotkeyManager {
public:
    explicit PortalShortcutsManager(PortalShortcutsOptions options) : options_(std::move(options)) {
        if (!options_.report)
            options_.report = [](const std::string& line) {
                std::fputs(line.c_str(), stderr);
                std::fflush(stderr);
            };
        // The sending end stays with the worker; the receiving end waits here for take_events().
        auto [tx, rx] = support::make_channel<HotkeyEvent>();
        events_tx_ = std::move(tx);
        events_rx_ = std::move(rx);
    }

    // The flag is set before the wake-up, so the worker finds it when it leaves its sleep. The
    // join waits until run() has closed the session and the connection. If the thread never
    // started, there is nothing to join.
    ~PortalShortcutsManager() override {
        stopping_ = true;
        wake();
        if (worker_.joinable()) worker_.join();
    }

    // Kept apart from the constructor so that run() sees a fully built object, and so that a
    // failed thread start leaves a manager that can be destroyed normally.
    void start() { worker_ = std::thread([this] { run(); }); }

    // Without a purpose the id is derived from the binding's number: binding 3 becomes "hotkey-3",
    // and the key text serves as description.
    Status register_hotkey(const HotkeyBinding& binding) override {
        std::string id = "hotkey-" + std::to_string(binding.id);
        return register_named(binding, HotkeyPurpose{id, binding_text(binding)});
    }

    // Success means that the wish is recorded; the desktop's answer arrives later through the view
    // and the report. An id already present gets the new binding in place of the old one. Each
    // call restarts the settle time, as changed_at_ moves.
    Status register_named(const HotkeyBinding& binding, const HotkeyPurpose& purpose) override {
        {
            std::lock_guard lock(mutex_);
            wanted_[std::string(purpose.id)] = Wanted{binding, std::string(purpose.description)};
            changed_at_ = Clock::now();
            ++generation_;
        }
        wake();
        return {};
    }

    // Matches by binding, not by id, so every entry with an equal binding goes. The generation
    // rises even when nothing matched; the worker then finds the set equal to the bound one and
    // leaves the session alone.
    Status unregister_hotkey(const HotkeyBinding& binding) override {
        {
            std::lock_guard lock(mutex_);
            std::erase_if(wanted_, [&](const auto& entry) { return entry.second.binding == binding; });
            changed_at_ = Clock::now();
            ++generation_;
        }
        wake();
        return {};
    }

    // Moves the receiver out, so it can be taken once.
    support::Receiver<HotkeyEvent> take_events() override { return std::move(events_rx_); }

    // Returns a copy made under the lock, so the caller can read it while the worker goes on
    // changing the view.
    std::optional<DesktopShortcuts> desktop_shortcuts() const override {
        std::lock_guard lock(mutex_);
        return view_;
    }

    // The callback runs on the worker with notify_mutex_ held. Setting a new one therefore waits
    // for a running call to finish, and calling this method from inside the callback would
    // deadlock.
    void on_desktop_shortcuts_change(std::function<void()> changed) override {
        std::lock_guard lock(notify_mutex_);
        notify_ = std::move(changed);
    }

    // The version is stored by run() once the portal has been asked, so the check depends on that
    // having happened. Success means that the wish was recorded; whether the editor opens is
    // settled later in configure().
    Status configure_desktop_shortcuts() override {
        {
            std::lock_guard lock(mutex_);
            if (view_.version < 2) return fail("the desktop portal's GlobalShortcuts has no editor (version " +
                                               std::to_string(view_.version) + ")");
            configure_asked_ = true;
        }
        wake();
        return {};
    }

private:
    // ---- on the caller's threads ----
    void wake() {
        // The lock is held across the wake-up so that the worker cannot release the context
        // meanwhile. Before the context exists nothing is lost, because run() reads the flags and
        // the generation before it first sleeps. A wake-up that comes just before a sleep makes
        // that sleep return at once.
        std::lock_guard lock(context_mutex_);
        if (context_) g_main_context_wakeup(context_);
    }

    // ---- on the manager's thread ----
    void run();
    bool create_session();
    void bind(const WantedSet& set);
    void close_session();
    bool request(const char* method, GVariant* parameters, const std::string& token, Clock::duration limit,
                 Pending& pending);
    // The hotkeys are off for the rest of the run: `shown` for the card,
    // `why` (with names and codes) for standard error.
    void end(const std::string& shown, const std::string& why);
    void take_shortcuts(GVariant* list);
    void watch_name(const std::string& name);
    void configure();
    // Clears the pointer, so a second call does nothing. Subscriptions have to be removed first,
    // as that needs the connection.
    void close_bus() {
        if (!bus_.connection) return;
        g_dbus_connection_close_sync(bus_.connection, nullptr, nullptr);
        g_object_unref(bus_.connection);
        bus_.connection = nullptr;
    }
    // True when a registration has come in since generation `handled` was taken up.
    bool generation_pending(uint64_t handled) const {
        std::lock_guard lock(mutex_);
        return generation_ != handled;
    }

    static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* signal, GVariant* parameters, gpointer self);
    void handle_signal(const std::string& path, const std::string& interface, const std::string& signal,
                       GVariant* parameters);

    PortalShortcutsOptions options_;
    std::thread worker_;
    // Atomic because the waiting loops read it without holding mutex_.
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;  // guards the fields down to view_
    WantedSet wanted_;
    // Starts at 0 like the worker's `handled`, so nothing is bound before the first registration.
    uint64_t generation_ = 0;
    Clock::time_point changed_at_{};
    bool configure_asked_ = false;
    DesktopShortcuts view_;

    // Separate from mutex_, which is released before changed() is called, so the callback itself
    // may call desktop_shortcuts().
    std::mutex notify_mutex_;
    std::function<void()> notify_;
    void changed() {
        std::lock_guard lock(notify_mutex_);
        if (notify_) notify_();
    }

    std::mutex context_mutex_;
    // Set by run() while its context lives, null before and after.
    GMainContext* context_ = nullptr;
    OwnContext* loop_ = nullptr;  // the manager's thread alone

    support::Sender<HotkeyEvent> events_tx_;
    support::Receiver<HotkeyEvent> events_rx_;

    // The manager's thread alone.
    Bus bus_;
    std::vector<guint> subscriptions_;
    std::string session_;      // the session's object path, once made
    // Also the table that turns the id in a signal back into the caller's binding.
    WantedSet bound_;          // what the session was given
    bool bound_once_ = false;  // a session takes one bind
    bool ended_ = false;
    bool portal_gone_ = false;
    std::vector<std::string> watched_;
    // Points to a local of create_session() or bind(), so request() resets it before it returns.
    Pending* waiting_ = nullptr;  // the request whose Response is awaited
    std::string waiting_path_;
};

// The first reason wins. When the portal vanishes during a bind, handle_signal() gets here first;
// request() then gives up on seeing ended_, and bind() returns without a second report. Both
// callbacks run with mutex_ released.
void PortalShortcutsManager::end(const std::string& shown, const std::string& why) {
    if (ended_) return;
    ended_ = true;
    {
        std::lock_guard lock(mutex_);
        view_.phase = DesktopShortcuts::Phase::Ended;
        view_.problem = shown;
    }
    changed();
    options_.report("Desktop shortcuts ended: " + why + kStillWorks + "\n");
}

// Null strings become empty ones, which match none of the comparisons below.
void PortalShortcutsManager::on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                                       const gchar* signal, GVariant* parameters, gpointer self) {
    static_cast<PortalShortcutsManager*>(self)->handle_signal(path ? path : "", interface ? interface : "",
                                                              signal ? signal : "", parameters);
}

void PortalShortcutsManager::handle_signal(const std::string& path, const std::string& interface,
                                           const std::string& signal, GVariant* parameters) {
    // Type checks come before each unpacking here, because g_variant_get() requires the value to
    // fit its format string.
    if (interface == "org.freedesktop.DBus" && signal == "NameOwnerChanged") {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
        // A non-empty new owner means that the name was taken or handed over; only a name left
        // without an owner ends the hotkeys.
        if (!new_owner || *new_owner) return;
        if (std::string(name) == portal::kName) {
            // Tells the cleanup code not to send Close calls to a service that is no longer there.
            portal_gone_ = true;
            end("the desktop portal stopped", "the desktop portal (" + std::string(portal::kName) + ") left the session bus");
        } else if (std::find(watched_.begin(), watched_.end(), name) != watched_.end()) {
            end("the desktop's shortcut service stopped",
                "the desktop's shortcut service (" + bounded(name) + ") left the session bus");
        }
        return;
    }
    if (interface == portal::kRequestInterface && signal == "Response") {
        // The subscription covers Response on any path, so answers to requests other than the
        // current one are dropped here.
        if (waiting_ && path == waiting_path_) waiting_->take_response(parameters);
        return;
    }
    if (interface == portal::kSessionInterface && signal == "Closed") {
        if (!session_.empty() && path == session_) {
            // Cleared first, so that the cleanup in run() does not try to close a session the
            // desktop has already closed.
            session_.clear();
            end("the desktop closed them", "the desktop closed Zarvik's shortcut session");
        }
        return;
    }
    if (interface != kShortcutsInterface || session_.empty()) return;
    if (signal == "Activated" || signal == "Deactivated") {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar *session = nullptr, *id = nullptr;
        guint64 stamp = 0;
        // The "&" strings are borrowed from `parameters` and need no freeing. The time stamp is
        // read but not used, and the options are skipped by the null pointer.
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &stamp, nullptr);
        if (session_ != session) return;
        auto found = bound_.find(id);
        // An id outside the bound set is ignored, so an event carries the number of a binding the
        // caller registered.
        if (found == bound_.end()) return;
        events_tx_.send(HotkeyEvent{found->second.binding.id,
                                    signal == "Activated" ? HotkeyState::Pressed : HotkeyState::Released});
    } else if (signal == "ShortcutsChanged") {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
        const gchar* session = nullptr;
        GVariant* list = nullptr;
        g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &list);
        if (session_ == session) take_shortcuts(list);
        // The "@" format handed over a reference of its own, which is released whether or not the
        // session matched.
        g_variant_unref(list);
    }
}

// Replaces the whole list in the view, so a shortcut missing from `list` disappears from it. The
// caller keeps its reference to `list`.
void PortalShortcutsManager::take_shortcuts(GVariant* list) {
    std::vector<DesktopShortcuts::Shortcut> shortcuts;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    // The size is tested first: at the limit no further entry is fetched, so no `props` is left
    // without its unref.
    while (shortcuts.size() < kMaxShortcuts && g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
        const gchar* trigger = nullptr;
        DesktopShortcuts::Shortcut s{bounded(id), ""};
        // Without a description the trigger stays empty, which bind() reports as "(no key)".
        if (g_variant_lookup(props, "trigger_description", "&s", &trigger)) s.trigger = bounded(trigger);
        shortcuts.push_back(std::move(s));
        g_variant_unref(props);
    }
    {
        std::lock_guard lock(mutex_);
        view_.shortcuts = std::move(shortcuts);
    }
    changed();
}

// The name is passed as the filter on the signal's first argument, so owner changes of other names
// on the bus do not wake the worker through this subscription.
void PortalShortcutsManager::watch_name(const std::string& name) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
}

// Calls a method of the portal that answers through a Request and waits
// for the Response (or the stop, the end, the limit; then the request is
// withdrawn). True when a response came.
bool PortalShortcutsManager::request(const char* method, GVariant* parameters, const std::string& token,
                                     Clock::duration limit, Pending& x) {
    // Both fields are set before the call goes out, because the Response signal can arrive ahead
    // of the method's own reply, and handle_signal() would drop it without a path to compare.
    waiting_ = &x;
    waiting_path_ = portal::handle_path(bus_.connection, "request", token);
    GCancellable* cancellable = g_cancellable_new();
    DumpableWhileAsking asking;
    // This timeout of 30 seconds covers just the method reply with the request's handle; the wait
    // for the user's answer is bounded by `limit`. The callback writes to `x`, so `x` must outlive
    // the call.
    g_dbus_connection_call(
        bus_.connection, portal::kName, portal::kPath, kShortcutsInterface, method, parameters, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCloseLimitMs * 30, cancellable, Pending::on_call_done, &x);
    const auto deadline = Clock::now() + limit;
    bool gave_up = false;
    while (!x.finished()) {
        // Checked at least about once a second, since iterate_for() caps its sleep. Signals
        // dispatched inside the loop can set ended_ too.
        if (stopping_ || ended_ || Clock::now() >= deadline) {
            gave_up = true;
            break;
        }
        loop_->iterate_for(deadline - Clock::now());
        if (x.call_done) asking.done();
        // An older portal may use another request path than the one asked for.
        if (x.call_done && !x.call_error && !x.handle.empty() && x.handle != waiting_path_) waiting_path_ = x.handle;
    }
    asking.done();
    if (gave_up) {
        // Closing the request withdraws a dialog that may still be open. It is skipped when the
        // answer is already in or the portal is gone.
        if (!x.responded && !portal_gone_)
            portal::close_object(bus_.connection, waiting_path_, portal::kRequestInterface, kCloseLimitMs);
        // Cancelling makes the callback come soon, and the loop below waits for it; returning
        // earlier would let it write to an `x` that no longer exists.
        g_cancellable_cancel(cancellable);
        while (!x.call_done) loop_->iterate_for(std::chrono::milliseconds(kCloseLimitMs));
    }
    g_object_unref(cancellable);
    // From here on a late Response finds nobody waiting and is dropped.
    waiting_ = nullptr;
    // True says just that an answer came. It may be a refusal, so callers still check x.code.
    return !gave_up && x.responded && !x.call_error;
}

// Makes session_ valid or returns false, and then either the stop was asked for or end() has been
// called; callers need no report of their own.
bool PortalShortcutsManager::create_session() {
    const std::string token = portal::next_token();
    // A separate token from the one above: one names the request, the other the session.
    const std::string session_token = portal::next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    Pending x;
    if (!request("CreateSession", g_variant_new("(a{sv})", &options), token, kCreateLimit, x)) {
        // The reason has already been reported, or the program is quitting and no one needs it.
        if (stopping_ || ended_) return false;
        std::string why = x.call_error ? std::string(x.call_error->message) : "no answer";
        end("no shortcut session", "the desktop portal did not make a shortcut session (" + bounded(why.c_str()) + ")");
        return false;
    }
    if (x.code != 0) {
        end("no shortcut session",
            "the desktop portal refused a shortcut session (response " + std::to_string(x.code) + ")");
        return false;
    }
    // 1.16 sends the handle as a string, the documentation as an object path.
    const gchar* handle = nullptr;
    if (!x.results || !(g_variant_lookup(x.results, "session_handle", "&s", &handle) ||
                        g_variant_lookup(x.results, "session_handle", "&o", &handle))) {
        end("no shortcut session", "the desktop portal's session reply names no session");
        return false;
    }
    // `handle` points into x.results, so it is copied before `x` goes out of scope. The new
    // session has not used up its one bind.
    session_ = handle;
    bound_once_ = false;
    return true;
}

// Forgets the session before closing it, so that a Closed signal for this path no longer matches
// and cannot end the hotkeys. An empty bound_ makes any non-empty wanted set count as new.
void PortalShortcutsManager::close_session() {
    if (session_.empty()) return;
    const std::string path = session_;
    session_.clear();
    bound_.clear();
    if (!portal_gone_) portal::close_object(bus_.connection, path, portal::kSessionInterface, kCloseLimitMs);
}

// Gives the desktop the complete set, not a difference, and blocks the worker until the answer or
// the limit. New registrations wait meanwhile and are picked up by run() afterwards.
void PortalShortcutsManager::bind(const WantedSet& set) {
    // Nothing wanted (the key was refused): the session goes, a new one
    // comes with the next set.
    if (set.empty()) {
        close_session();
        bound_once_ = false;
        std::lock_guard lock(mutex_);
        view_.phase = DesktopShortcuts::Phase::Waiting;
        view_.shortcuts.clear();
        return;
    }
    // A session takes its shortcuts once; another set needs a new session.
    if (bound_once_ || session_.empty()) {
        close_session();
        if (!create_session()) return;
    }
    // Set before the request, so the session counts as used even if the bind fails.
    bound_once_ = true;
    {
        std::lock_guard lock(mutex_);
        view_.phase = DesktopShortcuts::Phase::Waiting;
        // Empties the old triggers so that they are not shown as current while the desktop
        // decides.
        view_.shortcuts.clear();
    }
    changed();
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    // The map's keys go out as shortcut ids, the same strings that Activated and Deactivated bring
    // back.
    for (const auto& [id, wanted] : set) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(wanted.description.c_str()));
        g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                              g_variant_new_string(portal_trigger(wanted.binding).c_str()));
        g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&props));
    }
    const std::string token = portal::next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    Pending x;
    bound_ = set;  // presses may come while the desktop still shows its dialog
    if (!request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &list, "", &options), token,
                 kBindLimit, x)) {
        if (stopping_ || ended_) return;
        std::string why = x.call_error ? std::string(x.call_error->message) : "no answer";
        end("the desktop did not take them", "the desktop did not take Zarvik's shortcuts (" + bounded(why.c_str()) + ")");
        return;
    }
    // Response 1 is the portal's code for a cancel by the user, 0 is success, and other values are
    // refusals.
    if (x.code == 1) {
        end("the desktop's dialog was cancelled", "the desktop's shortcut dialog was cancelled");
        return;
    }
    if (x.code != 0) {
        end("the desktop refused them", "the desktop refused Zarvik's shortcuts (response " + std::to_string(x.code) + ")");
        return;
    }
    // The list may be absent from a successful reply; the view then stays as it is and the report
    // says "none reported".
    GVariant* list_reply = x.results ? g_variant_lookup_value(x.results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))
                                     : nullptr;
    if (list_reply) {
        take_shortcuts(list_reply);
        g_variant_unref(list_reply);
    }
    std::string line;
    {
        std::lock_guard lock(mutex_);
        view_.phase = DesktopShortcuts::Phase::Bound;
        // Trigger "Ctrl+Q" for "hotkey-1" and no trigger for "hotkey-2" give "Ctrl+Q hotkey-1, (no
        // key) hotkey-2". The text is built under the lock but reported after its release.
        for (const auto& s : view_.shortcuts)
            line += (line.empty() ? "" : ", ") + (s.trigger.empty() ? std::string("(no key)") : s.trigger) + " " + s.id;
    }
    changed();
    options_.report("Desktop shortcuts bound: " + (line.empty() ? std::string("none reported") : line) +
                    " (change them in the desktop's keyboard settings)\n");
}

// Blocks the worker for up to five seconds, during which signals queue up and are dispatched
// afterwards. A failure is reported but does not end the hotkeys.
void PortalShortcutsManager::configure() {
    if (session_.empty()) return;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GError* error = nullptr;
    DumpableWhileAsking asking;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.connection, portal::kName, portal::kPath, kShortcutsInterface, "ConfigureShortcuts",
        g_variant_new("(osa{sv})", session_.c_str(), "", &options), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kCloseLimitMs * 5, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
        options_.report("The desktop's shortcut settings did not open: " + bounded(error->message) + "\n");
        g_error_free(error);
    }
}

// The worker's whole life: connect, subscribe, create the session, serve changes, clean up, then
// wait for the stop.
void PortalShortcutsManager::run() {
    OwnContext loop;
    loop_ = &loop;
    {
        std::lock_guard lock(context_mutex_);
        context_ = loop.context;
    }
    // Declared after `loop` and so destroyed before it: wake() finds a null pointer instead of a
    // context that is being released.
    struct Forget {
        PortalShortcutsManager* self;
        ~Forget() {
            std::lock_guard lock(self->context_mutex_);
            self->context_ = nullptr;
        }
    } forget{this};

    if (auto opened = portal::open_bus(bus_); !opened) {
        end("no session bus", opened.error());
        // Wait for the stop; nothing else to do.
        while (!stopping_) loop.iterate();
        return;
    }
    // Subscribing comes before the session is created, so that no signal about it is missed.
    for (const char* signal : {"Activated", "Deactivated", "ShortcutsChanged"})
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_.connection, portal::kName,
                                                                    kShortcutsInterface, signal, portal::kPath,
                                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                                                    this, nullptr));
    // No object path is given, because each request has its own; handle_signal() compares the path
    // instead.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_.connection, portal::kName,
                                                                portal::kRequestInterface, "Response", nullptr,
                                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this,
                                                                nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_.connection, portal::kName,
                                                                portal::kSessionInterface, "Closed", nullptr, nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
    // The portal, and the desktop's service behind it, going away ends the hotkeys.
    watch_name(portal::kName);
    const char* dir = std::getenv("XDG_DESKTOP_PORTAL_DIR");
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    for (const std::string& name :
         portal_backend_names(dir && *dir ? dir : kDefaultPortalDir, kImplInterface, desktops ? desktops : "")) {
        // handle_signal() looks the name up in this list to tell a backend from the portal itself.
        watched_.push_back(name);
        watch_name(name);
    }

    // The interface's version, for the card (version 2 has the desktop's editor).
    if (options_.version > 0) {
        std::lock_guard lock(mutex_);
        view_.version = options_.version;
    } else if (GVariant* reply = g_dbus_connection_call_sync(
            bus_.connection, portal::kName, portal::kPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            kCloseLimitMs * 3, nullptr, nullptr)) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // With another type, or no reply at all, the version keeps its default value.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
            std::lock_guard lock(mutex_);
            view_.version = g_variant_get_uint32(value);
        }
        g_variant_unref(value);
        g_variant_unref(reply);
    }

    // Newer portals learn a host program's id this way, before its first
    // request; older ones (1.16) have no registry, which is fine.
    if (!options_.app_id.empty()) {
        DumpableWhileAsking asking;
        GError* error = nullptr;
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
        // Made synchronously so that it is finished before CreateSession goes out. Any error is
        // discarded and the session is tried all the same.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_.connection, portal::kName, portal::kPath, kRegistryInterface, "Register",
            g_variant_new("(sa{sv})", options_.app_id.c_str(), &none), nullptr, G_DBUS_CALL_FLAGS_NONE,
            kCloseLimitMs * 3, nullptr, &error);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
    }

    // On failure control falls through to the cleanup and the final wait.
    if (create_session()) {
        uint64_t handled = 0;
        while (!stopping_ && !ended_) {
            std::optional<WantedSet> set;
            bool configure_now = false;
            Clock::duration settle_left{};
            {
                std::lock_guard lock(mutex_);
                if (generation_ != handled) {
                    // Counts from the latest change. Registrations at 0, 10, 20, 30 and 40 ms are
                    // bound together at 190 ms; a check at 100 ms finds 90 ms left.
                    settle_left = changed_at_ + kSettle - Clock::now();
                    if (settle_left <= Clock::duration::zero()) {
                        // Marked as handled before the bind, under the same lock as the copy of
                        // the set. A registration made during a long bind raises the generation
                        // again and is seen in the next round.
                        handled = generation_;
                        // A key removed and added again within the settle time leaves both sets
                        // equal, and the session is kept.
                        if (wanted_ != bound_) set = wanted_;
                    }
                }
                // Reading also resets the flag, so several requests made during one wait open the
                // editor once.
                configure_now = std::exchange(configure_asked_, false);
            }
            // Runs on a copy with mutex_ released, so callers can go on registering while the
            // dialog is open.
            if (set) bind(*set);
            if (configure_now) configure();
            // The loops inside bind() may have consumed wake-ups meant for this one, so the state
            // is checked again before any sleep.
            if (set) continue;
            // A change that slipped in after the lock was released leaves settle_left at zero; the
            // 1 ms wait then leads straight to a new look.
            if (generation_pending(handled))
                loop.iterate_for(std::max(settle_left, Clock::duration(std::chrono::milliseconds(1))));
            else
                loop.iterate();
        }
    }
    if (!portal_gone_) close_session();
    // Done while the connection is open and before the queue is drained, because the subscriptions
    // hold a pointer to this manager.
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.connection, id);
    subscriptions_.clear();
    // Replies and signals still queued for this context go before it does,
    // and the connection is closed here, not on the thread that ends the manager.
    while (g_main_context_iteration(loop.context, FALSE)) {
    }
    close_bus();
    // Ended by the desktop: the manager stays until the program quits.
    while (!stopping_) loop.iterate();
}

}  // namespace

// Modifiers come out in a fixed order whatever the binding looks like: Shift, Super and 7 give
// "SHIFT+LOGO+7".
std::string portal_trigger(const HotkeyBinding& binding) {
    std::string out;
    if (binding.modifiers & kModControl) out += "CTRL+";
    if (binding.modifiers & kModAlt) out += "ALT+";
    if (binding.modifiers & kModShift) out += "SHIFT+";
    if (binding.modifiers & kModSuper) out += "LOGO+";
    const auto k = uint16_t(binding.key);
    // Letters are written in lower case, as xkb names the unshifted key: 'Q' becomes "q".
    if (k >= 'A' && k <= 'Z') return out + char(k - 'A' + 'a');
    if (k >= '0' && k <= '9') return out + char(k);
    // Relies on F1 to F35 being consecutive values: F5 lies 4 after F1, and 4 + 1 gives "F5".
    if (k >= uint16_t(HotkeyKey::F1) && k <= uint16_t(HotkeyKey::F35))
        return out + "F" + std::to_string(k - uint16_t(HotkeyKey::F1) + 1);
    // xkb key names of the rest.
    switch (binding.key) {
    case HotkeyKey::Escape: return out + "Escape";
    case HotkeyKey::Space: return out + "space";
    case HotkeyKey::Tab: return out + "Tab";
    case HotkeyKey::Enter: return out + "Return";
    case HotkeyKey::Backspace: return out + "BackSpace";
    case HotkeyKey::Delete: return out + "Delete";
    case HotkeyKey::Insert: return out + "Insert";
    case HotkeyKey::Home: return out + "Home";
    case HotkeyKey::End: return out + "End";
    case HotkeyKey::PageUp: return out + "Page_Up";
    case HotkeyKey::PageDown: return out + "Page_Down";
    case HotkeyKey::ArrowUp: return out + "Up";
    case HotkeyKey::ArrowDown: return out + "Down";
    case HotkeyKey::ArrowLeft: return out + "Left";
    case HotkeyKey::ArrowRight: return out + "Right";
    case HotkeyKey::Minus: return out + "minus";
    case HotkeyKey::Equal: return out + "equal";
    case HotkeyKey::BracketLeft: return out + "bracketleft";
    case HotkeyKey::BracketRight: return out + "bracketright";
    case HotkeyKey::Backslash: return out + "backslash";
    case HotkeyKey::Semicolon: return out + "semicolon";
    case HotkeyKey::Quote: return out + "apostrophe";
    case HotkeyKey::Backquote: return out + "grave";
    case HotkeyKey::Comma: return out + "comma";
    case HotkeyKey::Period: return out + "period";
    case HotkeyKey::Slash: return out + "slash";
    default: return out;
    }
}

// Each file contributes at most one name. A missing or unreadable directory gives an empty result
// rather than an exception, and the caller then watches the portal alone.
std::vector<std::string> portal_backend_names(const std::string& portal_dir, std::string_view impl_interface,
                                              std::string_view current_desktops) {
    namespace fs = std::filesystem;
    // The non-empty items of a list, trimmed.
    auto list = [](std::string_view value, char separator) {
        std::vector<std::string> out;
        // "KDE: :GNOME" gives "KDE" and "GNOME"; the blank item in the middle is dropped.
        for (size_t at = 0; at < value.size();) {
            size_t end = value.find(separator, at);
            if (end == std::string_view::npos) end = value.size();
            auto one = support::trim(value.substr(at, end - at));
            if (!one.empty()) out.emplace_back(one);
            at = end + 1;
        }
        return out;
    };
    const std::vector<std::string> desktops = list(current_desktops, ':');
    std::vector<std::string> matching, serving;
    std::error_code ec;
    std::vector<fs::path> files;
    // The limit counts .portal files, not other entries. The error_code forms keep the iteration
    // from throwing, and an error ends the scan with what was found so far.
    for (fs::directory_iterator it(portal_dir, ec), end; !ec && it != end && files.size() < kMaxPortalFiles;
         it.increment(ec))
        if (it->path().extension() == ".portal") files.push_back(it->path());
    // Directory order is unspecified; sorting makes the result, and the choice at the limit aside,
    // the same on each run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::error_code size_ec;
        // A failed size query sets size_ec, so a file that vanishes between the two checks is
        // skipped as well.
        if (!fs::is_regular_file(file, size_ec) || fs::file_size(file, size_ec) > kMaxPortalFileBytes || size_ec)
            continue;
        std::ifstream in(file);
        std::string line, name;
        std::vector<std::string> interfaces, use_in;
        bool in_portal = false;
        while (std::getline(in, line)) {
            auto text = support::trim(line);
            if (text.starts_with('[')) {
                // Keys outside the [portal] section are ignored, even if they have the right
                // names.
                in_portal = text == "[portal]";
                continue;
            }
            if (!in_portal) continue;
            auto eq = text.find('=');
            if (eq == std::string_view::npos) continue;
            auto key = support::trim(text.substr(0, eq));
            auto value = support::trim(text.substr(eq + 1));
            if (key == "DBusName") name = std::string(value);
            else if (key == "Interfaces") interfaces = list(value, ';');
            else if (key == "UseIn") use_in = list(value, ';');
        }
        // A file has to give a bus name and list the exact interface; one that could not be opened
        // fails here too, having no name.
        if (name.empty() || std::find(interfaces.begin(), interfaces.end(), impl_interface) == interfaces.end())
            continue;
        serving.push_back(name);
        for (const auto& d : use_in)
            if (std::any_of(desktops.begin(), desktops.end(),
                            [&](const std::string& c) { return support::equals_ignore_ascii_case(c, d); })) {
                matching.push_back(name);
                // One match is enough; going on would add the name again for a second matching
                // desktop.
                break;
            }
    }
    // A backend for the current desktop displaces the others; without one, all that serve the
    // interface are returned.
    return matching.empty() ? serving : matching;
}

Result<HotkeyManagerPtr> create_portal_hotkey_manager(PortalShortcutsOptions options) {
    auto manager = std::make_unique<PortalShortcutsManager>(std::move(options));
    try {
        // std::thread throws system_error when it cannot start. Bus and session failures happen
        // later on the worker and reach the caller through the report and the view, not through
        // this result.
        manager->start();
    } catch (const std::system_error& e) {
        return fail(std::string("the desktop shortcuts thread did not start: ") + e.what());
    }
    return HotkeyManagerPtr(std::move(manager));
}

}  // namespace zarvik::platform

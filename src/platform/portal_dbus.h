#pragma once
// What every exchange with the desktop portal over GDBus needs: a private
// session-bus connection, a main context of the calling thread, request
// tokens and paths, and a process the portal can look at. Used by the
// Screenshot and the GlobalShortcuts clients.

#include <gio/gio.h>

#include <chrono>
#include <string>

#include "support/result.h"

namespace zarvik::platform::portal {

inline constexpr const char* kName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// How often a wait looks at its cancel token and deadline.
inline constexpr guint kPollMs = 50;

// A private connection to the session bus, so a call's signals and
// replies reach this thread's own main context and nothing is shared
// with the keyring's connection. Closed when it goes.
struct Bus {
    GDBusConnection* connection = nullptr;
    Bus() = default;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    ~Bus();
};

// Opens `bus`; the error says why there is no session bus to talk to.
Status open_bus(Bus& bus);

// This thread's main context for the length of one portal exchange; wakes
// every kPollMs so cancellation and deadlines are seen.
struct ThreadContext {
    GMainContext* context = nullptr;
    GSource* tick = nullptr;
    ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    ~ThreadContext();
    void iterate() { g_main_context_iteration(context, TRUE); }
};

// The answer to a portal method that replies through a Request object:
// the call's own reply (the request's path), then the request's Response.
struct RequestReply {
    bool call_done = false;
    GError* call_error = nullptr;
    std::string handle;
    bool responded = false;
    uint32_t code = 2;             // the Response's code; 2 (failed) until a well-formed one came
    GVariant* results = nullptr;   // the Response's results, when it came
    RequestReply() = default;
    RequestReply(const RequestReply&) = delete;
    RequestReply& operator=(const RequestReply&) = delete;
    ~RequestReply();
    // The call failed, or the Response came.
    bool finished() const { return call_done && (call_error || responded); }
    // Takes a Response signal's parameters, the first time only.
    void take_response(GVariant* parameters);
    // The callback of g_dbus_connection_call, with the RequestReply as `user`.
    static void on_call_done(GObject* source, GAsyncResult* result, gpointer user);
};

// Calls `interface`.Close on the portal's object at `path` (a request to
// withdraw, a session to end), waiting at most `limit_ms`.
void close_object(GDBusConnection* connection, const std::string& path, const char* interface, int limit_ms = 1000);

// A token no other request of this process uses ("zarvik<pid>_<n>").
std::string next_token();

// The object the portal creates for this connection and a token, under
// "request" or "session".
std::string handle_path(GDBusConnection* connection, const char* kind, const std::string& token);

// The portal opens its caller's /proc/PID/root to tell a sandboxed app
// from a host one, and refuses a caller it cannot open: a non-dumpable
// process, as the program makes itself to keep the key out of core dumps.
// The process is dumpable only while some portal call is being taken
// (counted, so overlapping callers on several threads agree).
class DumpableWhileAsking {
public:
    DumpableWhileAsking();
    ~DumpableWhileAsking() { done(); }
    DumpableWhileAsking(const DumpableWhileAsking&) = delete;
    DumpableWhileAsking& operator=(const DumpableWhileAsking&) = delete;
    void done();

private:
    bool holding_ = false;
};

}  // namespace zarvik::platform::portal

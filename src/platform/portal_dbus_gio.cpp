/*
 * Keeps a portal exchange on the calling thread: a ThreadContext becomes that thread's default
 * main context, calls and subscriptions made on a Bus under it deliver there, and a RequestReply
 * gathers the two answers. The ThreadContext must exist before anything is subscribed or called. A
 * token from next_token, turned into a path by handle_path, lets a caller subscribe before its
 * request exists. The token counter and the dumpable count are shared between threads, one atomic,
 * the other under a mutex.
 */
#include "platform/portal_dbus.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace zarvik::platform::portal {

Bus::~Bus() {
    if (connection) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
}

Status open_bus(Bus& bus) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        std::string text = std::string("no D-Bus session bus (") + (error ? error->message : "") + ")";
        g_clear_error(&error);
        return fail(text);
    }
    // The message-bus flag makes GDBus register with the bus, which assigns the unique name that
    // handle_path needs.
    bus.connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus.connection) {
        std::string text = std::string("the D-Bus session bus does not answer (") + (error ? error->message : "") + ")";
        g_clear_error(&error);
        return fail(text);
    }
    return {};
}

ThreadContext::ThreadContext() : context(g_main_context_new()) {
    g_main_context_push_thread_default(context);
    tick = g_timeout_source_new(kPollMs);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
}

ThreadContext::~ThreadContext() {
    g_source_destroy(tick);
    g_source_unref(tick);
    // The tick is already destroyed, so this non-blocking drain delivers what is still queued and
    // ends when nothing is ready.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

RequestReply::~RequestReply() {
    if (call_error) g_error_free(call_error);
    if (results) g_variant_unref(results);
}

void RequestReply::take_response(GVariant* parameters) {
    // A second Response would overwrite `results` and lose the reference that "@a{sv}" handed over
    // for the destructor to drop.
    if (responded) return;
    responded = true;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;  // code stays 2
    guint32 answer = 2;
    g_variant_get(parameters, "(u@a{sv})", &answer, &results);
    code = answer;
}

void RequestReply::on_call_done(GObject* source, GAsyncResult* result, gpointer user) {
    auto* x = static_cast<RequestReply*>(user);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &x->call_error);
    if (reply) {
        const gchar* path = nullptr;
        // "&o" borrows the string from `reply`, so it is copied into `handle` before the unref.
        g_variant_get(reply, "(&o)", &path);
        x->handle = path;
        g_variant_unref(reply);
    }
    x->call_done = true;
}

void close_object(GDBusConnection* connection, const std::string& path, const char* interface, int limit_ms) {
    GVariant* closed = g_dbus_connection_call_sync(connection, kName, path.c_str(), interface, "Close", nullptr,
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, nullptr);
    if (closed) g_variant_unref(closed);
}

std::string next_token() {
    static std::atomic<uint32_t> counter{0};
    return "zarvik" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1) + 1);
}

std::string handle_path(GDBusConnection* connection, const char* kind, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(connection);
    // A unique name of ":1.42" becomes "1_42", so the path ends in "/request/1_42/" and the token.
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPath) + "/" + kind + "/" + sender + "/" + token;
}

namespace {

std::mutex dumpable_lock;
int dumpable_holders = 0;
bool dumpable_restore = false;

}  // namespace

DumpableWhileAsking::DumpableWhileAsking() : holding_(true) {
    std::lock_guard lock(dumpable_lock);
    // With two overlapping holders the count goes 0, 1, 2; the first done() leaves 1 and the
    // process stays dumpable, the second reaches 0 and restores the flag. A process that was
    // dumpable beforehand is left as it was.
    if (dumpable_holders++ == 0) {
        dumpable_restore = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
        if (dumpable_restore) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
}

void DumpableWhileAsking::done() {
    // Callers may end the hold early; the destructor's second call must not lower the count again.
    if (!holding_) return;
    holding_ = false;
    std::lock_guard lock(dumpable_lock);
    if (--dumpable_holders == 0 && dumpable_restore) {
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        dumpable_restore = false;
    }
}

}  // namespace zarvik::platform::portal

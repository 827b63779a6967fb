/*
 * Gets a screenshot from the desktop portal and answers questions about what the portal offers.
 * take_portal_screenshot queues callers on a process-wide lock, then exchange_screenshot sends the
 * request and pumps this thread's main context until the Response, a call error, the deadline or a
 * cancellation. A successful Response names a file, which take_portal_file opens, checks, reads
 * and removes. Failures travel as a PortalError whose kind and response code decide whether the
 * permission store is asked for a better explanation. The version and bus-name queries are single
 * blocking calls through call_with_limit.
 */
#include "platform/screenshot_portal.h"

#include "platform/portal_dbus.h"
#include "support/fd_io.h"
#include "support/regular_file.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

namespace zarvik::platform {

using support::os_error_text;


namespace {

using portal::Bus;
using portal::DumpableWhileAsking;
using portal::kPollMs;
using portal::kRequestInterface;
using portal::ThreadContext;
constexpr const char* kPortalName = portal::kName;
constexpr const char* kPortalPath = portal::kPath;
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";

std::unexpected<PortalError> portal_fail(PortalFailure kind, std::string text) {
    return std::unexpected<PortalError>(PortalError{kind, std::move(text)});
}

// A D-Bus failure as the user should read it.
PortalError bus_error(const GError* error) {
    // These codes mean that nobody owns the name and the bus could not start an owner, as opposed
    // to an owner that lacks the method, which the next group covers.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED))
        return {PortalFailure::NoPortal,
                "no desktop portal answers on the session bus (is xdg-desktop-portal installed?)"};
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
        return {PortalFailure::NoScreenshot,
                "the desktop portal offers no Screenshot interface (no portal backend for this desktop)"};
    // Both the local GDBus timeout and the bus's own no-reply errors land here, so a caller sees
    // one kind for a silent portal.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        return {PortalFailure::TimedOut, "the desktop portal did not answer"};
    return {PortalFailure::Failed, std::string("the desktop portal failed: ") + (error ? error->message : "")};
}

std::expected<void, PortalError> open_portal_bus(Bus& bus) {
    if (auto opened = portal::open_bus(bus); !opened) return portal_fail(PortalFailure::NoBus, opened.error());
    return {};
}

using Exchange = portal::RequestReply;

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer user) {
    static_cast<Exchange*>(user)->take_response(parameters);
}

// The request object the portal will create for this sender and token.
std::string request_path(GDBusConnection* connection, const std::string& token) {
    return portal::handle_path(connection, "request", token);
}

using portal::next_token;

// The portal writes every screenshot of some backends to one fixed path,
// so this process takes them one at a time.
std::timed_mutex& screenshot_lock() {
    // A timed mutex, so that a waiting caller can wake at intervals and look at its cancel token.
    static std::timed_mutex lock;
    return lock;
}

std::expected<std::vector<uint8_t>, PortalError> exchange_screenshot(
    const support::CancelToken& cancel, const PortalScreenshotOptions& options) {
    // Must come before the bus, the subscription and the call: GDBus delivers signals and the
    // call's callback to the context that is the thread default when they are set up. Being
    // declared first, it is also destroyed last, after the connection has closed.
    ThreadContext loop;
    Bus bus;
    if (auto opened = open_portal_bus(bus); !opened) return std::unexpected(opened.error());

    // The subscription and the pending call both hold a plain pointer to this local, so neither
    // may outlive it. That is why the function unsubscribes, and waits for the callback, before it
    // returns.
    Exchange x;
    const std::string token = next_token();
    std::string path = request_path(bus.connection, token);
    // Subscribed before the call, so a quick response is not missed.
    auto subscribe = [&](const std::string& at) {
        return g_dbus_connection_signal_subscribe(bus.connection, kPortalName, kRequestInterface, "Response",
                                                  at.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &x, nullptr);
    };
    guint subscription = subscribe(path);

    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // The portal builds the request's path from this token, so it has to be the one `path` was
    // made with; otherwise the subscription would listen at the wrong object.
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&builder, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    GCancellable* cancellable = g_cancellable_new();
    // Held from just before the call is sent until the portal has replied to it, since the portal
    // inspects the caller while taking the call.
    DumpableWhileAsking asking;
    g_dbus_connection_call(bus.connection, kPortalName, kPortalPath, kScreenshotInterface, "Screenshot",
                           g_variant_new("(sa{sv})", "", &builder), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, static_cast<int>(options.response_limit.count()), cancellable,
                           Exchange::on_call_done, &x);

    // The deadline covers the wait for the user's answer too; the timeout given to the call ends
    // with the call's own reply, which carries just the request's path.
    const auto deadline = std::chrono::steady_clock::now() + options.response_limit;
    std::optional<PortalError> gave_up;
    // The call's reply and the Response may arrive in either order, and finished() wants both
    // unless the call failed. A Response that comes first is kept in `x` while the loop goes on
    // waiting for the reply.
    while (!x.finished()) {
        if (cancel.cancelled()) {
            gave_up = PortalError{PortalFailure::Cancelled, "the screenshot was cancelled"};
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            gave_up = PortalError{PortalFailure::TimedOut,
                                  "the desktop portal did not answer within " +
                                      std::to_string(options.response_limit.count() / 1000) + " seconds"};
            break;
        }
        // Blocks until something is dispatched, but the tick wakes it every 50 ms, so a
        // cancellation or the deadline is noticed about that soon.
        loop.iterate();
        // Once the reply is in, the portal has finished looking at the process, so it becomes
        // non-dumpable again even if the user takes another minute over the permission question.
        // Repeated calls on later rounds do nothing.
        if (x.call_done) asking.done();
        // An older portal may use another request path than the one asked for.
        if (x.call_done && !x.call_error && !x.responded && !x.handle.empty() && x.handle != path) {
            // Moves the subscription to the path the portal really used. Updating `path` keeps
            // this from repeating on the next round and makes a later Close go to the right
            // object.
            g_dbus_connection_signal_unsubscribe(bus.connection, subscription);
            path = x.handle;
            subscription = subscribe(path);
        }
    }
    if (gave_up) {
        // Withdraw the request so the desktop forgets it (a pending
        // permission question goes away), and end the call.
        if (!x.responded) portal::close_object(bus.connection, path, kRequestInterface);
        // Cancelling makes a pending call finish with an error, but its callback still runs later
        // from the main context and writes to `x`. The loop below waits for that callback;
        // returning earlier would leave it a dangling pointer. With the default limit, a timeout
        // can thus be reported after 60 seconds plus up to 1 second spent in Close.
        g_cancellable_cancel(cancellable);
        while (!x.call_done) loop.iterate();
    }
    asking.done();
    g_dbus_connection_signal_unsubscribe(bus.connection, subscription);
    g_object_unref(cancellable);
    // After giving up, the error here is usually the cancellation just caused, so it is freed and
    // the recorded reason is returned. Without `gave_up` it is the real failure. Clearing the
    // pointer keeps the destructor of `x` from freeing it twice.
    if (x.call_error) {
        PortalError error = bus_error(x.call_error);
        g_clear_error(&x.call_error);
        if (!gave_up) return std::unexpected(std::move(error));
    }
    if (gave_up) return std::unexpected(std::move(*gave_up));

    if (x.code == 1)
        return portal_fail(PortalFailure::Refused,
                           "the desktop refused the screenshot (permission not given, or cancelled)");
    // The code goes into the error because take_portal_screenshot treats response 2 specially. A
    // malformed Response also ends here, as `code` then keeps its initial 2.
    if (x.code != 0)
        return std::unexpected(PortalError{PortalFailure::Failed,
                                           "the desktop portal could not take the screenshot (response " +
                                               std::to_string(x.code) + ")",
                                           x.code});
    // "&s" borrows the string from `x.results`; it stays valid because `x` lives until
    // take_portal_file has returned.
    const gchar* uri = nullptr;
    if (!x.results || !g_variant_lookup(x.results, "uri", "&s", &uri) || !uri)
        return portal_fail(PortalFailure::NotAFile, "the desktop portal's reply names no picture");
    return take_portal_file(uri, options.max_file_bytes);
}

// Reads one D-Bus property or answer with its own short deadline.
Result<GVariant*> call_with_limit(const char* name, const char* path, const char* interface, const char* method,
                                  GVariant* parameters, const GVariantType* reply_type,
                                  std::chrono::milliseconds limit) {
    ThreadContext loop;
    Bus bus;
    if (auto opened = open_portal_bus(bus); !opened) {
        // New parameters carry a floating reference that the call would have consumed. When the
        // call is not made, sinking and dropping it here frees them.
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return fail(opened.error().text);
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus.connection, name, path, interface, method, parameters,
                                                  reply_type, G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(limit.count()), nullptr, &error);
    // An answer such as an unknown property means that the portal works but lacks the thing asked
    // for, so the general wording, which speaks of screenshots, is replaced by "not offered".
    if (!reply) {
        std::string text = bus_error(error).text;
        if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE))
            text = "not offered";
        g_clear_error(&error);
        return fail(text);
    }
    // The caller owns this reference and must unref it.
    return reply;
}

}  // namespace

std::expected<std::vector<uint8_t>, PortalError> take_portal_file(const std::string& uri, size_t max_bytes) {
    // Keeps error messages short: an address of 250 bytes is shown as its first 200 and "...".
    std::string shown = uri.size() > 200 ? uri.substr(0, 200) + "..." : uri;
    if (uri.rfind("file://", 0) != 0)
        return portal_fail(PortalFailure::NotAFile, "the desktop portal's picture is not a local file (" + shown + ")");
    GError* error = nullptr;
    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(uri.c_str(), &host, &error);
    const bool remote = host && std::strcmp(host, "localhost") != 0;
    g_free(host);
    if (!name || remote) {
        g_clear_error(&error);
        g_free(name);
        return portal_fail(PortalFailure::NotAFile, "the desktop portal's picture is not a local file (" + shown + ")");
    }
    const std::string path = name;
    g_free(name);
    auto bad = [&](const std::string& why) {
        return portal_fail(PortalFailure::BadFile, "the desktop portal's picture " + path + " " + why);
    };

    // Never blocks on a FIFO or a device, never follows a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return bad("could not be opened: " + os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // Looks at the opened descriptor rather than the path, so the checks describe the very file
    // that will be read.
    if (::fstat(fd, &st) != 0) return bad("could not be read: " + os_error_text(errno));
    // Returns before `remover` exists, so something that is not a regular file is left in place.
    if (!S_ISREG(st.st_mode)) return bad("is not a regular file");
    // The picture was made for us: once looked at, it goes, whatever it
    // holds. Only our own file, and only the one we opened.
    struct Remover {
        // Declared after `closer`, so it runs first, while the descriptor is still open. That
        // keeps the inode number from being reused, so equal device and inode numbers mean the
        // same file. A path that by then names another file is left alone.
        const std::string& path;
        struct stat opened;
        ~Remover() {
            struct stat now{};
            if (opened.st_uid == ::geteuid() && ::lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
                now.st_ino == opened.st_ino)
                ::unlink(path.c_str());
        }
    } remover{path, st};
    // Checked before the buffer is allocated. With the default limit, 100663296 bytes pass and one
    // more is refused; the refused picture is still removed, because `remover` is already in
    // place.
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes)
        return bad("is larger than " + support::byte_limit_text(max_bytes));

    // Sized from fstat. An empty file gives an empty vector and goes straight to the one-byte
    // check for growth.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // One more byte would mean it grew while we read.
            uint8_t extra;
            ssize_t n = ::read(fd, &extra, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) return bad("changed while it was read");
            break;
        }
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return bad("could not be read: " + os_error_text(errno));
        // The file ended early: if fstat said 1000 bytes and 600 came, the result is cut to 600 so
        // that no zero filling passes for picture data.
        if (n == 0) {
            bytes.resize(done);
            break;
        }
        done += static_cast<size_t>(n);
    }
    return bytes;
}

std::expected<std::vector<uint8_t>, PortalError> take_portal_screenshot(const support::CancelToken& cancel,
                                                                        const PortalScreenshotOptions& options) {
    std::unique_lock lock(screenshot_lock(), std::defer_lock);
    // Wakes every 50 ms while another caller holds the lock. If the lock is free at once, the
    // token is first looked at in exchange_screenshot's loop.
    while (!lock.try_lock_for(std::chrono::milliseconds(kPollMs))) {
        if (cancel.cancelled())
            return portal_fail(PortalFailure::Cancelled, "the screenshot was cancelled");
    }
    auto picture = exchange_screenshot(cancel, options);
    // A desktop that asked once and was refused (GNOME) answers every
    // later request with response 2; its permission store says why.
    if (!picture && picture.error().kind == PortalFailure::Failed && picture.error().response == 2) {
        // Asked with its own limit of one second, and while the screenshot lock is still held. If
        // the store cannot be read or holds no refusal, the portal's own error is returned
        // unchanged.
        auto stored = screenshot_permission(std::chrono::seconds(1));
        if (stored && *stored == ScreenshotPermission::Refused)
            return portal_fail(PortalFailure::Refused,
                               "the desktop refused screenshots for Zarvik (allow them again in its privacy settings)");
    }
    return picture;
}

Result<uint32_t> portal_interface_version(const std::string& interface, std::chrono::milliseconds limit) {
    auto reply = call_with_limit(kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", interface.c_str(), "version"), G_VARIANT_TYPE("(v)"), limit);
    if (!reply) return fail(reply.error());
    GVariant* value = nullptr;
    // Unpacking "(v)" yields a new reference to the inner value, so both it and the reply are
    // dropped below, after the number has been copied out.
    g_variant_get(*reply, "(v)", &value);
    std::optional<uint32_t> version;
    // The variant may hold any type, and reading it as the wrong one is a GLib error, so the type
    // is checked first.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value);
    g_variant_unref(value);
    g_variant_unref(*reply);
    if (!version) return fail("the portal's version is not a number");
    return *version;
}

Result<ScreenshotPermission> screenshot_permission(std::chrono::milliseconds limit) {
    ThreadContext loop;
    Bus bus;
    if (auto opened = open_portal_bus(bus); !opened) return fail(opened.error().text);
    GError* error = nullptr;
    // Makes the call itself because the result depends on the remote error's name, while
    // call_with_limit hands back just a text.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.connection, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", "Lookup", g_variant_new("(ss)", "screenshot", "screenshot"),
        G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), nullptr, &error);
    if (!reply) {
        gchar* remote = g_dbus_error_get_remote_error(error);
        // A missing entry is a normal answer, meaning that nothing has been decided yet, and not a
        // failure of the store.
        const bool not_found = remote && std::strcmp(remote, "org.freedesktop.portal.Error.NotFound") == 0;
        g_free(remote);
        std::string text = error ? error->message : "no reply";
        g_clear_error(&error);
        if (not_found) return ScreenshotPermission::NotAsked;
        return fail("the desktop's permission store did not answer: " + text);
    }
    GVariant* permissions = nullptr;
    GVariant* data = nullptr;
    g_variant_get(reply, "(@a{sas}v)", &permissions, &data);
    ScreenshotPermission answer = ScreenshotPermission::NotAsked;
    const gchar** values = nullptr;
    // Programs outside a sandbox have the empty app id.
    if (g_variant_lookup(permissions, "", "^a&s", &values) && values) {
        // The last "yes" or "no" in the list wins. Other words change nothing, so a list without
        // either stays NotAsked.
        for (const gchar** v = values; *v; ++v) {
            if (std::strcmp(*v, "yes") == 0) answer = ScreenshotPermission::Allowed;
            else if (std::strcmp(*v, "no") == 0) answer = ScreenshotPermission::Refused;
        }
        // "^a&s" allocates the array but borrows its strings from `permissions`, so the array
        // alone is freed, before that variant goes.
        g_free(values);
    }
    g_variant_unref(permissions);
    g_variant_unref(data);
    g_variant_unref(reply);
    return answer;
}

Result<bool> session_bus_name_available(const std::string& name, std::chrono::milliseconds limit) {
    // Asks for a current owner first and fetches the list of startable names when there is none.
    // The limit applies to each call, so with the default of 3 seconds the two calls may take up
    // to 6. An error from either ends the search instead of counting as "not available".
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        const bool owner = std::strcmp(method, "NameHasOwner") == 0;
        auto reply = call_with_limit("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, owner ? g_variant_new("(s)", name.c_str()) : nullptr,
                                     owner ? G_VARIANT_TYPE("(b)") : G_VARIANT_TYPE("(as)"), limit);
        if (!reply) return fail(reply.error());
        bool found = false;
        if (owner) {
            gboolean has = FALSE;
            g_variant_get(*reply, "(b)", &has);
            found = has;
        } else {
            GVariantIter* names = nullptr;
            g_variant_get(*reply, "(as)", &names);
            const gchar* each = nullptr;
            // "&s" borrows each name from the reply, so the names need no freeing but must be
            // compared before the reply is dropped.
            while (g_variant_iter_next(names, "&s", &each))
                if (name == each) found = true;
            g_variant_iter_free(names);
        }
        g_variant_unref(*reply);
        if (found) return true;
    }
    return false;
}

}  // namespace zarvik::platform

// The credential store over the Secret Service (libsecret).
//
// libsecret's synchronous calls can wait forever for a password prompt (no
// default keyring yet) or for a bus that accepted the connection but never
// answers. So every call here is the async form, driven on a private main
// context with a deadline and a cancellable; anything but a clean answer
// moves the key to memory for the rest of the run.

#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <cstring>

namespace zarvik::platform {

namespace {

const SecretSchema* api_key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = kSecretSchemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {kSecretAttrApplication, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {kSecretAttrKind, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

constexpr const char* kApplication = "zarvik";
constexpr const char* kKind = "api-key";

// One context for every store in the process: libsecret caches its service
// proxy, which belongs to the context it was created in.
GMainContext* private_context() {
    static GMainContext* ctx = g_main_context_new();
    return ctx;
}

// Filled by the ready callback. Leaked on purpose when an operation ignores
// its cancellation, so a late callback never writes into freed memory.
struct Pending {
    bool done = false;
    GAsyncResult* result = nullptr;
};

void on_ready(GObject*, GAsyncResult* res, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    p->result = G_ASYNC_RESULT(g_object_ref(res));
    p->done = true;
}

gboolean on_deadline(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Iterates `ctx` until `p` is done or `ms` pass; true when done.
bool wait_done(GMainContext* ctx, Pending* p, guint ms) {
    bool expired = false;
    GSource* timer = g_timeout_source_new(ms);
    g_source_set_callback(timer, on_deadline, &expired, nullptr);
    g_source_attach(timer, ctx);
    while (!p->done && !expired) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return p->done;
}

// Starts an operation with `start(cancellable, callback, data)` and waits at
// most `deadline`. Returns the result (owned) or nullptr with `why` set.
template <typename Start>
GAsyncResult* run_bounded(std::chrono::milliseconds deadline, Start start, std::string& why) {
    GMainContext* ctx = private_context();
    g_main_context_push_thread_default(ctx);
    GCancellable* cancellable = g_cancellable_new();
    auto* p = new Pending;
    start(cancellable, &on_ready, p);
    GAsyncResult* result = nullptr;
    if (wait_done(ctx, p, guint(deadline.count()))) {
        result = p->result;
        delete p;
    } else {
        why = "no answer within " + std::to_string(deadline.count()) + " ms";
        g_cancellable_cancel(cancellable);
        // A cancelled call normally reports at once; if it does not, give up
        // on it and let it keep `p`.
        if (wait_done(ctx, p, 200)) {
            if (p->result) g_object_unref(p->result);
            delete p;
        }
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(ctx);
    return result;
}

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// GLib starts a bus of its own (dbus-launch, a keyring daemon, a prompt
// window) when none is set; that must not happen behind the user's back.
bool session_bus_exists() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st;
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds deadline) : deadline_(deadline) {
        if (!session_bus_exists()) fall_back("no D-Bus session bus");
    }

    bool persistent() const override { return !fallback_; }

    Result<std::optional<std::string>> read_api_key() override {
        if (fallback_) return memory_.read_api_key();
        std::string why;
        GAsyncResult* res = run_bounded(
            deadline_,
            [](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                secret_password_lookup(api_key_schema(), c, cb, data, kSecretAttrApplication,
                                       kApplication, kSecretAttrKind, kKind, nullptr);
            },
            why);
        if (!res) return fall_back(why), memory_.read_api_key();
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_finish(res, &error);
        g_object_unref(res);
        if (error) return fall_back(take_error(error)), memory_.read_api_key();
        if (!secret) {
            memory_.remove_api_key();
            return std::optional<std::string>{};
        }
        std::string key(secret);
        secret_password_free(secret);
        memory_.store_api_key(key);  // what a later fallback starts from
        return std::optional<std::string>(std::move(key));
    }

    Status store_api_key(std::string_view key) override {
        if (fallback_) return memory_.store_api_key(key);
        std::string why;
        std::string owned(key);
        GAsyncResult* res = run_bounded(
            deadline_,
            [&owned](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                secret_password_store(api_key_schema(), SECRET_COLLECTION_DEFAULT, kSecretLabel,
                                      owned.c_str(), c, cb, data, kSecretAttrApplication,
                                      kApplication, kSecretAttrKind, kKind, nullptr);
            },
            why);
        if (!res) return fall_back(why), memory_.store_api_key(key);
        GError* error = nullptr;
        gboolean ok = secret_password_store_finish(res, &error);
        g_object_unref(res);
        if (!ok || error) return fall_back(take_error(error)), memory_.store_api_key(key);
        return memory_.store_api_key(key);
    }

    Status remove_api_key() override {
        if (fallback_) return memory_.remove_api_key();
        std::string why;
        GAsyncResult* res = run_bounded(
            deadline_,
            [](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                secret_password_clear(api_key_schema(), c, cb, data, kSecretAttrApplication,
                                      kApplication, kSecretAttrKind, kKind, nullptr);
            },
            why);
        if (!res) return fall_back(why), memory_.remove_api_key();
        GError* error = nullptr;
        secret_password_clear_finish(res, &error);  // false without error: nothing to remove
        g_object_unref(res);
        if (error) return fall_back(take_error(error)), memory_.remove_api_key();
        return memory_.remove_api_key();
    }

private:
    void fall_back(const std::string& why) {
        fallback_ = true;
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true))
            std::fprintf(stderr,
                         "Secret Service unavailable (%s); the API key is kept in memory for "
                         "this run only\n",
                         why.c_str());
    }

    std::chrono::milliseconds deadline_;
    bool fallback_ = false;
    MemoryCredentialStore memory_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds deadline) {
    return std::make_unique<SecretServiceStore>(deadline);
}

}  // namespace zarvik::platform

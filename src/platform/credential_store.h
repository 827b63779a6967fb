#pragma once
// Where the API key is kept: the system's credential store, never a file.

#include "support/result.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarvik::platform {

// The program's one key item. Called from the GUI thread only.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored key, or none when there is no item.
    virtual Result<std::optional<std::string>> read_api_key() = 0;
    // Creates or replaces the item.
    virtual Status store_api_key(std::string_view key) = 0;
    // Removes the item; no item is no error.
    virtual Status remove_api_key() = 0;
    // False once the store keeps the key in this process only (it is gone
    // when the program quits). Asked after a call, which finds that out.
    virtual bool persistent() const { return true; }
};

// Keeps the key in this process only. Used by tests (standing in for a
// store that keeps the key unless made with `persistent` false), and by the
// Secret Service store once that proves unreachable.
class MemoryCredentialStore final : public CredentialStore {
public:
    explicit MemoryCredentialStore(bool persistent = true) : persistent_(persistent) {}
    bool persistent() const override { return persistent_; }
    Result<std::optional<std::string>> read_api_key() override { return key_; }
    Status store_api_key(std::string_view key) override {
        key_ = std::string(key);
        return {};
    }
    Status remove_api_key() override {
        key_.reset();
        return {};
    }

private:
    std::optional<std::string> key_;
    bool persistent_ = true;
};

// Names of the Secret Service item, for tools such as `secret-tool`.
inline constexpr const char* kSecretSchemaName = "com.zarvik.desktop.ApiKey";
inline constexpr const char* kSecretAttrApplication = "application";  // value "zarvik"
inline constexpr const char* kSecretAttrKind = "kind";                // value "api-key"
inline constexpr const char* kSecretLabel = "Zarvik API key";

// The Secret Service (gnome-keyring, KWallet) over D-Bus, through libsecret.
// Every call is bounded by `deadline`: a prompt that never ends, a bus that
// does not answer or no service at all switch the store to memory for the
// rest of the run, with one line on standard error the first time. The
// calls never fail afterwards; the key is never written anywhere else.
// With no session bus at all (no DBUS_SESSION_BUS_ADDRESS and no
// $XDG_RUNTIME_DIR/bus) no bus is started: that is no Secret Service.
// The first answer sets up a session with the service; on a busy machine
// that alone has taken more than two seconds, hence the longer default.
std::unique_ptr<CredentialStore> make_secret_service_store(
    std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

}  // namespace zarvik::platform

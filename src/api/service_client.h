#pragma once
// The calls the program makes to the service. All of them block: run them
// on worker threads only, never on the GUI thread. Each call builds its own
// HTTP client; nothing is shared between calls.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/job_event.h"
#include "api/reply_records.h"
#include "support/cancel.h"
#include "support/channel.h"
#include "support/result.h"

namespace zarvik::api {

// One question: the upload and what goes with it.
struct UploadRequest {
    std::string url;
    std::vector<uint8_t> upload;  // PNG or WAV bytes
    std::string file_name;        // "screenshot.png" / "voice.wav"
    std::string content_type;     // "image/png" / "audio/wav"
    std::string api_key;
    std::optional<std::string> model;
    std::optional<std::string> language_hint;
    // The question is given up (it became stale): the transfer stops at its
    // next progress callback and the call fails with kRequestCancelled.
    support::CancelToken cancel;
};

UploadRequest screenshot_question(std::string url, std::vector<uint8_t> png, std::string api_key,
                                  std::optional<std::string> model,
                                  std::optional<std::string> language_hint);
UploadRequest voice_question(std::string url, std::vector<uint8_t> wav, std::string api_key,
                             std::optional<std::string> model,
                             std::optional<std::string> language_hint);

// Why a key check failed: the text for the user, and whether the service
// could not be reached at all (no connection, or no reply in time) rather
// than answering with a refusal. Such a check is worth repeating by itself.
struct KeyCheckFailure {
    std::string message;
    bool unreachable = false;

    KeyCheckFailure(std::string text, bool service_unreachable = false)  // NOLINT: from an error text
        : message(std::move(text)), unreachable(service_unreachable) {}
};
using KeyCheckResult = std::expected<AppKeyCheckResponse, KeyCheckFailure>;

// Checks the key; the key travels in the body only.
KeyCheckResult check_key_outcome(std::string_view url, std::string_view api_key, uint64_t timeout_secs,
                                 support::CancelToken cancel = {});
// The same, with the user's text alone.
Result<AppKeyCheckResponse> check_key(std::string_view url, std::string_view api_key,
                                      uint64_t timeout_secs, support::CancelToken cancel = {});

// Posts Uploading first, then one Delta per streamed piece, all with `id`.
// Returns the whole answer or an error text; the caller posts the last event.
Result<ApiResponse> ask_with_upload(UploadRequest request, const support::Sender<JobEvent>& events,
                                    RequestId id, uint64_t timeout_secs);

// Mirrors the settings; any 2xx reply is success.
Status sync_settings(std::string_view url, std::string_view api_key,
                     const nlohmann::json& payload, uint64_t timeout_secs,
                     support::CancelToken cancel = {});

// The same calls behind an interface, so the frame loop can run on a fake.
class ServiceClient {
public:
    virtual ~ServiceClient() = default;
    virtual KeyCheckResult check_key(const std::string& url, const std::string& api_key) const = 0;
    virtual Result<ApiResponse> ask_with_upload(UploadRequest request,
                                                const support::Sender<JobEvent>& events,
                                                RequestId id) const = 0;
    virtual Status sync_settings(const std::string& url, const std::string& api_key,
                                 const nlohmann::json& payload) const = 0;
};

// libcurl, with the timeout setting of this build, or one fixed timeout.
class CurlServiceClient final : public ServiceClient {
public:
    CurlServiceClient() = default;
    explicit CurlServiceClient(uint64_t fixed_timeout_secs) : fixed_timeout_secs_(fixed_timeout_secs) {}
    // Every call of this client also stops when `shutdown` is cancelled
    // (the program quits).
    explicit CurlServiceClient(support::CancelToken shutdown) : shutdown_(std::move(shutdown)) {}

    KeyCheckResult check_key(const std::string& url, const std::string& api_key) const override;
    Result<ApiResponse> ask_with_upload(UploadRequest request, const support::Sender<JobEvent>& events,
                                        RequestId id) const override;
    Status sync_settings(const std::string& url, const std::string& api_key,
                         const nlohmann::json& payload) const override;

private:
    uint64_t timeout(uint64_t fallback) const;
    std::optional<uint64_t> fixed_timeout_secs_;
    support::CancelToken shutdown_;
};

// The body of a question job once its upload is ready: asks, then posts
// Finished or Failed with `id`.
void run_question(const ServiceClient& client, UploadRequest request,
                  const support::Sender<JobEvent>& events, RequestId id);

}  // namespace zarvik::api

/*
 * Carries out the state changes that the frame steps share: starting and dismissing a request,
 * checking the key, and building the state at start. Key-check workers do not touch the state;
 * they own copies of what they need and report through a channel whose receiver the state holds.
 * Starting or dismissing a request cancels the job of the one before. At start, the services,
 * endpoints and channels must be in place before a key check begins, because its worker takes
 * copies of them.
 */
#include "app/app_state.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>

#include "config/config_file.h"
#include "support/text.h"

namespace zarvik::app {

// Relaxed order is enough: the numbers only have to differ, and no other data is published through
// the counter. The first is 1.
uint64_t next_answer_serial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

RequestId AppState::begin_request(std::string_view status_text) {
    RequestId id = request_counter;
    // The counter holds the id to hand out next: at 7 this call returns 7 and leaves 8. After the
    // largest value it goes back to 1, skipping 0.
    request_counter = request_counter == std::numeric_limits<RequestId>::max() ? 1 : request_counter + 1;
    if (id == 0) id = 1;  // a counter set to 0 from outside still never yields 0
    // The job of the request this one replaces stops and gives back its
    // thread, socket and buffers.
    request_cancel.cancel();
    // A source of its own for the new request, so the cancel just made does not reach its job.
    request_cancel = support::CancelSource();
    current_request = id;
    response_open = true;
    answer.reset();
    error.reset();
    response_scroll = {};
    response_position_sent.reset();
    response_size_sent.reset();
    set_status(status_text);
    // Only the height starts over; the width stays as it was. `busy` is not touched here, so it is
    // up to the caller.
    response_size.y = 180.0f;
    return id;
}

void AppState::dismiss_response() {
    response_open = false;
    busy = false;
    answer.reset();
    error.reset();
    status.reset();
    response_scroll = {};
    response_position_sent.reset();
    response_size_sent.reset();
    current_request.reset();
    // The cancelled source stays in place until begin_request puts a new one there.
    request_cancel.cancel();
    pending_clip.reset();
    // Called last, so the hook finds the answer and the request already cleared.
    if (hooks.response_dismissed) hooks.response_dismissed(*this);
}

std::ostream& AppState::log() const { return services.log ? *services.log : std::cerr; }

void AppState::spawn(std::function<void()> body) const {
    if (services.spawn) {
        services.spawn(std::move(body));
        return;
    }
    // Made on first use, so a state with a spawn service has no group of its own. The member is
    // mutable because this method is const, and nothing guards it against calls from two threads.
    if (!own_workers_) own_workers_ = std::make_unique<support::WorkerGroup>();
    own_workers_->spawn(std::move(body));
}

bool AppState::has_feature(std::string_view name) const {
    return config::has_feature(account.features, name);
}

namespace {

// A key-check worker: explicit checks report Checked/CheckFailed, silent
// refreshes Refreshed/RefreshFailed.
template <typename Ok, typename Failed>
std::function<void()> key_check_worker(std::shared_ptr<const api::ServiceClient> client, std::string url,
                                       std::string key, support::Sender<KeyCheckEvent> tx) {
    // The worker owns its URL and key and shares the client, so it can outlast the call, and even
    // the state, that started it.
    return [client = std::move(client), url = std::move(url), key = std::move(key), tx = std::move(tx)]() {
        auto reply = client->check_key(url, key);
        if (reply) {
            tx.send(Ok{api::account_from(*reply)});
        } else if constexpr (std::is_same_v<Failed, key_check_event::CheckFailed>) {
            // Only CheckFailed has a field for an unreached service; the compile-time branch lets
            // RefreshFailed do without it.
            tx.send(Failed{std::move(reply.error().message), reply.error().unreachable});
        } else {
            tx.send(Failed{std::move(reply.error().message)});
        }
    };
}

}  // namespace

EarlyKeyCheck start_early_key_check(const config::AppConfig& config,
                                    std::shared_ptr<const api::ServiceClient> client,
                                    const api::ServiceEndpoints& endpoints,
                                    const std::function<void(std::function<void()>)>& spawn) {
    // The channel is made even for a blank key, so that the state can take it over in either case.
    auto [tx, rx] = support::make_channel<KeyCheckEvent>();
    EarlyKeyCheck early{std::move(tx), std::move(rx), std::string(support::trim(config.api_key))};
    if (!early.key.empty())
        spawn(key_check_worker<key_check_event::Checked, key_check_event::CheckFailed>(
            std::move(client), endpoints.key_check_url, early.key, early.tx));
    return early;
}

void AppState::start_key_check(std::string_view key) {
    // Copied before any field changes, so `key` may view one that is reset below, such as the key
    // of the retry.
    std::string trimmed(support::trim(key));
    if (trimmed.empty()) {
        // A blank key needs no worker: the state goes back to Unchecked, and a waiting retry is
        // dropped.
        key_state = {KeyState::Kind::Unchecked, {}};
        key_being_checked.reset();
        key_retry.reset();
        return;
    }
    // Another key than the one waiting for its retry: that retry is over.
    if (key_retry && key_retry->key != trimmed) key_retry.reset();
    key_state = {KeyState::Kind::Checking, {}};
    // Copied here, before the spawn call moves `trimmed` away.
    key_being_checked = trimmed;
    spawn(key_check_worker<key_check_event::Checked, key_check_event::CheckFailed>(
        services.client, endpoints.key_check_url, std::move(trimmed), key_check_tx));
}

void AppState::start_silent_refresh() {
    std::string key(support::trim(config.api_key));
    // Neither key_state nor key_being_checked changes for a refresh, so the key stays Valid while
    // the worker runs.
    if (!key_state.valid() || key.empty()) return;
    spawn(key_check_worker<key_check_event::Refreshed, key_check_event::RefreshFailed>(
        services.client, endpoints.key_check_url, std::move(key), key_check_tx));
}

void AppState::save_configuration() {
    // Without a writer nothing is saved; that is the case when start-up gave neither a writer nor
    // a store.
    if (services.writer) config::save_now(file, config, *services.writer);
}

void AppState::remember_window_centre(const std::optional<gui::Rect>& outer,
                                      float pixels_per_point) {
    // An unknown rectangle keeps the centre stored before.
    if (!outer) return;
    // Points become pixels: edges at 100 and 420 with 2 pixels per point give 260 * 2 = 520.
    float cx = (outer->min.x + outer->max.x) / 2.0f * pixels_per_point;
    float cy = (outer->min.y + outer->max.y) / 2.0f * pixels_per_point;
    main_window_centre = ScreenPoint{static_cast<int32_t>(std::lround(cx)),
                                     static_cast<int32_t>(std::lround(cy))};
}

std::unique_ptr<AppState> make_app_state(AppStartup startup,
                                         support::Sender<platform::HotkeyEvent>& hotkey_tx) {
    auto state = std::make_unique<AppState>();
    AppState& s = *state;
    s.config = std::move(startup.config);
    // Reads s.config, because startup.config was moved from on the line before.
    s.file = config::make_config_file_state(std::move(startup.config_path), s.config, startup.start);
    s.endpoints = std::move(startup.endpoints);
    s.hotkeys = std::move(startup.hotkeys);
    s.services = std::move(startup.services);
    if (!startup.hotkeys_seen_marker.empty()) {
        std::error_code ec;
        // With an error code exists() does not throw; a failed lookup returns false, so the notice
        // is then due.
        s.hotkeys_notice_due = !std::filesystem::exists(startup.hotkeys_seen_marker, ec);
        s.hotkeys_seen_marker = std::move(startup.hotkeys_seen_marker);
    }
    // A given writer is kept; otherwise one is built if there is a store.
    if (!s.services.writer && s.services.store)
        s.services.writer = std::make_shared<config::ConfigWriter>(s.services.store, config::ConfigWriter::Mode::Background);
    s.epoch = startup.start;
    s.now = startup.start;

    auto [job_tx, job_rx] = support::make_channel<JobEvent>();
    s.job_tx = std::move(job_tx);
    s.job_rx = std::move(job_rx);
    std::optional<std::string> checking;
    if (startup.key_check) {
        // Both ends are taken over: the early worker already holds a sender of this channel, and
        // its answer would be lost on a new one.
        s.key_check_tx = std::move(startup.key_check->tx);
        s.key_check_rx = std::move(startup.key_check->rx);
        if (!startup.key_check->key.empty()) checking = std::move(startup.key_check->key);
    } else {
        auto [key_tx, key_rx] = support::make_channel<KeyCheckEvent>();
        s.key_check_tx = std::move(key_tx);
        s.key_check_rx = std::move(key_rx);
    }
    auto [hk_tx, hk_rx] = support::make_channel<platform::HotkeyEvent>();
    // Replaces whatever sender the caller passed in; the state keeps the receiving end.
    hotkey_tx = std::move(hk_tx);
    s.hotkey_rx = std::move(hk_rx);

    // Trimmed like the early check's key, so that the comparison below is between like values. If
    // they differ, a check of the configured key is started.
    s.key_input = std::string(support::trim(s.config.api_key));
    if (checking && *checking == s.key_input) {
        // Already under way: the state only waits for its answer.
        s.initial_check_pending = true;
        s.key_state = {KeyState::Kind::Checking, {}};
        s.key_being_checked = std::move(*checking);
    } else if (!s.key_input.empty()) {
        s.initial_check_pending = true;
        // Has to follow the set-up above, as it uses the client, the endpoint and key_check_tx.
        s.start_key_check(s.key_input);
    }
    return state;
}

}  // namespace zarvik::app

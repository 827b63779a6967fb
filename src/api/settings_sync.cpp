/*
 * Turns the live settings into a JSON record and sends it through the service client. The work is
 * split by thread: the first half copies what it needs into a job, so the sending half reads that
 * job and no live settings. A payload that cannot be written as text ends the path before a job
 * exists. A failure in either half adds one line to the given log.
 */
#include "api/settings_sync.h"

#include <cmath>

#include "api/service_endpoints.h"
#include "support/text.h"

namespace zarvik::api {
namespace {

using nlohmann::json;

// Widening is exact, so 0.1f is written as 0.10000000149011612, not as 0.1.
json number(float v) {
    if (!std::isfinite(v)) return nullptr;
    return static_cast<double>(v);
}

// Prefix, text and line end go out in one fwrite instead of three; the flush makes the line
// visible at once.
void write_line(std::FILE* log, std::string_view prefix, std::string_view text) {
    std::string line;
    line.append(prefix).append(text).append("\n");
    std::fwrite(line.data(), 1, line.size(), log);
    std::fflush(log);
}

}  // namespace

json settings_payload(const config::AppConfig& live, std::span<const std::string> features) {
    // The limits change this copy; the live settings keep what the user chose.
    config::AppConfig c = live;
    config::apply_feature_limits(c, features);

    json out = json::object();
    out["test"] = c.test;
    if (c.main_position)
        out["main_position"] = {{"x", number(c.main_position->x)}, {"y", number(c.main_position->y)}};
    else
        out["main_position"] = nullptr;
    out["api_key"] = c.api_key;
    out["opacity"] = number(c.opacity);
    out["stealth"] = c.stealth;
    out["always_on_top"] = c.always_on_top;
    out["background"] = config::color_to_text(c.background);
    out["text_color"] = config::color_to_text(c.text_color);
    out["divider_color"] = config::color_to_text(c.divider_color);
    out["response_max_width"] = number(c.response_max_width);
    out["response_max_height"] = number(c.response_max_height);
    out["response_font_size"] = number(c.response_font_size);
    out["hotkeys"] = {{"show_hide", c.hotkeys.show_hide},
                      {"screenshot", c.hotkeys.screenshot},
                      {"voice", c.hotkeys.voice},
                      {"close_response", c.hotkeys.close_response},
                      {"quit", c.hotkeys.quit}};
    out["theme"] = c.theme;
    out["model"] = c.model;
    out["preferred_syntax"] = c.preferred_syntax;
    return out;
}

Result<std::string> settings_payload_text(const json& payload) {
    try {
        // dump() throws on a string that is not UTF-8; the exception becomes an error result here.
        return payload.dump();
    } catch (const json::exception& e) {
        return fail(e.what());
    }
}

std::optional<SettingsSyncJob> prepare_settings_sync(std::string_view image_url,
                                                     const config::AppConfig& live,
                                                     std::span<const std::string> features,
                                                     std::FILE* log) {
    SettingsSyncJob job;
    job.url = settings_url(image_url);
    job.payload = settings_payload(live, features);
    // A trial run: the job carries the JSON value and this text is dropped, but bad UTF-8 shows
    // before a worker is started.
    if (auto text = settings_payload_text(job.payload); !text) {
        write_line(log, "Settings sync skipped (serialize error): ", text.error());
        return std::nullopt;
    }
    job.api_key = std::string(support::trim(live.api_key));
    return job;
}

Status run_settings_sync(const ServiceClient& client, const SettingsSyncJob& job, std::FILE* log) {
    Status result = client.sync_settings(job.url, job.api_key, job.payload);
    if (!result) write_line(log, "Settings sync failed: ", result.error());
    return result;
}

}  // namespace zarvik::api

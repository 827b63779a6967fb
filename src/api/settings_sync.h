#pragma once
// Mirroring the settings to the service after each successful autosave.
// Write-only: the outcome is only logged.

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/service_client.h"
#include "config/app_config.h"
#include "support/result.h"

namespace zarvik::api {

// The record as sent: a copy with the account's feature limits applied.
// Members sort by name at every level (the JSON object keeps them that
// way); floats are widened to 64 bits, non-finite ones become null.
nlohmann::json settings_payload(const config::AppConfig& live, std::span<const std::string> features);

// The compact text of the payload; fails on text that is not UTF-8.
Result<std::string> settings_payload_text(const nlohmann::json& payload);

// What one settings worker owns.
struct SettingsSyncJob {
    std::string url;
    std::string api_key;  // trimmed
    nlohmann::json payload;
};

// GUI thread: derives the URL and builds the payload. On a payload that
// cannot be written it logs "Settings sync skipped (serialize error): ..."
// to `log` and returns nothing.
std::optional<SettingsSyncJob> prepare_settings_sync(std::string_view image_url,
                                                     const config::AppConfig& live,
                                                     std::span<const std::string> features,
                                                     std::FILE* log = stderr);

// Worker thread: sends, and logs "Settings sync failed: ..." on failure.
// The frame loop prepares the job and starts the worker (the caller checks
// that the key is Valid).
Status run_settings_sync(const ServiceClient& client, const SettingsSyncJob& job,
                         std::FILE* log = stderr);

}  // namespace zarvik::api

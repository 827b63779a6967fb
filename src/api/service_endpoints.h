#pragma once
// Where the service lives. Derived once at start from the build-time base
// address; every call site takes the URL it needs from here.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zarvik::api {

// Plain HTTP on loopback: what an unset or blank base address means.
inline constexpr std::string_view kDevServiceOrigin = "http://127.0.0.1:3005";

struct ServiceEndpoints {
    std::string image_url;
    std::string voice_url;
    std::string key_check_url;
    friend bool operator==(const ServiceEndpoints&, const ServiceEndpoints&) = default;
};

// The base address compiled into this build (may be empty).
std::string_view build_service_base();

// The environment variable that overrides the build's base address.
inline constexpr const char* kServiceUrlVariable = "ZARVIK_SERVICE_URL";

// The base address for this run: the --service option, else the variable
// (when set and not blank), else the build setting. An address given at run
// time must be an absolute http:// or https:// URL with a host, no white
// space or control characters and no query or fragment (every endpoint is
// derived by appending a path); otherwise the error names where it came
// from. The error never repeats a user name or password of the address.
Result<std::string> choose_service_base(const std::optional<std::string>& option,
                                        const char* variable, std::string_view build_setting);

// The URL as people may see it (logs, error texts): without the user name
// and password an address may carry before its host.
std::string url_without_userinfo(std::string_view url);

// Endpoints for a base address; empty or blank selects the development service.
ServiceEndpoints derive_endpoints(std::string_view base);

// Endpoints for the base address of this build.
ServiceEndpoints build_endpoints();

// Where the settings mirror is posted, derived from the image URL.
std::string settings_url(std::string_view image_url);

}  // namespace zarvik::api

#pragma once
// Where the service lives. Derived once at start from the build-time base
// address; every call site takes the URL it needs from here.

#include <string>
#include <string_view>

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

// Endpoints for a base address; empty or blank selects the development service.
ServiceEndpoints derive_endpoints(std::string_view base);

// Endpoints for the base address of this build.
ServiceEndpoints build_endpoints();

// Where the settings mirror is posted, derived from the image URL.
std::string settings_url(std::string_view image_url);

}  // namespace zarvik::api

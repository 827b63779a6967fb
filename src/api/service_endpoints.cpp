/*
 * Picks the service's base address and derives from it the URL of each call. choose_service_base
 * takes the first source that is set, and derive_endpoints turns a base into the image URL, from
 * which the voice and key check URLs are built; settings_url does the same for the settings call.
 * Nothing is sent or looked up here; the work is on text alone.
 */
#include "api/service_endpoints.h"

#include "support/text.h"

#ifndef ZARVIK_SERVICE_BASE
#define ZARVIK_SERVICE_BASE ""
#endif

namespace zarvik::api {
namespace {

using support::ends_with;
using support::replace_all;
using support::trim;

std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// The text before the first "/v1/" plus `path`, or the whole URL (without
// trailing slashes) plus `path` when it has no "/v1/".
std::string origin_plus(std::string_view url, std::string_view path) {
    // A path before the first "/v1/" is kept: "host/api/v1/image" gives "host/api" plus the new
    // path.
    size_t at = url.find("/v1/");
    std::string out(at == std::string_view::npos ? strip_trailing_slashes(url) : url.substr(0, at));
    out += path;
    return out;
}

// An absolute http(s) URL with a host; the scheme compared without case.
bool acceptable_service_url(std::string_view url) {
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    std::string_view rest;
    // substr shortens the count to what is there, so a short text simply does not match, and
    // substr(7) runs only after seven characters matched.
    if (support::equals_ignore_ascii_case(url.substr(0, 7), "http://")) rest = url.substr(7);
    else if (support::equals_ignore_ascii_case(url.substr(0, 8), "https://")) rest = url.substr(8);
    else return false;
    return !rest.empty() && rest.find_first_of("/?#@") != 0;
}

}  // namespace

std::string url_without_userinfo(std::string_view url) {
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    size_t host = scheme + 3;
    // The search for "@" stops where the path, query or fragment begins, so an "@" further on is
    // left alone.
    size_t end = url.find_first_of("/?#", host);
    std::string_view authority = url.substr(host, end == std::string_view::npos ? url.npos : end - host);
    // The last "@" counts: the authority "user:p@ss@host" becomes "host", not "ss@host".
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, host)) + std::string(url.substr(host + at + 1));
}

Result<std::string> choose_service_base(const std::optional<std::string>& option, const char* variable,
                                        std::string_view build_setting) {
    auto checked = [](std::string_view source, std::string_view text) -> Result<std::string> {
        std::string_view url = trim(text);
        // The user name and password go before the cut to 200 bytes; cutting first could lose the
        // "@" and leave part of them in the message.
        std::string shown = url_without_userinfo(text).substr(0, 200);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        // Refused because derive_endpoints appends paths, which would land inside the query or
        // fragment.
        if (acceptable_service_url(url) && url.find_first_of("?#") != std::string_view::npos)
            return fail(std::string(source) + ": the service address must not have a query or fragment (\"?\" or \"#\"), not \"" +
                        shown + "\"");
        if (acceptable_service_url(url)) return std::string(url);
        return fail(std::string(source) + ": the service address must be an http:// or https:// URL, not \"" +
                    shown + "\"");
    };
    // An option that is given decides, even when it is bad or empty: the result is then an error,
    // not the next source. A blank variable counts as unset.
    if (option) return checked("--service", *option);
    if (variable && !trim(variable).empty()) return checked(kServiceUrlVariable, variable);
    return std::string(build_setting);
}

std::string_view build_service_base() { return ZARVIK_SERVICE_BASE; }

ServiceEndpoints derive_endpoints(std::string_view base_setting) {
    std::string_view base = strip_trailing_slashes(trim(base_setting));

    ServiceEndpoints out;
    if (base.empty()) {
        out.image_url = std::string(kDevServiceOrigin) + "/v1/image-stream";
    } else if (ends_with(base, "/v1/image-stream") || ends_with(base, "/v1/image")) {
        out.image_url = base;
    } else if (ends_with(base, "/v1")) {
        out.image_url = std::string(base) + "/image-stream";
    } else if (base.find("/v1/") != std::string_view::npos) {
        out.image_url = base;
    } else {
        out.image_url = std::string(base) + "/v1/image-stream";
    }

    const std::string& image = out.image_url;
    // The longer path goes first, since "/v1/image" is also found in it; the other order would
    // give "/v1/voice-stream".
    if (image.find("/v1/image-stream") != std::string::npos) {
        out.voice_url = replace_all(image, "/v1/image-stream", "/v1/voice");
    } else if (image.find("/v1/image") != std::string::npos) {
        out.voice_url = replace_all(image, "/v1/image", "/v1/voice");
    } else {
        out.voice_url = std::string(strip_trailing_slashes(image)) + "/v1/voice";
    }
    out.key_check_url = origin_plus(image, "/v1/app/key-check");
    return out;
}

ServiceEndpoints build_endpoints() { return derive_endpoints(build_service_base()); }

std::string settings_url(std::string_view image_url) {
    return origin_plus(image_url, "/v1/apps/settings");
}

}  // namespace zarvik::api

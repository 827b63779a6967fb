#include <gtest/gtest.h>

#include "api/request_frame.h"
#include "api/service_endpoints.h"

namespace zarvik::api {
namespace {

struct EndpointRow {
    const char* base;
    const char* image;
    const char* voice;
    const char* key_check;
};

TEST(ServiceEndpoints, DerivedFromTheBaseAddress) {
    const EndpointRow rows[] = {
        {"", "http://127.0.0.1:3005/v1/image-stream", "http://127.0.0.1:3005/v1/voice",
         "http://127.0.0.1:3005/v1/app/key-check"},
        {" \t ", "http://127.0.0.1:3005/v1/image-stream", "http://127.0.0.1:3005/v1/voice",
         "http://127.0.0.1:3005/v1/app/key-check"},
        {"https://svc.test", "https://svc.test/v1/image-stream", "https://svc.test/v1/voice",
         "https://svc.test/v1/app/key-check"},
        {" https://svc.test// ", "https://svc.test/v1/image-stream", "https://svc.test/v1/voice",
         "https://svc.test/v1/app/key-check"},
        {"https://svc.test/v1", "https://svc.test/v1/image-stream", "https://svc.test/v1/voice",
         "https://svc.test/v1/app/key-check"},
        {"https://svc.test/v1/", "https://svc.test/v1/image-stream", "https://svc.test/v1/voice",
         "https://svc.test/v1/app/key-check"},
        {"https://svc.test/v1/image", "https://svc.test/v1/image", "https://svc.test/v1/voice",
         "https://svc.test/v1/app/key-check"},
        {"https://svc.test/v1/image-stream/", "https://svc.test/v1/image-stream",
         "https://svc.test/v1/voice", "https://svc.test/v1/app/key-check"},
        // Any other "/v1/" path is taken as the image URL as it is.
        {"https://svc.test/api/v1/ask", "https://svc.test/api/v1/ask",
         "https://svc.test/api/v1/ask/v1/voice", "https://svc.test/api/v1/app/key-check"},
        {"http://127.0.0.1:3005", "http://127.0.0.1:3005/v1/image-stream",
         "http://127.0.0.1:3005/v1/voice", "http://127.0.0.1:3005/v1/app/key-check"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.base);
        EXPECT_EQ(derive_endpoints(row.base), (ServiceEndpoints{row.image, row.voice, row.key_check}));
    }
}

TEST(ServiceEndpoints, SettingsUrl) {
    EXPECT_EQ(settings_url("https://svc.test/v1/image-stream"), "https://svc.test/v1/apps/settings");
    EXPECT_EQ(settings_url("https://svc.test/api/v1/ask"), "https://svc.test/api/v1/apps/settings");
    EXPECT_EQ(settings_url("https://svc.test/custom//"), "https://svc.test/custom/v1/apps/settings");
    EXPECT_EQ(settings_url(derive_endpoints("").image_url), "http://127.0.0.1:3005/v1/apps/settings");
}

struct ServiceChoiceRow {
    std::optional<std::string> option;
    const char* variable;
    const char* build;
    const char* base;   // the chosen base, or nullptr when refused
    const char* error;  // the start of the refusal
};

TEST(ServiceEndpoints, RunTimeAddressOverridesTheBuildSetting) {
    const ServiceChoiceRow rows[] = {
        {std::nullopt, nullptr, "", "", nullptr},
        {std::nullopt, nullptr, "https://shipped.test", "https://shipped.test", nullptr},
        {std::nullopt, "http://127.0.0.1:4000", "https://shipped.test", "http://127.0.0.1:4000", nullptr},
        {std::nullopt, " ", "https://shipped.test", "https://shipped.test", nullptr},  // blank = unset
        {"https://opt.test/", nullptr, "https://shipped.test", "https://opt.test/", nullptr},
        {"https://opt.test", "http://var.test", "", "https://opt.test", nullptr},  // option wins
        {" HTTPS://opt.test/v1 ", nullptr, "", "HTTPS://opt.test/v1", nullptr},
        // The option is checked even when the variable is good, and the other way round.
        {"ftp://opt.test", "http://var.test", "", nullptr, "--service: "},
        {std::nullopt, "ftp://var.test", "", nullptr, "ZARVIK_SERVICE_URL: "},
        {"opt.test", nullptr, "", nullptr, "--service: "},
        {"http://", nullptr, "", nullptr, "--service: "},
        {"https:///v1", nullptr, "", nullptr, "--service: "},
        {"http://a b.test", nullptr, "", nullptr, "--service: "},
        {"file:///etc/passwd", nullptr, "", nullptr, "--service: "},
        {"", nullptr, "https://shipped.test", nullptr, "--service: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option.value_or("(no option)") + " | " + (row.variable ? row.variable : "(unset)"));
        auto chosen = choose_service_base(row.option, row.variable, row.build);
        if (row.base) {
            ASSERT_TRUE(chosen) << chosen.error();
            EXPECT_EQ(*chosen, row.base);
        } else {
            ASSERT_FALSE(chosen);
            EXPECT_TRUE(chosen.error().starts_with(row.error)) << chosen.error();
            EXPECT_NE(chosen.error().find("http:// or https://"), std::string::npos);
        }
    }
    // A chosen address goes through the same derivation as the build setting.
    auto chosen = choose_service_base("http://127.0.0.1:4000/", nullptr, "");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(derive_endpoints(*chosen),
              (ServiceEndpoints{"http://127.0.0.1:4000/v1/image-stream", "http://127.0.0.1:4000/v1/voice",
                                "http://127.0.0.1:4000/v1/app/key-check"}));
    // A refused address is shown without its control characters.
    auto refused = choose_service_base("ftp://x\n\x1b[2J", nullptr, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().find_first_of("\n\x1b"), std::string::npos);
}

// A password in the address stays out of every text people see; an address
// with a query or fragment would garble each derived endpoint and is refused.
TEST(ServiceEndpoints, UserInfoIsNeverShownAndQueriesAreRefused) {
    struct Row {
        const char* url;
        const char* shown;
    };
    const Row rows[] = {
        {"http://user:password@host.test/x", "http://host.test/x"},
        {"https://a:b@c@host.test:8443", "https://host.test:8443"},
        {"http://host.test/p@th", "http://host.test/p@th"},
        {"http://host.test?u@v", "http://host.test?u@v"},
        {"http://host.test", "http://host.test"},
    };
    for (const Row& r : rows) EXPECT_EQ(url_without_userinfo(r.url), r.shown) << r.url;

    EXPECT_EQ(transport_error_text("http://user:password@127.0.0.1:9/v1/image-stream", TransportFailure::Connect, 180),
              "Could not connect to the server at http://127.0.0.1:9/v1/image-stream. Is it running?");

    for (const char* url : {"http://host.test/x?y", "https://host.test/#frag", "http://host.test?", "http://user:password@host.test/?q"}) {
        SCOPED_TRACE(url);
        auto chosen = choose_service_base(std::string(url), nullptr, "");
        ASSERT_FALSE(chosen);
        EXPECT_TRUE(chosen.error().starts_with("--service: the service address must not have a query or fragment"))
            << chosen.error();
        EXPECT_EQ(chosen.error().find("password"), std::string::npos) << chosen.error();
    }
    auto variable = choose_service_base(std::nullopt, "https://svc.test/v1#x", "");
    ASSERT_FALSE(variable);
    EXPECT_TRUE(variable.error().starts_with("ZARVIK_SERVICE_URL: ")) << variable.error();
    auto refused = choose_service_base("ftp://user:password@host.test", nullptr, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().find("password"), std::string::npos) << refused.error();
}

TEST(ServiceEndpoints, BuildSettingIsUsed) {
    EXPECT_EQ(build_endpoints(), derive_endpoints(build_service_base()));
}

}  // namespace
}  // namespace zarvik::api

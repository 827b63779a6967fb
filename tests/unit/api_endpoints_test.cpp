#include <gtest/gtest.h>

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

TEST(ServiceEndpoints, BuildSettingIsUsed) {
    EXPECT_EQ(build_endpoints(), derive_endpoints(build_service_base()));
}

}  // namespace
}  // namespace zarvik::api

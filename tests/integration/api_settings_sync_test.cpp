// Settings mirror: the payload bytes and the worker's log lines, against
// the development service.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "api/service_endpoints.h"
#include "api/settings_sync.h"
#include "integration/devservice_test.h"

namespace zarvik::api {
namespace {

using nlohmann::json;
using testing::DevServiceTest;
using testing::DevServiceProcess;

const std::vector<std::string> kAllFeatures = {"SCREENSHOT", "VOICE", "model_swap", "Specific_Language"};

std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    return out;
}

TEST(SettingsPayload, DefaultRecordText) {
    auto text = settings_payload_text(settings_payload(config::AppConfig{}, kAllFeatures));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"always_on_top":true,"api_key":"","background":"51, 51, 51, 255","divider_color":"90, 90, 90, 255",)"
              R"("hotkeys":{"close_response":"X","quit":"P","screenshot":"Q","show_hide":"H","voice":"V"},)"
              R"("main_position":null,"model":"gpt-5.4-mini","opacity":0.6000000238418579,)"
              R"("preferred_syntax":"autodetect","response_font_size":14.0,"response_max_height":620.0,)"
              R"("response_max_width":860.0,"stealth":true,"test":false,"text_color":"210, 210, 210, 255","theme":"dark"})");
}

TEST(SettingsPayload, LimitsApplyToTheCopyOnly) {
    config::AppConfig live;
    live.model = "gpt-4.1";
    live.preferred_syntax = "py";
    live.api_key = " k ";
    live.main_position = config::WindowPosition{12.5f, -3.0f};
    live.opacity = NAN;
    json payload = settings_payload(live, {});
    EXPECT_EQ(payload["model"], "gpt-5.4");
    EXPECT_EQ(payload["preferred_syntax"], "autodetect");
    EXPECT_EQ(payload["api_key"], " k ");  // as stored
    EXPECT_EQ(live.model, "gpt-4.1");
    EXPECT_EQ(live.preferred_syntax, "py");
    auto text = settings_payload_text(payload);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("main_position":{"x":12.5,"y":-3.0})"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("opacity":null)"), std::string::npos);
}

class SettingsSyncTest : public DevServiceTest {
protected:
    void SetUp() override {
        DevServiceTest::SetUp();
        log_ = std::tmpfile();
    }
    void TearDown() override { std::fclose(log_); }

    std::FILE* log_ = nullptr;
};

TEST_F(SettingsSyncTest, SentWithBearerAndLoggedOnFailure) {
    const CurlServiceClient client(5);
    config::AppConfig live;
    live.api_key = " zarvik-dev-key ";
    const std::string image_url = service_->url("/v1/image-stream");

    auto job = prepare_settings_sync(image_url, live, kAllFeatures, log_);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->url, service_->url("/v1/apps/settings"));
    EXPECT_TRUE(run_settings_sync(client, *job, log_));
    auto seen = service_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(testing::recorded_header(seen[0], "Authorization"), "Bearer zarvik-dev-key");
    EXPECT_EQ(testing::recorded_header(seen[0], "Content-Type"), "application/json");
    EXPECT_EQ(seen[0]["body"], *settings_payload_text(settings_payload(live, kAllFeatures)));

    live.api_key = "stale-key";
    EXPECT_FALSE(run_settings_sync(client, *prepare_settings_sync(image_url, live, kAllFeatures, log_), log_));
    const std::string refused_url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1/image-stream";
    EXPECT_FALSE(run_settings_sync(client, *prepare_settings_sync(refused_url, live, kAllFeatures, log_), log_));
    EXPECT_EQ(read_all(log_), "Settings sync failed: Error (401): Unknown API key.\n"
                              "Settings sync failed: Could not connect to the server at " +
                                  settings_url(refused_url) + ". Is it running?\n");
}

TEST_F(SettingsSyncTest, GuardsOfTheOperation) {
    const CurlServiceClient client(5);
    auto blank = client.sync_settings(service_->url("/v1/apps/settings"), "  ", json::object());
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "API key is required.");
    auto array = client.sync_settings(service_->url("/v1/apps/settings"), "zarvik-dev-key", json::array());
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error(), "Settings payload must be a JSON object.");

    config::AppConfig live;
    live.api_key = "zarvik-dev-key";
    live.theme = "dark\xFF";  // not UTF-8: cannot be written as JSON
    EXPECT_FALSE(prepare_settings_sync(service_->url("/v1/image-stream"), live, kAllFeatures, log_));
    EXPECT_TRUE(read_all(log_).starts_with("Settings sync skipped (serialize error): "));
    EXPECT_TRUE(service_->requests().empty());
}

// What the frame loop's settings worker does with a prepared job.
TEST_F(SettingsSyncTest, PreparedJobIsSentByTheWorker) {
    config::AppConfig live;
    live.api_key = "zarvik-dev-key";
    live.response_font_size = 18.0f;
    auto job = prepare_settings_sync(service_->url("/v1/image-stream"), live, kAllFeatures, log_);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->url, service_->url("/v1/apps/settings"));
    ASSERT_TRUE(run_settings_sync(CurlServiceClient(5), *job, log_));
    json seen = service_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(json::parse(seen[0]["body"].get<std::string>())["response_font_size"], 18.0);
}

}  // namespace
}  // namespace zarvik::api

// Certificate verification is on: a self-signed HTTPS server on loopback
// is refused, while the same server answers a client that skips the check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include "api/service_client.h"
#include "integration/upload_fixtures.h"

namespace zarvik::api {
namespace {

namespace fs = std::filesystem;

TEST(Tls, SelfSignedCertificateIsRefused) {
    fs::path dir = fs::temp_directory_path() / ("zarvik-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path cert = dir / "cert.pem", private_key = dir / "key.pem";
    // The name matches, so only the missing trust can make the client refuse.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                          "-addext subjectAltName=IP:127.0.0.1 -keyout '" + private_key.string() + "' -out '" +
                          cert.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    httplib::SSLServer server(cert.c_str(), private_key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.Post("/v1/app/key-check", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"user_id":"u","package_id":1,"remaining_credits":1,"features":[]})", "application/json");
    });
    server.Post("/v1/image-stream", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"text":"t","code":""})", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);

    httplib::SSLClient trusting("127.0.0.1", port);
    trusting.enable_server_certificate_verification(false);
    auto direct = trusting.Post("/v1/app/key-check", "{}", "application/json");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, 200);

    auto key = check_key(origin + "/v1/app/key-check", "k", 5);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(),
              "This application requires an internet connection to work. Please check your connection and try again.");
    auto [tx, rx] = support::make_channel<JobEvent>();
    auto answer = ask_with_upload(screenshot_question(origin + "/v1/image-stream", testing::tiny_png(2, 2), "k", {}, {}),
                                  tx, 1, 5);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not connect to the server at " + origin + "/v1/image-stream. Is it running?");

    server.stop();
    serving.join();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zarvik::api

// The desktop portal's screenshot against a fake portal (tests/fakes/
// fake_portal.py) on a private session bus: every way the portal or its
// file can fail gives its own clear error, nothing hangs, no file is left
// behind, and a dismissed question withdraws its portal request.
#include <gtest/gtest.h>

#include "app/portal_capture.h"
#include "app/screenshot_permission.h"
#include "platform/screenshot_portal.h"
#include "png/png_writer.h"
#include "integration/test_processes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>


namespace {

using namespace zarvik;
using namespace zarvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private session bus for the whole test program.
class PrivateBus : public ::testing::Environment {
public:
    // Runs before the first test. The address is published only once the bus is up, and programs
    // started afterwards inherit it, so the fake portal, dbus-send and the code under test all
    // meet on this bus.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zarvik-portal-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const std::string address = "unix:path=" + (dir_ / "bus").string();
        // A bus that starts nothing by itself: the installed portal must
        // never stand in for the fake one.
        std::ofstream(dir_ / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                            "<busconfig><type>session</type><listen>" << address
                                         << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                            "<allow own=\"*\"/></policy></busconfig>\n";
        // With --nofork the daemon stays the process that was started, so stopping that child
        // stops the bus.
        bus_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                                              "--nofork", "--nopidfile"},
                     dir_ / "bus.log");
        ASSERT_TRUE(bus_->started());
        // A started process is not yet a listening one; the socket file shows that the daemon has
        // bound its address.
        ASSERT_TRUE(wait_until([&] { return fs::exists(dir_ / "bus"); }, 10s));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override {
        // The bus goes first because its socket, configuration and log are in the directory
        // removed next.
        bus_.reset();
        fs::remove_all(dir_);
    }
    static const fs::path& dir() { return dir_; }

private:
    // Static, so that FakePortal and the fixture can reach the directory without the environment
    // object.
    static inline fs::path dir_;
    std::optional<Child> bus_;
};
// Registered while globals are initialised, before the tests run. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

class FakePortal {
public:
    // Returns once the fake's names are on the bus or ten seconds have passed. Tests must assert
    // started() first, or they would be testing a missing portal.
    explicit FakePortal(bool with_screenshot = true, bool with_permission_store = false) {
        // Debian's own Python, which has python3-dbus and python3-gi.
        std::vector<std::string> args{"/usr/bin/python3", ZARVIK_SOURCE_DIR "/tests/fakes/fake_portal.py"};
        if (!with_screenshot) args.push_back("--without-screenshot");
        if (with_permission_store) args.push_back("--permission-store");
        process_.emplace(args, PrivateBus::dir() / "fake-portal.log");
        started_ = wait_until(
            [&] {
                auto has = platform::session_bus_name_available("org.freedesktop.portal.Desktop");
                auto store = platform::session_bus_name_available("org.freedesktop.impl.portal.PermissionStore");
                // Both the lookup and its answer must be true. The permission store has a bus name
                // of its own, so it is waited for separately when it was asked for.
                return has && *has && (!with_permission_store || (store && *store));
            },
            10s);
    }
    bool started() const { return started_; }
    // Sets the answer to a coming request: queue(2, "") sends "Queue uint32:2 string:''
    // boolean:true". The single quotes are for the shell, so an address must not contain one. With
    // `respond` false the request is left without an answer.
    void queue(uint32_t code, const std::string& uri, bool respond = true) const {
        call("Queue uint32:" + std::to_string(code) + " string:'" + uri + "' boolean:" + (respond ? "true" : "false"));
    }
    // The request handles withdrawn with Request.Close, as dbus-send prints them.
    std::string closed() const { return call("Closed"); }
    // The stored answer for programs outside a sandbox: "yes", "no", "" (none).
    void set_permission(const std::string& value) const {
        call("SetScreenshotPermission string:'" + value + "'");
    }
    // Skips the seven characters of "uint32 " and reads the number after them, so "uint32 3" gives
    // 3. A reply without a number, such as an error, counts as 0.
    unsigned requests() const {
        const std::string reply = call("Requests");
        const auto at = reply.find("uint32 ");
        return at == std::string::npos ? 0u : unsigned(std::stoul(reply.substr(at + 7)));
    }

private:
    std::string call(const std::string& method_and_args) const {
        // --print-reply makes dbus-send wait for the answer, so a queued reply is in place when
        // queue() returns. Standard error is joined to the output so that a failed call shows in
        // the text a test prints.
        return shell("dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/zarvik/test "
                   "org.zarvik.test.FakePortal." +
                   method_and_args + " 2>&1");
    }
    std::optional<Child> process_;  // stopped when this goes away
    bool started_ = false;
};

// Four bytes a pixel with full opacity. The size is computed in size_t from the first factor on,
// so a large picture does not overflow 32 bits.
std::vector<uint8_t> solid_png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = 255;
    }
    return png::encode_png(rgba, w, h, png::PngOptions{});
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test hands its address to the portal.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The capture path over the real portal, with one 64x48 output.
app::PortalFacility facility(platform::PortalScreenshotOptions options = {}) {
    // The list of outputs is fixed, so no compositor is needed, while the screenshot goes through
    // the real portal code. The options are captured by copy because the function is called after
    // this one has returned.
    return app::PortalFacility{
        [] { return Result<std::vector<platform::WaylandOutput>>(
                 std::vector<platform::WaylandOutput>{{"ONE", {0, 0, 64, 48}, 64, 48}}); },
        [options](const support::CancelToken& cancel) { return platform::take_portal_screenshot(cancel, options); }};
}

class PortalScreenshot : public ::testing::Test {
protected:
    // Temporary files go to an empty folder of this test's own, which lets TearDown check that
    // none is left.
    void SetUp() override {
        work_ = PrivateBus::dir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(work_ / "tmp");
        ::setenv("TMPDIR", (work_ / "tmp").c_str(), 1);
    }
    void TearDown() override {
        // No capture file of ours stays behind, whatever happened.
        EXPECT_TRUE(fs::is_empty(work_ / "tmp"));
        // Comes after the emptiness check, which would otherwise have nothing to look at.
        fs::remove_all(work_);
    }
    std::string uri(const fs::path& p) const { return "file://" + p.string(); }
    fs::path work_;
};

TEST_F(PortalScreenshot, EachFailureGivesItsOwnErrorAndLeavesNothingBehind) {
    FakePortal portal;
    ASSERT_TRUE(portal.started());
    struct Case {
        const char* name;
        uint32_t code;
        // Runs with a fresh folder just before the request, makes whatever file the case needs and
        // returns the address the portal will hand over.
        std::function<std::string(const fs::path& dir)> prepare;  // the reply's uri
        const char* error;                                        // part of the user's text
        bool file_removed;                                        // the named file is gone after
        const char* kept = nullptr;                               // a file that must stay
    };
    const std::vector<Case> cases = {
        {"cancelled by the user", 1, [](const fs::path&) { return std::string(); },
         "the desktop refused the screenshot", true},
        {"other failure", 2, [](const fs::path&) { return std::string(); },
         "could not take the screenshot (response 2)", true},
        {"not a file address", 0, [](const fs::path&) { return std::string("https://example.com/shot.png"); },
         "is not a local file (https://example.com/shot.png)", true},
        {"a FIFO", 0,
         [](const fs::path& d) {
             ::mkfifo((d / "fifo.png").c_str(), 0600);
             // Nobody opens the FIFO for writing, so a plain blocking open for reading would hang
             // here instead of giving an error.
             return "file://" + (d / "fifo.png").string();
         },
         "fifo.png is not a regular file", false, "fifo.png"},
        {"a missing file", 0, [](const fs::path& d) { return "file://" + (d / "gone.png").string(); },
         "gone.png could not be opened: No such file or directory", true},
        {"a link", 0,
         [](const fs::path& d) {
             // The target is a valid picture of the monitor's size, so the link alone must cause
             // the refusal. The target must also survive it.
             write_file(d / "real.png", solid_png(64, 48, 1, 2, 3));
             fs::create_symlink(d / "real.png", d / "link.png");
             return "file://" + (d / "link.png").string();
         },
         "link.png could not be opened", false, "real.png"},
        {"an oversized file", 0,
         [](const fs::path& d) {
             // Sparse: costs no disk.
             int fd = ::open((d / "huge.png").c_str(), O_WRONLY | O_CREAT, 0600);
             // 96 << 20 is 100,663,296 bytes; the one more makes this the smallest file over the
             // limit.
             EXPECT_EQ(::ftruncate(fd, (off_t{96} << 20) + 1), 0);
             ::close(fd);
             return "file://" + (d / "huge.png").string();
         },
         "huge.png is larger than 96 MiB", true},
        {"not a PNG", 0,
         [](const fs::path& d) {
             std::ofstream(d / "text.png") << "this is not a picture";
             return "file://" + (d / "text.png").string();
         },
         "the desktop portal's picture is not a PNG image", true},
        {"too many pixels", 0,
         [](const fs::path& d) {
             // One row of pixels makes a small file, so the refusal comes from the picture's
             // dimensions and not from the limit on bytes.
             write_file(d / "wide.png", solid_png(8193, 1, 9, 9, 9));
             return "file://" + (d / "wide.png").string();
         },
         "the desktop portal's picture (8193x1) is larger than", true},
    };
    // One portal serves all the cases in turn, so each queues exactly one reply and makes one
    // request. A reply left unused would be met by the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = work_ / "files";
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string named = c.prepare(dir);
        portal.queue(c.code, named);
        // The point lies inside the single 64x48 output, so choosing a monitor cannot be what
        // fails.
        auto got = app::capture_portal_png_with(facility(), app::ScreenPoint{10, 10}, png::PngOptions{});
        ASSERT_FALSE(got.has_value());
        // The text has two parts: the reason that belongs to this case, and the sentence on
        // Wayland that is expected in every one.
        EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
        EXPECT_NE(got.error().find("On Wayland the desktop portal takes the screenshot"), std::string::npos)
            << got.error();
        if (c.file_removed && named.rfind("file://", 0) == 0) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(named.substr(7)))) << named;
        }
        // What is not a file we were given is left alone: a FIFO, a link's target.
        if (c.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / c.kept))) << c.kept;
    }
    fs::remove_all(work_ / "files");
}

TEST_F(PortalScreenshot, APictureOfExactlyTheMonitorGoesUpAsItIsAndIsRemoved) {
    FakePortal portal;
    ASSERT_TRUE(portal.started());
    // The size equals the single output's, so there is nothing to crop.
    const auto png = solid_png(64, 48, 0x33, 0x55, 0xaa);
    write_file(work_ / "out.png", png);
    portal.queue(0, uri(work_ / "out.png"));
    auto got = app::capture_portal_png_with(facility(), std::nullopt, png::PngOptions{});
    ASSERT_TRUE(got.has_value()) << got.error();
    // Compares the whole encoded file, not just its pixels.
    EXPECT_EQ(*got, png);
    EXPECT_FALSE(fs::exists(work_ / "out.png"));
}

TEST_F(PortalScreenshot, NoPortalAndNoScreenshotInterfaceAreTold) {
    {
        // No fake portal runs in this block and the bus starts none by itself, so the portal's
        // name has no owner. The case below differs: a portal answers, but without the Screenshot
        // interface, and the user is told so in other words.
        auto got = platform::take_portal_screenshot({});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, platform::PortalFailure::NoPortal) << got.error().text;
        EXPECT_NE(got.error().text.find("no desktop portal answers"), std::string::npos) << got.error().text;
    }
    FakePortal without(false);
    ASSERT_TRUE(without.started());
    auto got = app::capture_portal_png_with(facility(), std::nullopt, png::PngOptions{});
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().find("offers no Screenshot interface"), std::string::npos) << got.error();
    EXPECT_FALSE(platform::portal_interface_version("org.freedesktop.portal.Screenshot").has_value());
}

TEST_F(PortalScreenshot, APortalThatNeverAnswersTimesOutAndIsWithdrawn) {
    FakePortal portal;
    ASSERT_TRUE(portal.started());
    portal.queue(0, "", false);
    // The short limit keeps the test quick. The limit on bytes plays no part, as no file is ever
    // named.
    auto got = platform::take_portal_screenshot({}, {.max_file_bytes = 1 << 20, .response_limit = 300ms});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, platform::PortalFailure::TimedOut) << got.error().text;
    // Giving up is not enough: the request's handle must be among those closed, or the desktop
    // could go on showing its question.
    EXPECT_NE(portal.closed().find("/org/freedesktop/portal/desktop/request/"), std::string::npos)
        << portal.closed();
}

TEST_F(PortalScreenshot, ADismissedQuestionClosesItsRequestAndASecondOneWaitsForIt) {
    FakePortal portal;
    ASSERT_TRUE(portal.started());
    portal.queue(0, "", false);  // the first never answers
    const auto png = solid_png(64, 48, 0xaa, 0x33, 0x33);
    write_file(work_ / "second.png", png);
    // Replies are used in the order they were queued, so the silent one goes to the first request
    // and this picture to the second.
    portal.queue(0, uri(work_ / "second.png"));

    support::CancelSource first_cancel;
    // Three layers: the optional is empty until its thread has finished, the Result tells success
    // from failure, and inside it are the picture's bytes.
    std::optional<Result<std::vector<uint8_t>>> first, second;
    std::thread a([&] { first = app::capture_portal_png_with(facility(), std::nullopt, {}, first_cancel.token()); });
    // The first request is with the portal before the second question comes.
    ASSERT_TRUE(wait_until([&] { return shell("dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop "
                                           "/org/zarvik/test org.zarvik.test.FakePortal.Requests")
                                           .find("uint32 1") != std::string::npos; },
                           10s));
    std::thread b([&] { second = app::capture_portal_png_with(facility(), std::nullopt, {}, {}); });
    // Its picture is already queued, so without the wait for the first request the second would
    // have time to finish here.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(second.has_value()) << "the second question waits while the first is with the portal";
    // Ends the first request, which frees the second to go ahead. Both threads are joined before
    // their results are examined.
    first_cancel.cancel();  // the first question is dismissed
    a.join();
    b.join();
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->has_value());
    // Cancelling has a fixed error of its own, so a caller can tell a dismissed question from a
    // portal that failed.
    EXPECT_EQ(first->error(), app::kCaptureCancelled);
    EXPECT_NE(portal.closed().find("/org/freedesktop/portal/desktop/request/"), std::string::npos);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->has_value()) << second->error();
    EXPECT_EQ(**second, png);
}

}  // namespace

namespace {

// The desktop's stored answer, as the settings window's line reads it.
TEST_F(PortalScreenshot, ThePermissionStoreTellsWhetherScreenshotsWereAllowed) {
    {
        // The block stops this portal before the next one starts, since both need the same name on
        // the bus.
        FakePortal no_store;
        ASSERT_TRUE(no_store.started());
        // A missing store is an error and not "not asked", so the caller can tell the two apart.
        // The two seconds keep the lookup short.
        EXPECT_FALSE(platform::screenshot_permission(2s)) << "no permission store answers";
    }
    FakePortal portal(true, true);
    ASSERT_TRUE(portal.started());
    const std::vector<std::pair<std::string, platform::ScreenshotPermission>> cases = {
        {"", platform::ScreenshotPermission::NotAsked},
        {"yes", platform::ScreenshotPermission::Allowed},
        {"no", platform::ScreenshotPermission::Refused},
    };
    // The stored answer changes while the same portal runs, so each lookup has to read it anew.
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE("stored: '" + stored + "'");
        portal.set_permission(stored);
        auto got = platform::screenshot_permission();
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, expected);
    }
}

// The settings window's button: one portal request; allowed, the picture
// is thrown away (its file removed); refused, the line says where to allow
// it, and no further request is made.
TEST_F(PortalScreenshot, AskingForPermissionIsOneRequestThatSaysHowItEnded) {
    FakePortal portal(true, true);
    ASSERT_TRUE(portal.started());
    using Kind = app::PermissionLine::Kind;
    struct Case {
        const char* name;
        uint32_t code;
        // Tells whether the portal hands over a picture; without one the address it is given stays
        // empty.
        bool with_file;
        Kind kind;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"allowed", 0, true, Kind::Allowed, app::kPermissionAllowedText},
        {"refused by the user", 2, false, Kind::Failed, "refused screenshots for Zarvik"},
    };
    // The portal counts over its whole life, so the checks below compare against this number,
    // which is renewed at the end of each case.
    unsigned requests = portal.requests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the stored answer, so each case starts where the question can still be asked.
        portal.set_permission("");
        const fs::path shot = work_ / "portal-shot.png";
        std::string address;
        if (c.with_file) {
            // This picture matches no monitor, which does not matter: it is taken to raise the
            // question and then thrown away.
            write_file(shot, solid_png(8, 8, 10, 20, 30));
            address = uri(shot);
        }
        portal.queue(c.code, address);
        // The runner calls the work at once on this thread, so it has finished when check() or
        // ask() returns and one poll() is enough to bring the result into line(). With a real
        // background thread the test would have to wait.
        app::ScreenshotPermissionAsk ask(
            app::PermissionFacility{[] { return platform::screenshot_permission(); },
                                    [](const support::CancelToken& cancel) {
                                        return platform::take_portal_screenshot(cancel);
                                    }},
            [](std::function<void()> body) { body(); }, {}, {});
        ASSERT_TRUE(ask.offered());
        // The order is check, poll, then read: check() looks up the stored answer and poll() takes
        // it over.
        ask.check();
        ask.poll();
        ASSERT_EQ(ask.line().kind, Kind::CanAsk);
        EXPECT_EQ(ask.line().text, app::kPermissionNotAskedText);
        EXPECT_EQ(portal.requests(), requests) << "looking the answer up asks nothing";
        ask.ask();
        ask.poll();
        EXPECT_EQ(ask.line().kind, c.kind);
        EXPECT_NE(ask.line().text.find(c.text), std::string::npos) << ask.line().text;
        ask.ask();  // the button is gone: nothing more
        ask.poll();
        // Exactly one more, although ask() was called twice: once the line shows an outcome,
        // another call does nothing.
        EXPECT_EQ(portal.requests(), requests + 1);
        requests = portal.requests();
        EXPECT_FALSE(fs::exists(shot)) << "the picture taken to ask stays behind";
    }
    // Refused once, a screenshot question's error says so (the portal
    // only answers 2), and the settings line shows it without asking.
    portal.queue(2, "");
    auto refused = platform::take_portal_screenshot({});
    ASSERT_FALSE(refused);
    // Response 2 from a portal without a permission store is expected as "could not take the
    // screenshot" in the failure test above; with the store running it must be told as a refusal.
    EXPECT_EQ(refused.error().kind, platform::PortalFailure::Refused);
    EXPECT_NE(refused.error().text.find("refused screenshots for Zarvik"), std::string::npos) << refused.error().text;
    // A new object that has not asked anything, as after a restart, so what it shows has to come
    // from the stored answer.
    app::ScreenshotPermissionAsk later({[] { return platform::screenshot_permission(); },
                                        [](const support::CancelToken& cancel) {
                                            return platform::take_portal_screenshot(cancel);
                                        }},
                                       [](std::function<void()> body) { body(); }, {}, {});
    later.check();
    later.poll();
    // Reached by check() and poll() alone. The text must point to the privacy settings, since a
    // refusal already stored is changed there and not by asking again.
    EXPECT_EQ(later.line().kind, Kind::Failed);
    EXPECT_NE(later.line().text.find("privacy settings"), std::string::npos) << later.line().text;
}

}  // namespace

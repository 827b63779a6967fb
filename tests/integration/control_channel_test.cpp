// The control channel over a real Unix socket, with `zarvik --send` as the
// sender: what is delivered, what is refused, and how a start finds (or
// takes over from) another instance.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <variant>
#include <vector>

#include "app/control_commands.h"
#include "integration/test_processes.h"
#include "platform/control_socket.h"


namespace zarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::ControlAction;

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
// from an empty one.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Outcome {
    // Stays -1 when the program could not be spawned; run() otherwise stores an exit code or 128
    // plus a signal number, so the three outcomes stay apart.
    int status = -1;
    std::string err;
};

// Runs argv to its end with the test's environment, standard error kept.
Outcome run(std::vector<std::string> argv, const fs::path& err_file) {
    std::error_code ec;
    fs::remove(err_file, ec);  // this run's words only
    Outcome out;
    const pid_t pid = zarvik::testing::spawn_logged(std::move(argv), err_file, /*errors_only=*/true);
    if (pid <= 0) return out;
    int status = 0;
    // Blocks until the child has ended, so the error file is complete when it is read below.
    waitpid(pid, &status, 0);
    // Follows the shell's convention: a normal exit gives its own code, while death by a signal
    // gives 128 plus its number, so SIGKILL (9) reads as 137.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    out.err = read_file(err_file);
    return out;
}

// A private XDG_RUNTIME_DIR for each test; the channel's folder inside.
struct Runtime {
    fs::path dir;
    // Left empty if control_folder() fails; the constructor records that as a test failure but
    // lets the test go on.
    fs::path folder;
    Runtime() {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's directory. What an earlier process with the same id left there is cleared before
        // use.
        dir = fs::temp_directory_path() / ("zarvik-control-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        // Asked for after XDG_RUNTIME_DIR is set, because the folder has to come out inside this
        // test's directory. Programs started later inherit the same variable and so look in the
        // same place.
        auto made = platform::control_folder();
        EXPECT_TRUE(made) << made.error();
        if (made) folder = *made;
    }
    // Uses the error_code form because an exception leaving a destructor would end the test
    // program.
    ~Runtime() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The tag names the file for standard error. Sends that overlap need different tags, since
    // run() deletes its file before it starts the program.
    Outcome send(const std::string& action, const std::string& tag = "send") {
        return run({ZARVIK_BINARY_DIR "/zarvik", "--send", action}, dir / (tag + ".err"));
    }
};

// The instance's side: the real listener and dispatch, the frame loop's
// receiving end kept by the test.
struct Instance {
    // Null when the claim failed or another instance holds the folder, so tests assert it before
    // use. The serving thread reaches it through `this`, so an Instance must stay where it was
    // built.
    std::unique_ptr<platform::ControlServer> server;
    support::Receiver<ControlAction> actions;
    std::shared_ptr<std::atomic<bool>> visible = std::make_shared<std::atomic<bool>>(true);
    std::thread thread;
    support::CancelSource stop;

    // Claims the folder first and starts the thread last. Both early returns leave the server null
    // and the thread not joinable, which the destructor checks for.
    explicit Instance(const fs::path& folder) {
        auto claim = platform::claim_control(folder);
        EXPECT_TRUE(claim) << claim.error();
        if (!claim) return;
        // A claim that succeeds still has two outcomes, a server of our own or AlreadyRunning;
        // get_if gives null for the second.
        auto* owned = std::get_if<std::unique_ptr<platform::ControlServer>>(&*claim);
        EXPECT_NE(owned, nullptr) << "another instance holds the folder";
        if (!owned) return;
        server = std::move(*owned);
        // The sending end moves into the dispatch that the thread owns; the receiving end stays
        // here for received().
        auto [tx, rx] = support::make_channel<ControlAction>();
        actions = std::move(rx);
        // The lambda owns the dispatch and is mutable so that handle() may change it. The inner
        // lambda can borrow it by reference because it is used while serve() runs. Real clock time
        // goes in with each message, so repeated actions in a test are subject to the real
        // debounce interval.
        thread = std::thread([this, dispatch = app::ControlDispatch{std::move(tx), visible, nullptr, {}}]() mutable {
            server->serve([&](std::string_view m) { return dispatch.handle(m, app::PressDebounce::Clock::now()); },
                          stop.token());
        });
    }
    ~Instance() {
        // The stop must come before the join, which waits for serve() to return.
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
    // Takes what is queued now without waiting, so call it once the sender has its reply. Actions
    // taken here are gone from the next call.
    std::vector<ControlAction> received() {
        std::vector<ControlAction> out;
        while (auto got = actions.try_recv()) out.push_back(*got.value);
        return out;
    }
};

// A raw client: sends `bytes` as they are and returns the reply.
std::string exchange(const fs::path& socket, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path too long for sun_path is cut to fit with its terminator instead of running past the
    // array.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // An ordinary return value that matches no expected reply, so the caller's comparison
        // shows the failure.
        return "connect failed";
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Each recv waits at most five seconds. A listener that never answers then shows up as a short
    // or empty reply instead of a hung test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, size_t(n));
    ::close(fd);
    return reply;
}

TEST(ControlChannel, DeliversKnownActionsAndRefusesTheRest) {
    Runtime rt;
    Instance instance(rt.folder);
    ASSERT_TRUE(instance.server);
    const fs::path socket = instance.server->socket_path();
    struct stat st{};
    ASSERT_EQ(::stat(rt.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is the user's alone";

    // The reply must match exactly, and `delivered` is everything the queue may hold after that
    // one exchange.
    struct Case {
        const char* name;
        std::string bytes;
        std::string reply;
        std::vector<ControlAction> delivered;
    };
    // Covers both ways to end a message, a line feed or the sender's half close. The run of
    // kControlMessageMax bytes has no line feed and is already refused, so an accepted message
    // must be shorter. Closing without a byte gets no reply at all.
    const std::vector<Case> cases = {
        {"a known action", "screenshot\n", "ok\n", {ControlAction::Screenshot}},
        {"ended by closing instead of a line feed", "close-response", "ok\n", {ControlAction::CloseResponse}},
        {"an unknown action", "format-disk\n", "refused: unknown action \"format-disk\"\n", {}},
        {"an oversized message", std::string(4096, 'a'), "refused: message too long\n", {}},
        {"one byte over the bound", std::string(platform::kControlMessageMax, 'q'), "refused: message too long\n", {}},
        {"nothing at all", "", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exchange(socket, c.bytes), c.reply) << c.name;
        // The reply is written after the hand-over: it is there now.
        EXPECT_EQ(instance.received(), c.delivered) << c.name;
    }

    // A sender that connects and says nothing holds the listener no longer
    // than its deadline: the next one is answered.
    int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The idle connection came first, so this one has to wait for its deadline. exchange() gives
    // up after five seconds without data, which bounds how long that may take.
    EXPECT_EQ(exchange(socket, "quit\n"), "ok\n");
    ::close(idle);

    // Through the command line.
    Outcome sent = rt.send("voice-toggle");
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.err, "");
    Outcome bad = rt.send("reboot");
    // Status 2 marks a command line that is wrong in itself; a valid action with nobody to take it
    // gives 1, as NoInstanceIsAClearFailure checks.
    EXPECT_EQ(bad.status, 2) << "an unknown action is a usage error before anything is sent";
    EXPECT_NE(bad.err.find("--send"), std::string::npos) << bad.err;
    // The raw "quit" sent past the idle connection was not drained before, so it comes first here;
    // "reboot" added nothing.
    EXPECT_EQ(instance.received(), (std::vector{ControlAction::Quit, ControlAction::VoiceToggle}));
}

TEST(ControlChannel, AnotherUsersConnectionIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Runtime rt;
    Instance instance(rt.folder);
    ASSERT_TRUE(instance.server);
    // Let another user reach the socket at all (the folder keeps them out
    // otherwise): the peer check is what must refuse them.
    ::chmod(rt.dir.c_str(), 0711);
    ::chmod(rt.folder.c_str(), 0711);
    ::chmod(instance.server->socket_path().c_str(), 0666);
    // The listener may refuse and close before the client has written. The send error is swallowed
    // so that the reply is still read and printed.
    const std::string client =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "s.connect(sys.argv[1])\n"
        "try: s.sendall(b'quit\\n')\n"
        "except OSError: pass\n"
        "print(s.recv(256).decode(), end='')\n";
    const fs::path out = rt.dir / "other.out";
    // The words after "sh" become $1, $2 and $3, which spares the script and paths any quoting.
    // The shell opens the output file before setpriv changes the user, so the other user needs no
    // right to write in the directory.
    Outcome other = run({"sh", "-c",
                     "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"$1\" \"$2\" > \"$3\"", "sh",
                     client, instance.server->socket_path().string(), out.string()},
                    rt.dir / "other.err");
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(read_file(out), "refused: not the same user\n");
    EXPECT_TRUE(instance.received().empty());
}

TEST(ControlChannel, NoInstanceIsAClearFailure) {
    Runtime rt;
    Outcome sent = rt.send("screenshot");
    EXPECT_EQ(sent.status, 1);
    // Searching backwards from position 0 can only match at the start, so this tests a prefix; the
    // rest of the line is free to change.
    EXPECT_EQ(sent.err.rfind("zarvik: no Zarvik is running to take \"screenshot\"", 0), 0u) << sent.err;
    EXPECT_EQ(std::count(sent.err.begin(), sent.err.end(), '\n'), 1) << sent.err;
}

TEST(ControlChannel, FolderOpenToOthersIsRefused) {
    Runtime rt;
    ::chmod(rt.folder.c_str(), 0755);
    // The folder already exists from the Runtime, so this call has to check what it finds, not
    // just create it.
    auto folder = platform::control_folder();
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("open to other users"), std::string::npos) << folder.error();
    // A link in its place is refused too (it could lead anywhere).
    fs::remove(rt.folder);
    // The link leads to a directory that is the user's own with mode 0700, so the link itself is
    // what must cause the refusal.
    fs::create_directory_symlink(rt.dir, rt.folder);
    EXPECT_FALSE(platform::control_folder());
}

TEST(ControlChannel, OneInstanceAndAStaleSocketIsTakenOver) {
    Runtime rt;
    // An instance that is killed leaves its socket file behind.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // A separate process is needed because SIGKILL must end the instance without running
    // destructors, which is how the socket file gets left.
    pid_t child = ::fork();
    if (child == 0) {
        auto claim = platform::claim_control(rt.folder);
        char ok = (claim && std::holds_alternative<std::unique_ptr<platform::ControlServer>>(*claim)) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    // Waits for the child's byte, so the second claim below cannot run before the first has been
    // made.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    {
        // While it runs, a second claim finds it.
        auto second = platform::claim_control(rt.folder);
        // Finding another instance is a successful claim with a different result, not an error.
        ASSERT_TRUE(second) << second.error();
        EXPECT_TRUE(std::holds_alternative<platform::AlreadyRunning>(*second));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(fs::exists(rt.folder / "control.sock")) << "the killed instance left its socket";
    Outcome stale = rt.send("screenshot", "stale");
    EXPECT_EQ(stale.status, 1) << "nobody listens at a stale socket";

    {
        // The inner block ends this instance before the folder is checked for leftovers.
        Instance next(rt.folder);
        ASSERT_TRUE(next.server) << "the next start takes over";
        Outcome sent = rt.send("screenshot");
        EXPECT_EQ(sent.status, 0) << sent.err;
        EXPECT_EQ(next.received(), std::vector{ControlAction::Screenshot});
    }
    // An instance that ends normally leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(rt.folder)) << "left in " << rt.folder;
}

TEST(ControlChannel, TwoSendsAtOnceAreBothDelivered) {
    Runtime rt;
    Instance instance(rt.folder);
    ASSERT_TRUE(instance.server);
    for (int round = 0; round < 3; ++round) {
        Outcome a, b;
        std::thread ta([&] { a = rt.send("screenshot", "a"); });
        std::thread tb([&] { b = rt.send("close-response", "b"); });
        ta.join();
        tb.join();
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, 0) << b.err;
        auto got = instance.received();
        // Either send may arrive first, so both are put in the enum's order before the comparison.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector{ControlAction::Screenshot, ControlAction::CloseResponse})) << "round " << round;
        std::this_thread::sleep_for(300ms);  // past the repeat filter
    }
}

}  // namespace
}  // namespace zarvik

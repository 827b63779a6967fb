/*
 * Checks the support library's channels, text trimming, worker groups, cancel tokens, quit signals
 * and core dump setting. The channel and worker tests use real threads, and what ends those
 * threads is part of what they check: a dropped sender, a cancelled token or a released flag.
 * Signal and core dump tests change state that belongs to the whole process, so each case forks
 * and hands its result back as the child's exit status.
 */
#include "support/channel.h"
#include "support/core_dumps.h"
#include "support/quit_signals.h"
#include "support/text.h"
#include "support/worker_group.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <atomic>
#include <thread>

#include <atomic>
#include <thread>

using namespace zarvik::support;

TEST(Channel, TellsEmptyFromDisconnected) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
    // A copy is a sender in its own right, so the channel disconnects only after both tx and tx2
    // are reset.
    Sender<int> tx2 = tx;
    tx.send(1);
    tx.reset();
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got.value, 1);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);  // tx2 still alive
    tx2.send(2);
    tx2.reset();
    // Queued values still arrive after the last sender is gone.
    EXPECT_EQ(*rx.try_recv().value, 2);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);
}

TEST(Channel, BlockingReceiveEndsWhenSendersDrop) {
    auto [tx, rx] = make_channel<std::string>();
    // The thread owns the only live sender, and it is destroyed when the thread ends. That is what
    // makes recv return empty and stops the loop below; a sender kept in this scope would leave it
    // waiting forever.
    std::thread worker([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i) tx.send(std::to_string(i));
    });
    int count = 0;
    while (auto v = rx.recv()) {
        EXPECT_EQ(*v, std::to_string(count));
        ++count;
    }
    worker.join();
    EXPECT_EQ(count, 100);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.receiver_alive());
    rx.close();
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_FALSE(tx.send(2));
    // A default-made sender belongs to no channel and reports no receiver.
    EXPECT_FALSE(Sender<int>().receiver_alive());
}

TEST(Text, TrimAndCase) {
    EXPECT_EQ(trim("  a b \n"), "a b");
    EXPECT_EQ(trim("   "), "");
    // Unicode white space goes too; malformed bytes and U+200B stay.
    EXPECT_EQ(trim("\xC2\xA0 x \xE3\x80\x80\xE2\x80\xA8"), "x");
    EXPECT_EQ(trim_end(" x\xE2\x80\x8B"), " x\xE2\x80\x8B");  // U+200B is not white space
    EXPECT_EQ(trim("\xE2\x80\x83"), "");
    // Neither byte is whole UTF-8: A0 lacks its lead byte and C2 lacks its second byte, so both
    // are kept.
    EXPECT_EQ(trim("\xA0x\xC2"), "\xA0x\xC2");
    // Only the trailing space goes; the no-break space in front is not ASCII and also shields the
    // space behind it.
    EXPECT_EQ(trim_ascii("\xC2\xA0 x "), "\xC2\xA0 x");
    EXPECT_TRUE(equals_ignore_ascii_case("LiGhT", "light"));
    EXPECT_FALSE(equals_ignore_ascii_case("light ", "light"));
    EXPECT_EQ(replace_all("/v1/image/v1/image", "/v1/image", "/v1/voice"), "/v1/voice/v1/voice");
}

namespace zarvik::support {
namespace {

// Quitting cancels every worker and waits for them; one that ignores the
// cancel is reported instead of waited for without end.
TEST(WorkerGroup, StopCancelsAndJoinsWithABound) {
    WorkerGroup group;
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        // These 20 spin until their token is cancelled, so they cannot finish before stop is
        // called. With the 50 short ones below, done must reach 70.
        group.spawn([&done, token = group.stopping()] {
            while (!token.cancelled()) std::this_thread::yield();
            ++done;
        });
    }
    for (int i = 0; i < 50; ++i) group.spawn([&done] { ++done; });  // ended ones are reaped
    // The result is the number of workers still running when the time is up, so 0 means that all
    // were joined.
    EXPECT_EQ(group.stop(std::chrono::seconds(10)), 0u);
    EXPECT_EQ(done.load(), 70);
    EXPECT_EQ(group.running(), 0u);

    WorkerGroup stubborn;
    std::atomic<bool> release{false};
    // Never looks at a token, so cancelling has no effect on it and stop gives up after 50 ms,
    // counting it as 1.
    stubborn.spawn([&release] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(stubborn.stop(std::chrono::milliseconds(50)), 1u);
    release = true;  // the destructor then waits for it
}

// A request cancelled with its question or with the program.
TEST(CancelToken, EitherSourceCancels) {
    CancelSource question, program;
    CancelToken both = question.token().or_when(program.token());
    EXPECT_FALSE(both.cancelled());
    program.cancel();
    EXPECT_TRUE(both.cancelled());
    // An empty token never cancels by itself, but joined with another it follows that one.
    EXPECT_TRUE(CancelToken().or_when(program.token()).cancelled());
    EXPECT_FALSE(CancelToken().cancelled());
}

// Each case runs in a child: the handlers and the dumpable mark are the
// whole process's.
int in_child(const std::function<int()>& body) {
    pid_t child = fork();
    // Uses _exit so that the child does not run the parent's exit handlers or flush its copied
    // output buffers a second time. Only the low 8 bits of the result reach the parent.
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // Death by signal is mapped to 128 plus its number, as shells do: SIGTERM is 15, giving 143.
    // This keeps it apart from the small codes that the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(QuitSignals, FirstSignalIsNotedAndWakesSecondEndsTheProcess) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EQ(in_child([sig] {
                      if (!QuitSignals::install()) return 10;
                      std::atomic<int> wakes{0};
                      QuitSignals::watch([&] { wakes.fetch_add(1); });
                      kill(getpid(), sig);
                      // The watcher may be called a little after kill returns, so this waits for
                      // it, for about 2 seconds at most (2000 naps of 1 ms).
                      for (int i = 0; i < 2000 && wakes.load() == 0; ++i) usleep(1000);
                      QuitSignals::stop_watching();
                      if (wakes.load() != 1) return 11;
                      if (QuitSignals::received() != sig) return 12;
                      kill(getpid(), sig);  // a second one is not caught
                      usleep(200000);
                      // Reached only if the second signal did not end the process; the 13 then
                      // differs from the expected 128 + sig.
                      return 13;
                  }),
                  128 + sig);
    }
}

TEST(CoreDumps, ProcessIsNotDumpableUnlessTheDeveloperAsks) {
    struct Case {
        const char* value;
        int dumpable;
    };
    // Only "1" keeps the process dumpable; unset, empty, "0" and even "yes" all turn it off.
    const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"yes", 0}, {"1", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(in_child([&] {
                      keep_key_out_of_core_dumps(c.value);
                      // The mark is read back from the kernel, and its 0 or 1 becomes the child's
                      // exit code.
                      return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
                  }),
                  c.dumpable);
    }
}

}  // namespace
}  // namespace zarvik::support

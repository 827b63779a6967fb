#pragma once
// Writes config.json off the GUI thread.
//
// A frame must not wait for the disk (the atomic replacement syncs twice)
// or for the credential store (a D-Bus round trip, bounded but slow). The
// frame hands a copy of the record to the writer and goes on; one writer
// thread renders and writes it with save_config, so the file stays atomic
// and the key goes to the store, never into the file. Writes happen in the
// order asked for. A write still waiting when a newer one arrives is
// dropped, since the newer copy holds the same edits; its request learns
// the outcome of the write that covered it.
//
// Once the writer has started, it is the only user of the credential store.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "platform/credential_store.h"
#include "support/result.h"

namespace zarvik::config {

class ConfigWriter {
public:
    enum class Mode {
        Background,  // one writer thread, joined when the writer goes
        Inline,      // writes within write(): tests and start-up tools
    };
    using Ticket = uint64_t;
    struct Outcome {
        Ticket ticket = 0;
        Status status;
    };

    // `wake` is called from the writer thread after each write (e.g. to ask
    // the GUI for a frame); it must not block.
    ConfigWriter(std::shared_ptr<platform::CredentialStore> store, Mode mode,
                 std::function<void()> wake = {});
    // Finishes the write in progress and the one waiting, then joins.
    ~ConfigWriter();
    ConfigWriter(const ConfigWriter&) = delete;
    ConfigWriter& operator=(const ConfigWriter&) = delete;

    // Asks for `config` to be written to `path`. Never waits for the disk.
    Ticket write(std::filesystem::path path, AppConfig config);
    // Outcomes of the writes finished since the last call, oldest first.
    std::vector<Outcome> take_finished();
    // True while a write is waiting or running.
    bool busy() const;
    // Waits until every write asked for so far has finished.
    void flush();
    // How many writes reached the disk (dropped ones not counted).
    uint64_t writes_done() const;

private:
    struct Job {
        std::vector<Ticket> tickets;  // this write and the ones it replaced
        std::filesystem::path path;
        AppConfig config;
    };
    void run();
    Status perform(const Job& job);

    std::shared_ptr<platform::CredentialStore> store_;
    Mode mode_;
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Job> waiting_;
    bool running_job_ = false;
    bool stopping_ = false;
    Ticket next_ticket_ = 1;
    uint64_t writes_done_ = 0;
    std::vector<Outcome> finished_;
    std::thread thread_;
};

}  // namespace zarvik::config

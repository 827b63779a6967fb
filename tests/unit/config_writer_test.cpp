// config.json written off the GUI thread: the caller never waits for the
// credential store or the disk, writes keep their order, a waiting write is
// replaced by a newer one, and the autosave reports the outcome later.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "config/config_autosave.h"
#include "config/config_writer.h"

namespace zarvik::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A key store that holds every call until released, as a keyring waiting
// on D-Bus would. It gives up by itself after a while so a broken writer
// cannot hang the test; `gave_up` then tells.
class HeldStore final : public platform::CredentialStore {
public:
    Result<std::optional<std::string>> read_api_key() override {
        hold();
        std::lock_guard lock(m_);
        return key_;
    }
    Status store_api_key(std::string_view key) override {
        hold();
        std::lock_guard lock(m_);
        key_ = std::string(key);
        return {};
    }
    Status remove_api_key() override {
        hold();
        std::lock_guard lock(m_);
        key_.reset();
        return {};
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    bool entered() {
        std::lock_guard lock(m_);
        return entered_;
    }
    bool gave_up() {
        std::lock_guard lock(m_);
        return gave_up_;
    }
    std::optional<std::string> key() {
        std::lock_guard lock(m_);
        return key_;
    }

private:
    void hold() {
        std::unique_lock lock(m_);
        entered_ = true;
        cv_.notify_all();
        if (!cv_.wait_for(lock, 20s, [&] { return released_; })) gave_up_ = true;
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false, entered_ = false, gave_up_ = false;
    std::optional<std::string> key_;
};

struct Folder {
    fs::path dir = fs::temp_directory_path() / ("zarvik-writer-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<uintptr_t>(this)));
    Folder() { fs::create_directories(dir); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string read(const char* name = "config.json") const {
        std::ifstream in(dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

void wait_entered(HeldStore& store) {
    for (int i = 0; i < 2000 && !store.entered(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(store.entered());
}

TEST(ConfigWriter, CallerDoesNotWaitAndWritesKeepTheirOrder) {
    Folder f;
    auto store = std::make_shared<HeldStore>();
    ConfigWriter writer(store, ConfigWriter::Mode::Background);
    AppConfig first;
    first.api_key = "sk-secret";
    first.opacity = 0.3f;
    auto t1 = writer.write(f.dir / "config.json", first);
    wait_entered(*store);  // the writer thread is inside the store now
    // Two more while it is held: they return at once, and the first of
    // them is replaced by the second.
    AppConfig second = first;
    second.opacity = 0.4f;
    AppConfig third = first;
    third.opacity = 0.5f;
    third.theme = "light";
    auto t2 = writer.write(f.dir / "config.json", second);
    auto t3 = writer.write(f.dir / "config.json", third);
    EXPECT_TRUE(writer.busy());
    EXPECT_TRUE(writer.take_finished().empty());
    store->release();
    writer.flush();
    EXPECT_FALSE(store->gave_up()) << "write() waited for the key store";
    EXPECT_FALSE(writer.busy());
    EXPECT_EQ(writer.writes_done(), 2u);
    auto done = writer.take_finished();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0].ticket, t1);
    EXPECT_EQ(done[1].ticket, t2);
    EXPECT_EQ(done[2].ticket, t3);
    for (const auto& d : done) EXPECT_TRUE(d.status.has_value());
    // The newest copy is on disk; the key is in the store, not in the file.
    std::string text = f.read();
    EXPECT_NE(text.find("\"opacity\": 0.5"), std::string::npos) << text;
    EXPECT_NE(text.find("\"theme\": \"light\""), std::string::npos);
    EXPECT_NE(text.find("\"api_key\": \"\""), std::string::npos);
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(store->key(), "sk-secret");
    // No temporary file left behind.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(f.dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST(ConfigWriter, FailureComesBackAsTheOutcome) {
    Folder f;
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    fs::create_directories(f.dir / "config.json" / "x");  // a folder where the file should be
    for (auto mode : {ConfigWriter::Mode::Background, ConfigWriter::Mode::Inline}) {
        ConfigWriter writer(store, mode);
        auto t = writer.write(f.dir / "config.json", AppConfig{});
        writer.flush();
        auto done = writer.take_finished();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].ticket, t);
        ASSERT_FALSE(done[0].status.has_value());
        EXPECT_FALSE(done[0].status.error().empty());
    }
}

TEST(ConfigWriter, GoingAwayFinishesTheWaitingWrite) {
    Folder f;
    auto store = std::make_shared<HeldStore>();
    {
        ConfigWriter writer(store, ConfigWriter::Mode::Background);
        AppConfig a;
        writer.write(f.dir / "config.json", a);
        wait_entered(*store);
        a.model = "gpt-4.1";
        writer.write(f.dir / "config.json", a);
        store->release();
    }  // joined here
    EXPECT_NE(f.read().find("\"model\": \"gpt-4.1\""), std::string::npos);
}

TEST(ConfigWriter, AutosaveAnswersInALaterFrameAndMirrorsTheWrittenCopy) {
    Folder f;
    auto store = std::make_shared<HeldStore>();
    ConfigWriter writer(store, ConfigWriter::Mode::Background);
    const auto t0 = Clock::now();
    ConfigFileState st = make_config_file_state(f.dir / "config.json", AppConfig{}, t0);
    AppConfig c;
    c.opacity = 0.9f;
    request_settings_sync(st);
    std::optional<AppConfig> written;
    // Due: handed to the writer, still Saving.
    EXPECT_EQ(autosave_step(st, c, writer, t0 + 3000ms, &written), AutosaveOutcome::Idle);
    EXPECT_EQ(st.sync_state.kind, SettingsSyncState::Kind::Saving);
    EXPECT_FALSE(st.sync_requested);
    wait_entered(*store);
    // An edit while the write runs: it waits for its own autosave.
    c.opacity = 0.7f;
    request_settings_sync(st);
    EXPECT_EQ(autosave_step(st, c, writer, t0 + 3100ms, &written), AutosaveOutcome::Idle);
    store->release();
    writer.flush();
    EXPECT_EQ(autosave_step(st, c, writer, t0 + 3200ms, &written), AutosaveOutcome::Saved);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->opacity, 0.9f);  // the copy that reached the file
    // The newer edit is still waiting, so the chip keeps saying Saving.
    EXPECT_EQ(st.sync_state.kind, SettingsSyncState::Kind::Saving);
    EXPECT_TRUE(st.sync_requested);
    written.reset();
    EXPECT_EQ(autosave_step(st, c, writer, t0 + 6000ms, &written), AutosaveOutcome::Idle);
    writer.flush();
    EXPECT_EQ(autosave_step(st, c, writer, t0 + 6010ms, &written), AutosaveOutcome::Saved);
    EXPECT_EQ(st.sync_state.kind, SettingsSyncState::Kind::Saved);
    EXPECT_EQ(written->opacity, 0.7f);
    EXPECT_NE(f.read().find("\"opacity\": 0.7"), std::string::npos);
}

TEST(ConfigWriter, ImmediateWritesDoNotAnswerTheAutosave) {
    Folder f;
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    ConfigWriter writer(store, ConfigWriter::Mode::Inline);
    const auto t0 = Clock::now();
    ConfigFileState st = make_config_file_state(f.dir / "config.json", AppConfig{}, t0);
    AppConfig c;
    EXPECT_TRUE(save_position_if_moved(st, c, WindowPosition{5, 6}, writer, t0 + 300ms));
    EXPECT_TRUE(accept_api_key(st, c, "sk-1", writer));
    EXPECT_EQ(store->read_api_key().value(), "sk-1");
    EXPECT_EQ(autosave_step(st, c, writer, t0 + 400ms), AutosaveOutcome::Idle);
    EXPECT_EQ(st.sync_state.kind, SettingsSyncState::Kind::None);
    EXPECT_NE(f.read().find("\"x\": 5.0"), std::string::npos);
}

}  // namespace
}  // namespace zarvik::config

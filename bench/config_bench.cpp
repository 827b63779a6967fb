// What a config.json write costs the frame that does it (autosave, window
// drag), and what reading costs at start.
//   build/config_bench
//   scripts/desktop-session.sh build/config_bench   (adds the keyring lookup)

#include "config/config_file.h"
#include "config/config_json.h"
#include "platform/credential_store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

using namespace zarvik;
namespace fs = std::filesystem;

namespace {

fs::path scratch_file() {
    static fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "zarvik-bench-XXXXXX").string();
        fs::path made = ::mkdtemp(tmpl.data());
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch_file().parent_path(), ec);
        });
        return made;
    }();
    return dir / "config.json";
}

void BM_ParseConfig(benchmark::State& state) {
    const std::string text = config::write_config(config::AppConfig{});
    for (auto _ : state) benchmark::DoNotOptimize(config::parse_config(text));
}
BENCHMARK(BM_ParseConfig);

void BM_WriteConfig(benchmark::State& state) {
    config::AppConfig c;
    c.main_position = config::WindowPosition{123.5f, 456.25f};
    for (auto _ : state) benchmark::DoNotOptimize(config::write_config(c));
}
BENCHMARK(BM_WriteConfig);

// The whole save: render, temporary file, fsync, rename.
void BM_SaveConfig(benchmark::State& state) {
    platform::MemoryCredentialStore store;
    config::AppConfig c;
    for (auto _ : state) {
        c.opacity = c.opacity > 0.5f ? 0.4f : 0.6f;
        if (!config::save_config(scratch_file(), c, store)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveConfig)->Unit(benchmark::kMillisecond);

void BM_LoadConfig(benchmark::State& state) {
    platform::MemoryCredentialStore store;
    (void)config::save_config(scratch_file(), config::AppConfig{}, store);
    for (auto _ : state) benchmark::DoNotOptimize(config::load_config(scratch_file(), store));
}
BENCHMARK(BM_LoadConfig)->Unit(benchmark::kMicrosecond);

// Every save compares the key with the store's item: one lookup per save.
void BM_KeyringLookup(benchmark::State& state) {
    if (!std::getenv("ZARVIK_SESSION_DIR")) {
        state.SkipWithError("needs scripts/desktop-session.sh");
        return;
    }
    auto store = platform::make_secret_service_store();
    (void)store->store_api_key("sk-bench");
    for (auto _ : state) benchmark::DoNotOptimize(store->read_api_key());
    (void)store->remove_api_key();
}
BENCHMARK(BM_KeyringLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#include "config/config_file.h"

#include "config/config_json.h"
#include "support/fd_io.h"
#include "support/regular_file.h"
#include "support/text.h"
#include "support/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace zarvik::config {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

// Follows symbolic links to the file they name, so a linked config.json is
// replaced at its target and the link survives.
Result<fs::path> resolve_links(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return fail(ec.message());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fail(os_error(ELOOP));
}

Status write_all(int fd, std::string_view bytes) {
    if (int err = support::write_all(fd, bytes)) return fail(os_error(err));
    return {};
}

Status write_in_place(int fd, std::string_view bytes, std::optional<mode_t> mode) {
    // Narrowed before the bytes go in; a file we may write but not chmod keeps its mode.
    if (mode) (void)::fchmod(fd, *mode);
    if (::ftruncate(fd, 0) != 0) return fail(os_error(errno));
    if (auto s = write_all(fd, bytes); !s) return s;
    if (::fsync(fd) != 0 && errno != EINVAL) return fail(os_error(errno));
    return {};
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string random_suffix() {
    static std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(8, ' ');
    for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
    return s;
}

// Once per process: the entry and the constructor both read the file, and
// every later write would otherwise repeat the same news.
void say_once(std::atomic<bool>& said, const std::string& line) {
    if (said.exchange(true)) return;
    std::fprintf(stderr, "%s\n", line.c_str());
}

using FileBytes = support::RegularFile;

constexpr mode_t kPrivateFileMode = 0600;

FileBytes read_config_file(const fs::path& path) { return support::read_regular_file(path, kMaxConfigFileBytes); }

std::optional<std::string> read_whole_file(const fs::path& path) {
    FileBytes file = read_config_file(path);
    if (file.kind != FileBytes::Kind::Read) return std::nullopt;
    return std::move(file.bytes);
}

// The key the file at `path` holds now, when it holds one.
std::optional<std::string> key_in_file(const fs::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes || !support::is_valid_utf8(*bytes)) return std::nullopt;
    auto parsed = parse_config(*bytes);
    if (!parsed || parsed->api_key.empty()) return std::nullopt;
    return std::move(parsed->api_key);
}

std::atomic<bool> said_unusable{false};
std::atomic<bool> said_key_stays{false};
std::atomic<bool> said_key_not_moved{false};

AppConfig defaults_with_stored_key(platform::CredentialStore& store) {
    AppConfig config;
    if (auto key = store.read_api_key(); key && *key) config.api_key = **key;
    return config;
}

Status write_atomically(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode);

// Keeps the bytes of a config.json we are about to give up on. Called twice
// per start (entry and constructor), so an identical copy is left alone.
void keep_backup(const fs::path& path, std::string_view bytes, const char* reason) {
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return;  // nothing to keep
    fs::path backup = path;
    backup += ".bak";
    if (auto existing = read_whole_file(backup); existing && *existing == bytes) return;
    // The copy may hold a key: owner-only, whatever the file's mode was.
    Status s = write_atomically(backup, bytes, kPrivateFileMode);
    // The parser's own message is left out: it quotes the file, which may hold a key.
    if (s)
        std::fprintf(stderr, "config.json %s; its old content is kept in %s\n", reason, backup.c_str());
    else
        std::fprintf(stderr, "config.json %s; keeping its old content in %s failed: %s\n", reason,
                     backup.c_str(), s.error().c_str());
}

}  // namespace

ConfigPlace config_place_for(const ConfigPathFacts& f) {
    const fs::path here = f.working_folder ? *f.working_folder : fs::path(".");
    if (f.given) return {f.given->is_absolute() ? *f.given : here / *f.given, ConfigRule::Given};
    bool bundle = false;
    if (f.executable) {
        for (fs::path p = *f.executable; !p.empty() && !bundle; p = p.parent_path()) {
            bundle = support::ends_with(p.filename().string(), ".app");
            if (p == p.parent_path()) break;
        }
    }
    if (bundle && f.home)
        return {fs::path(f.home) / "Library" / "Application Support" / "Zarvik" / "config.json",
                ConfigRule::Bundle};
    if (f.executable && !bundle && !f.build_tree) {
        // The base directory spec says a relative XDG_CONFIG_HOME is invalid and ignored.
        if (f.xdg_config_home && fs::path(f.xdg_config_home).is_absolute())
            return {fs::path(f.xdg_config_home) / "zarvik" / "config.json", ConfigRule::UserConfig};
        if (f.home && *f.home)
            return {fs::path(f.home) / ".config" / "zarvik" / "config.json", ConfigRule::UserConfig};
    }
    return {here / "config.json", ConfigRule::WorkingFolder};
}

ConfigPathFacts system_config_path_facts(std::optional<fs::path> given) {
    ConfigPathFacts f;
    f.given = std::move(given);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        f.executable = exe;
        f.build_tree = fs::is_regular_file(exe.parent_path() / "CMakeCache.txt", ec);
    }
    f.home = std::getenv("HOME");
    f.xdg_config_home = std::getenv("XDG_CONFIG_HOME");
    fs::path here = fs::current_path(ec);
    if (!ec) f.working_folder = here;
    return f;
}

fs::path config_path() { return config_place_for(system_config_path_facts()).path; }

Status make_private_folder(const fs::path& folder) {
    fs::path built;
    for (const fs::path& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return fail(os_error(errno));
    }
    return {};
}

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
    return write_atomically(path, bytes, std::nullopt);
}

namespace {

// `mode`, when given, is the file's permission bits whether it exists or not;
// otherwise an existing file keeps its own and a new one gets 0666 less the umask.
Status write_atomically(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
    auto resolved = resolve_links(path);
    if (!resolved) return fail(resolved.error());
    const fs::path& target = *resolved;

    // Opening the file for writing is the permission check: replacing it by
    // rename would otherwise succeed on a read-only file in a writable folder.
    Fd existing;
    struct stat st {};
    existing.fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (existing.fd < 0 && errno != ENOENT) return fail(os_error(errno));
    if (existing.fd >= 0) {
        if (::fstat(existing.fd, &st) != 0) return fail(os_error(errno));
        // Not a regular file (a device, a pipe): nothing to replace, write to it.
        if (!S_ISREG(st.st_mode)) return write_all(existing.fd, bytes);
    }

    fs::path folder = target.parent_path();
    fs::path temp;
    Fd out;
    for (int attempt = 0; attempt < 16 && out.fd < 0; ++attempt) {
        temp = folder / ("." + target.filename().string() + ".tmp-" + random_suffix());
        out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out.fd < 0 && errno != EEXIST) break;
    }
    if (out.fd < 0) {
        int err = errno;
        // A writable file in a folder we may not create files in: writing in
        // place is the only way left.
        if (existing.fd >= 0 && (err == EACCES || err == EPERM || err == EROFS))
            return write_in_place(existing.fd, bytes, mode);
        return fail(os_error(err));
    }

    auto abandon = [&](int err) {
        ::unlink(temp.c_str());
        return fail(os_error(err));
    };
    if (mode || existing.fd >= 0) {
        if (::fchmod(out.fd, mode ? *mode : st.st_mode & 07777) != 0) return abandon(errno);
    }
    if (existing.fd >= 0) {
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)!::fchown(out.fd, st.st_uid, st.st_gid);  // only root can, and then should
    }
    if (auto s = write_all(out.fd, bytes); !s) {
        ::unlink(temp.c_str());
        return s;
    }
    if (::fsync(out.fd) != 0) return abandon(errno);
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return abandon(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
    // Make the rename itself durable.
    Fd dir;
    dir.fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) ::fsync(dir.fd);
    return {};
}

}  // namespace

AppConfig load_config(const fs::path& path, platform::CredentialStore& store) {
    FileBytes file = read_config_file(path);
    if (file.kind == FileBytes::Kind::Unusable) {
        say_once(said_unusable, "config.json (" + path.string() + ") " + file.why +
                                    "; running on the defaults and writing nothing to it this run");
        return defaults_with_stored_key(store);
    }
    std::optional<std::string> bytes;
    if (file.kind == FileBytes::Kind::Read) bytes = std::move(file.bytes);
    if (!bytes || !support::is_valid_utf8(*bytes)) {
        if (bytes) keep_backup(path, *bytes, "is not valid UTF-8 and is replaced by the defaults");
        AppConfig defaults = defaults_with_stored_key(store);
        (void)save_config(path, defaults, store);
        return defaults;
    }
    auto parsed = parse_config(*bytes);
    if (!parsed) {
        keep_backup(path, *bytes, "could not be parsed and is replaced by the defaults");
        return defaults_with_stored_key(store);
    }
    AppConfig config = std::move(*parsed);
    if (!config.api_key.empty()) {
        // A key left in the file by hand or by an older build: it moves to
        // the store now and leaves the file with the next write.
        (void)store.store_api_key(config.api_key);
        if (!store.persistent())
            say_once(said_key_stays,
                     "No credential store can keep the API key; it stays in config.json (" +
                         path.string() + ")");
    } else if (auto key = store.read_api_key(); key && *key) {
        config.api_key = **key;
    }
    return config;
}

Status save_config(const fs::path& path, const AppConfig& config, platform::CredentialStore& store) {
    // Only a regular file of a sane size is ever replaced; anything else
    // (a pipe, a device, a huge file) was left alone at start and stays so.
    if (struct stat st; ::stat(path.c_str(), &st) == 0) {
        if (auto why = support::unusable_file_reason(st, kMaxConfigFileBytes)) return fail("config.json " + *why);
    }
    std::string text = write_config(config);

    auto stored = store.read_api_key();
    std::string current = stored && *stored ? **stored : std::string();
    if (!stored || current != config.api_key) {
        if (config.api_key.empty())
            (void)store.remove_api_key();
        else
            (void)store.store_api_key(config.api_key);
    }

    // A key the user put into the file stays there when no store can keep
    // it: removing it would lose it when the program quits.
    std::optional<std::string> old_key = key_in_file(path);
    bool keep_key = !config.api_key.empty() && old_key == config.api_key && !store.persistent();
    if (keep_key) text = write_config_keeping_key(config);

    fs::path folder = path.parent_path();
    Status written;
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) written = fail(ec.message());
    }
    // Owner-only always: the file holds the key whenever no store can keep it.
    if (written) written = write_atomically(path, text, kPrivateFileMode);
    if (!written && old_key && !keep_key)
        say_once(said_key_not_moved, "The API key could not be moved out of config.json (" +
                                         path.string() + "): " + written.error());
    return written;
}

}  // namespace zarvik::config

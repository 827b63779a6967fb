// config.json on a real file system: path rule, reading, safe writing,
// autosave and the immediate writes.

#include "config/config_autosave.h"
#include "config/config_file.h"
#include "config/config_json.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

using namespace zarvik::config;
using zarvik::platform::MemoryCredentialStore;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Serves as both user id and group id when a test gives up root; 65534 is the usual nobody account
// on Linux.
constexpr uid_t kNobody = 65534;

// Gives a test its own folder and deletes it with everything inside when the scope ends. mkdtemp
// creates the folder with mode 0700, so it is opened to 0755 afterwards; otherwise a child running
// as nobody could not even reach the files below it.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string rather than a literal.
        std::string tmpl = (fs::temp_directory_path() / "zarvik-config-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        fs::permissions(path, fs::perms(0755));  // nobody must reach into it
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Returns the raw bytes with no newline translation. A file that cannot be opened gives an empty
// string, so a test that must tell missing from empty has to ask fs::exists as well.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates and writes straight through the given path, without save_config's handling. An
// existing file therefore keeps its mode, while a new one gets its mode from the umask; the
// permission tests depend on both.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Lists one level only, files and folders alike. directory_iterator gives no fixed order, so the
// names are sorted to be comparable with a literal list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` without root's powers (CI runs as root, and root writes
// read-only files): in a child that became nobody. Returns the body's text.
std::string run_unprivileged(const std::function<std::string()>& body) {
    // An ordinary user already lacks the powers in question, so the body runs in this process. As
    // root it runs in a forked child, where its changes to variables and its failed EXPECTs are
    // lost to the parent; only the returned text comes back. Bodies therefore return what they
    // found and leave the checking to the caller.
    if (::geteuid() != 0) return body();
    // The pipe has to exist before the fork so that both processes inherit its ends.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    // The child leaves through _exit, so it neither returns into the test runner nor runs the exit
    // handlers it inherited from the parent.
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        // The order matters: supplementary groups first, then the group, then the user. Once
        // setuid has given up root, the process may no longer change its groups. If a step fails
        // the body is not run, and the message makes the caller's comparison fail.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            out = "could not become nobody";
        else
            out = body();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reading ends when read returns 0, which happens only after the last write end is closed.
    // That is why the parent closes its own copy first; with it open, the loop would wait forever
    // after the child is gone.
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fds[0]);
    // The child is reaped after the pipe has been drained. Waiting first could deadlock, because a
    // child whose text overfills the pipe blocks in write. The exit status itself is not examined.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Turns the outcome of a save into plain text, \"ok\" or the error, so that it can travel through
// the pipe of run_unprivileged. It saves the defaults with an empty store of its own, so no key is
// involved.
std::string save_result(const fs::path& path) {
    MemoryCredentialStore store;
    auto s = save_config(path, AppConfig{}, store);
    return s ? "ok" : s.error();
}

}  // namespace

// One case of the path rule: the facts fed in, and both the path and the rule expected out. The
// label only appears in the trace of a failing row.
struct PathRow {
    const char* what;
    ConfigPathFacts facts;
    const char* path;
    ConfigRule rule;
};

// The rule is a function of the facts passed in, so the table needs no changes to the environment
// or the disk. Rows with several facts set fix the precedence: a given path beats a bundle, and a
// bundle beats a build tree, as the x.app row shows with its build_tree flag set.
TEST(ConfigPath, RulesInOrder) {
    const fs::path bundle_exe = "/Applications/Zarvik.app/Contents/MacOS/zarvik";
    const fs::path cwd = "/work/here";
    const char* bundle_config = "/home/ann/Library/Application Support/Zarvik/config.json";
    using R = ConfigRule;
    // Fills in the facts with the rarely varied ones last, so most rows can omit them; the
    // argument order therefore differs from the field order of ConfigPathFacts. For home and xdg,
    // nullptr means unset and \"\" means set but empty, and the rows test both.
    auto facts = [&](std::optional<fs::path> exe, bool build_tree, const char* home, const char* xdg,
                     std::optional<fs::path> working = fs::path("/work/here"),
                     std::optional<fs::path> given = std::nullopt) {
        return ConfigPathFacts{given, exe, build_tree, home, xdg, working};
    };
    // Some rows pin fallbacks that are easy to break. A bundle without HOME goes to the working
    // folder even though XDG is set. A relative XDG value such as \"cfg\" is ignored, giving
    // /home/ann/.config/zarvik/config.json. A relative given path is joined to the working folder,
    // so sub/z.json becomes /work/here/sub/z.json.
    const PathRow rows[] = {
        {"bundle", facts(bundle_exe, false, "/home/ann", nullptr), bundle_config, R::Bundle},
        {"bundle folder itself", facts(fs::path("/opt/x.app"), true, "/home/ann", nullptr), bundle_config,
         R::Bundle},
        {"bundle without HOME", facts(bundle_exe, false, nullptr, "/x"), "/work/here/config.json",
         R::WorkingFolder},
        {"build tree", facts(fs::path("/src/zarvik/build/zarvik"), true, "/home/ann", "/xdg"),
         "/work/here/config.json", R::WorkingFolder},
        {"build tree, .apps is no bundle", facts(fs::path("/opt/x.apps/zarvik"), true, "/home/ann", nullptr),
         "/work/here/config.json", R::WorkingFolder},
        {"build tree, no working folder", facts(fs::path("/b/zarvik"), true, "/home/ann", nullptr, std::nullopt),
         "./config.json", R::WorkingFolder},
        {"executable unknown", facts(std::nullopt, false, "/home/ann", "/xdg"), "/work/here/config.json",
         R::WorkingFolder},
        {"nothing known", facts(std::nullopt, false, nullptr, nullptr, std::nullopt), "./config.json",
         R::WorkingFolder},
        {"installed, XDG set", facts(fs::path("/usr/bin/zarvik"), false, "/home/ann", "/home/ann/cfg"),
         "/home/ann/cfg/zarvik/config.json", R::UserConfig},
        {"installed, XDG unset", facts(fs::path("/usr/bin/zarvik"), false, "/home/ann", nullptr),
         "/home/ann/.config/zarvik/config.json", R::UserConfig},
        {"installed, XDG empty", facts(fs::path("/usr/local/bin/zarvik"), false, "/home/ann", ""),
         "/home/ann/.config/zarvik/config.json", R::UserConfig},
        {"installed, XDG relative", facts(fs::path("/usr/bin/zarvik"), false, "/home/ann", "cfg"),
         "/home/ann/.config/zarvik/config.json", R::UserConfig},
        {"installed, XDG set, no HOME", facts(fs::path("/usr/bin/zarvik"), false, nullptr, "/xdg"),
         "/xdg/zarvik/config.json", R::UserConfig},
        {"installed, neither", facts(fs::path("/usr/bin/zarvik"), false, nullptr, nullptr),
         "/work/here/config.json", R::WorkingFolder},
        {"installed, HOME empty", facts(fs::path("/usr/bin/zarvik"), false, "", nullptr),
         "/work/here/config.json", R::WorkingFolder},
        {"--config absolute wins", facts(bundle_exe, false, "/home/ann", "/xdg", cwd, fs::path("/etc/z.json")),
         "/etc/z.json", R::Given},
        {"--config relative", facts(fs::path("/usr/bin/zarvik"), false, "/home/ann", nullptr, cwd,
                                    fs::path("sub/z.json")),
         "/work/here/sub/z.json", R::Given},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Path and rule are compared together, so a right path reached through the wrong rule
        // still fails.
        EXPECT_EQ(config_place_for(row.facts), (ConfigPlace{row.path, row.rule}));
    }
    // This test binary runs from its build tree.
    EXPECT_TRUE(system_config_path_facts().build_tree);
    // These two lines use the real process state, so the expected values are built from the
    // current folder instead of being fixed strings.
    EXPECT_EQ(config_path(), fs::current_path() / "config.json");
    EXPECT_EQ(config_place_for(system_config_path_facts(fs::path("x.json"))).path, fs::current_path() / "x.json");
}

TEST(ConfigPath, PrivateFolderCreatedOwnerOnly) {
    TempDir dir;
    // With umask 022 a plain mkdir with mode 0777 would give 0755. Finding 0700 below therefore
    // shows that the mode was asked for, not inherited from a strict umask.
    const mode_t old_mask = ::umask(022);
    const fs::path folder = dir.path / "cfg" / "zarvik";
    // The result is kept and asserted only after the umask is restored. The umask belongs to the
    // whole process, and a failing ASSERT returns at once, which would leave it changed for later
    // tests.
    zarvik::Status made_folder = make_private_folder(folder);
    ::umask(old_mask);
    ASSERT_TRUE(made_folder);
    // Both levels were missing, so the parent that was created on the way has to be owner-only
    // too, not just the last folder.
    for (const fs::path& made : {dir.path / "cfg", folder}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    // An existing folder keeps its mode; a second call succeeds.
    fs::permissions(folder, fs::perms(0755));
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755));
    // A file in the way is an error with the system's text.
    std::ofstream(dir.path / "file") << "x";
    // A regular file stands where a parent folder is needed. That fails for root as well, so this
    // check needs no change of user.
    auto blocked = make_private_folder(dir.path / "file" / "zarvik");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST(LoadConfig, MissingFileWritesDefaultsCreatingFolders) {
    TempDir dir;
    // Three folder levels are missing here, one of them with a space in its name, so the load has
    // to create the whole chain before it can write.
    const fs::path path = dir.path / "Library" / "Application Support" / "Zarvik" / "config.json";
    MemoryCredentialStore store;
    ASSERT_TRUE(store.store_api_key("sk-stored"));
    AppConfig c = load_config(path, store);
    AppConfig expected;
    expected.api_key = "sk-stored";
    EXPECT_EQ(c, expected);
    // The returned config carries the stored key, but the file equals the plain defaults with an
    // empty key. Writing the returned config as it stands would put the key on disk.
    EXPECT_EQ(read_file(path), write_config(AppConfig{}));
}

TEST(LoadConfig, InvalidUtf8IsKeptAsBackupThenReplaced) {
    TempDir dir;
    const fs::path path = dir.path / "config.json";
    // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows it, so the text is not
    // valid UTF-8 although its JSON structure is fine.
    const std::string old_bytes = "{\"theme\": \"caf\xE9\"}";
    write_file(path, old_bytes);
    fs::permissions(path, fs::perms(0600));
    MemoryCredentialStore store;
    testing::internal::CaptureStderr();
    AppConfig c = load_config(path, store);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c, AppConfig{});
    // Invalid UTF-8 is the case where the load replaces the file. The original bytes survive only
    // in the .bak file, so the backup has to be complete before the defaults are written.
    EXPECT_EQ(read_file(path), write_config(AppConfig{}));
    EXPECT_EQ(read_file(dir.path / "config.json.bak"), old_bytes);
    EXPECT_EQ(fs::status(dir.path / "config.json.bak").permissions(), fs::perms(0600));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("config.json.bak"), std::string::npos) << err;
}

TEST(LoadConfig, UnparsableFileIsLeftAloneAndBackedUpOnce) {
    // The cases are a trailing comma, a value of the wrong type, an empty file, and stray text
    // after a key. The last one puts a key right beside the syntax error, where an error message
    // that quotes its input would print it.
    const std::string_view cases[] = {
        "{\"opacity\": 0.5,}",
        "{\"background\": 5}",
        "",
        "{\"api_key\": \"sk-do-not-print\" oops",
    };
    for (auto bytes : cases) {
        SCOPED_TRACE(bytes);
        TempDir dir;
        const fs::path path = dir.path / "config.json";
        write_file(path, bytes);
        MemoryCredentialStore store;
        ASSERT_TRUE(store.store_api_key("sk-stored"));
        testing::internal::CaptureStderr();
        // Both loads must give the same result: the defaults plus the key from the store. The
        // second one finds the file as broken as before, yet adds no second line to stderr.
        AppConfig first = load_config(path, store);
        AppConfig second = load_config(path, store);  // entry and constructor both read
        std::string err = testing::internal::GetCapturedStderr();
        AppConfig expected;
        expected.api_key = "sk-stored";
        EXPECT_EQ(first, expected);
        EXPECT_EQ(second, expected);
        // Unlike a file with invalid UTF-8, this one stays byte for byte as it was, so the user
        // can still correct a typo in place.
        EXPECT_EQ(read_file(path), bytes);
        if (bytes.empty()) {  // nothing worth keeping
            EXPECT_FALSE(fs::exists(dir.path / "config.json.bak"));
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(read_file(dir.path / "config.json.bak"), bytes);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.find("sk-do-not-print"), std::string::npos) << err;
    }
}

TEST(LoadConfig, PartialFileIsReadWithoutRewriting) {
    TempDir dir;
    const fs::path path = dir.path / "config.json";
    // Keys absent from the file take their defaults, so the expected config differs from
    // AppConfig{} in opacity alone.
    write_file(path, "{\"opacity\": 0.9}");
    MemoryCredentialStore store;
    AppConfig c = load_config(path, store);
    AppConfig expected;
    expected.opacity = 0.9f;
    EXPECT_EQ(c, expected);
    EXPECT_EQ(read_file(path), "{\"opacity\": 0.9}");
    // The folder holds nothing else, so a file that parses leaves neither a backup nor a temporary
    // behind.
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"config.json"});
    // The start-up write-back then stores every key.
    ASSERT_TRUE(save_config(path, c, store));
    EXPECT_EQ(read_file(path), write_config(expected));
}

TEST(LoadConfig, KeyMovesFromFileToStore) {
    TempDir dir;
    const fs::path path = dir.path / "config.json";
    write_file(path, "{\"api_key\": \"sk-from-file\", \"theme\": \"light\"}");
    MemoryCredentialStore store;
    // The store already holds another key, which shows the precedence: a key found in the file
    // wins and overwrites the stored one during the load.
    ASSERT_TRUE(store.store_api_key("sk-older"));
    AppConfig c = load_config(path, store);
    EXPECT_EQ(c.api_key, "sk-from-file");
    EXPECT_EQ(*store.read_api_key(), "sk-from-file");
    // The move takes two steps. The load copies the key into the store, and this save then writes
    // the file without it. In that order the key is in the store before it leaves the file.
    ASSERT_TRUE(save_config(path, c, store));
    EXPECT_EQ(parse_config(read_file(path))->api_key, "");
    // The raw bytes are searched too, because the parser would not reveal a key left somewhere
    // other than in api_key.
    EXPECT_EQ(read_file(path).find("sk-from-file"), std::string::npos);
    // Next start: the key comes from the store.
    EXPECT_EQ(load_config(path, store), c);
    // An empty key removes the item.
    c.api_key.clear();
    ASSERT_TRUE(save_config(path, c, store));
    EXPECT_EQ(*store.read_api_key(), std::nullopt);
}

// A config.json that is not a regular file of a sane size is neither read
// nor written: the program runs on the defaults and says so once.
TEST(LoadConfig, HostileFileTypesRunOnDefaultsAndWriteNothing) {
    TempDir dir;
    const fs::path fifo = dir.path / "fifo.json";
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never
    // reaches an end. The load must therefore recognise the type of file without waiting for data
    // or reading to the end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = dir.path / "zero.json";
    fs::create_symlink("/dev/zero", zero);
    const fs::path folder = dir.path / "folder.json";
    fs::create_directory(folder);
    const fs::path huge = dir.path / "huge.json";
    // The text around the filler adds 13 bytes, so the file is kMaxConfigFileBytes + 13 long. It
    // is valid JSON, which leaves its size as the only reason to refuse it.
    const std::string huge_bytes = "{\"theme\": \"" + std::string(kMaxConfigFileBytes, 'x') + "\"}";
    write_file(huge, huge_bytes);
    struct Row {
        fs::path path;
        std::string save_error;
    };
    const Row rows[] = {
        {fifo, "config.json is not a regular file"},
        {zero, "config.json is not a regular file"},
        {folder, "config.json is not a regular file"},
        {huge, "config.json is larger than 1 MiB"},
    };
    // The capture spans all the rows on purpose: eight loads and four refused saves on four paths
    // must share a single line.
    testing::internal::CaptureStderr();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.string());
        MemoryCredentialStore store;
        ASSERT_TRUE(store.store_api_key("sk-stored"));
        AppConfig expected;
        expected.api_key = "sk-stored";
        EXPECT_EQ(load_config(row.path, store), expected);  // a pipe must not block
        EXPECT_EQ(load_config(row.path, store), expected);
        // The save refuses on its own account. Otherwise a replacement by rename would turn the
        // pipe, the link or the oversized file into an ordinary config.json.
        auto saved = save_config(row.path, expected, store);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), row.save_error);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("running on the defaults and writing nothing"), std::string::npos) << err;
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink(zero));
    EXPECT_EQ(read_file(huge), huge_bytes);
    // The exact list shows that no .bak and no temporary was made for these paths.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"fifo.json", "folder.json", "huge.json", "zero.json"}));
}

// With no store that outlives the run, a key the user put into config.json
// stays there (it would be lost at quit otherwise); a key typed into the
// program is still never written in the clear.
TEST(LoadConfig, KeyStaysInFileWhenNoStoreCanKeepIt) {
    TempDir dir;
    const fs::path path = dir.path / "config.json";
    write_file(path, "{\"api_key\": \"sk-from-file\", \"theme\": \"light\"}");
    MemoryCredentialStore store(/*persistent=*/false);
    testing::internal::CaptureStderr();
    AppConfig c = load_config(path, store);
    // The second load and the second save below check that the state is stable: the key remains in
    // the file and the notice is not repeated.
    AppConfig again = load_config(path, store);
    ASSERT_TRUE(save_config(path, c, store));  // the start-up write-back
    ASSERT_TRUE(save_config(path, c, store));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.api_key, "sk-from-file");
    EXPECT_EQ(again, c);
    auto on_disk = parse_config(read_file(path));
    ASSERT_TRUE(on_disk);
    // Comparing whole configs covers the key together with the theme, so the write-back must have
    // kept both.
    EXPECT_EQ(*on_disk, c);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("it stays in config.json"), std::string::npos) << err;
    EXPECT_EQ(err.find("sk-from-file"), std::string::npos) << err;

    // This key differs from the one in the file. The save empties api_key on disk, which drops the
    // older key as well, and only the in-memory store holds the new one.
    c.api_key = "sk-typed";
    ASSERT_TRUE(save_config(path, c, store));
    EXPECT_EQ(parse_config(read_file(path))->api_key, "");
    EXPECT_EQ(*store.read_api_key(), "sk-typed");
}

// A read-only config.json holding a key: the key goes to the store, the file
// cannot lose it, and one line says so.
TEST(SaveConfig, KeyThatCannotLeaveAReadOnlyFileIsReported) {
    TempDir dir;
    const std::string original = "{\"api_key\": \"sk-stuck\"}";
    write_file(dir.path / "config.json", original);
    fs::permissions(dir.path / "config.json", fs::perms(0444));
    // As root, the folder and the file are handed to nobody. The child could then create and
    // rename files in that folder, so the refusal has to come from the file's own 0444 mode.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir.path).c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((dir.path / "config.json").c_str(), kNobody, kNobody), 0);
    }
    // Stderr is captured inside the body because the child's output would not reach a capture held
    // by the parent. Both results and the captured text are joined with | into the single string
    // that can be returned.
    std::string out = run_unprivileged([&] {
        testing::internal::CaptureStderr();
        MemoryCredentialStore store;
        AppConfig c = load_config(dir.path / "config.json", store);
        auto first = save_config(dir.path / "config.json", c, store);
        auto second = save_config(dir.path / "config.json", c, store);
        std::string err = testing::internal::GetCapturedStderr();
        return std::string(first ? "ok" : first.error()) + "|" + (second ? "ok" : second.error()) + "|" + err;
    });
    // Both saves fail, but the line about the key appears once, so repeated autosaves would not
    // flood stderr.
    EXPECT_EQ(out, "Permission denied|Permission denied|The API key could not be moved out of config.json (" +
                       (dir.path / "config.json").string() + "): Permission denied\n");
    EXPECT_EQ(read_file(dir.path / "config.json"), original);
}

TEST(SaveConfig, ReplacesAtomicallyOwnerOnlyKeepingLinks) {
    TempDir dir;
    MemoryCredentialStore store;
    const fs::path path = dir.path / "config.json";
    AppConfig c;
    ASSERT_TRUE(save_config(path, c, store));
    // The mode is widened on purpose. If a save copied the old mode, the check below would find
    // 0640 instead of 0600.
    fs::permissions(path, fs::perms(0640));
    for (int i = 0; i < 5; ++i) {
        c.opacity = 0.1f * float(i + 1);
        ASSERT_TRUE(save_config(path, c, store));
    }
    EXPECT_EQ(read_file(path), write_config(c));
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"config.json"});  // no temporaries
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));

    // A linked config.json is written at its target; the link stays a link.
    fs::create_directory(dir.path / "real");
    write_file(dir.path / "real" / "target.json", "{}");
    const fs::path link = dir.path / "linked.json";
    // A relative link target is resolved from the folder of the link, not from the working folder,
    // so the save has to find real/target.json beneath dir.path.
    fs::create_symlink("real/target.json", link);
    ASSERT_TRUE(save_config(link, c, store));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(dir.path / "real" / "target.json"), write_config(c));
    // Nothing but the target may remain in its folder, so a temporary created there for the
    // replacement has to be gone too.
    EXPECT_EQ(names_in(dir.path / "real"), std::vector<std::string>{"target.json"});
}

// The file holds the key whenever no store can keep it, and its backup may
// hold one: both are owner-only however they came to be written.
TEST(SaveConfig, FileAndBackupAreOwnerOnly) {
    // Under umask 022 an ordinary new file ends up as 0644, so the 0600 found below must have been
    // set explicitly.
    const mode_t old_mask = ::umask(022);
    struct Case {
        const char* name;
        std::optional<fs::perms> existing;  // the file before, or none
        const char* content;
    };
    // The last case has a trailing comma, so its load makes a backup that contains the key. That
    // backup must be 0600 although the file it came from was 0644.
    const Case cases[] = {
        {"new file", std::nullopt, ""},
        {"world-readable file", fs::perms(0644), "{\"opacity\": 0.9}"},
        {"group-writable file", fs::perms(0660), "{}"},
        {"world-readable unparsable file with a key", fs::perms(0644), "{\"api_key\": \"sk-secret\",}"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        const fs::path path = dir.path / "config.json";
        if (k.existing) {
            write_file(path, k.content);
            fs::permissions(path, *k.existing);
        }
        MemoryCredentialStore store(false);  // no keyring: the key stays in the file
        testing::internal::CaptureStderr();
        AppConfig c = load_config(path, store);
        c.api_key = "sk-secret";
        // The file is given the key again after the load, so the save meets a key on disk that
        // matches the config and that the store cannot keep. In the unparsable case this also
        // replaces the broken text with valid JSON.
        write_file(path, "{\"api_key\": \"sk-secret\"}");
        // The wide mode is set again so that the save starts from it, whatever the load did to the
        // permissions.
        if (k.existing) fs::permissions(path, *k.existing);
        ASSERT_TRUE(save_config(path, c, store));
        (void)testing::internal::GetCapturedStderr();
        EXPECT_NE(read_file(path).find("sk-secret"), std::string::npos);  // kept: nothing else holds it
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
        if (fs::exists(dir.path / "config.json.bak"))
            EXPECT_EQ(fs::status(dir.path / "config.json.bak").permissions(), fs::perms(0600));
    }
    // A file written in place (its folder takes no new files) is narrowed too.
    TempDir dir;
    fs::create_directory(dir.path / "fixed");
    const fs::path fixed = dir.path / "fixed" / "config.json";
    write_file(fixed, "{}");
    fs::permissions(fixed, fs::perms(0644));
    // As root the file is given to nobody, since only the owner can write through mode 0644 or
    // narrow it. The folder stays with root, so the child cannot create a temporary in it.
    if (::geteuid() == 0) ASSERT_EQ(::chown(fixed.c_str(), kNobody, kNobody), 0);
    fs::permissions(dir.path / "fixed", fs::perms(0555));
    EXPECT_EQ(run_unprivileged([&] { return save_result(fixed); }), "ok");
    EXPECT_EQ(fs::status(fixed).permissions(), fs::perms(0600));
    ::umask(old_mask);
}

// Three folders separate the causes of failure: one that takes no new files, one whose file is
// read-only, and one that takes no new files but whose file is writable. In the comments below,
// nobody is the user account that the child becomes.
TEST(SaveConfig, OperatingSystemErrorsAsAnOrdinaryUser) {
    TempDir dir;
    // A folder nobody may not create in.
    fs::create_directory(dir.path / "locked");
    fs::permissions(dir.path / "locked", fs::perms(0555));
    // A read-only file in a folder nobody may write to: only the file's own
    // mode can stop the replacement.
    fs::create_directory(dir.path / "open");
    write_file(dir.path / "open" / "config.json", "{\"theme\": \"light\"}");
    fs::permissions(dir.path / "open" / "config.json", fs::perms(0444));
    // A writable file in a folder nobody may not create in: written in place.
    fs::create_directory(dir.path / "fixed");
    write_file(dir.path / "fixed" / "config.json", "{}");
    // Only the open folder changes owner; locked and fixed stay with root. When the tests run as
    // an ordinary user, that user owns everything and the modes alone do the refusing.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir.path / "open").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((dir.path / "open" / "config.json").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((dir.path / "fixed" / "config.json").c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(dir.path / "fixed", fs::perms(0555));

    // This one fails while creating the missing folder sub, the next one while creating the file
    // itself. Both must report the system's text.
    EXPECT_EQ(run_unprivileged([&] { return save_result(dir.path / "locked" / "sub" / "config.json"); }),
              "Permission denied");
    EXPECT_EQ(run_unprivileged([&] { return save_result(dir.path / "locked" / "config.json"); }),
              "Permission denied");
    EXPECT_EQ(run_unprivileged([&] { return save_result(dir.path / "open" / "config.json"); }),
              "Permission denied");
    // A refused save has to leave the old content whole, not truncated.
    EXPECT_EQ(read_file(dir.path / "open" / "config.json"), "{\"theme\": \"light\"}");
    // A replacement by rename is impossible in this folder, so the save must fall back to writing
    // into the existing file.
    EXPECT_EQ(run_unprivileged([&] { return save_result(dir.path / "fixed" / "config.json"); }), "ok");
    EXPECT_EQ(read_file(dir.path / "fixed" / "config.json"), write_config(AppConfig{}));
}

// A child saves without pause until it is killed at a random moment, and the parent then parses
// what is left. Only config.json is checked; a temporary abandoned by the killed child does not
// count as a failure.
TEST(SaveConfig, KilledMidSaveNeverLeavesAnUnreadableFile) {
    TempDir dir;
    const fs::path path = dir.path / "config.json";
    MemoryCredentialStore store;
    // A first complete file is written before any child starts, so even a child killed before its
    // first save leaves something to parse.
    ASSERT_TRUE(save_config(path, AppConfig{}, store));
    // The fixed seed repeats the same delays in each run, though scheduling still shifts where the
    // kill lands. Delays range from 0 to 3000 microseconds.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    int seen_partial = 0;
    for (int iteration = 0; iteration < 300; ++iteration) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            MemoryCredentialStore child_store;
            AppConfig c;
            // The loop has no end of its own; SIGKILL is the only way out, and it lets no cleanup
            // code run in the child.
            for (int i = 0;; ++i) {
                c.theme = std::string(size_t(i % 4000), 'x');  // sizes vary so a cut shows
                c.opacity = float(i % 100) / 100.0f;
                (void)save_config(path, c, child_store);
            }
        }
        ::usleep(useconds_t(delay_us(rng)));
        ::kill(pid, SIGKILL);
        // The child is reaped before the file is read, so no write can still be in progress while
        // the parent parses.
        int status = 0;
        ::waitpid(pid, &status, 0);
        auto parsed = parse_config(read_file(path));
        if (!parsed) ++seen_partial;
        ASSERT_TRUE(parsed) << "iteration " << iteration << ": " << parsed.error();
    }
    EXPECT_EQ(seen_partial, 0);
}

TEST(Autosave, TwoEditsOneSecondApartGiveOneWriteThreeSecondsAfterThePrevious) {
    TempDir dir;
    auto store = std::make_shared<MemoryCredentialStore>();
    // In Inline mode the write is finished when autosave_step returns, so its outcome is final and
    // the file can be read back at once.
    ConfigWriter writer(store, ConfigWriter::Mode::Inline);
    // Time is passed into each call, so the test makes up its own and does not sleep. Starting
    // 1000 hours in keeps the arithmetic well away from the clock's epoch.
    const auto t0 = Clock::time_point{} + 1000h;
    AppConfig c;
    ConfigFileState st = make_config_file_state(dir.path / "config.json", c, t0);
    // This save bypasses the writer and the state, so the interval still counts from t0.
    ASSERT_TRUE(save_config(st.path, c, *store));

    // A first edit, saved once three seconds have passed since start.
    c.stealth = false;
    request_settings_sync(st);
    // The limit is inclusive: at 2999 ms the edit still waits, at 3000 ms it is written.
    EXPECT_EQ(autosave_step(st, c, writer, t0 + 2999ms), AutosaveOutcome::Idle);
    EXPECT_EQ(sync_state_text(st.sync_state), "Saving");
    EXPECT_EQ(autosave_step(st, c, writer, t0 + 3000ms), AutosaveOutcome::Saved);
    const auto previous = t0 + 3000ms;

    // Two edits 1 s apart, then frames every 100 ms.
    int writes = 0;
    std::optional<Clock::time_point> written_at;
    // The interval runs from the previous write, not from the latest edit. The edits come at 1000
    // and 2000 ms and the write at 3000 ms; a delay restarted by each edit would write at 5000 ms
    // instead.
    for (auto t = previous + 100ms; t <= previous + 6000ms; t += 100ms) {
        if (t == previous + 1000ms) {
            c.opacity = 0.9f;
            request_settings_sync(st);
        }
        if (t == previous + 2000ms) {
            c.theme = "light";
            request_settings_sync(st);
        }
        // The step comes after the edits of the same frame, and the single write must contain both
        // of them.
        if (autosave_step(st, c, writer, t) == AutosaveOutcome::Saved) {
            ++writes;
            written_at = t;
            AppConfig on_disk = *parse_config(read_file(st.path));
            EXPECT_EQ(on_disk.opacity, 0.9f);
            EXPECT_EQ(on_disk.theme, "light");
        }
        expire_sync_state(st, t);
    }
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(written_at, previous + 3000ms);
    EXPECT_FALSE(st.sync_requested);
    // Saved is shown for 2.2 s after the write.
    EXPECT_EQ(st.sync_state.kind, SettingsSyncState::Kind::None);
    // The state is set again by hand because the 100 ms frames are too coarse to show the exact
    // limit: still visible at 2200 ms, gone at 2201 ms.
    st.sync_state = {SettingsSyncState::Kind::Saved, {}, *written_at};
    expire_sync_state(st, *written_at + 2200ms);
    EXPECT_EQ(sync_state_text(st.sync_state), "Saved");
    expire_sync_state(st, *written_at + 2201ms);
    EXPECT_EQ(st.sync_state.kind, SettingsSyncState::Kind::None);
}

TEST(Autosave, FailureShowsTheErrorFor4Point2SecondsAndDoesNotRetry) {
    TempDir dir;
    // A regular file takes the place of the parent folder, so the save fails whichever user runs
    // the test.
    write_file(dir.path / "a-file", "");
    auto store = std::make_shared<MemoryCredentialStore>();
    ConfigWriter writer(store, ConfigWriter::Mode::Inline);
    const auto t0 = Clock::time_point{} + 1000h;
    AppConfig c;
    ConfigFileState st = make_config_file_state(dir.path / "a-file" / "config.json", c, t0);
    request_settings_sync(st);
    // Five seconds is past the three-second interval, so the write is attempted at the first step.
    const auto t = t0 + 5s;
    EXPECT_EQ(autosave_step(st, c, writer, t), AutosaveOutcome::Failed);
    EXPECT_EQ(sync_state_text(st.sync_state), "Save failed: Not a directory");
    EXPECT_FALSE(should_sync_settings(AutosaveOutcome::Failed, c, true));
    // The failed attempt used up the request. Ten seconds later the step is idle, and only a new
    // edit brings another attempt.
    EXPECT_EQ(autosave_step(st, c, writer, t + 10s), AutosaveOutcome::Idle);
    // An error stays longer than the 2.2 s of Saved, with the limit again inclusive: shown at 4200
    // ms, gone at 4201 ms.
    expire_sync_state(st, t + 4200ms);
    EXPECT_EQ(st.sync_state.kind, SettingsSyncState::Kind::Failed);
    expire_sync_state(st, t + 4201ms);
    EXPECT_EQ(st.sync_state.kind, SettingsSyncState::Kind::None);
    // A new edit drops the old message.
    st.sync_state = {SettingsSyncState::Kind::Failed, "x", t};
    request_settings_sync(st);
    EXPECT_EQ(sync_state_text(st.sync_state), "Saving");
}

TEST(Autosave, SettingsSyncOnlyAfterASavedWriteWithAValidKey) {
    AppConfig c;
    // Blanks around the key do not make it invalid, whereas the key of blanks alone further down
    // counts as no key.
    c.api_key = " sk-1 ";
    EXPECT_TRUE(should_sync_settings(AutosaveOutcome::Saved, c, true));
    EXPECT_FALSE(should_sync_settings(AutosaveOutcome::Saved, c, false));
    EXPECT_FALSE(should_sync_settings(AutosaveOutcome::Idle, c, true));
    c.api_key = " \t";
    EXPECT_FALSE(should_sync_settings(AutosaveOutcome::Saved, c, true));
}

TEST(ImmediateWrites, DraggingWritesAtMostFourTimesASecond) {
    TempDir dir;
    auto store = std::make_shared<MemoryCredentialStore>();
    ConfigWriter writer(store, ConfigWriter::Mode::Inline);
    const auto t0 = Clock::time_point{} + 1000h;
    AppConfig c;
    ConfigFileState st = make_config_file_state(dir.path / "config.json", c, t0);
    // No position before 250 ms; then the first known one is recorded.
    EXPECT_FALSE(save_position_if_moved(st, c, WindowPosition{10, 10}, writer, t0 + 100ms));
    // An unknown position writes nothing and does not use up the turn, since the call with a known
    // one at the same instant succeeds.
    EXPECT_FALSE(save_position_if_moved(st, c, std::nullopt, writer, t0 + 300ms));
    EXPECT_TRUE(save_position_if_moved(st, c, WindowPosition{10, 10}, writer, t0 + 300ms));
    EXPECT_EQ(parse_config(read_file(st.path))->main_position, (WindowPosition{10, 10}));
    // A move of one point or less is not a move.
    EXPECT_FALSE(save_position_if_moved(st, c, WindowPosition{11, 10}, writer, t0 + 900ms));
    // One second of dragging at 60 frames a second.
    int writes = 0;
    // Sixty frames of 16 ms run from 1000 to 1944 ms, moving 3 points each. The 250 ms gap rounds
    // up to 16 frames, or 256 ms. Four writes span 768 ms and fit; a fifth would need 1024 ms.
    auto t = t0 + 1000ms;
    for (int frame = 0; frame < 60; ++frame, t += 16ms)
        writes += save_position_if_moved(st, c, WindowPosition{10.0f + 3.0f * float(frame), 10}, writer, t);
    EXPECT_EQ(writes, 4);
    // The config and the file agree although the frames between writes were not saved, so
    // main_position in memory has to follow the writes rather than each frame.
    EXPECT_EQ(parse_config(read_file(st.path))->main_position, c.main_position);
}

TEST(ImmediateWrites, AcceptedKeyAndQuitHotkey) {
    TempDir dir;
    auto store = std::make_shared<MemoryCredentialStore>();
    ConfigWriter writer(store, ConfigWriter::Mode::Inline);
    AppConfig c;
    c.api_key = "sk-1";
    // The real clock will do here, because accept_api_key and save_now take no time and write
    // without waiting for the autosave interval.
    ConfigFileState st = make_config_file_state(dir.path / "config.json", c, Clock::now());
    // The input is trimmed before it is compared, so \" sk-1\\t\" equals the current key. Nothing
    // changes, and the file is not even created.
    EXPECT_FALSE(accept_api_key(st, c, " sk-1\t", writer));
    EXPECT_FALSE(fs::exists(st.path));
    EXPECT_TRUE(accept_api_key(st, c, "sk-2", writer));
    EXPECT_EQ(c.api_key, "sk-2");
    EXPECT_EQ(*store->read_api_key(), "sk-2");
    // The accepted key reaches the config and the store, while the file written by the same call
    // has api_key empty.
    EXPECT_EQ(parse_config(read_file(st.path))->api_key, "");
    // A quit hotkey the system refused is replaced and written at once.
    c.hotkeys.quit = "Shift+P";
    save_now(st, c, writer);
    EXPECT_EQ(parse_config(read_file(st.path))->hotkeys.quit, "Shift+P");
}

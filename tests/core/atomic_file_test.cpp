#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/failing_sync.hpp"
#include "support/skipped_rows.hpp"
#include "utils/atomic_file.hpp"
#include "utils/temp_folder.hpp"
#include "utils/uuid.hpp"

namespace fs = std::filesystem;
using brenik::AtomicOutputFile;

// FAT-style file systems refuse unnamed files (O_TMPFILE) and answer link() with EPERM;
// this binary's open() and link() can play that part so the named stand-in is tried.
namespace {
std::atomic<bool> g_fat_like{false};
// A file system with neither hard links nor RENAME_NOREPLACE nor unnamed files (FUSE on the
// older library, some network file systems).
std::atomic<bool> g_without_links{false};
// A kernel before 6.10 without /proc: an unnamed file cannot be linked by an ordinary user.
std::atomic<bool> g_unlinkable_unnamed{false};
// Every rename fails with EIO.
std::atomic<bool> g_failing_rename{false};
// Run by open() once it has created g_hooked_name with O_EXCL, and by rename() before it moves
// another file onto that name: a test puts another writer or an interrupt there.
using Hook = void (*)(const char* path);
std::string g_hooked_name;
std::atomic<Hook> g_after_exclusive_create{nullptr};
std::atomic<Hook> g_before_rename_onto{nullptr};

// Sets a switch above for one test, whichever way the test ends.
class Pretending {
public:
    explicit Pretending(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~Pretending() { flag_ = false; }
    Pretending(const Pretending&) = delete;
    Pretending& operator=(const Pretending&) = delete;

private:
    std::atomic<bool>& flag_;
};
}
extern "C" int link(const char* from, const char* to) noexcept {
    if (g_fat_like || g_without_links) {
        errno = EPERM;
        return -1;
    }
    using LinkFn = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<LinkFn>(dlsym(RTLD_NEXT, "link"));
    return real(from, to);
}
extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    if ((g_fat_like || g_without_links) && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    using OpenFn = int (*)(const char*, int, ...);
    static const auto real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    const int fd = real(path, flags, mode);
    const Hook hook = g_after_exclusive_create.load();
    if (fd >= 0 && hook != nullptr && (flags & O_EXCL) != 0 && g_hooked_name == path) hook(path);
    return fd;
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept {
    if (g_without_links || (g_unlinkable_unnamed && ((flags & AT_EMPTY_PATH) != 0 || std::strncmp(from, "/proc/", 6) == 0))) {
        errno = g_without_links ? EPERM : ENOENT;
        return -1;
    }
    using LinkatFn = int (*)(int, const char*, int, const char*, int);
    static const auto real = reinterpret_cast<LinkatFn>(dlsym(RTLD_NEXT, "linkat"));
    return real(from_dir, from, to_dir, to, flags);
}
extern "C" int access(const char* path, int how) noexcept {
    if (g_unlinkable_unnamed && std::strncmp(path, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    using AccessFn = int (*)(const char*, int);
    static const auto real = reinterpret_cast<AccessFn>(dlsym(RTLD_NEXT, "access"));
    return real(path, how);
}
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
    if (g_failing_rename || (g_without_links && (flags & RENAME_NOREPLACE) != 0)) {
        errno = g_failing_rename ? EIO : EINVAL;
        return -1;
    }
    using RenameatFn = int (*)(int, const char*, int, const char*, unsigned);
    static const auto real = reinterpret_cast<RenameatFn>(dlsym(RTLD_NEXT, "renameat2"));
    return real(from_dir, from, to_dir, to, flags);
}
extern "C" int rename(const char* from, const char* to) noexcept {
    if (g_failing_rename) {
        errno = EIO;
        return -1;
    }
    const Hook hook = g_before_rename_onto.load();
    if (hook != nullptr && g_hooked_name == to) hook(to);
    using RenameFn = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

// On the thread a test names, unlink() waits before it removes the name until the test lets it
// go, as a signal handler on that thread would be held up by a slow file server; it notes
// whether the name it was given changed meanwhile (freed memory is reused).
std::atomic<pid_t> g_held_unlink_thread{0};
std::atomic<bool> g_unlink_held{false};
std::atomic<bool> g_unlink_may_go{false};
std::atomic<bool> g_name_changed_in_unlink{false};
extern "C" int unlink(const char* path) noexcept {
    if (g_held_unlink_thread.load() != ::gettid()) return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
    char name[PATH_MAX];
    const std::size_t length = ::strnlen(path, sizeof name - 1);
    std::memcpy(name, path, length);
    name[length] = '\0';
    g_unlink_held = true;
    for (int waited = 0; waited < 10000 && !g_unlink_may_go; ++waited) {
        const timespec millisecond{0, 1000000};
        ::nanosleep(&millisecond, nullptr);
    }
    if (std::memcmp(name, path, length + 1) != 0) g_name_changed_in_unlink = true;
    return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, name, 0));
}

using brenik::test::FailingSync;
using brenik::test::g_failing_sync;

namespace {
fs::path fresh_dir() {
    fs::path dir = fs::temp_directory_path() / ("atomic-" + *brenik::new_uuid_v4());
    fs::create_directories(dir);
    return dir;
}
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
void put(AtomicOutputFile& file, const std::string& text) {
    ASSERT_TRUE(brenik::write_all(file.fd(), text.data(), text.size()).ok());
}
const std::string kExists = "I/O error: File exists (os error 17)";
}  // namespace

TEST(AtomicOutputFileTest, NothingIsNamedBeforeCommitAndDiscardKeepsTheOldFile) {
    for (bool fat_like : {false, true}) {
        SCOPED_TRACE(fat_like ? "named stand-in" : "unnamed");
        g_fat_like = fat_like;
        fs::path dir = fresh_dir();
        fs::path target = dir / "out.bin";
        std::ofstream(target) << "old";
        {
            auto file = AtomicOutputFile::create(target.string());
            ASSERT_TRUE(file.ok());
            put(*file, std::string(3 << 20, 'x'));
            EXPECT_EQ(slurp(target), "old");  // nothing visible before commit
            // Without the stand-in, a process killed now leaves nothing behind.
            EXPECT_EQ(entries_in(dir), fat_like ? 2u : 1u);
        }  // dropped uncommitted
        EXPECT_EQ(slurp(target), "old");
        EXPECT_EQ(entries_in(dir), 1u);

        auto file = AtomicOutputFile::create(target.string());
        put(*file, "new");
        ASSERT_TRUE(file->commit().ok());
        EXPECT_EQ(slurp(target), "new");
        EXPECT_EQ(entries_in(dir), 1u);

        // No-clobber: the first commit to a new name wins, the second finds it taken.
        for (const char* text : {"one", "two"}) {
            auto again = AtomicOutputFile::create((dir / "fresh.bin").string());
            put(*again, text);
            const auto committed = again->commit(AtomicOutputFile::Replace::NoClobber);
            if (text[0] == 'o') {
                EXPECT_TRUE(committed.ok()) << committed.error().display();
            } else {
                ASSERT_FALSE(committed.ok());
                EXPECT_EQ(committed.error().display(), kExists);
                EXPECT_TRUE(brenik::is_existing_output(committed.error()));
            }
        }
        EXPECT_EQ(slurp(dir / "fresh.bin"), "one");
        EXPECT_EQ(entries_in(dir), 2u);

        // What an interrupt handler does before it ends the process: no stand-in stays.
        auto interrupted = AtomicOutputFile::create((dir / "late.bin").string());
        put(*interrupted, "late");
        EXPECT_EXIT(std::_Exit(AtomicOutputFile::remove_stand_ins_before_ending(SIGTERM) ? 0 : 1),
                    testing::ExitedWithCode(0), "");
        EXPECT_EQ(entries_in(dir), 2u);
        g_fat_like = false;
        fs::remove_all(dir);
    }
}

// What is at the target path, met with and without permission to replace it.
TEST(AtomicOutputFileTest, EachKindOfExistingOutput) {
    enum class Kind { Absent, Regular, Link, DanglingLink, Fifo, Device, Folder };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {{"absent", Kind::Absent},         {"regular", Kind::Regular},
                          {"link", Kind::Link},             {"dangling link", Kind::DanglingLink},
                          {"fifo with a reader", Kind::Fifo}, {"character device", Kind::Device},
                          {"folder", Kind::Folder}};
    using Replace = AtomicOutputFile::Replace;
    brenik::test::SkippedRows skipped;
    for (const Case& c : cases) {
        for (Replace replace : {Replace::Overwrite, Replace::NoClobber}) {
            const bool force = replace == Replace::Overwrite;
            SCOPED_TRACE(std::string(c.name) + (force ? ", overwrite" : ", no-clobber"));
            fs::path dir = fresh_dir();
            const fs::path out = dir / "out";
            const fs::path pointee = dir / "pointee";
            switch (c.kind) {
                case Kind::Absent: break;
                case Kind::Regular: std::ofstream(out) << "old"; break;
                case Kind::Link:
                    std::ofstream(pointee) << "old";
                    fs::create_symlink("pointee", out);
                    break;
                case Kind::DanglingLink: fs::create_symlink("pointee", out); break;
                case Kind::Fifo: ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0); break;
                case Kind::Device:
                    // A private null device: the real /dev nodes are never an output here.
                    if (::mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                        fs::remove_all(dir);
                        skipped.add(std::string(c.name) + (force ? ", overwrite" : ", no-clobber"),
                                    "mknod needs CAP_MKNOD");
                        continue;
                    }
                    break;
                case Kind::Folder: fs::create_directory(out); break;
            }
            // The FIFO's reader, started before the commit opens the writing end.
            std::string received;
            std::thread reader;
            if (c.kind == Kind::Fifo && force) {
                reader = std::thread([&] {
                    std::ifstream in(out, std::ios::binary);
                    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                });
            }
            auto file = AtomicOutputFile::create(out.string());
            if (c.kind == Kind::Folder) {
                ASSERT_FALSE(file.ok());
                EXPECT_EQ(file.error().display(), "I/O error: Is a directory (os error 21)");
                EXPECT_TRUE(fs::is_directory(out));
                fs::remove_all(dir);
                continue;
            }
            ASSERT_TRUE(file.ok()) << file.error().display();
            put(*file, "new");
            if (reader.joinable()) {
                // The open waits for no one: give the reader a moment to open its end.
                for (int i = 0; i < 200; ++i) {
                    const auto committed = file->commit(replace);
                    if (committed.ok()) break;
                    ASSERT_EQ(committed.error().display(), "I/O error: No such device or address (os error 6)");
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    file = AtomicOutputFile::create(out.string());
                    put(*file, "new");
                }
                reader.join();
            } else {
                const auto committed = file->commit(replace);
                const bool taken = !force && c.kind != Kind::Absent;
                if (taken) {
                    ASSERT_FALSE(committed.ok());
                    EXPECT_EQ(committed.error().display(), kExists);
                } else {
                    EXPECT_TRUE(committed.ok()) << committed.error().display();
                }
            }

            struct stat st {};
            ASSERT_EQ(::lstat(out.c_str(), &st), 0);
            switch (c.kind) {
                case Kind::Absent: EXPECT_EQ(slurp(out), "new"); break;
                case Kind::Regular: EXPECT_EQ(slurp(out), force ? "new" : "old"); break;
                case Kind::Link:
                    EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link stays; its target is replaced
                    EXPECT_EQ(slurp(pointee), force ? "new" : "old");
                    break;
                case Kind::DanglingLink:
                    EXPECT_TRUE(S_ISLNK(st.st_mode));
                    EXPECT_EQ(fs::exists(pointee), force);
                    if (force) { EXPECT_EQ(slurp(pointee), "new"); }
                    break;
                case Kind::Fifo:
                    EXPECT_TRUE(S_ISFIFO(st.st_mode));
                    if (force) { EXPECT_EQ(received, "new"); }
                    break;
                case Kind::Device: EXPECT_TRUE(S_ISCHR(st.st_mode)); break;
                case Kind::Folder: break;
            }
            // Nothing else was left in the folder.
            const std::size_t expected = 1 + (fs::exists(fs::symlink_status(pointee)) ? 1 : 0);
            EXPECT_EQ(entries_in(dir), expected);
            fs::remove_all(dir);
        }
    }
    if (skipped.any()) GTEST_SKIP() << skipped.summary();
}

// /dev/stdout, /dev/fd/N and /proc/self/fd/N lead where no walk along the links can follow.
TEST(AtomicOutputFileTest, WhatADescriptorPathLeadsToIsWrittenInPlace) {
    enum class Kind { Pipe, Socket, UnnamedFile };
    const std::pair<const char*, Kind> kinds[] = {
        {"pipe", Kind::Pipe}, {"socket", Kind::Socket}, {"file without a name", Kind::UnnamedFile}};
    for (const auto& [kind_name, kind] : kinds) {
        for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            SCOPED_TRACE(std::string(kind_name) + " through " + prefix);
            int ends[2] = {-1, -1};  // [0] is read here, [1] written through its path
            if (kind == Kind::Pipe) {
                ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            }
            if (kind == Kind::Socket) {
                ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            }
            if (kind == Kind::UnnamedFile) {
                auto unnamed = brenik::create_unnamed_temp_file();
                ASSERT_TRUE(unnamed.ok());
                ends[1] = unnamed->release();
                ASSERT_EQ(brenik::write_all(ends[1], "older and longer", 16).ok(), true);
                ends[0] = ::dup(ends[1]);
            }
            const std::string path = prefix + std::to_string(ends[1]);
            auto refused = AtomicOutputFile::create(path);
            ASSERT_TRUE(refused.ok()) << refused.error().display();
            EXPECT_EQ(refused->commit(AtomicOutputFile::Replace::NoClobber).error().display(), kExists);

            auto file = AtomicOutputFile::create(path);
            ASSERT_TRUE(file.ok()) << file.error().display();
            put(*file, "new");
            const auto committed = file->commit();
            ASSERT_TRUE(committed.ok()) << committed.error().display();
            ::close(ends[1]);
            char got[32] = {};
            const ssize_t n = kind == Kind::UnnamedFile ? ::pread(ends[0], got, sizeof got, 0)
                                                        : ::read(ends[0], got, sizeof got);
            // A file behind one of our descriptors is written at that descriptor's position.
            EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0),
                      kind == Kind::UnnamedFile ? "older and longernew" : "new");
            ::close(ends[0]);
        }
    }
}

// Once the output has its name the commit stands: the old file is gone, so a failure reported
// then would leave the caller without its result (the password of a new document, say).
TEST(AtomicOutputFileTest, ACommitThatGaveTheNameStands) {
    static std::vector<std::pair<std::string, std::string>> reported;
    AtomicOutputFile::report_late_failures_to(
        [](const std::string& path, const brenik::BrenikError& error) { reported.emplace_back(path, error.display()); });
    for (bool fat_like : {false, true}) {
        SCOPED_TRACE(fat_like ? "named stand-in" : "unnamed");
        g_fat_like = fat_like;
        fs::path dir = fresh_dir();
        const fs::path target = dir / "out.bin";
        std::ofstream(target) << "old";
        reported.clear();

        // Before the name: the file's own flush fails, the commit fails, the old file stays.
        g_failing_sync = FailingSync::File;
        auto failing = AtomicOutputFile::create(target.string());
        put(*failing, "new");
        const auto refused = failing->commit();
        g_failing_sync = FailingSync::None;
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().display(), "I/O error: Input/output error (os error 5)");
        failing->discard();
        EXPECT_EQ(slurp(target), "old");
        EXPECT_EQ(entries_in(dir), 1u);

        // After the name: the folder's flush fails, the commit stands and the failure is told.
        g_failing_sync = FailingSync::Folder;
        auto file = AtomicOutputFile::create(target.string());
        put(*file, "new");
        const auto committed = file->commit();
        g_failing_sync = FailingSync::None;
        EXPECT_TRUE(committed.ok()) << committed.error().display();
        EXPECT_EQ(slurp(target), "new");
        EXPECT_EQ(entries_in(dir), 1u);
        const std::pair<std::string, std::string> told{target.string(), "I/O error: Input/output error (os error 5)"};
        EXPECT_EQ(reported, std::vector{told});
        g_fat_like = false;
        fs::remove_all(dir);
    }
    AtomicOutputFile::report_late_failures_to(nullptr);
}

// Names offered in turn; the commit takes the first free one.
class Candidates final : public AtomicOutputFile::FreeNames {
public:
    explicit Candidates(std::vector<std::string> names) : names_(std::move(names)) {}
    std::optional<std::string> after(const std::string& taken) override {
        for (std::size_t i = 0; i + 1 < names_.size(); ++i) {
            if (names_[i] == taken) return names_[i + 1];
        }
        return std::nullopt;
    }
    void took(const std::string& name) override { taken = name; }
    std::string taken;

private:
    std::vector<std::string> names_;
};

TEST(AtomicOutputFileTest, AFreeNameIsTakenAtCommit) {
    for (bool fat_like : {false, true}) {
        SCOPED_TRACE(fat_like ? "named stand-in" : "unnamed");
        g_fat_like = fat_like;
        fs::path dir = fresh_dir();
        const std::string a = (dir / "a").string(), a1 = (dir / "a-1").string(), a2 = (dir / "a-2").string();
        Candidates names({a, a1, a2});
        auto file = AtomicOutputFile::create(a);
        put(*file, "new");
        std::ofstream(a) << "someone's";  // taken between the choice and the commit
        ASSERT_TRUE(file->commit(names).ok());
        EXPECT_EQ(names.taken, a1);
        EXPECT_EQ(slurp(a), "someone's");
        EXPECT_EQ(slurp(a1), "new");

        // Every name taken: refused, and nothing of ours is left.
        fs::create_symlink("nowhere", a2);  // a link to nowhere is something there too
        Candidates taken({a, a1, a2});
        auto late = AtomicOutputFile::create(a);
        put(*late, "late");
        const auto refused = late->commit(taken);
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(brenik::is_existing_output(refused.error()));
        late->discard();
        EXPECT_EQ(entries_in(dir), 3u);
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        g_fat_like = false;
        fs::remove_all(dir);
    }
}

// Where neither link() nor an exclusive rename exists, a new name is still taken only when
// free, a file that appears meanwhile is never replaced, and a failure leaves nothing.
TEST(AtomicOutputFileTest, WithoutHardLinksOrAnExclusiveRenameNewNamesStillWork) {
    Pretending without_links(g_without_links);
    fs::path dir = fresh_dir();
    const mode_t old_mask = ::umask(022);
    auto fresh = AtomicOutputFile::create((dir / "new.bin").string());
    ASSERT_TRUE(fresh.ok()) << fresh.error().display();
    put(*fresh, "new");
    const auto committed = fresh->commit(AtomicOutputFile::Replace::NoClobber);
    EXPECT_TRUE(committed.ok()) << committed.error().display();
    EXPECT_EQ(slurp(dir / "new.bin"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(entries_in(dir), 1u);

    // Taken at commit: refused, the file there stays as it was.
    auto late = AtomicOutputFile::create((dir / "theirs.bin").string());
    put(*late, "ours");
    std::ofstream(dir / "theirs.bin") << "theirs";
    const auto refused = late->commit(AtomicOutputFile::Replace::NoClobber);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), kExists);
    late->discard();
    EXPECT_EQ(slurp(dir / "theirs.bin"), "theirs");
    EXPECT_EQ(entries_in(dir), 2u);

    // A sequence moves on past a name taken meanwhile.
    const std::string a = (dir / "a").string(), a1 = (dir / "a-1").string();
    Candidates names({a, a1});
    auto next = AtomicOutputFile::create(a);
    put(*next, "next");
    std::ofstream(a) << "someone's";
    ASSERT_TRUE(next->commit(names).ok());
    EXPECT_EQ(names.taken, a1);
    EXPECT_EQ(slurp(a), "someone's");
    EXPECT_EQ(slurp(a1), "next");
    EXPECT_EQ(entries_in(dir), 4u);

    // A failure while the name is taken leaves neither the name nor the stand-in.
    auto failing = AtomicOutputFile::create((dir / "failing.bin").string());
    put(*failing, "lost");
    g_failing_rename = true;
    const auto failed = failing->commit(AtomicOutputFile::Replace::NoClobber);
    g_failing_rename = false;
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), "I/O error: Input/output error (os error 5)");
    failing->discard();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "failing.bin")));
    EXPECT_EQ(entries_in(dir), 4u);

    // Replacing needs neither.
    auto replacing = AtomicOutputFile::create(a);
    put(*replacing, "replaced");
    EXPECT_TRUE(replacing->commit().ok());
    EXPECT_EQ(slurp(a), "replaced");
    EXPECT_EQ(entries_in(dir), 4u);
    ::umask(old_mask);
    fs::remove_all(dir);
}

// Without links, the empty file that claims a name can be replaced by another writer before the
// finished file is renamed over it: what they put there stays, and a sequence moves on.
TEST(AtomicOutputFileTest, WithoutLinksAFileRenamedOntoTheClaimStays) {
    Pretending without_links(g_without_links);
    fs::path dir = fresh_dir();
    static fs::path theirs;
    theirs = dir / ".theirs";
    const auto replace_the_claim = [](const char* path) {
        std::ofstream(theirs) << "theirs";
        ASSERT_EQ(::rename(theirs.c_str(), path), 0);
    };
    const std::string a = (dir / "a").string(), a1 = (dir / "a-1").string(), given = (dir / "given").string();
    for (const bool sequence : {false, true}) {
        SCOPED_TRACE(sequence ? "a sequence of names" : "one name");
        const std::string& name = sequence ? a : given;
        Candidates names({a, a1});
        auto file = AtomicOutputFile::create(name);
        put(*file, "ours");
        g_hooked_name = name;
        g_after_exclusive_create = replace_the_claim;
        const auto committed = sequence ? file->commit(names) : file->commit(AtomicOutputFile::Replace::NoClobber);
        g_after_exclusive_create = nullptr;
        file->discard();
        EXPECT_EQ(slurp(name), "theirs");
        if (sequence) {
            EXPECT_TRUE(committed.ok()) << committed.error().display();
            EXPECT_EQ(names.taken, a1);
            EXPECT_EQ(slurp(a1), "ours");
        } else {
            ASSERT_FALSE(committed.ok());
            EXPECT_EQ(committed.error().display(), kExists);
        }
    }
    EXPECT_EQ(entries_in(dir), 3u);
    fs::remove_all(dir);
}

namespace {
// What the command line's and the desktop's interrupt handlers do.
std::atomic<bool> g_signal_passed_on{false};
extern "C" void remove_stand_ins_and_end(int signal_number) {
    if (!AtomicOutputFile::remove_stand_ins_before_ending(signal_number)) {
        g_signal_passed_on = true;
        return;
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}
pthread_t g_main_thread;
std::atomic<bool> g_interrupt_other_thread{false};
void interrupt_now(const char*) {
    if (!g_interrupt_other_thread) {
        std::raise(SIGTERM);
        return;
    }
    ::pthread_kill(g_main_thread, SIGTERM);
    // Until the other thread's handler is done: it either ends the process or passes the signal here.
    for (int i = 0; i < 10000 && !g_signal_passed_on; ++i) ::usleep(1000);
}
}  // namespace

// Without links, an interrupt while an empty file claims the output's name leaves the name free
// or holding the whole output, never the empty file: the next run would find the name taken.
TEST(AtomicOutputFileDeathTest, AnInterruptDuringTheNameClaimLeavesNoEmptyFile) {
    struct Case {
        const char* name;
        std::atomic<Hook>* at;
        bool other_thread;
        bool whole_output;  // what the name holds afterwards; nothing otherwise
    };
    const Case cases[] = {{"as the claim is made", &g_after_exclusive_create, false, false},
                          {"as the claim is made, to another thread", &g_after_exclusive_create, true, false},
                          {"at the rename over the claim", &g_before_rename_onto, false, true},
                          {"at the rename over the claim, to another thread", &g_before_rename_onto, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = fresh_dir();
        const std::string out = (dir / "out.bin").string();
        const std::string whole(1 << 16, 'w');
        EXPECT_EXIT(
            {
                g_without_links = true;
                struct sigaction action {};
                action.sa_handler = remove_stand_ins_and_end;
                sigemptyset(&action.sa_mask);
                for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
                auto file = AtomicOutputFile::create(out);
                if (!file.ok() || !brenik::write_all(file->fd(), whole.data(), whole.size()).ok()) std::_Exit(2);
                g_hooked_name = out;
                g_main_thread = ::pthread_self();
                g_interrupt_other_thread = c.other_thread;
                c.at->store(interrupt_now);
                std::thread committing([&] { (void)file->commit(AtomicOutputFile::Replace::NoClobber); });
                committing.join();
                std::_Exit(0);
            },
            testing::KilledBySignal(SIGTERM), "");
        if (c.whole_output) {
            EXPECT_EQ(slurp(out), whole);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
        }
        EXPECT_EQ(entries_in(dir), c.whole_output ? 1u : 0u);
        fs::remove_all(dir);
    }
}

namespace {
extern "C" void remove_stand_ins_and_go_on(int signal_number) {
    (void)AtomicOutputFile::remove_stand_ins_before_ending(signal_number);
}
}  // namespace

// A signal handler that removes the stand-ins may still be reading one's name when another thread
// is done with that output: the name must stay whole until the handler is through with it.
TEST(AtomicOutputFileDeathTest, AStandInsNameOutlastsAHandlerReadingIt) {
    using Release = void (*)(AtomicOutputFile&);
    const std::pair<const char*, Release> releases[] = {
        {"the output dropped", [](AtomicOutputFile& file) { file.discard(); }},
        {"the output committed", [](AtomicOutputFile& file) { (void)file.commit(); }},
        {"every stand-in ended at the window's close",
         [](AtomicOutputFile&) { AtomicOutputFile::end_stand_ins(std::chrono::milliseconds(0)); }},
    };
    for (const auto& [label, release] : releases) {
        SCOPED_TRACE(label);
        fs::path dir = fresh_dir();
        EXPECT_EXIT(
            {
                g_fat_like = true;
                struct sigaction action {};
                action.sa_handler = remove_stand_ins_and_go_on;
                sigemptyset(&action.sa_mask);
                ::sigaction(SIGTERM, &action, nullptr);
                auto file = AtomicOutputFile::create((dir / "out.bin").string());
                if (!file.ok()) std::_Exit(2);
                // The handler runs on a thread of its own and is held as it removes the stand-in.
                std::thread handling([] {
                    g_held_unlink_thread = ::gettid();
                    std::raise(SIGTERM);
                });
                for (int waited = 0; !g_unlink_held; ++waited) {
                    if (waited == 10000) std::_Exit(3);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                std::atomic<bool> released{false};
                std::thread releasing([&, release = release] {
                    release(*file);
                    released = true;
                });
                for (int waited = 0; waited < 300 && !released; ++waited) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const bool released_under_the_handler = released;
                g_unlink_may_go = true;
                handling.join();
                releasing.join();
                if (released_under_the_handler) std::fprintf(stderr, "released while a handler read the name\n");
                if (g_name_changed_in_unlink) std::fprintf(stderr, "the handler read a name freed meanwhile\n");
                std::_Exit(released_under_the_handler || g_name_changed_in_unlink ? 1 : 0);
            },
            testing::ExitedWithCode(0), "");
        fs::remove_all(dir);
    }
}

// Without /proc, kernels before 6.10 refuse to link an unnamed file for an ordinary user: the
// output then takes its name through a named stand-in.
TEST(AtomicOutputFileTest, AnUnnamedFileThatCannotBeLinkedStillTakesItsName) {
    Pretending unlinkable(g_unlinkable_unnamed);
    fs::path dir = fresh_dir();
    std::ofstream(dir / "old.bin") << "old";
    using Replace = AtomicOutputFile::Replace;
    for (const auto& [name, replace] : {std::pair{"new.bin", Replace::NoClobber}, std::pair{"old.bin", Replace::Overwrite}}) {
        SCOPED_TRACE(name);
        auto file = AtomicOutputFile::create((dir / name).string());
        ASSERT_TRUE(file.ok()) << file.error().display();
        put(*file, std::string(2 << 20, 'n'));
        const auto committed = file->commit(replace);
        EXPECT_TRUE(committed.ok()) << committed.error().display();
        EXPECT_TRUE(slurp(dir / name) == std::string(2 << 20, 'n'));
    }
    const std::string a = (dir / "new.bin").string(), a1 = (dir / "new-1.bin").string();
    Candidates names({a, a1});
    auto next = AtomicOutputFile::create(a);
    put(*next, "next");
    EXPECT_TRUE(next->commit(names).ok());
    EXPECT_EQ(names.taken, a1);
    EXPECT_EQ(slurp(a1), "next");
    EXPECT_EQ(entries_in(dir), 3u);
    fs::remove_all(dir);
}

// A link or a FIFO that takes a chosen name before the output is even created is something
// there like any file: the sequence moves on, nothing is written through it.
TEST(AtomicOutputFileTest, ALinkOrFifoAtAChosenNameGivesTheNextName) {
    for (const char* kind : {"dangling link", "link to a file", "fifo"}) {
        SCOPED_TRACE(kind);
        fs::path dir = fresh_dir();
        const std::string a = (dir / "a").string(), a1 = (dir / "a-1").string();
        const std::string kind_name = kind;
        if (kind_name == "fifo") {
            ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0);
        } else {
            if (kind_name == "link to a file") std::ofstream(dir / "pointee") << "theirs";
            fs::create_symlink("pointee", a);
        }
        Candidates names({a, a1});
        auto file = AtomicOutputFile::create(a);
        ASSERT_TRUE(file.ok()) << file.error().display();
        put(*file, "new");
        const auto committed = file->commit(names);
        EXPECT_TRUE(committed.ok()) << committed.error().display();
        EXPECT_EQ(names.taken, a1);
        EXPECT_EQ(slurp(a1), "new");
        if (kind_name == "link to a file") { EXPECT_EQ(slurp(dir / "pointee"), "theirs"); }
        if (kind_name == "dangling link") { EXPECT_FALSE(fs::exists(dir / "pointee")); }
        EXPECT_EQ(entries_in(dir), kind_name == "link to a file" ? 3u : 2u);
        fs::remove_all(dir);
    }
}

// A path that names one of our own descriptors (/dev/stdout after `>> log`) is written through
// it, at its position, O_APPEND honoured: what the file held stays, and so does the file.
TEST(AtomicOutputFileTest, AFileBehindOneOfOurDescriptorsIsWrittenAtItsPosition) {
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        for (int mode : {O_APPEND, 0}) {
            SCOPED_TRACE(std::string(prefix) + (mode != 0 ? " appending" : " at the position"));
            fs::path dir = fresh_dir();
            const fs::path log = dir / "log.txt";
            std::ofstream(log) << "keep\n";
            const int fd = ::open(log.c_str(), O_WRONLY | O_CLOEXEC | mode);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::lseek(fd, 0, SEEK_END), 5);
            struct stat before {};
            ASSERT_EQ(::fstat(fd, &before), 0);
            auto file = AtomicOutputFile::create(prefix + std::to_string(fd));
            ASSERT_TRUE(file.ok()) << file.error().display();
            put(*file, "new\n");
            const auto committed = file->commit(AtomicOutputFile::Replace::OverwriteKeepingMode);
            EXPECT_TRUE(committed.ok()) << committed.error().display();
            // The descriptor's position moved past what was written, as after any write to it.
            EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 9);
            ::close(fd);
            struct stat after {};
            ASSERT_EQ(::stat(log.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
            EXPECT_EQ(slurp(log), "keep\nnew\n");
            EXPECT_EQ(entries_in(dir), 1u);
            fs::remove_all(dir);
        }
    }
}

// The window's outputs and the program's data files never go where a descriptor leads: a log
// file that the process writes to through a descriptor keeps what it held, its inode and mode.
TEST(AtomicOutputFileTest, OnlyTheCommandLineWritesThroughADescriptorPath) {
    using Accept = AtomicOutputFile::Accept;
    fs::path dir = fresh_dir();
    const fs::path log = dir / "log.txt";
    std::ofstream(log) << "keep\n";
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(fd), dir / "settings.json");
    const std::string paths[] = {"/proc/self/fd/" + std::to_string(fd), "/dev/fd/" + std::to_string(fd),
                                 (dir / "settings.json").string()};
    for (const std::string& path : paths) {
        for (Accept accept : {Accept::NotADescriptor, Accept::RegularFileOrNothing}) {
            SCOPED_TRACE(path + (accept == Accept::NotADescriptor ? " for an output" : " for a data file"));
            auto refused = AtomicOutputFile::create(path, accept);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error().display(), "I/O error: the path names an open descriptor, not a file");
        }
    }
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(slurp(log), "keep\n");
    // The command line writes there, as to its standard output after `>> log`.
    auto through = AtomicOutputFile::create((dir / "settings.json").string());
    ASSERT_TRUE(through.ok()) << through.error().display();
    put(*through, "new\n");
    EXPECT_TRUE(through->commit().ok());
    EXPECT_EQ(slurp(log), "keep\nnew\n");
    ::close(fd);
    EXPECT_EQ(entries_in(dir), 2u);
    fs::remove_all(dir);
}

// A FIFO found when the window's output was created may not turn into a link to one of our
// descriptors by the time it is written: the commit reaches that FIFO or nothing.
TEST(AtomicOutputFileTest, AnOutputWrittenInPlaceIsTheFileFoundAtCreate) {
    fs::path dir = fresh_dir();
    const std::string fifo = (dir / "out.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    auto file = AtomicOutputFile::create(fifo, AtomicOutputFile::Accept::NotADescriptor);
    ASSERT_TRUE(file.ok()) << file.error().display();
    put(*file, "secret");
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), fifo);
    const auto committed = file->commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().display(), "I/O error: the output changed while it was written");
    char got[16];
    EXPECT_EQ(::read(ends[0], got, sizeof got), -1) << "the pipe received the output";
    ::close(ends[0]);
    ::close(ends[1]);
    fs::remove_all(dir);
}

TEST(AtomicOutputFileTest, ModeFollowsTheMaskOrTheReplacedFile) {
    fs::path dir = fresh_dir();
    const mode_t old_mask = ::umask(027);
    // Files made by another thread while commits run must keep the process mask.
    std::atomic<bool> stop{false};
    std::atomic<int> unmasked{0};
    std::thread other([&] {
        for (int i = 0; !stop; ++i) {
            const std::string path = (dir / ("other-" + std::to_string(i % 8))).string();
            ::unlink(path.c_str());
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0640) ++unmasked;
            if (fd >= 0) ::close(fd);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto file = AtomicOutputFile::create((dir / "out.bin").string());
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->commit().ok());
    }
    stop = true;
    other.join();
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(unmasked.load(), 0);

    // A private file replaced with its mode kept stays private.
    ASSERT_EQ(::chmod((dir / "out.bin").c_str(), 0600), 0);
    auto file = AtomicOutputFile::create((dir / "out.bin").string());
    ASSERT_TRUE(file->commit(AtomicOutputFile::Replace::OverwriteKeepingMode).ok());
    ASSERT_EQ(::stat((dir / "out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove_all(dir);
}

TEST(AtomicOutputFileTest, MissingFolderGivesTheSystemText) {
    auto file = AtomicOutputFile::create("/nonexistent-folder-xyz/out.bin");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().display(), "I/O error: No such file or directory (os error 2)");
}

TEST(UuidTest, VersionFourTextForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = brenik::new_uuid_v4();
        ASSERT_TRUE(id.ok());
        EXPECT_THAT(*id, testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

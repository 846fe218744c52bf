#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/file_io.hpp"
#include "support/temp_dir.hpp"
#include "utils/atomic_file.hpp"
#include "utils/uuid.hpp"

namespace fs = std::filesystem;
using brenik::AtomicOutputFile;

// FAT-style file systems answer link() with EPERM; this binary's link() can
// play that part so the no-clobber commit is tried without hard links.
namespace {
std::atomic<bool> g_links_refused{false};
}
extern "C" int link(const char* from, const char* to) noexcept {
    if (g_links_refused) {
        errno = EPERM;
        return -1;
    }
    using LinkFn = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<LinkFn>(dlsym(RTLD_NEXT, "link"));
    return real(from, to);
}

TEST(AtomicOutputFileTest, CommitReplacesAndDiscardKeepsTheOldFile) {
    brenik::test::TempDir scratch;
    const fs::path dir = scratch.path();
    fs::path target = dir / "out.bin";
    std::ofstream(target) << "old";
    {
        auto file = AtomicOutputFile::create(target.string());
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->write(std::string(3 << 20, 'x')).ok());
        EXPECT_EQ(brenik::test::read_file(target), "old");  // nothing visible before commit
    }  // dropped uncommitted
    EXPECT_EQ(brenik::test::read_file(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    auto file = AtomicOutputFile::create(target.string());
    ASSERT_TRUE(file->write("new", 3).ok());
    ASSERT_TRUE(file->commit().ok());
    EXPECT_EQ(brenik::test::read_file(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    auto again = AtomicOutputFile::create(target.string());
    ASSERT_TRUE(again->write("x", 1).ok());
    auto refused = again->commit(AtomicOutputFile::Replace::NoClobber);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), "I/O error: File exists (os error 17)");
    EXPECT_EQ(brenik::test::read_file(target), "new");
}

TEST(AtomicOutputFileTest, ModeFollowsTheMaskWithoutDisturbingOtherThreads) {
    brenik::test::TempDir scratch;
    const fs::path dir = scratch.path();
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
    for (int i = 0; i < 5000; ++i) {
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
}

TEST(AtomicOutputFileTest, NoClobberWorksWhereHardLinksAreRefused) {
    brenik::test::TempDir scratch;
    const fs::path dir = scratch.path();
    fs::path target = dir / "out.bin";
    g_links_refused = true;
    for (const char* text : {"one", "two"}) {
        auto file = AtomicOutputFile::create(target.string());
        ASSERT_TRUE(file->write(text, 3).ok());
        const auto committed = file->commit(AtomicOutputFile::Replace::NoClobber);
        if (text[0] == 'o') {
            EXPECT_TRUE(committed.ok()) << committed.error().display();
        } else {
            ASSERT_FALSE(committed.ok());
            EXPECT_EQ(committed.error().display(), "I/O error: File exists (os error 17)");
        }
    }
    g_links_refused = false;
    EXPECT_EQ(brenik::test::read_file(target), "one");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicOutputFileTest, MissingFolderGivesTheSystemText) {
    auto file = AtomicOutputFile::create("/nonexistent-folder-xyz/out.bin");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().display(), "I/O error: No such file or directory (os error 2)");
}

TEST(UuidTest, VersionFourTextForm) {
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = brenik::new_uuid_v4();
        ASSERT_TRUE(id.ok());
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// Default output names: the candidates in order, names reserved by exclusive create, and
// stored names that never leave the input's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "commands/output_naming.hpp"

namespace fs = std::filesystem;
using namespace vantorel_vault_lib::commands;
using brenik::test::TempDir;
using brenik::test::touch;

TEST(EncryptOutputNaming, FirstFreeCandidateIsReservedInOrder) {
    TempDir dir;
    {
        auto r = encrypt_commands::find_available_output_path(dir.path(), "report.pdf", false);
        EXPECT_EQ(r.path(), dir.path() + "/vantorel_report.cry");
        EXPECT_TRUE(r.holds_placeholder());
        EXPECT_TRUE(fs::exists(r.path()));
    }
    EXPECT_FALSE(fs::exists(dir.path() + "/vantorel_report.cry")) << "an unused reservation is removed";

    auto zip = encrypt_commands::find_available_output_path(dir.path(), "report.pdf", true);
    EXPECT_EQ(zip.path(), dir.path() + "/vantorel_report.zip");

    touch(dir.path() + "/vantorel_report.cry");
    for (int n = 1; n <= 4; ++n) touch(dir.path() + "/vantorel_report-" + std::to_string(n) + ".cry");
    auto fifth = encrypt_commands::find_available_output_path(dir.path(), "report.pdf", false);
    EXPECT_EQ(fifth.path(), dir.path() + "/vantorel_report-5.cry");

    // Every short name taken (our own reservation of -5 included): the millisecond name.
    const auto before = unix_millis_now();
    auto timed = encrypt_commands::find_available_output_path(dir.path(), "report.pdf", false);
    const std::string name = fs::path(timed.path()).filename().string();
    ASSERT_EQ(name.rfind("vantorel_report-", 0), 0u) << name;
    const auto millis = std::stoull(name.substr(16, name.size() - 16 - 4));
    EXPECT_GE(millis, before);
    EXPECT_TRUE(timed.holds_placeholder());
}

TEST(EncryptOutputNaming, TakenMillisecondNameMovesOn) {
    TempDir dir;
    touch(dir.path() + "/vantorel_a.cry");
    for (int n = 1; n <= 5; ++n) touch(dir.path() + "/vantorel_a-" + std::to_string(n) + ".cry");
    // Occupy the next few millisecond names so the search has to go past them.
    const auto now = unix_millis_now();
    for (std::uint64_t k = 0; k < 50; ++k) touch(dir.path() + "/vantorel_a-" + std::to_string(now + k) + ".cry");
    auto r = encrypt_commands::find_available_output_path(dir.path(), "a.txt", false);
    EXPECT_TRUE(r.holds_placeholder());
    EXPECT_EQ(fs::file_size(r.path()), 0u) << "a fresh placeholder, not someone's file";
}

TEST(EncryptOutputNaming, DanglingLinkCountsAsTaken) {
    TempDir dir;
    const std::string victim = dir.path() + "/elsewhere";
    ASSERT_EQ(::symlink(victim.c_str(), (dir.path() + "/vantorel_notes.cry").c_str()), 0);
    auto r = encrypt_commands::find_available_output_path(dir.path(), "notes", false);
    EXPECT_EQ(r.path(), dir.path() + "/vantorel_notes-1.cry");
    EXPECT_FALSE(fs::exists(victim)) << "nothing was created through the link";
}

TEST(EncryptOutputNaming, StemsAndBareFolder) {
    EXPECT_EQ(split_stem(".profile"), ".profile");
    EXPECT_EQ(split_stem("archive.tar.gz"), "archive.tar");
    EXPECT_EQ(split_stem("notes"), "notes");
    EXPECT_EQ(split_stem("file"), "file");
    EXPECT_EQ(split_stem("a."), "a");

    TempDir dir;
    brenik::test::WorkingFolder cwd(dir.path());
    auto r = encrypt_commands::find_available_output_path("", "notes.txt", false);
    EXPECT_EQ(r.path(), "vantorel_notes.cry");
    EXPECT_TRUE(fs::exists(dir.path() + "/vantorel_notes.cry"));
}

TEST(EncryptOutputNaming, RacingReservationsNeverShareAName) {
    TempDir dir;
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<OutputReservation> held;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            auto r = encrypt_commands::find_available_output_path(dir.path(), "same.bin", false);
            std::lock_guard<std::mutex> lock(mutex);
            names.insert(r.path());
            held.push_back(std::move(r));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(names.size(), 8u);
}

TEST(EncryptOutputNaming, KeptReservationIsNotRemoved) {
    TempDir dir;
    std::string path;
    {
        auto r = encrypt_commands::find_available_output_path(dir.path(), "x", false);
        path = r.path();
        // The finished output replaces the placeholder.
        std::ofstream(path + ".tmp") << "done";
        fs::rename(path + ".tmp", path);
        r.keep();
    }
    EXPECT_TRUE(fs::exists(path));
    {
        auto r = encrypt_commands::find_available_output_path(dir.path(), "y", false);
        path = r.path();
        std::ofstream(path + ".tmp") << "someone else's";
        fs::rename(path + ".tmp", path);
        // Not kept, but no longer our empty placeholder: left alone.
    }
    EXPECT_TRUE(fs::exists(path));
}

TEST(OutputReservations, AnInterruptRemovesOnlyOurOwnEmptyPlaceholders) {
    // The desktop ended by SIGTERM (a logout, say) in the middle of a command: the empty file
    // holding the output's name must not stay behind as if it were the output.
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        remove_unfinished_outputs_on_interrupt();
        auto held = decrypt_commands::find_available_output_path(dir.path() + "/doc.cry", "movie.mp4");
        auto kept = encrypt_commands::find_available_output_path(dir.path(), "kept.txt", false);
        kept.keep();
        auto replaced = encrypt_commands::find_available_output_path(dir.path(), "replaced.txt", false);
        std::ofstream(replaced.path() + ".tmp") << "another file";
        std::rename((replaced.path() + ".tmp").c_str(), replaced.path().c_str());
        if (::write(ready[1], "r", 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_TRUE(fs::exists(dir.path() + "/movie.mp4"));
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "ends by the same signal";
    EXPECT_EQ(dir.names(), (std::set<std::string>{"vantorel_kept.cry", "vantorel_replaced.cry"}));
    EXPECT_EQ(brenik::test::read_file(dir.path() + "/vantorel_replaced.cry"), "another file");
}

TEST(DecryptOutputNaming, StoredNameStaysInTheInputFolder) {
    struct Case {
        const char* stored;
        const char* expected;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"}, {"../../x", "x"},       {"/tmp/x", "x"},   {"a/b/", "b"},
        {"a/b/.", "b"},               {"", "file"},           {".", "file"},     {"..", "file"},
        {"a/..", "file"},             {"/", "file"},          {"README", "README"},
        {"a\nb", "file"},            {"x\x1b[2J", "file"},  {"txt.\xe2\x80\xae" "exe", "file"},
        {"d\x7f", "file"},           {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(decrypt_commands::safe_output_name(c.stored), c.expected) << c.stored;
    EXPECT_EQ(decrypt_commands::safe_output_name(std::string("a\0b", 3)), "file");

    TempDir dir;
    auto r = decrypt_commands::find_available_output_path(dir.path() + "/doc.cry", "../../escape.txt");
    EXPECT_EQ(r.path(), dir.path() + "/escape.txt");
}

TEST(DecryptOutputNaming, CollisionsNumberBeforeTheExtension) {
    TempDir dir;
    const std::string input = dir.path() + "/report.pdf.cry";
    touch(dir.path() + "/report.pdf");
    for (int n = 1; n <= 4; ++n) touch(dir.path() + "/report-" + std::to_string(n) + ".pdf");
    auto fifth = decrypt_commands::find_available_output_path(input, "report.pdf");
    EXPECT_EQ(fifth.path(), dir.path() + "/report-5.pdf");
    auto timed = decrypt_commands::find_available_output_path(input, "report.pdf");
    const std::string name = fs::path(timed.path()).filename().string();
    EXPECT_EQ(name.rfind("report-", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
    EXPECT_GT(name.size(), std::string("report-5.pdf").size());

    touch(dir.path() + "/README");
    EXPECT_EQ(decrypt_commands::find_available_output_path(dir.path() + "/r.cry", "README").path(),
              dir.path() + "/README-1");
    touch(dir.path() + "/.profile");
    EXPECT_EQ(decrypt_commands::find_available_output_path(dir.path() + "/r.cry", ".profile").path(),
              dir.path() + "/.profile-1");
}

TEST(PrivateTempFolder, PrivateAndRemovedWithItsContents) {
    std::string path;
    {
        auto folder = PrivateTempFolder::create();
        ASSERT_TRUE(folder.ok());
        path = folder.value().path();
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        fs::create_directories(path + "/uuid/Docs");
        touch(path + "/uuid/Docs/x.cry");
    }
    EXPECT_FALSE(fs::exists(path));
}

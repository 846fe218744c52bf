// Default output names: the candidates in order, names taken at commit without replacing
// anything, and stored names that never leave the input's folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "support/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "commands/output_naming.hpp"
#include "utils/fd_io.hpp"
#include "utils/temp_folder.hpp"

namespace fs = std::filesystem;
using namespace vantorel_vault_lib::commands;
using brenik::test::TempDir;
using brenik::test::touch;

// Checks how an output gets its name in two steps: find_available_output_path picks a candidate
// from what is on disk without creating anything, and commit, given the name's placement(), takes
// it or moves on if it has been occupied since. The OutputName carries the result, so path() can
// differ before and after a commit. Encryption names are built from the input's stem, decryption
// names from the stored name cut down to one component. The tests occupy names with files or links
// and see which one comes out.
TEST(EncryptOutputNaming, FirstFreeCandidateInOrderWithNothingHeld) {
    TempDir dir;
    auto r = encrypt_commands::find_available_output_path(dir.path(), "report.pdf", false);
    EXPECT_EQ(r.path(), dir.path() + "/vantorel_report.cry");
    // Nothing holds the name before the output takes it: a kill now leaves no empty file.
    EXPECT_TRUE(dir.names().empty());

    auto zip = encrypt_commands::find_available_output_path(dir.path(), "report.pdf", true);
    EXPECT_EQ(zip.path(), dir.path() + "/vantorel_report.zip");

    touch(dir.path() + "/vantorel_report.cry");
    // Takes -1 to -4 as well as the bare name, leaving -5 as the last short candidate.
    for (int n = 1; n <= 4; ++n) touch(dir.path() + "/vantorel_report-" + std::to_string(n) + ".cry");
    auto fifth = encrypt_commands::find_available_output_path(dir.path(), "report.pdf", false);
    EXPECT_EQ(fifth.path(), dir.path() + "/vantorel_report-5.cry");

    // Every short name taken: the millisecond name.
    touch(fifth.path());
    // Read before the search, so the time in the chosen name cannot be earlier.
    const auto before = unix_millis_now();
    auto timed = encrypt_commands::find_available_output_path(dir.path(), "report.pdf", false);
    const std::string name = fs::path(timed.path()).filename().string();
    // An ASSERT, because the fixed offsets below only make sense when this prefix is there.
    ASSERT_EQ(name.rfind("vantorel_report-", 0), 0u) << name;
    // The prefix is 16 characters and ".cry" is 4: vantorel_report-1700000000000.cry has 33, so 33
    // - 16 - 4 = 13 digits are left to parse.
    const auto millis = std::stoull(name.substr(16, name.size() - 16 - 4));
    EXPECT_GE(millis, before);
}

TEST(EncryptOutputNaming, TakenMillisecondNameMovesOn) {
    TempDir dir;
    touch(dir.path() + "/vantorel_a.cry");
    for (int n = 1; n <= 5; ++n) touch(dir.path() + "/vantorel_a-" + std::to_string(n) + ".cry");
    // Occupy the next few millisecond names so the search has to go past them.
    const auto now = unix_millis_now();
    // The names cover now to now + 49. Making them takes time too, so the clock may already be
    // some way into that run when the search starts.
    for (std::uint64_t k = 0; k < 50; ++k) touch(dir.path() + "/vantorel_a-" + std::to_string(now + k) + ".cry");
    auto r = encrypt_commands::find_available_output_path(dir.path(), "a.txt", false);
    // symlink_status looks at the name itself, so even a link to nowhere would count as occupied
    // here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(r.path()))) << r.path();
}

TEST(EncryptOutputNaming, DanglingLinkCountsAsTaken) {
    TempDir dir;
    const std::string victim = dir.path() + "/elsewhere";
    // The target does not exist, so a check that followed the link would report the name as free.
    ASSERT_EQ(::symlink(victim.c_str(), (dir.path() + "/vantorel_notes.cry").c_str()), 0);
    auto r = encrypt_commands::find_available_output_path(dir.path(), "notes", false);
    EXPECT_EQ(r.path(), dir.path() + "/vantorel_notes-1.cry");
    EXPECT_FALSE(fs::exists(victim)) << "nothing was created through the link";
}

TEST(EncryptOutputNaming, StemsAndBareFolder) {
    // A leading dot starts no extension, and only the last dot splits: archive.tar.gz loses .gz
    // alone.
    EXPECT_EQ(split_stem(".profile"), ".profile");
    EXPECT_EQ(split_stem("archive.tar.gz"), "archive.tar");
    EXPECT_EQ(split_stem("notes"), "notes");
    EXPECT_EQ(split_stem("file"), "file");
    EXPECT_EQ(split_stem("a."), "a");

    TempDir dir;
    // An empty folder means the current one, so the test moves into an empty scratch folder where
    // no existing file can change the result. It is declared after dir, so the old folder is
    // restored before the scratch one is removed.
    brenik::test::WorkingFolder cwd(dir.path());
    auto r = encrypt_commands::find_available_output_path("", "notes.txt", false);
    // No slash is put in front: "" + "/" + name would point at the root folder.
    EXPECT_EQ(r.path(), "vantorel_notes.cry");
}

namespace {

// Writes `text` as an output named by `name`, as the commands do; the name it took.
std::string commit_output(OutputName& name, const std::string& text,
                          const std::function<void()>& before_commit = [] {}) {
    auto file = brenik::AtomicOutputFile::create(name.path());
    // EXPECT is used throughout because gtest's ASSERT needs a function that returns void.
    EXPECT_TRUE(file.ok());
    EXPECT_TRUE(brenik::write_all(file->fd(), text.data(), text.size()).ok());
    // Runs when the bytes are written but the final name is not yet taken, which is the moment
    // another program could step in.
    before_commit();
    const auto committed = file->commit(name.placement());
    EXPECT_TRUE(committed.ok()) << committed.error().display();
    // Read again after the commit, which may have moved the name to a later candidate.
    return name.path();
}

}  // namespace

TEST(OutputNamesTakenAtCommit, ANameTakenMeanwhileGivesTheNextCandidate) {
    TempDir dir;
    const std::string input = dir.path() + "/report.pdf.cry";
    auto name = decrypt_commands::find_available_output_path(input, "report.pdf");
    ASSERT_EQ(name.path(), dir.path() + "/report.pdf");
    // Another program writes report.pdf while the plaintext is being written.
    const std::string taken = commit_output(name, "plaintext", [&] { brenik::test::write_file(name.path(), "theirs"); });
    EXPECT_EQ(taken, dir.path() + "/report-1.pdf");
    EXPECT_EQ(brenik::test::read_file(dir.path() + "/report.pdf"), "theirs");
    EXPECT_EQ(brenik::test::read_file(taken), "plaintext");

    // A given path is no candidate of anything: it is replaced.
    auto given = OutputName::given(dir.path() + "/report.pdf");
    // The same occupied path gave report-1.pdf above; with given() there is no next candidate to
    // move to.
    EXPECT_EQ(commit_output(given, "replaced"), dir.path() + "/report.pdf");
    EXPECT_EQ(brenik::test::read_file(dir.path() + "/report.pdf"), "replaced");
}

// A link (to nowhere or to a file) made at the chosen name before the output is even created is
// something there like any file: the next candidate is taken, nothing is written through it.
TEST(OutputNamesTakenAtCommit, ALinkAtTheChosenNameGivesTheNextCandidate) {
    for (const bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "a link to nowhere" : "a link to a file");
        TempDir dir;
        // In the dangling case theirs.txt is never written, so the link below points at nothing.
        if (!dangling) brenik::test::write_file(dir.path() + "/theirs.txt", "theirs");
        auto name = decrypt_commands::find_available_output_path(dir.path() + "/doc.cry", "notes.txt");
        ASSERT_EQ(name.path(), dir.path() + "/notes.txt");
        // The link appears after the name was chosen, so only the commit can notice it.
        ASSERT_EQ(::symlink((dir.path() + "/theirs.txt").c_str(), name.path().c_str()), 0);
        auto file = brenik::AtomicOutputFile::create(name.path());
        ASSERT_TRUE(file.ok()) << file.error().display();
        ASSERT_TRUE(brenik::write_all(file->fd(), "plaintext", 9).ok());
        const auto committed = file->commit(name.placement());
        ASSERT_TRUE(committed.ok()) << committed.error().display();
        EXPECT_EQ(name.path(), dir.path() + "/notes-1.txt");
        EXPECT_EQ(brenik::test::read_file(dir.path() + "/notes-1.txt"), "plaintext");
        // The link's target must be as before: still absent in the dangling case, still holding
        // "theirs" in the other.
        EXPECT_EQ(dangling ? !fs::exists(dir.path() + "/theirs.txt")
                           : brenik::test::read_file(dir.path() + "/theirs.txt") == "theirs",
                  true);
    }
}

// Eight outputs compete for one name. The bare name and -1 to -5 make six short candidates, so at
// least two outputs have to end on millisecond names, which covers that part of the search under
// contention as well.
TEST(OutputNamesTakenAtCommit, RacingOutputsNeverShareAName) {
    TempDir dir;
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            // All choose the same free name; each commit takes the first still free.
            auto name = encrypt_commands::find_available_output_path(dir.path(), "same.bin", false);
            const std::string taken = commit_output(name, std::to_string(t));
            // Taken only after the commit, so the lock guards the set and does not line the
            // commits up one after another.
            std::lock_guard<std::mutex> lock(mutex);
            names.insert(taken);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(names.size(), 8u);
    std::set<std::string> contents;
    // Each file should hold its own thread's digit, 0 to 7; an overwritten output would leave a
    // digit missing.
    for (const auto& name : names) contents.insert(brenik::test::read_file(name));
    EXPECT_EQ(contents.size(), 8u) << "no output replaced another";
}

TEST(DecryptOutputNaming, StoredNameStaysInTheInputFolder) {
    struct Case {
        const char* stored;
        const char* expected;
    };
    // Folders are dropped and the last real component is kept, so a/b/. gives b, while a last
    // component of .. gives "file". Control characters and the direction-changing U+202E also turn
    // the whole name into "file", but ordinary UTF-8 letters pass. The U+202E literal is split
    // before "exe" because a hex escape would otherwise take in the following e.
    const Case cases[] = {
        {"report.pdf", "report.pdf"}, {"../../x", "x"},       {"/tmp/x", "x"},   {"a/b/", "b"},
        {"a/b/.", "b"},               {"", "file"},           {".", "file"},     {"..", "file"},
        {"a/..", "file"},             {"/", "file"},          {"README", "README"},
        {"a\nb", "file"},            {"x\x1b[2J", "file"},  {"txt.\xe2\x80\xae" "exe", "file"},
        {"d\x7f", "file"},           {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(decrypt_commands::safe_output_name(c.stored), c.expected) << c.stored;
    // The length is given explicitly: a plain C string would end at the zero byte and test only
    // "a".
    EXPECT_EQ(decrypt_commands::safe_output_name(std::string("a\0b", 3)), "file");

    TempDir dir;
    // The same rule has to hold through the search itself, not just in safe_output_name.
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
    touch(fifth.path());
    auto timed = decrypt_commands::find_available_output_path(input, "report.pdf");
    const std::string name = fs::path(timed.path()).filename().string();
    EXPECT_EQ(name.rfind("report-", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
    // Longer than a one-digit suffix allows, so this is the millisecond name and not another short
    // one.
    EXPECT_GT(name.size(), std::string("report-5.pdf").size());

    touch(dir.path() + "/README");
    // Without an extension the number goes at the end.
    EXPECT_EQ(decrypt_commands::find_available_output_path(dir.path() + "/r.cry", "README").path(),
              dir.path() + "/README-1");
    touch(dir.path() + "/.profile");
    // The whole of .profile is the stem, so the result is .profile-1 and not -1.profile.
    EXPECT_EQ(decrypt_commands::find_available_output_path(dir.path() + "/r.cry", ".profile").path(),
              dir.path() + "/.profile-1");
}

TEST(UnnamedTempFile, NothingInTheTemporaryFolderAndReadableByItsPath) {
    TempDir tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    auto file = brenik::create_unnamed_temp_file();
    ASSERT_TRUE(file.ok()) << file.error().display();
    ASSERT_TRUE(brenik::write_all(file->get(), "copy", 4).ok());
    EXPECT_TRUE(tmp.names().empty());
    // The file must stay open while it is read by this path, as it has no name in the folder to
    // find it by.
    EXPECT_EQ(brenik::test::read_file(brenik::descriptor_path(file->get())), "copy");
}

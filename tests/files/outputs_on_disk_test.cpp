// What the file commands leave on disk around a commit: a commit that gave the output its
// name stands, even when the folder cannot be flushed afterwards, and the copies the ZIP
// steps need never take a name in the temporary folder.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "support/commands/command_calls.hpp"
#include "support/failing_sync.hpp"
#include "support/file_io.hpp"
#include "support/temp_dir.hpp"
#include "commands/command_bodies.hpp"
#include "commands/commands.hpp"
#include "commands/encrypt_commands.hpp"
#include "commands/settings_store.hpp"
#include "utils/secret.hpp"

using namespace vantorel_vault_lib::commands;
using brenik::test::TempDir;

namespace {

// Runs the encrypt, decrypt and settings commands on scratch folders and checks the disk as well
// as the replies. The helper here gives no password, so tests that open a document again take the
// password from the reply. NamesMade must be watching before a command starts; it then also counts
// names that were removed again, which a listing afterwards would miss. The simulated flush
// failure is a global switch, so the test that turns it on has to turn it off before it ends.
Reply encrypt(const std::string& path, const std::optional<std::string>& output, const std::string& format) {
    VaultSettings settings;
    settings.pbkdf_algo = "ARGON2id";
    settings.encrypted_file_format = format;
    return encrypt_commands::encrypt_file_with_settings([&] { return settings; }, path, output, std::nullopt,
                                                        "PASSWORD");
}

// Every name made in a folder while alive, however briefly it lived.
class NamesMade {
public:
    // Non-blocking, so that count() ends when the queue is empty instead of waiting for another
    // event.
    explicit NamesMade(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // A name can appear by being created or by being moved in, so both are watched. The watch
        // is not recursive: a new subfolder counts once, its contents do not.
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~NamesMade() { ::close(fd_); }
    // Reading takes the events out of the queue, so a second call would count only what came after
    // the first.
    std::size_t count() const {
        // The events are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[4096];
        std::size_t events = 0;
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n; ++events) {
                // Events vary in size: a 16-byte header followed by len bytes for the padded name.
                // With len 16 the next event starts 32 bytes on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len);
            }
        }
        return events;
    }

private:
    int fd_;
};

}  // namespace

TEST(OutputsOnDisk, AFailedFolderFlushAfterTheCommitIsNoFailure) {
    TempDir dir;
    brenik::test::write_file(dir / "in.txt", "hello");
    brenik::test::write_file(dir / "old.cry", "the old document");
    // Stays on for the three encryptions and the settings save. The checks up to the reset are
    // EXPECTs, which do not return early and so cannot leave it on for later tests.
    brenik::test::g_failing_sync = brenik::test::FailingSync::Folder;
    // The first case replaces a file at a given path; the other two take default names, which
    // differ in extension and so do not collide.
    const struct {
        std::optional<std::string> output;
        const char* format;
        const char* written;
    } cases[] = {{dir / "old.cry", "cry", "old.cry"},
                 {std::nullopt, "cry", "vantorel_in.cry"},
                 {std::nullopt, "zip", "vantorel_in.zip"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        Reply r = encrypt(dir / "in.txt", c.output, c.format);
        EXPECT_EQ(r["success"], true) << r.dump();
        EXPECT_EQ(r["outputPath"], (dir / c.written).string());
        // The generated password exists for the caller only in this reply, so reporting a failure
        // here would leave a finished document that nobody can open.
        EXPECT_EQ(r["password"].get<std::string>().size(), 14u) << "the new document can be opened";
    }

    auto store = std::make_shared<SettingsStore>(dir / "data/settings.json");
    VaultSettings settings;
    settings.my_language = "de";
    const auto saved = commands::save_settings(store, settings);
    // Reset before the reply is checked and the settings are read back.
    brenik::test::g_failing_sync = brenik::test::FailingSync::None;
    EXPECT_EQ(saved["success"], true) << saved.dump();
    EXPECT_NE(brenik::test::read_file(dir / "data/settings.json").find("\"de\""), std::string::npos);
}

TEST(OutputsOnDisk, ZipStepsNameNothingInTheTemporaryFolder) {
    // A name that never exists cannot be left behind by a kill, whenever it comes.
    TempDir dir;
    TempDir tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    brenik::test::write_file(dir / "in.txt", "hello");
    NamesMade made(tmp.path());
    Reply encrypted = encrypt(dir / "in.txt", std::nullopt, "zip");
    ASSERT_EQ(encrypted["success"], true) << encrypted.dump();
    const std::string zip = dir / "vantorel_in.zip";
    const auto password = brenik::Secret::from_text(encrypted["password"].get<std::string>());
    // Opening the ZIP needs its entry extracted, so decryption is watched along with encryption.
    Reply decrypted = decrypt_file(zip, password, dir / "out.txt");
    EXPECT_EQ(decrypted["success"], true) << decrypted.dump();
    EXPECT_EQ(brenik::test::read_file(dir / "out.txt"), "hello");
    EXPECT_TRUE(get_file_info(zip).ok);
    // Read last, so it covers encryption, decryption and get_file_info together.
    EXPECT_EQ(made.count(), 0u);
    EXPECT_TRUE(tmp.names().empty());
}

// A file the page's commands replace at a given path keeps its permissions, as with the command
// line's --force: a private file stays private.
TEST(OutputsOnDisk, AReplacedFileKeepsItsMode) {
    TempDir dir;
    brenik::test::write_file(dir / "in.txt", "hello");
    const auto mode_of = [](const std::string& path) {
        struct stat st {};
        // The mask drops the file type: 0100600 becomes 0600. A failed stat gives 0, which matches
        // none of the expected modes.
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    std::string password;
    for (const char* format : {"cry", "zip"}) {
        SCOPED_TRACE(format);
        const std::string out = dir / (std::string("private.") + format);
        brenik::test::write_file(out, "old");
        // Set explicitly, since the mode of a newly written file depends on the umask.
        ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
        Reply r = encrypt(dir / "in.txt", out, format);
        ASSERT_EQ(r["success"], true) << r.dump();
        EXPECT_EQ(mode_of(out), 0600u);
        // The decryption below opens private.cry, so the ZIP round must not overwrite its
        // password.
        if (std::string(format) == "cry") password = r["password"].get<std::string>();
    }
    brenik::test::write_file(dir / "plain.txt", "old");
    // Differs from the 0600 of private.cry, so a mode copied from the encrypted file would be
    // noticed.
    ASSERT_EQ(::chmod((dir / "plain.txt").c_str(), 0640), 0);
    auto decrypted = brenik::test::decrypt_file_reply(dir / "private.cry", password, dir / "plain.txt");
    ASSERT_EQ(decrypted["success"], true) << decrypted.dump();
    EXPECT_EQ(brenik::test::read_file(dir / "plain.txt"), "hello");
    EXPECT_EQ(mode_of(dir / "plain.txt"), 0640u);
}

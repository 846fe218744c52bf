/*
 * Exercises the settings and certificate commands against a real settings file and a certificate
 * store kept in a temporary folder. Settings tests call the command bodies with a SettingsStore
 * and then compare three views: the reply, the values the store holds in memory, and the JSON on
 * disk. Certificate tests go through command_reply by command name, and reach the store through a
 * factory that the fixture installs before a test and removes after it. The two halves meet in the
 * stored identity, which get_settings looks up in the certificate store before answering with it.
 * Later tests put FIFOs, links and over-deep JSON where the settings file belongs.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "certificates/keychain_store.hpp"
#include "commands/command_bodies.hpp"
#include "commands/commands.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/commands/command_calls.hpp"
#include "support/temp_dir.hpp"
#include "test_certificates.hpp"

namespace vantorel_vault_lib::commands {
namespace {

namespace certs = brenik::certificates;
using brenik::test::command_reply;
using brenik::test::TempDir;
using brenik::test::shell_quote;
using nlohmann::json;

// Points create_store at a temporary folder and in-memory secrets for one test.
class CommandsTest : public ::testing::Test {
protected:
    TempDir dir;
    // Shared by each KeychainStore the factory builds, so a key imported by one command is still
    // there when the next command opens its own store. A test can also make the secrets fail
    // midway through this pointer.
    std::shared_ptr<brenik::platform::MemorySecretItems> secrets =
        std::make_shared<brenik::platform::MemorySecretItems>();
    // Read by the factory at each call, not when it is installed, so a test can make the store
    // fail and recover between two commands.
    bool store_fails = false;

    // Installs a factory that builds a new KeychainStore per call over the same folder and
    // secrets. The lambda captures this, so it must not outlive the fixture; TearDown takes it out
    // while the members still exist.
    void SetUp() override {
        certs::set_store_factory([this]() -> brenik::Result<std::unique_ptr<certs::CertificateStore>> {
            if (store_fails) return brenik::BrenikError::Kind::CertificateStoreInit;
            return std::unique_ptr<certs::CertificateStore>(std::make_unique<certs::KeychainStore>(
                certs::KeychainStoreConfig{dir.file("certificates"), secrets, nullptr}));
        });
    }
    void TearDown() override { certs::set_store_factory(nullptr); }

    // Each call builds a separate store on the same path. A test that checks values held only in
    // memory must therefore keep one pointer and reuse it, while a test that has just rewritten
    // the file calls this again to have it read afresh.
    std::shared_ptr<SettingsStore> settings_store() {
        return std::make_shared<SettingsStore>(dir.file("app/settings.json"));
    }
    // Parses without exceptions: a missing or broken file gives a discarded value instead of a
    // throw. Indexing an absent key in the returned temporary yields null, so is_null() alone
    // cannot tell a stored null from a missing key; the tests add contains() where that matters.
    json file_json() {
        std::ifstream in(dir.file("app/settings.json"));
        return json::parse(in, nullptr, false);
    }
    // Creates the app folder first, because the tests that use this start with an empty temporary
    // folder and may not have saved anything yet.
    void write_settings_file(const std::string& text) {
        std::filesystem::create_directories(dir.file("app"));
        brenik::test::write_file(dir.file("app/settings.json"), text);
    }
    // An identity in the store: serial "0a0b", common name "Me".
    void import_my_identity() {
        // The serial is fixed so that tests can name the identity: 0x0a0b comes back from the
        // commands as the lower-case text "0a0b". The PKCS#12 route is used because it brings the
        // private key along, which the identity listing needs. A failed ASSERT here leaves only
        // this helper, and the calling test carries on.
        auto made = certs_test::make_certificate(dir, "me", "-set_serial 0x0a0b -subj /CN=Me");
        auto reply = command_reply("import_p12_certificate", {{"filePath", certs_test::make_p12(dir, "me", made, "pw")}, {"password", "pw"}});
        ASSERT_TRUE(reply["success"].get<bool>()) << reply.dump();
    }
};

// Compares whole dumps, so the key order of the reply is fixed as well as its values. Three inputs
// follow: no file, a file with some values of the wrong type, and a file that is not JSON.
TEST_F(CommandsTest, GetSettingsDefaultsAndTypeRules) {
    auto reply = commands::get_settings(settings_store());
    EXPECT_EQ(reply.dump(),
              R"({"success":true,"settings":{"cipherAlgo":"AES-GCM_AAD_256","pbkdfAlgo":"PBKDF2",)"
              R"("encryptionMode":"PASSWORD","encryptedFileFormat":"cry","myIdSerialNumber":null,)"
              R"("myIdCommonName":null,"myIdIssuerOrganization":null,"myIdIssuerCountry":null,)"
              R"("myIdIssuerName":null,"myIdStorage":{"type":"unknown"},)"
              R"("allowEncryptionWithoutSenderCert":false,"myLanguage":"en"},"errorKey":null})");
    // Reading the defaults must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir.file("app/settings.json")));
    EXPECT_EQ(commands::get_settings(nullptr), reply);  // a store that cannot be opened

    // Each value is judged by itself: the number for cipherAlgo and the text "true" for the flag
    // fall back to their defaults, while the valid "fr" beside them is kept.
    write_settings_file(R"({"cipherAlgo": 5, "allowEncryptionWithoutSenderCert": "true", "myLanguage": "fr",
        "myIdStorage": {"type": "Keychain"}, "myIdSerialNumber": "0a0b", "myIdCommonName": "", "other": [1]})");
    auto settings = commands::get_settings(settings_store())["settings"];
    EXPECT_EQ(settings["cipherAlgo"], "AES-GCM_AAD_256");
    EXPECT_EQ(settings["allowEncryptionWithoutSenderCert"], false);
    EXPECT_EQ(settings["myLanguage"], "fr");
    // A storage type that is not recognised is answered as unknown instead of failing the whole
    // reply.
    EXPECT_EQ(settings["myIdStorage"].dump(), R"({"type":"unknown"})");
    // An empty common name: returned as stored, never verified.
    EXPECT_EQ(settings["myIdSerialNumber"], "0a0b");
    EXPECT_EQ(settings["myIdCommonName"], "");
    // The fallback exists only in the reply. The file still holds the number 5, so reading does
    // not rewrite a value it could not use.
    EXPECT_EQ(file_json()["cipherAlgo"], 5);

    write_settings_file("{ not json");
    // Text that does not parse counts as no settings, giving the same reply as a missing file.
    EXPECT_EQ(commands::get_settings(settings_store()), reply);
}

// Follows one stored identity through its states: found in the store, store unavailable, no longer
// matching, never present, and removed. The order matters, since each step starts from what the
// previous one left in the file.
TEST_F(CommandsTest, StoredIdentityIsVerifiedAgainstTheStore) {
    import_my_identity();
    auto store = settings_store();
    certs::CertificateDetail me = certs::CertificateDetail::create();
    me.serial_number = "0a0b";
    me.common_name = "Me";
    me.issuer_name = "Me";
    me.storage = certs::StorageType::token("9a");
    auto saved = commands::save_identity(store, me);
    ASSERT_TRUE(saved["success"].get<bool>());
    EXPECT_EQ(saved["settings"]["myIdCommonName"], "Me");
    EXPECT_EQ(saved["settings"]["myIdStorage"].dump(), R"({"type":"token","slot":"9a"})");
    // The reply puts type first, but file_json reads into nlohmann::json, whose objects sort their
    // keys, so slot comes first here. The content is the same.
    EXPECT_EQ(file_json()["myIdStorage"].dump(), R"({"slot":"9a","type":"token"})");
    struct stat info{};
    ASSERT_EQ(::stat(dir.file("app/settings.json").c_str(), &info), 0);
    // The mask keeps only the permission bits: the owner may read and write, and nobody else may
    // do anything.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A failed listing answers without the identity but keeps it stored.
    store_fails = true;
    auto during_failure = commands::get_settings(store)["settings"];
    EXPECT_TRUE(during_failure["myIdSerialNumber"].is_null());
    EXPECT_EQ(during_failure["myIdStorage"].dump(), R"({"type":"unknown"})");
    // The file must be checked during the failure. If the identity were cleared whenever the store
    // could not be listed, one passing fault would lose the user's choice for good.
    EXPECT_EQ(file_json()["myIdSerialNumber"], "0a0b");
    store_fails = false;
    EXPECT_EQ(commands::get_settings(store)["settings"]["myIdSerialNumber"], "0a0b");

    // A case difference is a different identity: cleared, in the file too.
    store->set("myIdCommonName", "ME");
    // This read also writes: the lookup for "ME" does not match the certificate "Me", and the
    // result is stored. The loop below then finds each key present with a null value, which
    // differs from the removal at the end of the test, where the keys are gone.
    auto cleared = commands::get_settings(store)["settings"];
    for (const char* key : {"myIdSerialNumber", "myIdCommonName", "myIdIssuerOrganization",
                            "myIdIssuerCountry", "myIdIssuerName"}) {
        EXPECT_TRUE(cleared[key].is_null()) << key;
        EXPECT_TRUE(file_json()[key].is_null()) << key;
        // Needed next to the null check, because a missing key would also read as null through
        // operator[].
        EXPECT_TRUE(file_json().contains(key)) << key;
    }
    EXPECT_EQ(file_json()["myIdStorage"].dump(), R"({"type":"unknown"})");

    // An identity not in the store is written, then answered cleared.
    certs::CertificateDetail stranger = me;
    // Only the serial differs from the imported certificate, so a matching common name is not
    // enough to keep the identity.
    stranger.serial_number = "ffff";
    EXPECT_TRUE(commands::save_identity(store, stranger)["settings"]["myIdSerialNumber"].is_null());

    // save_identity(null) removes the six keys.
    ASSERT_TRUE(commands::save_identity(store, me)["success"].get<bool>());
    // The store holds a valid identity again at this point, so the missing keys below come from
    // this call and not from the clearing above.
    auto removed = commands::save_identity(store, std::nullopt);
    EXPECT_TRUE(removed["settings"]["myIdSerialNumber"].is_null());
    for (const char* key : {"myIdSerialNumber", "myIdCommonName", "myIdIssuerOrganization",
                            "myIdIssuerCountry", "myIdIssuerName", "myIdStorage"}) {
        EXPECT_FALSE(file_json().contains(key)) << key;
    }
}

// A null identity in save_settings means "leave it alone", not "remove it"; removal is the job of
// save_identity. The reply still echoes what was passed in, so it shows null while the file keeps
// "0a0b", and only the next get_settings shows the stored identity.
TEST_F(CommandsTest, SaveSettingsKeepsIdentityWhenNullAndEchoesValues) {
    import_my_identity();
    auto store = settings_store();
    store->set("myIdSerialNumber", "0a0b");
    store->set("myIdCommonName", "Me");
    VaultSettings settings;
    // Not a known algorithm on purpose: save_settings stores and returns the text without checking
    // it against a list, and get_settings hands it back too.
    settings.cipher_algo = "XYZ";
    settings.my_language = "de";
    settings.allow_encryption_without_sender_cert = true;
    auto reply = commands::save_settings(store, settings);
    EXPECT_TRUE(reply["success"].get<bool>());
    EXPECT_EQ(reply["settings"], vault_settings_to_json(settings));
    EXPECT_TRUE(reply["settings"]["myIdSerialNumber"].is_null());
    EXPECT_EQ(file_json()["cipherAlgo"], "XYZ");
    EXPECT_EQ(file_json()["myIdSerialNumber"], "0a0b");
    auto next = commands::get_settings(store)["settings"];
    EXPECT_EQ(next["myIdSerialNumber"], "0a0b");
    EXPECT_EQ(next["cipherAlgo"], "XYZ");
    EXPECT_EQ(next["allowEncryptionWithoutSenderCert"], true);
}

TEST_F(CommandsTest, SaveFailureAnswersSettingsSaveButKeepsValuesInMemory) {
    // A regular file named app makes it impossible to create anything beneath it. Unlike removing
    // write permission, this also stops a test run as root.
    brenik::test::write_file(dir.file("app"), "a file where the folder should be");
    auto store = settings_store();
    VaultSettings settings;
    settings.my_language = "nl";
    EXPECT_EQ(commands::save_settings(store, settings).dump(),
              R"({"success":false,"settings":null,"errorKey":"settingsSave"})");
    // Has to use the same store object. The failed save left "nl" in its memory only, and a new
    // store would know nothing of it.
    EXPECT_EQ(commands::get_settings(store)["settings"]["myLanguage"], "nl");
    EXPECT_EQ(commands::save_identity(store, std::nullopt)["errorKey"], "settingsSave");
    EXPECT_EQ(commands::save_settings(nullptr, settings)["errorKey"], "settingsSave");
}

TEST_F(CommandsTest, ChangesAreSavedSoonAfterOrWhenAskedNeverOnDestruction) {
    {
        auto store = settings_store();
        store->set("myLanguage", "it");
        // Waits for the delayed save by polling, at most 50 times 20 ms, which is about one
        // second. The loop ends as soon as the file exists, and the check after it reports a save
        // that never came.
        for (int i = 0; i < 50 && !std::filesystem::exists(dir.file("app/settings.json")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(file_json()["myLanguage"], "it");
        // Two changes in a row right before the scope ends. The file must still say "it"
        // afterwards, so neither "es" nor "de" may be written by the destructor.
        store->set("myLanguage", "es");
        store->set("myLanguage", "de");
    }  // destroyed at once: the pending change is dropped, not saved during teardown
    EXPECT_EQ(file_json()["myLanguage"], "it");

    auto store = settings_store();
    store->set("myLanguage", "fi");
    ASSERT_TRUE(store->save_if_changed().ok());
    EXPECT_EQ(file_json()["myLanguage"], "fi");
    // Removing the file makes an unneeded write visible: if save_if_changed wrote again without a
    // new change, the file would reappear.
    std::filesystem::remove(dir.file("app/settings.json"));
    ASSERT_TRUE(store->save_if_changed().ok());  // nothing unsaved: nothing written
    EXPECT_FALSE(std::filesystem::exists(dir.file("app/settings.json")));
}

// What a writer waiting on the FIFO at `path` sends, read for up to two seconds, so that a
// command that waits for a reader there can end.
std::string drain_fifo(const std::string& path) {
    // Opening a FIFO for reading with O_NONBLOCK returns at once even without a writer, and it
    // releases a writer that is blocked in its own open. A path that cannot be opened gives an
    // empty result.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string got;
    if (fd < 0) return got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        // Each wait is cut off after 100 ms so that the two-second limit is looked at regularly.
        // The poll result is ignored because the read below tells the cases apart.
        pollfd ready{fd, POLLIN, 0};
        (void)::poll(&ready, 1, 100);
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        // A read of 0 means that no writer has the FIFO open. Before any data has come, that may
        // just mean the writer has not arrived yet, so the loop goes on; after data it means the
        // end. A negative result, such as no data yet, also goes round again.
        if (n == 0 && !got.empty()) break;  // the writer is done
    }
    ::close(fd);
    return got;
}

// The settings file is the program's own: a FIFO, or a link to a FIFO or to one of our
// descriptors, at its name is read as no settings, and every save is refused at once rather
// than wait for a reader there (on the window's thread), and sends nothing anywhere.
TEST_F(CommandsTest, SettingsFileThatIsNotARegularFileIsRefusedAtOnce) {
    std::signal(SIGPIPE, SIG_IGN);  // a drained writer must not end the test binary
    int pipe_ends[2];
    // O_NONBLOCK lets the later read of an empty pipe return at once instead of hanging the test,
    // as the write end stays open throughout.
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string path = dir.file("app/settings.json");
    const std::string fifo_elsewhere = dir.file("elsewhere.fifo");
    ASSERT_EQ(::mkfifo(fifo_elsewhere.c_str(), 0600), 0);
    // Each entry creates one kind of object at the settings path. An ASSERT inside a lambda leaves
    // only that lambda, so the lstat after make() is what stops the test when nothing was created.
    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to a FIFO", [&] { std::filesystem::create_symlink(fifo_elsewhere, path); }},
        {"a link to one of our descriptors",
         [&] { std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(pipe_ends[1]), path); }},
    };
    const std::string refused = R"({"success":false,"settings":null,"errorKey":"settingsSave"})";
    for (const auto& [label, make] : kinds) {
        SCOPED_TRACE(label);
        // remove_all deletes a link itself and not its target, so the FIFO outside the folder
        // survives from one row to the next.
        std::filesystem::remove_all(dir.file("app"));
        std::filesystem::create_directories(dir.file("app"));
        make();
        struct stat before {};
        // lstat describes the object at the name itself. With stat, a link would be followed and
        // its replacement by something else could go unnoticed.
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);

        // Runs on its own thread because a faulty command could block for ever. The task lives in
        // a shared_ptr that the detached thread also holds, so it does not depend on this loop's
        // variables. The commands run in a fixed order, and the checks below index the replies by
        // it: get, save, identity, then the unsaved-changes save.
        auto run = std::make_shared<std::packaged_task<std::vector<std::string>()>>([this] {
            auto store = settings_store();
            VaultSettings settings;
            // A set identity gives the commands something recognisable to leak, were they to write
            // into the FIFO or the pipe.
            settings.my_id_serial_number = "0a0b";
            settings.my_id_common_name = "Me";
            return std::vector<std::string>{commands::get_settings(store).dump(),
                                            commands::save_settings(store, settings).dump(),
                                            commands::save_identity(store, std::nullopt).dump(),
                                            store->save_if_changed().ok() ? "saved" : "refused"};
        });
        auto replies = run->get_future();
        std::thread([run] { (*run)(); }).detach();
        // Recorded before any draining starts. Draining supplies the very reader a blocked command
        // waits for, so a later measurement would hide the wait.
        const bool at_once = replies.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        std::string received;  // what a reader coming to the FIFO gets
        // Entered only if the commands are still waiting. Each round offers a reader at both
        // names, and after ten rounds, each lasting up to about four seconds, the process is
        // ended.
        for (int round = 0; replies.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++round) {
            if (round == 10) {
                std::fprintf(stderr, "the settings commands never answered\n");
                // Leaves without running destructors or exit handlers, since the stuck thread
                // still uses the fixture and cannot be joined.
                std::_Exit(1);
            }
            received += drain_fifo(fifo_elsewhere);
            received += drain_fifo(path);
        }
        EXPECT_TRUE(at_once) << "a command waited for a reader of the settings file";
        const std::vector<std::string> got = replies.get();
        EXPECT_EQ(got[0], commands::get_settings(nullptr).dump()) << "read as no settings";
        EXPECT_EQ(got[1], refused);
        EXPECT_EQ(got[2], refused);
        EXPECT_EQ(got[3], "refused");
        char buffer[4096];
        // The third kind points at the pipe's write end, so anything written through that link
        // would turn up here. An empty pipe gives a negative result and adds nothing.
        const ssize_t in_pipe = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (in_pipe > 0) received.append(buffer, static_cast<std::size_t>(in_pipe));
        EXPECT_EQ(received, "") << "the settings were sent to a reader";
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        // st_mode holds the file type as well as the permissions, so a FIFO or link replaced by a
        // regular file fails here even if the permission bits agree.
        EXPECT_EQ(after.st_mode, before.st_mode) << "what is at the name stays as it was";
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

// A settings file that is a link to one of our descriptors (/proc/self/fd/N, /dev/stdout) on
// the log file the program's output goes to: every save is refused, and the log keeps what it
// held, its inode and its mode.
TEST_F(CommandsTest, SettingsFileLinkedToADescriptorLeavesTheLogFileAlone) {
    const std::string path = dir.file("app/settings.json");
    const std::string log = dir.file("program.log");
    const std::pair<const char*, bool> rows[] = {{"a link to /proc/self/fd/N", false},
                                                 {"a link to /dev/stdout", true}};
    for (const auto& [label, as_stdout] : rows) {
        SCOPED_TRACE(label);
        std::filesystem::remove_all(dir.file("app"));
        std::filesystem::create_directories(dir.file("app"));
        brenik::test::write_file(log, "started\n");
        // Sets the mode explicitly, independent of the umask. It also differs from the 0600 that
        // saved settings files get, so a save that reached the log could not leave the mode
        // looking unchanged.
        ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(log_fd, 0);
        // For the first row the link names the descriptor just opened, which is why the log must
        // be open before the link is made and stay open until the saves are over.
        std::filesystem::create_symlink(as_stdout ? "/dev/stdout" : "/proc/self/fd/" + std::to_string(log_fd), path);
        struct stat before {};
        ASSERT_EQ(::stat(log.c_str(), &before), 0);

        // Empties the buffer while stdout still goes to its usual place. Text left in it could
        // otherwise be flushed into the log after the switch and spoil the content check.
        std::fflush(stdout);
        const int saved_stdout = ::dup(STDOUT_FILENO);
        if (as_stdout) ::dup2(log_fd, STDOUT_FILENO);  // as after `vantorel-vault > program.log`
        auto store = settings_store();
        VaultSettings settings;
        // Results are only collected while stdout may point at the log, and checked after it is
        // restored. A failing EXPECT prints to stdout and would itself change the file under test.
        const std::string saved = commands::save_settings(store, settings).dump();
        const std::string identity = commands::save_identity(store, std::nullopt).dump();
        const bool saved_later = store->save_if_changed().ok();
        ::dup2(saved_stdout, STDOUT_FILENO);
        ::close(saved_stdout);
        ::close(log_fd);

        const std::string refused = R"({"success":false,"settings":null,"errorKey":"settingsSave"})";
        EXPECT_EQ(saved, refused);
        EXPECT_EQ(identity, refused);
        EXPECT_FALSE(saved_later);
        struct stat after {};
        ASSERT_EQ(::stat(log.c_str(), &after), 0);
        EXPECT_EQ(brenik::test::read_file(log), "started\n");
        // Writing a new file and renaming it over the log could leave equal content and mode, but
        // not the same inode.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the log file was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

TEST_F(CommandsTest, DeeplyNestedSettingsFileGivesTheDefaults) {
    const auto defaults = commands::get_settings(nullptr);
    // "fr" stands before the nested part and is valid by itself, so getting the defaults shows
    // that the whole file is dropped rather than read up to the point where it became too deep.
    for (std::size_t depth : {300u, 200000u}) {
        write_settings_file(R"({"myLanguage": "fr", "other": )" + std::string(depth, '[') +
                            std::string(depth, ']') + "}");
        EXPECT_EQ(commands::get_settings(settings_store()), defaults) << depth;
    }
    // The counterpart with 200 arrays inside the object is still accepted, so the limit must lie
    // above this and at or below the 300 arrays refused above.
    write_settings_file(R"({"myLanguage": "fr", "other": )" + std::string(200, '[') + std::string(200, ']') + "}");
    EXPECT_EQ(commands::get_settings(settings_store())["settings"]["myLanguage"], "fr");
}

// Covers the strict reader. Where get_settings replaces a bad value with a default,
// vault_settings_from_json fails as a whole, for instance on the text "true" in place of a
// boolean.
TEST(VaultSettingsReader, ObjectArrayAndErrors) {
    json full = json(vault_settings_to_json(VaultSettings::defaults()));
    auto read = vault_settings_from_json(full);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, VaultSettings::defaults());

    // The five identity fields may be absent and unknown keys are ignored, so a record without an
    // identity still reads.
    json no_identity = full;
    for (const char* key : {"myIdSerialNumber", "myIdCommonName", "myIdIssuerOrganization",
                            "myIdIssuerCountry", "myIdIssuerName"}) {
        no_identity.erase(key);
    }
    no_identity["unknownKey"] = 1;
    EXPECT_TRUE(vault_settings_from_json(no_identity).ok());

    json array = json::array();
    // The array form goes by position. Sorted keys put allowEncryptionWithoutSenderCert first, so
    // a boolean arrives where the cipherAlgo text is expected.
    for (auto& item : full.items()) array.push_back(item.value());
    EXPECT_FALSE(vault_settings_from_json(array).ok());  // json sorts keys: wrong order
    json ordered_array = json::array();
    // ordered_json keeps the record's own field order, which is what the array form needs. The
    // value is held in a variable because items() only refers to its object and would dangle on a
    // temporary.
    nlohmann::ordered_json record = vault_settings_to_json(VaultSettings::defaults());
    for (auto& item : record.items()) ordered_array.push_back(json(item.value()));
    EXPECT_TRUE(vault_settings_from_json(ordered_array).ok());

    for (const char* key : {"cipherAlgo", "myIdStorage", "allowEncryptionWithoutSenderCert", "myLanguage"}) {
        json missing = full;
        missing.erase(key);
        std::string why;
        EXPECT_FALSE(vault_settings_from_json(missing, &why).ok()) << key;
        // The message has to name the missing key, so that a caller can tell which field was at
        // fault.
        EXPECT_NE(why.find(key), std::string::npos) << why;
    }
    json wrong = full;
    wrong["allowEncryptionWithoutSenderCert"] = "true";
    EXPECT_FALSE(vault_settings_from_json(wrong).ok());
    EXPECT_FALSE(vault_settings_from_json(json(nullptr)).ok());
}

TEST_F(CommandsTest, CertificateListsAndFailures) {
    EXPECT_EQ(command_reply("list_certificates").dump(), R"({"success":true,"certificates":[],"errorKey":null})");
    import_my_identity();
    auto made = certs_test::make_certificate(dir, "peer", "-subj /CN=Peer");
    ASSERT_TRUE(command_reply("import_certificate", {{"filePath", made.cert_der}})["success"].get<bool>());
    auto certificates = command_reply("list_certificates");
    ASSERT_EQ(certificates["certificates"].size(), 2u);
    EXPECT_EQ(certificates["certificates"][0]["commonName"], "Me");
    EXPECT_EQ(certificates["certificates"][1]["commonName"], "Peer");
    // "Peer" was imported from a bare certificate file without a private key, so it appears in the
    // full listing but not among the identities.
    auto identities = command_reply("list_identity_certificates");
    ASSERT_EQ(identities["certificates"].size(), 1u);
    EXPECT_EQ(identities["certificates"][0]["serialNumber"], "0a0b");
    EXPECT_EQ(identities["certificates"][0]["storage"].dump(), R"({"type":"unknown"})");

    store_fails = true;
    // A failed listing still carries an empty array, so certificates can be iterated in both
    // outcomes; the import commands answer null for their certificate instead.
    EXPECT_EQ(command_reply("list_identity_certificates").dump(),
              R"({"success":false,"certificates":[],"errorKey":"BRENIK_ERROR_CERTIFICATE_STORE_INIT"})");
}

TEST_F(CommandsTest, ImportCertificateFileForms) {
    auto made = certs_test::make_certificate(dir, "pem", "-subj /CN=Pem");
    auto must_read_text = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string pem = must_read_text(made.cert_pem);
    // Cuts out the base64 between the markers. "-----BEGIN CERTIFICATE-----" has 27 characters and
    // its newline makes 28, so the body starts at offset 28 and keeps its own line breaks.
    std::string body = pem.substr(28, pem.find("-----END") - 28);
    std::string key_pem;
    {
        std::ifstream in(made.key_pem);
        key_pem.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto other = certs_test::make_certificate(dir, "second", "-subj /CN=Second");
    std::string crlf;
    for (char c : pem) {
        if (c == '\n') crlf += "\r\n";
        else crlf.push_back(c);
    }
    std::string indented = "-----BEGIN CERTIFICATE-----\n";
    // The body still contains newlines, so with 64-character lines the 64-byte pieces drift: the
    // second piece begins with the newline that ended the first line. The reader thus meets
    // indentation and line breaks at uneven places and must skip both.
    for (std::size_t i = 0; i < body.size(); i += 64) indented += "  \t" + body.substr(i, 64) + "\n";
    indented += "-----END CERTIFICATE-----\n";
    const std::vector<std::uint8_t> der_bytes = made.der();
    // "ABCA" is "QUJDQQ==": one padding character short.
    std::string unpadded = "-----BEGIN CERTIFICATE-----\nQUJDQQ=\n-----END CERTIFICATE-----\n";

    struct Case {
        const char* label;
        std::string content;
        const char* error_key;  // null: imported as "Pem"
    };
    // The expected keys tell how far the reader got. A BOM, a blank line or a cut-off "-----BEGI"
    // in front means the content does not start as PEM, and it fails as X.509. Text that does
    // start as PEM but has no usable certificate block gives the format key, and bad base64 inside
    // a block has a key of its own. With several certificates the first is taken.
    const Case cases[] = {
        {"pem", pem, nullptr},
        {"crlf", crlf, nullptr},
        {"indented", indented, nullptr},
        {"key block first", key_pem + pem, nullptr},
        {"several", pem + must_read_text(other.cert_pem), nullptr},
        {"der", std::string(der_bytes.begin(), der_bytes.end()), nullptr},
        {"bom before pem", "\xEF\xBB\xBF" + pem, "BRENIK_ERROR_CERTIFICATE_X509_PARSE"},
        {"blank line before pem", "\n" + pem, "BRENIK_ERROR_CERTIFICATE_X509_PARSE"},
        {"nine bytes", "-----BEGI", "BRENIK_ERROR_CERTIFICATE_X509_PARSE"},
        {"end before begin", "-----BEGIN X-----\n-----END CERTIFICATE-----\n" + pem, "BRENIK_ERROR_CERTIFICATE_FORMAT"},
        {"no end", "-----BEGIN CERTIFICATE-----\n" + body, "BRENIK_ERROR_CERTIFICATE_FORMAT"},
        {"key only", key_pem, "BRENIK_ERROR_CERTIFICATE_FORMAT"},
        {"not utf-8", pem + "\xFF", "BRENIK_ERROR_CERTIFICATE_FORMAT"},
        {"missing padding", unpadded, "BRENIK_ERROR_BASE64_DECODING"},
        {"empty block", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", "BRENIK_ERROR_CERTIFICATE_X509_PARSE"},
    };
    // All rows use the same path and the same store, so the accepted rows also show that importing
    // a certificate already present succeeds.
    for (const Case& c : cases) {
        std::string path = dir.file("import.crt");
        brenik::test::write_file(path, c.content);
        auto reply = command_reply("import_certificate", {{"filePath", path}});
        if (c.error_key) {
            EXPECT_EQ(reply.dump(), std::string(R"({"success":false,"certificate":null,"errorKey":")") +
                                        c.error_key + "\"}") << c.label;
        } else {
            EXPECT_TRUE(reply["success"].get<bool>()) << c.label << reply.dump();
            EXPECT_EQ(reply["certificate"]["commonName"], "Pem") << c.label;
            EXPECT_TRUE(reply["errorKey"].is_null()) << c.label;
        }
    }
    // A FIFO with no writer would block a plain read for ever; /dev/zero never ends.
    std::string fifo = dir.file("pipe.crt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Larger than any real certificate file: refused before reading (sparse, so it costs no disk).
    std::string huge = dir.file("huge.p12");
    brenik::test::write_file(huge, "");
    // One byte over 16 MiB: 16 shifted left by 20 is 16777216, and the file is made 16777217 bytes
    // long.
    std::filesystem::resize_file(huge, (16u << 20) + 1);
    // Both import commands must treat these paths alike, and an unusable path is reported before
    // the password or the content plays a part.
    for (const std::string& path : {dir.file("missing.crt"), dir.path(), fifo, std::string("/dev/zero"), huge}) {
        EXPECT_EQ(command_reply("import_certificate", {{"filePath", path}})["errorKey"], "BRENIK_ERROR_READING_FILE_CONTENT");
        EXPECT_EQ(command_reply("import_p12_certificate", {{"filePath", path}, {"password", ""}})["errorKey"], "BRENIK_ERROR_READING_FILE_CONTENT");
    }
    auto expired = certs_test::make_python_certificate(dir, "expired", "[A(NameOID.COMMON_NAME, 'old')]",
                                                       "[A(NameOID.COMMON_NAME, 'old')]", -30, -1);
    EXPECT_EQ(command_reply("import_certificate", {{"filePath", expired.cert_pem}})["errorKey"], "BRENIK_ERROR_CERTIFICATE_EXPIRED");
}

TEST_F(CommandsTest, ImportP12Replies) {
    auto made = certs_test::make_certificate(dir, "id", "-subj /CN=Identity");
    std::string p12 = certs_test::make_p12(dir, "id", made, "secret");
    EXPECT_EQ(command_reply("import_p12_certificate", {{"filePath", p12}, {"password", "nope"}})["errorKey"], "BRENIK_ERROR_CERTIFICATE_P12_PASSWORD");
    auto reply = command_reply("import_p12_certificate", {{"filePath", p12}, {"password", "secret"}});
    EXPECT_TRUE(reply["success"].get<bool>());
    EXPECT_EQ(reply["certificate"]["commonName"], "Identity");
    EXPECT_EQ(reply["certificate"]["storage"].dump(), R"({"type":"unknown"})");
    // Acts on the secrets shared with the factory's stores, so the next import opens the file with
    // the right password and fails only when the key is to be stored. That must give the import
    // key, not the password key.
    secrets->set_failure("Cannot create an item in a locked collection");
    EXPECT_EQ(command_reply("import_p12_certificate", {{"filePath", p12}, {"password", "secret"}})["errorKey"], "BRENIK_ERROR_CERTIFICATE_IMPORT");
}

// The library reads a password only up to a zero byte: one holding it opens nothing, not even
// the file protected by its first part.
TEST_F(CommandsTest, ImportP12PasswordHoldingNul) {
    auto made = certs_test::make_certificate(dir, "id", "-subj /CN=Identity");
    const std::string with_pw = certs_test::make_p12(dir, "pw", made, "pw");
    const std::string with_nothing = certs_test::make_p12(dir, "empty", made, "");
    // The lengths are passed explicitly because building a string from a plain literal would stop
    // at the zero byte. "pw", the zero byte and "anything" make 2 + 1 + 8 = 11 bytes; cut at the
    // zero, the three passwords would become "pw", "pw" and "", each of which opens its file.
    for (const auto& [file, password] : {std::pair{with_pw, std::string("pw\0anything", 11)},
                                         std::pair{with_pw, std::string("pw\0", 3)},
                                         std::pair{with_nothing, std::string("\0x", 2)}}) {
        EXPECT_EQ(command_reply("import_p12_certificate", {{"filePath", file}, {"password", password}}).dump(),
                  R"({"success":false,"certificate":null,"errorKey":"BRENIK_ERROR_CERTIFICATE_P12_PASSWORD"})")
            << file << " " << password.size();
    }
    EXPECT_EQ(command_reply("list_identity_certificates")["certificates"].size(), 0u);
    // The same file opens with a truly empty password, so the refusal above was due to the zero
    // byte and not to the file.
    EXPECT_EQ(command_reply("import_p12_certificate", {{"filePath", with_nothing}, {"password", ""}})["success"], true);
}

}  // namespace
}  // namespace vantorel_vault_lib::commands

namespace vantorel_vault_lib::commands {
namespace {

TEST_F(CommandsTest, ProcessStoreIsOpenedOnceAndNotReadAgain) {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // The variable has to be set before this call. The store is opened once per process, so an
    // earlier open elsewhere in the same run would have fixed another path, and the store also
    // outlives this test's folder.
    auto first = SettingsStore::open();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ((*first)->file_path(), dir.path() + "/com.vantorel.radir/settings.json");
    (*first)->set("myLanguage", "pt");
    ASSERT_TRUE((*first)->save().ok());
    // Changes the file behind the store's back. The second open must return the same object and
    // still answer "pt", which shows that the file is not read again.
    brenik::test::write_file((*first)->file_path(), R"({"myLanguage": "changed elsewhere"})");
    auto second = SettingsStore::open();
    EXPECT_EQ(second->get(), first->get());
    EXPECT_EQ((*second)->get("myLanguage"), std::optional<json>("pt"));
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(CommandsTest, DispatcherEntryPointsReadTheirArguments) {
    // The argument checks return nothing when the JSON fits, and otherwise a text naming a field
    // that is missing. Here cipherAlgo is given and pbkdfAlgo is the next field of the record, so
    // that is the name expected below.
    EXPECT_EQ(check_vault_settings_argument(json(vault_settings_to_json(VaultSettings::defaults()))), std::nullopt);
    auto why = check_vault_settings_argument(json::parse(R"({"cipherAlgo":"AES-GCM_AAD_256"})"));
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("pbkdfAlgo"), std::string::npos) << *why;
    why = check_certificate_detail_argument(json::parse(R"({"serialNumber":"01"})"));
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("firstName"), std::string::npos) << *why;
    // A freshly created detail turned into JSON must pass the check, so the writer and the
    // argument check have to agree on the set of fields.
    EXPECT_EQ(check_certificate_detail_argument(
                  json(certs::certificate_detail_to_json(certs::CertificateDetail::create()))),
              std::nullopt);
}

}  // namespace
}  // namespace vantorel_vault_lib::commands

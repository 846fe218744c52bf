// PIV reading against a real pcscd with the vpcd driver and our virtual card.
// Run through run_with_pcscd.sh, which starts (or withholds) the daemon per phase.
#include <gtest/gtest.h>
#include <PCSC/winscard.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "certificates/keychain_store.hpp"
#include "certificates/pcsc_token_detector.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "test_certificates.hpp"

namespace brenik::certificates {
namespace {

using brenik::test::TempDir;
using brenik::test::shell_quote;

// Waits until the first reader reports a card present (or absent).
bool wait_for_card(bool present) {
    SCARDCONTEXT context;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    char names[2048] = {0};
    DWORD length = sizeof names;
    bool reached = false;
    // SCardListReaders fills names with zero-terminated strings one after another, so using the
    // buffer as a plain string picks the first reader. The list is taken once, before the loop.
    // Without a context or a list the result is false, even when waiting for absence.
    if (SCardListReaders(context, nullptr, names, &length) == SCARD_S_SUCCESS) {
        // SCARD_STATE_UNAWARE with a zero timeout asks for the current state at once instead of
        // waiting for a change, so a card inserted before the call is seen too. 200 rounds with 50
        // ms between them give up after about 10 seconds.
        for (int i = 0; i < 200 && !reached; ++i) {
            SCARD_READERSTATE state{};
            state.szReader = names;
            state.dwCurrentState = SCARD_STATE_UNAWARE;
            SCardGetStatusChange(context, 0, &state, 1);
            reached = ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present;
            if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    SCardReleaseContext(context);
    return reached;
}

// Runs the card script as a child process for as long as the object lives. Both ends wait for the
// reader, so the code in its scope meets an inserted card and the next VirtualCard starts with an
// empty reader. That is why the tests give successive cards scopes that do not overlap.
class VirtualCard {
public:
    explicit VirtualCard(const std::vector<std::string>& options) {
        const char* script = std::getenv("BRENIK_PIV_CARD");
        std::vector<std::string> args = {"/usr/bin/python3", script ? script : "virtual_piv_card.py"};
        args.insert(args.end(), options.begin(), options.end());
        // args is complete before the fork, so the child only builds pointers into its own copy of
        // the strings. execv returns only on failure, and _exit then ends the child without
        // running the test program's exit handlers or flushing its inherited stdio buffers.
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        EXPECT_TRUE(wait_for_card(true)) << "the virtual card did not appear";
    }
    // waitpid returns once the script has ended, so its log can be read after the scope closes.
    ~VirtualCard() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        EXPECT_TRUE(wait_for_card(false));
    }

private:
    pid_t pid_ = -1;
};

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets a fresh fixture, and so its own folder and newly made keys. dir must stay
// declared before the certificates: members are initialised in order, and both write their files
// into it.
class PivTest : public ::testing::Test {
protected:
    TempDir dir;
    // The leading zero byte of the serial is deliberate: the listing is expected to give "ff1234"
    // for 0x00ff1234.
    certs_test::MadeCertificate rsa = certs_test::make_certificate(
        dir, "rsa", "-set_serial 0x00ff1234 -subj " + shell_quote("/CN=Card Holder"));
    certs_test::MadeCertificate other = certs_test::make_certificate(dir, "other", "-set_serial 0x77 -subj /CN=Other");

    // Creates a new detector on every call, so no test depends on a connection made for an earlier
    // card. ASSERT macros need a void function, hence the EXPECT checks with an empty list as the
    // way out; a failure is still recorded and differs from a true empty list.
    std::vector<TokenCertificateInfo> list() {
        auto detector = create_token_detector();
        EXPECT_NE(detector, nullptr);
        if (!detector) return {};
        auto listed = detector->list_token_certificates();
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? *listed : std::vector<TokenCertificateInfo>{};
    }
};

TEST_F(PivTest, ReadsChosenSlotsWithChainedResponsesWithoutResettingTheCard) {
    auto ec = certs_test::make_certificate(dir, "ec", "-set_serial 0x0e -subj /CN=Ec", "ec");
    // The same three certificates must come out whatever the chunk setting, so the expected list
    // does not change between rounds.
    for (const char* chunk : {"0", "100", "300"}) {
        std::string log = dir.file(std::string("card-") + chunk + ".log");
        {
            VirtualCard card({"--slot", "9a=" + rsa.cert_der, "--slot", "9d=" + other.cert_der,
                              "--slot", "9e=" + ec.cert_der, "--chunk", chunk, "--log", log});
            auto listed = list();
            // Serials are hex text of whole bytes, without leading zero bytes: 0x77 is "77", while
            // 0x0e keeps its zero digit as "0e".
            std::vector<TokenCertificateInfo> expected = {
                {"ff1234", "Card Holder", "9a", "Vantorel Virtual"},
                {"77", "Other", "9d", "Vantorel Virtual"},
                {"0e", "Ec", "9e", "Vantorel Virtual"}};
            EXPECT_EQ(listed, expected) << "chunk " << chunk;

            auto detector = create_token_detector();
            ASSERT_NE(detector, nullptr);
            EXPECT_TRUE(*detector->is_on_token("77"));
            // Lookup compares the text form, so a zero-padded serial does not match the "77" just
            // found.
            EXPECT_FALSE(*detector->is_on_token("0077"));
            auto info = detector->get_token_info("0e");
            ASSERT_TRUE(info.ok() && info->has_value());
            EXPECT_EQ((*info)->slot, "9e");
        }
        // Read only after the card's scope has ended, when the log is complete.
        std::string events = read_text(log);
        if (std::string(chunk) != "0") {
            // 00 C0 00 00 is the GET RESPONSE command, which fetches the rest of an answer.
            // Finding it shows that the chained path was really taken for 100 and 300; with 0
            // nothing is required.
            EXPECT_NE(events.find("apdu 00c00000"), std::string::npos) << events;
        }
        EXPECT_EQ(events.find("control 2"), std::string::npos) << "card was reset:\n" << events;
    }
}

TEST_F(PivTest, CardsThatGiveNothing) {
    EXPECT_TRUE(list().empty());  // readers without a card
    {
        // The slot holds a readable certificate, so the empty list comes from the card not being
        // PIV and not from missing data.
        VirtualCard card({"--not-piv", "--slot", "9a=" + rsa.cert_der});
        EXPECT_TRUE(list().empty());
    }
    {
        // A card announcing more data for ever: the listing still ends.
        VirtualCard card({"--endless", "--slot", "9a=" + rsa.cert_der});
        EXPECT_TRUE(list().empty());
    }
    {
        // Here the listing must not come back empty: the one real certificate, in 9c, is still
        // found and nothing else is added to it.
        VirtualCard card({"--junk", "--chunk", "120", "--slot", "9c=" + rsa.cert_der});
        auto listed = list();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].slot, "9c");
        EXPECT_EQ(listed[0].serial_number, "ff1234");
    }
}

TEST_F(PivTest, SilentCardCountsAsNoCardWithinTheLimit) {
    // The limit is static and so shared by all detectors in the process; the last line sets it to
    // 4000 ms for tests that run afterwards.
    PcscTokenDetector::set_query_limit(std::chrono::milliseconds(1500));
    auto secrets = std::make_shared<platform::MemorySecretItems>();
    KeychainStore store({dir.file("certificates"), secrets, create_token_detector});
    // The identity is imported before the card appears, so the timed part below holds only the two
    // listings.
    ASSERT_TRUE(store.import_p12(brenik::test::read_bytes(certs_test::make_p12(dir, "id", rsa, "pw")), brenik::Secret::from_text("pw")).ok());
    {
        VirtualCard card({"--silent", "--slot", "9a=" + rsa.cert_der});
        const auto start = std::chrono::steady_clock::now();
        auto identities = store.list_identities(kUsageEncryption);
        ASSERT_TRUE(identities.ok());
        ASSERT_EQ(identities->size(), 1u);
        // A silent card counts as an empty reader, hence keychain. StorageType::unknown() is for
        // the case where no detector could be created, as the tests without a working service
        // show.
        EXPECT_EQ((*identities)[0].detail().storage, StorageType::keychain());
        // While that query is still stuck, the next listing does not wait again.
        EXPECT_TRUE(list().empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
    // Once the silent card is gone the stuck query ends, and cards are read again.
    VirtualCard card({"--slot", "9c=" + rsa.cert_der});
    // The stuck query ends some time after its card is gone, so early listings may still be empty.
    // Up to 50 tries with 100 ms between them allow it about 5 seconds.
    std::vector<TokenCertificateInfo> listed;
    for (int i = 0; i < 50 && listed.empty(); ++i) {
        listed = list();
        if (listed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].slot, "9c");
    PcscTokenDetector::set_query_limit(std::chrono::milliseconds(4000));
}

// The card is given only the certificate file while the private keys are imported into the store,
// so the token mark comes from finding the certificate on the card, not from where the key is
// kept.
TEST_F(PivTest, IdentityOnTheCardIsMarkedWithItsSlot) {
    auto secrets = std::make_shared<platform::MemorySecretItems>();
    KeychainStore store({dir.file("certificates"), secrets, create_token_detector});
    for (auto* made : {&rsa, &other}) {
        // Both rounds write the same id.p12, so its bytes are read before the next round
        // overwrites them.
        auto p12 = brenik::test::read_bytes(certs_test::make_p12(dir, "id", *made, "pw"));
        ASSERT_TRUE(store.import_p12(p12, brenik::Secret::from_text("pw")).ok());
    }
    // Lists again through the same store on each call. The second result must change once the card
    // is gone, so a token mark may not be carried over from an earlier listing.
    auto storages = [&] {
        std::vector<StorageType> out;
        auto listed = store.list_identities(kUsageEncryption);
        for (const auto& handle : *listed) out.push_back(handle.detail().storage);
        return out;
    };
    {
        VirtualCard card({"--slot", "9d=" + rsa.cert_der, "--chunk", "200"});
        EXPECT_EQ(storages(), (std::vector<StorageType>{StorageType::token("9d"), StorageType::keychain()}));
    }
    EXPECT_EQ(storages(), (std::vector<StorageType>{StorageType::keychain(), StorageType::keychain()}));
}

// Run by the wrapper with pcscd running but no reader configured.
TEST(NoReader, EmptyListAndKeychainStorage) {
    // A running service without readers still gives a detector, and its empty list is a success.
    // The storage is therefore known to be keychain, not unknown.
    auto detector = create_token_detector();
    ASSERT_NE(detector, nullptr);
    auto listed = detector->list_token_certificates();
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed->empty());

    TempDir dir;
    auto made = certs_test::make_certificate(dir, "id", "-subj /CN=Id");
    KeychainStore store({dir.file("certificates"), std::make_shared<platform::MemorySecretItems>(),
                         create_token_detector});
    ASSERT_TRUE(store.import_p12(brenik::test::read_bytes(certs_test::make_p12(dir, "id", made, "pw")), brenik::Secret::from_text("pw")).ok());
    auto identities = store.list_identities(kUsageEncryption);
    ASSERT_EQ(identities->size(), 1u);
    EXPECT_EQ((*identities)[0].detail().storage, StorageType::keychain());
}

// Run by the wrapper twice: with pcscd stopped (SIGSTOP), and with a socket in its place
// that accepts and never answers. Establishing a context then blocks inside pcsc-lite.
TEST(SilentPcscService, NoDetectorWithinTheLimit) {
    PcscTokenDetector::set_query_limit(std::chrono::milliseconds(1000));
    TempDir dir;
    auto made = certs_test::make_certificate(dir, "id", "-subj /CN=Id");
    // Made before the clock starts, so the time openssl takes does not count against the limit.
    auto p12 = brenik::test::read_bytes(certs_test::make_p12(dir, "id", made, "pw"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(create_token_detector(), nullptr);
    // While that call is still blocked, the next ones give up at once.
    EXPECT_EQ(PcscTokenDetector::establish().error(), BrenikError::Kind::TokenPcscNotAvailable);
    // The store gets the factory function, not a detector, so listing tries to create one itself
    // and must also give up at once. Were all three attempts to wait their full 1000 ms, the 3
    // second bound would be missed.
    KeychainStore store({dir.file("certificates"), std::make_shared<platform::MemorySecretItems>(),
                         create_token_detector});
    ASSERT_TRUE(store.import_p12(p12, brenik::Secret::from_text("pw")).ok());
    auto listed = store.list_identities(kUsageEncryption);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].detail().storage, StorageType::unknown());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Run by the wrapper before pcscd is started.
TEST(NoPcscService, NoDetectorAndUnknownStorage) {
    // The factory reports a missing service as a null pointer, while establish() tells the reason.
    // Listing must still succeed without a detector, but cannot say whether a card holds the
    // certificate, so the storage is unknown.
    EXPECT_EQ(create_token_detector(), nullptr);
    EXPECT_EQ(PcscTokenDetector::establish().error(), BrenikError::Kind::TokenPcscNotAvailable);
    TempDir dir;
    auto made = certs_test::make_certificate(dir, "id", "-subj /CN=Id");
    KeychainStore store({dir.file("certificates"), std::make_shared<platform::MemorySecretItems>(),
                         create_token_detector});
    ASSERT_TRUE(store.import_p12(brenik::test::read_bytes(certs_test::make_p12(dir, "id", made, "pw")), brenik::Secret::from_text("pw")).ok());
    auto listed = store.list_identities(kUsageEncryption);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].detail().storage, StorageType::unknown());
}

}  // namespace
}  // namespace brenik::certificates

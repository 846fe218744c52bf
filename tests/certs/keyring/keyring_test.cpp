// SecretItems and the certificate store over a real Secret Service
// (gnome-keyring in a private D-Bus session, started by run_with_keyring.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "certificates/keychain_store.hpp"
#include "platform/data_folder.hpp"
#include "platform/secret_items.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "test_certificates.hpp"

namespace brenik {
namespace {

using certificates::KeychainStore;
using brenik::test::TempDir;

TEST(SecretService, AddUpdateCopyRemove) {
    auto items = platform::system_secret_items();
    const std::string secret("bin\0ary\xff secret", 15);
    ASSERT_TRUE(items->add_or_update("com.vantorel.radir.test", "user-email", as_bytes(secret)).ok());
    auto copied = items->copy("com.vantorel.radir.test", "user-email");
    ASSERT_TRUE(copied.ok()) << copied.error().display();
    ASSERT_TRUE(*copied);
    EXPECT_EQ((*copied)->text(), secret);

    ASSERT_TRUE(items->add_or_update("com.vantorel.radir.test", "user-email", as_bytes("second")).ok());
    auto second = items->copy("com.vantorel.radir.test", "user-email");
    ASSERT_TRUE(second.ok() && *second);
    EXPECT_EQ((*second)->text(), "second");
    // Items are told apart by both service and account.
    EXPECT_EQ(*items->copy("com.vantorel.radir.test", "user-password"), std::nullopt);
    EXPECT_EQ(*items->copy("other-service", "user-email"), std::nullopt);

    ASSERT_TRUE(items->remove("com.vantorel.radir.test", "user-email").ok());
    EXPECT_EQ(*items->copy("com.vantorel.radir.test", "user-email"), std::nullopt);
    EXPECT_TRUE(items->remove("com.vantorel.radir.test", "user-email").ok());
}

// Hex of the private numbers of an RSA key (d, p, q and the CRT values); the
// modulus is public, it is in the certificate.
std::vector<std::string> private_parts_hex(const std::string& key_pem) {
    std::string out = brenik::test::must_run(
        "/usr/bin/python3 -c \"\n"
        "from cryptography.hazmat.primitives import serialization as s\n"
        "k = s.load_pem_private_key(open('" + key_pem + "','rb').read(), None)\n"
        "n = k.private_numbers()\n"
        "h = lambda v: v.to_bytes((v.bit_length() + 7) // 8, 'big').hex()\n"
        "print(h(n.d)); print(h(n.p)); print(h(n.q)); print(h(n.dmp1)); print(h(n.dmq1)); print(h(n.iqmp))\n\"");
    std::vector<std::string> parts;
    std::string line;
    for (char c : out) {
        if (c == '\n') {
            parts.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    return parts;
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(SecretService, ImportedIdentityKeepsItsKeyOutOfTheDataFolder) {
    TempDir work;
    auto made = certs_test::make_certificate(work, "me", "-subj /CN=Me");
    std::string p12 = certs_test::make_p12(work, "me", made, "pw", "-legacy");

    KeychainStore store;  // the user's store: data folder + Secret Service
    auto imported = store.import_p12(brenik::test::read_bytes(p12), brenik::Secret::from_text("pw"));
    ASSERT_TRUE(imported.ok()) << imported.error().debug_form();

    auto identities = store.list_identities(certificates::kUsageEncryption);
    ASSERT_EQ(identities->size(), 1u);
    std::vector<std::uint8_t> key(32, 0x5a);
    auto wrapped = store.encrypt_with_certificate((*identities)[0], key);
    ASSERT_TRUE(wrapped.ok());
    auto unwrapped = store.decrypt_with_certificate((*identities)[0], *wrapped);
    ASSERT_TRUE(unwrapped.ok()) << unwrapped.error().debug_form();
    EXPECT_EQ(*unwrapped, key);

    // No private number appears in any file of the data
    // folder (the whole XDG data home, the keyring's own file included).
    std::string data_home = std::filesystem::path(platform::app_data_folder()).parent_path();
    ASSERT_TRUE(std::filesystem::exists(platform::app_data_folder() + "/certificates"));
    std::vector<std::vector<std::uint8_t>> needles;
    for (const std::string& hex : private_parts_hex(made.key_pem)) {
        auto bytes = from_hex(hex);
        // Any 24-byte window of each part, so a partial copy is found too.
        for (std::size_t i = 0; i + 24 <= bytes.size(); i += 24) {
            needles.emplace_back(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + 24));
        }
    }
    ASSERT_GT(needles.size(), 20u);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_home)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        auto content = brenik::test::read_bytes(entry.path());
        for (const auto& needle : needles) {
            EXPECT_EQ(std::search(content.begin(), content.end(), needle.begin(), needle.end()), content.end())
                << "private key bytes in " << entry.path();
        }
    }
    EXPECT_GE(files, 1u);
}

void lock_login_collection() {
    brenik::test::must_run(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
}

// Run by the wrapper in a session of its own, whose prompter counts the prompts in the file
// named by BRENIK_PROMPT_COUNT and dismisses them, or types the password written beside it.
TEST(LockedSecretService, ADismissedUnlockPromptEndsTheCallsKeyUses) {
    const char* count_file = std::getenv("BRENIK_PROMPT_COUNT");
    ASSERT_TRUE(count_file) << "run under run_with_keyring.sh";
    auto prompts_shown = [&] { return std::stoi(brenik::test::must_run(std::string("cat ") + count_file)); };
    ASSERT_EQ(prompts_shown(), 0);
    TempDir work;
    certificates::KeychainStoreConfig config;
    config.folder = work.path() + "/certificates";
    config.secrets = platform::system_secret_items();
    std::vector<std::uint8_t> wrapped;
    {
        KeychainStore store(config);
        for (const char* name : {"ann", "bob", "eve"}) {
            auto made = certs_test::make_certificate(work, name, std::string("-subj /CN=") + name);
            ASSERT_TRUE(store.import_p12(brenik::test::read_bytes(certs_test::make_p12(work, name, made, "pw")), brenik::Secret::from_text("pw")).ok());
        }
        auto identities = store.list_identities(certificates::kUsageEncryption);
        ASSERT_EQ(identities->size(), 3u);
        wrapped = *store.encrypt_with_certificate(identities->back(), std::vector<std::uint8_t>(32, 0x5a));
    }
    lock_login_collection();

    // One call tries each identity's key on both wrapped keys of a document, as a decryption
    // does: the first key use asks to unlock; once dismissed, the others fail without asking.
    for (int call = 1; call <= 2; ++call) {
        KeychainStore store(config);
        auto identities = store.list_identities(certificates::kUsageEncryption);
        ASSERT_EQ(identities->size(), 3u);
        for (const auto& identity : *identities) {
            for (int attempt = 0; attempt < 2; ++attempt) {
                auto unwrapped = store.decrypt_with_certificate(identity, wrapped);
                ASSERT_FALSE(unwrapped.ok());
                EXPECT_EQ(unwrapped.error(), BrenikError::Kind::CertificatePrivateKeyExtract);
            }
        }
        EXPECT_EQ(prompts_shown(), call) << "a new call asks again, once";
    }

    // A call whose user types the password: one prompt, and the key is at hand.
    std::ofstream(std::string(count_file) + ".answer") << "pw";
    KeychainStore store(config);
    auto identities = store.list_identities(certificates::kUsageEncryption);
    ASSERT_EQ(identities->size(), 3u);
    EXPECT_EQ(store.decrypt_with_certificate(identities->front(), wrapped).error(),
              BrenikError::Kind::CertificateDecryptData);  // its own key, not the one that wrapped
    auto unwrapped = store.decrypt_with_certificate(identities->back(), wrapped);
    ASSERT_TRUE(unwrapped.ok()) << unwrapped.error().debug_form();
    EXPECT_EQ(*unwrapped, std::vector<std::uint8_t>(32, 0x5a));
    EXPECT_EQ(prompts_shown(), 3);
}

// The Secret Service deletes only unlocked items: a removal unlocks a locked one first, as a read
// does, with one prompt; a dismissed prompt fails the removal and the item stays.
TEST(LockedSecretService, RemovingALockedItemUnlocksItFirst) {
    const char* count_file = std::getenv("BRENIK_PROMPT_COUNT");
    ASSERT_TRUE(count_file) << "run under run_with_keyring.sh";
    const std::string answer = std::string(count_file) + ".answer";
    auto prompts_shown = [&] { return std::stoi(brenik::test::must_run(std::string("cat ") + count_file)); };
    auto items = platform::system_secret_items();
    std::remove(answer.c_str());
    ASSERT_TRUE(items->add_or_update("com.vantorel.radir.test", "removed", as_bytes("kept while locked")).ok());
    const int before = prompts_shown();

    lock_login_collection();
    Status dismissed = items->remove("com.vantorel.radir.test", "removed");
    ASSERT_FALSE(dismissed.ok()) << "a locked item was reported removed";
    EXPECT_EQ(prompts_shown(), before + 1);

    std::ofstream(answer) << "pw";
    auto kept = items->copy("com.vantorel.radir.test", "removed");
    ASSERT_TRUE(kept.ok() && *kept) << (kept.ok() ? std::string("no item") : kept.error().display());
    EXPECT_EQ((*kept)->text(), "kept while locked");
    EXPECT_EQ(prompts_shown(), before + 2);

    lock_login_collection();
    ASSERT_TRUE(items->remove("com.vantorel.radir.test", "removed").ok());
    EXPECT_EQ(prompts_shown(), before + 3);
    EXPECT_EQ(*items->copy("com.vantorel.radir.test", "removed"), std::nullopt);
    EXPECT_TRUE(items->remove("com.vantorel.radir.test", "removed").ok());  // nothing left: no prompt
    EXPECT_EQ(prompts_shown(), before + 3);
    std::remove(answer.c_str());
}

// Run by the wrapper with a session bus address that leads nowhere.
TEST(NoSecretService, WritesFailReadsFindNothingImportsFail) {
    auto items = platform::system_secret_items();
    Status stored = items->add_or_update("com.vantorel.radir.test", "user-email", as_bytes("x"));
    ASSERT_FALSE(stored.ok());
    EXPECT_FALSE(stored.error().text().empty());
    EXPECT_FALSE(items->copy("com.vantorel.radir.test", "user-email").ok());

    TempDir work;
    auto made = certs_test::make_certificate(work, "me", "-subj /CN=Me");
    KeychainStore store;
    auto imported = store.import_p12(brenik::test::read_bytes(certs_test::make_p12(work, "me", made, "pw")), brenik::Secret::from_text("pw"));
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error(), BrenikError::Kind::CertificateImport);
    EXPECT_TRUE(store.list_identities(certificates::kUsageAny)->empty());
}

}  // namespace
}  // namespace brenik

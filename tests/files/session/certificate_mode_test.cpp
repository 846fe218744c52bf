// Certificate mode through the command bodies with the real certificate store: identities
// and certificates made by openssl, imported as PKCS#12 and DER, private keys kept by a
// real gnome-keyring; the unwrapping runs on the command's worker thread, never the main loop's.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "certificates/certificate_store.hpp"
#include "certificates/keychain_store.hpp"
#include "support/commands/command_calls.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "commands/command_bodies.hpp"
#include "commands/encrypt_commands.hpp"
#include "models/brenik_doc.hpp"
#include "session.hpp"

namespace fs = std::filesystem;
using namespace vantorel_vault_lib;
using namespace vantorel_vault_lib::commands;
using brenik::test::TempDir;
using nlohmann::json;

namespace {

// The two certificate-decryption commands as the page calls them.
Reply decrypt_with_certificate(const std::string& file, const std::string& serial, const std::string& common_name,
                               const std::optional<std::string>& output, const char* password = nullptr) {
    // An absent output or password is left out of the object instead of being sent as null, so the
    // command meets a missing key here.
    json args = {{"filePath", file}, {"certificateSerialNumber", serial}, {"certificateCommonName", common_name}};
    if (output) args["outputPath"] = *output;
    if (password) args["certificatePassword"] = password;
    return brenik::test::command_reply("decrypt_file_with_certificate", std::move(args));
}

// Names no certificate, so the command itself has to find an identity in the store that opens the
// file.
Reply decrypt_with_any_certificate(const std::string& file, const std::optional<std::string>& output) {
    json args = {{"filePath", file}};
    if (output) args["outputPath"] = *output;
    return brenik::test::command_reply("decrypt_file_with_any_certificate", std::move(args));
}

// The pair that names a certificate in the settings, in CertificateParams and in the decryption
// command. It is filled from what the store reports after an import, so later lookups use the
// store's own spelling of the serial number.
struct Person {
    std::string serial;
    std::string common_name;
};

// Reads the file as text and converts it char by char to the unsigned bytes that the import
// functions are given.
std::vector<std::uint8_t> bytes_of(const std::string& path) {
    std::string s = brenik::test::read_file(path);
    return {s.begin(), s.end()};
}

// A self-signed RSA certificate for key encipherment; as an identity (PKCS#12 with its key)
// or as a public certificate only.
Person make_and_import(const TempDir& dir, const std::string& name, bool identity) {
    const std::string key = dir / (name + ".key"), pem = dir / (name + ".pem"), der = dir / (name + ".der");
    // With -nodes the key is written unencrypted, so the PKCS#12 export below needs no passphrase
    // to read it. The key size matters too: the round-trip test checks the length of a 2048-bit
    // wrapping. The names contain a space, which is fine because each argument is its own list
    // element.
    EXPECT_EQ(brenik::test::run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
                               "-days", "3", "-subj", "/CN=" + name + "/O=Vault Tests/C=FR", "-addext",
                               "keyUsage=critical,keyEncipherment,digitalSignature"},
                              nullptr, true),
              0);
    EXPECT_EQ(brenik::test::run_program({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", der}), 0);
    brenik::certificates::KeychainStore store;
    if (identity) {
        const std::string p12 = dir / (name + ".p12");
        EXPECT_EQ(brenik::test::run_program({"openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-out", p12, "-passout",
                                   "pass:pw"},
                                  nullptr, true),
                  0);
        // The password has to match the pass:pw given to the export above.
        auto imported = store.import_p12(bytes_of(p12), brenik::Secret::from_text("pw"));
        EXPECT_TRUE(imported.ok()) << (imported.ok() ? "" : imported.error().display());
        return {imported.value().detail().serial_number, imported.value().detail().common_name};
    }
    // Here the store gets the certificate alone and the private key stays behind in the temporary
    // folder. Files can then be encrypted for this person, but no identity in the store can open
    // them.
    auto imported = store.import_certificate_der(bytes_of(der));
    EXPECT_TRUE(imported.ok());
    return {imported.value().detail().serial_number, imported.value().detail().common_name};
}

// Key generation is slow, so the three people are made once and shared by the whole suite: a
// sender and a recipient with private keys in the store, and an outsider known by certificate
// alone. Tests must leave these statics and the store entries as they found them.
class CertificateMode : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the main loop nothing is created and keys_ stays null. SetUp then skips the
        // tests, so none of them sees the empty Person values, and deleting the null pointer at
        // teardown does nothing.
        if (!files_session::g_main_loop_running) return;
        keys_ = new TempDir;
        sender_ = make_and_import(*keys_, "Sender One", true);
        recipient_ = make_and_import(*keys_, "Recipient Two", true);
        outsider_ = make_and_import(*keys_, "Outsider Three", false);
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    void SetUp() override {
        if (!files_session::g_main_loop_running) GTEST_SKIP();
    }

    // Without a sender the two my_id fields keep their defaults, which the encryption treats as
    // nobody configured. A sender that is given is not checked here, so tests can pass one that
    // the store does not hold.
    static VaultSettings settings_with_sender(std::optional<Person> sender, const char* cipher = "AES-GCM_AAD_256",
                                              const char* format = "cry") {
        VaultSettings s;
        s.cipher_algo = cipher;
        s.encrypted_file_format = format;
        s.encryption_mode = "CERTIFICATE";
        if (sender) {
            s.my_id_serial_number = sender->serial;
            s.my_id_common_name = sender->common_name;
        }
        return s;
    }

    // Calls the command body directly and hands it the settings through a callback, so a test can
    // vary cipher, format and sender without touching a settings file.
    static Reply encrypt(const VaultSettings& s, const std::string& path, std::optional<CertificateParams> params,
                         std::optional<std::string> output = std::nullopt) {
        return encrypt_commands::encrypt_file_with_settings([&] { return s; }, path, output, params, "CERTIFICATE");
    }

    static CertificateParams to(const Person& p) { return {p.serial, p.common_name}; }

    static TempDir* keys_;
    static Person sender_, recipient_, outsider_;
};

TempDir* CertificateMode::keys_ = nullptr;
Person CertificateMode::sender_, CertificateMode::recipient_, CertificateMode::outsider_;

// Cuts the JSON header off the front of a .cry file. The header is indented, so the closing brace
// of a nested object has spaces before it, and the first newline directly followed by a brace ends
// the outer object; + 2 keeps those two characters. If there is no such place, npos + 2 wraps to 1
// and parsing the single character left throws.
json header_of(const std::string& cry) {
    std::string bytes = brenik::test::read_file(cry);
    return json::parse(bytes.substr(0, bytes.find("\n}") + 2));
}

}  // namespace

TEST_F(CertificateMode, RoundTripsEveryFormForSenderAndRecipient) {
    // Two ciphers, three sizes and two formats give 12 documents, each opened four times.
    for (const char* cipher : {"AES-GCM_AAD_256", "CHACHA20-POLY1305"}) {
        // The sizes are an empty file, exactly 3 MiB (3 * 1024 * 1024 = 3145728) and one byte
        // more. The last one crosses the limit above which the header gains two members.
        for (std::size_t size : {std::size_t{0}, std::size_t{3145728}, std::size_t{3145729}}) {
            for (const char* format : {"cry", "zip"}) {
                const std::string label = std::string(cipher) + " " + std::to_string(size) + " " + format;
                // A fresh folder for each combination keeps the default output names free of
                // leftovers from the one before.
                TempDir dir;
                const std::string plain = brenik::test::pseudo_random_text(size, 3);
                brenik::test::write_file(dir / "doc.bin", plain);
                Reply made = encrypt(settings_with_sender(sender_, cipher, format), dir / "doc.bin", to(recipient_));
                ASSERT_TRUE(made["success"].get<bool>()) << label << made.dump();
                // No password is generated in this mode, and the reply says so with an empty
                // string, not null.
                EXPECT_EQ(made["password"], "") << label;
                const std::string output = made["outputPath"];
                // No output path was given, so the name is derived: doc.bin becomes
                // vantorel_doc.cry or vantorel_doc.zip next to the input.
                EXPECT_EQ(output, dir / (std::string("vantorel_doc.") + format));

                if (std::string(format) == "cry") {
                    json h = header_of(output);
                    EXPECT_EQ(h["encryptionMode"], "CERTIFICATE");
                    // The key is wrapped with certificates and not derived from a password, so the
                    // derivation members must be absent altogether.
                    EXPECT_FALSE(h.contains("salt"));
                    EXPECT_FALSE(h.contains("pbkdf"));
                    // Must be an assertion that stops the test: get<std::string>() below throws if
                    // the entry is null.
                    ASSERT_TRUE(h["kewc"]["me"].is_string());
                    // An RSA wrapping is as long as the modulus: 2048 bits are 256 bytes, and
                    // Base64 turns those into 4 * ceil(256 / 3) = 4 * 86 = 344 characters.
                    EXPECT_EQ(h["kewc"]["me"].get<std::string>().size(), 344u) << "a 2048-bit wrapping";
                    EXPECT_NE(h["kewc"]["me"], h["kewc"]["recipient"]);
                    EXPECT_EQ(h.size(), size > 3145728 ? 11u : 9u);
                }

                // Moves the original out of the way so that the name doc.bin is free again for the
                // last decryption, which uses the stored name.
                fs::rename(dir / "doc.bin", dir / "original.bin");
                struct Opener {
                    const char* who;
                    std::function<Reply(const std::string&)> open;
                };
                // The sender's opener also passes a certificate password, which must make no
                // difference for an identity that is already in the store.
                const Opener openers[] = {
                    {"recipient by name",
                     [&](const std::string& out) {
                         return decrypt_with_certificate(output, recipient_.serial, recipient_.common_name, out);
                     }},
                    {"sender by name",
                     [&](const std::string& out) {
                         return decrypt_with_certificate(output, sender_.serial, sender_.common_name, out, "ignored");
                     }},
                    {"any identity",
                     [&](const std::string& out) {
                         return decrypt_with_any_certificate(output, out);
                     }},
                };
                for (const auto& opener : openers) {
                    Reply back = opener.open(dir / "back.bin");
                    ASSERT_TRUE(back["success"].get<bool>()) << label << " " << opener.who << back.dump();
                    EXPECT_EQ(back["fileName"], "doc.bin");
                    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, up to
                    // 3 MiB each, on a mismatch.
                    EXPECT_TRUE(brenik::test::read_file(dir / "back.bin") == plain) << label << " " << opener.who;
                    // Removed so that the next opener has to write the file itself and cannot pass
                    // on an earlier result.
                    fs::remove(dir / "back.bin");
                }
                // The default name: the stored name next to the input.
                Reply named = decrypt_with_any_certificate(output, std::nullopt);
                EXPECT_EQ(named["outputPath"], dir.file("doc.bin")) << named.dump();
            }
        }
    }
}

// Runs through the combinations of configured sender and given recipient, and checks which entries
// of kewc get filled, or which error comes back with nothing written.
TEST_F(CertificateMode, WhoTheKeyIsWrappedFor) {
    TempDir dir;
    brenik::test::write_file(dir / "in.txt", "certificate mode");
    struct Case {
        const char* label;
        std::optional<Person> sender;
        std::optional<CertificateParams> params;
        const char* error_key;  // nullptr: success
        const char* error_message;
        int me;  // success only: 1 me set, 0 me null; -1 me equals recipient
    };
    // A well-formed pair that no import in this suite produced, standing for a sender whose
    // certificate has left the store.
    const Person gone{"0badc0de", "Nobody Here"};
    // The serial number is right and the name differs in case alone, so a match on the serial
    // number or a case-insensitive one would wrongly find the sender.
    const Person wrong_case{sender_.serial, "sender one"};
    // A missing sender is tolerated while a recipient is found: me is then null. It becomes an
    // error when nobody else is left. An unknown recipient is refused even though the sender could
    // be used, and a recipient with an empty name counts as not given.
    const std::vector<Case> cases = {
        {"sender only", sender_, std::nullopt, nullptr, nullptr, -1},
        {"sender and recipient", sender_, to(recipient_), nullptr, nullptr, 1},
        {"recipient only", std::nullopt, to(recipient_), nullptr, nullptr, 0},
        {"sender gone, recipient found", gone, to(recipient_), nullptr, nullptr, 0},
        {"nothing", std::nullopt, std::nullopt, "certificateRequired",
         "At least one certificate (sender or recipient) is required", 0},
        {"half-filled recipient", std::nullopt, CertificateParams{recipient_.serial, ""}, "certificateRequired",
         "At least one certificate (sender or recipient) is required", 0},
        {"sender gone alone", gone, std::nullopt, "senderCertificateNotFound",
         "Sender certificate not found (expired or removed)", 0},
        {"sender name differs in case", wrong_case, std::nullopt, "senderCertificateNotFound",
         "Sender certificate not found (expired or removed)", 0},
        {"recipient unknown", sender_, CertificateParams{std::string("0102"), std::string("Stranger")},
         "recipientCertificateNotFound", "Recipient certificate not found", 0},
    };
    for (const auto& c : cases) {
        Reply r = encrypt(settings_with_sender(c.sender), dir / "in.txt", c.params);
        if (c.error_key) {
            EXPECT_EQ(r["errorKey"], c.error_key) << c.label << r.dump();
            EXPECT_EQ(r["errorMessage"], c.error_message) << c.label;
            // Holds because successful cases delete their two files at the end of the loop; a
            // leftover would fail the next refusal.
            EXPECT_EQ(dir.names(), (std::set<std::string>{"in.txt"})) << c.label << ": nothing written";
            continue;
        }
        ASSERT_TRUE(r["success"].get<bool>()) << c.label << r.dump();
        json kewc = header_of(r["outputPath"])["kewc"];
        // With the sender alone, the same wrapped text stands in both entries, so a reader of the
        // recipient entry still finds a usable key.
        if (c.me == -1) {
            EXPECT_EQ(kewc["me"], kewc["recipient"]) << c.label;
        } else if (c.me == 0) {
            EXPECT_TRUE(kewc["me"].is_null()) << c.label;
        } else {
            EXPECT_TRUE(kewc["me"].is_string() && kewc["me"] != kewc["recipient"]) << c.label;
        }
        // Whoever the key was wrapped for can open it.
        Reply back = decrypt_with_any_certificate(r["outputPath"], dir / "back.txt");
        EXPECT_TRUE(back["success"].get<bool>()) << c.label << back.dump();
        // Both files go before the next case, which uses the same default output name and the same
        // back.txt.
        fs::remove(std::string(r["outputPath"]));
        fs::remove(dir / "back.txt");
    }
}

TEST_F(CertificateMode, DecryptionRefusals) {
    TempDir dir;
    brenik::test::write_file(dir / "in.txt", "for the outsider only");
    // Wrapped only for a certificate whose private key nobody here holds.
    Reply outsider_only = encrypt(settings_with_sender(std::nullopt), dir / "in.txt", to(outsider_), dir / "o.cry");
    ASSERT_TRUE(outsider_only["success"].get<bool>()) << outsider_only.dump();
    // With no sender configured, the recipient's wrapping is the sole one in the file, so the
    // sender's identity must fail on it.
    Reply recipient_only = encrypt(settings_with_sender(std::nullopt), dir / "in.txt", to(recipient_), dir / "r.cry");
    ASSERT_TRUE(recipient_only["success"].get<bool>());
    VaultSettings password_settings;
    password_settings.pbkdf_algo = "ARGON2id";
    Reply password_doc = encrypt_commands::encrypt_file_with_settings(
        [&] { return password_settings; }, dir / "in.txt", dir / "p.cry", std::nullopt, "PASSWORD");
    ASSERT_TRUE(password_doc["success"].get<bool>());
    // Takes a valid certificate-mode header and blanks both entries, so the mode check passes and
    // the missing key is what gets reported.
    json no_key = header_of(dir / "r.cry");
    no_key["kewc"] = {{"me", nullptr}, {"recipient", ""}};
    brenik::test::write_file(dir / "nokey.cry", no_key.dump(2));
    // Taken after all the input files exist. The refused calls below give no output path, so a
    // stray output under the default name would land in this folder and change the list.
    const auto before = dir.names();

    struct Case {
        const char* label;
        std::function<Reply()> call;
        const char* key;
        const char* message;
    };
    const Case cases[] = {
        {"password file, named", [&] { return decrypt_with_certificate(dir / "p.cry", sender_.serial, sender_.common_name, std::nullopt); },
         "invalidFormat", "File is not in certificate mode"},
        {"password file, any", [&] { return decrypt_with_any_certificate(dir / "p.cry", std::nullopt); },
         "invalidFormat", "File is not in certificate mode"},
        {"no wrapped key", [&] { return decrypt_with_any_certificate(dir / "nokey.cry", std::nullopt); },
         "invalidFormat", "No KEWC (encrypted key) found in file"},
        {"unknown identity", [&] { return decrypt_with_certificate(dir / "r.cry", "0102", "Stranger", std::nullopt); },
         "BRENIK_ERROR_CERTIFICATE_NOT_FOUND", "Certificate not found"},
        {"identity it was not wrapped for", [&] { return decrypt_with_certificate(dir / "r.cry", sender_.serial, sender_.common_name, std::nullopt); },
         "certificateDecryptionFailed", "Failed to decrypt KEWC with this identity"},
        {"no identity can open it", [&] { return decrypt_with_any_certificate(dir / "o.cry", std::nullopt); },
         "certificateDecryptionFailed", "Decryption failed with all available identities"},
        {"missing file", [&] { return decrypt_with_any_certificate(dir / "none.cry", std::nullopt); },
         "fileNotFound", "File not found"},
    };
    for (const auto& c : cases) {
        Reply r = c.call();
        EXPECT_EQ(r["success"], false) << c.label;
        EXPECT_EQ(r["errorKey"], c.key) << c.label << r.dump();
        EXPECT_EQ(r["errorMessage"], c.message) << c.label;
        EXPECT_EQ(dir.names(), before) << c.label << ": no output";
    }

    // An empty store: no identity at all.
    TempDir empty;
    // Replaces the store for the commands with one over an empty folder, while the identities of
    // the suite stay untouched in the usual one. The factory holds its own copy of the path, since
    // it is called later and on demand.
    brenik::certificates::set_store_factory([folder = empty.path()]() -> brenik::Result<std::unique_ptr<brenik::certificates::CertificateStore>> {
        auto config = brenik::certificates::default_keychain_store_config();
        config.folder = folder;
        return std::unique_ptr<brenik::certificates::CertificateStore>(
            new brenik::certificates::KeychainStore(std::move(config)));
    });
    Reply none = decrypt_with_any_certificate(dir / "r.cry", std::nullopt);
    Reply named = decrypt_with_certificate(dir / "r.cry", recipient_.serial, recipient_.common_name, std::nullopt);
    // The replacement is shared state: it has to be dropped before another test needs the imported
    // identities.
    brenik::certificates::set_store_factory({});
    // The two commands report an empty store differently: the search has its own error, while the
    // named lookup answers as for an unknown certificate.
    EXPECT_EQ(none["errorKey"], "noIdentityFound");
    EXPECT_EQ(none["errorMessage"], "No identity certificates found");
    EXPECT_EQ(named["errorKey"], "BRENIK_ERROR_CERTIFICATE_NOT_FOUND");
}

// Edits the recipient entry of a finished document and checks that a bad one does not keep the
// sender from opening it through me.
TEST_F(CertificateMode, RecipientEntryFirstThenOwnEntry) {
    TempDir dir;
    brenik::test::write_file(dir / "in.txt", "either entry opens it");
    Reply made = encrypt(settings_with_sender(sender_), dir / "in.txt", to(recipient_), dir / "both.cry");
    ASSERT_TRUE(made["success"].get<bool>()) << made.dump();
    const json original = header_of(dir / "both.cry");

    struct Case {
        const char* label;
        json recipient;           // the edited `recipient` entry
        bool sender_opens;        // with the sender's identity
        bool recipient_opens;     // with the recipient's identity
    };
    // In the third case both entries hold the sender's wrapping, which shuts the recipient out.
    // The last case changes nothing and shows that parsing and writing the header again does no
    // harm by itself, so the failures above it come from the edit.
    const Case cases[] = {
        {"recipient entry empty", "", true, false},
        {"recipient entry not Base64", "@@@@", true, false},
        {"recipient entry wrapped for someone else", original["kewc"]["me"], true, false},
        {"both entries as made", original["kewc"]["recipient"], true, true},
    };
    for (const auto& c : cases) {
        json h = original;
        h["kewc"]["recipient"] = c.recipient;
        // The header alone is a complete document here: for a file this small the encrypted
        // content is inside the JSON, as the successful cases show.
        brenik::test::write_file(dir / "edited.cry", h.dump(2));
        for (const Person* who : {&sender_, &recipient_}) {
            // Comparing addresses tells the two people apart and picks the matching column of the
            // table.
            const bool want = who == &sender_ ? c.sender_opens : c.recipient_opens;
            Reply r = decrypt_with_certificate(dir / "edited.cry", who->serial, who->common_name, dir / "out.txt");
            EXPECT_EQ(r["success"], want) << c.label << " " << who->common_name << r.dump();
            if (want) {
                EXPECT_EQ(brenik::test::read_file(dir / "out.txt"), "either entry opens it") << c.label;
            } else {
                EXPECT_EQ(r["errorKey"], "certificateDecryptionFailed") << c.label;
                EXPECT_EQ(r["errorMessage"], "Failed to decrypt KEWC with this identity") << c.label;
            }
            // Runs after failures too: fs::remove returns false for a missing file and does not
            // throw. Without it, an old out.txt could satisfy the next comparison.
            fs::remove(dir / "out.txt");
        }
    }
}

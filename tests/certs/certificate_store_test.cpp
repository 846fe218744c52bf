/*
 * Runs the certificate store against a temporary folder, an in-memory secret store and a scripted
 * smart-card detector. The tests make certificates and PKCS#12 archives, import them, and then
 * look at the returned handles, the listings, and the number of files and secrets left behind.
 * Each call on the store goes through a newly built object, so whatever a later call finds must
 * have come from the folder or the shared secrets. The last tests wrap and unwrap a key with an
 * imported identity and compare the results with the openssl command.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "certificates/keychain_store.hpp"
#include "certificates/x509_reading.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "test_certificates.hpp"

namespace brenik::certificates {
namespace {

using certs_test::MadeCertificate;
using brenik::test::TempDir;
using brenik::test::shell_quote;
using Kind = BrenikError::Kind;
using Bytes = std::vector<std::uint8_t>;

// Stands in for a card reader by giving the same prepared answer on each call. The answer may be a
// list or an error kind, because both convert to the result type.
class FixedDetector : public TokenDetector {
public:
    explicit FixedDetector(Result<std::vector<TokenCertificateInfo>> listed) : listed_(std::move(listed)) {}
    Result<std::vector<TokenCertificateInfo>> list_token_certificates() override { return listed_; }

private:
    Result<std::vector<TokenCertificateInfo>> listed_;
};

class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    // Shared with each store built below, so a private key saved by one store is there for the
    // next. Tests also use it to count keys and to simulate a failing secret service.
    std::shared_ptr<platform::MemorySecretItems> secrets = std::make_shared<platform::MemorySecretItems>();
    // Empty unless a test assigns it. The value is read when store() runs, so it has to be set
    // before that call.
    std::function<std::unique_ptr<TokenDetector>()> detector_factory;

    // Builds a new store each time, with the current secrets and detector factory. Tests can
    // therefore swap either between two calls.
    KeychainStore store() {
        return KeychainStore({dir.file("data/certificates"), secrets, detector_factory});
    }
    std::size_t stored_files() {
        std::error_code ignored;
        // A refused import may leave no folder at all, which counts as zero files.
        if (!std::filesystem::exists(dir.file("data/certificates"))) return 0;
        std::size_t count = 0;
        for (auto& entry : std::filesystem::directory_iterator(dir.file("data/certificates"), ignored)) {
            (void)entry;
            ++count;
        }
        return count;
    }
    // The name becomes the common name and is quoted for the shell. The options are appended
    // unquoted, so one string can hold several of them.
    MadeCertificate identity_cert(const std::string& name, const std::string& options = "") {
        return certs_test::make_certificate(dir, name, "-subj " + shell_quote("/CN=" + name) + " " + options);
    }
    // Packs the certificate with its key under the password pw, then imports it with the same
    // password, so the returned handle has a private key behind it.
    CertificateHandle import_identity(const MadeCertificate& made, const std::string& name) {
        auto imported = store().import_p12(brenik::test::read_bytes(certs_test::make_p12(dir, name, made, "pw")), brenik::Secret::from_text("pw"));
        EXPECT_TRUE(imported.ok()) << name;
        return std::move(*imported);
    }
};

TEST_F(StoreTest, DetailReadsNamesInAnyDirectoryStringSerialAndEmail) {
    auto made = certs_test::make_certificate(
        dir, "zoe",
        "-utf8 -set_serial 0x8f3a -subj " + shell_quote("/C=FR/O=Acmé/CN=Zoé Martin/GN=Zoé/SN=Martin") +
            " -addext subjectAltName=email:zoe@example.org,email:other@example.org");
    // Two email addresses are present and the first one is kept. The issuer fields match the
    // subject's values, as in a self-signed certificate.
    CertificateDetail detail = KeychainStore::extract_detail(made.der());
    EXPECT_EQ(detail.serial_number, "8f3a");
    EXPECT_EQ(detail.common_name, "Zoé Martin");
    EXPECT_EQ(detail.first_name, "Zoé");
    EXPECT_EQ(detail.last_name, "Martin");
    EXPECT_EQ(detail.issuer_country, "FR");  // a PrintableString
    EXPECT_EQ(detail.issuer_organization, "Acmé");
    EXPECT_EQ(detail.issuer_name, "Zoé Martin");
    EXPECT_EQ(detail.email_address, std::optional<std::string>("zoe@example.org"));
    EXPECT_EQ(detail.storage, StorageType::unknown());
    EXPECT_EQ(detail.id.size(), 36u);

    // PrintableString CN, BMPString organisation, the later of two common names,
    // no subjectAltName; then a zero serial.
    auto odd = certs_test::make_python_certificate(
        dir, "odd",
        "[A(NameOID.COMMON_NAME, 'first'), A(NameOID.COMMON_NAME, 'Printable Name', _ASN1Type.PrintableString)]",
        "[A(NameOID.COUNTRY_NAME, 'DE'), A(NameOID.ORGANIZATION_NAME, 'Bmp Örg', _ASN1Type.BMPString)]",
        -1, 30, "", 5);
    detail = KeychainStore::extract_detail(odd.der());
    EXPECT_EQ(detail.common_name, "Printable Name");
    EXPECT_EQ(detail.issuer_organization, "Bmp Örg");
    EXPECT_EQ(detail.issuer_country, "DE");
    // Serial 5 is written as two hex digits per byte, which gives 05 and not 5.
    EXPECT_EQ(detail.serial_number, "05");
    EXPECT_FALSE(detail.email_address.has_value());
    auto zero = certs_test::make_certificate(dir, "zero", "-set_serial 0 -subj /CN=zero");
    EXPECT_EQ(KeychainStore::extract_detail(zero.der()).serial_number, "00");

    // No common name: the one-line subject text; garbage: an empty record.
    auto nameless = certs_test::make_certificate(dir, "nameless", "-subj /O=Only");
    EXPECT_EQ(KeychainStore::extract_detail(nameless.der()).common_name, "O=Only");
    // Extraction has no error result: unreadable bytes give a record with empty text fields, so a
    // caller can't detect bad input from a failure here.
    CertificateDetail bad = KeychainStore::extract_detail(Bytes{1, 2, 3});
    EXPECT_EQ(bad.serial_number, "");
    EXPECT_EQ(bad.common_name, "");
}

TEST_F(StoreTest, HighBitSerialHasNoLeadingZeroAndExpiryRules) {
    // DER integers are signed, so FF01 is stored as 00 FF 01 to stay positive. The text form must
    // drop that padding byte.
    auto made = identity_cert("high", "-set_serial 0xFF01");
    EXPECT_EQ(KeychainStore::extract_detail(made.der()).serial_number, "ff01");
    EXPECT_TRUE(validate_certificate_not_expired(made.der()).ok());
    auto expired = certs_test::make_python_certificate(dir, "expired", "[A(NameOID.COMMON_NAME, 'old')]",
                                                       "[A(NameOID.COMMON_NAME, 'old')]", -30, -1);
    EXPECT_EQ(validate_certificate_not_expired(expired.der()).error(), Kind::CertificateExpired);
    // The validity period has not begun yet, and the certificate still passes: the check concerns
    // the end date.
    auto future = certs_test::make_python_certificate(dir, "future", "[A(NameOID.COMMON_NAME, 'new')]",
                                                      "[A(NameOID.COMMON_NAME, 'new')]", 5, 30);
    EXPECT_TRUE(validate_certificate_not_expired(future.der()).ok());
    // The two bytes announce a sequence of three more bytes that do not follow, so parsing fails
    // before any date is compared.
    EXPECT_EQ(validate_certificate_not_expired(Bytes{0x30, 0x03}).error(), Kind::CertificateX509ParseError);
}

TEST_F(StoreTest, ImportDerTwiceKeepsOneFileAndRefusesExpiredOrGarbage) {
    auto made = identity_cert("plain");
    auto first = store().import_certificate_der(made.der());
    auto second = store().import_certificate_der(made.der());
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_FALSE(first->is_identity());
    // Each import hands back a record with its own id even though the stored file is the same. The
    // id therefore can't serve to recognise a certificate across imports.
    EXPECT_NE(first->detail().id, second->detail().id);
    // Levels the one field that is meant to differ, so the next line can compare all the others at
    // once.
    second->detail().id = first->detail().id;
    EXPECT_EQ(first->detail(), second->detail());
    EXPECT_EQ(stored_files(), 1u);

    struct stat info{};
    ASSERT_EQ(::stat(dir.file("data/certificates").c_str(), &info), 0);
    // The mask removes the file type bits and keeps the permissions: the owner has full access,
    // group and others none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto expired = certs_test::make_python_certificate(dir, "expired", "[A(NameOID.COMMON_NAME, 'old')]",
                                                       "[A(NameOID.COMMON_NAME, 'old')]", -30, -1);
    EXPECT_EQ(store().import_certificate_der(expired.der()).error(), Kind::CertificateExpired);
    EXPECT_EQ(store().import_certificate_der(Bytes{}).error(), Kind::CertificateX509ParseError);
    // Read as DER this is a sequence of 0x30, or 48, bytes, with 38 left after tag and length.
    EXPECT_EQ(store().import_certificate_der(Bytes(40, 0x30)).error(), Kind::CertificateX509ParseError);
    EXPECT_EQ(stored_files(), 1u);
}

TEST_F(StoreTest, ImportThatCannotBeStoredIsAFailure) {
    auto made = identity_cert("blocked");
    // A regular file named data blocks the creation of data/certificates beneath it, so each write
    // of a certificate must fail.
    brenik::test::write_file(dir.file("data"), "a file where the folder should be");
    EXPECT_EQ(store().import_certificate_der(made.der()).error(), Kind::CertificateImport);
    auto p12 = brenik::test::read_bytes(certs_test::make_p12(dir, "blocked", made, "pw"));
    EXPECT_EQ(store().import_p12(p12, brenik::Secret::from_text("pw")).error(), Kind::CertificateImport);
    EXPECT_EQ(secrets->size(), 0u);  // the key stored first is taken back

    // Frees the path so that the folder can be created; from here on the secret service is the
    // part that fails.
    std::filesystem::remove(dir.file("data"));
    secrets->set_failure("The name org.freedesktop.secrets was not provided");
    EXPECT_EQ(store().import_p12(p12, brenik::Secret::from_text("pw")).error(), Kind::CertificateImport);
    // The reverse of the case above: when the key can't be saved, no certificate file may remain
    // without it.
    EXPECT_EQ(stored_files(), 0u);
}

// Imports one archive per table row and checks both the outcome and what is left in storage. A row
// without an error kind is expected to succeed.
TEST_F(StoreTest, Pkcs12Variants) {
    auto rsa = identity_cert("rsa");
    auto ec = certs_test::make_certificate(dir, "ec", "-subj /CN=ec", "ec");
    auto expired = certs_test::make_python_certificate(dir, "expired", "[A(NameOID.COMMON_NAME, 'old')]",
                                                       "[A(NameOID.COMMON_NAME, 'old')]", -30, -1);
    struct Case {
        const char* label;
        std::string path;
        std::string password;
        std::optional<Kind> error;
    };
    std::string not_p12 = dir.file("not.p12");
    brenik::test::write_file(not_p12, "this is not a PKCS#12 file at all");
    // Two groups share an error kind. Bytes that are no PKCS#12 file give the same kind as a wrong
    // password, and an archive lacking either the key or the certificate gives the key extraction
    // kind.
    const Case cases[] = {
        {"modern", certs_test::make_p12(dir, "modern", rsa, "pässword"), "pässword", std::nullopt},
        {"legacy", certs_test::make_p12(dir, "legacy", rsa, "pw", "-legacy"), "pw", std::nullopt},
        {"empty password", certs_test::make_p12(dir, "empty", rsa, ""), "", std::nullopt},
        {"empty legacy", certs_test::make_p12(dir, "emptylegacy", rsa, "", "-legacy"), "", std::nullopt},
        {"ec key", certs_test::make_p12(dir, "ec", ec, "pw"), "pw", std::nullopt},
        {"wrong password", certs_test::make_p12(dir, "wrong", rsa, "right"), "wrong", Kind::CertificateP12PasswordError},
        {"empty instead of password", certs_test::make_p12(dir, "wrong2", rsa, "right"), "", Kind::CertificateP12PasswordError},
        {"not pkcs12", not_p12, "pw", Kind::CertificateP12PasswordError},
        {"certificate only", certs_test::make_p12(dir, "nokeys", rsa, "pw", "-nokeys"), "pw", Kind::CertificatePrivateKeyExtract},
        {"key only", certs_test::make_p12(dir, "nocerts", rsa, "pw", "-nocerts"), "pw", Kind::CertificatePrivateKeyExtract},
        {"expired", certs_test::make_p12(dir, "expired", expired, "pw"), "pw", Kind::CertificateExpired},
        // Its password check asks for 2^31 rounds (hours of work): refused before any round.
        {"hostile round count", std::string(BRENIK_TEST_DATA_DIR) + "/fuzz/regressions/certificate_import_fuzz/huge-mac-iterations.p12",
         "fuzz", Kind::CertificateP12ParseError},
    };
    for (const Case& c : cases) {
        // Each row starts with empty secrets and no folder; otherwise the exact counts below would
        // include what earlier rows stored.
        secrets = std::make_shared<platform::MemorySecretItems>();
        std::filesystem::remove_all(dir.file("data"));
        auto imported = store().import_p12(brenik::test::read_bytes(c.path), brenik::Secret::from_text(c.password));
        if (c.error) {
            ASSERT_FALSE(imported.ok()) << c.label;
            EXPECT_EQ(imported.error(), *c.error) << c.label;
            // Nothing is stored for a refused identity, an expired one included.
            EXPECT_EQ(stored_files(), 0u) << c.label;
            EXPECT_EQ(secrets->size(), 0u) << c.label;
        } else {
            ASSERT_TRUE(imported.ok()) << c.label << ": " << imported.error().debug_form();
            EXPECT_TRUE(imported->is_identity()) << c.label;
            // Importing does not consult a card, so the storage kind stays unknown at this point.
            EXPECT_EQ(imported->detail().storage, StorageType::unknown()) << c.label;
            EXPECT_EQ(stored_files(), 1u) << c.label;
            EXPECT_EQ(secrets->size(), 1u) << c.label;
            // A newly built store has to match the saved certificate with its saved key again,
            // which shows that both halves were kept in a usable form.
            auto listed = store().list_identities(kUsageAny);
            ASSERT_TRUE(listed.ok());
            ASSERT_EQ(listed->size(), 1u) << c.label;
            EXPECT_EQ((*listed)[0].detail().serial_number, imported->detail().serial_number);
        }
    }
}

// PKCS#12 files that ask for endless key derivation inside: a shrouded key or an
// encrypted safe naming billions of rounds, under a password check of one round. They are
// built from parts with junk where the ciphertext goes, so making them runs no derivation;
// an import that ran the rounds would spin for hours before finding the junk.
namespace hostile_p12 {

// Owns the parts of one archive under construction and frees them with their contents. Packing
// encodes the parts into new objects without taking them over, so the destructor still has to
// release them.
struct Stack {
    STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
    STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
    ~Stack() {
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        sk_PKCS7_pop_free(safes, PKCS7_free);
    }
};

const unsigned char kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const unsigned char kIv[16] = {0};
// The largest 32-bit signed value, 2^31 - 1, and so the highest count the int parameters below can
// carry.
constexpr int kEndless = 2'147'483'647;

// The three builders return an algorithm description that the caller owns. They only record the
// cost parameters; no key is derived here.
X509_ALGOR* pbkdf2(int rounds) { return PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), rounds, const_cast<unsigned char*>(kSalt), 8, const_cast<unsigned char*>(kIv), NID_hmacWithSHA256); }
X509_ALGOR* pkcs12_scheme(int rounds) { return PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, rounds, kSalt, 8); }
// The cost of scrypt comes from three factors and not from a round count, so a limit on rounds
// alone would not cover it.
X509_ALGOR* scrypt(std::uint64_t n, std::uint64_t r, std::uint64_t p) {
    return PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), kSalt, 8, const_cast<unsigned char*>(kIv), n, r, p);
}

// Consumes the algorithm passed in: it is copied into the signature structure and then freed, so
// the caller must not use it again.
PKCS12_SAFEBAG* shrouded_key(X509_ALGOR* algorithm) {
    X509_SIG* sig = X509_SIG_new();
    X509_ALGOR* slot = nullptr;
    ASN1_OCTET_STRING* junk = nullptr;
    // Yields pointers to members inside sig. They are filled in place and must not be freed
    // separately.
    X509_SIG_getm(sig, &slot, &junk);
    X509_ALGOR_copy(slot, algorithm);
    X509_ALGOR_free(algorithm);
    // 32 bytes is a whole number of cipher blocks for both AES and triple DES, so the length alone
    // does not give the junk away.
    ASN1_OCTET_STRING_set(junk, reinterpret_cast<const unsigned char*>("junk junk junk junk junk junk 32"), 32);
    // The create0 form takes over sig, which is then released together with the bag.
    return PKCS12_SAFEBAG_create0_pkcs8(sig);
}

// Takes over the algorithm without copying it, unlike shrouded_key.
PKCS7* encrypted_junk_safe(X509_ALGOR* algorithm) {
    PKCS7* safe = PKCS7_new();
    PKCS7_set_type(safe, NID_pkcs7_encrypted);
    // Setting the type has already allocated a default algorithm; it must be released before the
    // pointer is replaced, or it would leak.
    X509_ALGOR_free(safe->d.encrypted->enc_data->algorithm);
    safe->d.encrypted->enc_data->algorithm = algorithm;
    safe->d.encrypted->enc_data->enc_data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(safe->d.encrypted->enc_data->enc_data, reinterpret_cast<const unsigned char*>("junk junk junk 16"), 16);
    return safe;
}

// The finished file, with a password check of one round under "pw".
Bytes finish(Stack& stack) {
    // Loose key bags go into one unencrypted safe. With no bags the step is skipped, and the
    // archive holds just the safes pushed by the caller.
    if (sk_PKCS12_SAFEBAG_num(stack.bags) > 0) {
        sk_PKCS7_push(stack.safes, PKCS12_pack_p7data(stack.bags));
    }
    PKCS12* p12 = PKCS12_add_safes(stack.safes, 0);
    // The check value is correct for pw and costs one round. An import with that password
    // therefore gets past this stage and has to deal with the counts inside. The -1 lets the
    // library measure the password.
    EXPECT_EQ(PKCS12_set_mac(p12, "pw", -1, nullptr, 0, 1, EVP_sha256()), 1);
    unsigned char* der = nullptr;
    // Given a null pointer, the encoder allocates the buffer itself and leaves der at its start.
    // The bytes are copied out before OPENSSL_free releases it.
    int length = i2d_PKCS12(p12, &der);
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    PKCS12_free(p12);
    return bytes;
}

}  // namespace hostile_p12

// Places an excessive cost in each position where an archive can carry one and expects a parse
// error each time, with nothing stored. A missing limit would show up as a test that hangs, not as
// a failed comparison.
TEST_F(StoreTest, Pkcs12RoundCountsInsideAreBounded) {
    using namespace hostile_p12;
    struct Case {
        const char* label;
        Bytes file;
    };
    std::vector<Case> cases;
    // Builds a complete archive with one shrouded key for each algorithm given. The algorithms are
    // used up in the process.
    auto with_keys = [](std::vector<X509_ALGOR*> algorithms) {
        Stack stack;
        for (X509_ALGOR* algorithm : algorithms) sk_PKCS12_SAFEBAG_push(stack.bags, shrouded_key(algorithm));
        return finish(stack);
    };
    cases.push_back({"shrouded key, PBKDF2", with_keys({pbkdf2(kEndless)})});
    cases.push_back({"shrouded key, PKCS#12 scheme", with_keys({pkcs12_scheme(kEndless)})});
    // N = 16384, r = 8 and p = 4096 multiply to 536,870,912 units of work, while the main table
    // needs 128 * N * r bytes, or 16 MiB. A memory limit alone would let this through.
    cases.push_back({"shrouded key, scrypt", with_keys({scrypt(1 << 14, 8, 1 << 12)})});
    // The counts add up to 12,000,000. Refusing this needs a limit on the total across the
    // archive, since no single key is out of bounds.
    cases.push_back({"four keys, each within the limit", with_keys({pbkdf2(3'000'000), pbkdf2(3'000'000),
                                                                    pbkdf2(3'000'000), pbkdf2(3'000'000)})});
    {
        Stack stack;
        // Here the cost lies in opening the safe itself, before any bag in it can be seen. No
        // loose bags are added.
        sk_PKCS7_push(stack.safes, encrypted_junk_safe(pkcs12_scheme(kEndless)));
        cases.push_back({"encrypted safe", finish(stack)});
    }
    {
        // A real safe of one round, opened with the password, holding the endless key.
        Stack stack;
        // Kept apart from stack.bags, because finish() would otherwise also pack the key into an
        // unencrypted safe and the case would repeat the first one.
        STACK_OF(PKCS12_SAFEBAG)* inner = sk_PKCS12_SAFEBAG_new_null();
        sk_PKCS12_SAFEBAG_push(inner, shrouded_key(pbkdf2(kEndless)));
        // This safe is really encrypted under pw, so its content becomes visible after decryption.
        // The limit has to be applied again to what comes out, not just to the outer structure.
        sk_PKCS7_push(stack.safes, PKCS12_pack_p7encdata(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, "pw", -1,
                                                         nullptr, 0, 1, inner));
        // Packing encoded the bags, so the originals still belong to this block.
        sk_PKCS12_SAFEBAG_pop_free(inner, PKCS12_SAFEBAG_free);
        cases.push_back({"key inside an encrypted safe", finish(stack)});
    }
    for (const Case& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.label;
        auto imported = store().import_p12(c.file, brenik::Secret::from_text("pw"));
        ASSERT_FALSE(imported.ok()) << c.label;
        EXPECT_EQ(imported.error(), Kind::CertificateP12ParseError) << c.label;
        EXPECT_EQ(stored_files(), 0u) << c.label;
    }
}

// The position in the listing has to survive the change from plain certificate to identity: the
// first one stays ahead of the second, and no additional entry appears after two more imports.
TEST_F(StoreTest, PlainCertificateBecomesIdentityInPlace) {
    auto first = identity_cert("first");
    auto second = identity_cert("second");
    ASSERT_TRUE(store().import_certificate_der(first.der()).ok());
    ASSERT_TRUE(store().import_certificate_der(second.der()).ok());
    import_identity(first, "first");
    import_identity(first, "first-again");  // importing it again is no error
    auto certificates = store().list_certificates(kUsageAny);
    ASSERT_EQ(certificates->size(), 2u);
    EXPECT_EQ((*certificates)[0].detail().common_name, "first");
    EXPECT_EQ((*certificates)[1].detail().common_name, "second");
    auto identities = store().list_identities(kUsageAny);
    ASSERT_EQ(identities->size(), 1u);
    EXPECT_EQ((*identities)[0].detail().common_name, "first");
}

// Fills the store with certificates that differ in key usage, serial or dates, and checks which of
// them each usage mask returns and in what order.
TEST_F(StoreTest, ListingFiltersByUsageExpiryAndSerial) {
    ASSERT_TRUE(store().import_certificate_der(identity_cert("nousage").der()).ok());
    ASSERT_TRUE(store().import_certificate_der(identity_cert("signonly", "-addext keyUsage=digitalSignature").der()).ok());
    ASSERT_TRUE(store().import_certificate_der(identity_cert("agree", "-addext keyUsage=keyAgreement").der()).ok());
    ASSERT_TRUE(store().import_certificate_der(
        identity_cert("dup-a", "-set_serial 77 -addext keyUsage=digitalSignature").der()).ok());
    ASSERT_TRUE(store().import_certificate_der(identity_cert("dup-b", "-set_serial 77").der()).ok());
    ASSERT_TRUE(store().import_certificate_der(identity_cert("dup-c", "-set_serial 77").der()).ok());
    auto future = certs_test::make_python_certificate(dir, "future", "[A(NameOID.COMMON_NAME, 'future')]",
                                                      "[A(NameOID.COMMON_NAME, 'future')]", 5, 30);
    ASSERT_TRUE(store().import_certificate_der(future.der()).ok());
    // A certificate that expired after it was stored.
    auto expired = certs_test::make_python_certificate(dir, "expired", "[A(NameOID.COMMON_NAME, 'old')]",
                                                       "[A(NameOID.COMMON_NAME, 'old')]", -30, -1);
    // Written straight into the folder because the import would refuse an expired certificate. The
    // name copies the stored form: a ten-digit number, the SHA-256 of the content in hex, and the
    // ending .cer. None of the listings below may contain it.
    brenik::test::write_file(dir.file("data/certificates/0000000099-" + sha256_hex(expired.der()) + ".cer"),
                            expired.der());

    auto names = [](const Result<std::vector<CertificateHandle>>& listed) {
        std::vector<std::string> out;
        for (const auto& handle : *listed) out.push_back(handle.detail().common_name);
        return out;
    };
    // The signing-only dup-a is left out by usage, so dup-b (same serial) takes its place.
    EXPECT_EQ(names(store().list_certificates(kUsageEncryption)),
              (std::vector<std::string>{"nousage", "agree", "dup-b", "future"}));
    // With usage ignored, dup-a comes first among the three with serial 77 and hides the other
    // two.
    EXPECT_EQ(names(store().list_certificates(kUsageAny)),
              (std::vector<std::string>{"nousage", "signonly", "agree", "dup-a", "future"}));
    // A certificate without keyUsage is missing here although it passes the encryption filter, so
    // the two masks treat an absent extension differently.
    EXPECT_EQ(names(store().list_certificates(1)), (std::vector<std::string>{"signonly", "dup-a"}));

    // Serial 77 is 4 * 16 + 13, hence 4d in lower-case hex. dup-b is found even though dup-a has
    // the same serial, in line with the encryption listing.
    auto found = store().find_certificate("4d", "dup-b");
    ASSERT_TRUE(found.ok() && found->has_value());
    // The serial is compared as exact text, so upper-case digits do not match.
    EXPECT_FALSE(store().find_certificate("4D", "dup-b")->has_value());
    // dup-c is stored, but dup-b with the same serial comes before it, and the lookup does not
    // reach past that.
    EXPECT_FALSE(store().find_certificate("4d", "dup-c")->has_value());
}

// Keeps the same two identities and changes only what the card detector reports, to show that the
// storage kind is worked out at listing time and not saved at import.
TEST_F(StoreTest, IdentityStorageFollowsTheCardList) {
    auto on_card = identity_cert("card", "-set_serial 0x0a0b");
    auto local = identity_cert("local", "-set_serial 0x0c0d -addext keyUsage=digitalSignature");
    import_identity(on_card, "card");
    import_identity(local, "local");
    // Calls store() on each use and so picks up whichever detector factory is set at that moment.
    auto storages = [&](CertificateUsage usage) {
        std::vector<std::pair<std::string, StorageType>> out;
        auto listed = store().list_identities(usage);
        for (const auto& handle : *listed) {
            out.emplace_back(handle.detail().common_name, handle.detail().storage);
        }
        return out;
    };
    using List = std::vector<std::pair<std::string, StorageType>>;

    detector_factory = nullptr;  // no smart-card layer
    EXPECT_EQ(storages(kUsageEncryption), (List{{"card", StorageType::unknown()}}));
    // A detector that reports an error leads to the same answer as having none: the location is
    // unknown, and the listing itself still succeeds.
    detector_factory = [] { return std::make_unique<FixedDetector>(Kind::TokenPcscNotAvailable); };
    EXPECT_EQ(storages(kUsageEncryption), (List{{"card", StorageType::unknown()}}));
    // An empty list is a real answer, unlike an error: the card layer works and does not hold this
    // certificate, so the key is taken to be in the keychain.
    detector_factory = [] { return std::make_unique<FixedDetector>(std::vector<TokenCertificateInfo>{}); };
    EXPECT_EQ(storages(kUsageEncryption), (List{{"card", StorageType::keychain()}}));
    // The serial 0a0b is reported in two slots, and the first entry, 9d, is the one expected
    // below.
    detector_factory = [] {
        return std::make_unique<FixedDetector>(std::vector<TokenCertificateInfo>{
            {"0a0b", "card", "9d", "Virtual PCD"}, {"0a0b", "card", "9e", "Virtual PCD"},
            {"0c0d", "local", "9c", "Virtual PCD"}});
    };
    EXPECT_EQ(storages(kUsageEncryption), (List{{"card", StorageType::token("9d")}}));
    // Signing: the digitalSignature identity, and the one without keyUsage only as a card identity.
    EXPECT_EQ(storages(1), (List{{"card", StorageType::token("9d")}, {"local", StorageType::token("9c")}}));
    // Without a card match, the identity lacking keyUsage drops out of the signing list again; the
    // other one stays because its extension allows signing.
    detector_factory = nullptr;
    EXPECT_EQ(storages(1), (List{{"local", StorageType::unknown()}}));

    const auto anything = brenik::Secret::from_text("anything");
    auto found = store().find_identity_with_password("0a0b", "card", &anything);
    auto found_without = store().find_identity_with_password("0a0b", "card", nullptr);
    ASSERT_TRUE(found.ok() && found_without.ok());
    // The password makes no difference to the lookup: with one or without, the same certificate
    // comes back.
    EXPECT_EQ(found->der(), found_without->der());
    // The name comparison respects case, so Card does not find card.
    EXPECT_EQ(store().find_identity_with_password("0a0b", "Card", nullptr).error(), Kind::CertificateNotFound);
}

// Stores one certificate more than the listing will examine. All of them would pass the filter, so
// the missing entry can be put down to the limit.
TEST_F(StoreTest, ListingExaminesAtMostOneHundredItems) {
    brenik::test::must_run("openssl genrsa -out " + dir.file("k.pem") + " 2048");
    // The certificates share one key and are told apart by name and serial, both taken from the
    // loop counter. The exit inside the loop makes a failing openssl call fail the whole command.
    brenik::test::must_run("cd " + dir.path() + " && for i in $(seq 1 101); do openssl req -x509 -key k.pem "
                         "-days 30 -subj /CN=n$i -set_serial $i -outform DER -out c$i.der || exit 1; done");
    for (int i = 1; i <= 101; ++i) {
        ASSERT_TRUE(store().import_certificate_der(brenik::test::read_bytes(dir.file("c" + std::to_string(i) + ".der"))).ok());
    }
    auto listed = store().list_certificates(kUsageEncryption);
    ASSERT_EQ(listed->size(), 100u);
    EXPECT_EQ(listed->front().detail().common_name, "n1");
    // The listing follows import order, so the entry cut off is the last one imported, n101.
    EXPECT_EQ(listed->back().detail().common_name, "n100");
}

// Adds nothing to the fixture; it gives the wrapping tests a suite name of their own.
class WrappingTest : public StoreTest {};

// Sends a key in both directions between the store and openssl. A round trip through the store
// alone would not notice a wrong padding choice made on both sides.
TEST_F(WrappingTest, OaepSha256InteroperatesWithOpenssl) {
    auto made = identity_cert("wrap");
    CertificateHandle identity = import_identity(made, "wrap");
    Bytes key(32);
    // Gives 1, 8, 15 and so on up to 218 without wrapping around, so the bytes all differ and a
    // shifted or reordered result can't pass.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);

    // Ours to openssl.
    auto wrapped = store().encrypt_with_certificate(identity, key);
    ASSERT_TRUE(wrapped.ok());
    // RSA output is as long as the modulus: 2048 bits make 256 bytes, whatever the length of the
    // wrapped key.
    EXPECT_EQ(wrapped->size(), 256u);
    EXPECT_NE(*wrapped, *store().encrypt_with_certificate(identity, key));  // randomised padding
    brenik::test::write_file(dir.file("wrapped.bin"), *wrapped);
    // OAEP uses a digest in two places, for the label and for the mask generation. Both are named,
    // so that the command uses SHA-256 throughout.
    const std::string oaep = " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256";
    brenik::test::must_run("openssl pkeyutl -decrypt -inkey " + made.key_pem + oaep + " -in " +
                         dir.file("wrapped.bin") + " -out " + dir.file("unwrapped.bin"));
    EXPECT_EQ(brenik::test::read_bytes(dir.file("unwrapped.bin")), key);

    // Openssl to ours, wrapped for the certificate.
    brenik::test::write_file(dir.file("key.bin"), key);
    brenik::test::must_run("openssl pkeyutl -encrypt -certin -inkey " + made.cert_pem + oaep + " -in " +
                         dir.file("key.bin") + " -out " + dir.file("theirs.bin"));
    auto unwrapped = store().decrypt_with_certificate(identity, brenik::test::read_bytes(dir.file("theirs.bin")));
    ASSERT_TRUE(unwrapped.ok());
    EXPECT_EQ(*unwrapped, key);

    // SHA-1 OAEP (openssl's default) is another algorithm and must not unwrap.
    brenik::test::must_run("openssl pkeyutl -encrypt -certin -inkey " + made.cert_pem +
                         " -pkeyopt rsa_padding_mode:oaep -in " + dir.file("key.bin") + " -out " + dir.file("sha1.bin"));
    // The key pair is the right one, so the failure comes from the padding check under a different
    // digest.
    EXPECT_EQ(store().decrypt_with_certificate(identity, brenik::test::read_bytes(dir.file("sha1.bin"))).error(),
              Kind::CertificateDecryptData);
}

// Goes through the ways wrapping and unwrapping can fail and checks that the error kind tells
// apart bad data, a handle without a key, and a key that can't be fetched.
TEST_F(WrappingTest, UnwrappingFailures) {
    auto mine = identity_cert("mine");
    auto other = identity_cert("other");
    CertificateHandle my_identity = import_identity(mine, "mine");
    CertificateHandle other_identity = import_identity(other, "other");
    Bytes key(32, 0x42);
    auto wrapped = store().encrypt_with_certificate(my_identity, key);
    ASSERT_TRUE(wrapped.ok());

    EXPECT_EQ(store().decrypt_with_certificate(other_identity, *wrapped).error(), Kind::CertificateDecryptData);
    Bytes damaged = *wrapped;
    // One flipped bit is enough: after the RSA step the padding no longer checks out, so no
    // altered key is returned.
    damaged[100] ^= 1;
    EXPECT_EQ(store().decrypt_with_certificate(my_identity, damaged).error(), Kind::CertificateDecryptData);
    // Has the same certificate bytes as my_identity but no private key behind it, which is
    // reported as a missing identity and not as bad data.
    auto plain = CertificateHandle::certificate(my_identity.der(), my_identity.detail());
    EXPECT_EQ(store().decrypt_with_certificate(plain, *wrapped).error(), Kind::CertificateIdentityNotFound);
    // The certificate handle still wraps.
    EXPECT_TRUE(store().encrypt_with_certificate(plain, key).ok());

    secrets->set_failure("Cannot autolaunch D-Bus without X11 $DISPLAY");
    EXPECT_EQ(store().decrypt_with_certificate(my_identity, *wrapped).error(), Kind::CertificatePrivateKeyExtract);
    secrets->set_failure("");
    // Now the service answers but the entry is gone. The caller sees the same error kind as for an
    // unreachable service.
    ASSERT_TRUE(secrets->remove(kIdentityKeyService, my_identity.private_key_account()).ok());
    EXPECT_EQ(store().decrypt_with_certificate(my_identity, *wrapped).error(), Kind::CertificatePrivateKeyExtract);

    auto ec = certs_test::make_certificate(dir, "ec", "-subj /CN=ec", "ec");
    auto ec_handle = CertificateHandle::certificate(ec.der(), KeychainStore::extract_detail(ec.der()));
    // The certificate parses and its public key can be read, but an elliptic curve key can't do
    // RSA encryption, so the failure belongs to the encryption step.
    EXPECT_EQ(store().encrypt_with_certificate(ec_handle, key).error(), Kind::CertificateEncryptData);
    auto broken = CertificateHandle::certificate(Bytes{1, 2, 3}, CertificateDetail::create());
    // With unreadable certificate bytes the work stops earlier, at getting the public key, hence
    // the different error kind.
    EXPECT_EQ(store().encrypt_with_certificate(broken, key).error(), Kind::CertificatePublicKeyExtract);
}

}  // namespace
}  // namespace brenik::certificates

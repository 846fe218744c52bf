#include "certificates/keychain_store.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "certificates/file_bytes.hpp"
#include "certificates/pcsc_token_detector.hpp"
#include "certificates/pkcs12_rounds.hpp"
#include "certificates/x509_reading.hpp"
#include "platform/data_folder.hpp"
#include "utils/atomic_file.hpp"

namespace brenik::certificates {
namespace {

constexpr const char* kCertificateSuffix = ".cer";
constexpr const char* kIdentitySuffix = ".identity.cer";

// One stored certificate file: "<sequence>-<sha256>.cer", or ".identity.cer"
// when the store also holds its private key. The sequence keeps insertion order.
struct StoredEntry {
    unsigned long long sequence = 0;
    std::string file_name;
    std::string sha256;
    bool identity = false;
};

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<StoredEntry> parse_entry_name(const std::string& name) {
    StoredEntry entry;
    std::string stem;
    if (ends_with(name, kIdentitySuffix)) {
        entry.identity = true;
        stem = name.substr(0, name.size() - std::string(kIdentitySuffix).size());
    } else if (ends_with(name, kCertificateSuffix)) {
        stem = name.substr(0, name.size() - std::string(kCertificateSuffix).size());
    } else {
        return std::nullopt;
    }
    std::size_t dash = stem.find('-');
    if (dash == 0 || dash == std::string::npos || stem.size() - dash - 1 != 64) return std::nullopt;
    for (std::size_t i = 0; i < dash; ++i) {
        if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
    }
    entry.sequence = std::strtoull(stem.substr(0, dash).c_str(), nullptr, 10);
    entry.sha256 = stem.substr(dash + 1);
    entry.file_name = name;
    return entry;
}

// Entries in insertion order; a missing folder is an empty store.
std::vector<StoredEntry> stored_entries(const std::string& folder) {
    std::vector<StoredEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return entries;
    while (dirent* item = ::readdir(dir)) {
        if (auto entry = parse_entry_name(item->d_name)) entries.push_back(std::move(*entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const StoredEntry& a, const StoredEntry& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : a.file_name < b.file_name;
    });
    return entries;
}

std::string entry_file_name(unsigned long long sequence, const std::string& sha256, bool identity) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%010llu-", sequence);
    return prefix + sha256 + (identity ? kIdentitySuffix : kCertificateSuffix);
}

// One change of a store's folder at a time in this process: each looks at what the folder holds
// before it adds an entry or marks one. Held for file work only, never while the Secret Service is
// asked (a synchronous import waits for it on the window's thread).
std::mutex& store_folder_lock() {
    static std::mutex lock;
    return lock;
}

// One identity import at a time in this process, from storing the key to placing its certificate:
// an import that fails takes back only the key it added, which no other import can be relying on
// meanwhile. The keys of every store share one name space (the certificate's SHA-256).
std::mutex& identity_import_lock() {
    static std::mutex lock;
    return lock;
}

// How often a placement looks again after another process changed the folder under it.
constexpr int kPlacingAttempts = 8;

std::optional<StoredEntry> stored_entry_of(const std::vector<StoredEntry>& entries, const std::string& sha256) {
    std::optional<StoredEntry> existing;
    for (const StoredEntry& entry : entries) {
        if (entry.sha256 == sha256 && (!existing || entry.identity)) existing = entry;
    }
    return existing;
}

// Writes a new entry under `sequence`; EEXIST when the name was taken meanwhile.
Status write_entry(const std::string& folder, const std::vector<std::uint8_t>& der,
                   const std::string& sha256, bool identity, unsigned long long sequence) {
    BRENIK_CHECK(platform::make_private_folders(folder));
    ::chmod(folder.c_str(), 0700);
    BRENIK_TRY(auto file, AtomicOutputFile::create(folder + "/" + entry_file_name(sequence, sha256, identity),
                                                      AtomicOutputFile::Accept::RegularFileOrNothing));
    file.set_final_mode(0600);
    BRENIK_CHECK(write_all(file.fd(), der.data(), der.size()));
    return file.commit(AtomicOutputFile::Replace::NoClobber);
}

// Puts the certificate in the store after the last entry, unless it is there already; as an
// identity, a plain entry of it is marked as one, keeping its place. Called under
// store_folder_lock(). Another process storing at the same moment takes a name this one meant
// to take, or renames the entry it meant to rename: the folder is then read again.
Status place_entry(const std::string& folder, const std::vector<std::uint8_t>& der,
                   const std::string& sha256, bool identity) {
    Status placed;
    for (int attempt = 0; attempt < kPlacingAttempts; ++attempt) {
        auto entries = stored_entries(folder);
        std::optional<StoredEntry> existing = stored_entry_of(entries, sha256);
        if (existing && (existing->identity || !identity)) return {};
        bool changed_meanwhile = false;
        if (!existing) {
            placed = write_entry(folder, der, sha256, identity, entries.empty() ? 1 : entries.back().sequence + 1);
            changed_meanwhile = !placed && is_existing_output(placed.error());
        } else {
            std::string from = folder + "/" + existing->file_name;
            std::string to = folder + "/" + entry_file_name(existing->sequence, sha256, true);
            placed = ::rename(from.c_str(), to.c_str()) == 0 ? Status() : BrenikError::from_errno(errno);
            changed_meanwhile = !placed && placed.error() == BrenikError::from_errno(ENOENT);
        }
        if (!changed_meanwhile) return placed;
    }
    return placed;
}

std::vector<std::uint8_t> certificate_der(const X509* certificate) {
    unsigned char* encoded = nullptr;
    int length = i2d_X509(certificate, &encoded);
    if (length <= 0) return {};
    std::vector<std::uint8_t> der(encoded, encoded + length);
    OPENSSL_free(encoded);
    return der;
}

// The one-line subject text used when a certificate has no common name.
std::string subject_summary(const X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return "";
    X509_NAME_print_ex(bio, X509_get_subject_name(certificate), 0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data ? data : "", data && length > 0 ? static_cast<std::size_t>(length) : 0);
    BIO_free(bio);
    return text;
}

// Old PKCS#12 files use RC2/3DES, which OpenSSL 3 keeps in its legacy provider.
// Loaded once and kept for the life of the process. The handles are never read again; volatile
// keeps the optimiser from dropping them, which would leave the loaded providers reachable from
// nothing at exit.
OSSL_PROVIDER* volatile default_provider = nullptr;
OSSL_PROVIDER* volatile legacy_provider = nullptr;

void load_pkcs12_providers() {
    static std::once_flag once;
    std::call_once(once, [] {
        default_provider = OSSL_PROVIDER_load(nullptr, "default");
        legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");  // absent: modern files still work
    });
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

bool configure_oaep_sha256(EVP_PKEY_CTX* ctx) {
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
}

// PKCS#8 DER of a private key (empty when it cannot be written).
Secret pkcs8_der(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    if (!info) return {};
    unsigned char* encoded = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info, &encoded);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0) return {};
    Secret der(ByteView(encoded, static_cast<std::size_t>(length)));
    OPENSSL_clear_free(encoded, static_cast<std::size_t>(length));
    return der;
}

PkeyPtr private_key_from_pkcs8(ByteView der) {
    const unsigned char* cursor = der.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size()));
    if (!info) return nullptr;
    PkeyPtr key(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
}


}  // namespace

KeychainStoreConfig default_keychain_store_config() {
    KeychainStoreConfig config;
    config.folder = platform::app_data_folder() + "/certificates";
    config.secrets = platform::system_secret_items();
    config.token_detector_factory = create_token_detector;
    return config;
}

CertificateDetail KeychainStore::extract_detail(const std::vector<std::uint8_t>& der) {
    CertificateDetail detail = CertificateDetail::create();
    X509Ptr certificate = parse_certificate_der(der);
    if (!certificate) return detail;
    detail.common_name = subject_summary(certificate.get());
    detail.serial_number = serial_number_text(certificate.get());
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    const X509_NAME* issuer = X509_get_issuer_name(certificate.get());
    if (auto v = last_name_attribute(subject, NID_givenName)) detail.first_name = *v;
    if (auto v = last_name_attribute(subject, NID_surname)) detail.last_name = *v;
    if (auto v = last_name_attribute(subject, NID_commonName)) detail.common_name = *v;
    if (auto v = last_name_attribute(issuer, NID_organizationName)) detail.issuer_organization = *v;
    if (auto v = last_name_attribute(issuer, NID_countryName)) detail.issuer_country = *v;
    if (auto v = last_name_attribute(issuer, NID_commonName)) detail.issuer_name = *v;
    detail.email_address = first_email_alt_name(certificate.get());
    return detail;
}

bool KeychainStore::is_usage_allowed(const std::vector<std::uint8_t>& der, CertificateUsage usage,
                                     const StorageType& storage) {
    if (usage == kUsageAny) return true;
    bool lenient = usage == kUsageEncryption || storage.kind == StorageType::Kind::Token;
    X509Ptr certificate = parse_certificate_der(der);
    if (!certificate) return lenient;
    std::optional<std::uint32_t> bits = key_usage_bits(certificate.get());
    if (!bits) return lenient;
    std::uint32_t mask = usage == kUsageEncryption ? 0x1c : 0x03;
    return (*bits & mask) != 0;
}

Result<std::vector<CertificateHandle>> KeychainStore::list_identities(CertificateUsage usage) {
    std::optional<std::vector<TokenCertificateInfo>> card_list;
    if (config_.token_detector_factory) {
        if (std::unique_ptr<TokenDetector> detector = config_.token_detector_factory()) {
            auto listed = detector->list_token_certificates();
            if (listed) card_list = std::move(*listed);
        }  // the detector (and its PC/SC context) goes before the store is read
    }

    std::vector<CertificateHandle> identities;
    std::size_t examined = 0;
    for (const StoredEntry& entry : stored_entries(config_.folder)) {
        if (!entry.identity) continue;
        if (examined++ == kStoreMatchLimit) break;
        auto der = read_file_bytes(config_.folder + "/" + entry.file_name);
        if (!der) continue;
        CertificateDetail detail = extract_detail(*der);
        if (!validate_certificate_not_expired(*der)) continue;
        if (!card_list) {
            detail.storage = StorageType::unknown();
        } else {
            detail.storage = StorageType::keychain();
            for (const TokenCertificateInfo& card : *card_list) {
                if (card.serial_number == detail.serial_number) {
                    detail.storage = StorageType::token(card.slot);
                    break;
                }
            }
        }
        if (!is_usage_allowed(*der, usage, detail.storage)) continue;
        std::string account = sha256_hex(*der);
        identities.push_back(CertificateHandle::identity(std::move(*der), std::move(detail), account));
    }
    return identities;
}

Result<std::vector<CertificateHandle>> KeychainStore::list_certificates(CertificateUsage usage) {
    std::vector<CertificateHandle> certificates;
    std::set<std::string> listed_serials;
    std::size_t examined = 0;
    for (const StoredEntry& entry : stored_entries(config_.folder)) {
        if (examined++ == kStoreMatchLimit) break;
        auto der = read_file_bytes(config_.folder + "/" + entry.file_name);
        if (!der) continue;
        if (!validate_certificate_not_expired(*der)) continue;
        CertificateDetail detail = extract_detail(*der);
        if (listed_serials.count(detail.serial_number)) continue;
        if (usage != kUsageAny && !is_usage_allowed(*der, usage, StorageType::unknown())) continue;
        listed_serials.insert(detail.serial_number);
        certificates.push_back(CertificateHandle::certificate(std::move(*der), std::move(detail)));
    }
    return certificates;
}

Result<std::optional<CertificateHandle>> KeychainStore::find_certificate(
    const std::string& serial_number, const std::string& common_name) {
    BRENIK_TRY(auto certificates, list_certificates(kUsageEncryption));
    for (CertificateHandle& handle : certificates) {
        if (handle.detail().serial_number == serial_number &&
            handle.detail().common_name == common_name) {
            return std::optional<CertificateHandle>(std::move(handle));
        }
    }
    return std::optional<CertificateHandle>();
}

Result<CertificateHandle> KeychainStore::find_identity_with_password(
    const std::string& serial_number, const std::string& common_name,
    const Secret* /*password*/) {
    BRENIK_TRY(auto identities, list_identities(kUsageEncryption));
    for (CertificateHandle& handle : identities) {
        if (handle.detail().serial_number == serial_number &&
            handle.detail().common_name == common_name) {
            return std::move(handle);
        }
    }
    return BrenikError::Kind::CertificateNotFound;
}

Result<std::vector<std::uint8_t>> KeychainStore::encrypt_with_certificate(
    const CertificateHandle& handle, ByteView data) {
    X509Ptr certificate = parse_certificate_der(handle.der());
    EVP_PKEY* public_key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    if (!public_key) return BrenikError::Kind::CertificatePublicKeyExtract;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(public_key, nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || !configure_oaep_sha256(ctx.get()) ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, data.data(), data.size()) <= 0) {
        return BrenikError::Kind::CertificateEncryptData;
    }
    std::vector<std::uint8_t> wrapped(length);
    if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &length, data.data(), data.size()) <= 0) {
        return BrenikError::Kind::CertificateEncryptData;
    }
    wrapped.resize(length);
    return wrapped;
}

Result<std::vector<std::uint8_t>> KeychainStore::decrypt_with_certificate(
    const CertificateHandle& handle, const std::vector<std::uint8_t>& data) {
    if (!handle.is_identity()) return BrenikError::Kind::CertificateIdentityNotFound;
    if (!config_.secrets) return BrenikError::Kind::CertificatePrivateKeyExtract;
    auto secret = config_.secrets->copy_within(kIdentityKeyService, handle.private_key_account(), unlock_);
    if (!secret || !*secret) return BrenikError::Kind::CertificatePrivateKeyExtract;
    PkeyPtr key = private_key_from_pkcs8(**secret);
    if (!key) return BrenikError::Kind::CertificatePrivateKeyExtract;

    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || !configure_oaep_sha256(ctx.get()) ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, data.data(), data.size()) <= 0) {
        return BrenikError::Kind::CertificateDecryptData;
    }
    std::vector<std::uint8_t> plain(length);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, data.data(), data.size()) <= 0) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return BrenikError::Kind::CertificateDecryptData;
    }
    plain.resize(length);
    return plain;
}

Result<CertificateHandle> KeychainStore::import_certificate_der(const std::vector<std::uint8_t>& bytes) {
    BRENIK_CHECK(validate_certificate_not_expired(bytes));
    X509Ptr certificate = parse_certificate_der(bytes);
    std::vector<std::uint8_t> der = certificate ? certificate_der(certificate.get())
                                                : std::vector<std::uint8_t>();
    if (der.empty()) return BrenikError::Kind::CertificateX509ParseError;

    std::string sha256 = sha256_hex(der);
    {
        std::lock_guard placing(store_folder_lock());
        if (!place_entry(config_.folder, der, sha256, false)) return BrenikError::Kind::CertificateImport;
    }
    CertificateDetail detail = extract_detail(der);
    return CertificateHandle::certificate(std::move(der), std::move(detail));
}

Result<CertificateHandle> KeychainStore::import_p12(const std::vector<std::uint8_t>& bytes,
                                                    const Secret& password) {
    // The library reads the password up to its first zero byte: one holding a zero byte
    // would open the file protected by its first part.
    if (password_holds_nul(password)) return BrenikError::Kind::CertificateP12PasswordError;
    Secret c_password = password.copy();
    c_password.push_back(0);
    const char* password_text = reinterpret_cast<const char*>(c_password.data());
    load_pkcs12_providers();
    const unsigned char* cursor = bytes.data();
    PKCS12* p12 = bytes.empty() ? nullptr : d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size()));
    if (!p12) return BrenikError::Kind::CertificateP12PasswordError;
    if (Status rounds = check_pkcs12_rounds(p12, password_text); !rounds) {
        PKCS12_free(p12);
        return std::move(rounds).error();
    }

    EVP_PKEY* raw_key = nullptr;
    X509* raw_certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    int parsed = PKCS12_parse(p12, password_text, &raw_key, &raw_certificate, &others);
    PKCS12_free(p12);
    if (!parsed) return BrenikError::Kind::CertificateP12PasswordError;
    PkeyPtr key(raw_key);
    X509Ptr certificate(raw_certificate);
    // A key whose certificate carries no matching local key id may sit among the others.
    if (key && !certificate && others) {
        for (int i = 0; i < sk_X509_num(others); ++i) {
            X509* candidate = sk_X509_value(others, i);
            if (X509_check_private_key(candidate, key.get()) == 1) {
                X509_up_ref(candidate);
                certificate.reset(candidate);
                break;
            }
        }
    }
    bool any_certificate = certificate || (others && sk_X509_num(others) > 0);
    sk_X509_pop_free(others, X509_free);

    if (!key && !any_certificate) return BrenikError::Kind::CertificateP12ParseError;
    // A key without its certificate (or with none that matches it) is no identity.
    if (!key || !certificate || X509_check_private_key(certificate.get(), key.get()) != 1) {
        return BrenikError::Kind::CertificatePrivateKeyExtract;
    }

    std::vector<std::uint8_t> der = certificate_der(certificate.get());
    BRENIK_CHECK(validate_certificate_not_expired(der));
    CertificateDetail detail = extract_detail(der);
    std::string sha256 = sha256_hex(der);

    // The key goes to the secret store first, so that a listed identity always has one.
    Secret key_der = pkcs8_der(key.get());
    if (key_der.empty()) return BrenikError::Kind::CertificatePrivateKeyExtract;
    if (!config_.secrets) return BrenikError::Kind::CertificateImport;
    std::lock_guard importing(identity_import_lock());
    // A key stored before (by an earlier import of the same identity) stays if this one fails.
    bool key_was_stored = false;
    {
        auto held = config_.secrets->copy_within(kIdentityKeyService, sha256, unlock_);
        if (!held) return BrenikError::Kind::CertificateImport;
        key_was_stored = held->has_value();
    }
    Status stored = config_.secrets->add_or_update(kIdentityKeyService, sha256, key_der);
    if (!stored) return BrenikError::Kind::CertificateImport;

    Status placed;
    {
        std::lock_guard placing(store_folder_lock());
        placed = place_entry(config_.folder, der, sha256, true);
    }
    if (!placed) {
        if (!key_was_stored) (void)config_.secrets->remove(kIdentityKeyService, sha256);
        return BrenikError::Kind::CertificateImport;
    }
    return CertificateHandle::identity(std::move(der), std::move(detail), sha256);
}

}  // namespace brenik::certificates

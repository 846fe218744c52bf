#include "certificates/pkcs12_rounds.hpp"

#include <algorithm>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace brenik::certificates {
namespace {

constexpr std::uint64_t kOverLimit = kMaxPkcs12Rounds + 1;

// A count that is negative or does not fit is as good as endless.
std::uint64_t count_value(const ASN1_INTEGER* count) {
    std::uint64_t value = 0;
    if (!count || ASN1_INTEGER_get_uint64(&value, count) != 1) return kOverLimit;
    return value;
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > kOverLimit / a) return kOverLimit;
    return a * b;
}

template <typename Params>
struct UnpackedParams {
    Params* value;
    void (*free)(Params*);
    ~UnpackedParams() {
        if (value) free(value);
    }
};

// The rounds a password-based encryption algorithm runs: PBES2 with PBKDF2 or scrypt,
// or the older PBES1 and PKCS#12 schemes with their single count. Anything else runs no
// derivation (and opens nothing).
std::uint64_t algorithm_rounds(const X509_ALGOR* algorithm) {
    if (!algorithm || !algorithm->parameter) return 0;
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        UnpackedParams<PBEPARAM> pbe{static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(
                                         ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)),
                                     PBEPARAM_free};
        return pbe.value ? count_value(pbe.value->iter) : 0;
    }
    UnpackedParams<PBE2PARAM> pbe2{static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(
                                       ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)),
                                   PBE2PARAM_free};
    if (!pbe2.value || !pbe2.value->keyfunc || !pbe2.value->keyfunc->parameter) return 0;
    const X509_ALGOR* kdf = pbe2.value->keyfunc;
    switch (OBJ_obj2nid(kdf->algorithm)) {
        case NID_id_pbkdf2: {
            UnpackedParams<PBKDF2PARAM> params{static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(
                                                   ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter)),
                                               PBKDF2PARAM_free};
            return params.value ? count_value(params.value->iter) : 0;
        }
        case NID_id_scrypt: {
            UnpackedParams<SCRYPT_PARAMS> params{static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(
                                                     ASN1_ITEM_rptr(SCRYPT_PARAMS), kdf->parameter)),
                                                 SCRYPT_PARAMS_free};
            if (!params.value) return 0;
            return saturating_product(
                saturating_product(count_value(params.value->costParameter), count_value(params.value->blockSize)),
                count_value(params.value->parallelizationParameter));
        }
        default:
            return 0;
    }
}

class RoundBudget {
public:
    // False once the total is over the limit.
    bool add(std::uint64_t rounds) {
        total_ = rounds > kMaxPkcs12Rounds - std::min(total_, kMaxPkcs12Rounds) ? kOverLimit : total_ + rounds;
        return total_ <= kMaxPkcs12Rounds;
    }

private:
    std::uint64_t total_ = 0;
};

// Shrouded keys, also those in nested safe contents (whose depth the DER reader bounds).
bool add_bag_rounds(const STACK_OF(PKCS12_SAFEBAG)* bags, RoundBudget& budget) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_pkcs8ShroudedKeyBag: {
                const X509_ALGOR* algorithm = nullptr;
                if (const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag)) {
                    X509_SIG_get0(shrouded, &algorithm, nullptr);
                }
                if (!budget.add(algorithm_rounds(algorithm))) return false;
                break;
            }
            case NID_safeContentsBag:
                if (!add_bag_rounds(PKCS12_SAFEBAG_get0_safes(bag), budget)) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

struct SafesDeleter {
    void operator()(STACK_OF(PKCS7)* safes) const { sk_PKCS7_pop_free(safes, PKCS7_free); }
};
struct BagsDeleter {
    void operator()(STACK_OF(PKCS12_SAFEBAG)* bags) const { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};
using SafesPtr = std::unique_ptr<STACK_OF(PKCS7), SafesDeleter>;
using BagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsDeleter>;

const X509_ALGOR* encrypted_safe_algorithm(const PKCS7* safe) {
    if (!PKCS7_type_is_encrypted(safe) || !safe->d.encrypted || !safe->d.encrypted->enc_data) return nullptr;
    return safe->d.encrypted->enc_data->algorithm;
}

}  // namespace

Status check_pkcs12_rounds(PKCS12* p12, const char* password) {
    RoundBudget budget;
    if (PKCS12_mac_present(p12) == 1) {
        const ASN1_INTEGER* mac_rounds = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &mac_rounds, p12);
        if (!budget.add(mac_rounds ? count_value(mac_rounds) : 1)) return BrenikError::Kind::CertificateP12ParseError;
    }

    // Everything readable without the password comes first, so that no round runs before
    // the counts in plain sight are known.
    SafesPtr safes(PKCS12_unpack_authsafes(p12));
    if (!safes) return Status();  // the import itself finds nothing to open
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        if (PKCS7_type_is_data(safe)) {
            BagsPtr bags(PKCS12_unpack_p7data(safe));
            if (bags && !add_bag_rounds(bags.get(), budget)) return BrenikError::Kind::CertificateP12ParseError;
        } else if (!budget.add(algorithm_rounds(encrypted_safe_algorithm(safe)))) {
            return BrenikError::Kind::CertificateP12ParseError;
        }
    }

    // An empty password opens a safe as no password or as an empty one, whichever fits;
    // the import makes the same choice.
    const bool empty_password = password[0] == '\0';
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        if (!encrypted_safe_algorithm(safe)) continue;
        BagsPtr bags(PKCS12_unpack_p7encdata(safe, empty_password ? nullptr : password, -1));
        if (!bags && empty_password) bags.reset(PKCS12_unpack_p7encdata(safe, "", -1));
        if (!bags) return BrenikError::Kind::CertificateP12PasswordError;
        if (!add_bag_rounds(bags.get(), budget)) return BrenikError::Kind::CertificateP12ParseError;
    }
    return Status();
}

}  // namespace brenik::certificates

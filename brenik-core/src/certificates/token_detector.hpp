// TokenDetector: which certificates sit on PIV smart cards, and in which slot.
// Reads public certificates only: no PIN, no private key, nothing written.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace brenik::certificates {

struct TokenCertificateInfo {
    std::string serial_number;  // same text form as CertificateDetail::serial_number
    std::string common_name;
    std::string slot;           // "9a", "9c", "9d" or "9e"
    std::string token_name;

    bool operator==(const TokenCertificateInfo& other) const = default;
};

class TokenDetector {
public:
    virtual ~TokenDetector() = default;

    // Every readable slot certificate of every PIV card, readers in list order,
    // slots 9a, 9c, 9d, 9e. Only TokenPcscNotAvailable is ever returned.
    virtual Result<std::vector<TokenCertificateInfo>> list_token_certificates() = 0;

    Result<bool> is_on_token(const std::string& serial_number);
    Result<std::optional<TokenCertificateInfo>> get_token_info(const std::string& serial_number);
};

// A PC/SC detector, or null when no PC/SC service can be reached.
std::unique_ptr<TokenDetector> create_token_detector();

}  // namespace brenik::certificates

/*
 * Answers serial-number lookups from the list that a concrete detector supplies, and creates the
 * PC/SC detector as that implementation. Each lookup asks for a new listing and keeps nothing
 * between calls; the first entry with an equal serial text wins.
 */
#include "certificates/token_detector.hpp"

#include "certificates/pcsc_token_detector.hpp"

namespace brenik::certificates {

Result<bool> TokenDetector::is_on_token(const std::string& serial_number) {
    BRENIK_TRY(auto listed, list_token_certificates());
    for (const TokenCertificateInfo& info : listed) {
        if (info.serial_number == serial_number) return true;
    }
    return false;
}

Result<std::optional<TokenCertificateInfo>> TokenDetector::get_token_info(
    const std::string& serial_number) {
    BRENIK_TRY(auto listed, list_token_certificates());
    for (TokenCertificateInfo& info : listed) {
        if (info.serial_number == serial_number) return std::optional<TokenCertificateInfo>(std::move(info));
    }
    return std::optional<TokenCertificateInfo>();
}

std::unique_ptr<TokenDetector> create_token_detector() {
    auto detector = PcscTokenDetector::establish();
    // The reason for the failure is dropped here, so callers must test the pointer before use.
    if (!detector) return nullptr;
    return std::move(*detector);
}

}  // namespace brenik::certificates

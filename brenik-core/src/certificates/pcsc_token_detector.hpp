// PcscTokenDetector: reads the four PIV slot certificates over pcsc-lite.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/token_detector.hpp"

namespace brenik::certificates {

class PcscTokenDetector : public TokenDetector {
public:
    // Establishes a user-scope context; TokenPcscNotAvailable without a PC/SC service, or
    // when the service has not answered within the query limit.
    static Result<std::unique_ptr<PcscTokenDetector>> establish();
    ~PcscTokenDetector() override;

    // Bounded in time: a card or service that has not answered the whole query within the
    // query limit counts as no card (an empty list).
    Result<std::vector<TokenCertificateInfo>> list_token_certificates() override;

    // How long each PC/SC step (establishing, the listing, the release) waits for the
    // service and the cards (a few seconds); tests shorten it.
    static void set_query_limit(std::chrono::milliseconds limit);

private:
    explicit PcscTokenDetector(long context) : context_(context) {}
    static Result<std::vector<TokenCertificateInfo>> list_with_context(long context);
    static std::atomic<std::chrono::milliseconds::rep> query_limit_ms_;
    long context_;  // SCARDCONTEXT; 0 once handed to a query left behind
};

// Short token name from a reader name: "YubiKey", "Nitrokey", "Gemalto", else the
// first two whitespace-separated words.
std::string token_name_from_reader(const std::string& reader_name);

// The first "30 82 LL LL" certificate that fits inside a GET DATA object, found by
// scanning rather than TLV decoding.
std::optional<std::vector<std::uint8_t>> find_certificate_in_object(
    const std::vector<std::uint8_t>& object);

}  // namespace brenik::certificates

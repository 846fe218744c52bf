// Certificate file content to DER: PEM text (at least 10 bytes starting with
// "-----BEGIN") is unpacked from its first CERTIFICATE block; anything else is
// taken as DER unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "utils/result.hpp"

namespace brenik::certificates {

// CertificateFormat (not UTF-8, a marker missing or out of order) or
// Base64Decoding (the block is not canonical Base64 once blanks are removed).
Result<std::vector<std::uint8_t>> certificate_der_from_file_content(const std::vector<std::uint8_t>& content);

}  // namespace brenik::certificates

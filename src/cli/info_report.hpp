// The text of the info report; it never fails once a header has been read.
#pragma once

#include <cstdint>
#include <string>

#include "models/brenik_doc.hpp"

namespace vantorel_vault::cli {

// Bytes as kibibytes with two decimals, ties to even: 1536 -> "1.50", 128 -> "0.12".
std::string kib_two_decimals(std::uint64_t bytes);

// Every line of the report for `input` (as typed), each ending in a line feed.
std::string info_report(const std::string& input, const brenik::BrenikDoc& header, bool verbose);

}  // namespace vantorel_vault::cli

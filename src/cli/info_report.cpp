/*
 * Turns a parsed header into the plain text of the info report. info_report appends one padded
 * line after another to a single string and returns it; nothing is printed here. Header texts are
 * escaped on their way in, and the size is counted from the decoded content. Optional header
 * fields that are absent mostly drop their line instead of failing the report.
 */
#include "cli/info_report.hpp"

#include "cli/text.hpp"
#include "utils/base64.hpp"
#include "utils/utf8.hpp"

namespace vantorel_vault::cli {
namespace {

// Labels padded so values line up: column 19 in the report, 22 in the details.
std::string line(const std::string& label, const std::string& value, std::size_t value_column) {
    std::string text = label;
    // Columns count from 1: "  Version:" has 10 characters, so column 19 takes 8 spaces and the
    // value begins right after character 18. Testing before subtracting keeps the unsigned
    // difference from wrapping for a long label, which then gets no padding at all.
    if (text.size() + 1 < value_column) text.append(value_column - 1 - text.size(), ' ');
    return text + value + "\n";
}

// Header texts come from the document, which anyone may have written: controls are shown
// escaped so that they cannot drive the terminal.
std::string shown(const std::string& header_text) { return brenik::escape_unsafe_controls(header_text); }

// The text is cut before it is escaped, so an escape cannot be split in the middle. The dots
// follow even when the text was short enough to be shown whole.
std::string shortened(const std::string& base64) { return shown(brenik::utf8_prefix(base64, 20)) + "..."; }

}  // namespace

std::string kib_two_decimals(std::uint64_t bytes) {
    // hundredths = bytes * 25 / 256 (= bytes * 100 / 1024), split to stay within 64 bits,
    // rounded to nearest with ties to even.
    const std::uint64_t scaled_rest = (bytes % 256) * 25;
    // For 1536 bytes this is 6 * 25 = 150, shown as "1.50". For 384 bytes it is 25 + 3200 / 256 =
    // 37 with a remainder of 128.
    std::uint64_t hundredths = (bytes / 256) * 25 + scaled_rest / 256;
    const std::uint64_t remainder = scaled_rest % 256;
    // A remainder of 128 is exactly half. 384 bytes stand at 37, which is odd, and go up to
    // "0.38"; 128 bytes stand at 12, which is even, and stay at "0.12".
    if (remainder > 128 || (remainder == 128 && (hundredths % 2) == 1)) ++hundredths;
    const std::uint64_t whole = hundredths / 100;
    const auto cents = static_cast<unsigned>(hundredths % 100);
    // Cents below ten need the leading zero: 1034 bytes give 101 hundredths, which must read
    // "1.01" and not "1.1".
    return std::to_string(whole) + "." + (cents < 10 ? "0" : "") + std::to_string(cents);
}

std::string info_report(const std::string& input, const brenik::BrenikDoc& header, bool verbose) {
    std::string report = "File information: " + input + "\n\n";
    report += line("  Version:", shown(header.version), 19);
    report += line("  Algorithm:", shown(header.cipherAlgo), 19);
    report += line("  Mode:", shown(header.encryptionMode), 19);
    if (header.pbkdf) report += line("  KDF:", shown(header.pbkdf->algorithm), 19);

    // Content that does not decode leaves out the size and streaming lines without an error; the
    // rest of the report still follows.
    auto content = brenik::base64_decode(header.content);
    if (content.ok()) {
        const std::uint64_t size = content->size();
        report += line("  Size:", std::to_string(size) + " bytes (" + kib_two_decimals(size) + " KB)", 19);
        // The header's flag alone decides here, and an absent flag counts as false; the decoded
        // size is not consulted. Absent chunk tags or an absent chunk size are shown as 0.
        if (header.streamingMode.value_or(false)) {
            const std::size_t chunks = header.chunkTags ? header.chunkTags->size() : 0;
            const std::int32_t chunk_size = header.chunkSize.value_or(0);
            report += line("  Streaming:", "Yes (" + std::to_string(chunks) + " chunks of " +
                                               std::to_string(chunk_size) + " bytes)",
                           19);
        } else {
            report += line("  Streaming:", "No (file < 3MB)", 19);
        }
    }

    if (verbose) {
        report += "\n  Technical details:\n";
        if (header.salt) report += line("    Salt (Base64):", shortened(*header.salt), 22);
        report += line("    Nonce (Base64):", shortened(header.keyNonce), 22);
        report += line("    Tag (Base64):", shortened(header.keyTag), 22);
        // The mode is compared without regard to case, and the recipient is read only once kewc is
        // known to be present.
        if (unicode_uppercase(header.encryptionMode) == "CERTIFICATE" && header.kewc) {
            report += line("    Certificate:", shown(header.kewc->recipient), 22);
        }
        if (header.pbkdf) {
            report += line("    KDF rounds:", std::to_string(header.pbkdf->rounds), 22);
            if (header.pbkdf->memoryCost) {
                report += line("    Memory cost:", std::to_string(*header.pbkdf->memoryCost) + " KB", 22);
            }
            if (header.pbkdf->parallelism) {
                report += line("    Parallelism:", std::to_string(*header.pbkdf->parallelism), 22);
            }
        }
        report += line("    Original file:", shown(header.fileName), 22);
    }
    return report;
}

}  // namespace vantorel_vault::cli

/*
 * Summarises a .cry document's header without decrypting it, and reports the size of a path.
 * get_file_info checks that the path exists, unpacks the .cry first when the extension is zip,
 * parses it, and hands the document to file_info_response, which builds the reply. The first step
 * that fails ends the command with a rejection that carries its text.
 */
#include "commands/file_info_commands.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "commands/output_naming.hpp"
#include "utils/input_file.hpp"
#include "utils/temp_folder.hpp"
#include "zip/extract.hpp"

namespace vantorel_vault_lib::commands {

namespace file_info_commands {

Reply file_info_response(const brenik::BrenikDoc& doc) {
    const bool streaming = doc.streamingMode.value_or(false);
    std::uint64_t encrypted_size = 0;
    if (streaming) {
        // Each tag counts as one whole chunk: 3 tags give 3 * STREAMING_CHUNK_SIZE even when the
        // last chunk is shorter. A streaming document without tags gives 0.
        encrypted_size = doc.chunkTags ? doc.chunkTags->size() * brenik::STREAMING_CHUNK_SIZE : 0;
    } else {
        // An estimate from the Base64 length; the padding is not subtracted.
        encrypted_size = static_cast<std::uint64_t>(doc.content.size()) * 3 / 4;
    }
    Reply r = Reply::object();
    r["version"] = doc.version;
    r["cipherAlgo"] = doc.cipherAlgo;
    r["encryptionMode"] = doc.encryptionMode;
    r["kdfAlgo"] = doc.pbkdf ? Reply(doc.pbkdf->algorithm) : Reply(nullptr);
    r["fileName"] = doc.fileName;
    r["isStreaming"] = streaming;
    r["chunkCount"] = doc.chunkTags ? Reply(static_cast<std::uint64_t>(doc.chunkTags->size())) : Reply(nullptr);
    r["encryptedSize"] = encrypted_size;
    // Certificate mode alone is not enough: without a kewc record the answer is false.
    r["supportsCertificate"] = doc.encryptionMode == brenik::MODE_CERTIFICATE && doc.kewc.has_value();
    return r;
}

}  // namespace file_info_commands

PlainReply get_file_info(const std::string& file_path) {
    struct stat st {};
    if (!brenik::lookup_following_links(file_path, st)) return PlainReply::reject("File not found");

    std::string cry_path = file_path;
    brenik::zip::ExtractedEntry extraction;  // the extracted copy has no name: it goes with the command
    if (has_zip_extension(file_path)) {
        auto signature = brenik::zip::is_valid_zip_file(file_path);
        if (!signature.ok() || !signature.value()) return PlainReply::reject("Invalid ZIP file");
        auto extracted = brenik::zip::extract_cry_unnamed(file_path);
        if (!extracted.ok()) {
            return PlainReply::reject("Failed to extract .cry from ZIP: " + extracted.error().display());
        }
        // Moved to the outer variable because cry_path will name its open descriptor, which has to
        // stay open until from_file has read it.
        extraction = std::move(extracted).value();
        cry_path = brenik::descriptor_path(extraction.file.get());
    }

    auto doc = brenik::BrenikDoc::from_file(cry_path);
    if (!doc.ok()) return PlainReply::reject("Failed to parse .cry file: " + doc.error().display());
    return PlainReply::resolve(file_info_commands::file_info_response(doc.value()));
}

PlainReply get_file_size(const std::string& file_path) {
    struct stat st {};
    if (!brenik::lookup_following_links(file_path, st)) return PlainReply::reject("File not found");
    if (!brenik::lookup_following_links(file_path, st)) return PlainReply::reject(brenik::os_error_text(errno));
    // A FIFO or a device has no size to offer (and would never be read to its end).
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return PlainReply::reject("not a regular file");
    // Regular files and directories get here; for a directory this is the size stat reports for
    // the directory itself, not the total of its contents.
    return PlainReply::resolve(Reply(static_cast<std::uint64_t>(st.st_size)));
}

}  // namespace vantorel_vault_lib::commands

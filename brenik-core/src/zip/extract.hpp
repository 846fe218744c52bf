// Taking the single .cry document out of a ZIP archive before it is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "utils/result.hpp"
#include "utils/unique_fd.hpp"
#include "zip/entry_records.hpp"

namespace brenik::zip {

// Largest uncompressed size a .cry entry may declare: the most an entry of the archives we
// write can hold (4294967295 bytes), so that every one of them opens again. The entry is
// streamed into a file, never held in memory.
inline constexpr std::uint64_t kMaxCryEntrySize = kMax32;

// Whether the file starts with a local file header ("PK\3\4"). A file shorter than
// four bytes gives Io("failed to fill whole buffer").
Result<bool> is_valid_zip_file(const std::filesystem::path& path);

// Extracts the archive's only .cry entry into a new folder named by a random UUID
// under destination and returns destination/<uuid>/<entry name>. Gives Io,
// InvalidEncryptedFileFormat or FileSizeTooBig; refusals remove the new folder. An entry
// that cannot hold a .cry (see cry_entry_shape.hpp) is refused as InvalidEncryptedFileFormat
// before more than its first bytes are written.
Result<std::filesystem::path> extract_cry_from_zip(const std::filesystem::path& archive_path,
                                                   const std::filesystem::path& destination);

}  // namespace brenik::zip

namespace brenik::zip {

// A .cry entry copied into a file without a name (see create_unnamed_temp_file).
struct ExtractedEntry {
    UniqueFd file;
    std::string name;  // the entry's name in the archive, as stored
};

// Whether an extraction failed for want of room where the copy goes (a full disk, or the
// user's quota reached): the one failure whose cause the command line names.
bool is_out_of_room(const BrenikError& error);

// As extract_cry_from_zip, with the same checks and errors, but the copy has no name at all:
// whatever ends the process, it leaves nothing in the temporary folder. descriptor_path()
// of its file names it for the readers.
Result<ExtractedEntry> extract_cry_unnamed(const std::filesystem::path& archive_path);

}  // namespace brenik::zip

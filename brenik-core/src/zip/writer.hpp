// Packing a finished .cry document into a new ZIP archive of one Deflate entry.
#pragma once

#include <filesystem>
#include <string>

#include "utils/atomic_file.hpp"
#include "utils/result.hpp"

namespace brenik::zip {

// Writes zip_path as an archive holding cry_path's bytes under entry_name (empty: cry_path's
// file name, for a copy that has one): Deflate
// at level 6, the current UTC time, Unix mode 0100644, no ZIP64, no extra field, no
// comment. The archive is built in a temporary file beside zip_path and renamed into
// place when complete, so an existing file there survives any failure.
// On failure the error is Io whose text is the message for the user: the system's
// text, "Invalid .cry filename" or "Large file option has not been set".
// threads == 0 uses every core for the compression. With Replace::NoClobber the archive
// only takes zip_path if nothing stands there when it is finished; with a sequence of free
// names, the first of them free then.
// Stretches that look random (the chunk data of a streamed document) are stored in
// the Deflate stream rather than compressed; the first header_size bytes (the
// document's header text, when the caller knows its length) are always compressed.
Status create_zip_archive(const std::filesystem::path& cry_path, const std::filesystem::path& zip_path,
                          unsigned threads = 0,
                          AtomicOutputFile::Placement replace = AtomicOutputFile::Replace::Overwrite,
                          std::uint64_t header_size = 0, const std::string& entry_name = {});

}  // namespace brenik::zip

#include "zip/extract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "utils/fd_io.hpp"
#include "utils/input_file.hpp"
#include "utils/temp_folder.hpp"
#include "utils/unique_fd.hpp"
#include "utils/uuid.hpp"
#include "zip/archive.hpp"
#include "zip/cry_entry_shape.hpp"

namespace brenik::zip {
namespace fs = std::filesystem;
namespace {

BrenikError io_from(const std::error_code& ec) { return BrenikError::from_errno(ec.value()); }

// Stored names are compared in any letter case; only ASCII letters can lower-case to "cry".
bool has_cry_suffix(const std::string& name) {
    if (name.size() < 4) return false;
    const char* tail = name.data() + name.size() - 4;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'c' && lower(tail[2]) == 'r' && lower(tail[3]) == 'y';
}

// Read component by component: absolute names and ".." climbing above the folder are outside.
bool stays_inside(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    long depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string_view part(name.data() + start, slash - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    return true;
}

Result<std::string> canonical_path(const fs::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return BrenikError::from_errno(errno);
    return std::string(resolved);
}

bool is_same_or_inside(const std::string& candidate, const std::string& root) {
    if (candidate == root) return true;
    const std::string prefix = root == "/" ? root : root + "/";
    return candidate.compare(0, prefix.size(), prefix) == 0;
}

// Bytes that cannot begin a .cry are refused before they are written.
Status copy_entry_into(EntryReader& reader, int out) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    CryOpening opening;
    for (;;) {
        BRENIK_TRY(std::size_t n, reader.read(buffer));
        if (n == 0) return {};
        if (!opening.admits(std::span(buffer.data(), n))) return BrenikError::Kind::InvalidEncryptedFileFormat;
        BRENIK_CHECK(write_all(out, buffer.data(), n));
    }
}

Status copy_entry(EntryReader& reader, const fs::path& target) {
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) return BrenikError::from_errno(errno);
    BRENIK_CHECK(copy_entry_into(reader, out.get()));
    if (::close(out.release()) != 0) return BrenikError::from_errno(errno);
    return {};
}

// Turns an error into a refusal (which may clean up first).
using Refuse = std::function<BrenikError(BrenikError)>;
// Copies the chosen entry somewhere; its errors pass as they are unless it refuses.
using StoreEntry = std::function<Status(const ZipEntry&, EntryReader&)>;

// Finds the archive's only .cry file entry and hands it to `store`.
Status take_single_cry(const fs::path& archive_path, const Refuse& refuse, const StoreEntry& store) {
    const BrenikError invalid(BrenikError::Kind::InvalidEncryptedFileFormat);
    BRENIK_TRY(InputFile file, InputFile::open_regular(archive_path.string()));
    BRENIK_TRY(ZipArchive archive, ZipArchive::open(file.fd()));

    bool taken = false;
    for (std::size_t i = 0; i < archive.entries().size(); ++i) {
        const ZipEntry& entry = archive.entries()[i];
        BRENIK_TRY(std::unique_ptr<EntryReader> reader, archive.open_entry(i));
        if (!entry.is_file() || !has_cry_suffix(entry.name)) continue;
        if (taken) return refuse(invalid);
        if (entry.uncompressed_size > kMaxCryEntrySize) return refuse(BrenikError::Kind::FileSizeTooBig);
        // Far more than its compressed data could hold as a .cry: refused before anything is
        // written. The reader stops one byte past the declared size, so this bounds the copy too.
        if (entry.uncompressed_size > most_a_cry_entry_holds(entry.compressed_size)) return refuse(invalid);
        // A NUL byte would silently cut the name short when handed to the system.
        if (entry.name.find('\0') != std::string::npos || !stays_inside(entry.name)) return refuse(invalid);
        Status stored = store(entry, *reader);
        if (!stored.ok()) {
            // An entry inflating past its declared size is a bomb, and one that is no .cry is
            // refused: drop everything it wrote.
            if (reader->overran_declared_size() || stored.error() == BrenikError::Kind::InvalidEncryptedFileFormat)
                return refuse(stored.error());
            return stored.error();
        }
        taken = true;
    }
    if (!taken) return refuse(invalid);
    return {};
}

}  // namespace

bool is_out_of_room(const BrenikError& error) {
    return error == BrenikError::from_errno(ENOSPC) || error == BrenikError::from_errno(EDQUOT);
}

Result<bool> is_valid_zip_file(const fs::path& path) {
    // Archives are regular files: a FIFO would block the open, a device never ends.
    BRENIK_TRY(InputFile file, InputFile::open_regular(path.string()));
    std::array<std::uint8_t, 4> magic{};
    BRENIK_CHECK(read_exact_at(file.fd(), 0, magic.data(), magic.size()));
    return magic == std::array<std::uint8_t, 4>{0x50, 0x4B, 0x03, 0x04};
}

Result<fs::path> extract_cry_from_zip(const fs::path& archive_path, const fs::path& destination) {
    BRENIK_TRY(std::string uuid, new_uuid_v4());
    const fs::path folder = destination / uuid;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return io_from(ec);

    // Refusals take the folder away; other failures leave it for the caller to inspect.
    auto refuse = [&folder](BrenikError error) -> BrenikError {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return error;
    };
    fs::path taken;
    BRENIK_CHECK(take_single_cry(archive_path, refuse, [&](const ZipEntry& entry, EntryReader& reader) -> Status {
        const fs::path target = folder / entry.name;
        BRENIK_TRY(std::string root, canonical_path(folder));
        const fs::path parent = target.parent_path();
        std::error_code made;
        fs::create_directories(parent, made);
        if (made) return io_from(made);
        // A parent that cannot be resolved cannot be proven to lie inside the folder.
        Result<std::string> resolved_parent = canonical_path(parent);
        if (!resolved_parent.ok() || !is_same_or_inside(*resolved_parent, root)) {
            return refuse(BrenikError::Kind::InvalidEncryptedFileFormat);
        }
        BRENIK_CHECK(copy_entry(reader, target));
        taken = target;
        return {};
    }));
    return taken;
}

Result<ExtractedEntry> extract_cry_unnamed(const fs::path& archive_path) {
    ExtractedEntry copy;
    auto as_is = [](BrenikError error) { return error; };
    BRENIK_CHECK(take_single_cry(archive_path, as_is, [&](const ZipEntry& entry, EntryReader& reader) -> Status {
        BRENIK_TRY(copy.file, create_unnamed_temp_file());
        copy.name = entry.name;
        return copy_entry_into(reader, copy.file.get());
    }));
    return copy;
}

}  // namespace brenik::zip

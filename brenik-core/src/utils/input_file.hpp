// A file opened for reading (O_CLOEXEC), with the metadata taken at opening.
// Opening refuses a folder with EISDIR, so "cannot read the input" shows up
// before any prompt or key derivation rather than halfway through sealing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "utils/result.hpp"
#include "utils/unique_fd.hpp"

namespace brenik {

// Looks a path up following symbolic links (stat). False, with errno set, when nothing can be
// found there; a path holding a zero byte names nothing (ENOENT).
bool lookup_following_links(const std::string& path, struct stat& info);

class InputFile {
public:
    // Io with the system text ("... (os error N)") when it cannot be opened.
    static Result<InputFile> open(const std::string& path);
    // Regular files only: a FIFO, device or socket is refused with Io "not a regular file"
    // without waiting (the open does not block on a FIFO without a writer).
    static Result<InputFile> open_regular(const std::string& path);
    // Takes over an open descriptor (for a file of our own, such as a spooled copy).
    static Result<InputFile> adopt(UniqueFd fd, const std::string& path);

    InputFile(InputFile&&) noexcept = default;
    InputFile& operator=(InputFile&&) noexcept = default;

    int fd() const { return fd_.get(); }
    // True for regular files, whose size() is meaningful.
    bool is_regular() const { return regular_; }
    std::uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Reads until size bytes or the end; returns the count read. Io on failure.
    Result<std::size_t> read_full(void* buffer, std::size_t size);
    // The same at an absolute offset (does not move the file position).
    Result<std::size_t> read_full_at(void* buffer, std::size_t size, std::uint64_t offset);

private:
    InputFile() = default;
    UniqueFd fd_;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    std::string path_;
};

}  // namespace brenik

// AtomicOutputFile: writes go to a private temporary file in the target's folder,
// which replaces the target only on commit(). If the object dies uncommitted the
// temporary file is removed, so a failure never leaves a half-written file under
// the final name and never destroys an existing one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/result.hpp"

namespace brenik {

class AtomicOutputFile {
public:
    enum class Replace {
        Overwrite,     // rename() over an existing target
        NoClobber,     // fail with EEXIST (as Io) if the target exists at commit time
    };

    // Creates "<dir>/.<name>.<random>.part" with mode 0600 (O_EXCL, O_CLOEXEC).
    static Result<AtomicOutputFile> create(const std::string& target_path);

    AtomicOutputFile(AtomicOutputFile&& other) noexcept;
    AtomicOutputFile& operator=(AtomicOutputFile&& other) noexcept;
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
    ~AtomicOutputFile();

    // Buffered write; I/O failures come back as Io with the system text.
    Status write(const void* data, std::size_t size);
    Status write(const std::string& data) { return write(data.data(), data.size()); }

    // Flushes, applies the final mode (0644 minus umask unless set), and renames into place.
    Status commit(Replace replace = Replace::Overwrite);
    // Removes the temporary file now (also done by the destructor).
    void discard();

    void set_final_mode(unsigned mode) { final_mode_ = mode; has_final_mode_ = true; }
    const std::string& temp_path() const { return temp_path_; }
    const std::string& target_path() const { return target_path_; }
    std::uint64_t bytes_written() const { return bytes_written_; }
    int fd() const { return fd_; }

private:
    AtomicOutputFile() = default;
    Status flush();

    int fd_ = -1;
    std::string target_path_;
    std::string temp_path_;
    std::string buffer_;
    std::uint64_t bytes_written_ = 0;
    unsigned final_mode_ = 0;
    bool has_final_mode_ = false;
};

// Writes all of [data, data+size) to fd, retrying on EINTR and short writes.
Status write_all(int fd, const void* data, std::size_t size);

}  // namespace brenik

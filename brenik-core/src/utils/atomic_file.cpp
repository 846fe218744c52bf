#include "utils/atomic_file.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace brenik {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;

std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file-creation mask, read without changing it: umask() only reads by setting, and for
// that moment files other threads create would skip the mask (0666 instead of 0644).
unsigned current_umask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) return mask;
    }
    // Kernels before 4.7 do not show it.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<unsigned>(mask);
}

unsigned default_mode() { return 0666u & ~current_umask(); }

}  // namespace

Status write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return BrenikError::from_errno(errno);
        }
        if (n == 0) return BrenikError::io("failed to write whole buffer");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<AtomicOutputFile> AtomicOutputFile::create(const std::string& target_path) {
    AtomicOutputFile file;
    file.target_path_ = target_path;
    const std::string dir = parent_of(target_path);
    const std::string name = name_of(target_path);
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char r[6];
        if (RAND_bytes(r, sizeof r) != 1) return BrenikError::io("random generator failed");
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
        std::string candidate = dir + "/." + name.substr(0, 200) + "." + suffix + ".part";
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            file.fd_ = fd;
            file.temp_path_ = std::move(candidate);
            file.buffer_.reserve(kBufferSize);
            return file;
        }
        if (errno != EEXIST) return BrenikError::from_errno(errno);
    }
    return BrenikError::from_errno(EEXIST);
}

AtomicOutputFile::AtomicOutputFile(AtomicOutputFile&& other) noexcept { *this = std::move(other); }

AtomicOutputFile& AtomicOutputFile::operator=(AtomicOutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        target_path_ = std::move(other.target_path_);
        temp_path_ = std::exchange(other.temp_path_, std::string());
        buffer_ = std::move(other.buffer_);
        bytes_written_ = other.bytes_written_;
        final_mode_ = other.final_mode_;
        has_final_mode_ = other.has_final_mode_;
    }
    return *this;
}

AtomicOutputFile::~AtomicOutputFile() { discard(); }

void AtomicOutputFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
    buffer_.clear();
}

Status AtomicOutputFile::flush() {
    if (buffer_.empty()) return {};
    Status s = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return s;
}

Status AtomicOutputFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) return BrenikError::from_errno(EBADF);
    bytes_written_ += size;
    if (buffer_.size() + size > kBufferSize) {
        BRENIK_CHECK(flush());
        if (size >= kBufferSize) return write_all(fd_, data, size);
    }
    buffer_.append(static_cast<const char*>(data), size);
    return {};
}

Status AtomicOutputFile::commit(Replace replace) {
    if (fd_ < 0) return BrenikError::from_errno(EBADF);
    BRENIK_CHECK(flush());
    unsigned mode = has_final_mode_ ? final_mode_ : default_mode();
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return BrenikError::from_errno(errno);
    if (::close(fd_) != 0) {
        fd_ = -1;
        return BrenikError::from_errno(errno);
    }
    fd_ = -1;
    if (replace == Replace::NoClobber) {
        // link() fails with EEXIST instead of replacing, atomically.
        if (::link(temp_path_.c_str(), target_path_.c_str()) == 0) {
            ::unlink(temp_path_.c_str());
        } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
            // FAT and exFAT (USB sticks) have no hard links; an exclusive rename is just as atomic there.
            if (::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, target_path_.c_str(), RENAME_NOREPLACE) != 0) {
                return BrenikError::from_errno(errno);
            }
        } else {
            return BrenikError::from_errno(errno);
        }
    } else if (::rename(temp_path_.c_str(), target_path_.c_str()) != 0) {
        return BrenikError::from_errno(errno);
    }
    temp_path_.clear();
    return {};
}

}  // namespace brenik

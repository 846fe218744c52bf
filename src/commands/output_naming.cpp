#include "commands/output_naming.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "utils/paths.hpp"
#include "utils/utf8.hpp"

namespace vantorel_vault_lib::commands {
namespace {

// Past the millisecond name we keep counting up; this many taken names in a row means
// something is wrong with the folder rather than busy.
constexpr int kMillisTries = 1000;

enum class Claim { Reserved, Taken, Unavailable };

Claim claim(const std::string& path, std::uint64_t* dev, std::uint64_t* ino) {
    // O_EXCL also refuses a dangling symbolic link, so a link never redirects our output.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Claim::Taken : Claim::Unavailable;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        *dev = static_cast<std::uint64_t>(st.st_dev);
        *ino = static_cast<std::uint64_t>(st.st_ino);
    }
    ::close(fd);
    return Claim::Reserved;
}

}  // namespace

OutputReservation OutputReservation::given(std::string path) {
    OutputReservation r;
    r.path_ = std::move(path);
    r.given_ = true;
    return r;
}

OutputReservation::OutputReservation(OutputReservation&& other) noexcept { *this = std::move(other); }

OutputReservation& OutputReservation::operator=(OutputReservation&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        placeholder_ = std::exchange(other.placeholder_, false);
        given_ = other.given_;
        dev_ = other.dev_;
        ino_ = other.ino_;
    }
    return *this;
}

OutputReservation::~OutputReservation() { release(); }

void OutputReservation::release() {
    if (!placeholder_) return;
    placeholder_ = false;
    // Remove only our own empty placeholder, never a file that replaced it.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == dev_ &&
        static_cast<std::uint64_t>(st.st_ino) == ino_ && st.st_size == 0) {
        ::unlink(path_.c_str());
    }
}

brenik::AtomicOutputFile::Replace OutputReservation::replace_mode() const {
    return (placeholder_ || given_) ? brenik::AtomicOutputFile::Replace::Overwrite
                                    : brenik::AtomicOutputFile::Replace::NoClobber;
}

std::uint64_t unix_millis_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string split_stem(const std::string& name, std::string* extension, bool* has_extension) {
    const auto ext = brenik::path_extension(name);
    if (has_extension) *has_extension = ext.has_value();
    if (extension) *extension = ext.value_or("");
    return brenik::path_file_stem(name).value_or(name);
}

bool has_zip_extension(const std::string& path) {
    auto extension = brenik::path_extension(path);
    if (!extension || !brenik::is_valid_utf8(*extension)) return false;
    std::string lower = *extension;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "zip";
}

std::string join_folder(const std::string& folder, const std::string& name) { return brenik::path_join(folder, name); }

OutputReservation reserve_first_free(const std::string& folder, const std::string& stem,
                                     const std::string& ext_with_dot) {
    OutputReservation r;
    auto attempt = [&](const std::string& file_name) -> Claim {
        r.path_ = join_folder(folder, file_name);
        Claim c = claim(r.path_, &r.dev_, &r.ino_);
        r.placeholder_ = c == Claim::Reserved;
        return c;
    };
    const std::string first = stem + ext_with_dot;
    switch (attempt(first)) {
        case Claim::Reserved: return r;
        case Claim::Unavailable: return r;  // the write will report why
        case Claim::Taken: break;
    }
    for (int n = 1; n <= 5; ++n) {
        // A candidate we cannot create (a name too long, say) is returned as it is, unreserved:
        // the write then reports why, and never falls back onto a name that is already taken.
        if (attempt(stem + "-" + std::to_string(n) + ext_with_dot) != Claim::Taken) return r;
    }
    const std::uint64_t millis = unix_millis_now();
    for (int k = 0; k < kMillisTries; ++k) {
        if (attempt(stem + "-" + std::to_string(millis + static_cast<std::uint64_t>(k)) + ext_with_dot) !=
            Claim::Taken) {
            return r;
        }
    }
    return r;  // unreserved: the write refuses to replace what is there
}

namespace encrypt_commands {

OutputReservation find_available_output_path(const std::string& folder, const std::string& name, bool zip) {
    return reserve_first_free(folder, "vantorel_" + split_stem(name), zip ? ".zip" : ".cry");
}

}  // namespace encrypt_commands

namespace decrypt_commands {

std::string safe_output_name(const std::string& stored_name) {
    if (brenik::has_unsafe_controls(stored_name)) return "file";  // NUL, line breaks, escapes, bidi overrides
    // "a/b/" and "a/b/." name b, as a path's last component does; "", "." and ".." name nothing.
    return brenik::path_file_name(stored_name).value_or("file");
}

OutputReservation find_available_output_path(const std::string& input_path, const std::string& stored_name) {
    std::string name = safe_output_name(stored_name);
    std::string extension;
    bool has_extension = false;
    std::string stem = split_stem(name, &extension, &has_extension);
    return reserve_first_free(brenik::path_parent(input_path).value_or(""), stem, has_extension ? "." + extension : std::string());
}

}  // namespace decrypt_commands

}  // namespace vantorel_vault_lib::commands


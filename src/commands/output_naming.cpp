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

std::string parent_folder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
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
    auto dot = name.find_last_of('.');
    bool has = dot != std::string::npos && dot != 0;
    if (has_extension) *has_extension = has;
    if (extension) *extension = has ? name.substr(dot + 1) : std::string();
    return has ? name.substr(0, dot) : name;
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

std::string join_folder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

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
    std::string s = stored_name;
    // "a/b/" and "a/b/." name b, as a path's last component does.
    for (;;) {
        if (!s.empty() && s.back() == '/') {
            s.pop_back();
        } else if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0) {
            s.resize(s.size() - 2);
        } else {
            break;
        }
    }
    auto slash = s.find_last_of('/');
    std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return "file";
    return last;
}

OutputReservation find_available_output_path(const std::string& input_path, const std::string& stored_name) {
    std::string name = safe_output_name(stored_name);
    std::string extension;
    bool has_extension = false;
    std::string stem = split_stem(name, &extension, &has_extension);
    return reserve_first_free(parent_folder(input_path), stem, has_extension ? "." + extension : std::string());
}

}  // namespace decrypt_commands

}  // namespace vantorel_vault_lib::commands

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vantorel_vault_lib::commands {

std::string system_temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') return tmp;
    return "/tmp";
}

brenik::Result<PrivateTempFolder> PrivateTempFolder::create() {
    std::string pattern = join_folder(system_temp_folder(), "vantorel-XXXXXX");
    // mkdtemp creates exclusively with mode 0700: nobody else can have planted anything inside.
    if (::mkdtemp(pattern.data()) == nullptr) return brenik::BrenikError::from_errno(errno);
    PrivateTempFolder folder;
    folder.path_ = std::move(pattern);
    return folder;
}

PrivateTempFolder::PrivateTempFolder(PrivateTempFolder&& other) noexcept { *this = std::move(other); }

PrivateTempFolder& PrivateTempFolder::operator=(PrivateTempFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, std::string());
    }
    return *this;
}

PrivateTempFolder::~PrivateTempFolder() { remove(); }

void PrivateTempFolder::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    // remove_all removes symbolic links themselves, never what they point to.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace vantorel_vault_lib::commands

#include "commands/output_naming.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <utility>

#include "utils/paths.hpp"
#include "utils/utf8.hpp"

namespace vantorel_vault_lib::commands {
namespace {

// Past the millisecond name we keep counting up; this many taken names in a row means
// something is wrong with the folder rather than busy.
constexpr int kMillisTries = 1000;

enum class Claim { Reserved, Taken, Unavailable };

// The placeholders now held, for an interrupt: its handler may only read them, lstat and
// unlink. A placeholder that finds no free slot is simply not seen there.
struct HeldPlaceholder {
    std::string path;
    std::uint64_t dev;
    std::uint64_t ino;
};
constexpr int kPlaceholderSlots = 64;
std::atomic<HeldPlaceholder*> g_held[kPlaceholderSlots];

int remember_placeholder(const std::string& path, std::uint64_t dev, std::uint64_t ino) {
    auto* held = new HeldPlaceholder{path, dev, ino};
    for (int slot = 0; slot < kPlaceholderSlots; ++slot) {
        HeldPlaceholder* expected = nullptr;
        if (g_held[slot].compare_exchange_strong(expected, held)) return slot;
    }
    delete held;
    return -1;
}

void forget_placeholder(int slot) {
    if (slot >= 0) delete g_held[slot].exchange(nullptr);
}

// Our own placeholder: the same file we created, still empty (a finished output renamed over
// it is another file).
bool is_our_placeholder(const char* path, std::uint64_t dev, std::uint64_t ino) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == dev &&
           static_cast<std::uint64_t>(st.st_ino) == ino && st.st_size == 0;
}

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_unfinished_outputs_and_die(int signal_number) {
    for (auto& slot : g_held) {
        const HeldPlaceholder* held = slot.load();
        if (held && is_our_placeholder(held->path.c_str(), held->dev, held->ino)) ::unlink(held->path.c_str());
    }
    brenik::AtomicOutputFile::remove_stand_ins_now();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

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

void OutputReservation::keep() {
    placeholder_ = false;
    forget_placeholder(std::exchange(interrupt_slot_, -1));
}

OutputReservation& OutputReservation::operator=(OutputReservation&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        placeholder_ = std::exchange(other.placeholder_, false);
        given_ = other.given_;
        dev_ = other.dev_;
        ino_ = other.ino_;
        interrupt_slot_ = std::exchange(other.interrupt_slot_, -1);
    }
    return *this;
}

OutputReservation::~OutputReservation() { release(); }

void OutputReservation::release() {
    forget_placeholder(std::exchange(interrupt_slot_, -1));
    if (!placeholder_) return;
    placeholder_ = false;
    // Remove only our own empty placeholder, never a file that replaced it.
    if (is_our_placeholder(path_.c_str(), dev_, ino_)) ::unlink(path_.c_str());
}

void remove_unfinished_outputs_on_interrupt() {
    for (int signal_number : kInterruptSignals) {
        struct sigaction current {};
        ::sigaction(signal_number, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_unfinished_outputs_and_die;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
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
        if (r.placeholder_) r.interrupt_slot_ = remember_placeholder(r.path_, r.dev_, r.ino_);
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


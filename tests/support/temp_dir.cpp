/*
 * Ties scratch folders, $TMPDIR and the working folder to object lifetimes: constructors make the
 * change and destructors undo it. The last two are process-wide, so nested overrides must end in
 * reverse order.
 */
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace brenik::test {
namespace fs = std::filesystem;

namespace {
std::string temp_root() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return (tmp && *tmp) ? tmp : "/tmp";
}
}  // namespace

TempDir::TempDir() {
    std::string pattern = temp_root() + "/brenik-test-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so pattern then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::set<std::string> TempDir::names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) out.insert(entry.path().filename().string());
    return out;
}

TempFolderOverride::TempFolderOverride(const std::string& path) {
    const char* old = std::getenv("TMPDIR");
    // Kept apart from the text, so an empty value is restored as empty and an unset one is unset
    // again.
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TMPDIR", path.c_str(), 1);
}

TempFolderOverride::~TempFolderOverride() {
    if (had_) ::setenv("TMPDIR", old_.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

WorkingFolder::WorkingFolder(const std::string& path) : previous_(fs::current_path().string()) {
    fs::current_path(path);
}

WorkingFolder::~WorkingFolder() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

}  // namespace brenik::test

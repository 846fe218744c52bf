// Scratch folders and process-wide settings a test changes for its own lifetime.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace brenik::test {

// A fresh folder under the temporary folder ($TMPDIR, else /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::filesystem::path operator/(const std::string& name) const { return std::filesystem::path(path_) / name; }
    // Names in the folder itself (not recursive).
    std::set<std::string> names() const;

private:
    std::string path_;
};

// Points $TMPDIR at `path` while alive, so a test sees every temporary file the code makes.
class TempFolderOverride {
public:
    explicit TempFolderOverride(const std::string& path);
    ~TempFolderOverride();
    TempFolderOverride(const TempFolderOverride&) = delete;
    TempFolderOverride& operator=(const TempFolderOverride&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// Changes the working folder while alive.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::string previous_;
};

}  // namespace brenik::test

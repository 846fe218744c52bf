// The system's temporary folder, and private folders of our own inside it.
#pragma once

#include <string>

#include "utils/result.hpp"

namespace brenik {

// $TMPDIR when set and non-empty, else /tmp.
std::string system_temp_folder();

// A fresh folder under the system's temporary folder, made with mode 0700 by exclusive
// create (mkdtemp), and removed with everything in it when the object dies. Holds the copies
// extracted from archives and the ZIP step's temporary .cry.
class PrivateTempFolder {
public:
    // Io with the system text when the folder cannot be made.
    static Result<PrivateTempFolder> create();

    PrivateTempFolder() = default;
    PrivateTempFolder(PrivateTempFolder&& other) noexcept;
    PrivateTempFolder& operator=(PrivateTempFolder&& other) noexcept;
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
    ~PrivateTempFolder();

    const std::string& path() const { return path_; }
    bool empty() const { return path_.empty(); }

private:
    void remove();
    std::string path_;
};

}  // namespace brenik

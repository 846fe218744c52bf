#include "cli/zip_input.hpp"

#include <filesystem>
#include <system_error>

#include "zip/extract.hpp"

namespace vantorel_vault::cli {

brenik::Result<bool> zip_has_local_header(const std::string& path) {
    return brenik::zip::is_valid_zip_file(std::filesystem::path(path));
}

brenik::Result<std::string> extract_single_cry(const std::string& archive) {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    auto extracted = brenik::zip::extract_cry_from_zip(std::filesystem::path(archive), temporary);
    if (!extracted.ok()) return std::move(extracted).error();
    return extracted->string();
}

}  // namespace vantorel_vault::cli

#include "cli/zip_input.hpp"

#include <filesystem>

#include "zip/extract.hpp"

namespace vantorel_vault::cli {

brenik::Result<bool> zip_has_local_header(const std::string& path) {
    return brenik::zip::is_valid_zip_file(std::filesystem::path(path));
}

brenik::Result<ExtractedCry> ExtractedCry::extract(const std::string& archive) {
    ExtractedCry cry;
    BRENIK_TRY(cry.folder_, brenik::PrivateTempFolder::create());
    cry.cleanup_ = std::make_unique<RemovedOnInterrupt>(cry.folder_.path());
    auto extracted = brenik::zip::extract_cry_from_zip(std::filesystem::path(archive), cry.folder_.path());
    if (!extracted.ok()) return std::move(extracted).error();
    cry.path_ = extracted->string();
    return cry;
}

}  // namespace vantorel_vault::cli

#include "cli/zip_input.hpp"

#include <filesystem>

#include "utils/paths.hpp"
#include "utils/temp_folder.hpp"
#include "utils/utf8.hpp"

namespace vantorel_vault::cli {

brenik::Result<bool> zip_has_local_header(const std::string& path) {
    return brenik::zip::is_valid_zip_file(std::filesystem::path(path));
}

brenik::Result<ExtractedCry> ExtractedCry::extract(const std::string& archive) {
    ExtractedCry cry;
    BRENIK_TRY(cry.copy_, brenik::zip::extract_cry_unnamed(std::filesystem::path(archive)));
    cry.path_ = brenik::descriptor_path(cry.copy_.file.get());
    // An entry's name is the archive maker's text: it must not reach the terminal as commands.
    cry.display_path_ =
        brenik::escape_unsafe_controls(brenik::path_join(brenik::system_temp_folder(), cry.copy_.name));
    return cry;
}

}  // namespace vantorel_vault::cli

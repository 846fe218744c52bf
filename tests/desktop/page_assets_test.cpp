// The page table built into the executable serves each file of the page build
// byte for byte, with its content type, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/page_assets.hpp"
#include "shell/window_icon.hpp"

namespace vantorel_vault_lib::shell {
namespace {

namespace fs = std::filesystem;

// Compares the built-in page table with the build folder in both directions: each regular file
// must be found with equal bytes, and the file count must equal the table's size, so an extra
// entry shows up too. The other tests cover paths that must not be found, content types by
// extension and the pixels of the window icon.
TEST(PageAssets, EveryBuiltFileIsServedAsBuilt) {
    const fs::path root = BRENIK_PAGE_DIST_DIR;
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        ++files;
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        // The key is the path below the root with forward slashes and one in front, as in
        // "/assets/index.css".
        const std::string key = "/" + fs::relative(e.path(), root).generic_string();
        auto served = find_page_file(key);
        ASSERT_TRUE(served.has_value()) << key;
        EXPECT_EQ(served->bytes, bytes) << key;
        EXPECT_EQ(served->content_type, content_type_for(key));
    }
    EXPECT_EQ(files, page_assets().size());
    EXPECT_TRUE(find_page_file("/index.html").has_value());
}

TEST(PageAssets, PathsOutsideTheTableAreNotFound) {
    for (const char* path : {"/", "", "index.html", "/index.html/", "/INDEX.HTML", "/../index.html", "/etc/passwd",
                             "/assets", "/assets/", "//index.html"})
        EXPECT_FALSE(find_page_file(path).has_value()) << path;
}

TEST(PageAssets, ContentTypes) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html");
    EXPECT_EQ(content_type_for("/assets/index-Bmb0sIv0.css"), "text/css");
    EXPECT_EQ(content_type_for("/assets/index-C-jK2uhV.js"), "text/javascript");
}

TEST(WindowIcon, Is32By32Rgba) {
    const IconPixels px = window_icon_pixels();
    // 32 × 32 pixels of 4 bytes each.
    EXPECT_EQ(px.size(), 4096u);
    EXPECT_EQ(px[3], 0);                          // transparent corner
    // Index 2063: row 16, column 3, fourth byte, which is alpha.
    EXPECT_EQ(px[(16 * 32 + 3) * 4 + 3], 0xff);  // opaque inside
}

}  // namespace
}  // namespace vantorel_vault_lib::shell

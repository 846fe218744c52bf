// The trusted roots are compiled in from the build machine's bundle.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "api/root_certificates.hpp"

namespace brenik::api {
namespace {

// Counts the PEM begin and end markers in the built-in roots and compares them with the reported
// number and with this machine's own bundle.
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(BuiltInRoots, EveryRootOfTheBundle) {
    std::ifstream in("/etc/ssl/certs/ca-certificates.crt");
    std::string bundle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string roots = embedded_root_certificates();
    // This floor catches an empty or cut-off set even where no bundle can be read.
    EXPECT_GT(embedded_root_certificate_count(), 100u);
    EXPECT_EQ(count_of(roots, "-----BEGIN CERTIFICATE-----"), embedded_root_certificate_count());
    EXPECT_EQ(count_of(roots, "-----END CERTIFICATE-----"), embedded_root_certificate_count());
    // A missing bundle reads as empty text and skips the comparison; one that differs from the
    // build machine's in number fails it.
    if (!bundle.empty()) {
        EXPECT_EQ(count_of(bundle, "-----BEGIN CERTIFICATE-----"), embedded_root_certificate_count());
    }
}

}  // namespace
}  // namespace brenik::api

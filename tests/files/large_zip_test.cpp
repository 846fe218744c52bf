// An archive the program packs with a .cry entry of more than 1 GiB opens again, in the window's
// decryption and on the command line. The input is a sparse file of zeros, so only the archive,
// the extracted copy and the decrypted file take disk space (about 1 GiB each, for seconds).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>

#include "support/commands/command_calls.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "commands/command_bodies.hpp"
#include "commands/encrypt_commands.hpp"

namespace fs = std::filesystem;
using namespace vantorel_vault_lib::commands;
using brenik::test::decrypt_file_reply;
using brenik::test::run_program;
using brenik::test::run_shell;
using brenik::test::shell_quote;
using brenik::test::TempDir;

namespace {

// Encrypts one input of exactly 1 GiB to a ZIP, then opens that archive twice: through
// decrypt_file_reply in this process, and through the built program in a shell. The archive's own
// header is read in between, so the test stops early if the entry is not really past 1 GiB. Both
// results are compared with the renamed input, and the temporary folder has to be empty after each
// opening.
constexpr std::uint64_t kInputSize = std::uint64_t{1} << 30;

// The uncompressed size the archive's first local header declares.
std::uint64_t first_entry_size(const std::string& zip) {
    // A ZIP local header has 30 fixed bytes before the entry's name. A file that cannot be opened
    // or is shorter gives 0, which fails the caller's size check.
    std::array<unsigned char, 30> header{};
    const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    ::close(fd);
    // Bytes 22 to 25 hold the size, lowest byte first: 01 00 00 40 gives 1 + (0x40 << 24) =
    // 1073741825, one byte over 1 GiB.
    return std::uint64_t{header[22]} | std::uint64_t{header[23]} << 8 | std::uint64_t{header[24]} << 16 |
           std::uint64_t{header[25]} << 24;
}

// cmp keeps both 1 GiB files out of this process's memory; it exits non-zero for a missing file
// too, which counts as different.
bool same_content(const std::string& a, const std::string& b) {
    return run_program({"cmp", "-s", a, b}) == 0;
}

}  // namespace

TEST(LargeZip, AnEntryOverOneGibibyteOpensInTheWindowAndOnTheCommandLine) {
    TempDir dir;
    TempDir tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    const std::string input = dir / "big.bin";
    {
        const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kInputSize)), 0);
        ::close(fd);
    }

    VaultSettings settings;
    settings.pbkdf_algo = "PBKDF2";
    settings.encrypted_file_format = "zip";
    Reply encrypted = encrypt_commands::encrypt_file_with_settings([&] { return settings; }, input, std::nullopt,
                                                                   std::nullopt, "PASSWORD");
    ASSERT_TRUE(encrypted["success"].get<bool>()) << encrypted.dump();
    const std::string zip = encrypted["outputPath"];
    const std::string password = encrypted["password"];
    const std::uint64_t entry_size = first_entry_size(zip);
    ASSERT_GT(entry_size, kInputSize) << "the .cry entry is over 1 GiB";

    // Frees the stored name for the decryption. With big.bin still there the output would take
    // another name and the path check would fail.
    fs::rename(input, dir / "original.bin");
    Reply decrypted = decrypt_file_reply(zip, password);
    EXPECT_TRUE(decrypted["success"].get<bool>()) << decrypted.dump();
    EXPECT_EQ(decrypted["outputPath"], input);
    EXPECT_TRUE(same_content(dir / "original.bin", input)) << "the window's decryption gives the input back";
    // Gives back about 1 GiB before the command line writes its own copy.
    fs::remove(input);
    EXPECT_TRUE(tmp.names().empty()) << "the extracted copy is gone";

    std::string said;
    const int status = run_shell(shell_quote(BRENIK_PROGRAM) + " decrypt -i " + shell_quote(zip) + " -o " +
                                     shell_quote(dir / "cli.bin") + " -p " + shell_quote(password),
                                 &said);
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(same_content(dir / "original.bin", dir / "cli.bin")) << "the command line gives the input back";
    EXPECT_TRUE(tmp.names().empty()) << "the extracted copy is gone";
}

// The file commands meet FIFOs, devices, links and folders: inputs must be regular files
// and answer at once otherwise; outputs follow links, go into FIFOs and devices in place,
// and never replace a folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "support/commands/command_calls.hpp"
#include "support/file_io.hpp"
#include "support/skipped_rows.hpp"
#include "support/temp_dir.hpp"
#include "commands/command_bodies.hpp"
#include "commands/encrypt_commands.hpp"

namespace fs = std::filesystem;
using namespace vantorel_vault_lib::commands;
using brenik::test::call_command;
using brenik::test::command_reply;
using brenik::test::decrypt_file_reply;
using ScratchFolder = brenik::test::TempDir;

namespace {

VaultSettings fast_settings() {
    VaultSettings s;
    s.pbkdf_algo = "ARGON2id";
    return s;
}

Reply encrypt(const std::string& path, const std::optional<std::string>& output = std::nullopt) {
    const VaultSettings settings = fast_settings();
    return encrypt_commands::encrypt_file_with_settings([&] { return settings; }, path, output, std::nullopt,
                                                        "PASSWORD");
}

// A private device node: the real /dev nodes are never touched by these tests.
bool make_device(const std::string& path, unsigned minor) {
    return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, minor)) == 0;
}

// Runs `call` on its own thread; a call that never answers ends the whole test binary
// rather than hanging it.
template <typename T>
T answered(const std::string& what, std::function<T()> call) {
    std::packaged_task<T()> task(std::move(call));
    std::future<T> reply = task.get_future();
    std::thread(std::move(task)).detach();
    if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "%s never answered\n", what.c_str());
        std::_Exit(1);
    }
    return reply.get();
}

}  // namespace

TEST(FileCommandInputs, FifosAndDevicesAreRefusedAtOnce) {
    ScratchFolder dir;
    ScratchFolder tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    std::vector<std::string> names;
    brenik::test::SkippedRows skipped;
    for (const char* ext : {"cry", "zip", "txt"}) {
        const std::string fifo = dir / (std::string("fifo.") + ext);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        names.push_back(fifo);
        const std::string zero = dir / (std::string("zero.") + ext);
        if (make_device(zero, 5)) {
            // Reached through a link, as a page would pass on what the user picked.
            fs::create_symlink(zero, dir / (std::string("link-to-zero.") + ext));
            names.push_back(dir / (std::string("link-to-zero.") + ext));
        } else {
            skipped.add(std::string("a link to a device, .") + ext, "mknod needs CAP_MKNOD");
        }
    }
    for (const std::string& path : names) {
        SCOPED_TRACE(path);
        const std::string ext = fs::path(path).extension().string();
        if (ext == ".txt") {
            Reply r = answered<Reply>("encrypt_file", [&] { return encrypt(path); });
            EXPECT_EQ(r["errorKey"], "failedToRead") << r.dump();
            EXPECT_EQ(r["errorMessage"], "not a regular file") << r.dump();
            PlainReply size = answered<PlainReply>("get_file_size", [&] { return call_command("get_file_size", {{"filePath", path}}); });
            EXPECT_FALSE(size.ok);
            EXPECT_EQ(size.rejection, "not a regular file");
            continue;
        }
        PlainReply info = answered<PlainReply>("get_file_info", [&] { return call_command("get_file_info", {{"filePath", path}}); });
        EXPECT_FALSE(info.ok);
        EXPECT_EQ(info.rejection,
                  ext == ".zip" ? "Invalid ZIP file" : "Failed to parse .cry file: I/O error: not a regular file");
        Reply r = answered<Reply>("decrypt_file", [&] { return decrypt_file_reply(path, "password"); });
        EXPECT_FALSE(r["success"].get<bool>()) << r.dump();
        EXPECT_EQ(r["errorMessage"], "I/O error: not a regular file") << r.dump();
    }
    EXPECT_TRUE(tmp.names().empty());
    if (skipped.any()) GTEST_SKIP() << skipped.summary();
}

TEST(EncryptFileOutput, EachKindOfExistingOutput) {
    enum class Kind { Absent, Regular, Link, DanglingLink, Fifo, Device, Folder };
    const std::pair<const char*, Kind> kinds[] = {
        {"absent", Kind::Absent}, {"regular", Kind::Regular},        {"link", Kind::Link},
        {"dangling link", Kind::DanglingLink}, {"fifo with a reader", Kind::Fifo},
        {"character device", Kind::Device},    {"folder", Kind::Folder}};
    brenik::test::SkippedRows skipped;
    for (const auto& [label, kind] : kinds) {
        // A given outputPath replaces what is there; the default name steps around it.
        for (bool given : {true, false}) {
            SCOPED_TRACE(std::string(label) + (given ? ", given path" : ", default name"));
            ScratchFolder dir;
            ScratchFolder tmp;
            brenik::test::TempFolderOverride temp_override(tmp.path());
            brenik::test::write_file(dir / "in.txt", "the plaintext");
            const std::string out = dir / "vantorel_in.cry";
            const std::string pointee = dir / "pointee";
            switch (kind) {
                case Kind::Absent: break;
                case Kind::Regular: brenik::test::write_file(out, "old"); break;
                case Kind::Link:
                    brenik::test::write_file(pointee, "old");
                    fs::create_symlink("pointee", out);
                    break;
                case Kind::DanglingLink: fs::create_symlink("pointee", out); break;
                case Kind::Fifo: ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0); break;
                case Kind::Device:
                    if (!make_device(out, 3)) {
                        skipped.add(std::string(label) + (given ? ", given path" : ", default name"),
                                    "mknod needs CAP_MKNOD");
                        continue;
                    }
                    break;
                case Kind::Folder: fs::create_directory(out); break;
            }
            std::string received;
            std::thread reader;
            if (kind == Kind::Fifo && given) {
                // Blocked in its open, the reader already counts when the output is written.
                reader = std::thread([&] {
                    std::ifstream in(out, std::ios::binary);
                    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            Reply r = encrypt(dir / "in.txt", given ? std::optional<std::string>(out) : std::nullopt);
            if (reader.joinable()) reader.join();

            if (given && kind == Kind::Folder) {
                EXPECT_EQ(r["errorKey"], "encryptionFailed") << r.dump();
                EXPECT_EQ(r["errorMessage"], "Is a directory (os error 21)") << r.dump();
                EXPECT_TRUE(fs::is_directory(out));
                EXPECT_TRUE(tmp.names().empty());
                continue;
            }
            ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
            const bool replaced = given || kind == Kind::Absent;
            EXPECT_EQ(r["outputPath"], replaced ? out : dir.file("vantorel_in-1.cry"));
            // Where the document went, and that it opens with the reply's password.
            std::string written = replaced ? out : dir.file("vantorel_in-1.cry");
            if (replaced && (kind == Kind::Link || kind == Kind::DanglingLink)) written = pointee;
            if (kind == Kind::Fifo && given) {
                brenik::test::write_file(dir / "received.cry", received);
                written = dir / "received.cry";
            }
            if (kind != Kind::Device || !given) {
                Reply back = decrypt_file_reply(written, r["password"].get<std::string>(), dir / "back.txt");
                EXPECT_TRUE(back["success"].get<bool>()) << back.dump();
                EXPECT_EQ(brenik::test::read_file(dir / "back.txt"), "the plaintext");
            }
            // What was at the name is still of its kind.
            struct stat st {};
            ASSERT_EQ(::lstat(out.c_str(), &st), 0);
            switch (kind) {
                case Kind::Absent:
                case Kind::Regular: EXPECT_TRUE(S_ISREG(st.st_mode)); break;
                case Kind::Link:
                case Kind::DanglingLink: EXPECT_TRUE(S_ISLNK(st.st_mode)); break;
                case Kind::Fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
                case Kind::Device: EXPECT_TRUE(S_ISCHR(st.st_mode)); break;
                case Kind::Folder: EXPECT_TRUE(S_ISDIR(st.st_mode)); break;
            }
            if (!given) {
                if (kind == Kind::Regular) { EXPECT_EQ(brenik::test::read_file(out), "old"); }
                if (kind == Kind::Link) { EXPECT_EQ(brenik::test::read_file(pointee), "old"); }
                if (kind == Kind::DanglingLink) { EXPECT_FALSE(fs::exists(pointee)); }
            }
            EXPECT_TRUE(tmp.names().empty());
        }
    }
    if (skipped.any()) GTEST_SKIP() << skipped.summary();
}

// In the window the process's descriptors are its display connection, the web engine's sockets
// and the session bus: a given output path that names one, however it gets there, is refused
// before anything is written, and the socket behind it receives nothing.
TEST(FileCommandOutputs, PathsNamingADescriptorAreRefused) {
    ScratchFolder dir;
    brenik::test::write_file(dir / "in.txt", "the plaintext");
    Reply made = encrypt(dir / "in.txt", dir.file("doc.cry"));
    ASSERT_TRUE(made["success"].get<bool>()) << made.dump();
    int ends[2];  // [1] is named by the output paths, [0] shows what reached it
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const std::string fd = std::to_string(ends[1]);
    fs::create_symlink("/proc/self/fd/" + fd, dir / "innocent.txt");
    fs::create_symlink("/proc/self", dir / "self");
    const std::string paths[] = {
        "/proc/self/fd/" + fd,        "/dev/fd/" + fd,          "/proc/" + std::to_string(::getpid()) + "/fd/" + fd,
        "/proc/thread-self/fd/" + fd, "/proc/self/fd/../fd/" + fd, dir / "innocent.txt",
        dir.file("self/fd/" + fd),    "/dev/stdout"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Reply decrypted = decrypt_file_reply(dir / "doc.cry", made["password"].get<std::string>(), path);
        EXPECT_EQ(decrypted.dump(), R"({"success":false,"outputPath":"","fileName":"in.txt","errorKey":"writeFailed",)"
                                    R"("errorMessage":"Failed to write output file: the path names an open )"
                                    R"(descriptor, not a file"})");
        Reply encrypted = encrypt(dir / "in.txt", path);
        EXPECT_EQ(encrypted.dump(), R"({"success":false,"outputPath":"","password":"","errorKey":"encryptionFailed",)"
                                    R"("errorMessage":"the path names an open descriptor, not a file"})");
        char got[64];
        EXPECT_EQ(::recv(ends[0], got, sizeof got, MSG_DONTWAIT), -1) << "the socket received the output";
    }
    // A descriptor's number that names nothing open is no file either.
    EXPECT_EQ(encrypt(dir / "in.txt", "/dev/fd/999999")["errorKey"], "encryptionFailed");
    ::close(ends[0]);
    ::close(ends[1]);
}

// The log file the window's output goes to (`vantorel-vault > log`), named through a descriptor
// given as the output or linked there while the command runs: refused, and the log keeps what
// it held, its inode and its mode.
TEST(FileCommandOutputs, AnOutputNamingTheLogFileLeavesItAlone) {
    ScratchFolder dir;
    brenik::test::write_file(dir / "in.txt", "the plaintext");
    Reply made = encrypt(dir / "in.txt", dir.file("doc.cry"));
    ASSERT_TRUE(made["success"].get<bool>()) << made.dump();
    const std::string log = dir / "program.log";
    brenik::test::write_file(log, "started\n");
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log_fd, 0);
    const std::string named = "/proc/self/fd/" + std::to_string(log_fd);
    fs::create_symlink(named, dir / "innocent.txt");
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    const std::string refusal = "the path names an open descriptor, not a file";

    struct Row {
        const char* label;
        std::string output;
        bool as_stdout = false;     // the program's standard output goes to the log
        const char* format = "cry";
        bool link_meanwhile = false;  // the output path becomes a link to the log once the command runs
    };
    const Row rows[] = {
        {"the descriptor's path", named},
        {"a link to it", dir / "innocent.txt"},
        {"/dev/stdout", "/dev/stdout", true},
        {"a link made while the command runs", dir / "late.cry", false, "cry", true},
        {"a link made while the command packs a ZIP", dir / "late.zip", false, "zip", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::fflush(stdout);
        const int saved_stdout = ::dup(STDOUT_FILENO);
        if (row.as_stdout) ::dup2(log_fd, STDOUT_FILENO);
        VaultSettings settings = fast_settings();
        settings.encrypted_file_format = row.format;
        // The settings are read after the command looked at its arguments, before it writes.
        const auto read_settings = [&] {
            if (row.link_meanwhile) fs::create_symlink(named, row.output);
            return settings;
        };
        Reply encrypted = encrypt_commands::encrypt_file_with_settings(read_settings, dir / "in.txt", row.output,
                                                                       std::nullopt, "PASSWORD");
        Reply decrypted = row.link_meanwhile ? Reply()
                                             : decrypt_file_reply(dir / "doc.cry", made["password"].get<std::string>(),
                                                                  row.output);
        ::dup2(saved_stdout, STDOUT_FILENO);
        ::close(saved_stdout);

        EXPECT_EQ(encrypted["errorKey"], "encryptionFailed") << encrypted.dump();
        EXPECT_EQ(encrypted["errorMessage"], refusal) << encrypted.dump();
        if (!row.link_meanwhile) {
            EXPECT_EQ(decrypted["errorMessage"], "Failed to write output file: " + refusal) << decrypted.dump();
        }
        struct stat after {};
        ASSERT_EQ(::stat(log.c_str(), &after), 0);
        EXPECT_EQ(brenik::test::read_file(log), "started\n");
        EXPECT_EQ(after.st_ino, before.st_ino) << "the log file was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    ::close(log_fd);
}

TEST(FileCommandOutputs, FailureReleasesAReaderWaitingOnAGivenFifo) {
    // A reader that opened the FIFO before the command ran must see the end of the data when
    // the command fails before writing anything, never wait for ever.
    ScratchFolder dir;
    ScratchFolder tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    brenik::test::write_file(dir / "in.txt", "the plaintext");
    fs::create_directory(dir / "folder");
    Reply made = encrypt(dir / "in.txt", dir.file("doc.cry"));
    ASSERT_TRUE(made["success"].get<bool>()) << made.dump();
    const std::string fifo = dir / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Row {
        const char* label;
        const char* command;
        nlohmann::json args;
        const char* error_key;
    };
    const std::vector<Row> rows = {
        {"decrypt_file, wrong password", "decrypt_file",
         {{"filePath", dir.file("doc.cry")}, {"password", "wrong password"}}, "BRENIK_ERROR_INVALID_PASSWORD"},
        {"decrypt_file, missing input", "decrypt_file",
         {{"filePath", dir.file("missing.cry")}, {"password", "pw"}}, "fileNotFound"},
        {"decrypt_file_with_any_certificate, a password document", "decrypt_file_with_any_certificate",
         {{"filePath", dir.file("doc.cry")}}, "invalidFormat"},
        {"encrypt_file, missing input", "encrypt_file",
         {{"filePath", dir.file("missing.txt")}, {"encryptionMode", "PASSWORD"}}, "fileNotFound"},
        {"encrypt_file, a folder as input", "encrypt_file",
         {{"filePath", dir.file("folder")}, {"encryptionMode", "PASSWORD"}}, "failedToRead"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Opened without waiting, the reader is there before the command runs; poll reports
        // a hang-up only once a writer has come and gone.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        nlohmann::json args = row.args;
        args["outputPath"] = fifo;
        Reply r = answered<Reply>(row.label, [&] { return command_reply(row.command, args); });
        EXPECT_FALSE(r["success"].get<bool>()) << r.dump();
        EXPECT_EQ(r["errorKey"], row.error_key) << r.dump();
        pollfd ended{reader, POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 3000), 1) << "the reader was left waiting";
        EXPECT_TRUE(ended.revents & POLLHUP) << ended.revents;
        char byte;
        EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written";
        ::close(reader);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(tmp.names().empty());
}

TEST(FileCommandInputs, PathsHoldingAZeroByteNameNoFile) {
    // The system reads a path only up to its first zero byte: "in.txt\0.zip" would quietly
    // open in.txt, and an output "out.cry\0x" would land at out.cry while the reply names
    // another path. Such a path names no file, for inputs and outputs alike.
    ScratchFolder dir;
    ScratchFolder tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    const std::string in = dir / "in.txt";
    brenik::test::write_file(in, "the plaintext");
    Reply made = encrypt(in, dir / "doc.cry");
    ASSERT_TRUE(made["success"].get<bool>()) << made.dump();
    const brenik::Secret password = brenik::Secret::from_text(made["password"].get<std::string>());
    const std::set<std::string> before = dir.names();

    using namespace std::string_literals;
    for (const std::string& input : {in + "\0.zip"s, in + "\0"s, dir.file("doc.cry") + "\0.txt"s}) {
        SCOPED_TRACE(input.substr(0, input.find('\0')) + "\\0" + input.substr(input.find('\0') + 1));
        Reply encrypted = encrypt(input);
        EXPECT_EQ(encrypted["errorKey"], "fileNotFound") << encrypted.dump();
        Reply decrypted = decrypt_file_reply(input, password.text());
        EXPECT_EQ(decrypted["errorKey"], "fileNotFound") << decrypted.dump();
        PlainReply info = call_command("get_file_info", {{"filePath", input}});
        EXPECT_EQ(info.rejection, "File not found");
        PlainReply size = call_command("get_file_size", {{"filePath", input}});
        EXPECT_EQ(size.rejection, "File not found");
        Reply imported = import_certificate(input);
        EXPECT_EQ(imported["errorKey"], "BRENIK_ERROR_READING_FILE_CONTENT") << imported.dump();
    }
    const std::string output = dir.file("out.cry") + "\0evil"s;
    Reply encrypted = encrypt(in, output);
    EXPECT_EQ(encrypted["errorKey"], "encryptionFailed") << encrypted.dump();
    EXPECT_EQ(encrypted["errorMessage"], "Invalid argument (os error 22)") << encrypted.dump();
    Reply decrypted = decrypt_file_reply(dir / "doc.cry", password.text(), output);
    EXPECT_EQ(decrypted["errorKey"], "writeFailed") << decrypted.dump();
    EXPECT_EQ(dir.names(), before) << "nothing was written under a shortened name";
    EXPECT_TRUE(tmp.names().empty());
}

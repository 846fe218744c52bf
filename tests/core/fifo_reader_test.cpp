// Releasing a FIFO's waiting reader touches nothing else: no file is made, none is changed,
// and with no reader there is no wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/file_io.hpp"
#include "support/temp_dir.hpp"
#include "utils/fifo_reader.hpp"

namespace fs = std::filesystem;

TEST(ReleaseWaitingFifoReader, EndsTheReadersWaitAndTouchesNothingElse) {
    brenik::test::TempDir dir;
    brenik::release_waiting_fifo_reader(dir / "absent");
    EXPECT_FALSE(fs::exists(dir / "absent")) << "nothing is created";

    brenik::test::write_file(dir / "file", "kept");
    brenik::release_waiting_fifo_reader(dir / "file");
    EXPECT_EQ(brenik::test::read_file(dir / "file"), "kept");

    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    brenik::release_waiting_fifo_reader(fifo);  // no reader: returns at once
    fs::create_symlink("fifo", dir / "link");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    brenik::release_waiting_fifo_reader(dir / "link");  // links are followed, as the output's path is
    pollfd ended{reader, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 3000), 1);
    EXPECT_TRUE(ended.revents & POLLHUP);
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

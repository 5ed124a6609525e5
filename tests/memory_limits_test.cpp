// The figures in the messages of reads that memory cannot hold, at several limits: each
// is computed here from the same sources the reader uses (the limit set, the file's
// size, the memory the process maps), so a figure off by a unit (pages for bytes, KiB
// for MiB) fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "playback.h"
#include "ply.h"
#include "support.h"

namespace {

const size_t kMiB = 1 << 20;

// The reason read_ply gives for the file at `path`.
std::string reader_error(const std::string& path) {
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    std::string error;
    read_ply(path.c_str(), p, c, f, error);
    return error;
}

class MemoryMessage : public testing::TestWithParam<size_t> {
   protected:
    void SetUp() override {
        if (kSanitized) GTEST_SKIP() << "ulimit -v under the sanitizers";
    }
};

// An endless stream: refused at half of the room the limit leaves, which is the limit
// less what the process maps, at most a few MiB less than what the test left it.
TEST_P(MemoryMessage, AStreamNamesHalfTheRoomTheLimitLeaves) {
    const size_t extra = GetParam();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        close(fds[0]);
        const std::string head = "ply\nformat ascii 1.0\n", lines(1 << 16, '\n');
        if (write(fds[1], head.data(), head.size()) < 0) _exit(0);
        while (write(fds[1], lines.data(), lines.size()) > 0) {
        }
        _exit(0);
    }
    close(fds[1]);
    const auto check = [&] {
        const unsigned long long kib = limit_address_space(extra);
        const std::string error = reader_error("/dev/fd/" + std::to_string(fds[0]));
        std::smatch m;
        const std::regex form(
            "the stream grows past ([0-9]+) MiB, half of the ([0-9]+) MiB that ulimit -v "
            "\\(([0-9]+) KiB\\) leaves");
        if (!std::regex_match(error, m, form)) {
            fprintf(stderr, "unexpected message: %s\n", error.c_str());
            exit(2);
        }
        const unsigned long long half = std::stoull(m[1]), room = std::stoull(m[2]);
        const bool right = std::stoull(m[3]) == kib && half == room / 2 && room <= extra / kMiB &&
                           room + 4 >= extra / kMiB;
        fprintf(stderr, "%s, limit %llu KiB, %zu MiB left\n", error.c_str(), kib, extra / kMiB);
        exit(right ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
    close(fds[0]);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// A regular file bigger than the room: its size in MiB and the limit in KiB.
TEST_P(MemoryMessage, AFileNamesItsSizeAndTheLimit) {
    const size_t extra = GetParam();
    const std::string path = make_temp_dir() + "/big.ply";
    ASSERT_TRUE(write_file(path, "ply\nformat ascii 1.0\n"));
    const off_t size = static_cast<off_t>(2 * extra + 12345 * kMiB / 1000);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    const auto check = [&] {
        const unsigned long long kib = limit_address_space(extra);
        const std::string error = reader_error(path);
        const std::string want = "not enough memory to read its " + std::to_string(size / kMiB) +
                                 " MiB (ulimit -v " + std::to_string(kib) + " KiB)";
        fprintf(stderr, "%s\n", error.c_str());
        exit(error == want ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

// A playback file whose bytes fit but whose cameras, one heap array each, do not: the
// number of records.
TEST_P(MemoryMessage, APlaybackFileNamesItsRecords) {
    const size_t extra = GetParam();
    const std::string path = make_temp_dir() + "/long.bin";
    const size_t bytes = (extra * 5 / 8) & ~(kPlaybackRecordBytes - 1);
    ASSERT_TRUE(write_file(path, std::string(bytes, '\0')));
    const auto check = [&] {
        const unsigned long long kib = limit_address_space(extra);
        double projection[16];
        std::vector<double*> states;
        std::string error;
        read_playback(path.c_str(), projection, states, &error);
        const std::string want = "not enough memory for its " +
                                 std::to_string(bytes / kPlaybackRecordBytes) +
                                 " records (ulimit -v " + std::to_string(kib) + " KiB)";
        fprintf(stderr, "%s\n", error.c_str());
        exit(error == want ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

std::string limit_name(const testing::TestParamInfo<size_t>& info) {
    return std::to_string(info.param / kMiB) + "MiB";
}

INSTANTIATE_TEST_SUITE_P(Limits, MemoryMessage, testing::Values(64 * kMiB, 200 * kMiB, 1000 * kMiB),
                         limit_name);

}  // namespace

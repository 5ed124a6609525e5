// Tests of replace_file: the new contents arrive whole, in order, through any number of
// pieces, and a failure leaves the old file and no temporary file behind.

#include "replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support.h"

// More pieces than one writev takes, of sizes 0 to 300 bytes, arrive as one run.
TEST(ReplaceFile, WritesManyPiecesInOrder) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/out.bin";
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) texts.push_back(std::string(i % 301, static_cast<char>(i)));
    std::vector<FilePiece> pieces;
    std::string expected;
    for (const std::string& t : texts) {
        pieces.push_back({t.data(), t.size()});
        expected += t;
    }
    ASSERT_TRUE(write_file(path, "old"));
    ASSERT_EQ(replace_file(path.c_str(), pieces, true, 0644), 0);
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"out.bin"});
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A rename that cannot happen (a directory stands at the name) is reported with its
// errno; the directory stays and no temporary file is left.
TEST(ReplaceFile, FailureLeavesNothingNew) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/frame.png";
    ASSERT_EQ(mkdir((path).c_str(), 0755), 0);
    ASSERT_TRUE(write_file(path + "/inside", "kept"));
    const std::string bytes = "new";
    EXPECT_NE(replace_file(path.c_str(), {{bytes.data(), bytes.size()}}, false, 0644), 0);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"frame.png"});
    EXPECT_EQ(read_file(path + "/inside"), "kept");
    EXPECT_EQ(replace_file((dir + "/no/such/dir/file").c_str(), {}, false, 0644), ENOENT);
}

// A link to a regular file is replaced by the new file and its target left as it was; a
// pipe, or a link to one, is refused and stays (a rename would have put a file there).
TEST(ReplaceFile, ReplacesLinksToFilesButNoDevicesOrPipes) {
    const std::string dir = make_temp_dir();
    const std::string bytes = "new";
    ASSERT_TRUE(write_file(dir + "/victim", "kept"));
    ASSERT_EQ(symlink("victim", (dir + "/out.bin").c_str()), 0);
    ASSERT_EQ(replace_file((dir + "/out.bin").c_str(), {{bytes.data(), bytes.size()}}, false, 0644),
              0);
    EXPECT_EQ(read_file(dir + "/victim"), "kept");
    struct stat st;
    ASSERT_EQ(lstat((dir + "/out.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(dir + "/out.bin"), "new");

    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("pipe", (dir + "/to-pipe").c_str()), 0);
    for (const char* name : {"/pipe", "/to-pipe"}) {
        EXPECT_EQ(replace_file((dir + name).c_str(), {{bytes.data(), bytes.size()}}, false, 0644),
                  EEXIST)
            << name;
    }
    ASSERT_EQ(stat((dir + "/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat((dir + "/to-pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"out.bin", "pipe", "to-pipe", "victim"}));
}

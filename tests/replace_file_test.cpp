// Tests of replace_file: the new contents arrive whole, in order, through any number of
// pieces, and a failure leaves the old file and no temporary file behind.

#include "replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

namespace {

// Table rows print by name in failure messages.
using table_rows::operator<<;

// ---------------------------------------------------------------------------
// A replaced file keeps its permission bits and its owner
// ---------------------------------------------------------------------------

struct ModeCase {
    const char* name;
    mode_t before;  // the mode of the file replaced
};

class ReplaceFileMode : public testing::TestWithParam<ModeCase> {};

TEST_P(ReplaceFileMode, KeepsThePermissionBitsOfTheFileReplaced) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/out.bin";
    ASSERT_TRUE(write_file(path, "old"));
    ASSERT_EQ(chmod(path.c_str(), GetParam().before), 0);
    const std::string bytes = "new";
    // The mode asked for is a new file's; the file there keeps its own.
    ASSERT_EQ(replace_file(path.c_str(), {{bytes.data(), bytes.size()}}, false, 0644), 0);
    EXPECT_EQ(read_file(path), "new");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, GetParam().before);
}

const ModeCase kModes[] = {
    {"PrivateToItsOwner", 0600}, {"ReadByTheGroup", 0640}, {"Executable", 0755},
    {"ReadOnly", 0444},          {"NoBitsAtAll", 0000},
};
INSTANTIATE_TEST_SUITE_P(ReplaceFile, ReplaceFileMode, testing::ValuesIn(kModes), CaseName());

// As root (who may give a file to anyone) the owner and group stay too.
TEST(ReplaceFile, KeepsTheOwnerOfTheFileReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/out.bin";
    ASSERT_TRUE(write_file(path, "old"));
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    const std::string bytes = "new";
    ASSERT_EQ(replace_file(path.c_str(), {{bytes.data(), bytes.size()}}, false, 0644), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
}

TEST(ReplaceFile, KeepsTheGroupWhenOnlyTheGroupDiffers) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to any group";
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/out.bin";
    ASSERT_TRUE(write_file(path, "old"));
    ASSERT_EQ(chown(path.c_str(), geteuid(), 5678), 0);
    const std::string bytes = "new";
    ASSERT_EQ(replace_file(path.c_str(), {{bytes.data(), bytes.size()}}, false, 0644), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, 5678u);
}

// ---------------------------------------------------------------------------
// Names as long as the file system takes
// ---------------------------------------------------------------------------

struct NameCase {
    const char* name;
    size_t length;  // of the file's name, without its directory
};

class ReplaceFileName : public testing::TestWithParam<NameCase> {};

TEST_P(ReplaceFileName, TakesEveryNameTheFileSystemTakes) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/" + std::string(GetParam().length, 'n');
    const std::string bytes = "new";
    // Once new, then over the file just written.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(replace_file(path.c_str(), {{bytes.data(), bytes.size()}}, false, 0644), 0)
            << "run " << run;
        EXPECT_EQ(read_file(path), "new");
        EXPECT_EQ(listing(dir), std::vector<std::string>{std::string(GetParam().length, 'n')});
    }
}

const NameCase kNames[] = {
    {"Short", 1},
    {"RoomForTheSuffixAndNoMore", 248},
    {"OneByteTooLongForTheSuffix", 249},
    {"TwoBytesShortOfTheLimit", 254},
    {"AsLongAsTheLimit", 255},
};
INSTANTIATE_TEST_SUITE_P(ReplaceFile, ReplaceFileName, testing::ValuesIn(kNames), CaseName());

// A path as long as the system takes, in folders nested deep: the temporary file is made
// in the target's own folder all the same, and nothing else is left there.
TEST(ReplaceFile, TakesAPathAsLongAsTheSystemTakes) {
    std::string dir = make_temp_dir();
    while (dir.size() + 1 + 200 + 1 + 200 < PATH_MAX - 1) {
        dir += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir.size();
    }
    for (size_t spare : {0, 3, 6, 7, 20}) {
        // The whole path PATH_MAX - 1 - spare bytes long, as open takes it.
        const size_t length = PATH_MAX - 1 - spare - dir.size() - 1;
        const std::string name(length, 'n');
        const std::string path = dir + "/" + name;
        ASSERT_LE(length, 255u);
        const std::string bytes = "new";
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(replace_file(path.c_str(), {{bytes.data(), bytes.size()}}, false, 0644), 0)
                << "spare " << spare << ", run " << run;
            EXPECT_EQ(listing(dir), std::vector<std::string>{name}) << spare;
        }
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

// ---------------------------------------------------------------------------
// A signal while the file is written
// ---------------------------------------------------------------------------

// The signal that the hook below sends to its own process.
int g_signal = 0;

void signal_self(const char*) {
    kill(getpid(), g_signal);
}

struct SignalCase {
    const char* name;
    int signal;
};

class ReplaceFileSignal : public testing::TestWithParam<SignalCase> {};

// The process that is writing ends as the signal ends it, and the temporary file goes.
TEST_P(ReplaceFileSignal, RemovesTheTemporaryFileAndEndsAsTheSignalDoes) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/out.bin";
    ASSERT_TRUE(write_file(path, "old"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_signal = GetParam().signal;
        set_replace_file_hook(signal_self);
        const std::string bytes(1 << 20, 'n');
        replace_file(path.c_str(), {{bytes.data(), bytes.size()}}, true, 0644);
        _exit(0);  // not reached: the signal ended the process
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFSIGNALED(raw)) << "exited with status " << WEXITSTATUS(raw);
    EXPECT_EQ(WTERMSIG(raw), GetParam().signal);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(read_file(path), "old");
}

const SignalCase kSignals[] = {
    {"Interrupt", SIGINT},
    {"Terminate", SIGTERM},
    {"HangUp", SIGHUP},
};
INSTANTIATE_TEST_SUITE_P(ReplaceFile, ReplaceFileSignal, testing::ValuesIn(kSignals), CaseName());

// A signal the process ignores (nohup's SIGHUP) stays ignored: the file is written.
TEST(ReplaceFile, ASignalIgnoredStaysIgnored) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/out.bin";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);
        g_signal = SIGHUP;
        set_replace_file_hook(signal_self);
        const std::string bytes = "new";
        _exit(replace_file(path.c_str(), {{bytes.data(), bytes.size()}}, false, 0644));
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"out.bin"});
}

}  // namespace

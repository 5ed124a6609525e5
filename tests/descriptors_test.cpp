// Descriptors and durability, seen through tests/syscall_log.c preloaded into the programs:
// the reader gives back every descriptor it opens; no file stays open at exit; a replaced
// playback file is synced before its rename; a closed standard descriptor is opened on
// /dev/null; a signal during a write leaves no temporary file.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "path_support.h"
#include "playback.h"
#include "ply.h"
#include "support.h"
#include "xinput.h"

namespace {

int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Reads of every outcome, each many times: a descriptor left open by any of them shows.
TEST(Descriptors, TheReaderGivesBackEveryDescriptorItOpens) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/good.ply", read_file(kKnot)));
    ASSERT_TRUE(write_file(dir + "/bad.ply", "ply\nformat ascii 1.0\nelement vertex x\n"));
    ASSERT_TRUE(write_file(dir + "/notply.ply", "solid cube\n"));
    ASSERT_TRUE(write_file(dir + "/orbit.bin", read_file(kOrbit)));
    ASSERT_TRUE(write_file(dir + "/odd.bin", std::string(200, '\0')));
    ASSERT_EQ(mkdir((dir + "/folder.ply").c_str(), 0755), 0);
    const std::vector<std::string> meshes = {"good.ply",   "bad.ply",     "notply.ply",
                                             "folder.ply", "missing.ply", "orbit.bin"};
    const int before = open_descriptors();
    for (int round = 0; round < 50; ++round) {
        for (const std::string& name : meshes) {
            std::vector<Point3f> p;
            std::vector<Color3ub> c;
            std::vector<Face> f;
            std::string error;
            read_ply((dir + "/" + name).c_str(), p, c, f, error);
        }
        for (const char* name : {"orbit.bin", "odd.bin", "folder.ply", "missing.bin"}) {
            for (PlaybackReading reading : {PLAYBACK_LENIENT, PLAYBACK_STRICT}) {
                PlaybackFile file;
                std::string error;
                read_playback_file((dir + "/" + name).c_str(), reading, file, error);
            }
            double projection[16];
            std::vector<double*> states;
            read_playback((dir + "/" + name).c_str(), projection, states);
            for (double* m : states) delete[] m;
        }
    }
    EXPECT_EQ(open_descriptors(), before);
}

// Runs a program with tests/syscall_log.c preloaded; the lines it logged.
std::vector<std::string> logged_run(const std::vector<std::string>& argv, const std::string& cwd,
                                    ProcessResult* result = nullptr) {
    const std::string log = make_temp_dir() + "/calls.log";
    std::vector<std::string> env_argv = {"/usr/bin/env", "LD_PRELOAD=" SYSCALL_LOG_LIB,
                                         "VANTOR_SYSCALL_LOG=" + log,
                                         // The sanitizers' runtime must otherwise come first.
                                         "ASAN_OPTIONS=verify_asan_link_order=0"};
    env_argv.insert(env_argv.end(), argv.begin(), argv.end());
    ProcessResult r = run_process(env_argv, cwd, 300);
    EXPECT_EQ(r.status, 0) << r.err;
    if (result) *result = r;
    std::vector<std::string> lines;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The files a run still held open at its exit.
std::vector<std::string> open_at_exit(const std::vector<std::string>& lines) {
    std::vector<std::string> open;
    for (const std::string& l : lines)
        if (l.rfind("open ", 0) == 0) open.push_back(l.substr(5));
    return open;
}

bool inside(const std::string& path, const std::string& dir) {
    return path.rfind(dir + "/", 0) == 0;
}

TEST(Descriptors, NeitherProgramHoldsItsFilesOpenAtExit) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/knot.ply", read_file(kKnot)));
    ASSERT_TRUE(write_file(dir + "/orbit.bin", read_file(kOrbit)));
    const std::vector<std::vector<std::string>> runs = {
        {VANTOR_BIN, dir + "/knot.ply", dir + "/orbit.bin"},
        {kPathTool, "orbit", dir + "/knot.ply", "-n", "4", "-o", dir + "/new.bin"},
        {kPathTool, "smooth", dir + "/orbit.bin", "-o", dir + "/smooth.bin"},
        {kPathTool, "json", dir + "/orbit.bin"},
        {kPathTool, "info", dir + "/orbit.bin"},
    };
    for (const std::vector<std::string>& argv : runs) {
        SCOPED_TRACE(argv[1]);
        const std::string cwd = make_temp_dir();
        for (const std::string& path : open_at_exit(logged_run(argv, cwd))) {
            EXPECT_FALSE(inside(path, dir)) << path;
            EXPECT_FALSE(inside(path, cwd)) << path;
        }
    }
}

// Each output reaches the disk before it takes its name: the temporary file beside it is
// synced, then renamed over it, and the directory synced after the rename. (A test cannot
// cut the power; the order of the calls is what it can see.)
TEST(Durability, EveryPlaybackFileIsSyncedBeforeItIsRenamedOverItsName) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/knot.ply", read_file(kKnot)));
    ASSERT_TRUE(write_file(dir + "/orbit.bin", read_file(kOrbit)));
    ProcessResult json;
    logged_run({kPathTool, "json", dir + "/orbit.bin"}, dir, &json);
    ASSERT_TRUE(write_file(dir + "/orbit.json", json.out));
    const std::vector<std::vector<std::string>> runs = {
        {kPathTool, "orbit", dir + "/knot.ply", "-n", "4", "-o", dir + "/out.bin"},
        {kPathTool, "smooth", dir + "/orbit.bin", "-o", dir + "/out.bin"},
        {kPathTool, "bin", dir + "/orbit.json", "-o", dir + "/out.bin"},
    };
    for (const std::vector<std::string>& argv : runs) {
        SCOPED_TRACE(argv[1]);
        const std::vector<std::string> lines = logged_run(argv, dir);
        std::string synced;
        bool renamed = false, directory_synced = false;
        for (const std::string& l : lines) {
            if (l.rfind("fsync " + dir + "/out.bin.", 0) == 0) synced = l.substr(6);
            if (l.rfind("rename ", 0) == 0 && l.substr(l.rfind(' ') + 1) == dir + "/out.bin") {
                EXPECT_NE(synced, "") << "renamed before it was synced";
                EXPECT_EQ(l, "rename " + synced + " " + dir + "/out.bin");
                renamed = true;
            }
            // The new name reaches the disk with its directory, synced after the rename.
            if (renamed && l == "fsync " + dir) directory_synced = true;
        }
        EXPECT_TRUE(renamed);
        EXPECT_TRUE(directory_synced) << "the directory was not synced after the rename";
    }
}

// ---------------------------------------------------------------------------
// Standard descriptors that are closed at start-up
// ---------------------------------------------------------------------------

// A descriptor closed when the program starts would be taken by the next file or
// connection opened (vantor's X connection, say, which its samples then went into): each
// is opened on /dev/null first.
// Table rows print by name in failure messages.
using table_rows::operator<<;

struct ClosedCase {
    const char* name;
    const char* redirection;  // for the shell that starts the program
    std::vector<int> closed;
};

class ClosedStandardDescriptor : public testing::TestWithParam<ClosedCase> {};

// The target of descriptor fd of process pid.
std::string descriptor_target(pid_t pid, int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, n) : "closed";
}

TEST_P(ClosedStandardDescriptor, TheViewerOpensItOnDevNullAndSavesOnEscape) {
    const std::string dir = make_temp_dir();
    Child viewer({"/bin/bash", "-c", std::string("exec \"$0\" \"$1\" ") + GetParam().redirection,
                  VANTOR_BIN, kKnot},
                 dir);
    XInput x;
    ASSERT_TRUE(x.wait_for_window());
    for (int fd : GetParam().closed)
        EXPECT_EQ(descriptor_target(viewer.pid(), fd), "/dev/null") << "descriptor " << fd;
    // The window turns with a drag, and Escape saves the recording and ends the viewer.
    const WindowImage before = x.capture();
    x.drag(LEFT_BUTTON, 40, 240, 240, 240, 10);
    EXPECT_TRUE(x.wait_for_change(before)) << "the window stopped drawing";
    x.key("Escape");
    ASSERT_EQ(viewer.wait(60), 0) << "Escape did not end the viewer: " << viewer.err();
    const std::string saved = read_file(dir + "/playback.bin");
    EXPECT_GE(saved.size(), 128u);
    EXPECT_EQ(saved.size() % 128, 0u);
}

TEST_P(ClosedStandardDescriptor, VantorPathOpensItOnDevNullAndWritesItsFile) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/knot.ply", read_file(kKnot)));
    logged_run({kPathTool, "orbit", dir + "/knot.ply", "-n", "4", "-o", dir + "/plain.bin"}, dir);
    const std::vector<std::string> lines = logged_run(
        {"/bin/bash", "-c",
         std::string("exec \"$0\" orbit \"$1\" -n 4 -o closed.bin ") + GetParam().redirection,
         kPathTool, dir + "/knot.ply"},
        dir);
    for (int fd : GetParam().closed) {
        const std::string line = "standard " + std::to_string(fd) + " /dev/null";
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    EXPECT_EQ(read_file(dir + "/closed.bin"), read_file(dir + "/plain.bin"));
}

const ClosedCase kClosedCases[] = {
    {"Input", "<&-", {0}},
    {"Output", ">&-", {1}},
    {"Error", "2>&-", {2}},
    {"AllThree", "<&- >&- 2>&-", {0, 1, 2}},
};
INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStandardDescriptor, testing::ValuesIn(kClosedCases),
                         CaseName());

// ---------------------------------------------------------------------------
// A signal while a file is written
// ---------------------------------------------------------------------------

// SIGINT, SIGTERM or SIGHUP just before a written file would take its name (sent by the
// preloaded library at the first rename): the temporary file beside it is removed, and
// the program ends as the signal ends a process.
struct InterruptCase {
    const char* name;
    bool viewer;  // the viewer's export, or vantor-path orbit
    int signal;
};

class InterruptedWrite : public testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedWrite, RemovesTheTemporaryFileAndEndsAsTheSignalDoes) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/knot.ply", read_file(kKnot)));
    ASSERT_TRUE(write_file(dir + "/orbit.bin", read_file(kOrbit)));
    std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=" SYSCALL_LOG_LIB,
                                     "VANTOR_SIGNAL_AT_RENAME=" + std::to_string(GetParam().signal),
                                     "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (GetParam().viewer) {
        argv.insert(argv.end(), {VANTOR_BIN, dir + "/knot.ply", dir + "/orbit.bin"});
    } else {
        argv.insert(argv.end(),
                    {kPathTool, "orbit", dir + "/knot.ply", "-n", "4", "-o", dir + "/out.bin"});
    }
    const ProcessResult r = run_process(argv, dir, 300);
    EXPECT_EQ(r.status, 128 + GetParam().signal) << r.err;
    // Nothing but the inputs and whole files: a frame may have taken its name on another
    // thread while the signal was handled.
    for (const std::string& name : listing(dir)) {
        if (name == "knot.ply" || name == "orbit.bin") continue;
        const std::string bytes = read_file(dir + "/" + name);
        const bool whole_frame = std::regex_match(name, std::regex("frame-[0-9]{6}\\.png")) &&
                                 bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
                                 bytes.size() > 12 &&
                                 bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
        EXPECT_TRUE(whole_frame) << name << " is left behind";
    }
}

const InterruptCase kInterrupts[] = {
    {"ExportInterrupted", true, SIGINT}, {"ExportTerminated", true, SIGTERM},
    {"ExportHungUp", true, SIGHUP},      {"PathInterrupted", false, SIGINT},
    {"PathTerminated", false, SIGTERM},  {"PathHungUp", false, SIGHUP},
};
INSTANTIATE_TEST_SUITE_P(Durability, InterruptedWrite, testing::ValuesIn(kInterrupts), CaseName());

// The tests' own processes: one started by a test gets the pipes of its standard output
// and error as those alone, so that what it starts in turn (a viewer of render, an X
// server) cannot hold them open and keep the test waiting for their end after it exits.
TEST(TestProcesses, AGrandchildThatOutlivesItsParentKeepsNoTestWaiting) {
    ProcessResult r =
        run_process({"/bin/sh", "-c", "sleep 600 </dev/null >/dev/null 2>&1 & echo $!"}, "", 30);
    const pid_t sleeper = static_cast<pid_t>(atoi(r.out.c_str()));
    ASSERT_GT(sleeper, 0) << r.out;
    kill(sleeper, SIGKILL);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
}

}  // namespace

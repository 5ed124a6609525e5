// Descriptors and durability: the reader gives back every descriptor it opens, whatever
// the read's outcome; vantor and vantor-path hold no input or output file open at exit;
// every replaced playback file is synced before it is renamed over its name. What the
// programs do is seen through tests/syscall_log.c, preloaded into them.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "path_support.h"
#include "playback.h"
#include "ply.h"
#include "support.h"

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
// synced, then renamed over it. (A test cannot cut the power; the order of the calls is
// what it can see.)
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
        bool renamed = false;
        for (const std::string& l : lines) {
            if (l.rfind("fsync " + dir + "/out.bin.", 0) == 0) synced = l.substr(6);
            if (l.rfind("rename ", 0) == 0 && l.substr(l.rfind(' ') + 1) == dir + "/out.bin") {
                EXPECT_NE(synced, "") << "renamed before it was synced";
                EXPECT_EQ(l, "rename " + synced + " " + dir + "/out.bin");
                renamed = true;
            }
        }
        EXPECT_TRUE(renamed);
    }
}

}  // namespace

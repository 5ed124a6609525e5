// vantor_render_bench: how much faster vantor-path render makes a path of a big mesh with
// more viewer processes. Generates a 2,000,000-triangle torus and a 240-camera orbit of it,
// renders the orbit with 1, 2, 4, 8 and all cores, and on 2 cores alone (as a 2-core
// machine has), and prints the wall times, the speed-ups and whether the frames agree.
// Usage: vantor_render_bench [--cameras N] [--keep DIR]

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mesh_gen.h"

extern char** environ;

namespace {

// The mesh: 1000 x 1000 vertices, 2,000,000 triangles.
const int kGridU = 1000, kGridV = 1000;
const size_t kDefaultCameras = 240;
// Goals: the speed-up with every core of a 15-core machine, and on 2 cores the default
// render no slower than one process.
const double kAllCoresGoal = 6.0;
const double kTwoCoreGoal = 1.0;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs argv (its output to /dev/null unless `quiet` is false) on the CPUs of `cpus` (empty:
// this process's); the exit status, or -1.
int run(const std::vector<std::string>& argv, const cpu_set_t* cpus = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    cpu_set_t old;
    if (cpus) {
        sched_getaffinity(0, sizeof old, &old);
        sched_setaffinity(0, sizeof *cpus, cpus);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (cpus) sched_setaffinity(0, sizeof old, &old);
    if (rc != 0) return -1;
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int remove_entry(const char* path, const struct stat*, int, FTW*) {
    return remove(path);
}

void remove_tree(const std::string& path) {
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool same_files(const std::string& a, const std::string& b) {
    return run({"/usr/bin/diff", "-rq", a, b}) == 0;
}

struct Timing {
    std::string label;
    size_t jobs;
    double seconds;
    bool same;
};

}  // namespace

int main(int argc, char** argv) {
    size_t cameras = kDefaultCameras;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--cameras") && i + 1 < argc)
            cameras = strtoul(argv[++i], nullptr, 10);
        else if (!strcmp(argv[i], "--keep") && i + 1 < argc)
            keep = argv[++i];
        else {
            fprintf(stderr, "Usage: %s [--cameras N] [--keep DIR]\n", argv[0]);
            return 2;
        }
    }
    const std::string tool = VANTOR_PATH_BIN;

    char dir_template[] = "/tmp/vantor-render-bench-XXXXXX";
    std::string dir = keep;
    if (dir.empty()) {
        if (!mkdtemp(dir_template)) return 1;
        dir = dir_template;
    }
    const std::string mesh = dir + "/torus.ply", path = dir + "/orbit.bin";
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    const size_t cores = static_cast<size_t>(CPU_COUNT(&all));
    printf("vantor_render_bench: %zu cores; %d triangles, %zu cameras, in %s\n", cores,
           2 * kGridU * kGridV, cameras, dir.c_str());

    struct stat st;
    if (stat(mesh.c_str(), &st) != 0 && !write_torus_mesh(mesh, "", kGridU, kGridV)) {
        fprintf(stderr, "cannot write %s\n", mesh.c_str());
        return 1;
    }
    if (run({tool, "orbit", mesh, "-o", path, "-n", std::to_string(cameras)}) != 0) {
        fprintf(stderr, "cannot make the orbit\n");
        return 1;
    }

    // The renders: every core of this machine, then two of them alone.
    std::vector<size_t> counts = {1, 2, 4, 8};
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](size_t n) { return n >= cores; }),
                 counts.end());
    counts.push_back(cores);
    std::vector<Timing> timings;
    const std::string reference = dir + "/frames-1";
    for (size_t n : counts) {
        const std::string out = dir + "/frames-" + std::to_string(n);
        remove_tree(out);
        const double t0 = now_s();
        const int status = run({tool, "render", mesh, path, "-o", out, "-j", std::to_string(n)});
        const double t = now_s() - t0;
        if (status != 0) {
            fprintf(stderr, "render -j %zu failed\n", n);
            return 1;
        }
        timings.push_back({std::to_string(n) + (n == cores ? " (all)" : ""), n, t,
                           n == 1 || same_files(reference, out)});
        printf("  -j %-3zu %8.1f s\n", n, t);
        fflush(stdout);
        if (n != 1) remove_tree(out);
    }

    // A 2-core machine: the first two cores of this one, one process and the default.
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &two);
            ++taken;
        }
    double two_core[2] = {0, 0};
    for (int k = 0; k < 2 && cores >= 2; ++k) {
        const std::string out = dir + "/frames-two-" + std::to_string(k);
        remove_tree(out);
        std::vector<std::string> args = {tool, "render", mesh, path, "-o", out};
        if (k == 0) args.insert(args.end(), {"-j", "1"});
        const double t0 = now_s();
        if (run(args, &two) != 0) {
            fprintf(stderr, "render on 2 cores failed\n");
            return 1;
        }
        two_core[k] = now_s() - t0;
        if (!same_files(reference, out)) fprintf(stderr, "frames on 2 cores differ\n");
        remove_tree(out);
    }

    printf("\nvantor-path render of %zu cameras, %d triangles (wall time)\n", cameras,
           2 * kGridU * kGridV);
    printf("  %-12s %10s %12s %10s %10s\n", "processes", "seconds", "frames/s", "speed-up",
           "frames");
    const double base = timings.front().seconds;
    for (const Timing& t : timings)
        printf("  %-12s %10.1f %12.2f %9.2fx %10s\n", t.label.c_str(), t.seconds,
               cameras / t.seconds, base / t.seconds, t.same ? "identical" : "DIFFER");
    const double all_speedup = base / timings.back().seconds;
    printf("  goal: %.0fx with all cores on a 15-core machine: %.2fx on %zu cores%s\n",
           kAllCoresGoal, all_speedup, cores,
           cores >= 15 ? (all_speedup >= kAllCoresGoal ? " (met)" : " (MISSED)") : "");
    if (cores >= 2) {
        const double ratio = two_core[0] / two_core[1];
        printf("  2 cores alone: 1 process %.1f s, the default (-j 2) %.1f s: %.2fx%s\n",
               two_core[0], two_core[1], ratio, ratio >= kTwoCoreGoal ? " (met)" : " (MISSED)");
    }
    remove_tree(reference);
    if (keep.empty()) remove_tree(dir);
    return 0;
}

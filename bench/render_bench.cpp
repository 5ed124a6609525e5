// vantor_render_bench: how much faster vantor-path render makes a path of a big mesh with
// more viewer processes. Generates a 2,000,000-triangle torus and a 240-camera orbit of it,
// renders the orbit with 1, 2, 4, 8 and all cores, and on 2 cores alone (as a 2-core
// machine has), and prints the wall times, the speed-ups and whether the frames agree; then
// the default -j against -j 1, plain, with 4x multisampling and supersampled 2x2, with the
// CPU each took (its viewers' included) and the load average, since on a shared machine the
// wall times depend on what else runs: -j 1's CPU over its wall time is how many cores one
// process keeps busy, so the cores times -j 1's wall over the default's CPU is the most the
// default can gain on this machine with every core its own.
// Usage: vantor_render_bench [--cameras N] [--keep DIR] [--rounds N] [--goal-only]

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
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

// Runs argv (its output to /dev/null) on the CPUs of `cpus` (empty: this process's); the
// exit status, or -1. `cpu_s`, when given, gets the CPU seconds (user and system) it and the
// children it waited for took.
int run(const std::vector<std::string>& argv, const cpu_set_t* cpus = nullptr,
        double* cpu_s = nullptr) {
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
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
    if (cpu_s)
        *cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WEXITSTATUS(status);
}

// The load average of the last minute.
double load_average() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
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

// Seconds `argv` takes to run, or a negative number if it fails.
double timed(const std::vector<std::string>& argv, const cpu_set_t* cpus = nullptr) {
    const double t0 = now_s();
    return run(argv, cpus) == 0 ? now_s() - t0 : -1;
}

// The median of `v` (at least one value).
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The bundled knot's orbit by render with the default viewers and with one, interleaved:
// a small job, which the default must not make slower.
void run_small_job(const std::string& tool, const std::string& dir) {
    const std::string out = dir + "/knot-frames";
    std::vector<double> given, one;
    for (int round = 0; round < 5; ++round)
        for (int k = 0; k < 2; ++k) {
            remove_tree(out);
            std::vector<std::string> args = {tool, "render", SAMPLES_DIR "/knot.ply",
                                             SAMPLES_DIR "/orbit.bin", "-o", out};
            if (k) args.insert(args.end(), {"-j", "1"});
            const double t = timed(args);
            if (t < 0) return;
            (k ? one : given).push_back(t);
        }
    remove_tree(out);
    const double x = median(given) / median(one);
    printf("\nThe bundled knot's 48 frames (11,520 triangles): the default %.2f s, -j 1 %.2f s "
           "(medians of 5, interleaved): %.2fx\n  goal: the default no slower than -j 1: %s\n",
           median(given), median(one), x, x <= 1.05 ? "met" : "MISSED");
}

// The peer: Open3D's turntable of the mesh and its video by ffmpeg (bench/peer_open3d.py,
// where python3 has open3d), against vantor-path video's in one process, interleaved.
void run_peer(const std::string& tool, const std::string& mesh, const std::string& dir) {
    if (run({"/usr/bin/python3", "-c", "import open3d"}) != 0) {
        printf("\nOpen3D (python3-open3d) is not installed: no side-by-side run.\n");
        return;
    }
    const size_t frames = 120;
    const std::string peer_dir = dir + "/peer", video = dir + "/peer.mp4";
    std::vector<double> ours, theirs;
    for (int round = 0; round < 2; ++round) {
        remove_tree(peer_dir);
        mkdir(peer_dir.c_str(), 0777);
        // Under a private X server of its own, as Open3D's window needs one.
        const double t = timed({SOURCE_DIR "/tests/with-xvfb.sh", "/usr/bin/python3",
                                SOURCE_DIR "/bench/peer_open3d.py", mesh, std::to_string(frames),
                                peer_dir});
        const double v = timed({tool, "video", mesh, "-o", video, "-n", std::to_string(frames),
                                "-j", "1"});
        if (t < 0 || v < 0) {
            printf("\nThe side-by-side run with Open3D failed.\n");
            remove_tree(peer_dir);
            return;
        }
        theirs.push_back(t);
        ours.push_back(v);
    }
    remove_tree(peer_dir);
    unlink(video.c_str());
    const double x = median(ours) / median(theirs);
    printf("\nA %zu-frame 640x480 video of the mesh in one process, load included (2 rounds):\n"
           "  vantor-path video -j 1 %.1f s; Open3D 0.16 (its turntable to PNGs) + ffmpeg %.1f s: "
           "%.2fx\n  goal: at most 0.7x: %s\n",
           frames, median(ours), median(theirs), x, x <= 0.7 ? "met" : "MISSED");
}

// The goal's looks: the antialiasing render is asked for.
struct Look {
    const char* name;
    const char* antialias;
    bool in_goal;  // the goal names it; the others are reported beside it
};
const Look kLooks[] = {{"plain", "off", true},
                       {"4x multisampling", "4", true},
                       {"supersampled 2x2", "ss2", false}};

// The CPU seconds every core of the machine has been busy since it started (/proc/stat).
double machine_busy_s() {
    FILE* f = fopen("/proc/stat", "r");
    if (!f) return 0;
    unsigned long long v[8] = {0};
    const int n = fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                         &v[3], &v[4], &v[5], &v[6], &v[7]);
    fclose(f);
    if (n < 5) return 0;
    // Everything but idle (v[3]) and waiting for I/O (v[4]).
    const unsigned long long busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    return static_cast<double>(busy) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A render's wall and CPU seconds, the load average just before it, and the cores that
// other processes kept busy meanwhile on average.
struct Measured {
    double wall = 0, cpu = 0, load = 0, others = 0;
};

// `argv` run and measured; false if it failed.
bool measure(const std::vector<std::string>& argv, Measured& m) {
    m.load = load_average();
    const double busy = machine_busy_s(), t0 = now_s();
    if (run(argv, nullptr, &m.cpu) != 0) return false;
    m.wall = now_s() - t0;
    m.others = std::max(0.0, (machine_busy_s() - busy - m.cpu) / m.wall);
    return true;
}

// The goal: render's default -j against -j 1 on the big mesh, each look in `rounds` rounds,
// interleaved, with the CPU each took and the load average; false if a render failed.
bool run_goal(const std::string& tool, const std::string& mesh, const std::string& path,
              const std::string& dir, size_t cameras, size_t cores, int rounds) {
    printf("\nThe goal: render's default -j against -j 1, %zu cameras of %d triangles at 640x480 "
           "(medians of %d round%s, interleaved; CPU includes the viewers')\n",
           cameras, 2 * kGridU * kGridV, rounds, rounds == 1 ? "" : "s");
    printf("  %-18s %7s %6s %6s %9s %6s %9s %8s %8s %7s %10s\n", "look", "-j 1 s", "CPU s",
           "cores", "default s", "CPU s", "speed-up", "at most", "load", "others", "frames");
    bool goal_met = true;
    std::string verdicts;
    for (const Look& look : kLooks) {
        std::vector<double> one_wall, one_cpu, given_wall, given_cpu, others;
        double low = 1e9, high = 0;
        bool same = true;
        for (int round = 0; round < rounds; ++round) {
            const std::string one_out = dir + "/goal-one", given_out = dir + "/goal-default";
            remove_tree(one_out);
            remove_tree(given_out);
            const std::vector<std::string> base = {tool, "render", mesh, path, "--antialias",
                                                   look.antialias, "-o"};
            std::vector<std::string> one = base, given = base;
            one.insert(one.end(), {one_out, "-j", "1"});
            given.push_back(given_out);
            Measured a, b;
            if (!measure(one, a) || !measure(given, b)) {
                fprintf(stderr, "render (%s) failed\n", look.name);
                return false;
            }
            if (round == 0) same = same_files(one_out, given_out);
            remove_tree(one_out);
            remove_tree(given_out);
            one_wall.push_back(a.wall), one_cpu.push_back(a.cpu);
            given_wall.push_back(b.wall), given_cpu.push_back(b.cpu);
            low = std::min({low, a.load, b.load}), high = std::max({high, a.load, b.load});
            others.push_back(a.others), others.push_back(b.others);
        }
        const double w1 = median(one_wall), c1 = median(one_cpu);
        const double wd = median(given_wall), cd = median(given_cpu);
        // With every core its own, the default takes at least its CPU spread over them.
        const double speedup = w1 / wd, most = static_cast<double>(cores) * w1 / cd;
        char load[32];
        snprintf(load, sizeof load, "%.0f-%.0f", low, high);
        printf("  %-18s %7.2f %6.1f %6.2f %9.2f %6.1f %8.2fx %7.1fx %8s %7.1f %10s\n", look.name,
               w1, c1, c1 / w1, wd, cd, speedup, most, load, *std::max_element(others.begin(), others.end()),
               same ? "identical" : "DIFFER");
        const bool met = speedup >= kAllCoresGoal;
        if (look.in_goal) goal_met = goal_met && met;
        char verdict[160];
        snprintf(verdict, sizeof verdict, "%s%s %s%s", verdicts.empty() ? "" : "; ", look.name,
                 met ? "met" : look.in_goal ? "MISSED" : "short",
                 met || most >= kAllCoresGoal ? ""
                                              : " (out of reach here: -j 1 keeps its share of the "
                                                "cores busy)");
        verdicts += verdict;
    }
    printf("  cores: -j 1's CPU over its wall time; at most: the cores times -j 1's wall time over "
           "the default's CPU;\n  load: the load average before the renders; others: the most "
           "cores other processes kept busy during one of them\n  goal: the default at least %.0fx -j 1, plain and with 4x "
           "multisampling, on a 15-core machine: %s%s\n",
           kAllCoresGoal,
           cores >= 15 ? (goal_met ? "met" : "MISSED") : "not judged on fewer cores",
           cores >= 15 ? (" (" + verdicts + ")").c_str() : "");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    size_t cameras = kDefaultCameras;
    std::string keep;
    int rounds = 1;
    bool goal_only = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--cameras") && i + 1 < argc)
            cameras = strtoul(argv[++i], nullptr, 10);
        else if (!strcmp(argv[i], "--keep") && i + 1 < argc)
            keep = argv[++i];
        else if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--goal-only"))
            goal_only = true;
        else {
            fprintf(stderr, "Usage: %s [--cameras N] [--keep DIR] [--rounds N] [--goal-only]\n",
                    argv[0]);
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
    printf("vantor_render_bench: %zu cores; %d triangles, %zu cameras, in %s; load average %.1f\n",
           cores, 2 * kGridU * kGridV, cameras, dir.c_str(), load_average());

    struct stat st;
    if (stat(mesh.c_str(), &st) != 0 && !write_torus_mesh(mesh, "", kGridU, kGridV)) {
        fprintf(stderr, "cannot write %s\n", mesh.c_str());
        return 1;
    }
    if (run({tool, "orbit", mesh, "-o", path, "-n", std::to_string(cameras)}) != 0) {
        fprintf(stderr, "cannot make the orbit\n");
        return 1;
    }

    if (goal_only) {
        const bool done = run_goal(tool, mesh, path, dir, cameras, cores, rounds);
        printf("load average at the end: %.1f\n", load_average());
        if (keep.empty()) remove_tree(dir);
        return done ? 0 : 1;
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
    const bool goal_done = run_goal(tool, mesh, path, dir, cameras, cores, rounds);
    run_small_job(tool, dir);
    run_peer(tool, mesh, dir);
    printf("load average at the end: %.1f\n", load_average());
    if (keep.empty()) remove_tree(dir);
    return goal_done ? 0 : 1;
}

// render: cutting a camera path into parts, rendering the parts by viewer processes side
// by side, joining their frames into one folder, and encoding a folder of frames as a
// video with ffmpeg. Processes and files only; the drawing is the viewer's.
//
// In order: names, folders and files (frame and part names, copies, scratch folders);
// child processes (stderr through a pipe) and the stopping signals; parts found in folders
// and checked to be one split that covers the path; then the four commands' work:
// split_path, join_parts, render_path (split into a scratch folder, one viewer a part,
// watched until all end, then joined) and make_video (an orbit or the given path,
// render_path, then ffmpeg).
//
// Rules a change must keep:
//   - The output appears whole or not at all: frames gather in a folder beside it that is
//     renamed over it at the end; a failure puts moved frames back and removes scratch.
//   - Frame k of part i is frame first + k of the path: a part's name says where it starts.
//   - One viewer that fails stops every other and ends the command with one "Error" line;
//     a signal (SIGINT, SIGTERM, SIGHUP) stops them too and, after the clean-up, ends the
//     process by that same signal, with no line.
//   - A child's standard error comes through a pipe, never a file: the disk may be full.
//   - Children die with this process, SIGKILL included (PR_SET_PDEATHSIG).
//   - join moves only real files out of real folders (no link followed), and is undone
//     by a stopping signal; a join killed outright is completed by the next into the same
//     output, which takes the frames from the folder the killed one gathered them in.

#include "render.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "frame_folder.h"
#include "frame_name.h"
#include "frame_options.h"
#include "job_size.h"
#include "playback.h"
#include "progress.h"
#include "replace_file.h"
#include "view.h"

namespace {

// ---------------------------------------------------------------------------
// Names, folders and files
// ---------------------------------------------------------------------------

// `text` as a whole number of decimal digits alone, no sign; false for anything else or
// one too large.
bool whole_number(const std::string& text, size_t& value) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = static_cast<size_t>(std::stoull(text));
    return true;
}

// The numbers of a part's name (without ".bin"), written as part_name writes them.
bool parse_part_name(const std::string& name, size_t& index, size_t& count, size_t& first) {
    unsigned long long i, n, f;
    int end = 0;
    if (sscanf(name.c_str(), "part-%llu-of-%llu-from-%llu%n", &i, &n, &f, &end) != 3 ||
        static_cast<size_t>(end) != name.size())
        return false;
    index = static_cast<size_t>(i);
    count = static_cast<size_t>(n);
    first = static_cast<size_t>(f);
    return count > 0 && index < count && part_name(index, count, first) == name;
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

std::string parent_of(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

// The names in `dir`, without "." and ".."; false when it cannot be read.
bool names_in(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int remove_entry(const char* path, const struct stat*, int, FTW*) {
    remove(path);
    return 0;
}

// Removes `path` and everything under it, as far as it can.
void remove_tree(const std::string& path) {
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// True when `out` may become a new folder: nothing is there, or an empty folder.
bool free_for_folder(const std::string& out, std::string& error) {
    struct stat st;
    if (lstat(out.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        error = "Error: cannot use " + out + ": " + strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    if (!S_ISDIR(st.st_mode) || !names_in(out, names)) {
        error = "Error: " + out + " is already there and is not a folder";
        return false;
    }
    if (!names.empty()) {
        error = "Error: " + out + " already holds files; give a new or empty folder";
        return false;
    }
    return true;
}

// "<target>.<what>-", the start of the name of a folder beside `target`, its last name
// cut short so that six more letters stay within the folder's limit on names.
std::string temp_prefix(const std::string& target, const std::string& what) {
    std::string t = target;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    const size_t slash = t.rfind('/');
    const size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    long name_max = pathconf(parent_of(t).c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    const size_t suffix = what.size() + 2 + 6;  // ".<what>-XXXXXX"
    if (t.size() - base_at + suffix > static_cast<size_t>(name_max) &&
        static_cast<size_t>(name_max) > suffix)
        t.resize(base_at + static_cast<size_t>(name_max) - suffix);
    return t + "." + what + "-";
}

// A new folder beside `target`, named after it: "<target>.<what>-XXXXXX".
bool make_temp_folder(const std::string& target, const std::string& what, std::string& made,
                      std::string& error) {
    made = temp_prefix(target, what) + "XXXXXX";
    if (!mkdtemp(&made[0])) {
        error = "Error: cannot make a folder beside " + target + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Copies the regular file `from` to the new file `to` with its mode; 0 or the errno. A
// link at `from` is refused (ELOOP), never followed, nor anything but a regular file.
int copy_file(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return EINVAL;
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const int e = errno;
        close(in);
        return e;
    }
    // The mode the frame had, as a rename keeps it, not what the umask leaves of it.
    int error = fchmod(out, st.st_mode & 07777) == 0 ? 0 : errno;
    char buffer[1 << 16];
    while (!error) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        error = write_all(out, buffer, static_cast<size_t>(n));
        if (error) break;
    }
    if (close(out) != 0 && !error) error = errno;
    close(in);
    if (error) unlink(to.c_str());
    return error;
}

// How a child process ended, as the words after "vantor ...".
std::string ending_of(int status) {
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// A child process, its standard error read through a pipe: a file for it could lie on
// the very disk that filled up.
struct ChildProcess {
    pid_t pid = -1;
    int err = -1;      // the pipe's reading end, non-blocking
    std::string said;  // the end of what it wrote there

    // Reads what has arrived, keeping the last kSaidBytes.
    void drain() {
        char buffer[4096];
        ssize_t n;
        while (err >= 0 && (n = read(err, buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;  // nothing more for now
            said.append(buffer, static_cast<size_t>(n));
            if (said.size() > kSaidBytes) said.erase(0, said.size() - kSaidBytes);
        }
        if (err >= 0) close(err);
        err = -1;
    }
    // The line that says why it failed: the first with "Error" or "Invalid" in it
    // (ffmpeg's cause comes first, its "Error marking filters as finished" and "Last
    // message repeated" after), else the last line of text, or "".
    std::string reason_line() const {
        for (size_t start = 0; start < said.size();) {
            size_t end = said.find_first_of("\r\n", start);
            if (end == std::string::npos) end = said.size();
            const std::string line = said.substr(start, end - start);
            if (line.find("Error") != std::string::npos || line.find("Invalid") != std::string::npos)
                return line;
            start = end + 1;
        }
        return last_line();
    }
    // Its last line of text, or "".
    std::string last_line() const {
        const size_t end = said.find_last_not_of("\r\n");
        if (end == std::string::npos) return "";
        const size_t start = said.find_last_of("\r\n", end);
        return said.substr(start == std::string::npos ? 0 : start + 1,
                           end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
    static const size_t kSaidBytes = 4096;
};

// Starts `argv` in `cwd` (empty: this one) with standard input and output on /dev/null
// and standard error into a pipe; false with errno when it cannot.
bool start_child(const std::vector<std::string>& argv, const std::string& cwd, ChildProcess& c) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
    // The child takes the stopping signals as a viewer does (ending it), even one that
    // comes between the fork and the exec: they wait, blocked, until it has reset them.
    sigset_t stopping, old_mask;
    sigemptyset(&stopping);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, signal_number);
    sigprocmask(SIG_BLOCK, &stopping, &old_mask);
    const pid_t parent = getpid();
    c.pid = fork();
    if (c.pid == 0) {
        // The child dies with this process, however it ends (SIGKILL too), and not later
        // than it: if this process ended before the request took hold, the child has
        // another parent already and stops here.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(pipe_ends[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            fprintf(stderr, "Error: cannot enter %s: %s\n", cwd.c_str(), strerror(errno));
            _exit(127);
        }
        execv(args[0], args.data());
        fprintf(stderr, "Error: cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    const int e = errno;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    close(pipe_ends[1]);
    if (c.pid < 0) {
        close(pipe_ends[0]);
        errno = e;
        return false;
    }
    c.err = pipe_ends[0];
    fcntl(c.err, F_SETFL, O_NONBLOCK);
    return true;
}

// Set by SIGINT, SIGTERM and SIGHUP while viewers or ffmpeg run, so that they are stopped
// and the scratch folders removed before this process ends.
volatile sig_atomic_t g_stop_signal = 0;

void note_stop(int signal) {
    g_stop_signal = signal;
}

// Catches the stopping signals for as long as the outermost of them lives; that one, once
// its function has cleaned up and returns, ends the process by the signal that came.
int g_stop_depth = 0;
struct StopSignals {
    struct sigaction old[3];
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    StopSignals() {
        if (g_stop_depth++ > 0) return;
        struct sigaction a = {};
        a.sa_handler = note_stop;
        sigemptyset(&a.sa_mask);
        for (int i = 0; i < 3; ++i) sigaction(signals[i], &a, &old[i]);
    }
    ~StopSignals() {
        if (--g_stop_depth > 0) return;
        for (int i = 0; i < 3; ++i) sigaction(signals[i], &old[i], nullptr);
        if (const int s = g_stop_signal) {
            signal(s, SIG_DFL);
            raise(s);
        }
    }
};

// The directory this program's own file lies in.
std::string own_dir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    return parent_of(self);
}

// How often the progress line and the viewers are looked at, in milliseconds.
const int kWatchIntervalMs = 100;

// ---------------------------------------------------------------------------
// Parts found in folders
// ---------------------------------------------------------------------------

struct Part {
    std::string dir, name;  // the folder holding it and its name without ".bin"
    size_t index = 0, count = 0, first = 0;
    size_t cameras = 0;
    std::string projection;  // the first 128 bytes
    std::string print;       // the whole path's fingerprint; empty in parts split without one

    std::string file() const { return dir + "/" + name + ".bin"; }
    std::string frames() const { return dir + "/" + name; }
};

// A part file is a playback file (the viewer plays it) followed by a trailer shorter than
// a record, which the viewer's reading ignores: kPartMark, then the fingerprint of the
// whole path the part was cut from, so that join can tell parts of different paths apart.
const char kPartMark[16] = {'v', 'a', 'n', 't', 'o', 'r', ' ', 'p', 'a', 'r', 't', ' ', 'o', 'f', '\n', '\0'};
const size_t kPrintBytes = 16;
const size_t kTrailerBytes = sizeof kPartMark + kPrintBytes;
static_assert(kTrailerBytes < kPlaybackRecordBytes, "the viewer ignores a trailer under a record");

// The fingerprint of a path's bytes: two 64-bit FNV-1a hashes, of the bytes and of the
// bytes read from the end, 16 bytes.
std::string fingerprint(const char* data, size_t size) {
    uint64_t forward = 14695981039346656037ull, backward = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        forward = (forward ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
        backward = (backward ^ static_cast<unsigned char>(data[size - 1 - i])) * 1099511628211ull;
    }
    std::string print(kPrintBytes, '\0');
    memcpy(&print[0], &forward, 8);
    memcpy(&print[8], &backward, 8);
    return print;
}

// Reads the playback file `path` as vantor-path reads paths; false with the "Error" line.
bool read_path_strictly(const std::string& path, PlaybackFile& file, std::string& error) {
    std::string reason;
    const ReadStatus status = read_playback_file(path.c_str(), PLAYBACK_STRICT, file, reason);
    if (status != READ_OK) error = read_failure(path, status == READ_REFUSED, reason);
    return status == READ_OK;
}

bool read_part(Part& part, std::string& error) {
    PlaybackFile file;
    std::string reason;
    const ReadStatus status =
        read_playback_file(part.file().c_str(), PLAYBACK_LENIENT, file, reason);
    if (status != READ_OK) {
        error = read_failure(part.file(), status == READ_REFUSED, reason);
        return false;
    }
    const size_t size = file.bytes.size;
    const size_t records = size >= kPlaybackRecordBytes ? (1 + file.cameras) * kPlaybackRecordBytes : 0;
    const size_t extra = size - records;
    const char* trailer = file.bytes.data + records;
    if (records == 0 || (extra != 0 && (extra != kTrailerBytes ||
                                        memcmp(trailer, kPartMark, sizeof kPartMark) != 0))) {
        error = "Error reading " + part.file() + ": not a part file (" + std::to_string(size) +
                " bytes, neither whole " + std::to_string(kPlaybackRecordBytes) +
                "-byte records nor those and a part's trailer)";
        return false;
    }
    part.cameras = file.cameras;
    part.projection.assign(file.bytes.data, kPlaybackRecordBytes);
    if (extra) part.print.assign(trailer + sizeof kPartMark, kPrintBytes);
    return true;
}

// Every part file in `dirs`, each read, in the order found; false when a folder cannot
// be listed or a part cannot be read.
bool collect_parts(const std::vector<std::string>& dirs, std::vector<Part>& parts,
                   std::string& error) {
    for (const std::string& dir : dirs) {
        std::vector<std::string> names;
        if (!names_in(dir, names)) {
            error = "Error: cannot read the folder " + dir + ": " + strerror(errno);
            return false;
        }
        for (const std::string& name : names) {
            if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".bin") != 0) continue;
            Part part;
            part.dir = dir;
            part.name = name.substr(0, name.size() - 4);
            if (!parse_part_name(part.name, part.index, part.count, part.first)) continue;
            if (!read_part(part, error)) return false;
            parts.push_back(part);
        }
    }
    return true;
}

// One split: the same number of parts and the same projection everywhere.
bool one_split(const std::vector<Part>& parts, std::string& error) {
    const Part& one = parts.front();
    for (const Part& p : parts) {
        if (p.count != one.count) {
            error = "Error: " + one.file() + " and " + p.file() +
                    " are parts of different paths (split into " + std::to_string(one.count) +
                    " and " + std::to_string(p.count) + " parts)";
            return false;
        }
        if (p.projection != one.projection) {
            error = "Error: " + one.file() + " and " + p.file() +
                    " are parts of different paths (their projections differ)";
            return false;
        }
        if (p.print != one.print) {
            error = "Error: " + one.file() + " and " + p.file() +
                    " are parts of different paths (" +
                    (p.print.empty() || one.print.empty()
                         ? "only one of them holds its path's fingerprint)"
                         : "the fingerprints of their paths differ)");
            return false;
        }
    }
    return true;
}

// Parts sorted by index: each once, none missing, each starting where the one before ends.
// "part 3", "parts 1, 4 and 6": `what` and the numbers.
std::string numbered_list(const std::string& what, const std::vector<size_t>& numbers) {
    std::string text = what;
    for (size_t i = 0; i < numbers.size(); ++i)
        text += std::string(i == 0 ? " " : i + 1 == numbers.size() ? " and " : ", ") +
                std::to_string(numbers[i]);
    return text;
}

bool parts_cover_path(const std::vector<Part>& parts, std::string& error) {
    for (size_t i = 1; i < parts.size(); ++i)
        if (parts[i].index == parts[i - 1].index) {
            error = "Error: part " + std::to_string(parts[i].index) + " of " +
                    std::to_string(parts[i].count) + " is there twice: " + parts[i - 1].file() +
                    " and " + parts[i].file();
            return false;
        }
    if (parts.size() != parts.front().count) {
        // Every part missing, by its index, so that all of them can be rendered again.
        std::vector<size_t> missing;
        size_t at = 0;
        for (size_t i = 0; i < parts.front().count; ++i) {
            if (at < parts.size() && parts[at].index == i)
                ++at;
            else
                missing.push_back(i);
        }
        error = "Error: " + numbered_list(missing.size() == 1 ? "part" : "parts", missing) +
                " of " + std::to_string(parts.front().count) +
                (missing.size() == 1 ? " is" : " are") + " missing";
        return false;
    }
    size_t next = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        if (p.first < next) {
            error = "Error: frames " + std::to_string(p.first) + " to " + std::to_string(next - 1) +
                    " are in both " + parts[i - 1].file() + " and " + p.file() +
                    " (parts of different paths?)";
            return false;
        }
        if (p.first > next) {
            error = "Error: frames " + std::to_string(next) + " to " + std::to_string(p.first - 1) +
                    " are in no part (parts of different paths?)";
            return false;
        }
        next = p.first + p.cameras;
    }
    return true;
}

// Every part in `dirs`, each read, sorted by index; false unless they are exactly the
// parts of one split, each there once, covering the path with no gap and no overlap.
bool find_parts(const std::vector<std::string>& dirs, std::vector<Part>& parts,
                std::string& error) {
    if (!collect_parts(dirs, parts, error)) return false;
    if (parts.empty()) {
        std::string where;
        for (const std::string& dir : dirs) where += (where.empty() ? "" : ", ") + dir;
        error = "Error: no part files (part-NNNN-of-NNNN-from-NNNNNN.bin) in " + where;
        return false;
    }
    // Stable: of two parts of one index, the one in the folder named first comes first.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& a, const Part& b) { return a.index < b.index; });
    return one_split(parts, error) && parts_cover_path(parts, error);
}

// Where an interrupted join left frames: "<out>.joining-XXXXXX" folders beside the
// output that no running join holds (each holds its own locked), their frames by number.
struct Leftovers {
    std::vector<std::string> dirs;
    std::vector<int> locks;  // descriptors of the folders, locked while this join runs
    std::map<size_t, std::string> frames;  // frame number in the path to its file
    ~Leftovers() {
        for (int fd : locks) close(fd);
    }
};

// Holds the folder `dir` for this join alone (a lock the kernel drops when the process
// ends however it ends); false when another join holds it or it cannot be opened.
bool hold_folder(const std::string& dir, std::vector<int>& locks) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    locks.push_back(fd);
    return true;
}

// The folders an interrupted join into `out` left, held for this one, and their frames;
// false with the "Error" line when another join into `out` is running.
bool find_leftovers(const std::string& out, Leftovers& left, std::string& error) {
    const std::string start = temp_prefix(out, "joining");
    const size_t slash = start.rfind('/');
    const std::string dir = parent_of(start);
    const std::string prefix = slash == std::string::npos ? start : start.substr(slash + 1);
    std::vector<std::string> names;
    names_in(dir, names);
    for (const std::string& name : names) {
        struct stat st;
        const std::string path = (slash == std::string::npos ? "" : dir + "/") + name;
        if (name.compare(0, prefix.size(), prefix) != 0 || lstat(path.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        if (!hold_folder(path, left.locks)) {
            error = "Error: another join into " + out + " is running (" + path + ")";
            return false;
        }
        left.dirs.push_back(path);
        std::vector<std::string> frames;
        names_in(path, frames);
        for (const std::string& f : frames) {
            size_t k;
            if (frame_index(f, k) && lstat((path + "/" + f).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode))
                left.frames[k] = path + "/" + f;
            // A copy cut short by the interruption is made again.
            if (f.size() > 5 && f.compare(f.size() - 5, 5, ".copy") == 0)
                unlink((path + "/" + f).c_str());
        }
    }
    return true;
}

// The file of each frame of `part`, in its folder or else where an interrupted join left
// it, appended to `files`; false with the "Error" line unless the part's folder is a real
// folder holding only real files as its frames, none beyond the part's, and every frame
// is somewhere.
bool find_frames(const Part& part, const Leftovers& left, std::vector<std::string>& files,
                 std::string& error, bool& unrendered) {
    unrendered = false;
    struct stat st;
    if (lstat(part.frames().c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        error = "Error: " + part.frames() +
                " is a symbolic link; join takes frames only from a part's own folder";
        return false;
    }
    std::vector<std::string> names;
    bool listed = names_in(part.frames(), names);
    if (!listed && part.cameras > 0 && !left.frames.count(part.first)) {
        error = "Error: part " + part.file() + " has no frames folder " + part.frames() +
                " (not rendered yet?)";
        unrendered = true;
        return false;
    }
    std::vector<std::string> found(part.cameras);
    for (const std::string& name : names) {
        size_t k;
        if (!frame_index(name, k)) continue;
        if (k >= part.cameras) {
            error = "Error: " + part.frames() + "/" + name +
                    " is one frame too many: the part has " + std::to_string(part.cameras) +
                    (part.cameras == 1 ? " camera, frame-000000.png alone"
                                       : " cameras, " + frame_name(0) + " to " +
                                             frame_name(part.cameras - 1));
            return false;
        }
        const std::string file = part.frames() + "/" + name;
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "Error: " + file +
                    (S_ISLNK(st.st_mode) ? " is a symbolic link, not a frame file"
                                         : " is not a file");
            return false;
        }
        found[k] = file;
    }
    for (size_t k = 0; k < part.cameras; ++k) {
        if (found[k].empty() && left.frames.count(part.first + k))
            found[k] = left.frames.at(part.first + k);
        if (found[k].empty()) {
            error = "Error: frame " + std::to_string(part.first + k) +
                    " is missing: " + part.frames() + " has no " + frame_name(k) +
                    " (the part is incomplete)";
            unrendered = true;
            return false;
        }
        files.push_back(found[k]);
    }
    return true;
}

// The frames of every part, as find_frames finds them; the parts not rendered whole are
// named all together, each with its reason, so that all of them can be rendered again.
bool find_all_frames(const std::vector<Part>& parts, const Leftovers& left,
                     std::vector<std::string>& files, std::string& error) {
    std::vector<size_t> unrendered;
    std::string reasons;
    for (const Part& p : parts) {
        std::string why;
        bool not_rendered;
        if (find_frames(p, left, files, why, not_rendered)) continue;
        if (!not_rendered) {
            error = why;
            return false;
        }
        unrendered.push_back(p.index);
        reasons += (reasons.empty() ? "" : "; ") + why.substr(strlen("Error: "));
        if (unrendered.size() == 1) error = why;
    }
    if (unrendered.size() > 1)
        error = "Error: " + numbered_list("parts", unrendered) + " of " +
                std::to_string(parts.front().count) + " are not rendered whole: " + reasons;
    return unrendered.empty();
}

// True when every frame that is a PNG has the size and kind of most of them: parts
// rendered with other frame sizes (VANTOR_FRAME_SIZE not set alike everywhere) make no
// video. `files[k]` is frame k. False with the "Error" line naming the frames unlike.
bool frames_alike(const std::vector<std::string>& files, std::string& error) {
    std::vector<PngShape> shapes(files.size());
    std::map<std::string, size_t> counts;
    for (size_t k = 0; k < files.size(); ++k)
        if (read_png_shape(files[k], shapes[k])) ++counts[describe_shape(shapes[k])];
    if (counts.size() <= 1) return true;
    std::string most;
    for (const auto& c : counts)
        if (most.empty() || c.second > counts[most]) most = c.first;
    // The runs of frames unlike the most, in frame order, the first eight named.
    std::string unlike, last;
    size_t runs = 0, first = 0;
    for (size_t k = 0; k <= files.size(); ++k) {
        const std::string shape =
            k < files.size() && shapes[k].width ? describe_shape(shapes[k]) : most;
        if (shape == last) continue;
        if (!last.empty() && last != most && runs++ < 8)
            unlike += (unlike.empty() ? "" : ", ") + describe_range({first, k - 1}) + " " + last;
        last = shape;
        first = k;
    }
    error = "Error: the frames are not all " + most + ": " + unlike +
            (runs > 8 ? " and more" : "") +
            " (parts rendered with other frame sizes or backgrounds?)";
    return false;
}

}  // namespace

std::string part_name(size_t index, size_t count, size_t first) {
    // The index as wide as the count, so that the names of any number of parts sort in
    // their order.
    const int width = std::max(4, static_cast<int>(std::to_string(count).size()));
    char name[96];
    snprintf(name, sizeof name, "part-%0*zu-of-%0*zu-from-%06zu", width, index, width, count,
             first);
    return name;
}

bool split_path(const SplitOptions& o, std::string& error) {
    PlaybackFile file;
    if (!read_path_strictly(o.path, file, error)) return false;
    const size_t cameras = file.cameras;
    const size_t parts = std::max<size_t>(1, std::min(o.parts, cameras));

    bool made_dir = false;
    if (mkdir(o.out_dir.c_str(), 0777) == 0) {
        made_dir = true;
    } else if (errno != EEXIST || !is_dir(o.out_dir)) {
        error = "Error: cannot make the folder " + o.out_dir + ": " + strerror(errno);
        return false;
    }
    // Parts of an earlier split would mix with these ones.
    std::vector<std::string> names;
    names_in(o.out_dir, names);
    for (const std::string& name : names)
        if (name.compare(0, 5, "part-") == 0) {
            error = "Error: " + o.out_dir + " already holds parts (" + name +
                    "); split into a folder of its own";
            return false;
        }

    double projection[16];
    file.projection(projection);
    const std::string print = fingerprint(file.bytes.data, file.bytes.size);
    std::vector<std::string> written;
    size_t first = 0;
    for (size_t i = 0; i < parts; ++i) {
        const size_t count = cameras / parts + (i < cameras % parts ? 1 : 0);
        const std::string name = o.out_dir + "/" + part_name(i, parts, first) + ".bin";
        // Records are copied out, since the file's bytes need not lie aligned for doubles.
        std::vector<double> records(16 * count);
        if (count) memcpy(records.data(), file.camera(first), count * kPlaybackRecordBytes);
        const int e = replace_file(name.c_str(),
                                   {{projection, kPlaybackRecordBytes},
                                    {records.data(), count * kPlaybackRecordBytes},
                                    {kPartMark, sizeof kPartMark},
                                    {print.data(), print.size()}},
                                   true, new_file_mode());
        if (e) {
            error = "Error writing " + name + ": " + strerror(e);
            for (const std::string& w : written) unlink(w.c_str());
            if (made_dir) rmdir(o.out_dir.c_str());
            return false;
        }
        written.push_back(name);
        first += count;
    }
    return true;
}

namespace {

// A frame moved from its part's folder into the joined one: renamed, or copied across
// file systems (the original removed once all are in).
struct Move {
    std::string from, to;
    bool copied;
};

// Moves frame `from` to `to` (renamed, or across file systems copied beside `to` and
// renamed over it, so that `to` is always a whole frame), noting it in `moves`; 0 or the
// errno.
int move_frame(const std::string& from, const std::string& to, std::vector<Move>& moves) {
    if (rename(from.c_str(), to.c_str()) == 0) {
        moves.push_back({from, to, false});
        return 0;
    }
    if (errno != EXDEV) return errno;
    const std::string copy = to + ".copy";
    unlink(copy.c_str());
    int e = copy_file(from, copy);
    if (!e && rename(copy.c_str(), to.c_str()) != 0) e = errno;
    if (e) {
        unlink(copy.c_str());
        return e;
    }
    moves.push_back({from, to, true});
    return 0;
}

// Moves every frame (files[j], frame j of the path) into `gather`, noting each move in
// `moves`, until all are in or a signal comes; 0, or the errno of the first that failed
// with its file in `failed`.
int gather_frames(const std::vector<std::string>& files, const std::string& gather,
                  std::vector<Move>& moves, std::string& failed) {
    for (size_t j = 0; j < files.size() && !g_stop_signal; ++j) {
        const std::string to = gather + "/" + frame_name(j);
        if (files[j] == to) continue;  // left there by an interrupted join
        if (const int failure = move_frame(files[j], to, moves)) {
            failed = files[j];
            return failure;
        }
    }
    return 0;
}

// Puts every moved frame back where it was, the last first.
void undo_moves(const std::vector<Move>& moves) {
    for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
        if (m->copied)
            unlink(m->to.c_str());
        else
            rename(m->to.c_str(), m->from.c_str());
    }
}

// Gives the gathered folder the mode a new folder gets under the umask, or the mode and
// owner of the empty folder it replaces.
void settle_folder(const std::string& gather, const std::string& out) {
    struct stat st;
    if (lstat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (st.st_uid != geteuid() || st.st_gid != getegid())
            (void)!chown(gather.c_str(), st.st_uid, st.st_gid);
        chmod(gather.c_str(), st.st_mode & 07777);
        return;
    }
    const mode_t mask = umask(0);
    umask(mask);
    chmod(gather.c_str(), 0777 & ~mask);
}

}  // namespace

bool join_parts(const JoinOptions& o, std::string& error) {
    // A signal stops the join between two frames and puts back what it moved; an
    // interrupted join that could not (SIGKILL, a power cut) is completed by the next one.
    StopSignals stop_signals;
    std::vector<Part> parts;
    if (!find_parts(o.dirs, parts, error)) return false;
    if (!free_for_folder(o.out, error)) return false;
    Leftovers left;
    if (!find_leftovers(o.out, left, error)) return false;
    std::vector<std::string> files;
    if (!find_all_frames(parts, left, files, error) || !frames_alike(files, error)) return false;

    // The frames gather in a folder beside the output, renamed to it when all are in:
    // the one an interrupted join left, or a new one.
    std::string gather;
    if (!left.dirs.empty()) {
        gather = left.dirs.front();
    } else {
        if (!make_temp_folder(o.out, "joining", gather, error)) return false;
        if (!hold_folder(gather, left.locks)) {
            rmdir(gather.c_str());
            error = "Error: cannot use " + gather + ": " + strerror(errno);
            return false;
        }
    }
    std::vector<Move> moves;
    std::string failed;
    int failure = gather_frames(files, gather, moves, failed);
    bool placed = false;
    if (!failure && !g_stop_signal) {
        settle_folder(gather, o.out);
        placed = rename(gather.c_str(), o.out.c_str()) == 0;
        if (!placed) {
            failure = errno;
            failed = gather;
        }
    }
    if (!placed) {
        undo_moves(moves);
        if (left.dirs.empty()) rmdir(gather.c_str());
        error = g_stop_signal ? "Error: stopped by a signal"
                              : "Error: cannot move " + failed + " into " + o.out + ": " +
                                    strerror(failure);
        return false;
    }
    // The frames are whole in the output: the join is done, and a signal from here on
    // no longer makes it a failure.
    if (g_stop_depth == 1) g_stop_signal = 0;
    for (const Move& m : moves)
        if (m.copied) unlink(m.from.c_str());
    // The parts' folders, emptied, go, and the other folders interrupted joins left;
    // anything else left in them stays.
    for (const Part& p : parts) rmdir(p.frames().c_str());
    for (size_t i = 1; i < left.dirs.size(); ++i) rmdir(left.dirs[i].c_str());
    return true;
}

// The cores this process may run on, within a Slurm job's.
static size_t usable_cores() {
    cpu_set_t set;
    size_t cores = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = static_cast<size_t>(CPU_COUNT(&set));
    else
        cores = static_cast<size_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    // A Slurm job may be given fewer cores than it can run on (without task affinity).
    for (const char* variable : {"SLURM_CPUS_PER_TASK", "SLURM_CPUS_ON_NODE"}) {
        size_t given;
        const char* value = getenv(variable);
        if (value && whole_number(value, given) && given > 0) cores = std::min(cores, given);
    }
    return std::max<size_t>(1, cores);
}

double viewer_bytes(const std::string& mesh, const FrameOptions& frames) {
    // Each viewer holds the file's bytes while it reads them, then the arrays made from
    // them (at most about as large again), besides the renderer's own memory; and its
    // frame: about 10 bytes a sample drawn (colour, depth and the rasteriser's own) and 16
    // a pixel of the frame read back, flipped and encoded.
    const double kViewerBaseBytes = 256.0 * 1024 * 1024;
    struct stat st;
    const double mesh_bytes = stat(mesh.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
    const double pixels = frames.width > 0
                              ? static_cast<double>(frames.width) * frames.height
                              : static_cast<double>(kWindowWidth) * kWindowHeight;
    const double samples = frames.antialias == ANTIALIAS_SUPERSAMPLE
                               ? static_cast<double>(frames.supersample) * frames.supersample
                           : frames.antialias == ANTIALIAS_MULTISAMPLE ? kMultisamples
                                                                       : 1;
    return kViewerBaseBytes + 2 * mesh_bytes + pixels * (10 * samples + 16);
}

size_t memory_jobs(const std::string& mesh, const FrameOptions& frames) {
    double available = 0;
    if (FILE* f = fopen("/proc/meminfo", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            unsigned long long kb;
            if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) available = kb * 1024.0;
        }
        fclose(f);
    }
    if (available <= 0) return SIZE_MAX;
    return std::max<size_t>(1, static_cast<size_t>(available / viewer_bytes(mesh, frames)));
}

size_t default_jobs(const std::string& mesh, const FrameOptions& frames) {
    return std::max<size_t>(1, std::min(usable_cores(), memory_jobs(mesh, frames)));
}

FrameSlice part_slice(size_t cameras, size_t k, size_t n) {
    FrameSlice slice;
    if (n == 0 || k >= n) return slice;
    const size_t base = cameras / n, longer = cameras % n;
    slice.first = k * base + std::min(k, longer);
    slice.count = base + (k < longer ? 1 : 0);
    return slice;
}

namespace {

// The part of a Slurm array task: its id from the array's first, of the array's count.
bool slurm_part(size_t& k, size_t& n, std::string& error) {
    const char* id = getenv("SLURM_ARRAY_TASK_ID");
    const char* count = getenv("SLURM_ARRAY_TASK_COUNT");
    size_t task, low = 0, high = 0;
    if (!id || !count || !whole_number(id, task) || !whole_number(count, n) || n == 0) {
        error =
            "Error: --part slurm needs SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT, as a task "
            "of sbatch --array has them";
        return false;
    }
    const char* min = getenv("SLURM_ARRAY_TASK_MIN");
    const char* max = getenv("SLURM_ARRAY_TASK_MAX");
    if (min && max && whole_number(min, low) && whole_number(max, high) && high >= low &&
        high - low + 1 != n) {
        error = "Error: --part slurm needs an array of consecutive task ids (as --array=0-7), not " +
                std::to_string(n) + " tasks from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    if (task < low || task - low >= n) {
        error = "Error: --part slurm: task " + std::string(id) + " is not one of the array's " +
                std::string(count) + " from " + std::to_string(low);
        return false;
    }
    k = task - low;
    return true;
}

// "K/N" with K below N, or "slurm".
bool parse_part(const std::string& text, size_t& k, size_t& n, std::string& error) {
    if (text == "slurm") return slurm_part(k, n, error);
    const size_t slash = text.find('/');
    if (slash == std::string::npos || !whole_number(text.substr(0, slash), k) ||
        !whole_number(text.substr(slash + 1), n) || n == 0 || k >= n) {
        error =
            "Error: --part needs K/N, the part K (from 0) of N parts, K below N, or slurm, not '" +
            text + "'";
        return false;
    }
    return true;
}

// "FIRST-LAST" (or one frame number), FIRST at most LAST.
bool parse_frames(const std::string& text, size_t cameras, FrameSlice& slice,
                  std::string& error) {
    const size_t dash = text.find('-');
    size_t first, last;
    const bool read = dash == std::string::npos
                          ? whole_number(text, first) && whole_number(text, last)
                          : whole_number(text.substr(0, dash), first) &&
                                whole_number(text.substr(dash + 1), last);
    if (!read || first > last) {
        error = "Error: --frames needs FIRST-LAST, two frame numbers from 0 with FIRST at most "
                "LAST, not '" + text + "'";
        return false;
    }
    if (last >= cameras) {
        error = "Error: --frames " + text + " goes past the path's " +
                (cameras ? "last frame, " + std::to_string(cameras - 1) : std::string("end: it has no frame"));
        return false;
    }
    slice.first = first;
    slice.count = last - first + 1;
    return true;
}

}  // namespace

bool choose_slice(const std::string& part, const std::string& frames, size_t cameras,
                  FrameSlice& slice, std::string& error) {
    if (!part.empty() && !frames.empty()) {
        error = "Error: --part and --frames both say which frames to render; give one of them";
        return false;
    }
    if (!frames.empty()) return parse_frames(frames, cameras, slice, error);
    slice = {0, cameras};
    if (part.empty()) return true;
    size_t k, n;
    if (!parse_part(part, k, n, error)) return false;
    slice = part_slice(cameras, k, n);
    return true;
}

namespace {

// The viewer processes of a render, one a part, and those still running by pid.
struct Viewers {
    std::vector<ChildProcess> children;
    std::map<pid_t, size_t> running;
};

// Starts one viewer a part, each in its part's frames folder, made here; "" or the
// failure's "Error" line.
std::string start_viewers(const std::string& viewer, const std::string& mesh,
                          const std::vector<Part>& parts, Viewers& v) {
    v.children.resize(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        if (mkdir(p.frames().c_str(), 0777) != 0)
            return "Error: cannot make the folder " + p.frames() + ": " + strerror(errno);
        if (!start_child({viewer, mesh, absolute(p.file())}, p.frames(), v.children[i]))
            return "Error: cannot start " + viewer + ": " + strerror(errno);
        v.running[v.children[i].pid] = i;
    }
    return "";
}

// The "Error" line of a part whose viewer ended with `status`; "" when it succeeded.
std::string part_failure(const Part& p, ChildProcess& viewer, int status,
                         const std::string& mesh) {
    viewer.drain();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    // The viewer was given the mesh's absolute path; the user knows it by the name given.
    std::string said = viewer.last_line();
    const std::string given = absolute(mesh);
    for (size_t at = said.find(given); at != std::string::npos; at = said.find(given, at + mesh.size()))
        said.replace(at, given.size(), mesh);

    const std::string frames = p.cameras == 0 ? "no frames"
                                              : "frames " + std::to_string(p.first) + " to " +
                                                    std::to_string(p.first + p.cameras - 1);
    return "Error: part " + std::to_string(p.index) + " of " + std::to_string(p.count) + " (" +
           frames + ") failed: vantor " + ending_of(status) + (said.empty() ? "" : ": " + said);
}

// The frames written so far, of every part: each part's count in `done` moves on past
// the files that are there.
size_t frames_done(const std::vector<Part>& parts, std::vector<size_t>& done) {
    size_t all = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        struct stat st;
        while (done[i] < parts[i].cameras &&
               stat((parts[i].frames() + "/" + frame_name(done[i])).c_str(), &st) == 0)
            ++done[i];
        all += done[i];
    }
    return all;
}

// Watches the frames arrive on the progress line until every viewer has ended, one has
// failed or a signal came; "" or the failure's "Error" line.
std::string watch_viewers(const std::vector<Part>& parts, Viewers& v, size_t total,
                          ProgressLine& progress, const std::string& mesh) {
    std::vector<size_t> done(parts.size(), 0);
    while (!v.running.empty() && !g_stop_signal) {
        int status;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0 && v.running.count(pid)) {
            const size_t i = v.running[pid];
            v.running.erase(pid);
            const std::string failure = part_failure(parts[i], v.children[i], status, mesh);
            if (!failure.empty()) return failure;
            continue;
        }
        if (pid < 0 && errno != EINTR) break;
        for (ChildProcess& c : v.children) c.drain();
        const size_t all = frames_done(parts, done);
        progress.show(static_cast<unsigned>(all), static_cast<unsigned>(total), false);
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchIntervalMs));
    }
    return "";
}

// Ends the viewers still running and closes what is left of their pipes.
void stop_viewers(Viewers& v) {
    for (const auto& r : v.running) kill(r.first, SIGTERM);
    for (const auto& r : v.running) waitpid(r.first, nullptr, 0);
    for (ChildProcess& c : v.children)
        if (c.err >= 0) close(c.err);
}

// Mesa's llvmpipe starts this many rasteriser threads, or one a core without it.
const char kRasterizerThreadsVariable[] = "LP_NUM_THREADS";

// The viewers a render of the path `path` in `frames` takes when none is asked for: as
// many as its work earns (job_size.h), within default_jobs.
size_t jobs_for_render(const std::string& mesh, const std::string& path,
                       const FrameOptions& frames) {
    struct stat st;
    RenderWork work;
    if (stat(path.c_str(), &st) == 0 && st.st_size >= static_cast<off_t>(kPlaybackRecordBytes))
        work.frames = static_cast<size_t>(st.st_size) / kPlaybackRecordBytes - 1;
    work.triangles = estimated_triangles(stat(mesh.c_str(), &st) == 0 ? st.st_size : 0);
    const double side = frames.antialias == ANTIALIAS_SUPERSAMPLE ? frames.supersample : 1;
    const double samples = frames.antialias == ANTIALIAS_MULTISAMPLE ? kMultisamples : 1;
    work.pixels = static_cast<double>(frames.width ? frames.width : kWindowWidth) *
                  (frames.height ? frames.height : kWindowHeight) * side * side * samples;
    return jobs_for_work(work, default_jobs(mesh, frames));
}

// Each viewer's rasteriser threads (llvmpipe's LP_NUM_THREADS, in the environment the
// viewers inherit), so that `viewers` of them share the cores rather than each starting a
// thread a core; a value the user set stays.
void share_cores(size_t viewers) {
    if (getenv(kRasterizerThreadsVariable)) return;
    setenv(kRasterizerThreadsVariable,
           std::to_string(rasterizer_threads(viewers, usable_cores())).c_str(), 1);
}

// The path `path` cut into parts in `scratch`, found and read back, and the cores shared
// among their viewers; false with the "Error" line.
bool split_into(const RenderOptions& o, const std::string& path, const FrameOptions& frames,
                const std::string& scratch, std::vector<Part>& parts, std::string& error) {
    SplitOptions split;
    split.path = path;
    split.parts = o.jobs ? o.jobs : jobs_for_render(o.mesh, path, frames);
    // More viewers than memory holds would fail or swap: as many as it holds, said so.
    const size_t held = memory_jobs(o.mesh, frames);
    if (o.jobs > held) {
        char each[32];
        snprintf(each, sizeof each, "%.2g", viewer_bytes(o.mesh, frames) / 1e9);
        fprintf(stderr,
                "vantor-path: -j %zu is more viewers than the available memory holds (about %s "
                "GB each): %zu instead\n",
                o.jobs, each, held);
        split.parts = held;
    }
    split.out_dir = scratch;
    if (!split_path(split, error) || !find_parts({scratch}, parts, error)) return false;
    share_cores(parts.size());
    return true;
}

// The slice of `o.path` that `o` asks for, written to `file` as a path of its own; false
// with the "Error" line.
bool write_slice(const RenderOptions& o, const std::string& file, FrameSlice& slice,
                 std::string& error) {
    PlaybackFile path;
    if (!read_path_strictly(o.path, path, error)) return false;
    if (!choose_slice(o.part, o.frames, path.cameras, slice, error)) return false;
    double projection[16];
    path.projection(projection);
    // Records are copied out, since the file's bytes need not lie aligned for doubles.
    std::vector<double> records(16 * slice.count);
    if (slice.count)
        memcpy(records.data(), path.camera(slice.first), slice.count * kPlaybackRecordBytes);
    if (const int e = write_playback_file(file.c_str(), projection, records.data(), slice.count)) {
        error = "Error writing " + file + ": " + strerror(e);
        return false;
    }
    return true;
}

// Makes the shared frames folder `out` of a slice, unless it is there already.
bool shared_folder(const std::string& out, std::string& error) {
    if (mkdir(out.c_str(), 0777) == 0 || (errno == EEXIST && is_dir(out))) return true;
    error = errno == EEXIST ? "Error: " + out + " is already there and is not a folder"
                            : "Error: cannot make the folder " + out + ": " + strerror(errno);
    return false;
}

// Moves the `slice.count` frames of `joined` (from frame-000000.png) into `out` as frames
// slice.first on, each renamed over any frame of its number there (copied beside it first
// where `out` is on another file system), so a frame there is always whole: a rerun
// overwrites safely. False with the "Error" line; the frames moved by then stay.
bool place_frames(const std::string& joined, const FrameSlice& slice, const std::string& out,
                  std::string& error) {
    for (size_t k = 0; k < slice.count; ++k) {
        const std::string from = joined + "/" + frame_name(k);
        const std::string to = out + "/" + frame_name(slice.first + k);
        if (rename(from.c_str(), to.c_str()) == 0) continue;
        int e = errno;
        if (e == EXDEV) {
            const std::string copy = out + "/." + frame_name(slice.first + k) + ".copy";
            unlink(copy.c_str());
            e = copy_file(from, copy);
            if (!e && rename(copy.c_str(), to.c_str()) != 0) e = errno;
            if (e) unlink(copy.c_str());
        }
        if (e) {
            error = "Error: cannot move " + from + " to " + to + ": " + strerror(e);
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// Writes the playback file `from` with its projection refitted to `frames` as `to`.
bool write_fitted(const std::string& from, const std::string& to, const FrameOptions& frames,
                  std::string& error) {
    PlaybackFile file;
    if (!read_path_strictly(from, file, error)) return false;
    double projection[16];
    file.projection(projection);
    fit_projection(projection, frames.width, frames.height);
    std::vector<double> records(16 * file.cameras);
    if (file.cameras) memcpy(records.data(), file.camera(0), file.cameras * kPlaybackRecordBytes);
    if (const int e = write_playback_file(to.c_str(), projection, records.data(), file.cameras)) {
        error = "Error writing " + to + ": " + strerror(e);
        return false;
    }
    return true;
}

// The path the viewers play, written into `scratch` where it is not `o.path` itself:
// refitted to `frames` (when `refit`), then cut to the slice `o` asks for (`slice`, when
// `sliced`). False with the "Error" line.
bool path_to_play(const RenderOptions& o, const std::string& scratch, const FrameOptions& frames,
                  bool refit, bool sliced, std::string& path, FrameSlice& slice,
                  std::string& error) {
    RenderOptions source = o;
    if (refit) {
        source.path = scratch + "/fitted.bin";
        if (!write_fitted(o.path, source.path, frames, error)) return false;
    }
    path = source.path;
    if (!sliced) return true;
    path = scratch + "/slice.bin";
    return write_slice(source, path, slice, error) && shared_folder(o.out, error);
}

// What render's last line says it wrote: "48 frames", or a slice's "frames 24 to 47" (by
// their numbers in the whole path).
std::string frames_written(bool sliced, const FrameSlice& slice, size_t total) {
    if (sliced)
        return "frames " + std::to_string(slice.first) + " to " +
               std::to_string(slice.first + slice.count - 1);
    return std::to_string(total) + (total == 1 ? " frame" : " frames");
}

// One viewer a part, watched on the progress line until all have ended; a failure, or a
// signal to stop, ends those still running. False with the "Error" line.
bool run_viewers(const std::string& viewer, const std::string& mesh,
                 const std::vector<Part>& parts, size_t total, std::string& error) {
    Viewers viewers;
    std::string failure = start_viewers(viewer, absolute(mesh), parts, viewers);
    const bool on_terminal = isatty(STDERR_FILENO);
    ProgressLine progress(on_terminal ? stderr : nullptr);
    if (failure.empty()) failure = watch_viewers(parts, viewers, total, progress, mesh);
    stop_viewers(viewers);
    if (!failure.empty() || g_stop_signal) {
        // The line shown, if any, ends before the failure's (none before anything showed).
        if (progress.open()) fputc('\n', stderr);
        error = g_stop_signal ? "Error: stopped by a signal" : failure;
        return false;
    }
    progress.show(static_cast<unsigned>(total), static_cast<unsigned>(total), true);
    return true;
}

// The value of an option, else of the environment variable; `from` names which ("" for
// neither).
std::string given_or_environment(const std::string& given, const char* option,
                                 const char* variable, std::string& from) {
    from = given.empty() ? "" : option;
    if (!given.empty()) return given;
    const char* value = getenv(variable);
    if (value && *value) from = variable;
    return value && *value ? value : "";
}

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string short_number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.4g", v);
    return text;
}

// The viewer beside this program, there to run, and the mesh, there to read; false with
// the "Error" line.
// The mesh of a render or a video, open. One that is not a regular file (a FIFO, a
// process substitution's /dev/fd/N, standard input as "-") can be read only once, so it
// is read into a file of the scratch folder that the orbit and every viewer then share.
struct MeshSource {
    std::string path;  // the file to read: the one given, or the stream's copy
    int fd = -1;       // open while it is a stream not yet read
    ~MeshSource() {
        if (fd >= 0) close(fd);
    }
};

bool open_mesh(const std::string& mesh, MeshSource& source, std::string& error) {
    const int fd = mesh == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)
                               : open(mesh.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        error = "Error opening " + mesh;
        return false;
    }
    source.path = mesh;
    if (S_ISREG(st.st_mode) && mesh != "-")
        close(fd);
    else
        source.fd = fd;
    return true;
}

// Reads a stream's mesh to its end into `dir`, as "mesh" with the given name's extension
// (".ply" when it has none); then `source.path` is the copy. False with the "Error" line.
bool take_stream(MeshSource& source, const std::string& dir, std::string& error) {
    if (source.fd < 0) return true;
    const size_t slash = source.path.rfind('/');
    const std::string base = slash == std::string::npos ? source.path : source.path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    const std::string copy =
        absolute(dir) + "/mesh" + (dot == std::string::npos || dot == 0 ? ".ply" : base.substr(dot));
    const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int e = out < 0 ? errno : 0;
    char buffer[1 << 16];
    while (!e && !g_stop_signal) {
        const ssize_t n = read(source.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            e = n < 0 ? errno : 0;
            break;
        }
        e = write_all(out, buffer, static_cast<size_t>(n));
    }
    if (out >= 0 && close(out) != 0 && !e) e = errno;
    close(source.fd);
    source.fd = -1;
    if (e || g_stop_signal) {
        error = g_stop_signal ? "Error: stopped by a signal"
                              : "Error: cannot read " + source.path + " into " + copy + ": " +
                                    strerror(e);
        return false;
    }
    source.path = copy;
    return true;
}

bool ready_to_render(const RenderOptions& o, std::string& viewer, MeshSource& mesh,
                     std::string& error) {
    viewer = own_dir() + "/vantor";
    if (access(viewer.c_str(), X_OK) != 0) {
        error = "Error: the viewer " + viewer + " is not there beside vantor-path";
        return false;
    }
    return open_mesh(o.mesh, mesh, error);
}

}  // namespace

bool resolve_frames(const FrameRequest& request, FrameOptions& frames, std::string& size_from,
                    std::string& error) {
    frames = FrameOptions();
    std::string from, why;
    const std::string size =
        given_or_environment(request.size, "--size", kFrameSizeVariable, size_from);
    if (!size.empty() && !parse_frame_size(size, frames.width, frames.height, why)) {
        error = "Error: " + size_from + " " + why;
        return false;
    }
    std::string antialias =
        given_or_environment(request.antialias, "--antialias", kAntialiasVariable, from);
    if (antialias.empty()) antialias = request.default_antialias;
    if (!antialias.empty() && !parse_antialias(antialias, frames, why)) {
        error = "Error: " + from + " " + why;
        return false;
    }
    const std::string background =
        given_or_environment(request.background, "--background", kBackgroundVariable, from);
    if (!background.empty() && !parse_background(background, frames.background, why)) {
        error = "Error: " + from + " " + why;
        return false;
    }
    const std::string crease =
        given_or_environment(request.crease, "--crease", kCreaseVariable, from);
    double degrees;
    if (!crease.empty() && !parse_crease(crease, degrees, why)) {
        error = "Error: " + from + " " + why;
        return false;
    }
    const std::string shade = given_or_environment(request.shade_colours, "--shade-colours",
                                                   kShadeColoursVariable, from);
    bool shaded;
    if (!shade.empty() && !parse_shade_colours(shade, shaded, why)) {
        error = "Error: " + from + " " + why;
        return false;
    }
    // What the viewers started from here read.
    if (!crease.empty()) setenv(kCreaseVariable, crease.c_str(), 1);
    if (!shade.empty()) setenv(kShadeColoursVariable, shade.c_str(), 1);
    if (!size.empty()) setenv(kFrameSizeVariable, size.c_str(), 1);
    if (!antialias.empty()) setenv(kAntialiasVariable, antialias.c_str(), 1);
    if (!background.empty()) setenv(kBackgroundVariable, background.c_str(), 1);
    if (size.empty()) frames.width = kWindowWidth, frames.height = kWindowHeight;
    return true;
}

bool path_fits_frames(const std::string& path, const FrameOptions& frames,
                      const std::string& size_from, bool fit, bool& refit, std::string& error) {
    refit = false;
    // Without a size asked for, the viewer draws the window's frames of any path.
    if (size_from.empty()) return true;
    PlaybackFile file;
    if (!read_path_strictly(path, file, error)) return false;
    double projection[16];
    file.projection(projection);
    const double aspect = projection_aspect(projection);
    if (file.cameras == 0 || aspect == 0 || aspect_matches(aspect, frames.width, frames.height))
        return true;
    if (fit) {
        refit = true;
        return true;
    }
    // The frames of the path's aspect at the height asked for, the width rounded to even.
    const long width = std::max(2L, 2 * std::lround(frames.height * aspect / 2));
    const std::string size = size_text(frames.width, frames.height);
    error = "Error: " + path + " is a path for frames of aspect " + short_number(aspect) +
            ", not " + size_from + " " + size + " (" +
            short_number(static_cast<double>(frames.width) / frames.height) +
            "); give --fit to refit its projection to " + size + " keeping its cameras, or " +
            size_from + " " + std::to_string(width) + "x" + std::to_string(frames.height);
    return false;
}

void report_written(const std::string& out, const std::string& what) {
    fprintf(stderr, "Wrote %s (%s)\n", out.c_str(), what.c_str());
}

bool render_path(const RenderOptions& o, std::string& error) {
    StopSignals stop_signals;
    std::string viewer;
    MeshSource mesh;
    if (!ready_to_render(o, viewer, mesh, error)) return false;
    // A slice's frames join those of the other slices in one folder; a whole path's make it.
    const bool sliced = !o.part.empty() || !o.frames.empty();
    if (!sliced && !free_for_folder(o.out, error)) return false;
    FrameOptions frames;
    std::string size_from;
    bool refit = false;
    if (!resolve_frames(o.frame_request, frames, size_from, error) ||
        !path_fits_frames(o.path, frames, size_from, o.frame_request.fit, refit, error))
        return false;

    // The parts, and a folder of its own for each one's frames, in one scratch folder; a
    // path refitted to the frames there too.
    std::string scratch;
    if (!make_temp_folder(o.out, "render", scratch, error)) return false;
    // A stream's mesh, read once into the scratch folder for every viewer.
    RenderOptions source = o;
    if (!take_stream(mesh, scratch, error)) {
        remove_tree(scratch);
        return false;
    }
    source.mesh = mesh.path;
    std::string path;
    FrameSlice slice;
    if (!path_to_play(o, scratch, frames, refit, sliced, path, slice, error)) {
        remove_tree(scratch);
        return false;
    }
    if (sliced && slice.count == 0) {  // a part beyond a path shorter than the parts
        remove_tree(scratch);
        return true;
    }
    std::vector<Part> parts;
    if (!split_into(source, path, frames, scratch, parts, error)) {
        remove_tree(scratch);
        return false;
    }
    size_t total = 0;
    for (Part& p : parts) {
        total += p.cameras;
        p.first += slice.first;  // a failure names the frames by their numbers in the path
    }

    if (!run_viewers(viewer, source.mesh, parts, total, error)) {
        remove_tree(scratch);
        return false;
    }

    JoinOptions join;
    join.dirs = {scratch};
    join.out = sliced ? scratch + "/frames" : o.out;
    const bool joined =
        join_parts(join, error) && (!sliced || place_frames(join.out, slice, o.out, error));
    // Once the frames are whole in the output, a signal no longer makes the render a failure.
    if (joined && g_stop_depth == 1) g_stop_signal = 0;
    remove_tree(scratch);
    if (joined && !o.quiet)
        report_written(o.out, frames_written(sliced, slice, total) + ", " +
                                  size_text(frames.width, frames.height));
    return joined;
}

namespace {

// `word` as the shell reads it back: as it is when it holds nothing the shell treats
// specially, else in single quotes.
std::string shell_word(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               "_./-+=:,@%") == std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command that renders exactly `range` of the frames of `o` into its folder.
std::string render_command(const CheckOptions& o, const FrameRange& range) {
    return "vantor-path render " + (o.mesh.empty() ? "MESH" : shell_word(o.mesh)) + " " +
           (o.path.empty() ? "PATH" : shell_word(o.path)) + " -o " + shell_word(o.frames) + " --frames " +
           std::to_string(range.first) + "-" + std::to_string(range.last);
}

std::string are(const FrameRange& range) {
    return range.first == range.last ? " is " : " are ";
}

}  // namespace

namespace {

// The shape --size asks every frame to have (playback writes 8-bit RGB); none when not
// given. False with the "Error" line.
bool wanted_shape(const CheckOptions& o, PngShape& want, std::string& error) {
    if (o.size.empty()) return true;
    int w, h;
    std::string why;
    if (!parse_frame_size(o.size, w, h, why)) {
        error = "Error: --size " + why;
        return false;
    }
    want.width = static_cast<unsigned long>(w);
    want.height = static_cast<unsigned long>(h);
    want.bit_depth = 8;
    want.color_type = 2;
    return true;
}

// The frames of `o.frames` against `o.path`, or without a path against the run from the
// first frame to the last there is. False with the "Error" line.
bool look_at_frames(const CheckOptions& o, FrameFolderCheck& c, std::string& error) {
    PlaybackFile path;
    if (!o.path.empty() && !read_path_strictly(o.path, path, error)) return false;
    PngShape want;
    if (!wanted_shape(o, want, error)) return false;
    if (!check_frame_folder(o.frames, o.path.empty() ? SIZE_MAX : path.cameras, want, c, error))
        return false;
    if (!o.path.empty()) return true;
    if (!c.missing.empty() && c.missing.back().last == SIZE_MAX - 1) {
        c.cameras = c.missing.back().first;
        c.missing.pop_back();
    }
    if (c.cameras == 0) {
        error = "Error: " + o.frames + " holds no frame (frame-000000.png ...)";
        return false;
    }
    return true;
}

// "3 missing, 2 of another size or kind and 1 beyond its end".
std::string counted(const std::vector<std::pair<size_t, const char*>>& counts) {
    std::vector<std::string> said;
    for (const auto& c : counts)
        if (c.first) said.push_back(std::to_string(c.first) + " " + c.second);
    std::string text;
    for (size_t i = 0; i < said.size(); ++i)
        text += (i == 0 ? "" : i + 1 == said.size() ? " and " : ", ") + said[i];
    return text;
}

size_t run_length(const FrameRange& r) {
    return r.last - r.first + 1;
}

}  // namespace

bool check_frames_folder(const CheckOptions& o, std::string& report, std::string& error) {
    FrameFolderCheck c;
    if (!look_at_frames(o, c, error)) return false;
    const std::string of = o.path.empty() ? "from frame-000000.png" : "of " + o.path;
    const std::string shape = describe_shape(c.shape);
    if (c.complete()) {
        report = o.frames + ": all " + std::to_string(c.cameras) + " frames " + of +
                 (c.cameras ? ", " + shape : "") + "\n";
        return true;
    }
    size_t missing = 0, unlike = 0, beyond = 0;
    for (const FrameRange& r : c.missing) {
        report += describe_range(r) + are(r) + "missing: " + render_command(o, r) + "\n";
        missing += run_length(r);
    }
    for (const FrameFolderCheck::Unlike& u : c.unlike) {
        report += describe_range(u.range) + are(u.range) + u.what +
                  (u.what == "not a PNG" ? "" : ", not " + shape) + ": " +
                  render_command(o, u.range) + "\n";
        unlike += run_length(u.range);
    }
    for (const FrameRange& r : c.beyond) {
        report += describe_range(r) + are(r) + "beyond the path's " + std::to_string(c.cameras) +
                  " frames: " + frame_name(r.first) +
                  (r.first == r.last ? "" : " to " + frame_name(r.last)) + "\n";
        beyond += run_length(r);
    }
    error = "Error: " + o.frames + " does not hold the " + std::to_string(c.cameras) +
            " frames " + of + " whole: " +
            counted({{missing, "missing"},
                     {unlike, "of another size or kind"},
                     {beyond, "beyond its end"}});
    return false;
}

std::string find_on_path(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

namespace {

// The kinds of output video makes, by the ending of the name, and what each needs.
struct VideoKind {
    const char* ending;    // ".mp4"; "/" for a folder of frames
    const char* what;      // for messages
    bool even;             // the frame's sides must be even (4:2:0 chroma)
    bool alpha;            // can hold a transparent background
    int crf_high;          // --crf from 0 to this; 0: no --crf
    int crf_default;       // visually lossless
};

const VideoKind kKinds[] = {
    {".mp4", "H.264 in .mp4", true, false, 51, 18},
    {".webm", "VP9 in .webm", true, true, 63, 24},
    {".gif", ".gif", false, true, 0, 0},
    {"/", "a frames folder", false, true, 0, 0},
};

const VideoKind* video_kind(const std::string& out) {
    for (const VideoKind& k : kKinds) {
        const size_t n = strlen(k.ending);
        if (out.size() > n && out.compare(out.size() - n, n, k.ending) == 0) return &k;
    }
    return nullptr;
}

// The camera path of a video: `o.path`, or an orbit made into `work`; false with the
// "Error" line for an orbit that could not be made.
bool video_path(const VideoOptions& o, const std::string& mesh, const OrbitMaker& make_orbit,
                const std::string& work, const std::string& size, std::string& path,
                std::string& error) {
    path = o.path;
    if (!path.empty()) return true;
    path = work + "/orbit.bin";
    return make_orbit(mesh, path, size, error) && !g_stop_signal;
}

// Runs ffmpeg as `argv` until it ends or a signal comes; false with the "Error" line.
bool run_encoder(const std::vector<std::string>& argv, std::string& error) {
    ChildProcess encoder;
    int status = 0;
    bool started = start_child(argv, "", encoder);
    const int start_error = errno;
    while (started && !g_stop_signal) {
        encoder.drain();
        const pid_t pid = waitpid(encoder.pid, &status, WNOHANG);
        if (pid == encoder.pid || (pid < 0 && errno != EINTR)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchIntervalMs));
    }
    if (started && g_stop_signal) {
        kill(encoder.pid, SIGTERM);
        waitpid(encoder.pid, nullptr, 0);
        error = "Error: stopped by a signal";
        return false;
    }
    encoder.drain();
    if (!started || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string said = encoder.reason_line();
        error = "Error: ffmpeg could not encode the frames: " +
                (!started       ? std::string(strerror(start_error))
                 : said.empty() ? "it " + ending_of(status)
                                : said);
        return false;
    }
    return true;
}

// True when the folder of --frames-from holds its frames whole, as check says.
bool whole_frames(const VideoOptions& o, std::string& error) {
    CheckOptions c;
    c.frames = o.frames_from;
    c.path = o.path;
    std::string report;
    if (check_frames_folder(c, report, error)) return true;
    if (report.empty()) return false;
    error += "; vantor-path check " + shell_word(o.frames_from) +
             (o.path.empty() ? "" : " --path " + shell_word(o.path)) + " lists them";
    return false;
}

// The frames of a video: those `o.frame_request` asks the viewers for, or those of
// --frames-from, checked whole first, of their own size and kind. False with the "Error"
// line.
bool video_frames(const VideoOptions& o, const VideoKind& kind, FrameOptions& frames,
                  std::string& size_from, std::string& error) {
    if (o.frames_from.empty()) return resolve_frames(o.frame_request, frames, size_from, error);
    if (strcmp(kind.ending, "/") == 0) {
        error = "Error: --frames-from " + o.frames_from + " holds the frames already; -o names "
                "the video to make of them";
        return false;
    }
    if (!whole_frames(o, error)) return false;
    PngShape shape;
    read_png_shape(o.frames_from + "/" + frame_name(0), shape);
    frames = FrameOptions();
    frames.width = static_cast<int>(shape.width);
    frames.height = static_cast<int>(shape.height);
    frames.background.transparent = shape.color_type == 4 || shape.color_type == 6;
    size_from = "the frames of " + o.frames_from;
    return true;
}

// The frames of a video rendered into `r.out`: the path, or the orbit made into `work`,
// rendered as render does. False with the "Error" line.
bool render_for_video(const VideoOptions& o, const OrbitMaker& make_orbit,
                      const std::string& work, const std::string& size_from,
                      const FrameOptions& frames, RenderOptions& r, std::string& error) {
    // A stream's mesh is read once, here, for the orbit and the viewers alike.
    MeshSource mesh;
    if (!open_mesh(o.mesh, mesh, error) || !take_stream(mesh, work, error)) return false;
    std::string path;
    const std::string size = size_from.empty() ? "" : size_text(frames.width, frames.height);
    if (!video_path(o, mesh.path, make_orbit, work, size, path, error)) return false;
    r.mesh = mesh.path;
    r.path = path;
    r.jobs = o.jobs;
    r.frame_request = o.frame_request;
    r.quiet = true;
    return render_path(r, error);
}

// ffmpeg's arguments for the frames in `frames` made into `partial` of `kind`.
std::vector<std::string> encoder_arguments(const std::string& ffmpeg, const VideoOptions& o,
                                           const VideoKind& kind, bool transparent,
                                           const std::string& frames, const std::string& partial) {
    char rate[32];
    snprintf(rate, sizeof rate, "%.17g", o.fps);
    // Both names reach ffmpeg as plain files ("file:" and a whole path: no protocol, no
    // option); the folder as a pattern, a '%' of its own name doubled.
    std::string pattern = "file:";
    for (char c : absolute(frames)) pattern += c == '%' ? std::string("%%") : std::string(1, c);
    pattern += "/" + frame_name_pattern();
    std::vector<std::string> argv = {ffmpeg,       "-nostdin", "-hide_banner", "-loglevel",
                                     "error",      "-y",       "-framerate",   rate,
                                     "-start_number", "0",     "-i",           pattern};
    const std::string crf = std::to_string(o.crf >= 0 ? o.crf : kind.crf_default);
    const std::string ending = kind.ending;
    if (ending == ".mp4")
        argv.insert(argv.end(), {"-c:v", "libx264", "-crf", crf, "-pix_fmt", "yuv420p",
                                 "-movflags", "+faststart", "-f", "mp4"});
    else if (ending == ".webm")
        argv.insert(argv.end(), {"-c:v", "libvpx-vp9", "-crf", crf, "-b:v", "0", "-row-mt", "1",
                                 "-deadline", "good", "-cpu-used", "4", "-pix_fmt",
                                 transparent ? "yuva420p" : "yuv420p", "-f", "webm"});
    else
        // One palette made from all the frames, then used for each; loops for ever.
        argv.insert(argv.end(), {"-filter_complex",
                                 "[0:v]split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse",
                                 "-loop", "0", "-f", "gif"});
    argv.push_back("file:" + absolute(partial));
    return argv;
}

// The kind of output `o.out` names, and the quality asked of it; false with the "Error"
// line.
bool check_video_kind(const VideoOptions& o, const VideoKind*& kind, std::string& error) {
    kind = video_kind(o.out);
    if ((!kind || strcmp(kind->ending, "/") != 0) && is_dir(o.out)) {
        error = "Error: -o " + o.out + " is a folder; give the video's file name, or " + o.out +
                "/ for its frames";
        return false;
    }
    if (!kind) {
        error = "Error: -o " + o.out + " is of no kind video makes: give a name ending in " +
                kVideoKinds;
        return false;
    }
    if (o.crf >= 0 && !kind->crf_high) {
        error = std::string("Error: --crf sets the quality of .mp4 and .webm, not of ") +
                kind->what;
        return false;
    }
    if (o.crf > kind->crf_high) {
        error = std::string("Error: --crf of ") + kind->what + " is 0 to " +
                std::to_string(kind->crf_high) + ", not " + std::to_string(o.crf);
        return false;
    }
    return true;
}

// The frames as `kind` takes them, and the path as they show it; fills `frames` and
// `size_from`. False with the "Error" line.
bool check_video_frames(const VideoOptions& o, const VideoKind& kind, FrameOptions& frames,
                        std::string& size_from, std::string& error) {
    if (!video_frames(o, kind, frames, size_from, error)) return false;
    const std::string size = size_text(frames.width, frames.height);
    if (kind.even && (frames.width % 2 || frames.height % 2)) {
        error = "Error: " + size_from + " is '" + size + "': " + kind.what +
                " needs an even width and height";
        return false;
    }
    // ffmpeg's image decoder takes frames of (width + 128) x (height + 128) < 2^28 pixels.
    if (strcmp(kind.ending, "/") != 0 &&
        (static_cast<double>(frames.width) + 128) * (frames.height + 128) >= (1u << 28)) {
        error = "Error: " + size_from + " is '" + size + "': larger than ffmpeg reads frames";
        return false;
    }
    if (frames.background.transparent && !kind.alpha) {
        error = std::string("Error: --background transparent needs .webm, .gif or a frames "
                            "folder: ") +
                kind.what + " holds no transparency";
        return false;
    }
    if (o.path.empty() || !o.frames_from.empty()) return true;
    PlaybackFile file;
    if (!read_path_strictly(o.path, file, error)) return false;
    if (file.cameras == 0) {
        error = "Error: " + o.path + " holds no camera, so the video would have no frame";
        return false;
    }
    bool refit = false;
    return path_fits_frames(o.path, frames, size_from, o.frame_request.fit, refit, error);
}

// ffmpeg, for a video, and where the output and the kept frames go; fills `ffmpeg`. False
// with the "Error" line.
bool check_video_output(const VideoOptions& o, const VideoKind& kind, std::string& ffmpeg,
                        std::string& error) {
    if (strcmp(kind.ending, "/") != 0) {
        ffmpeg = find_on_path("ffmpeg");
        if (ffmpeg.empty()) {
            error =
                "Error: ffmpeg is not on PATH; install it (on Debian: apt-get install ffmpeg) to "
                "make a video";
            return false;
        }
    } else if (!free_for_folder(o.out, error)) {
        return false;
    }
    if (access(parent_of(o.out).c_str(), W_OK) != 0) {
        error = "Error: cannot write " + o.out + ": " + strerror(errno);
        return false;
    }
    if (o.keep_frames.empty()) return true;
    if (strcmp(kind.ending, "/") == 0) {
        error = "Error: --keep-frames keeps a video's frames, and -o " + o.out +
                " is the frames folder itself";
        return false;
    }
    if (absolute(o.keep_frames) == absolute(o.out)) {
        error = "Error: --keep-frames " + o.keep_frames + " is the video -o names";
        return false;
    }
    return free_for_folder(o.keep_frames, error);
}

// Every check of video before anything is made.
bool check_video(const VideoOptions& o, const VideoKind*& kind, FrameOptions& frames,
                 std::string& size_from, std::string& ffmpeg, std::string& error) {
    return check_video_kind(o, kind, error) &&
           check_video_frames(o, *kind, frames, size_from, error) &&
           check_video_output(o, *kind, ffmpeg, error);
}

}  // namespace

void keep_mode_and_owner(const std::string& old, const std::string& made) {
    struct stat st;
    if (stat(old.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
        chown(made.c_str(), st.st_uid, st.st_gid) != 0)
        (void)!chown(made.c_str(), static_cast<uid_t>(-1), st.st_gid);
    chmod(made.c_str(), st.st_mode & 0777);
}

namespace {

// What the last line says was written: "48 frames, 1.6 s, 640x480" (no length for a
// frames folder), the frames counted in `dir`.
std::string video_written(const VideoOptions& o, const std::string& dir, bool folder,
                          const FrameOptions& frames) {
    std::vector<std::string> names;
    names_in(dir, names);
    size_t count = 0, index;
    for (const std::string& name : names) count += frame_index(name, index) ? 1 : 0;
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.3g s", static_cast<double>(count) / o.fps);
    return std::to_string(count) + (count == 1 ? " frame, " : " frames, ") +
           (folder ? "" : std::string(seconds) + ", ") + size_text(frames.width, frames.height);
}

}  // namespace

const char kVideoKinds[] = ".mp4, .webm, .gif or a folder name ending in /";

bool make_video(const VideoOptions& o, const OrbitMaker& make_orbit, std::string& error) {
    StopSignals stop_signals;
    const VideoKind* kind = nullptr;
    FrameOptions frames;
    std::string size_from, ffmpeg;
    if (!check_video(o, kind, frames, size_from, ffmpeg, error)) return false;
    const bool folder = strcmp(kind->ending, "/") == 0;

    // The orbit, the frames and the encoder's output in a temporary folder beside the video.
    std::string work;
    if (!make_temp_folder(o.out, "video", work, error)) return false;
    RenderOptions r;
    r.out = folder ? o.out : o.keep_frames.empty() ? work + "/frames" : o.keep_frames;
    // Frames kept for a video that fails go with it; an empty folder given for them stays.
    const bool kept_folder_there = !o.keep_frames.empty() && is_dir(o.keep_frames);
    const auto remove_kept = [&] {
        if (o.keep_frames.empty()) return;
        remove_tree(o.keep_frames);
        if (kept_folder_there) mkdir(o.keep_frames.c_str(), 0777);
    };
    if (!o.frames_from.empty()) {
        r.out = o.frames_from;  // rendered already, and checked whole
    } else if (!render_for_video(o, make_orbit, work, size_from, frames, r, error)) {
        remove_tree(work);
        return false;
    }
    const std::string what = video_written(o, r.out, folder, frames);
    if (folder) {
        remove_tree(work);
        if (!o.quiet) report_written(o.out, what);
        return true;
    }

    // The encoder writes into the work folder, renamed over the video when it succeeded.
    const std::string partial = absolute(work + "/video" + kind->ending);
    if (!run_encoder(encoder_arguments(ffmpeg, o, *kind, frames.background.transparent, r.out,
                                       partial),
                     error)) {
        // ffmpeg names the file it wrote, which the user knows as the output.
        for (const std::string& name : {"file:" + partial, partial})
            for (size_t at; (at = error.find(name)) != std::string::npos;)
                error.replace(at, name.size(), o.out);
        remove_tree(work);
        remove_kept();
        return false;
    }
    keep_mode_and_owner(o.out, partial);
    if (rename(partial.c_str(), o.out.c_str()) != 0) {
        error = "Error writing " + o.out + ": " + strerror(errno);
        remove_tree(work);
        remove_kept();
        return false;
    }
    remove_tree(work);
    if (!o.quiet) report_written(o.out, what);
    return true;
}

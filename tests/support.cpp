// Test support: process runner, temporary files and file systems; the test binary's
// GLUT window is in gl_window.cpp.

#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// Runs programs for the tests and captures what they print, and provides temporary directories,
// small file systems and memory limits to test against. Child spawns a process, pump moves what
// its two pipes hold into strings, and the wait methods combine pump with waitpid and keep the
// decoded result in status_. run_process is one Child from start to end, while run_on_terminal has
// its own spawn and read loop. Directories from make_temp_dir, those under mount_tmpfs included,
// are noted in g_temp_dirs and removed at exit.
extern char** environ;

double now_s() {
    timespec t;
    // The monotonic clock does not jump when the system time is set, so deadlines built on it
    // hold.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

namespace {

int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    // A process ended by SIGKILL, signal 9, gives 137. No process that has ended gives -1, which
    // leaves that value free to mean "not yet".
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& cwd) {
    // Every end closes on exec: the process gets the pipes as its descriptors 1 and 2
    // alone, so that nothing it starts holds them open past its end unasked, and no other
    // process a test starts meanwhile holds this one's reading ends.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 1 and 2 survive the
    // exec while the originals close.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so argv must begin with a path to the program; a relative
    // one is resolved after the change to cwd.
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process kept a writing end open, the reading end would never see end of file and
    // wait would run to its timeout.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
    // A negative status_ means the process has not been reaped, so pid_ is still its own. After
    // reaping, the number may belong to another process and must not be signalled.
    if (status_ < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

double scaled_s(double seconds) {
    static const double scale = [] {
        const char* value = getenv("VANTOR_TEST_TIME_SCALE");
        const double s = value ? atof(value) : 1;
        // Text that is no number reads as 0 and falls back to 1, as does anything below 1: the
        // variable can lengthen a wait but not shorten it. With 3, a wait of 60 s becomes 180 s.
        return s >= 1 ? s : 1;
    }();
    return seconds * scale;
}

// Reads whatever arrives on the two pipes within `timeout_s`, returning early once
// something was read.
void Child::pump(double timeout_s) {
    // poll skips negative descriptors, so a pipe already closed can keep its place in the array.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(timeout_s * 1000));
    if (n <= 0) return;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        // A pipe whose writers are gone may report POLLHUP without POLLIN; it must still be read,
        // so that the read of 0 bytes closes it here.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
            (i == 0 ? out_ : err_).append(buf, got);
        } else {
            close(fds[i].fd);
            (i == 0 ? out_fd_ : err_fd_) = -1;
        }
    }
}

bool Child::wait_for_output(const std::string& text, double timeout_s) {
    double deadline = now_s() + scaled_s(timeout_s);
    // The whole of out_ is searched each time, so text that arrives split over two reads is found.
    // Standard error is pumped as well, which keeps the process from blocking on a full pipe
    // there.
    while (out_.find(text) == std::string::npos) {
        double left = deadline - now_s();
        if (left <= 0 || (out_fd_ < 0 && err_fd_ < 0)) return out_.find(text) != std::string::npos;
        if (out_fd_ < 0) {
            // Standard output closed: nothing more can arrive there.
            return false;
        }
        pump(left < 0.1 ? left : 0.1);
    }
    return true;
}

int Child::wait(double timeout_s) {
    double deadline = now_s() + scaled_s(timeout_s);
    // The pipes are drained to their end before the process is reaped, since one blocked on a full
    // pipe would never exit. A timeout returns -1 and leaves it running, so wait can be called
    // again.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        double left = deadline - now_s();
        if (left <= 0) return -1;
        pump(left < 0.1 ? left : 0.1);
    }
    while (status_ < 0) {
        int raw;
        pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            status_ = decode_status(raw);
            break;
        }
        if (now_s() > deadline) return -1;
        usleep(10000);
    }
    return status_;
}

bool Child::shrink_output_pipe(int bytes) {
    // F_SETPIPE_SZ returns the size really set, or -1: with 4 KiB pages a request for 5000 gives
    // 8192, which passes.
    return out_fd_ >= 0 && fcntl(out_fd_, F_SETPIPE_SZ, bytes) >= bytes;
}

size_t Child::output_pending() const {
    int n = 0;
    if (out_fd_ < 0 || ioctl(out_fd_, FIONREAD, &n) != 0) return 0;
    return static_cast<size_t>(n);
}

int Child::wait_unread(double timeout_s) {
    const double deadline = now_s() + scaled_s(timeout_s);
    // Nothing is pumped in this loop, so a process that writes more than the pipes hold blocks and
    // runs into the deadline.
    while (status_ < 0) {
        int raw;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = decode_status(raw);
            break;
        }
        if (now_s() > deadline) return -1;
        usleep(10000);
    }
    while (out_fd_ >= 0 || err_fd_ >= 0) pump(1);
    return status_;
}

void Child::close_output() {
    if (out_fd_ >= 0) close(out_fd_);
    // With -1 here, pump skips the pipe and wait no longer expects its end.
    out_fd_ = -1;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          double timeout_s) {
    Child child(argv, cwd);
    ProcessResult result;
    result.status = child.wait(timeout_s);
    result.timed_out = result.status == -1;
    // The output is copied because child is destroyed on return, which also kills a process that
    // timed out.
    result.out = child.out();
    result.err = child.err();
    return result;
}

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    // Returning 0 keeps nftw going even when one entry could not be removed.
    return 0;
}

// Removes every directory that make_temp_dir made once the test binary ends; a
// tmpfs a failed test left mounted is detached first.
// Only the process that made them removes them: a forked death-test child exits too.
struct TempDirs {
    std::vector<std::string> dirs;
    pid_t owner = getpid();
    ~TempDirs() {
        if (getpid() != owner) return;
        for (const std::string& d : dirs) {
            umount2(d.c_str(), MNT_DETACH);
            // FTW_DEPTH visits the contents before their directory, which must be empty to be
            // removed; FTW_PHYS does not follow symbolic links, so their targets stay.
            nftw(d.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
        }
    }
};
TempDirs g_temp_dirs;

}  // namespace

size_t mapped_bytes() {
    unsigned long long pages = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f || fscanf(f, "%llu", &pages) != 1) abort();
    fclose(f);
    return pages * sysconf(_SC_PAGESIZE);
}

unsigned long long limit_address_space(size_t extra) {
    const rlim_t limit = (mapped_bytes() + extra) & ~static_cast<rlim_t>(1023);
    // The hard limit comes down too, so an unprivileged process cannot raise it again.
    const struct rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) abort();
    return limit >> 10;
}

std::string make_temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantor-test-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
    if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
    g_temp_dirs.dirs.push_back(tmpl);
    return tmpl;
}

bool write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that it runs even after a short write; it also flushes the buffer, so
    // a full disk may show up only here.
    return fclose(f) == 0 && ok;
}

std::string read_file(const std::string& path) {
    std::string data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return data;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    fclose(f);
    return data;
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string mount_tmpfs(long bytes) {
    std::string dir = make_temp_dir();
    std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        rmdir(dir.c_str());
        return "";
    }
    return dir;
}

bool fill_up(const std::string& dir) {
    FILE* f = fopen((dir + "/filler").c_str(), "wb");
    if (!f) return false;
    // Without a buffer each fwrite reaches the file system at once, and a full disk shows in its
    // result.
    setvbuf(f, nullptr, _IONBF, 0);
    // Large blocks first, then single bytes for what is left of the last page.
    static const char block[4096] = {};
    while (fwrite(block, 1, sizeof block, f) == sizeof block) {
    }
    while (fwrite(block, 1, 1, f) == 1) {
    }
    // Saved before fclose, which may change errno.
    const int err = errno;
    fclose(f);
    return err == ENOSPC;
}

void unmount_tmpfs(const std::string& dir) {
    umount2(dir.c_str(), MNT_DETACH);
    rmdir(dir.c_str());
}

TerminalRun run_on_terminal(const std::vector<std::string>& argv, const std::string& cwd,
                            unsigned short columns) {
    TerminalRun run;
    int master, slave, out[2];
    winsize size{24, columns, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, columns ? &size : nullptr) != 0) return run;
    run.started = true;
    if (pipe(out) != 0) return run;
    termios raw;
    tcgetattr(slave, &raw);
    // With OPOST on, the terminal would turn each "\n" into "\r\n" in the captured text.
    raw.c_oflag &= ~OPOST;
    tcsetattr(slave, TCSANOW, &raw);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    for (int fd : {master, slave, out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The master reads EIO only when no slave descriptor is left open, this process's copy
    // included.
    close(slave);
    close(out[1]);
    if (rc != 0) return run;

    // The terminal reads EIO, the pipe end of file, once the process is gone.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.terminal};
    // Only polls that pass 100 ms with nothing to read are counted, so 1200 of them make 120 s of
    // silence.
    for (int open = 2, waited = 0; open > 0 && waited < 1200;) {
        if (poll(fds, 2, 100) == 0) {
            ++waited;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                into[i]->append(buf, got);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    // The streams close as the process ends; it is reaped a moment later.
    int raw_status;
    pid_t reaped = 0;
    // Up to 6000 tries 10 ms apart allow about 60 s; after that the process is killed and status
    // stays -1.
    for (int i = 0; i < 6000 && (reaped = waitpid(pid, &raw_status, WNOHANG)) == 0; ++i)
        usleep(10000);
    if (reaped != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw_status, 0);
        return run;
    }
    run.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : 128 + WTERMSIG(raw_status);
    return run;
}

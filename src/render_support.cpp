// render_support: what the render commands share (render_internal.h): names, folders and
// files, copies and scratch folders; child processes, their standard error through a
// pipe; the stopping signals; the mesh a render reads, a stream's read once.

#include "render_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "replace_file.h"

namespace render_internal {

namespace {

// Gives 0 even when remove fails, because any other value would make nftw stop the walk; one entry
// that cannot go leaves the rest still removed.
int remove_entry(const char* path, const struct stat*, int, FTW*) {
    remove(path);
    return 0;
}

}  // namespace

// Works on the text alone: the working folder is put in front, while "..", links and doubled
// slashes stay as written. "out/a.mp4" in /home becomes "/home/out/a.mp4". If the working folder
// cannot be had, the path comes back unchanged.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// The names are added to what `names` already holds, and the whole list is then sorted, since
// readdir gives them in no set order. On false, errno is still opendir's, which collect_parts puts
// in its message.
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

void remove_tree(const std::string& path) {
    // Depth first, so that a folder is empty by the time its own turn comes. FTW_PHYS keeps the
    // walk from following links: a link is removed, and what it points to stays.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool free_for_folder(const std::string& out, std::string& error) {
    struct stat st;
    // lstat, not stat: a link, even one to an empty folder, is refused below as not a folder, and
    // a dangling one does not pass for a free name.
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

std::string temp_prefix(const std::string& target, const std::string& what) {
    // "out/frames/" must give "out/frames.video-", a neighbour of the folder; with the slash kept
    // the name would lie inside it. A lone "/" stays.
    std::string t = target;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    size_t slash = t.rfind('/');
    // Beside "." or "..", by their real names: not inside the folder they name.
    const std::string last = t.substr(slash == std::string::npos ? 0 : slash + 1);
    if (last == "." || last == "..") {
        char real[PATH_MAX];
        if (realpath(t.c_str(), real)) t = real;
        slash = t.rfind('/');
    }
    const size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    long name_max = pathconf(parent_of(t).c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    const size_t suffix = what.size() + 2 + 6;  // ".<what>-XXXXXX"
    // Cuts the end of the last name so that the whole still fits the file system's limit. With a
    // limit of 255 and `what` "video", the suffix takes 5 + 2 + 6 = 13 bytes, so at most 242 bytes
    // of the name remain.
    if (t.size() - base_at + suffix > static_cast<size_t>(name_max) &&
        static_cast<size_t>(name_max) > suffix)
        t.resize(base_at + static_cast<size_t>(name_max) - suffix);
    return t + "." + what + "-";
}

bool make_temp_folder(const std::string& target, const std::string& what, std::string& made,
                      std::string& error) {
    // Beside the target, so normally on its file system, where make_video can rename the finished
    // video into place. mkdtemp writes the six letters it chose over the X's, so `made` ends as
    // the folder's real name.
    made = temp_prefix(target, what) + "XXXXXX";
    if (!mkdtemp(&made[0])) {
        error = "Error: cannot make a folder beside " + target + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool make_folder_in(const std::string& dir, const std::string& what, std::string& made,
                    std::string& error) {
    // Starts with a dot and ends in six characters: the form free_for_frames looks for when `what`
    // is kRenderScratch. Change both together.
    made = dir + "/." + what + "-XXXXXX";
    if (mkdtemp(&made[0])) return true;
    error = "Error: cannot make a folder in " + dir + ": " + strerror(errno);
    return false;
}

bool hold_folder(const std::string& dir, FolderLocks& locks) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // Does not wait: a folder that another open descriptor has locked gives false at once. The
    // lock lasts as long as the descriptor put in `locks` stays open, so a process that ends,
    // however it ends, lets go of it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    locks.fds.push_back(fd);
    return true;
}

// Clears scratch folders left by renders that have ended, then asks free_for_folder. A scratch
// folder whose lock is still held is left alone, and `out` is then refused as holding files.
bool free_for_frames(const std::string& out, std::string& error) {
    struct stat st;
    std::vector<std::string> names;
    if (lstat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && names_in(out, names)) {
        const std::string scratch = std::string(".") + kRenderScratch + "-";
        for (const std::string& name : names) {
            const std::string path = out + "/" + name;
            FolderLocks held;
            if (name.size() == scratch.size() + 6 &&
                name.compare(0, scratch.size(), scratch) == 0 && lstat(path.c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode) && hold_folder(path, held))
                remove_tree(path);
        }
    }
    return free_for_folder(out, error);
}

int copy_file(const std::string& from, const std::string& to) {
    // O_NONBLOCK keeps the opening of a named pipe from waiting for a writer; fstat then turns
    // away whatever is not a regular file.
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return EINVAL;
    }
    // With O_EXCL an existing `to` is an error and stays untouched, so the unlink at the end can
    // only remove a file this call made.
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
    // Some file systems report a failed write only at close, so its result counts too, unless an
    // earlier error is already kept.
    if (close(out) != 0 && !error) error = errno;
    close(in);
    if (error) unlink(to.c_str());
    return error;
}

std::string ending_of(int status) {
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

bool start_child(const std::vector<std::string>& argv, const std::string& cwd, ChildProcess& c) {
    std::vector<char*> args;
    // The pointers lead into the strings of `argv`, which must stay unchanged until the fork has
    // copied them.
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
        // The copy at 2 loses the close-on-exec flag, while both original pipe ends keep it: the
        // new program holds the pipe only as its standard error. The messages below go the same
        // way to the parent.
        dup2(pipe_ends[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            fprintf(stderr, "Error: cannot enter %s: %s\n", cwd.c_str(), strerror(errno));
            _exit(127);
        }
        // execv does not search PATH, so argv[0] must be a path, such as find_on_path gives; a
        // relative one is taken from `cwd`, entered just above.
        execv(args[0], args.data());
        fprintf(stderr, "Error: cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    // Kept at once, since the calls below may change errno before the caller reads why the fork
    // failed.
    const int e = errno;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    // While this process held a writing end, reading the pipe would never come to its end.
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

volatile sig_atomic_t g_stop_signal = 0;

void note_stop(int signal) {
    // Only stores the number, as a signal handler may; loops such as those of take_stream and
    // run_encoder look at it and do the cleaning up.
    g_stop_signal = signal;
}

int g_stop_depth = 0;

std::string own_dir() {
    char self[4096];
    // readlink writes no closing zero, hence the byte kept free for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    return parent_of(self);
}

bool open_mesh(const std::string& mesh, MeshSource& source, std::string& error) {
    // A duplicate numbered 3 or higher, so that closing it later leaves standard input itself
    // open.
    const int fd = mesh == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)
                               : open(mesh.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        error = "Error opening " + mesh;
        return false;
    }
    source.path = mesh;
    // A regular file can be opened again by its path, so it is only tried here. Anything else, and
    // "-" always, may give its bytes just once: its descriptor is kept for take_stream.
    if (S_ISREG(st.st_mode) && mesh != "-")
        close(fd);
    else
        source.fd = fd;
    return true;
}

bool take_stream(MeshSource& source, const std::string& dir, std::string& error) {
    if (source.fd < 0) return true;
    const size_t slash = source.path.rfind('/');
    const std::string base = slash == std::string::npos ? source.path : source.path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // The copy keeps the source's ending: "in/pipe.obj" becomes "mesh.obj". Without one, as for
    // "-" or "/dev/fd/63", or with a name such as ".obj" whose only dot comes first, it is
    // "mesh.ply".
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
    // From here on the source is an ordinary file with fd -1, so a second call returns true at
    // once.
    source.path = copy;
    return true;
}

std::string shell_word(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               "_./-+=:,@%") == std::string::npos)
        return word;
    // Within single quotes only the quote itself is special: it closes the quoting, adds an
    // escaped quote and opens it again, so it's becomes 'it'\''s'. An empty word becomes '', which
    // the shell still counts as an argument.
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace render_internal

// replace_file: a file's new contents written to a temporary file beside it, synced,
// closed and renamed over it only when every piece is on the disk; and the signal
// handler that removes that temporary file when the process is interrupted.

#include "replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Set by tests: runs once the temporary file exists.
void (*g_hook)(const char* temporary) = nullptr;

// ----- Temporary files a signal removes ---------------------------------------
//
// The names of the temporary files being written, for the handler of SIGINT, SIGTERM
// and SIGHUP, which can only read what is already in memory. A slot is claimed, given
// its name, then marked named before the file is created, so that a signal at any
// moment finds every file that may exist.

const int kSlots = 8;  // files written at once (a frame writer and its caller)
enum SlotState { FREE, CLAIMED, NAMED };
std::atomic<int> g_slot_state[kSlots];
char g_slot_name[kSlots][PATH_MAX];

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporaries(int signal) {
    const int saved = errno;
    for (int i = 0; i < kSlots; ++i)
        if (g_slot_state[i].load() == NAMED) unlink(g_slot_name[i]);
    errno = saved;
    // The handler was reset to the default as it ran (SA_RESETHAND): the signal, sent
    // again, ends the process once this returns, with the status it always gives.
    raise(signal);
}

// Installs the handler for each signal still at its default; one the process ignores
// (nohup's SIGHUP) or handles itself is left as it is.
void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int s : kCleanedSignals) {
            struct sigaction old;
            if (sigaction(s, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction a {};
            a.sa_handler = remove_temporaries;
            sigemptyset(&a.sa_mask);
            for (int t : kCleanedSignals) sigaddset(&a.sa_mask, t);
            a.sa_flags = SA_RESETHAND | SA_RESTART;
            sigaction(s, &a, nullptr);
        }
    });
}

// A slot holding `name`, or -1 when every slot is taken (the file is then written
// all the same, and a signal may leave it).
int claim_slot(const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = FREE;
        if (!g_slot_state[i].compare_exchange_strong(expected, CLAIMED)) continue;
        memcpy(g_slot_name[i], name.c_str(), name.size() + 1);
        g_slot_state[i].store(NAMED);
        return i;
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) g_slot_state[slot].store(FREE);
}

// ----- Temporary names ----------------------------------------------------------

// The letters of a temporary name's suffix, and its length with the dot.
const char kSuffixLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const size_t kSuffixLength = 7;  // ".XXXXXX"

// "<path>.XXXXXX" with six random letters, its last name shortened so that the whole
// name stays within the directory's limit on names, and the path within the system's
// (a path that open takes is replaced, its temporary file still in its own folder).
std::string temporary_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    std::string name = path;
    size_t base = path.size() - base_at;
    if (base + kSuffixLength > static_cast<size_t>(name_max) &&
        static_cast<size_t>(name_max) > kSuffixLength)
        base = static_cast<size_t>(name_max) - kSuffixLength;
    const size_t path_room = PATH_MAX - 1;  // bytes before the terminating zero
    if (base_at + base + kSuffixLength > path_room && path_room > base_at + kSuffixLength)
        base = path_room - base_at - kSuffixLength;
    name.resize(base_at + base);
    unsigned char random[kSuffixLength - 1];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Without the kernel's randomness, the clock and the process tell names apart.
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        unsigned long long x = static_cast<unsigned long long>(t.tv_nsec) * 2654435761u ^
                               static_cast<unsigned long long>(getpid()) << 20 ^
                               static_cast<unsigned long long>(t.tv_sec);
        for (unsigned char& r : random) r = static_cast<unsigned char>(x >>= 7);
    }
    name += '.';
    for (unsigned char r : random) name += kSuffixLetters[r % (sizeof kSuffixLetters - 1)];
    return name;
}

// Writes every piece, many at a time through writev; 0 or the failing errno.
int write_pieces(int fd, std::vector<FilePiece> pieces) {
    const size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;  // pieces handed to one writev
    std::vector<iovec> batch;
    for (size_t first = 0; first < pieces.size();) {
        batch.clear();
        for (size_t i = first; i < pieces.size() && batch.size() < kBatch; ++i)
            batch.push_back(iovec{const_cast<void*>(pieces[i].data), pieces[i].size});
        ssize_t n = writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0 && !batch.empty() && batch[0].iov_len > 0) return EIO;
        // Drop what was written; a piece written in part keeps its rest.
        for (; first < pieces.size() && static_cast<size_t>(n) >= pieces[first].size; ++first)
            n -= static_cast<ssize_t>(pieces[first].size);
        if (first < pieces.size() && n > 0) {
            pieces[first].data = static_cast<const char*>(pieces[first].data) + n;
            pieces[first].size -= static_cast<size_t>(n);
        }
    }
    return 0;
}

// Syncs the directory that holds `path`; 0 or the errno. A file system that cannot sync
// a directory (EINVAL) keeps its entries some other way.
int sync_directory_of(const char* path) {
    const char* slash = strrchr(path, '/');
    const std::string dir =
        !slash ? "." : slash == path ? "/" : std::string(path, static_cast<size_t>(slash - path));
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;  // a directory one may write but not read: nothing to sync with
    int error = fsync(fd) != 0 && errno != EINVAL && errno != EROFS ? errno : 0;
    close(fd);
    return error;
}

// A fresh temporary file beside `path`, its name in `tmp`, known to the signal handler
// (claimed in `slot`) before it exists. The descriptor, or -1 with the errno in `error`.
int open_temporary(const char* path, std::string& tmp, int& slot, int& error) {
    const int kAttempts = 100;  // names tried before giving up (each taken already)
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        tmp = temporary_name(path);
        slot = claim_slot(tmp);
        const int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        const int e = errno;
        release_slot(slot);
        if (e != EEXIST) {
            error = e;
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

}  // namespace

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int replace_file(const char* path, const std::vector<FilePiece>& pieces, bool sync, mode_t mode) {
    // A rename would put a regular file in the place of a device, a pipe or a directory
    // (as root, /dev/full or /dev/stdout's link itself); such a name is left alone.
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    install_handlers();

    std::string tmp;
    int slot = -1, error = 0;
    const int fd = open_temporary(path, tmp, slot, error);
    if (fd < 0) return error;
    if (g_hook) g_hook(tmp.c_str());

    // The file replaced keeps its owner (where this process may give it: root, or a
    // group of its own), then its permission bits (read, write and execute; set-ID bits
    // are not handed on to new contents). Where the file system keeps no modes or
    // owners, the file is written all the same.
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid()) &&
        fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    fchmod(fd, exists ? st.st_mode & 0777 : mode);

    error = write_pieces(fd, pieces);
    if (!error && sync && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(tmp.c_str(), path) != 0) error = errno;
    if (error) unlink(tmp.c_str());
    release_slot(slot);
    // The new name is an entry of the directory: it survives a power cut once the
    // directory itself is on the disk.
    if (!error && sync) error = sync_directory_of(path);
    return error;
}

int write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

void set_replace_file_hook(void (*hook)(const char* temporary)) {
    g_hook = hook;
}

std::string parent_of(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

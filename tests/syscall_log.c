/* Test support, preloaded into vantor or vantor-path: logs to $VANTOR_SYSCALL_LOG every fsync
 * and rename ("fsync <path>", "rename <from> <to>"), and at exit descriptors 0 to 2 ("standard
 * <n> <path>" or "closed") and every regular file still open ("open <path>");
 * VANTOR_SIGNAL_AT_RENAME interrupts the first rename with a signal, VANTOR_SIGNAL_AT_RENAME_TO
 * the first onto a given name, VANTOR_SIGNAL_AT_RENAME_FROM the first of a given name. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void log_line(const char* kind, const char* a, const char* b) {
    const char* path = getenv("VANTOR_SYSCALL_LOG");
    if (!path) return;
    char line[8192];
    const int n = snprintf(line, sizeof line, "%s %s%s%s\n", kind, a, b ? " " : "", b ? b : "");
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, line, n > 0 && (size_t)n < sizeof line ? (size_t)n : 0) < 0) {
    }
    close(fd);
}

static void fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = 0;
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    char path[4096];
    fd_path(fd, path, sizeof path);
    log_line("fsync", path, NULL);
    return real(fd);
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    /* With VANTOR_SIGNAL_AT_RENAME=<n>, the process sends itself signal n just before its
     * first rename, while the file to be renamed exists: an interrupted write, on time. */
    const char* signal_number = getenv("VANTOR_SIGNAL_AT_RENAME");
    if (signal_number) kill(getpid(), atoi(signal_number));
    /* With VANTOR_SIGNAL_AT_RENAME_TO=<n>:<end>, it sends itself signal n once, just before
     * the first rename onto a name that ends with <end>. */
    /* VANTOR_SIGNAL_AT_RENAME_FROM=<n>:<end> does the same for the first rename of a name
     * that ends with <end> (a copy made whole, say, before it takes the frame's name). */
    static int signalled;
    for (int from_end = 0; from_end < 2; ++from_end) {
        const char* at =
            getenv(from_end ? "VANTOR_SIGNAL_AT_RENAME_FROM" : "VANTOR_SIGNAL_AT_RENAME_TO");
        const char* colon = at ? strchr(at, ':') : NULL;
        const char* name = from_end ? from : to;
        if (colon && !signalled) {
            const size_t n = strlen(name), end = strlen(colon + 1);
            if (n >= end && strcmp(name + n - end, colon + 1) == 0) {
                signalled = 1;
                kill(getpid(), atoi(at));
            }
        }
    }
    const int result = real(from, to);
    if (result == 0) log_line("rename", from, to);
    return result;
}

__attribute__((destructor)) static void log_open_files(void) {
    for (int fd = 0; fd <= 2; ++fd) {
        char number[4], path[4096];
        snprintf(number, sizeof number, "%d", fd);
        fd_path(fd, path, sizeof path);
        log_line("standard", number, path[0] ? path : "closed");
    }
    DIR* d = opendir("/proc/self/fd");
    if (!d) return;
    const int own = dirfd(d);
    for (struct dirent* e; (e = readdir(d));) {
        const int fd = atoi(e->d_name);
        struct stat st;
        if (e->d_name[0] == '.' || fd == own || fd <= 2 || fstat(fd, &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        char path[4096];
        fd_path(fd, path, sizeof path);
        log_line("open", path, NULL);
    }
    closedir(d);
}

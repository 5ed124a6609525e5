// replace_file: a file's new contents written beside it and renamed over it when whole.

#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes every piece, many at a time through writev; 0 or the failing errno.
static int write_pieces(int fd, std::vector<FilePiece> pieces) {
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

int replace_file(const char* path, const std::vector<FilePiece>& pieces, bool sync, mode_t mode) {
    // A rename would put a regular file in the place of a device, a pipe or a directory
    // (as root, /dev/full or /dev/stdout's link itself); such a name is left alone.
    struct stat st;
    const bool not_a_file = stat(path, &st) == 0 && !S_ISREG(st.st_mode);
    if (not_a_file) return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    std::string tmp = std::string(path) + ".XXXXXX";
    const int fd = mkstemp(&tmp[0]);
    if (fd < 0) return errno;
    // mkstemp makes the file private to its owner; give it the mode asked for (where the
    // file system keeps no modes, the file is written all the same).
    fchmod(fd, mode);
    int error = write_pieces(fd, pieces);
    if (!error && sync && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(tmp.c_str(), path) != 0) error = errno;
    if (error) unlink(tmp.c_str());
    return error;
}

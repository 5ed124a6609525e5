// replace_file: writing a file so that readers see either its old contents or the
// whole new ones: the bytes go to a temporary file beside it, renamed over it at the end.
// Needs only the C++ standard library and POSIX.
#ifndef VANTOR_REPLACE_FILE_H
#define VANTOR_REPLACE_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// One run of bytes of the new file.
struct FilePiece {
    const void* data;
    size_t size;
};

// The mode a newly created file gets under the process's umask. Reading the umask
// means setting it for a moment, so call this on one thread, before others start.
mode_t new_file_mode();

// Writes `pieces` in order to a temporary file "<name>.XXXXXX" in path's directory (the
// name shortened where the file system's limit on names needs it), and renames it over
// `path` once every write, the close and (with `sync`) the fsync before it succeeded.
// A regular file at `path` keeps its permission bits, and its owner where the process
// may give it; a new file gets `mode`. A regular file, or a link to one or to nothing,
// at `path` is replaced, never written through; anything else there (a device, a pipe,
// a directory, or a link to one) is refused with EEXIST (EISDIR for a directory).
// With `sync`, the directory is synced after the rename, so that the new name too
// survives a power cut. Returns 0, or the errno of the step that failed; then the
// temporary file is gone and `path` is as it was (a failed sync of the directory apart:
// the new contents are in place, and only their name may not be on the disk yet). SIGINT, SIGTERM or SIGHUP while it runs removes the temporary
// file, then ends the process as the signal does (a signal the process ignores stays
// ignored).
int replace_file(const char* path, const std::vector<FilePiece>& pieces, bool sync, mode_t mode);

// The folder `path` lies in: "." for a bare name, "/" for a name in the root; slashes at
// the end of `path` are not a level.
std::string parent_of(const std::string& path);

// Writes all `size` bytes of `data` to `fd`, through interruptions and short writes.
// Returns 0, or the errno of the write that failed (EIO for one that wrote nothing).
int write_all(int fd, const void* data, size_t size);

// For tests: called by replace_file with the temporary file's name once it exists,
// before any byte is written to it, so that a test can interrupt it right then.
void set_replace_file_hook(void (*hook)(const char* temporary));

#endif

// render_internal: what the files of the render commands share: names, folders and files,
// child processes, the stopping signals, the mesh a render reads, and the parts of a split.
// Included by the render files only; their interface is render.h, and the map of their
// work opens render.cpp.
#ifndef VANTOR_RENDER_INTERNAL_H
#define VANTOR_RENDER_INTERNAL_H

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "playback.h"
#include "render.h"
#include "replace_file.h"

namespace render_internal {

// ----- Names, folders and files (render_support.cpp) -----------------------------

std::string absolute(const std::string& path);

// The names in `dir`, without "." and ".."; false when it cannot be read.
bool names_in(const std::string& dir, std::vector<std::string>& names);

bool is_dir(const std::string& path);

// Removes `path` and everything under it, as far as it can.
void remove_tree(const std::string& path);

// True when `out` may become a new folder: nothing is there, or an empty folder.
bool free_for_folder(const std::string& out, std::string& error);

// "<target>.<what>-", the start of the name of a folder beside `target`, its last name
// cut short so that six more letters stay within the folder's limit on names.
std::string temp_prefix(const std::string& target, const std::string& what);

// A new folder beside `target`, named after it: "<target>.<what>-XXXXXX".
bool make_temp_folder(const std::string& target, const std::string& what, std::string& made,
                      std::string& error);

// A new hidden folder inside the folder `dir`: "<dir>/.<what>-XXXXXX".
bool make_folder_in(const std::string& dir, const std::string& what, std::string& made,
                    std::string& error);

// Folders held by this process, each by a lock on a descriptor of it that the kernel
// drops when the process ends however it ends.
struct FolderLocks {
    std::vector<int> fds;
    FolderLocks() = default;
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;
    ~FolderLocks() {
        for (int fd : fds) close(fd);
    }
};

// Holds the folder `dir` for this process alone; false when another process holds it or
// it cannot be opened.
bool hold_folder(const std::string& dir, FolderLocks& locks);

// True when `out` may become a folder of frames as free_for_folder says, once the scratch
// folders that renders into it ended by SIGKILL left inside it are removed (those that no
// running render holds).
bool free_for_frames(const std::string& out, std::string& error);

// What a render's scratch folder inside its output is called: ".render-XXXXXX".
const char kRenderScratch[] = "render";

// Copies the regular file `from` to the new file `to` with its mode; 0 or the errno. A
// link at `from` is refused (ELOOP), never followed, nor anything but a regular file.
int copy_file(const std::string& from, const std::string& to);

// The directory this program's own file lies in.
std::string own_dir();

// `word` as the shell reads it back: as it is when it holds nothing the shell treats
// specially, else in single quotes.
std::string shell_word(const std::string& word);

// ----- Child processes and the stopping signals (render_support.cpp) -------------

// How a child process ended, as the words after "vantor ...".
std::string ending_of(int status);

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
bool start_child(const std::vector<std::string>& argv, const std::string& cwd, ChildProcess& c);

// How often the progress line and the viewers are looked at, in milliseconds.
const int kWatchIntervalMs = 100;

// Set by SIGINT, SIGTERM and SIGHUP while viewers or ffmpeg run, so that they are stopped
// and the scratch folders removed before this process ends.
extern volatile sig_atomic_t g_stop_signal;

void note_stop(int signal);

// Catches the stopping signals for as long as the outermost of them lives; that one, once
// its function has cleaned up and returns, ends the process by the signal that came.
extern int g_stop_depth;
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

// ----- The mesh of a render or a video (render_support.cpp) ----------------------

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

bool open_mesh(const std::string& mesh, MeshSource& source, std::string& error);

// Reads a stream's mesh to its end into `dir`, as "mesh" with the given name's extension
// (".ply" when it has none); then `source.path` is the copy. False with the "Error" line.
bool take_stream(MeshSource& source, const std::string& dir, std::string& error);

// ----- Frames moved into a folder that is there already (render_join.cpp) --------

// Renames each of `names` from the folder `from` into `out` (one file system), until all
// are in or a signal comes; then, or when one fails, renames back those it moved. False
// with the "Error" line.
bool fill_folder(const std::string& from, const std::vector<std::string>& names,
                 const std::string& out, std::string& error);

// ----- Parts found in folders (render_parts.cpp) ---------------------------------

struct Part {
    std::string dir, name;  // the folder holding it and its name without ".bin"
    size_t index = 0, count = 0, first = 0;
    size_t cameras = 0;
    std::string projection;  // the first 128 bytes
    std::string print;       // the whole path's fingerprint; empty in parts split without one

    std::string file() const { return dir + "/" + name + ".bin"; }
    std::string frames() const { return dir + "/" + name; }
};

// Reads the playback file `path` as vantor-path reads paths; false with the "Error" line.
bool read_path_strictly(const std::string& path, PlaybackFile& file, std::string& error);

// "part 3", "parts 1, 4 and 6": `what` and the numbers.
std::string numbered_list(const std::string& what, const std::vector<size_t>& numbers);

// Every part in `dirs`, each read, sorted by index; false unless they are exactly the
// parts of one split, each there once, covering the path with no gap and no overlap.
bool find_parts(const std::vector<std::string>& dirs, std::vector<Part>& parts,
                std::string& error);

}  // namespace render_internal

#endif

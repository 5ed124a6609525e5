// Test support: what several test files share: the sample files, the sanitizer check,
// table case names, the clock, the vantor binary run as a process, temporary files and
// file systems, and one GLUT window per test binary (gl_window.cpp). Free of GL, so that
// the reader's tests, which link the reader alone, use it too.
#ifndef VANTOR_TEST_SUPPORT_H
#define VANTOR_TEST_SUPPORT_H

#include <sys/types.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The viewer's window title, which the tests look its window up by.
inline constexpr char kVantorTitle[] = "Zevra Mouse Zoom-Pan-Rotate";

// True under AddressSanitizer, which reserves terabytes of address space, so that no
// address-space limit (ulimit -v, RLIMIT_AS) can be set under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Table tests (TEST_P over ValuesIn) give every row a `name`. CaseName() names each
// instantiated test by it, with anything but letters and digits made '_', as test names
// must be.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    }
};

// Prints a row by its name in failure messages. GoogleTest looks printers up by
// argument-dependent lookup alone, so the namespace that holds a file's rows takes
// this in with `using table_rows::operator<<;`.
namespace table_rows {
template <class Row, class = decltype(std::declval<const Row&>().name)>
std::ostream& operator<<(std::ostream& o, const Row& row) {
    return o << row.name;
}
}  // namespace table_rows

// The bundled sample mesh and the camera path recorded around it.
inline const std::string kKnot = SAMPLES_DIR "/knot.ply";
inline const std::string kOrbit = SAMPLES_DIR "/orbit.bin";

// Seconds on the monotonic clock, for waiting with a bound.
double now_s();

// A time bound of `seconds` on an unloaded machine, scaled as the build asks (the
// sanitizers' stage runs several times slower; VANTOR_TEST_TIME_SCALE, from CMake's
// variable of that name, at least 1). Every wait below is scaled by it already.
double scaled_s(double seconds);

// What a finished process left behind. status is the exit status, or 128 + signal.
struct ProcessResult {
    int status = -1;
    std::string out, err;
    bool timed_out = false;
};

// Runs argv[0] with the given arguments in directory `cwd` (empty: the current one)
// and waits at most `timeout_s` seconds for it to end; on timeout it is killed.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd = "",
                          double timeout_s = 60);

// A process that keeps running while the test talks to it.
class Child {
   public:
    Child(const std::vector<std::string>& argv, const std::string& cwd = "");
    ~Child();
    // Waits until standard output holds `text` (anywhere in what arrived so far).
    bool wait_for_output(const std::string& text, double timeout_s = 60);
    // Waits for the process to end; returns the exit status (128 + signal), -1 on timeout.
    int wait(double timeout_s = 60);
    // The same, reading nothing from the process until it has ended, as a reader that
    // has stopped reading; then what it wrote is read.
    int wait_unread(double timeout_s = 60);
    // Closes this end of the standard-output pipe, as a reader that goes away does:
    // the process's next write there fails. Output that arrives later is not seen.
    void close_output();
    // Sets the standard-output pipe's buffer to `bytes` (rounded up to a page), so that a
    // reader that stops reading fills it sooner; false when the pipe refuses.
    bool shrink_output_pipe(int bytes);
    // The bytes waiting in the standard-output pipe, not yet read by this end.
    size_t output_pending() const;
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

   private:
    void pump(double timeout_s);
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    int status_ = -1;
    std::string out_, err_;
};

// What a run wrote with its standard error on a pseudo-terminal.
struct TerminalRun {
    bool started = false;  // a pseudo-terminal could be opened
    int status = -1;
    std::string out, terminal;
};

// Runs `argv` in `cwd` with standard output on a pipe and standard error on a
// pseudo-terminal (`columns` wide when given) that passes the bytes through unchanged;
// waits at most 120 s.
TerminalRun run_on_terminal(const std::vector<std::string>& argv, const std::string& cwd,
                            unsigned short columns = 0);

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir();

// The bytes this process maps now, as /proc/self/statm counts them (and the reader does).
size_t mapped_bytes();

// Sets ulimit -v (RLIMIT_AS) to what the process maps now and `extra` bytes more, rounded
// down to a KiB; returns the limit in KiB. Aborts if it cannot be set.
unsigned long long limit_address_space(size_t extra);

// Writes `text` to `path`; returns false on failure.
bool write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

// The names in `dir`, without "." and "..", sorted.
std::vector<std::string> listing(const std::string& dir);

// The one GLUT window of this test binary: 640 x 480, double-buffered with depth,
// created on first use and shown before this returns.
void ensure_gl_window();

// A fresh tmpfs of `bytes` bytes mounted on a new directory, so that a test can run
// the disk full. Returns the directory, or "" when mounting is impossible (not root).
std::string mount_tmpfs(long bytes);
// Fills the file system holding `dir` until not one byte more fits; false if it
// could not be filled.
bool fill_up(const std::string& dir);
// Unmounts a directory made by mount_tmpfs and removes it.
void unmount_tmpfs(const std::string& dir);

#endif

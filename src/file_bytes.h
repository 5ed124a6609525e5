// file_bytes: reading a whole file into memory, bounded by what memory can hold, and the
// memory helpers of big arrays (huge pages, prefaulting from helper threads). Reports
// what went wrong instead of printing; needs only the C++ standard library and POSIX.
#ifndef VANTOR_FILE_BYTES_H
#define VANTOR_FILE_BYTES_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Outcome of reading a file: READ_OPEN_FAILED when it cannot be opened or read,
// READ_REFUSED with the reason when it is refused.
enum ReadStatus { READ_OK, READ_OPEN_FAILED, READ_REFUSED };

// A whole file in memory, in pages of its own that go back to the system with it.
struct FileBytes {
    char* data = nullptr;
    size_t size = 0;      // bytes held
    size_t capacity = 0;  // bytes there is room for
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();
    // Room for at least n bytes, those held kept; false when memory runs short.
    bool reserve(size_t n);
};

// Reads the whole file at `path` into `bytes`. A regular file is read at the size it
// had when opened, and one that changes size meanwhile is refused. Anything else (a
// pipe, a device) is read to its end, and refused once it grows past its share of what
// memory can hold (the memory available, or what ulimit -v or ulimit -d leaves the
// process), or as soon as `plausible`, when given, returns false for its first bytes.
// The share leaves room for what the caller makes of the bytes, `made_per_byte` bytes
// of memory for each: 1 / (1 + made_per_byte), half by default. READ_REFUSED names the
// limit where one is to blame, and gives `implausible` (by default, that the first line
// is not PLY's) where `plausible` refused.
ReadStatus read_file_bytes(const char* path, FileBytes& bytes, std::string& error,
                           bool (*plausible)(const char* data, size_t size) = nullptr,
                           double made_per_byte = 1, const char* implausible = nullptr);

// The process's memory limits that are set, for messages: "" or " (ulimit -v 1048576 KiB)".
std::string memory_limits_in_force();

// The line that reports a file that could not be read, the same for every reader:
// "Error opening <path>" when it could not be opened or read (`refused` false), and
// "Error reading <path>: <reason>" when what it holds was refused.
std::string read_failure(const std::string& path, bool refused, const std::string& reason);

// A regular file read a chunk at a time, at the size it had when opened, for a reader
// that parses as it reads and so needs no buffer of the file's size. Anything else (a
// pipe, a device, a file of size 0 or on a file system whose sizes are made up) is not
// opened: read_file_bytes reads those.
class FileChunks {
   public:
    FileChunks() = default;
    FileChunks(const FileChunks&) = delete;
    FileChunks& operator=(const FileChunks&) = delete;
    ~FileChunks();

    // Opens `path` (the read hook runs then, as in read_file_bytes); false when it cannot
    // be opened or is not a regular file of a known size.
    bool open(const char* path);
    // The size when opened.
    size_t size() const { return size_; }
    // Bytes from `offset` into `to`, `n` of them unless the file's size comes first;
    // false when a read fails or the file holds fewer bytes than its size, which
    // changed() then explains.
    bool read(size_t offset, void* to, size_t n);
    // Whether the file changed size since it was opened, and then, in `why`, the reason
    // read_file_bytes gives for a file that changed while it was read.
    bool changed(std::string& why);

   private:
    int fd_ = -1;
    size_t size_ = 0;
    size_t short_at_ = SIZE_MAX;  // where a read met the file's end before its size
};

// For tests: called by read_file_bytes with the path once the file is open and its
// size known, before any byte is read, so that a test can change the file right then.
void set_read_file_hook(void (*hook)(const char* path));

// The usual x86-64 and arm64 huge page.
constexpr uintptr_t kHugePage = 2u << 20;

// Asks for transparent huge pages under an array that is about to be filled: the
// big arrays of a big mesh then take one page fault per 2 MiB instead of one per
// 4 KiB. Only whole huge pages inside the array are advised, so nothing outside
// it is touched; the advice changes no contents and is ignored where the system
// does not take it.
void advise_huge_pages(const void* array, size_t bytes);

// Whether the system grants transparent huge pages to memory that asks for them (its
// setting is "always" or "madvise", not "never"), as it said the first time this asked.
bool huge_pages_granted();

// Faults in the fresh memory of big arrays from helper threads while the parse
// fills them. The first touch of fresh memory costs more than the parse of a
// binary body: the kernel clears each page, about 5 ms for the arrays of a
// million vertices and two million faces when huge pages are at hand and 25 ms
// (one fault per 4 KiB) when they are not. A few threads that prefault the arrays
// (MADV_POPULATE_WRITE) ahead of the parse take that cost off it, either way.
// The prefault changes no contents and takes no memory beyond the arrays; a range
// that is freed meanwhile (a face array that polygons outgrew) only makes the
// call fail. The threads touch nothing but the kernel's page tables.
class Prefault {
   public:
    // Queues an array for prefaulting, with huge pages advised under it. Arrays
    // smaller than kLeast are left to fault as they are filled.
    void add(const void* array, size_t bytes);

    // Starts the helpers on the arrays queued, in the order they were queued,
    // each on its own stretch. They are all created before any starts, since
    // creating a thread waits for a prefault that holds the address space.
    void start();

    ~Prefault();

   private:
    struct Range {
        uintptr_t first, last;
    };
    static constexpr uintptr_t kPage = 4096;      // the smallest page, which madvise aligns to
    static constexpr size_t kLeast = 1u << 20;    // an array worth prefaulting
    static constexpr size_t kWorthIt = 8u << 20;  // all of them, worth starting threads for
    static constexpr size_t kMostHelpers = 3;     // more compete for the same page tables
    std::vector<Range> ranges_;
    size_t total_ = 0;
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool go_ = false;
};

#endif

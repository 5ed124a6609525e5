// file_bytes: whole files read into memory within what memory can hold, and the helpers
// that get big arrays' pages ready (huge pages, prefaulting from helper threads).
//
// In order: the array helpers (advise_huge_pages, Prefault); the stream budget (half of
// what memory or ulimit leaves, and the words that name those limits); FileBytes' buffer on
// huge pages; then FileReader, which read_file_bytes runs: a regular file read at its size
// (a big one in parts side by side) and refused if it changed meanwhile, anything else read
// as a stream within the budget; last FileChunks, a regular file read a chunk at a time. The bytes are copied, never mapped (SIGBUS on a cut file),
// and nothing here prints: every failure is a status and a reason for the caller.

#include "file_bytes.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

void advise_huge_pages(const void* array, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const uintptr_t first = (reinterpret_cast<uintptr_t>(array) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(array) + bytes) & ~(kHugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)array;
    (void)bytes;
#endif
}

bool huge_pages_granted() {
    static const bool kGranted = [] {
        FILE* f = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
        if (!f) return false;
        char setting[128] = "";
        const bool read = fgets(setting, sizeof setting, f) != nullptr;
        fclose(f);
        return read && (strstr(setting, "[always]") || strstr(setting, "[madvise]"));
    }();
    return kGranted;
}

void Prefault::add(const void* array, size_t bytes) {
    if (bytes < kLeast) return;
    advise_huge_pages(array, bytes);
    const uintptr_t first = reinterpret_cast<uintptr_t>(array) & ~(kPage - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(array) + bytes + kPage - 1) & ~(kPage - 1);
    ranges_.push_back(Range{first, last});
    total_ += last - first;
}

void Prefault::start() {
#ifdef MADV_POPULATE_WRITE
    if (total_ < kWorthIt) return;
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t n = std::min<size_t>(kMostHelpers, cores > 1 ? cores - 1 : 1);
    std::vector<std::vector<Range>> shares(n);
    const size_t share = (total_ + n - 1) / n;
    size_t helper = 0, taken = 0;
    for (Range r : ranges_)
        while (r.first < r.last) {
            // Shares end on a huge page boundary, so none splits one.
            uintptr_t stop = std::min(r.last, r.first + (share - taken));
            if (stop < r.last) stop = std::min(r.last, (stop + kHugePage - 1) & ~(kHugePage - 1));
            shares[helper].push_back(Range{r.first, stop});
            taken += stop - r.first;
            r.first = stop;
            if (taken >= share && helper + 1 < n) ++helper, taken = 0;
        }
    try {
        for (std::vector<Range>& mine : shares)
            helpers_.emplace_back([this, mine] {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    released_.wait(lock, [this] { return go_; });
                }
                for (const Range& r : mine)
                    madvise(reinterpret_cast<void*>(r.first), r.last - r.first,
                            MADV_POPULATE_WRITE);
            });
    } catch (const std::exception&) {
        // Fewer helpers than asked for (no thread, or no memory for one): the
        // arrays fault as they are filled. The helpers made are released below
        // all the same, so that the destructor's join cannot wait for ever.
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        go_ = true;
    }
    released_.notify_all();
#endif
}

Prefault::~Prefault() {
    for (std::thread& t : helpers_) t.join();
}

namespace {

// Set by tests: runs between the open and the read of a file.
void (*g_read_file_hook)(const char* path) = nullptr;

// How much of a stream may be held: the room memory has for it, shared between the bytes
// and what is made of them (half each by default), and what bounds that room.
struct StreamBudget {
    size_t bytes = SIZE_MAX;
    size_t room = SIZE_MAX;
    std::string limit;  // "of memory available", "that ulimit -v (1048576 KiB) leaves"
};

StreamBudget stream_budget(double made_per_byte) {
    StreamBudget b;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The memory available: the kernel's estimate where there is one, else free memory.
    unsigned long long available_kib = 0;
    if (FILE* f = fopen("/proc/meminfo", "re")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "MemAvailable: %llu kB", &available_kib) == 1) break;
        fclose(f);
    }
    if (available_kib) {
        b.room =
            static_cast<size_t>(std::min<unsigned long long>(available_kib, SIZE_MAX >> 10) << 10);
    } else {
        const long pages = sysconf(_SC_AVPHYS_PAGES);
        if (pages > 0) b.room = static_cast<size_t>(pages) * page;
    }
    b.limit = "of memory available";
    // The process's limits, less what it already uses of them (pages of the whole
    // address space, and of its data, as /proc/self/statm counts them).
    unsigned long long vm_pages = 0, data_pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "re")) {
        unsigned long long resident, shared, text, lib;
        if (fscanf(f, "%llu %llu %llu %llu %llu %llu", &vm_pages, &resident, &shared, &text, &lib,
                   &data_pages) != 6)
            vm_pages = data_pages = 0;
        fclose(f);
    }
    const struct {
        int resource;
        const char* name;
        unsigned long long used_pages;
    } kLimits[] = {{RLIMIT_AS, "ulimit -v", vm_pages}, {RLIMIT_DATA, "ulimit -d", data_pages}};
    for (const auto& l : kLimits) {
        struct rlimit r;
        if (getrlimit(l.resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) continue;
        const unsigned long long used = l.used_pages * page;
        const size_t left = r.rlim_cur > used ? static_cast<size_t>(r.rlim_cur - used) : 0;
        if (left < b.room) {
            b.room = left;
            b.limit = std::string("that ") + l.name + " (" + std::to_string(r.rlim_cur >> 10) +
                      " KiB) leaves";
        }
    }
    // A share other than half is for a reader that sizes what it makes to fit beside the
    // bytes: it leaves room for the buffer's rounding up to whole huge pages as well.
    const size_t slack = made_per_byte == 1 ? 0 : std::min(b.room, 2 * kHugePage);
    b.bytes = static_cast<size_t>(static_cast<double>(b.room - slack) / (1 + made_per_byte));
    return b;
}

// "half", or "1/4.8": the share of the room that a stream may take.
std::string share(double made_per_byte) {
    if (made_per_byte == 1) return "half";
    char text[32];
    snprintf(text, sizeof text, "1/%.2g", 1 + made_per_byte);
    return text;
}

}  // namespace

std::string memory_limits_in_force() {
    std::string s;
    const struct {
        int resource;
        const char* name;
    } kLimits[] = {{RLIMIT_AS, "ulimit -v"}, {RLIMIT_DATA, "ulimit -d"}};
    for (const auto& l : kLimits) {
        struct rlimit r;
        if (getrlimit(l.resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            s += std::string(s.empty() ? " (" : ", ") + l.name + " " +
                 std::to_string(r.rlim_cur >> 10) + " KiB";
    }
    return s.empty() ? s : s + ")";
}

FileBytes::~FileBytes() {
    if (data) munmap(data, capacity);
}

namespace {

// Fresh memory for n bytes of a file (n a multiple of kHugePage), on a huge page
// boundary and with huge pages asked for before any byte is written: the copy then
// takes one page fault per 2 MiB instead of one per 4 KiB, which would cost more
// than the copy. Null when memory runs short.
char* new_file_buffer(size_t n) {
    void* raw =
        mmap(nullptr, n + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    // Only the aligned n bytes are kept.
    char* const start = reinterpret_cast<char*>(raw);
    char* const aligned = reinterpret_cast<char*>(
        (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
    char* const after = aligned + n;
    if (start + n + kHugePage > after)
        munmap(after, static_cast<size_t>(start + n + kHugePage - after));
#ifdef MADV_HUGEPAGE
    madvise(aligned, n, MADV_HUGEPAGE);
#endif
    return aligned;
}

}  // namespace

bool FileBytes::reserve(size_t n) {
    if (n <= capacity) return true;
    if (n > SIZE_MAX - 2 * kHugePage) return false;
    const size_t rounded = (n + kHugePage - 1) & ~(kHugePage - 1);
#ifdef MREMAP_MAYMOVE
    // Where pages can be moved, growing copies nothing and never needs both sizes.
    if (data) {
        void* room = mremap(data, capacity, rounded, MREMAP_MAYMOVE);
        if (room == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
        madvise(room, rounded, MADV_HUGEPAGE);
#endif
        data = static_cast<char*>(room);
        capacity = rounded;
        return true;
    }
#endif
    char* const room = new_file_buffer(rounded);
    if (!room) return false;
    if (data) {
        memcpy(room, data, size);
        munmap(data, capacity);
    }
    data = room;
    capacity = rounded;
    return true;
}

namespace {

// The first bytes of a file that `plausible` judges, before the rest is read.
const size_t kProbeBytes = 1 << 16;

// Whether the file open at fd lives on a file system the kernel makes up as it is read
// (sysfs, /proc, debugfs, tracefs, securityfs), whose sizes are no sizes of contents:
// sysfs reports 4096 for a file of a few bytes.
bool size_is_made_up(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    const unsigned long kMadeUp[] = {SYSFS_MAGIC, PROC_SUPER_MAGIC, DEBUGFS_MAGIC, TRACEFS_MAGIC,
                                     SECURITYFS_MAGIC};
    for (unsigned long magic : kMadeUp)
        if (static_cast<unsigned long>(fs.f_type) == magic) return true;
    return false;
}

// A file being read into memory: its descriptor, closed at the end.
struct FileReader {
    const int fd;
    FileBytes& bytes;
    std::string& error;
    const char* implausible;  // the reason when `plausible` refuses the first bytes
    ~FileReader() { close(fd); }

    // Reads at most `most` bytes more after those held; what read returns.
    ssize_t read_some(size_t most) {
        ssize_t got;
        do got = read(fd, bytes.data + bytes.size, most);
        while (got < 0 && errno == EINTR);
        if (got > 0) bytes.size += static_cast<size_t>(got);
        return got;
    }

    // Bytes first to last of the file into the same bytes of the buffer; how many
    // it held, or -1 when a read fails.
    ssize_t read_range(size_t first, size_t last) const {
        size_t done = first;
        while (done < last) {
            const ssize_t got = pread(fd, bytes.data + done, last - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return -1;
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
        return static_cast<ssize_t>(done - first);
    }

    // The first `size` bytes of the file, a big one in parts read side by side by
    // helper threads: the copy from the page cache and the first touch of the fresh
    // pages, each bound by one core's speed, then take a fraction of the time (an
    // 88 MB file in 9 ms instead of 15). Returns the bytes read in all, or -1.
    ssize_t read_in_parts(size_t size) const {
        const size_t kPartLeast = 4u << 20;  // the smallest part worth a thread
        const size_t kMostParts = 4;         // more gain little: memory bandwidth bounds them
        const unsigned cores = std::thread::hardware_concurrency();
        const size_t n = std::max<size_t>(
            1, std::min({kMostParts, static_cast<size_t>(cores ? cores : 1), size / kPartLeast}));
        // Parts end on huge page boundaries, so that no two threads fault in the same one.
        const size_t part = ((size + n - 1) / n + kHugePage - 1) & ~(kHugePage - 1);
        std::vector<ssize_t> got(n, 0);
        std::vector<std::thread> helpers;
        size_t by_helpers = 1;  // parts from this one on are read here
        try {
            for (; by_helpers < n && by_helpers * part < size; ++by_helpers) {
                const size_t k = by_helpers;
                helpers.emplace_back([this, &got, k, part, size] {
                    got[k] = read_range(k * part, std::min(size, (k + 1) * part));
                });
            }
        } catch (const std::exception&) {
            // No thread (or no memory for one): the rest is read here.
        }
        got[0] = read_range(0, std::min(size, part));
        for (size_t k = by_helpers; k < n && k * part < size; ++k)
            got[k] = read_range(k * part, std::min(size, (k + 1) * part));
        for (std::thread& t : helpers) t.join();
        ssize_t total = 0;
        for (const ssize_t g : got) {
            if (g < 0) return -1;
            total += g;
        }
        return total;
    }


    ReadStatus refuse(const std::string& why) {
        error = why;
        return READ_REFUSED;
    }

    // The first bytes of a regular file of `size` bytes (kProbeBytes at most), read apart
    // from the buffer and judged by `plausible`: READ_OK when they may begin such a file,
    // READ_REFUSED when they cannot, READ_OPEN_FAILED when they cannot be read.
    ReadStatus judge_first_bytes(size_t size, bool (*plausible)(const char* data, size_t size)) {
        std::string probe(std::min(size, kProbeBytes), '\0');
        size_t got = 0;
        while (got < probe.size()) {
            const ssize_t n = pread(fd, &probe[got], probe.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return READ_OPEN_FAILED;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        if (got > 0 && !plausible(probe.data(), got)) return refuse(implausible);
        return READ_OK;
    }

    // A regular file of `size` bytes: its first bytes judged by `plausible` before
    // anything else is read or held, then the whole read at its size, one byte of
    // room more to see it grow. The bytes are copied, not mapped: a mapped file cut
    // short while it is parsed would end the process with SIGBUS.
    ReadStatus read_regular(size_t size, bool (*plausible)(const char* data, size_t size)) {
        if (plausible) {
            const ReadStatus judged = judge_first_bytes(size, plausible);
            if (judged != READ_OK) return judged;
        }
        if (!bytes.reserve(size + 1))
            return refuse("not enough memory to read its " + std::to_string(size >> 20) + " MiB" +
                          memory_limits_in_force());
        const ssize_t got = read_in_parts(size);
        if (got < 0) return READ_OPEN_FAILED;
        bytes.size = static_cast<size_t>(got);
        if (bytes.size == size) {
            ssize_t more;
            do more = pread(fd, bytes.data + size, 1, static_cast<off_t>(size));
            while (more < 0 && errno == EINTR);
            if (more < 0) return READ_OPEN_FAILED;
            bytes.size += static_cast<size_t>(more);
        }
        if (bytes.size != size)
            return refuse("the file changed while it was read: " + std::to_string(size) +
                          " bytes when opened, " +
                          (bytes.size > size ? "more" : std::to_string(bytes.size)) + " read");
        return READ_OK;
    }

    // A stream: read in blocks until its end, within what memory can hold.
    ReadStatus read_stream(bool (*plausible)(const char* data, size_t size),
                           double made_per_byte) {
        const size_t kBlock = 1 << 16;  // bytes asked for by one read
        const StreamBudget budget = stream_budget(made_per_byte);
        // Room grows twofold up to the budget, straight to it from halfway.
        const size_t most = std::min(budget.bytes, SIZE_MAX / 4) + kBlock;
        for (;;) {
            size_t room = std::max(2 * bytes.capacity, bytes.size + kBlock);
            if (room + room / 2 > most) room = most;
            if (bytes.capacity - bytes.size < kBlock && !bytes.reserve(room))
                return refuse("not enough memory for the " + std::to_string(bytes.size >> 20) +
                              " MiB read so far" + memory_limits_in_force());
            const size_t before = bytes.size;
            const ssize_t got = read_some(std::min(kBlock, bytes.capacity - bytes.size));
            if (got < 0) return READ_OPEN_FAILED;
            if (got == 0) return READ_OK;
            if (plausible && before < kProbeBytes &&
                !plausible(bytes.data, std::min(bytes.size, kProbeBytes)))
                return refuse(implausible);
            if (bytes.size > budget.bytes)
                return refuse("the stream grows past " + std::to_string(budget.bytes >> 20) +
                              " MiB, " + share(made_per_byte) + " of the " +
                              std::to_string(budget.room >> 20) + " MiB " + budget.limit);
        }
    }
};

}  // namespace

ReadStatus read_file_bytes(const char* path, FileBytes& bytes, std::string& error,
                           bool (*plausible)(const char* data, size_t size),
                           double made_per_byte, const char* implausible) {
    bytes.size = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return READ_OPEN_FAILED;
    // The refusal of bytes that `plausible` finds cannot begin the file, PLY's by default.
    const char* const kNotPly = "line 1: not a PLY file, the first line is not \"ply\"";
    FileReader reader{fd, bytes, error, implausible ? implausible : kNotPly};
    struct stat st;
    if (fstat(fd, &st) != 0) return READ_OPEN_FAILED;
    if (g_read_file_hook) g_read_file_hook(path);
    // Anything else than a regular file (a pipe, a device) is read as a stream, and
    // so is a regular file of size 0, which may be one the kernel makes as it is read,
    // and one on a file system whose sizes are made up.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && !size_is_made_up(fd))
        return reader.read_regular(static_cast<size_t>(st.st_size), plausible);
    return reader.read_stream(plausible, made_per_byte);
}

FileChunks::~FileChunks() {
    if (fd_ >= 0) close(fd_);
}

bool FileChunks::open(const char* path) {
    // Looked at before it is opened: opening a named pipe would wait for its writer, and
    // closing it again could lose what the writer sent. Opened without waiting all the
    // same, in case one took the file's place meanwhile.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return false;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || size_is_made_up(fd_)) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    if (g_read_file_hook) g_read_file_hook(path);
    return true;
}

bool FileChunks::read(size_t offset, void* to, size_t n) {
    n = offset < size_ ? std::min(n, size_ - offset) : 0;
    size_t done = 0;
    while (done < n) {
        const ssize_t got =
            pread(fd_, static_cast<char*>(to) + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) short_at_ = std::min(short_at_, offset + done);
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool FileChunks::changed(std::string& why) {
    const std::string opened =
        "the file changed while it was read: " + std::to_string(size_) + " bytes when opened, ";
    if (short_at_ != SIZE_MAX) {
        why = opened + std::to_string(short_at_) + " read";
        return true;
    }
    char more;
    ssize_t got;
    do got = pread(fd_, &more, 1, static_cast<off_t>(size_));
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    why = opened + "more read";
    return true;
}

std::string read_failure(const std::string& path, bool refused, const std::string& reason) {
    return refused ? "Error reading " + path + ": " + reason : "Error opening " + path;
}

void set_read_file_hook(void (*hook)(const char* path)) {
    g_read_file_hook = hook;
}

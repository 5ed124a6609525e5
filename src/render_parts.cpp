// render_parts: the part files of a split and split itself. A part file is a playback file
// and a trailer the viewer ignores; find_parts reads back those of one split.

#include "render_internal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "replace_file.h"

using namespace render_internal;

namespace {

// The numbers of a part's name (without ".bin"), written as part_name writes them.
bool parse_part_name(const std::string& name, size_t& index, size_t& count, size_t& first) {
    unsigned long long i, n, f;
    int end = 0;
    if (sscanf(name.c_str(), "part-%llu-of-%llu-from-%llu%n", &i, &n, &f, &end) != 3 ||
        static_cast<size_t>(end) != name.size())
        return false;
    index = static_cast<size_t>(i);
    count = static_cast<size_t>(n);
    first = static_cast<size_t>(f);
    return count > 0 && index < count && part_name(index, count, first) == name;
}

// A part file is a playback file (the viewer plays it) followed by a trailer shorter than
// a record, which the viewer's reading ignores: kPartMark, then the fingerprint of the
// whole path the part was cut from, so that join can tell parts of different paths apart.
const char kPartMark[16] = {'v', 'a', 'n', 't', 'o', 'r', ' ', 'p', 'a', 'r', 't', ' ', 'o', 'f', '\n', '\0'};
const size_t kPrintBytes = 16;
const size_t kTrailerBytes = sizeof kPartMark + kPrintBytes;
static_assert(kTrailerBytes < kPlaybackRecordBytes, "the viewer ignores a trailer under a record");

// The fingerprint of a path's bytes: two 64-bit FNV-1a hashes, of the bytes and of the
// bytes read from the end, 16 bytes.
std::string fingerprint(const char* data, size_t size) {
    uint64_t forward = 14695981039346656037ull, backward = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        forward = (forward ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
        backward = (backward ^ static_cast<unsigned char>(data[size - 1 - i])) * 1099511628211ull;
    }
    std::string print(kPrintBytes, '\0');
    memcpy(&print[0], &forward, 8);
    memcpy(&print[8], &backward, 8);
    return print;
}

bool read_part(Part& part, std::string& error) {
    PlaybackFile file;
    std::string reason;
    const ReadStatus status =
        read_playback_file(part.file().c_str(), PLAYBACK_LENIENT, file, reason);
    if (status != READ_OK) {
        error = read_failure(part.file(), status == READ_REFUSED, reason);
        return false;
    }
    const size_t size = file.bytes.size;
    const size_t records = size >= kPlaybackRecordBytes ? (1 + file.cameras) * kPlaybackRecordBytes : 0;
    const size_t extra = size - records;
    const char* trailer = file.bytes.data + records;
    if (records == 0 || (extra != 0 && (extra != kTrailerBytes ||
                                        memcmp(trailer, kPartMark, sizeof kPartMark) != 0))) {
        error = "Error reading " + part.file() + ": not a part file (" + std::to_string(size) +
                " bytes, neither whole " + std::to_string(kPlaybackRecordBytes) +
                "-byte records nor those and a part's trailer)";
        return false;
    }
    part.cameras = file.cameras;
    part.projection.assign(file.bytes.data, kPlaybackRecordBytes);
    if (extra) part.print.assign(trailer + sizeof kPartMark, kPrintBytes);
    return true;
}

// Every part file in `dirs`, each read, in the order found; false when a folder cannot
// be listed or a part cannot be read.
bool collect_parts(const std::vector<std::string>& dirs, std::vector<Part>& parts,
                   std::string& error) {
    for (const std::string& dir : dirs) {
        std::vector<std::string> names;
        if (!names_in(dir, names)) {
            error = "Error: cannot read the folder " + dir + ": " + strerror(errno);
            return false;
        }
        for (const std::string& name : names) {
            if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".bin") != 0) continue;
            Part part;
            part.dir = dir;
            part.name = name.substr(0, name.size() - 4);
            if (!parse_part_name(part.name, part.index, part.count, part.first)) continue;
            if (!read_part(part, error)) return false;
            parts.push_back(part);
        }
    }
    return true;
}

// One split: the same number of parts and the same projection everywhere.
bool one_split(const std::vector<Part>& parts, std::string& error) {
    const Part& one = parts.front();
    for (const Part& p : parts) {
        if (p.count != one.count) {
            error = "Error: " + one.file() + " and " + p.file() +
                    " are parts of different paths (split into " + std::to_string(one.count) +
                    " and " + std::to_string(p.count) + " parts)";
            return false;
        }
        if (p.projection != one.projection) {
            error = "Error: " + one.file() + " and " + p.file() +
                    " are parts of different paths (their projections differ)";
            return false;
        }
        if (p.print != one.print) {
            error = "Error: " + one.file() + " and " + p.file() +
                    " are parts of different paths (" +
                    (p.print.empty() || one.print.empty()
                         ? "only one of them holds its path's fingerprint)"
                         : "the fingerprints of their paths differ)");
            return false;
        }
    }
    return true;
}

// Parts sorted by index: each once, none missing, each starting where the one before ends.
bool parts_cover_path(const std::vector<Part>& parts, std::string& error) {
    for (size_t i = 1; i < parts.size(); ++i)
        if (parts[i].index == parts[i - 1].index) {
            error = "Error: part " + std::to_string(parts[i].index) + " of " +
                    std::to_string(parts[i].count) + " is there twice: " + parts[i - 1].file() +
                    " and " + parts[i].file();
            return false;
        }
    if (parts.size() != parts.front().count) {
        // Every part missing, by its index, so that all of them can be rendered again.
        std::vector<size_t> missing;
        size_t at = 0;
        for (size_t i = 0; i < parts.front().count; ++i) {
            if (at < parts.size() && parts[at].index == i)
                ++at;
            else
                missing.push_back(i);
        }
        error = "Error: " + numbered_list(missing.size() == 1 ? "part" : "parts", missing) +
                " of " + std::to_string(parts.front().count) +
                (missing.size() == 1 ? " is" : " are") + " missing";
        return false;
    }
    size_t next = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        if (p.first < next) {
            error = "Error: frames " + std::to_string(p.first) + " to " + std::to_string(next - 1) +
                    " are in both " + parts[i - 1].file() + " and " + p.file() +
                    " (parts of different paths?)";
            return false;
        }
        if (p.first > next) {
            error = "Error: frames " + std::to_string(next) + " to " + std::to_string(p.first - 1) +
                    " are in no part (parts of different paths?)";
            return false;
        }
        next = p.first + p.cameras;
    }
    return true;
}

}  // namespace

namespace render_internal {

bool read_path_strictly(const std::string& path, PlaybackFile& file, std::string& error) {
    std::string reason;
    const ReadStatus status = read_playback_file(path.c_str(), PLAYBACK_STRICT, file, reason);
    if (status != READ_OK) error = read_failure(path, status == READ_REFUSED, reason);
    return status == READ_OK;
}

std::string numbered_list(const std::string& what, const std::vector<size_t>& numbers) {
    std::string text = what;
    for (size_t i = 0; i < numbers.size(); ++i)
        text += std::string(i == 0 ? " " : i + 1 == numbers.size() ? " and " : ", ") +
                std::to_string(numbers[i]);
    return text;
}

bool find_parts(const std::vector<std::string>& dirs, std::vector<Part>& parts,
                std::string& error) {
    if (!collect_parts(dirs, parts, error)) return false;
    if (parts.empty()) {
        std::string where;
        for (const std::string& dir : dirs) where += (where.empty() ? "" : ", ") + dir;
        error = "Error: no part files (part-NNNN-of-NNNN-from-NNNNNN.bin) in " + where;
        return false;
    }
    // Stable: of two parts of one index, the one in the folder named first comes first.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& a, const Part& b) { return a.index < b.index; });
    return one_split(parts, error) && parts_cover_path(parts, error);
}

}  // namespace render_internal

std::string part_name(size_t index, size_t count, size_t first) {
    // The index as wide as the count, so that the names of any number of parts sort in
    // their order.
    const int width = std::max(4, static_cast<int>(std::to_string(count).size()));
    char name[96];
    snprintf(name, sizeof name, "part-%0*zu-of-%0*zu-from-%06zu", width, index, width, count,
             first);
    return name;
}

bool split_path(const SplitOptions& o, std::string& error) {
    PlaybackFile file;
    if (!read_path_strictly(o.path, file, error)) return false;
    const size_t cameras = file.cameras;
    const size_t parts = std::max<size_t>(1, std::min(o.parts, cameras));

    bool made_dir = false;
    if (mkdir(o.out_dir.c_str(), 0777) == 0) {
        made_dir = true;
    } else if (errno != EEXIST || !is_dir(o.out_dir)) {
        error = "Error: cannot make the folder " + o.out_dir + ": " + strerror(errno);
        return false;
    }
    // Parts of an earlier split would mix with these ones.
    std::vector<std::string> names;
    names_in(o.out_dir, names);
    for (const std::string& name : names)
        if (name.compare(0, 5, "part-") == 0) {
            error = "Error: " + o.out_dir + " already holds parts (" + name +
                    "); split into a folder of its own";
            return false;
        }

    double projection[16];
    file.projection(projection);
    const std::string print = fingerprint(file.bytes.data, file.bytes.size);
    std::vector<std::string> written;
    size_t first = 0;
    for (size_t i = 0; i < parts; ++i) {
        const size_t count = cameras / parts + (i < cameras % parts ? 1 : 0);
        const std::string name = o.out_dir + "/" + part_name(i, parts, first) + ".bin";
        // Records are copied out, since the file's bytes need not lie aligned for doubles.
        std::vector<double> records(16 * count);
        if (count) memcpy(records.data(), file.camera(first), count * kPlaybackRecordBytes);
        const int e = replace_file(name.c_str(),
                                   {{projection, kPlaybackRecordBytes},
                                    {records.data(), count * kPlaybackRecordBytes},
                                    {kPartMark, sizeof kPartMark},
                                    {print.data(), print.size()}},
                                   true, new_file_mode());
        if (e) {
            error = "Error writing " + name + ": " + strerror(e);
            for (const std::string& w : written) unlink(w.c_str());
            if (made_dir) rmdir(o.out_dir.c_str());
            return false;
        }
        written.push_back(name);
        first += count;
    }
    return true;
}

// frame_folder: numbered PNG frames in a folder, checked against their path by their names
// and the 33 bytes of each PNG's signature and header chunk.

#include "frame_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

unsigned long big_endian(const unsigned char* b) {
    return (static_cast<unsigned long>(b[0]) << 24) | (static_cast<unsigned long>(b[1]) << 16) |
           (static_cast<unsigned long>(b[2]) << 8) | b[3];
}

}  // namespace

bool read_png_shape(const std::string& file, PngShape& shape) {
    // The signature, then the first chunk, which must be IHDR: length 13, type, width,
    // height, bit depth, colour type.
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char head[8 + 8 + 10];
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    size_t got = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        while (got < sizeof head) {
            const ssize_t n = read(fd, head + got, sizeof head - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    close(fd);
    if (got < sizeof head || memcmp(head, kSignature, 8) != 0 || big_endian(head + 8) != 13 ||
        memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    shape.width = big_endian(head + 16);
    shape.height = big_endian(head + 20);
    shape.bit_depth = head[24];
    shape.color_type = head[25];
    return shape.width > 0 && shape.height > 0;
}

std::string describe_shape(const PngShape& shape) {
    const char* kind;
    switch (shape.color_type) {
        case 0: kind = "grey"; break;
        case 2: kind = "RGB"; break;
        case 3: kind = "indexed"; break;
        case 4: kind = "grey and alpha"; break;
        case 6: kind = "RGBA"; break;
        default: kind = "of an unknown kind"; break;
    }
    std::string text = std::to_string(shape.width) + "x" + std::to_string(shape.height) + " " + kind;
    if (shape.bit_depth != 8) text += " " + std::to_string(shape.bit_depth) + "-bit";
    return text;
}

std::vector<FrameRange> ranges_of(const std::vector<size_t>& numbers) {
    std::vector<FrameRange> ranges;
    for (size_t n : numbers) {
        if (!ranges.empty() && ranges.back().last + 1 == n)
            ranges.back().last = n;
        else
            ranges.push_back({n, n});
    }
    return ranges;
}

std::string describe_range(const FrameRange& range) {
    if (range.first == range.last) return "frame " + std::to_string(range.first);
    return "frames " + std::to_string(range.first) + " to " + std::to_string(range.last);
}

namespace {

// A frame's number to whether it is a PNG and its shape if so.
typedef std::map<size_t, std::pair<bool, PngShape>> Frames;

// The frames of `dir`; none for a folder not made yet. False with the "Error" line.
bool frames_in(const std::string& dir, Frames& frames, std::string& error) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        if (errno == ENOENT) return true;
        error = "Error: cannot read the folder " + dir + ": " + strerror(errno);
        return false;
    }
    while (dirent* e = readdir(d)) {
        size_t k;
        if (!frame_index(e->d_name, k)) continue;
        PngShape shape;
        const bool png = read_png_shape(dir + "/" + e->d_name, shape);
        frames[k] = {png, shape};
    }
    closedir(d);
    return true;
}

// The shape of most of the frames below `cameras`; of equals, the first in frame order.
PngShape most_common_shape(const Frames& frames, size_t cameras) {
    std::vector<std::pair<PngShape, size_t>> counts;
    for (const auto& f : frames) {
        if (f.first >= cameras || !f.second.first) continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) {
            return c.first == f.second.second;
        });
        if (it == counts.end())
            counts.push_back({f.second.second, 1});
        else
            ++it->second;
    }
    PngShape most;
    size_t count = 0;
    for (const auto& c : counts)
        if (c.second > count) {
            count = c.second;
            most = c.first;
        }
    return most;
}

// Notes frame `k`, there but not of the folder's shape, for being `what`.
void note_unlike(FrameFolderCheck& check, size_t k, const std::string& what) {
    auto& unlike = check.unlike;
    if (!unlike.empty() && unlike.back().range.last + 1 == k && unlike.back().what == what)
        unlike.back().range.last = k;
    else
        unlike.push_back({{k, k}, what});
}

}  // namespace

bool check_frame_folder(const std::string& dir, size_t cameras, const PngShape& want,
                        FrameFolderCheck& check, std::string& error) {
    Frames frames;
    if (!frames_in(dir, frames, error)) return false;
    check = FrameFolderCheck();
    check.cameras = cameras;
    check.shape = want.width ? want : most_common_shape(frames, cameras);

    std::vector<size_t> beyond;
    size_t next = 0;  // the frame after the last one seen below the path's end
    for (const auto& f : frames) {
        const size_t k = f.first;
        if (k >= cameras) {
            beyond.push_back(k);
            continue;
        }
        if (k > next) check.missing.push_back({next, k - 1});
        next = k + 1;
        if (!f.second.first)
            note_unlike(check, k, "not a PNG");
        else if (f.second.second != check.shape)
            note_unlike(check, k, describe_shape(f.second.second));
        else
            ++check.present;
    }
    if (next < cameras) check.missing.push_back({next, cameras - 1});
    check.beyond = ranges_of(beyond);
    return true;
}

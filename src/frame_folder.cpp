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

std::string frame_file(size_t index) {
    char name[48];
    snprintf(name, sizeof name, "frame-%06zu.png", index);
    return name;
}

bool frame_index(const std::string& name, size_t& index) {
    unsigned long long k;
    int end = 0;
    if (sscanf(name.c_str(), "frame-%llu.png%n", &k, &end) != 1 ||
        static_cast<size_t>(end) != name.size())
        return false;
    index = static_cast<size_t>(k);
    return frame_file(index) == name;
}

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

bool check_frame_folder(const std::string& dir, size_t cameras, const PngShape& want,
                        FrameFolderCheck& check, std::string& error) {
    // A folder not made yet holds no frame.
    DIR* d = opendir(dir.c_str());
    if (!d && errno != ENOENT) {
        error = "Error: cannot read the folder " + dir + ": " + strerror(errno);
        return false;
    }
    // Each frame's shape, by number; a frame that is not a PNG has none.
    std::map<size_t, std::pair<bool, PngShape>> frames;
    while (dirent* e = d ? readdir(d) : nullptr) {
        size_t k;
        if (!frame_index(e->d_name, k)) continue;
        PngShape shape;
        const bool png = read_png_shape(dir + "/" + e->d_name, shape);
        frames[k] = {png, shape};
    }
    if (d) closedir(d);

    check = FrameFolderCheck();
    check.cameras = cameras;
    check.shape = want;
    if (want.width == 0) {
        // The shape of most frames of the path; of equals, the first found in frame order.
        std::vector<std::pair<PngShape, size_t>> counts;
        for (const auto& f : frames) {
            if (f.first >= cameras || !f.second.first) continue;
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [&](const std::pair<PngShape, size_t>& c) {
                                       return c.first == f.second.second;
                                   });
            if (it == counts.end())
                counts.push_back({f.second.second, 1});
            else
                ++it->second;
        }
        size_t most = 0;
        for (const auto& c : counts)
            if (c.second > most) {
                most = c.second;
                check.shape = c.first;
            }
    }

    std::vector<size_t> beyond;
    for (const auto& f : frames) {
        if (f.first >= cameras) {
            beyond.push_back(f.first);
            continue;
        }
        const std::string what = !f.second.first ? "not a PNG"
                                 : f.second.second != check.shape
                                     ? describe_shape(f.second.second)
                                     : "";
        if (what.empty()) {
            ++check.present;
            continue;
        }
        if (!check.unlike.empty() && check.unlike.back().range.last + 1 == f.first &&
            check.unlike.back().what == what)
            check.unlike.back().range.last = f.first;
        else
            check.unlike.push_back({{f.first, f.first}, what});
    }
    check.beyond = ranges_of(beyond);

    // The gaps between the frames there, below the path's end.
    size_t next = 0;
    for (const auto& f : frames) {
        if (f.first >= cameras) break;
        if (f.first > next) check.missing.push_back({next, f.first - 1});
        next = f.first + 1;
    }
    if (next < cameras) check.missing.push_back({next, cameras - 1});
    return true;
}

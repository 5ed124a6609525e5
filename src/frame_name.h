// frame_name: the names of the frame files playback writes, "frame-000042.png" for camera
// 42, shared by the viewer that writes them and vantor-path that joins and encodes them.
#ifndef VANTOR_FRAME_NAME_H
#define VANTOR_FRAME_NAME_H

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// "frame-", the camera's index with at least six digits, ".png".
constexpr const char kFramePrefix[] = "frame-";
constexpr const char kFrameSuffix[] = ".png";
constexpr int kFrameDigits = 6;

// The name of the frame of camera `index`.
inline std::string frame_name(size_t index) {
    char digits[32];
    snprintf(digits, sizeof digits, "%0*zu", kFrameDigits, index);
    return kFramePrefix + std::string(digits) + kFrameSuffix;
}

// The names as a printf pattern of one int, as ffmpeg reads a numbered sequence:
// "frame-%06d.png".
inline std::string frame_name_pattern() {
    return kFramePrefix + ("%0" + std::to_string(kFrameDigits) + "d") + kFrameSuffix;
}

// The index of a frame file's name, written as frame_name writes it; false for any other.
inline bool frame_index(const std::string& name, size_t& index) {
    const size_t prefix = sizeof kFramePrefix - 1;
    if (name.compare(0, prefix, kFramePrefix) != 0 ||
        !isdigit(static_cast<unsigned char>(name[prefix])))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long k = strtoull(name.c_str() + prefix, &end, 10);
    if (errno || strcmp(end, kFrameSuffix) != 0) return false;
    index = static_cast<size_t>(k);
    return frame_name(index) == name;
}

#endif

// playback: reading and writing the playback file: its layout (a projection, then one
// camera a record), the lenient reading the viewer uses and the strict one of vantor-path,
// and the one writer, through replace_file.

#include "playback.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "replace_file.h"

void PlaybackFile::projection(double projection[16]) const {
    // An empty file may come with no buffer at all.
    if (bytes.size > 0)
        memcpy(projection, bytes.data, std::min(bytes.size, kPlaybackRecordBytes));
}

const unsigned char* PlaybackFile::camera(size_t k) const {
    return reinterpret_cast<const unsigned char*>(bytes.data) + kPlaybackRecordBytes * (k + 1);
}

bool playback_layout(size_t size, PlaybackReading reading, size_t& cameras, std::string& error) {
    if (reading == PLAYBACK_STRICT && (size == 0 || size % kPlaybackRecordBytes != 0)) {
        const std::string record = std::to_string(kPlaybackRecordBytes);
        error = std::to_string(size) + " bytes is not a positive multiple of " + record +
                " (a projection and " + record + " bytes a camera)";
        return false;
    }
    cameras = size < kPlaybackRecordBytes ? 0 : size / kPlaybackRecordBytes - 1;
    return true;
}

ReadStatus read_playback_file(const char* path, PlaybackReading reading, PlaybackFile& file,
                              std::string& error) {
    // A file that opens but cannot be read (a directory, an I/O error) is not taken as
    // a short recording; an endless stream ends where memory would.
    const ReadStatus status = read_file_bytes(path, file.bytes, error);
    if (status != READ_OK) return status;
    return playback_layout(file.bytes.size, reading, file.cameras, error) ? READ_OK
                                                                           : READ_REFUSED;
}

size_t parse_playback(const unsigned char* data, size_t size, double projection[16],
                      std::vector<double*>& states) {
    if (size > 0) memcpy(projection, data, std::min(size, kPlaybackRecordBytes));
    size_t cameras = 0;
    std::string unused;
    playback_layout(size, PLAYBACK_LENIENT, cameras, unused);
    for (size_t k = 0; k < cameras; ++k) {
        double* m = new double[16];
        memcpy(m, data + kPlaybackRecordBytes * (k + 1), kPlaybackRecordBytes);
        states.push_back(m);
    }
    return cameras;
}

bool read_playback(const char* filename, double projection[16], std::vector<double*>& states,
                   std::string* error) {
    PlaybackFile file;
    std::string reason;
    if (read_playback_file(filename, PLAYBACK_LENIENT, file, reason) != READ_OK) {
        if (error) *error = reason;
        return false;
    }
    try {
        parse_playback(reinterpret_cast<const unsigned char*>(file.bytes.data), file.bytes.size,
                       projection, states);
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "not enough memory for its " +
                     std::to_string(file.bytes.size / kPlaybackRecordBytes) + " records" +
                     memory_limits_in_force();
        return false;
    }
    return true;
}

namespace {

int write_pieces(const char* path, std::vector<FilePiece>& pieces) {
    // Every byte reaches the disk before the rename, so a failure never leaves a
    // half-written file and an earlier file of that name stays as it was.
    return replace_file(path, pieces, true, new_file_mode());
}

}  // namespace

int write_playback_file(const char* path, const double projection[16],
                        const double* const* cameras, size_t count) {
    std::vector<FilePiece> pieces{{projection, kPlaybackRecordBytes}};
    for (size_t k = 0; k < count; ++k) pieces.push_back({cameras[k], kPlaybackRecordBytes});
    return write_pieces(path, pieces);
}

int write_playback_file(const char* path, const double projection[16], const double* contiguous,
                        size_t count) {
    std::vector<FilePiece> pieces{{projection, kPlaybackRecordBytes},
                                  {contiguous, count * kPlaybackRecordBytes}};
    return write_pieces(path, pieces);
}

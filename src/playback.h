// playback: the playback file, a projection and then one camera per record, each record
// 16 doubles (column-major) in native byte order. Its one reader and one writer, shared
// by the viewer and vantor-path; no OpenGL.
#ifndef VANTOR_PLAYBACK_H
#define VANTOR_PLAYBACK_H

#include <cstddef>
#include <string>
#include <vector>

#include "file_bytes.h"

// One record of the file: 16 doubles.
constexpr size_t kPlaybackRecordBytes = 16 * sizeof(double);
static_assert(kPlaybackRecordBytes == 128, "a playback record is 128 bytes");

// How a file whose size is not a whole number of records is read.
enum PlaybackReading {
    // The viewer's reading, kept for the files it has always played: the projection is
    // the first 128 bytes (as many as there are), the cameras are the whole records
    // after it, and a trailing partial record is ignored.
    PLAYBACK_LENIENT,
    // vantor-path's reading, for files it rewrites: the size must be a positive
    // multiple of 128, so that nothing of the file is silently dropped.
    PLAYBACK_STRICT,
};

// A playback file's bytes, read whole.
struct PlaybackFile {
    FileBytes bytes;
    size_t cameras = 0;  // whole records after the projection
    // Copies the projection into `projection`: the first 128 bytes, or as many as there
    // are (the rest of `projection` is left as it was).
    void projection(double projection[16]) const;
    // Camera k (k < cameras).
    const unsigned char* camera(size_t k) const;
};

// The cameras that `size` bytes hold under `reading`; false, with the reason in `error`,
// when a strict reading refuses them.
bool playback_layout(size_t size, PlaybackReading reading, size_t& cameras, std::string& error);

// Reads the playback file at `path` with `reading` (read_file_bytes, then
// playback_layout). READ_REFUSED with the reason when the file is refused.
ReadStatus read_playback_file(const char* path, PlaybackReading reading, PlaybackFile& file,
                              std::string& error);

// Playback file bytes read leniently: the first 128 into `projection` (as many as there
// are), then every complete 128-byte record appended to `states` as a new heap array of
// 16 doubles. Returns the number of matrices appended. Never exits.
size_t parse_playback(const unsigned char* data, size_t size, double projection[16],
                      std::vector<double*>& states);

// Reads the playback file at `filename` leniently, as parse_playback does; false if it
// cannot be opened or read, or is refused: a stream longer than memory can hold, or
// records memory cannot hold. `error`, when given, then holds the reason of a refusal,
// and stays empty when the file could not be opened or read.
bool read_playback(const char* filename, double projection[16], std::vector<double*>& states,
                   std::string* error = nullptr);

// Writes `projection` then the `count` cameras (each at cameras[k], 16 doubles, or all
// contiguous from `contiguous`) to `path`, through a temporary file synced and renamed
// over it only when every write, the sync and the close succeeded. Returns 0, or the
// errno of the step that failed (EEXIST: something other than a regular file is there);
// then `path` is as it was.
int write_playback_file(const char* path, const double projection[16],
                        const double* const* cameras, size_t count);
int write_playback_file(const char* path, const double projection[16], const double* contiguous,
                        size_t count);

#endif

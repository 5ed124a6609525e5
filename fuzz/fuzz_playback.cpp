// Fuzz target for the playback reader: any bytes give the projection from the first
// 128 and one camera per complete record after it, bit for bit; nothing else.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "playback.h"

const size_t kRecordBytes = kPlaybackRecordBytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    double projection[16] = {0};
    std::vector<double*> states;
    // An empty file reaches the reader as a null pointer (an empty vector's data()).
    size_t added = parse_playback(size ? data : nullptr, size, projection, states);

    const size_t records = size < kRecordBytes ? 0 : size / kRecordBytes - 1;
    if (added != records || states.size() != records) abort();
    if (memcmp(projection, data, size < kRecordBytes ? size : kRecordBytes) != 0) abort();
    for (size_t k = 0; k < records; ++k)
        if (memcmp(states[k], data + kRecordBytes * (k + 1), kRecordBytes) != 0) abort();

    // The viewer keeps its matrices until exit; here each run must give them back.
    for (double* m : states) delete[] m;
    return 0;
}

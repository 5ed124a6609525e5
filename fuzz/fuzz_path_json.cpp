// Fuzz target for vantor-path's JSON reader: any bytes are a path or one "Error reading"
// line; a path read has 16 finite numbers in every matrix, and its JSON, as vantor-path
// json prints it, reads back to the same bytes.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "path_json.h"

namespace {

bool finite(const Matrix& m) {
    for (double v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Path path;
    const Status read = read_path_json(text, size, "fuzz.json", path);
    if (!read.ok()) {
        // One line, naming the file, with no byte a terminal would act on.
        const std::string& e = read.error;
        if (e.rfind("Error reading fuzz.json: ", 0) != 0) abort();
        for (unsigned char c : e)
            if (c < 0x20 || c == 0x7f) abort();
        return 0;
    }
    if (!finite(path.projection)) abort();
    std::string again = "{\"projection\": " + matrix_json(path.projection) + ", \"cameras\": [";
    for (size_t k = 0; k < path.cameras.size(); ++k) {
        if (!finite(path.cameras[k])) abort();
        again += (k ? "," : "") + matrix_json(path.cameras[k]);
    }
    again += "]}";
    Path back;
    if (!read_path_json(again.data(), again.size(), "again.json", back).ok()) abort();
    if (back.cameras.size() != path.cameras.size()) abort();
    if (memcmp(&back.projection, &path.projection, sizeof(Matrix)) != 0) abort();
    if (!path.cameras.empty() &&
        memcmp(back.cameras.data(), path.cameras.data(), path.cameras.size() * sizeof(Matrix)) != 0)
        abort();
    return 0;
}

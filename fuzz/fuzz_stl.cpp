// Fuzz target for the STL reader: any bytes, binary or text, must give a mesh that
// drawing can index, or one line of reason; never a crash, a sanitizer report or a
// hang. Read once as they are and once relative to a far offset.

#include <cstdint>
#include <string>

#include "mesh_check.h"
#include "stl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const double kFar[3] = {6378137, -1e6, 0.5};
    for (const double* offset : {static_cast<const double*>(nullptr), kFar}) {
        ReadMesh mesh;
        std::string error;
        const bool ok = parse_stl(reinterpret_cast<const char*>(data), size, offset, mesh, error);
        check_read(ok, mesh, error);
    }
    return 0;
}

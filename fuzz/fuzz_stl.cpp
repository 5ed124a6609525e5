// Fuzz target for the STL reader: any bytes, binary or text, must give a mesh that
// drawing can index, or one line of reason, from the reader alone and through
// parse_mesh; never a crash, a sanitizer report or a hang.

#include <cstdint>

#include "mesh_check.h"
#include "stl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_format(read_stl_mesh, data, size);
    (void)could_start_stl(reinterpret_cast<const char*>(data), size);
    return 0;
}

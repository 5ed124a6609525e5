// numbers: the PLY reader's number scans: those of number_scans.h, which it shares
// with the OBJ reader (see the bit-for-bit rule in ply_internal.h's map), and the
// scans by PLY type. Included by header.cpp and ascii.cpp.
#ifndef VANTOR_PLY_NUMBERS_H
#define VANTOR_PLY_NUMBERS_H

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "number_scans.h"
#include "ply_internal.h"

namespace ply_internal {

using namespace number_scans;

// A real of type T_FLOAT32 or T_FLOAT64 at p, scanned in its own type and handed to
// `store` (`limit` as for the fast scans).
template <typename Store>
VANTOR_HOT const char* scan_real_of(const char* p, PlyType type, Store store, std::string& scratch,
                                    const char* limit) {
    if (type == T_FLOAT32) {
        float f = 0;
        p = scan_real_fast(p, f, scratch, limit);
        store(f);
        return p;
    }
    double d = 0;
    p = scan_real_fast(p, d, scratch, limit);
    store(d);
    return p;
}

// A value of type `type` into a float: a real as scan_real_of reads it, an integer
// as the conversion to its type gives it (`limit` as for the fast scans).
VANTOR_HOT const char* scan_float_value(const char* p, PlyType type, float& out,
                                        std::string& scratch, const char* limit) {
    if (is_float_type(type))
        return scan_real_of(
            p, type, [&out](auto v) { out = static_cast<float>(v); }, scratch, limit);
    long v = 0;
    p = scan_long_fast(p, v, limit);
    out = static_cast<float>(integer_as(type, v));
    return p;
}

// Skips a property that is not used: one value, or a list with its count.
inline const char* skip_value(const char* p, const PlyProperty& prop, const char* limit) {
    if (!prop.is_list) return skip_token(p);
    long n;
    p = scan_long_fast(p, n, limit);
    for (long i = 0; p && i < n; ++i) p = skip_token(p);
    return p;
}

}  // namespace ply_internal

#endif

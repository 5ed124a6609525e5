// Test support for vantor-path's tests: running its binary, and playback files built
// from and read back into matrices.
#ifndef VANTOR_TEST_PATH_SUPPORT_H
#define VANTOR_TEST_PATH_SUPPORT_H

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

inline const std::string kPathTool = VANTOR_PATH_BIN;

typedef std::vector<double> Matrix;  // 16 doubles, column-major

// The bytes of a playback file holding `records` (the projection first).
inline std::string bytes_of(const std::vector<Matrix>& records) {
    std::string data;
    for (const Matrix& m : records) data.append(reinterpret_cast<const char*>(m.data()), 128);
    return data;
}

// The whole 128-byte records of a playback file's bytes.
inline std::vector<Matrix> records_of(const std::string& data) {
    std::vector<Matrix> records(data.size() / 128, Matrix(16));
    for (size_t k = 0; k < records.size(); ++k) memcpy(records[k].data(), &data[128 * k], 128);
    return records;
}

inline Matrix identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Runs vantor-path with `args` in directory `cwd` (empty: the current one).
inline ProcessResult run_path_tool(const std::vector<std::string>& args,
                                   const std::string& cwd = "") {
    std::vector<std::string> argv = {kPathTool};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, cwd);
}

#endif

// path_json: camera paths as JSON text, {"projection": [16 numbers], "cameras": [[16
// numbers], ...]}, both ways. The reader builds no document: it fills the path as the
// text is parsed, so that memory holds the text and the cameras and nothing else.
#ifndef VANTOR_PATH_JSON_H
#define VANTOR_PATH_JSON_H

#include <cstddef>
#include <string>

#include "camera_path.h"

// The least text a camera takes, "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],": the cameras of a
// JSON text need at most 128 / 34 bytes of memory per byte of text.
constexpr size_t kLeastJsonCameraBytes = 34;

// Reads the path that the JSON text `data` (of the file `where`) holds. Fails, with
// "Error reading <where>: <reason>", unless the text is one object of "projection" and
// "cameras" alone, each key once, each matrix 16 finite numbers, and nothing after it
// but white space (a NUL byte included).
Status read_path_json(const char* data, size_t size, const std::string& where, Path& path);

// "[16 numbers]", each in the shortest form that reads back to the same double.
std::string matrix_json(const Matrix& matrix);

#endif

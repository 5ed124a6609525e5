// status: the outcome of a step that can fail, shared by vantor-path's maths, readers and
// command line, and the short form of the numbers in the lines it prints.
#ifndef VANTOR_STATUS_H
#define VANTOR_STATUS_H

#include <cstdio>
#include <string>
#include <utility>

// Success, or the one line the program fails with ("Error..."), printed by path_main and
// nowhere else.
struct Status {
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};
inline Status success() {
    return {};
}
inline Status failure(std::string line) {
    return {std::move(line)};
}

// `v` as the lines of vantor-path print a number: six significant digits ("1.33333",
// "1e+06").
inline std::string number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.6g", v);
    return text;
}

#endif

// path_cli: vantor-path's command line. One table of commands (name, synopsis, options, the
// function that runs it) gives dispatch, `--help`, `COMMAND --help`, the suggestion for a
// mistyped command or option, `--version`, and both `--opt value` and `--opt=value`.
#ifndef VANTOR_PATH_CLI_H
#define VANTOR_PATH_CLI_H

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "status.h"

// An option of a command: it takes a value (`-n 5`, `--turns=2`), or is a flag that takes
// none (`--quiet`), whose value is then "".
struct Option {
    const char* name;   // "-n", "--elevation"
    const char* value;  // the value's name in the usage: "N", "DEG"; null for a flag
    bool required;      // shown without brackets; a command line without it is refused
    std::string help;   // one line for `COMMAND --help`
};

// A command line after the command's name: its files and the value of each option given
// (the last one when an option is given twice).
struct Arguments {
    std::vector<std::string> files;
    std::map<std::string, std::string> options;
    bool has(const std::string& option) const { return options.count(option) > 0; }
    const std::string& file() const { return files.front(); }
};

// A row of the table. Adding a command is adding a row.
struct Command {
    const char* name;      // "orbit"
    const char* operands;  // the files in the usage: "MESH.ply"
    size_t min_files, max_files;
    std::vector<Option> options;
    std::string description;  // lines of at most 88 characters, each ending in '\n'
    Status (*run)(const Arguments&);
};

// "vantor-path orbit MESH.ply -o OUT [-n N] ...": the command's synopsis, as every usage
// text shows it.
std::string synopsis(const Command& command);

// The text of `vantor-path --help` and of `vantor-path COMMAND --help`.
std::string usage(const std::vector<Command>& commands);
std::string command_usage(const Command& command);

// The value of `option` as a finite number in [low, high] (`open`: excluding the ends), or
// `fallback` when it is not given.
Status number_option(const Arguments& a, const std::string& option, double fallback, double low,
                     double high, bool open, double& value);
// The value of `option` as a whole number of at least `low`, or `fallback`.
Status count_option(const Arguments& a, const std::string& option, size_t fallback, size_t low,
                    size_t& value);

// Of `candidates`, the one `name` is most likely a mistyping of, or "" when none is close.
std::string closest(const std::string& name, const std::vector<std::string>& candidates);

// Writes `text` on standard output, flushed: "Error writing standard output: <reason>" when
// it does not all reach it (a full disk, a closed descriptor).
Status write_output(const std::string& text);

// Runs the command line `argv` against `commands`: prints the usage asked for, or runs the
// command; on failure prints its one line on standard error. Returns the exit status.
int path_main(const std::vector<Command>& commands, int argc, char** argv);

#endif

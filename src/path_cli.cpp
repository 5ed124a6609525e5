// path_cli: vantor-path's command line, driven by the table of commands: parsing a command's
// arguments, the usage texts, suggestions for mistyped names, --version, and the one place
// where failures are printed.

#include "path_cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "playback.h"
#include "standard_streams.h"

namespace {

const char kProgram[] = "vantor-path";

const char kHeading[] = "Usage: vantor-path COMMAND ...  (camera paths for vantor's playback)\n";

// The ways of asking for help, which every command takes as well.
bool is_help(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

// `text`'s lines, each after `indent`.
std::string indented(const std::string& text, const std::string& indent) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += indent + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

// The edit distance between a and b, a swap of neighbours counting as one edit
// (optimal string alignment).
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "; did you mean X?" when `name` is close to one of `candidates`, else "".
std::string suggestion(const std::string& name, const std::vector<std::string>& candidates) {
    const std::string near = closest(name, candidates);
    return near.empty() ? "" : "; did you mean " + near + "?";
}

// "-n N" as the usage shows an option, "--quiet" for a flag.
std::string given_form(const Option& option) {
    return option.value ? std::string(option.name) + " " + option.value : option.name;
}

const Option* find_option(const Command& command, const std::string& name) {
    for (const Option& option : command.options)
        if (name == option.name) return &option;
    return nullptr;
}

std::string unknown_option(const Command& command, const std::string& name) {
    std::vector<std::string> names = {"--help"};
    for (const Option& option : command.options) names.push_back(option.name);
    return "Error: unknown option " + name + " for " + command.name + suggestion(name, names) +
           " (vantor-path " + command.name + " --help lists the options)";
}

std::string file_count(size_t n) {
    if (n == 0) return "no file";
    if (n == 1) return "one file";
    return std::to_string(n) + " files";
}

// The option at args[i] and its value (the next argument, advancing `i`, or the text after
// its '='; a flag takes none) into `parsed`.
Status take_option(const Command& command, const std::vector<std::string>& args, size_t& i,
                   Arguments& parsed) {
    const std::string& arg = args[i];
    const size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const Option* option = find_option(command, name);
    if (!option) return failure(unknown_option(command, name));
    if (!option->value && equals != std::string::npos)
        return failure("Error: option " + name + " takes no value");
    if (!option->value)
        parsed.options[name] = "";
    else if (equals != std::string::npos)
        parsed.options[name] = arg.substr(equals + 1);
    else if (i + 1 < args.size())
        parsed.options[name] = args[++i];
    else
        return failure("Error: option " + arg + " needs a value");
    return success();
}

// The files and options after the command's name. `help` is set, and nothing else checked,
// when --help comes before anything wrong. An option takes the next argument as its value,
// even one that starts with '-' (a negative elevation), or the text after its '='.
Status parse_arguments(const Command& command, const std::vector<std::string>& args,
                       Arguments& parsed, bool& help) {
    help = false;
    bool options_ended = false;  // after "--" every argument is a file, even "-x.bin"
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended) {
            parsed.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (is_help(arg)) {
            help = true;
            return success();
        }
        if (arg.size() < 2 || arg[0] != '-') {
            parsed.files.push_back(arg);
            continue;
        }
        if (Status s = take_option(command, args, i, parsed); !s.ok()) return s;
    }
    const size_t files = parsed.files.size();
    if (files < command.min_files || files > command.max_files) {
        const std::string wanted = command.min_files == command.max_files
                                       ? file_count(command.min_files)
                                   : command.max_files == SIZE_MAX
                                       ? "at least " + file_count(command.min_files)
                                       : "at most " + file_count(command.max_files);
        return failure("Error: " + std::string(command.name) + " takes " + wanted + ", not " +
                       std::to_string(files) + " (vantor-path --help)");
    }
    for (const Option& option : command.options)
        if (option.required && !parsed.has(option.name))
            return failure("Error: " + std::string(command.name) + " needs " + given_form(option));
    return success();
}

// Descriptors 0, 1 and 2 that are closed are taken by /dev/null opened for reading, before
// any file is opened: no input or output file can then become standard output, and a
// write to a closed standard output fails (EBADF) as it should instead of vanishing.
void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = open("/dev/null", O_RDONLY);
            if (null >= 0 && null != fd) close(null);  // fd was taken meanwhile
        }
}

// Finds the command named `name` and runs it on `args`, or prints the usage asked for.
Status dispatch(const std::vector<Command>& commands, const std::string& name,
                const std::vector<std::string>& args) {
    if (name.empty()) return failure("Error: no command given (vantor-path --help lists them)");
    if (is_help(name)) {
        return write_output(usage(commands));
    }
    if (name == "--version") {
        return write_output(std::string(kProgram) + " " + VANTOR_VERSION + "\n");
    }
    std::vector<std::string> names = {"--help", "--version"};
    for (const Command& command : commands) {
        if (name != command.name) {
            names.push_back(command.name);
            continue;
        }
        Arguments arguments;
        bool help = false;
        if (Status parsed = parse_arguments(command, args, arguments, help); !parsed.ok())
            return parsed;
        if (!help) return command.run(arguments);
        return write_output(command_usage(command));
    }
    return failure("Error: unknown command " + name + suggestion(name, names) +
                   " (vantor-path --help lists them)");
}

}  // namespace

std::string synopsis(const Command& command) {
    std::string text = std::string(kProgram) + " " + command.name;
    if (*command.operands) text += std::string(" ") + command.operands;
    for (const Option& option : command.options) {
        const std::string given = given_form(option);
        text += option.required ? " " + given : " [" + given + "]";
    }
    return text;
}

std::string usage(const std::vector<Command>& commands) {
    const std::string record = std::to_string(kPlaybackRecordBytes);
    std::string text = kHeading;
    for (const Command& command : commands)
        text += "  " + synopsis(command) + "\n" + indented(command.description, "      ");
    text +=
        "  vantor-path COMMAND --help\n"
        "      The usage of COMMAND and what each of its options does.\n"
        "  vantor-path --help\n"
        "      This text (-h too).\n"
        "  vantor-path --version\n"
        "      The version of vantor-path.\n"
        "An option's value is the next argument (--turns 2) or follows an '=' (--turns=2).\n"
        "A playback file holds 16 native-endian doubles (" +
        record + " bytes) for the projection, then " + record +
        "\n"
        "bytes for every camera. Output files appear only when complete; on any failure "
        "vantor-path\n"
        "prints one line starting with \"Error\", writes nothing and exits with status 1.\n";
    return text;
}

std::string command_usage(const Command& command) {
    std::string text = "Usage: " + synopsis(command) + "\n" + indented(command.description, "  ");
    text += "Options:\n";
    size_t width = std::strlen("--help");
    for (const Option& option : command.options) width = std::max(width, given_form(option).size());
    for (const Option& option : command.options) {
        std::string given = given_form(option);
        given.resize(width, ' ');
        text += "  " + given + "  " + option.help + "\n";
    }
    text += "  " + std::string("--help").append(width - 6, ' ') + "  this text\n";
    return text;
}

Status number_option(const Arguments& a, const std::string& option, double fallback, double low,
                     double high, bool open, double& value) {
    auto it = a.options.find(option);
    value = fallback;
    if (it == a.options.end()) return success();
    const char* text = it->second.c_str();
    char* end = nullptr;
    errno = 0;
    value = strtod(text, &end);
    // ERANGE for a number too small for a double too: it is the 0 (or the tiny number)
    // that strtod gives, as a number too large is not.
    const bool overflow = errno == ERANGE && std::fabs(value) >= DBL_MIN;
    const bool in_range = open ? value > low && value < high : value >= low && value <= high;
    if (end == text || *end != '\0' || overflow || !std::isfinite(value) || !in_range)
        return failure("Error: " + option + " needs a number " + (open ? "between " : "from ") +
                       number(low) + (open ? " and " : " to ") + number(high) + ", not '" +
                       it->second + "'");
    return success();
}

Status count_option(const Arguments& a, const std::string& option, size_t fallback, size_t low,
                    size_t& value) {
    auto it = a.options.find(option);
    value = fallback;
    if (it == a.options.end()) return success();
    const std::string& text = it->second;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = strtoull(text.c_str(), &end, 10);
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' ||
        errno == ERANGE || n < low)
        return failure("Error: " + option + " needs a whole number of at least " +
                       std::to_string(low) + ", not '" + text + "'");
    value = static_cast<size_t>(n);
    return success();
}

std::string closest(const std::string& name, const std::vector<std::string>& candidates) {
    // Close: at most one edit in three letters (one at least), so that "orbt" finds
    // "orbit" and "turn" finds nothing.
    const size_t allowed = std::max<size_t>(1, name.size() / 3);
    std::string best;
    size_t best_distance = allowed + 1;
    for (const std::string& candidate : candidates) {
        const size_t d = edit_distance(name, candidate);
        if (d < best_distance) best = candidate, best_distance = d;
    }
    return best;
}

Status write_output(const std::string& text) {
    // A standard output closed at start-up is /dev/null now, so that no file took its
    // number; what is written there reaches no one, as if the descriptor were closed still.
    if (standard_descriptor_was_closed(STDOUT_FILENO))
        return failure(std::string("Error writing standard output: ") + strerror(EBADF));
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0)
        return failure(std::string("Error writing standard output: ") + strerror(errno));
    return success();
}

int path_main(const std::vector<Command>& commands, int argc, char** argv) {
    hold_standard_descriptors();
    // Out of memory anywhere (an -n of billions, say): the message is a constant, since
    // nothing may be allocated for it.
    const char* out_of_memory = nullptr;
    Status status;
    try {
        const std::string name = argc > 1 ? argv[1] : "";
        status = dispatch(commands, name,
                          std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
        // Whatever is still buffered must reach standard output too.
        errno = 0;
        if (status.ok() && (fflush(stdout) != 0 || ferror(stdout)))
            status = failure(std::string("Error writing standard output: ") +
                             strerror(errno ? errno : EIO));
    } catch (const std::bad_alloc&) {
        out_of_memory = "Error: not enough memory";
    } catch (const std::length_error&) {
        out_of_memory = "Error: not enough memory";
    }
    if (out_of_memory) {
        fprintf(stderr, "%s\n", out_of_memory);
        return 1;
    }
    if (status.ok()) return 0;
    fprintf(stderr, "%s\n", printable(status.error).c_str());
    return 1;
}

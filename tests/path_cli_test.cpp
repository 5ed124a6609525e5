// vantor-path's command line at its edges, in process over a table of its own: the names
// suggested for a mistyping (a swap of neighbours, two edits in a long name, none when too
// far), '=' on long options only, whole numbers and reals at the ends of what they take.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "path_cli.h"
#include "support.h"

namespace {

using table_rows::operator<<;

// What the table's one command was last run with.
Arguments g_ran;
// Grows over the whole program and is never reset, so a test compares it with the value it saw
// before its run.
int g_runs = 0;

Status record_run(const Arguments& a) {
    g_ran = a;
    ++g_runs;
    return success();
}

// Each row gives the command's name, the names of its files, the least and most files, its
// options, its help text and the function to run. An option holds its name, the label of its value
// (nullptr for a flag that takes none), whether it is required, and its help. The refusals below
// quote these labels, as in "orbit needs -o OUT".
const std::vector<Command> kCommands = {
    {"orbit",
     "MESH",
     1,
     1,
     {{"-o", "OUT", true, "the path written"},
      {"-n", "N", false, "cameras"},
      {"--elevation", "DEG", false, "the camera's height"},
      {"--quiet", nullptr, false, "no progress"}},
     "An orbit.\n",
     record_run},
    {"render", "MESH PATH", 2, 2, {{"-o", "DIR", true, "frames"}}, "Frames.\n", record_run},
};

struct CliRun {
    int status;
    std::string err;
};

// argv points into the strings of args, so the program name has to be inserted before the pointers
// are gathered, and args must not change until path_main returns. The count passed leaves out the
// closing null pointer, as for main.
CliRun run_cli(std::vector<std::string> args) {
    args.insert(args.begin(), "vantor-path");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_ran = Arguments();
    testing::internal::CaptureStderr();
    CliRun r;
    r.status = path_main(kCommands, static_cast<int>(args.size()), argv.data());
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

struct ClosestCase {
    std::string name;
    std::string typed;
    std::string suggested;  // "" for none
};

class Suggestions : public testing::TestWithParam<ClosestCase> {};

TEST_P(Suggestions, AreWithinAnEditInThreeLetters) {
    const std::vector<std::string> names = {"--help", "--version", "orbit", "smooth", "json",
                                            "bin",    "info",      "split", "join",   "render",
                                            "check",  "video",     "still", "sheet"};
    EXPECT_EQ(closest(GetParam().typed, names), GetParam().suggested);
}

// The rows fit one edit for each three letters, where a swap of neighbours is a single edit.
// "rendxx" has six letters and two edits and is matched; "orbxx" has five letters, which allow
// one, and is not. "ifno" is matched because its swap counts once: as two changed letters it would
// go past the limit for four.
const ClosestCase kClosestCases[] = {
    {"a_letter_missing", "orbt", "orbit"},
    {"neighbours_swapped", "obrit", "orbit"},
    {"neighbours_swapped_at_the_end", "rendre", "render"},
    {"a_swap_in_a_short_name", "ifno", "info"},
    {"two_edits_in_six_letters", "rendxx", "render"},
    {"two_swaps_in_nine_letters", "--vresoin", "--version"},
    {"three_edits_in_six_letters", "rexxxr", ""},
    {"two_edits_in_five_letters", "orbxx", ""},
    {"a_letter_too_many", "videoo", "video"},
    {"a_letter_changed_in_three", "jsn", "json"},
    {"far_from_all", "turn", ""},
    {"exact", "sheet", "sheet"},
    {"nothing", "", ""},
};
INSTANTIATE_TEST_SUITE_P(PathCli, Suggestions, testing::ValuesIn(kClosestCases), CaseName());

struct CommandLineCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error
};

class CommandLines : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLines, AreTakenOrRefusedWithOneLine) {
    const CommandLineCase& c = GetParam();
    const int runs = g_runs;
    const CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // A refusal must come before the command runs, and a success runs it exactly once.
    EXPECT_EQ(g_runs - runs, c.status == 0 ? 1 : 0);
}

// '=' splits off a value on long options only, so -n=5 is looked up as a whole and is unknown. A
// word after an option that takes a value is that value even with a leading dash, as with
// --elevation -30, and "-" alone counts as a file. Where -o=o.bin comes before --elevation=-30,
// the first is refused and only one line is printed.
const CommandLineCase kCommandLineCases[] = {
    {"a_transposed_command", {"robit", "m.ply", "-o", "o.bin"}, 1,
     "Error: unknown command robit; did you mean orbit? (vantor-path --help lists them)\n"},
    {"a_short_option_with_equals", {"orbit", "m.ply", "-o", "o.bin", "-n=5"}, 1,
     "Error: unknown option -n=5 for orbit (vantor-path orbit --help lists the options)\n"},
    {"a_short_option_before_a_long_one", {"orbit", "m.ply", "-o=o.bin", "--elevation=-30"}, 1,
     "Error: unknown option -o=o.bin for orbit (vantor-path orbit --help lists the options)\n"},
    {"a_flag_with_a_value", {"orbit", "m.ply", "-o", "o.bin", "--quiet=yes"}, 1,
     "Error: option --quiet takes no value\n"},
    {"a_value_missing_at_the_end", {"orbit", "m.ply", "-o", "o.bin", "-n"}, 1,
     "Error: option -n needs a value\n"},
    {"a_required_option_missing", {"orbit", "m.ply"}, 1, "Error: orbit needs -o OUT\n"},
    {"too_few_files", {"render", "m.ply", "-o", "d"}, 1,
     "Error: render takes 2 files, not 1 (vantor-path --help)\n"},
    {"a_lone_dash_is_a_file", {"orbit", "-", "-o", "o.bin"}, 0, ""},
    {"a_negative_value_after_its_option", {"orbit", "m.ply", "-o", "o.bin", "--elevation", "-30"},
     0, ""},
    {"a_mistyped_option_two_edits_away", {"orbit", "m.ply", "-o", "o.bin", "--elevtaoin", "3"}, 1,
     "Error: unknown option --elevtaoin for orbit; did you mean --elevation? (vantor-path orbit "
     "--help lists the options)\n"},
};
INSTANTIATE_TEST_SUITE_P(PathCli, CommandLines, testing::ValuesIn(kCommandLineCases), CaseName());

// Values stay text at this stage: "-3=0" is no number, yet the run succeeds, since record_run
// never turns it into one. An empty value after '=' is accepted too.
TEST(PathCli, TakesTheValueAfterTheFirstEquals) {
    ASSERT_EQ(run_cli({"orbit", "m.ply", "-o", "o.bin", "--elevation=-3=0"}).status, 0);
    EXPECT_EQ(g_ran.options["--elevation"], "-3=0");
    ASSERT_EQ(run_cli({"orbit", "m.ply", "-o", "o.bin", "--elevation=", "-n", "2", "-n", "7"}).status,
              0);
    EXPECT_EQ(g_ran.options["--elevation"], "");
    EXPECT_EQ(g_ran.options["-n"], "7");  // the last one given
    EXPECT_EQ(g_ran.files, std::vector<std::string>{"m.ply"});
}

struct NumberCase {
    std::string name;
    std::string text;
    bool ok;
    // Read only where ok is true; refused rows hold 0.
    double value;
};

class Reals : public testing::TestWithParam<NumberCase> {};

// As --fps takes them: from 0.01 to 1000, not only whole ones.
TEST_P(Reals, AreFiniteNumbersWithinTheirRange) {
    const NumberCase& c = GetParam();
    Arguments a;
    a.options["--fps"] = c.text;
    double value = -1;
    // 25 is the fallback, 0.01 and 1000 are the ends, and false keeps the ends in the range.
    const Status s = number_option(a, "--fps", 25, 0.01, 1000, false, value);
    ASSERT_EQ(s.ok(), c.ok) << s.error;
    if (c.ok)
        EXPECT_EQ(value, c.value);
    else
        EXPECT_EQ(s.error, "Error: --fps needs a number from 0.01 to 1000, not '" + c.text + "'");
}

const NumberCase kRealCases[] = {
    {"not_whole", "29.97", true, 29.97},
    {"the_least", "0.01", true, 0.01},
    {"the_most", "1000", true, 1000},
    {"an_exponent", "2.5e1", true, 25},
    {"just_below_the_least", "0.00999", false, 0},
    {"just_above_the_most", "1000.0001", false, 0},
    {"a_trailing_letter", "30fps", false, 0},
    {"a_trailing_blank", "30 ", false, 0},
    {"nothing", "", false, 0},
    {"not_a_number", "nan", false, 0},
    {"infinite", "inf", false, 0},
    {"too_large_for_a_double", "1e999", false, 0},
};
INSTANTIATE_TEST_SUITE_P(PathCli, Reals, testing::ValuesIn(kRealCases), CaseName());

TEST(PathCli, AnOpenRangeRefusesItsEnds) {
    Arguments a;
    double value;
    for (const char* text : {"0", "1"}) {
        a.options["--t"] = text;
        const Status s = number_option(a, "--t", 0.5, 0, 1, true, value);
        EXPECT_FALSE(s.ok()) << text;
        EXPECT_EQ(s.error, std::string("Error: --t needs a number between 0 and 1, not '") + text + "'");
    }
    // The value lies below the least normal double, where strtod may report a range error just as
    // it does for 1e999; it has to be accepted and must not become 0.
    a.options["--t"] = "1e-320";  // tiny, and no overflow
    EXPECT_TRUE(number_option(a, "--t", 0.5, 0, 1, true, value).ok());
    EXPECT_GT(value, 0);
    // Not given: the fallback.
    EXPECT_TRUE(number_option(Arguments(), "--t", 0.5, 0, 1, true, value).ok());
    EXPECT_EQ(value, 0.5);
}

class Counts : public testing::TestWithParam<NumberCase> {};

TEST_P(Counts, AreWholeNumbersOfAtLeastTheLeast) {
    const NumberCase& c = GetParam();
    Arguments a;
    a.options["-n"] = c.text;
    // Neither the fallback 48 nor a value in the table, so a success that stored nothing would
    // show.
    size_t value = 99;
    const Status s = count_option(a, "-n", 48, 1, value);
    ASSERT_EQ(s.ok(), c.ok) << s.error;
    if (c.ok)
        EXPECT_EQ(static_cast<double>(value), c.value);
    else
        EXPECT_EQ(s.error, "Error: -n needs a whole number of at least 1, not '" + c.text + "'");
}

// 2^64 - 1 is the largest 64-bit count and is taken; one more is refused, not wrapped round to 0.
// strtoull would accept a sign or a leading blank and turn "-5" into 2^64 - 5, so those rows hold
// the rule that digits alone are allowed.
const NumberCase kCountCases[] = {
    {"one", "1", true, 1},
    {"leading_zeros", "007", true, 7},
    {"the_largest", "18446744073709551615", true, 18446744073709551615.0},
    {"zero", "0", false, 0},
    {"past_the_largest", "18446744073709551616", false, 0},
    {"a_sign", "+5", false, 0},
    {"negative", "-5", false, 0},
    {"a_blank_before", " 5", false, 0},
    {"a_fraction", "5.0", false, 0},
    {"nothing", "", false, 0},
};
INSTANTIATE_TEST_SUITE_P(PathCli, Counts, testing::ValuesIn(kCountCases), CaseName());

}  // namespace

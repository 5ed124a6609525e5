// Slices of a path rendered on their own (render --part K/N, --part slurm, --frames), as
// the tasks of a cluster's job array render them into one folder, and check, which tells
// what such a folder lacks and the command that renders exactly that.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "path_support.h"
#include "support.h"

namespace {

using table_rows::operator<<;

const std::string kViewer = VANTOR_BIN;

typedef std::map<std::string, std::string> Folder;  // name to bytes

// Reads each listed file whole, so comparing two Folders with == compares names and bytes at once,
// and a stray file makes them differ just as a wrong frame does. The map keeps names sorted, which
// is why begin() and rbegin() serve as the first and last frame below.
Folder folder_of(const std::string& dir) {
    Folder f;
    for (const std::string& name : listing(dir)) f[name] = read_file(dir + "/" + name);
    return f;
}

// Padding to six digits makes the order of the names the order of the numbers up to 999999, as the
// sorted Folder needs: 9 gives frame-000009.png, which sorts before frame-000010.png.
std::string frame_name(size_t index) {
    char name[32];
    snprintf(name, sizeof name, "frame-%06zu.png", index);
    return name;
}

// The bundled orbit cut to its first `cameras` cameras, written to `file`.
void first_cameras(const std::string& file, size_t cameras) {
    // A path file holds one record more than it has cameras, hence cameras + 1: 5 cameras keep 6
    // records. The ASSERT below is why this helper returns void, as gtest's fatal assertions need.
    std::vector<Matrix> whole = records_of(read_file(kOrbit));
    whole.resize(cameras + 1);
    ASSERT_TRUE(write_file(file, bytes_of(whole)));
}

// The frames of one playback of the bundled orbit by the viewer, made once.
const Folder& orbit_frames() {
    // Shared by the tests of one process, so the viewer plays the orbit at the first call only.
    // Callers get a const reference and must copy it before cutting it down.
    static Folder frames;
    if (frames.empty()) {
        const std::string dir = make_temp_dir();
        ProcessResult r = run_process({kViewer, kKnot, kOrbit}, dir, 120);
        // EXPECT rather than ASSERT, because a function that returns a value cannot hold a fatal
        // assertion.
        EXPECT_EQ(r.status, 0) << r.err;
        frames = folder_of(dir);
    }
    return frames;
}

// ---------------------------------------------------------------------------
// --part K/N: every part of N, each in a folder of its own, together are the path's
// frames, each once
// ---------------------------------------------------------------------------

struct PartCase {
    // Names the case in the test's output.
    const char* name;
    size_t cameras;  // the first cameras of the bundled orbit
    size_t parts;    // N
};

// 48 frames split evenly into 1 and 2 parts but not into 7, and 5 frames in 8 parts must leave
// some parts empty.
const PartCase kPartCases[] = {
    {"one part", 48, 1},
    {"two parts", 48, 2},
    {"seven parts", 48, 7},
    {"more parts than frames", 5, 8},
};

class RenderPart : public testing::TestWithParam<PartCase> {};

// Renders each part into its own folder, gathers the frames in one map, and compares that map with
// the same stretch of the viewer's playback. A frame rendered twice, left out or drawn differently
// each fails a check of its own.
TEST_P(RenderPart, EveryPartTogetherIsEachFrameOfThePlaybackOnce) {
    const std::string dir = make_temp_dir(), path = dir + "/path.bin";
    first_cameras(path, GetParam().cameras);
    const size_t n = GetParam().parts;
    Folder all;
    for (size_t k = 0; k < n; ++k) {
        const std::string out = dir + "/" + std::to_string(k);
        ProcessResult r = run_path_tool({"render", kKnot, path, "-o", out, "--part",
                                         std::to_string(k) + "/" + std::to_string(n), "-j", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // A part beyond a shorter path renders nothing, and succeeds; one that renders
        // says which frames it wrote.
        const Folder part = folder_of(out);
        if (part.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            // substr(6) skips "frame-", and stoul drops the leading zeros and stops at the dot, so
            // frame-000024.png is reported as 24. These are numbers in the whole path, not within
            // the part.
            const std::string first = part.begin()->first, last = part.rbegin()->first;
            EXPECT_EQ(r.err, "Wrote " + out + " (frames " + std::to_string(std::stoul(first.substr(6))) +
                                 " to " + std::to_string(std::stoul(last.substr(6))) +
                                 ", 640x480)\n");
        }
        // With 5 cameras and 8 parts, parts 0 to 4 hold one frame each and parts 5 to 7 hold none.
        // Where there are at least as many cameras as parts, no part may be empty.
        EXPECT_EQ(part.empty(), k >= GetParam().cameras) << k;
        for (const auto& frame : part) {
            // insert keeps the first entry for a name and drops the second silently, so a frame in
            // two parts has to be caught before it.
            EXPECT_EQ(all.count(frame.first), 0u) << frame.first << " in two parts";
            all.insert(frame);
        }
    }
    // A copy, since the playback's frames are shared. For 5 cameras everything from
    // frame-000005.png on is erased; for all 48, find gives end() and nothing is erased.
    Folder expected = orbit_frames();
    expected.erase(expected.find(frame_name(GetParam().cameras)), expected.end());
    EXPECT_TRUE(all == expected);
    // No scratch folder is left beside the parts' folders.
    EXPECT_EQ(listing(dir).size(), n + 1);
}

INSTANTIATE_TEST_SUITE_P(Parts, RenderPart, testing::ValuesIn(kPartCases), CaseName());

// The parts run out of order, and the first of them finds no folder. Each has to add its frames
// without disturbing those already there, or the folder would differ from the playback.
TEST(RenderPart, AllIntoOneFolderMakeItAndFillItAsOneRender) {
    const std::string dir = make_temp_dir(), out = dir + "/frames";
    for (const char* part : {"2/3", "0/3", "1/3"}) {
        ProcessResult r = run_path_tool({"render", kKnot, kOrbit, "-o", out, "--part", part});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(folder_of(out) == orbit_frames());
    // check must agree that the three parts make a whole: no complaint, status 0 and the one line
    // that sums up the folder.
    ProcessResult r = run_path_tool({"check", out, "--path", kOrbit});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + ": all 48 frames of " + kOrbit + ", 640x480 RGB\n");
}

// The variables of a Slurm array task, set in this process for the tools it starts, and
// unset again.
struct ArrayTask {
    // Lives as long as the tools that should see the variables. The destructor also runs when an
    // ASSERT leaves the test early, so no later test inherits them.
    explicit ArrayTask(const std::map<std::string, std::string>& variables) : set(variables) {
        // The final 1 overwrites a value the variable already has, so the case's own value counts.
        for (const auto& v : set) setenv(v.first.c_str(), v.second.c_str(), 1);
    }
    ~ArrayTask() {
        for (const auto& v : set) unsetenv(v.first.c_str());
    }
    // Kept so that the destructor knows which names to unset.
    std::map<std::string, std::string> set;
};

// The part is the task id less the lowest id: 5 - 3 = 2, of 4 parts. At 12 frames a part it starts
// at 2 * 12 = 24.
TEST(RenderPart, SlurmTakesThePartFromTheArrayTasksVariables) {
    const std::string dir = make_temp_dir();
    // --array=3-6: task 5 is the third of four, frames 24 to 35 of 48.
    ArrayTask task({{"SLURM_ARRAY_TASK_ID", "5"},
                    {"SLURM_ARRAY_TASK_COUNT", "4"},
                    {"SLURM_ARRAY_TASK_MIN", "3"},
                    {"SLURM_ARRAY_TASK_MAX", "6"}});
    ProcessResult r = run_path_tool({"render", kKnot, kOrbit, "-o", dir + "/slurm", "--part",
                                     "slurm"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The array task's variables are still set here. The part given as 2/4 must yield the same
    // files as the one worked out from them.
    r = run_path_tool({"render", kKnot, kOrbit, "-o", dir + "/given", "--part", "2/4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Folder frames = folder_of(dir + "/slurm");
    EXPECT_EQ(frames.begin()->first, frame_name(24));
    EXPECT_EQ(frames.rbegin()->first, frame_name(35));
    EXPECT_TRUE(frames == folder_of(dir + "/given"));
}

// The folder exists already, with a stale frame 11 inside the range and a file that is no frame.
// The first must be replaced by the real frame, the second must survive.
TEST(RenderFrames, RendersExactlyThoseAndReplacesThemWhole) {
    const std::string dir = make_temp_dir(), out = dir + "/frames";
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    ASSERT_TRUE(write_file(out + "/" + frame_name(11), "a frame of another render"));
    ASSERT_TRUE(write_file(out + "/notes.txt", "mine"));
    ProcessResult r = run_path_tool({"render", kKnot, kOrbit, "-o", out, "--frames", "10-12"});
    ASSERT_EQ(r.status, 0) << r.err;
    Folder expected;
    // Only the three frames asked for are expected, so a render that wrote any other frame would
    // fail the comparison.
    for (size_t k : {10, 11, 12}) expected[frame_name(k)] = orbit_frames().at(frame_name(k));
    expected["notes.txt"] = "mine";
    EXPECT_TRUE(folder_of(out) == expected);
    // A single number stands for a range of one frame; 47 is also the last frame of the path, the
    // highest number allowed.
    r = run_path_tool({"render", kKnot, kOrbit, "-o", out, "--frames", "47"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out + "/" + frame_name(47)), orbit_frames().at(frame_name(47)));
    // Only the output folder is in dir, so no scratch folder is left beside it.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"frames"});
}

// One refused command line. The options follow a render command that is otherwise good, so the
// refusal can only come from them or from the variables.
struct SliceRefusal {
    const char* name;
    std::vector<std::string> options;
    std::map<std::string, std::string> variables;  // of the array task
    // The whole of stderr, compared exactly; the test adds the newline.
    const char* error;
};

// The cases sit at the edges of what is accepted. 3/3 is the first part too many, since parts
// count from 0, and 99999999999999999999 is more than 64 bits hold. Four tasks from 0 to 6 are ids
// 0, 2, 4 and 6, while consecutive ids would make seven. 40-48 goes one past frame 47.
const SliceRefusal kSliceRefusals[] = {
    {"a part past the last", {"--part", "3/3"}, {},
     "Error: --part needs K/N, the part K (from 0) of N parts, K below N, or slurm, not '3/3'"},
    {"no parts", {"--part", "0/0"}, {},
     "Error: --part needs K/N, the part K (from 0) of N parts, K below N, or slurm, not '0/0'"},
    {"a negative part", {"--part", "-1/4"}, {},
     "Error: --part needs K/N, the part K (from 0) of N parts, K below N, or slurm, not '-1/4'"},
    {"a part without its count", {"--part", "2"}, {},
     "Error: --part needs K/N, the part K (from 0) of N parts, K below N, or slurm, not '2'"},
    {"a part past what a number holds", {"--part", "1/99999999999999999999"}, {},
     "Error: --part needs K/N, the part K (from 0) of N parts, K below N, or slurm, not "
     "'1/99999999999999999999'"},
    {"slurm outside an array task", {"--part", "slurm"}, {},
     "Error: --part slurm needs SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT, as a task of "
     "sbatch --array has them"},
    {"slurm in an array with steps", {"--part", "slurm"},
     {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"},
      {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "6"}},
     "Error: --part slurm needs an array of consecutive task ids (as --array=0-7), not 4 tasks "
     "from 0 to 6"},
    {"frames backwards", {"--frames", "12-10"}, {},
     "Error: --frames needs FIRST-LAST, two frame numbers from 0 with FIRST at most LAST, not "
     "'12-10'"},
    {"frames that are not numbers", {"--frames", "a-b"}, {},
     "Error: --frames needs FIRST-LAST, two frame numbers from 0 with FIRST at most LAST, not "
     "'a-b'"},
    {"frames past the path", {"--frames", "40-48"}, {},
     "Error: --frames 40-48 goes past the path's last frame, 47"},
    {"both a part and frames", {"--part", "0/2", "--frames", "0-3"}, {},
     "Error: --part and --frames both say which frames to render; give one of them"},
};

class SliceRefuses : public testing::TestWithParam<SliceRefusal> {};

TEST_P(SliceRefuses, WithOneLineAndMakesNothing) {
    const std::string dir = make_temp_dir();
    // Most cases have an empty map, which sets nothing. The object has to outlive run_path_tool,
    // which starts the tool that reads the variables.
    ArrayTask task(GetParam().variables);
    std::vector<std::string> args = {"render", kKnot, kOrbit, "-o", dir + "/frames"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    ProcessResult r = run_path_tool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(GetParam().error) + "\n");
    EXPECT_EQ(r.out, "");
    // Not even the output folder may exist, so the options have to be refused before anything is
    // made.
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Options, SliceRefuses, testing::ValuesIn(kSliceRefusals), CaseName());

// ---------------------------------------------------------------------------
// check
// ---------------------------------------------------------------------------

// The first bytes of a PNG as far as its header chunk (all check reads), then `rest`.
std::string png_header(unsigned width, unsigned height, int color_type, const std::string& rest) {
    // The eight signature bytes of a PNG. None of them is zero, so building the string from a
    // literal keeps them all; the hex escape ends at P, which is no hex digit.
    std::string b = "\x89PNG\r\n\x1a\n";
    // Appends a number with its highest byte first, as PNG stores its integers: 640 is 0x280 and
    // becomes 00 00 02 80.
    auto be32 = [&b](unsigned v) {
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
    };
    // The length of the header's data: 4 bytes each for width and height, then 5 single bytes. It
    // counts neither the chunk's type nor its CRC.
    be32(13);
    b += "IHDR";
    be32(width);
    be32(height);
    // Eight bits per channel.
    b += static_cast<char>(8);
    // 2 is RGB and 6 is RGBA, the two kinds the cases use.
    b += static_cast<char>(color_type);
    // Compression, filter and interlace, all zero. The count is given because appending a literal
    // of zeros would stop at the first and add nothing.
    b += std::string(3, '\0');
    be32(0);  // the CRC, which check does not read
    return b + rest;
}

// A folder that starts out whole, the change that spoils it, and what check must then say. The
// commands go to stdout and the summary to stderr, so each is compared by itself.
struct CheckCase {
    const char* name;
    // The frames of a 10-frame path: each a header of 64x48 RGB unless this changes them.
    std::function<void(const std::string& frames)> spoil;
    std::vector<std::string> options;  // after "check FRAMES --path PATH"
    const char* out;                   // {F} the frames folder, {P} the path
    const char* error;                 // "" for none
};

// unlink must succeed, so a case cannot pass by naming a frame that was never there.
void remove_frames(const std::string& frames, std::initializer_list<size_t> which) {
    for (size_t k : which) ASSERT_EQ(unlink((frames + "/" + frame_name(k)).c_str()), 0);
}

// Neighbouring frames with the same fault share a line, while the summary counts frames: 0, 1, 4
// and 9 missing give three lines but "4 missing". The command repeats the mesh if --mesh gave one,
// quoted for the shell if it has a space, and otherwise says MESH. A single frame is still written
// as a range, as in 4-4.
const CheckCase kCheckCases[] = {
    {"all there", [](const std::string&) {}, {}, "{F}: all 10 frames of {P}, 64x48 RGB\n", ""},
    {"several missing ranges",
     [](const std::string& f) { remove_frames(f, {0, 1, 4, 9}); },
     {"--mesh", "/data/my mesh.ply"},
     "frames 0 to 1 are missing: vantor-path render '/data/my mesh.ply' {P} -o {F} --frames 0-1\n"
     "frame 4 is missing: vantor-path render '/data/my mesh.ply' {P} -o {F} --frames 4-4\n"
     "frame 9 is missing: vantor-path render '/data/my mesh.ply' {P} -o {F} --frames 9-9\n",
     "Error: {F} does not hold the 10 frames of {P} whole: 4 missing"},
    {"frames of the wrong size",
     [](const std::string& f) {
         // 2 and 3 are neighbours and 7 stands alone, so three wrong frames make two lines.
         for (size_t k : {2, 3, 7})
             ASSERT_TRUE(write_file(f + "/" + frame_name(k), png_header(640, 480, 2, "")));
     },
     {},
     "frames 2 to 3 are 640x480 RGB, not 64x48 RGB: vantor-path render MESH {P} -o {F} "
     "--frames 2-3\n"
     "frame 7 is 640x480 RGB, not 64x48 RGB: vantor-path render MESH {P} -o {F} --frames 7-7\n",
     "Error: {F} does not hold the 10 frames of {P} whole: 3 of another size or kind"},
    {"all of a size other than the one asked for",
     [](const std::string&) {},
     {"--size", "1920x1080"},
     "frames 0 to 9 are 64x48 RGB, not 1920x1080 RGB: vantor-path render MESH {P} -o {F} "
     "--frames 0-9\n",
     "Error: {F} does not hold the 10 frames of {P} whole: 10 of another size or kind"},
    {"frames of another kind and not PNGs",
     [](const std::string& f) {
         // Same size with an alpha channel: the kind alone is enough to make a frame wrong.
         ASSERT_TRUE(write_file(f + "/" + frame_name(5), png_header(64, 48, 6, "")));
         // A file without the PNG signature gets a line of its own wording, but is counted in the
         // summary with the frames of another size or kind.
         ASSERT_TRUE(write_file(f + "/" + frame_name(6), "half a frame"));
     },
     {},
     "frame 5 is 64x48 RGBA, not 64x48 RGB: vantor-path render MESH {P} -o {F} --frames 5-5\n"
     "frame 6 is not a PNG: vantor-path render MESH {P} -o {F} --frames 6-6\n",
     "Error: {F} does not hold the 10 frames of {P} whole: 2 of another size or kind"},
    {"extra frames",
     [](const std::string& f) {
         // The path ends at frame 9. Frames beyond it get no render command, as no camera exists
         // for them; their file names are given instead.
         for (size_t k : {10, 11, 20})
             ASSERT_TRUE(write_file(f + "/" + frame_name(k), png_header(64, 48, 2, "")));
         // Something missing and something extra together, so that the summary has to join the two
         // counts.
         remove_frames(f, {3});
     },
     {},
     "frame 3 is missing: vantor-path render MESH {P} -o {F} --frames 3-3\n"
     "frames 10 to 11 are beyond the path's 10 frames: frame-000010.png to frame-000011.png\n"
     "frame 20 is beyond the path's 10 frames: frame-000020.png\n",
     "Error: {F} does not hold the 10 frames of {P} whole: 1 missing and 3 beyond its end"},
    {"other files beside the frames",
     [](const std::string& f) {
         ASSERT_TRUE(write_file(f + "/notes.txt", "mine"));
         // Seven digits instead of six, so this is no frame name and check passes over it as it
         // does notes.txt.
         ASSERT_TRUE(write_file(f + "/frame-0000001.png", "not a frame name"));
     },
     {},
     "{F}: all 10 frames of {P}, 64x48 RGB\n",
     ""},
};

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, ListsEveryRunOfFramesThatIsNotRightWithItsCommand) {
    const std::string dir = make_temp_dir(), frames = dir + "/frames", path = dir + "/path.bin";
    // 11 records make a path of 10 cameras.
    ASSERT_TRUE(write_file(path, bytes_of(std::vector<Matrix>(11, identity()))));
    ASSERT_EQ(mkdir(frames.c_str(), 0777), 0);
    for (size_t k = 0; k < 10; ++k)
        ASSERT_TRUE(write_file(frames + "/" + frame_name(k), png_header(64, 48, 2, "pixels")));
    // Has to come after the loop that writes the good frames, which would otherwise put back what
    // the case spoils.
    GetParam().spoil(frames);
    std::vector<std::string> args = {"check", frames, "--path", path};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    ProcessResult r = run_path_tool(args);
    // The temporary folder's name is known only at run time, so the cases hold {F} and {P}. Each
    // loop searches from the start until no mark is left, which ends because the paths put in hold
    // no such mark.
    auto fill = [&](std::string text) {
        for (size_t at; (at = text.find("{F}")) != std::string::npos;) text.replace(at, 3, frames);
        for (size_t at; (at = text.find("{P}")) != std::string::npos;) text.replace(at, 3, path);
        return text;
    };
    EXPECT_EQ(r.out, fill(GetParam().out));
    const std::string error = GetParam().error;
    // An empty error stands for success: nothing on stderr and status 0. Any other means that line
    // and status 1.
    EXPECT_EQ(r.err, error.empty() ? "" : fill(error) + "\n");
    EXPECT_EQ(r.status, error.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Frames, Check, testing::ValuesIn(kCheckCases), CaseName());

// Takes the printed commands at their word: makes gaps, runs each command as printed, and expects
// the folder to match the playback byte for byte.
TEST(Check, ThePrintedCommandsRenderWhatIsMissing) {
    const std::string dir = make_temp_dir(), frames = dir + "/frames";
    ASSERT_EQ(run_path_tool({"render", kKnot, kOrbit, "-o", frames}).status, 0);
    // Three runs: 0 alone at the start, 5 to 7 in the middle, and 47 alone at the end.
    for (size_t k : {0, 5, 6, 7, 47}) ASSERT_EQ(unlink((frames + "/" + frame_name(k)).c_str()), 0);
    ProcessResult r = run_path_tool({"check", frames, "--path", kOrbit, "--mesh", kKnot});
    ASSERT_EQ(r.status, 1);
    // Each line's command, after its ": ", run as the shell would run it.
    size_t lines = 0;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.out.substr(at, end - at);
        const std::string command = line.substr(line.find(": ") + 2);
        // rfind from position 0 can only match at the start, so this tests for a prefix.
        ASSERT_EQ(command.rfind("vantor-path ", 0), 0u) << line;
        // Only the program's name is swapped, for the path of the tool under test; the shell
        // parses the rest, with its quoting, as it was printed.
        ProcessResult run = run_process(
            {"/bin/sh", "-c", kPathTool + command.substr(std::string("vantor-path").size())});
        ASSERT_EQ(run.status, 0) << line << ": " << run.err;
        ++lines;
    }
    // Without this count the test could pass the loop without having run a single command.
    EXPECT_EQ(lines, 3u);
    EXPECT_TRUE(folder_of(frames) == orbit_frames());
    EXPECT_EQ(run_path_tool({"check", frames, "--path", kOrbit}).status, 0);
}

// A folder that does not exist is reported like an empty one, as a single run of 48 missing
// frames, and not as an error about the folder.
TEST(Check, AFolderNotMadeYetLacksEveryFrame) {
    const std::string dir = make_temp_dir();
    ProcessResult r = run_path_tool({"check", dir + "/frames", "--path", kOrbit});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "frames 0 to 47 are missing: vantor-path render MESH " + kOrbit + " -o " +
                         dir + "/frames --frames 0-47\n");
    EXPECT_EQ(r.err, "Error: " + dir + "/frames does not hold the 48 frames of " + kOrbit +
                         " whole: 48 missing\n");
}

// ---------------------------------------------------------------------------
// join: every part not there or not rendered named at once; frames of one size and kind
// ---------------------------------------------------------------------------

// A 12-camera path split into 4 parts of 3 in D/parts, each part's folder holding PNG
// headers of 64x48 RGB as its frames (join reads no more of them).
void make_parts(const std::string& dir) {
    // 13 records make 12 cameras, which split deals out as 4 parts of 3.
    ASSERT_TRUE(write_file(dir + "/path.bin", bytes_of(std::vector<Matrix>(13, identity()))));
    ProcessResult r =
        run_path_tool({"split", dir + "/path.bin", "--parts", "4", "-o", dir + "/parts"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < 4; ++i) {
        char name[64];
        // The name carries the part's number and the path's frame it starts at: part 2 is
        // part-0002-of-0004-from-000006.
        snprintf(name, sizeof name, "%s/parts/part-%04zu-of-0004-from-%06zu", dir.c_str(), i, 3 * i);
        ASSERT_EQ(mkdir(name, 0777), 0);
        // Frames are numbered from 0 within each part. The trailing text is the number in the
        // whole path, 3 * 2 + 1 = 7 for frame 1 of part 2, so no two files are alike.
        for (size_t k = 0; k < 3; ++k)
            ASSERT_TRUE(write_file(std::string(name) + "/" + frame_name(k),
                                   png_header(64, 48, 2, std::to_string(3 * i + k))));
    }
}

// Gives the folder of a part's frames, by the same pattern as make_parts; with ".bin" added it is
// the part's path file beside that folder.
std::string part_path(const std::string& dir, size_t i) {
    char name[64];
    snprintf(name, sizeof name, "/parts/part-%04zu-of-0004-from-%06zu", i, 3 * i);
    return dir + name;
}

struct JoinCase {
    const char* name;
    std::function<void(const std::string& dir)> spoil;
    const char* error;  // {D} the test's folder
};

// Each case breaks more than one part or frame, and the one error has to name them all instead of
// stopping at the first.
const JoinCase kJoinCases[] = {
    {"several parts missing",
     [](const std::string& d) {
         // Only the path files go; the frames folders stay, and the parts still count as missing.
         for (size_t i : {0, 2, 3}) ASSERT_EQ(unlink((part_path(d, i) + ".bin").c_str()), 0);
     },
     "Error: parts 0, 2 and 3 of 4 are missing"},
    {"several parts not rendered whole",
     [](const std::string& d) {
         // The other way round: part 1 keeps its path file but loses its frames folder, which is
         // not empty and so needs rm -r.
         ASSERT_EQ(system(("rm -r " + part_path(d, 1)).c_str()), 0);
         // Frame 2 of part 3 is frame 3 * 3 + 2 = 11 of the path, and the error gives both
         // numbers.
         ASSERT_EQ(unlink((part_path(d, 3) + "/" + frame_name(2)).c_str()), 0);
     },
     "Error: parts 1 and 3 of 4 are not rendered whole: part {D}/parts/"
     "part-0001-of-0004-from-000003.bin has no frames folder {D}/parts/"
     "part-0001-of-0004-from-000003 (not rendered yet?); frame 11 is missing: {D}/parts/"
     "part-0003-of-0004-from-000009 has no frame-000002.png (the part is incomplete)"},
    {"frames of another size",
     [](const std::string& d) {
         // The three frames of part 2 are frames 6 to 8 of the path, reported as one run.
         for (size_t k = 0; k < 3; ++k)
             ASSERT_TRUE(write_file(part_path(d, 2) + "/" + frame_name(k),
                                    png_header(640, 480, 2, "")));
         // The first frame is itself an odd one, so the size and kind expected of all cannot
         // simply be read from frame 0.
         ASSERT_TRUE(write_file(part_path(d, 0) + "/" + frame_name(0), png_header(64, 48, 6, "")));
     },
     "Error: the frames are not all 64x48 RGB: frame 0 64x48 RGBA, frames 6 to 8 640x480 RGB "
     "(parts rendered with other frame sizes or backgrounds?)"},
};

class JoinNames : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinNames, EveryPartOrFrameThatKeepsItFromJoiningAndMovesNothing) {
    const std::string dir = make_temp_dir();
    make_parts(dir);
    GetParam().spoil(dir);
    // Taken after the spoiling, so that any difference afterwards is join's doing.
    const std::vector<std::string> before = listing(dir + "/parts");
    ProcessResult r = run_path_tool({"join", dir + "/parts", "-o", dir + "/frames"});
    EXPECT_EQ(r.status, 1);
    std::string expected = GetParam().error;
    for (size_t at; (at = expected.find("{D}")) != std::string::npos;) expected.replace(at, 3, dir);
    EXPECT_EQ(r.err, expected + "\n");
    EXPECT_EQ(listing(dir + "/parts"), before);
    // Neither the output folder nor a scratch folder may be left by a join that was refused.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"parts", "path.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Parts, JoinNames, testing::ValuesIn(kJoinCases), CaseName());

// The same parts unspoiled, which shows that the refusals above come from the spoiling. 4 parts of
// 3 make 12 frames.
TEST(JoinNames, NothingWhenThePartsAreWholeAndAlike) {
    const std::string dir = make_temp_dir();
    make_parts(dir);
    ProcessResult r = run_path_tool({"join", dir + "/parts", "-o", dir + "/frames"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir + "/frames").size(), 12u);
}

// ---------------------------------------------------------------------------
// video --frames-from: the frames of a cluster's tasks encoded once they are whole
// ---------------------------------------------------------------------------

TEST(VideoFromFrames, EncodesEveryFrameOfTheFolderOnceItIsWhole) {
    const std::string dir = make_temp_dir(), frames = dir + "/frames";
    for (const char* part : {"0/2", "1/2"})
        ASSERT_EQ(run_path_tool({"render", kKnot, kOrbit, "-o", frames, "--part", part}).status, 0);
    // Once with the path to check against and once with the frames alone. The second run writes
    // over the first one's video.
    for (const std::vector<std::string>& path : {std::vector<std::string>{"--path", kOrbit},
                                                  std::vector<std::string>{}}) {
        std::vector<std::string> args = {"video", "--frames-from", frames, "-o", dir + "/v.mp4",
                                         "--fps", "24"};
        args.insert(args.end(), path.begin(), path.end());
        ProcessResult r = run_path_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // -count_frames makes ffprobe decode the stream and count, so 48 is the number of frames
        // really in the video and not a figure from its header.
        ProcessResult probe = run_process(
            {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
             "-show_entries", "stream=width,height,r_frame_rate,nb_read_frames", "-of",
             "default=noprint_wrappers=1", dir + "/v.mp4"});
        EXPECT_EQ(probe.out, "width=640\nheight=480\nr_frame_rate=24/1\nnb_read_frames=48\n");
    }
    // The frames stay, and nothing else is left beside them.
    EXPECT_TRUE(folder_of(frames) == orbit_frames());
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"frames", "v.mp4"}));
}

struct VideoFromFramesRefusal {
    const char* name;
    std::vector<std::string> args;  // after "video -o V.mp4"; {F} the frames, {P} the path
    const char* error;
};

// The folder holds frames 0 to 9 without 4 and 5. Without a path the last frame sets the length,
// so 2 of 10 are missing; the path has 12 cameras, so 10 and 11 are missing too, which makes 4 of
// 12.
const VideoFromFramesRefusal kVideoFromFramesRefusals[] = {
    {"a gap without a path",
     {"--frames-from", "{F}"},
     "Error: {F} does not hold the 10 frames from frame-000000.png whole: 2 missing; "
     "vantor-path check {F} lists them"},
    {"frames missing at the path's end",
     {"--frames-from", "{F}", "--path", "{P}"},
     "Error: {F} does not hold the 12 frames of {P} whole: 4 missing; vantor-path check {F} "
     "--path {P} lists them"},
    {"a mesh beside the frames",
     {"mesh.ply", "--frames-from", "{F}"},
     "Error: --frames-from gives the frames, so video takes no mesh beside it"},
    {"a size beside the frames",
     {"--frames-from", "{F}", "--size", "64x48"},
     "Error: --size says how to render, and --frames-from gives the frames rendered"},
    {"neither mesh nor frames", {}, "Error: video needs MESH, or --frames-from FRAMES"},
};

class VideoFromFramesRefuses : public testing::TestWithParam<VideoFromFramesRefusal> {};

TEST_P(VideoFromFramesRefuses, WithOneLineBeforeEncoding) {
    const std::string dir = make_temp_dir(), frames = dir + "/frames", path = dir + "/path.bin";
    ASSERT_TRUE(write_file(path, bytes_of(std::vector<Matrix>(13, identity()))));
    ASSERT_EQ(mkdir(frames.c_str(), 0777), 0);
    for (size_t k = 0; k < 10; ++k)
        if (k != 4 && k != 5) {
            ASSERT_TRUE(write_file(frames + "/" + frame_name(k), png_header(64, 48, 2, "")));
        }
    auto fill = [&](std::string text) {
        for (size_t at; (at = text.find("{F}")) != std::string::npos;) text.replace(at, 3, frames);
        for (size_t at; (at = text.find("{P}")) != std::string::npos;) text.replace(at, 3, path);
        return text;
    };
    std::vector<std::string> args = {"video", "-o", dir + "/v.mp4"};
    // The marks can stand in the arguments as well as in the error, so both go through fill.
    for (const std::string& a : GetParam().args) args.push_back(fill(a));
    ProcessResult r = run_path_tool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fill(GetParam().error) + "\n");
    // No v.mp4, whole or begun, and no scratch file.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"frames", "path.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Options, VideoFromFramesRefuses,
                         testing::ValuesIn(kVideoFromFramesRefusals), CaseName());

}  // namespace

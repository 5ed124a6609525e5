// vantor-path split, join, render and video: parts of a path rendered by real viewer
// processes, joined back into the frames of one playback; the refusals of join; failed
// parts; and the MP4 that ffmpeg makes, read back by ffprobe.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "path_support.h"
#include "render.h"
#include "support.h"

namespace {

using table_rows::operator<<;

const std::string kViewer = VANTOR_BIN;

// The files of a folder, name to bytes.
typedef std::map<std::string, std::string> Folder;

// Keys each listed file by its name, with its bytes as the value. Comparing two Folders with ==
// therefore checks both the set of names and the contents, and the map keeps the names in string
// order. It does not go into subfolders; tree_of does that.
Folder folder_of(const std::string& dir) {
    Folder f;
    for (const std::string& name : listing(dir)) f[name] = read_file(dir + "/" + name);
    return f;
}

// A folder that is already there counts as a failure, since mkdir refuses it. ASSERT returns from
// this helper and not from the test that called it, so after a failure the caller carries on with
// its next line.
void make_dir(const std::string& dir) {
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0) << dir;
}

// Plays `path` of `mesh` with the viewer in `dir`, as one process.
void play(const std::string& mesh, const std::string& path, const std::string& dir) {
    // The viewer runs with `dir` as its working directory, and its frames land there. A relative
    // `path` is resolved from there too, which SplitJoin uses when it passes "../" and a part's
    // name.
    ProcessResult r = run_process({kViewer, mesh, path}, dir, 120);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The frames of one playback of the bundled orbit, made once.
const Folder& orbit_frames() {
    // Kept for the life of the process, so the tests that compare with the bundled orbit share one
    // playback. A caller that wants to trim the frames must copy them first, as SplitJoin does. If
    // a playback left no frame at all, the next call would play it again.
    static Folder frames;
    if (frames.empty()) {
        const std::string dir = make_temp_dir();
        play(kKnot, kOrbit, dir);
        frames = folder_of(dir);
    }
    return frames;
}

// Six padded digits make the string order of the names the order of the frames, up to frame
// 999999: index 48 gives frame-000048.png. SplitJoin depends on this when it erases everything
// from one name to the end of the map. The buffer holds even a 20-digit index: 6 + 20 + 4
// characters and the final null are 31.
std::string frame_name(size_t index) {
    char name[32];
    snprintf(name, sizeof name, "frame-%06zu.png", index);
    return name;
}

// An orbit of the knot with `cameras` cameras, written to `file`.
void orbit(const std::string& file, size_t cameras) {
    ProcessResult r = run_path_tool({"orbit", kKnot, "-o", file, "-n", std::to_string(cameras)});
    ASSERT_EQ(r.status, 0) << r.err;
}

// ---------------------------------------------------------------------------
// split, then join
// ---------------------------------------------------------------------------

TEST(Split, NamesSayEachPartsOrderAndFirstFrame) {
    const std::string dir = make_temp_dir();
    ProcessResult r = run_path_tool({"split", kOrbit, "--parts", "7", "-o", dir + "/parts"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // 48 cameras: six parts of 7, then one of 6.
    EXPECT_EQ(listing(dir + "/parts"),
              (std::vector<std::string>{
                  "part-0000-of-0007-from-000000.bin", "part-0001-of-0007-from-000007.bin",
                  "part-0002-of-0007-from-000014.bin", "part-0003-of-0007-from-000021.bin",
                  "part-0004-of-0007-from-000028.bin", "part-0005-of-0007-from-000035.bin",
                  "part-0006-of-0007-from-000042.bin"}));
    // The projection and 6 cameras, then the 32-byte trailer that tells join which path the
    // part comes from, shorter than a record, so that the viewer plays the part as it is.
    EXPECT_EQ(read_file(dir + "/parts/part-0006-of-0007-from-000042.bin").size(), 7u * 128 + 32);
}

// Names sort as their parts follow each other, past 9999 parts too (as ls and a shell's
// glob list them for parallel or a job array).
TEST(Split, NamesSortInTheirOrderPastTenThousandParts) {
    for (size_t count : {9999u, 10000u, 10001u, 123456u}) {
        std::vector<std::string> names;
        for (size_t i = 0; i < count; ++i) names.push_back(part_name(i, count, i));
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << count;
    }
    EXPECT_EQ(part_name(10000, 10001, 10000), "part-10000-of-10001-from-010000");
    EXPECT_EQ(part_name(3, 16, 480), "part-0003-of-0016-from-000480");
}

struct Message {
    const char* name;
    std::vector<std::string> argv;  // {T} vantor-path, {V} vantor, {K} the knot, {O} the orbit
    const char* error;              // the whole of standard error
};

const Message kMessages[] = {
    {"a newline and an escape in VANTOR_FRAME_SIZE, for render",
     {"/usr/bin/env", "VANTOR_FRAME_SIZE=12\n\x1b[31m", "{T}", "render", "{K}", "{O}", "-o",
      "frames"},
     "Error: VANTOR_FRAME_SIZE is '12\\n\\x1b[31m': expected WIDTHxHEIGHT, two whole numbers of "
     "at least 1, such as 1920x1080\n"},
    {"a newline and an escape in VANTOR_FRAME_SIZE, for the viewer",
     {"/usr/bin/env", "VANTOR_FRAME_SIZE=12\n\x1b[31m", "{V}", "{K}", "{O}"},
     "Error: VANTOR_FRAME_SIZE is '12\\n\\x1b[31m': expected WIDTHxHEIGHT, two whole numbers of "
     "at least 1, such as 1920x1080\n"},
    {"a newline in --size",
     {"{T}", "video", "{K}", "-o", "v.mp4", "--size", "1\n2"},
     "Error: --size is '1\\n2': expected WIDTHxHEIGHT, two whole numbers of at least 1, such as "
     "1920x1080\n"},
    {"an escape in a file name",
     {"{T}", "info", "none\x1b]0;title\x07"},
     "Error opening none\\x1b]0;title\\x07\n"},
    {"a file named as an option after --",
     {"{T}", "info", "--", "-none.bin"},
     "Error opening -none.bin\n"},
};

class Messages : public testing::TestWithParam<Message> {};

// One line each, whatever the values echoed hold: nothing they hold starts a line of its
// own or reaches the terminal as a command.
TEST_P(Messages, AreOneLineOfPrintableText) {
    const std::string dir = make_temp_dir();
    std::vector<std::string> argv;
    for (std::string a : GetParam().argv) {
        const std::pair<const char*, std::string> words[] = {
            {"{T}", kPathTool}, {"{V}", kViewer}, {"{K}", kKnot}, {"{O}", kOrbit}};
        for (const auto& w : words)
            if (a == w.first) a = w.second;
        argv.push_back(a);
    }
    ProcessResult r = run_process(argv, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, GetParam().error);
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Values, Messages, testing::ValuesIn(kMessages), CaseName());

// The second split asks for another number of parts, so its names would differ from the first's
// and nothing would be overwritten: without the refusal the folder would hold five files from two
// splits. The count of 2 at the end shows that the refusal came before any part was written.
TEST(Split, RefusesAFolderThatHoldsPartsAlready) {
    const std::string dir = make_temp_dir();
    ASSERT_EQ(run_path_tool({"split", kOrbit, "--parts", "2", "-o", dir}).status, 0);
    ProcessResult r = run_path_tool({"split", kOrbit, "--parts", "3", "-o", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + dir +
                         " already holds parts (part-0000-of-0002-from-000000.bin); split into a "
                         "folder of its own\n");
    EXPECT_EQ(listing(dir).size(), 2u);
}

TEST(Split, APathWithNoCameraIsOneEmptyPart) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/empty.bin", bytes_of({identity()})));
    ProcessResult r =
        run_path_tool({"split", dir + "/empty.bin", "--parts", "4", "-o", dir + "/p"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir + "/p"), std::vector<std::string>{"part-0000-of-0001-from-000000.bin"});
    const std::string part = read_file(dir + "/p/part-0000-of-0001-from-000000.bin");
    EXPECT_EQ(part.substr(0, 128), bytes_of({identity()}));
    EXPECT_EQ(part.substr(128, 16), std::string("vantor part of\n\0", 16));
    EXPECT_EQ(part.size(), 128u + 32);
}

// One bad command line for split and the whole error line it must give, without the line's end.
struct SplitRefusal {
    const char* name;
    std::vector<std::string> args;  // after "split"; @ stands for the test's folder
    const char* error;              // @ as in args
};

const SplitRefusal kSplitRefusals[] = {
    {"a path that is not there",
     {"@/none.bin", "--parts", "2", "-o", "@/parts"},
     "Error opening @/none.bin"},
    {"a path of a partial record",
     {"@/short.bin", "--parts", "2", "-o", "@/parts"},
     "Error reading @/short.bin: 200 bytes is not a positive multiple of 128 (a projection and "
     "128 bytes a camera)"},
    {"no parts",
     {"@/path.bin", "--parts", "0", "-o", "@/parts"},
     "Error: --parts needs a whole number of at least 1, not '0'"},
    {"no --parts", {"@/path.bin", "-o", "@/parts"}, "Error: split needs --parts K"},
    {"a folder that is a file",
     {"@/path.bin", "--parts", "2", "-o", "@/path.bin"},
     "Error: cannot make the folder @/path.bin: File exists"},
};

class SplitRefuses : public testing::TestWithParam<SplitRefusal> {};

// Each case runs in a fresh folder that holds one good path and one broken one, whether or not its
// arguments use both. The final listing must show just these two files, so a parts folder made
// before the refusal would fail the test.
TEST_P(SplitRefuses, WithItsErrorLineAndWritesNothing) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/path.bin", read_file(kOrbit)));
    // One whole record of 128 bytes and 72 bytes of a second.
    ASSERT_TRUE(write_file(dir + "/short.bin", std::string(200, '\0')));
    std::vector<std::string> args = {"split"};
    for (std::string a : GetParam().args) {
        // In the arguments @ counts just as the first character; in the expected error it is
        // replaced wherever it stands.
        if (a[0] == '@') a = dir + a.substr(1);
        args.push_back(a);
    }
    ProcessResult r = run_path_tool(args);
    EXPECT_EQ(r.status, 1);
    std::string expected = GetParam().error;
    // The search starts again from the front after each replacement, so the loop ends because the
    // folder's path has no @ of its own.
    for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, dir);
    EXPECT_EQ(r.err, expected + "\n");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"path.bin", "short.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Arguments, SplitRefuses, testing::ValuesIn(kSplitRefusals), CaseName());

struct SplitCase {
    const char* name;
    size_t cameras;  // the first cameras of the bundled orbit (48 in all)
    size_t parts;    // asked for
    size_t written;  // parts written: no more than there are cameras
};

// The first three cases use the whole orbit, evenly divided by 1 and 2 but not by 7. The last asks
// for 8 parts of 5 cameras and gets 5 parts of one camera each, as no part is left empty when
// there are cameras.
const SplitCase kSplits[] = {
    {"one part", 48, 1, 1},
    {"two parts", 48, 2, 2},
    {"seven parts", 48, 7, 7},
    {"more parts than cameras", 5, 8, 5},
};

class SplitJoin : public testing::TestWithParam<SplitCase> {};

// Follows the whole recipe: split a path, play each part by itself in its own folder, join the
// folders, and compare with a single playback. On the way it checks how the cameras are shared out
// and that the names agree with the contents, since join has to place the frames by those names.
TEST_P(SplitJoin, GivesTheFramesOfOnePlaybackByteForByte) {
    const std::string dir = make_temp_dir(), parts = dir + "/parts";
    const size_t cameras = GetParam().cameras;
    std::vector<Matrix> whole = records_of(read_file(kOrbit));
    // One more record than cameras, because record 0 is the projection: 5 cameras keep records 0
    // to 5.
    whole.resize(cameras + 1);
    ASSERT_TRUE(write_file(dir + "/path.bin", bytes_of(whole)));
    ProcessResult r = run_path_tool(
        {"split", dir + "/path.bin", "--parts", std::to_string(GetParam().parts), "-o", parts});
    ASSERT_EQ(r.status, 0) << r.err;

    // Consecutive runs of the cameras, as even as whole cameras allow, earlier ones longer,
    // each with the path's projection.
    const std::vector<std::string> names = listing(parts);
    ASSERT_EQ(names.size(), GetParam().written);
    std::vector<Matrix> joined;
    // SIZE_MAX stands for no part before this one, so the first part's length is not compared with
    // anything. last_first ends as the first frame of the last part, 42 for seven parts of 48
    // cameras.
    size_t before = SIZE_MAX, last_first = 0;
    for (const std::string& name : names) {
        const std::vector<Matrix> records = records_of(read_file(parts + "/" + name));
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0], whole[0]) << name;
        const size_t count = records.size() - 1;
        // A part is as long as the one before it or one camera shorter, as in 7, 7, 7, 7, 7, 7, 6.
        if (before != SIZE_MAX) {
            EXPECT_TRUE(count == before || count + 1 == before) << name;
        }
        before = count;
        char expected[64];
        // The part's position is the distance between its address and that of the first name,
        // which works because `name` is a reference into the vector and not a copy. joined.size()
        // is read before this part's cameras are added, so it is the number of cameras in the
        // earlier parts, and with that the part's first frame.
        snprintf(expected, sizeof expected, "part-%04zu-of-%04zu-from-%06zu.bin",
                 static_cast<size_t>(&name - &names[0]), names.size(), joined.size());
        EXPECT_EQ(name, expected);
        last_first = joined.size();
        joined.insert(joined.end(), records.begin() + 1, records.end());

        // Each part rendered as the recipe does: in a folder of the part's name.
        const std::string frames = parts + "/" + name.substr(0, name.size() - 4);
        // The folder's name is the part's name without its four characters ".bin", which is where
        // join looks for the frames. The playback file is then one level up from the viewer's
        // working directory.
        make_dir(frames);
        play(kKnot, "../" + name, frames);
    }
    // Without the projections, the parts put end to end must give back the path's cameras in
    // order, with none lost, doubled or changed.
    EXPECT_EQ(joined, std::vector<Matrix>(whole.begin() + 1, whole.end()));

    // The last part's first frame, whose file join moves by renaming it.
    struct stat before_join, after_join;
    // The file's inode is noted now because join takes the parts' frames folders away, and this
    // path with them.
    const std::string last = names.back().substr(0, names.back().size() - 4);
    ASSERT_EQ(stat((parts + "/" + last + "/frame-000000.png").c_str(), &before_join), 0);
    r = run_path_tool({"join", parts, "-o", dir + "/frames"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // A copy, as the frames behind orbit_frames are shared with other tests and must stay whole.
    Folder expected = orbit_frames();
    // Drops the frames past the shortened path. With 5 cameras this erases frame-000005.png to
    // frame-000047.png. With all 48, frame-000048.png is not in the map, find gives end(), and
    // nothing is erased. The first frames of the long orbit can stand for the short path because
    // both have the same projection and the same first cameras.
    expected.erase(expected.find(frame_name(cameras)), expected.end());
    EXPECT_EQ(expected.size(), cameras);
    EXPECT_TRUE(folder_of(dir + "/frames") == expected);
    // Renamed within the file system, not copied: the same file.
    ASSERT_EQ(stat((dir + "/frames/" + frame_name(last_first)).c_str(), &after_join), 0);
    EXPECT_EQ(after_join.st_ino, before_join.st_ino);
    // The frames were moved: the parts' folders are gone, their playback files stay.
    EXPECT_EQ(listing(parts), names);
}

INSTANTIATE_TEST_SUITE_P(Parts, SplitJoin, testing::ValuesIn(kSplits), CaseName());

// ---------------------------------------------------------------------------
// join's refusals
// ---------------------------------------------------------------------------

// Parts of a 5-camera path in D/parts, 3 and 2 cameras, with stand-in frames (join does
// not read them): part-0000-of-0002-from-000000 and part-0001-of-0002-from-000003.
const char kPart0[] = "part-0000-of-0002-from-000000";
const char kPart1[] = "part-0001-of-0002-from-000003";

void make_rendered_parts(const std::string& parts, const Matrix& projection, size_t count,
                         double shift = 0) {
    std::vector<Matrix> path = {projection};
    Matrix camera = identity();
    camera[12] = shift;
    for (size_t k = 0; k < 5; ++k) path.push_back(camera);
    const std::string file = parts + ".path.bin";
    ASSERT_TRUE(write_file(file, bytes_of(path)));
    ProcessResult r = run_path_tool({"split", file, "--parts", std::to_string(count), "-o", parts});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : listing(parts)) {
        const std::string frames = parts + "/" + name.substr(0, name.size() - 4);
        make_dir(frames);
        for (size_t k = 0; k + 1 < read_file(parts + "/" + name).size() / 128; ++k) {
            char frame[32];
            snprintf(frame, sizeof frame, "/frame-%06zu.png", k);
            ASSERT_TRUE(write_file(frames + frame, name + frame));
        }
    }
}

// Every file under `dir`, by its path below it, to its bytes.
void tree_of(const std::string& dir, const std::string& below, Folder& files) {
    // Adds to `files` without clearing it, and `below` is either empty or ends in a slash, so the
    // keys read like "parts/part-0000-of-0002-from-000000/frame-000000.png". Folders get no entry
    // of their own, so an empty one does not show.
    for (const std::string& name : listing(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            tree_of(path, below + name + "/", files);
        else
            files[below + name] = read_file(path);
    }
}

// One way to spoil a good pair of rendered parts and the error join must then give. `spoil` may
// also make further folders, which `folders` can name beside "parts".
struct JoinRefusal {
    const char* name;
    std::function<void(const std::string& dir)> spoil;  // on the parts in dir/parts
    std::vector<std::string> folders;                   // given to join, below dir
    const char* error;                                  // {D} stands for dir
};

// Both names are taken below `dir`, so a part stays in its folder and changes just its name.
void rename_in(const std::string& dir, const std::string& from, const std::string& to) {
    ASSERT_EQ(rename((dir + "/" + from).c_str(), (dir + "/" + to).c_str()), 0);
}

const JoinRefusal kJoinRefusals[] = {
    {"no part at all",
     [](const std::string& d) { make_dir(d + "/none"); },
     {"none"},
     "Error: no part files (part-NNNN-of-NNNN-from-NNNNNN.bin) in {D}/none"},
    {"a missing last part",
     [](const std::string& d) { ASSERT_EQ(unlink((d + "/parts/" + kPart1 + ".bin").c_str()), 0); },
     {"parts"},
     "Error: part 1 of 2 is missing"},
    {"a missing first part",
     [](const std::string& d) { ASSERT_EQ(unlink((d + "/parts/" + kPart0 + ".bin").c_str()), 0); },
     {"parts"},
     "Error: part 0 of 2 is missing"},
    {"a part not rendered",
     [](const std::string& d) { rename_in(d + "/parts", kPart1, "elsewhere"); },
     {"parts"},
     "Error: part {D}/parts/part-0001-of-0002-from-000003.bin has no frames folder "
     "{D}/parts/part-0001-of-0002-from-000003 (not rendered yet?)"},
    {"a missing frame",
     [](const std::string& d) {
         // Part 1 starts at frame 3, so its own frame 1 is frame 4 of the whole path, the number
         // the error gives.
         ASSERT_EQ(unlink((d + "/parts/" + kPart1 + "/frame-000001.png").c_str()), 0);
     },
     {"parts"},
     "Error: frame 4 is missing: {D}/parts/part-0001-of-0002-from-000003 has no "
     "frame-000001.png (the part is incomplete)"},
    {"a doubled frame",
     [](const std::string& d) {
         // Part 0 has the frames 0 to 2; its extra frame 3 would take the place of part 1's first.
         ASSERT_TRUE(write_file(d + "/parts/" + kPart0 + "/frame-000003.png", "extra"));
     },
     {"parts"},
     "Error: {D}/parts/part-0000-of-0002-from-000000/frame-000003.png is one frame too many: "
     "the part has 3 cameras, frame-000000.png to frame-000002.png"},
    {"a frame past the path's end",
     [](const std::string& d) {
         ASSERT_TRUE(write_file(d + "/parts/" + kPart1 + "/frame-000103.png", "extra"));
     },
     {"parts"},
     "Error: {D}/parts/part-0001-of-0002-from-000003/frame-000103.png is one frame too many: "
     "the part has 2 cameras, frame-000000.png to frame-000001.png"},
    {"a part folder that is a symbolic link",
     [](const std::string& d) {
         ASSERT_EQ(rename((d + "/parts/" + kPart1).c_str(), (d + "/elsewhere").c_str()), 0);
         ASSERT_EQ(symlink((d + "/elsewhere").c_str(), (d + "/parts/" + kPart1).c_str()), 0);
     },
     {"parts"},
     "Error: {D}/parts/part-0001-of-0002-from-000003 is a symbolic link; join takes frames only "
     "from a part's own folder"},
    {"a frame that is a symbolic link",
     [](const std::string& d) {
         ASSERT_TRUE(write_file(d + "/secret", "secret"));
         ASSERT_EQ(chmod((d + "/secret").c_str(), 0600), 0);
         const std::string frame = d + "/parts/" + kPart1 + "/frame-000001.png";
         ASSERT_EQ(unlink(frame.c_str()), 0);
         ASSERT_EQ(symlink((d + "/secret").c_str(), frame.c_str()), 0);
     },
     {"parts"},
     "Error: {D}/parts/part-0001-of-0002-from-000003/frame-000001.png is a symbolic link, not a "
     "frame file"},
    {"overlapping parts",
     [](const std::string& d) {
         // The playback file and its frames folder are renamed together, so the part still counts
         // as rendered and just its start is off. It now claims frames 2 and 3, while part 0
         // already has frame 2.
         rename_in(d + "/parts", std::string(kPart1) + ".bin", "part-0001-of-0002-from-000002.bin");
         rename_in(d + "/parts", kPart1, "part-0001-of-0002-from-000002");
     },
     {"parts"},
     "Error: frames 2 to 2 are in both {D}/parts/part-0000-of-0002-from-000000.bin and "
     "{D}/parts/part-0001-of-0002-from-000002.bin (parts of different paths?)"},
    {"a gap between parts",
     [](const std::string& d) {
         // Here the start moves the other way: part 1 claims frames 4 and 5, part 0 ends at frame
         // 2, and frame 3 belongs to neither.
         rename_in(d + "/parts", std::string(kPart1) + ".bin", "part-0001-of-0002-from-000004.bin");
         rename_in(d + "/parts", kPart1, "part-0001-of-0002-from-000004");
     },
     {"parts"},
     "Error: frames 3 to 3 are in no part (parts of different paths?)"},
    {"a part given twice",
     [](const std::string& d) { make_rendered_parts(d + "/again", identity(), 2); },
     {"parts", "again"},
     "Error: part 0 of 2 is there twice: {D}/parts/part-0000-of-0002-from-000000.bin and "
     "{D}/again/part-0000-of-0002-from-000000.bin"},
    {"parts of paths split differently",
     [](const std::string& d) {
         // The second folder holds a split into three parts. With part 1 of the first split gone,
         // one file that says 2 parts stands beside three that say 3.
         make_rendered_parts(d + "/other", identity(), 3);
         ASSERT_EQ(unlink((d + "/parts/" + kPart1 + ".bin").c_str()), 0);
     },
     {"parts", "other"},
     "Error: {D}/parts/part-0000-of-0002-from-000000.bin and "
     "{D}/other/part-0000-of-0003-from-000000.bin are parts of different paths (split into 2 "
     "and 3 parts)"},
    {"parts of paths with other projections",
     [](const std::string& d) {
         // One differing number in the projection is enough for a different path.
         Matrix other = identity();
         other[0] = 0.75;
         make_rendered_parts(d + "/other", other, 2);
         // Leaves part 0 of one path and part 1 of the other. Their numbers, counts and first
         // frames fit together as if they were one split, so the projections are all that tells
         // them apart.
         ASSERT_EQ(unlink((d + "/parts/" + kPart1 + ".bin").c_str()), 0);
         ASSERT_EQ(unlink((d + "/other/" + kPart0 + ".bin").c_str()), 0);
     },
     {"parts", "other"},
     "Error: {D}/parts/part-0000-of-0002-from-000000.bin and "
     "{D}/other/part-0001-of-0002-from-000003.bin are parts of different paths (their "
     "projections differ)"},
    {"parts of paths alike but for their cameras",
     [](const std::string& d) {
         make_rendered_parts(d + "/other", identity(), 2, 0.5);
         ASSERT_EQ(unlink((d + "/parts/" + kPart1 + ".bin").c_str()), 0);
         ASSERT_EQ(unlink((d + "/other/" + kPart0 + ".bin").c_str()), 0);
     },
     {"parts", "other"},
     "Error: {D}/parts/part-0000-of-0002-from-000000.bin and "
     "{D}/other/part-0001-of-0002-from-000003.bin are parts of different paths (the fingerprints "
     "of their paths differ)"},
    {"an output that is a file",
     [](const std::string& d) { ASSERT_TRUE(write_file(d + "/frames", "mine")); },
     {"parts"},
     "Error: {D}/frames is already there and is not a folder"},
    {"an output folder that holds files",
     [](const std::string& d) {
         make_dir(d + "/frames");
         ASSERT_TRUE(write_file(d + "/frames/mine.txt", "mine"));
     },
     {"parts"},
     "Error: {D}/frames already holds files; give a new or empty folder"},
};

class JoinRefuses : public testing::TestWithParam<JoinRefusal> {};

// Makes sound parts, spoils them as the case says, and then compares the whole tree of files
// before and after the refused join. A frame moved before the fault was found, or a file left in
// the output folder, would make the two differ.
TEST_P(JoinRefuses, WithItsErrorLineAndMovesNothing) {
    const std::string dir = make_temp_dir();
    make_rendered_parts(dir + "/parts", identity(), 2);
    GetParam().spoil(dir);
    Folder before;
    // Taken after spoil, so the case's own changes are not held against join.
    tree_of(dir, "", before);

    std::vector<std::string> args = {"join"};
    for (const std::string& f : GetParam().folders) args.push_back(dir + "/" + f);
    args.insert(args.end(), {"-o", dir + "/frames"});
    ProcessResult r = run_path_tool(args);
    EXPECT_EQ(r.status, 1);
    std::string expected = GetParam().error;
    // Replaces each {D}, three characters, until none is left.
    for (size_t at; (at = expected.find("{D}")) != std::string::npos;) expected.replace(at, 3, dir);
    EXPECT_EQ(r.err, expected + "\n");
    Folder after;
    tree_of(dir, "", after);
    EXPECT_TRUE(after == before);
}

INSTANTIATE_TEST_SUITE_P(Parts, JoinRefuses, testing::ValuesIn(kJoinRefusals), CaseName());

// Runs vantor-path with `args`, with tests/syscall_log.c preloaded and `env` set.
ProcessResult run_preloaded(const std::vector<std::string>& env,
                            const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=" SYSCALL_LOG_LIB,
                                     // The sanitizers' runtime must otherwise come first.
                                     "ASAN_OPTIONS=verify_asan_link_order=0"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(kPathTool);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, "", 240);
}

// Where the joined folder goes: a new one, or an empty one there already (filled in
// place, never replaced), on the parts' file system or another one (a tmpfs: copied).
enum JoinOutput { NEW_FOLDER, EMPTY_FOLDER, NEW_FOLDER_ELSEWHERE, EMPTY_FOLDER_ELSEWHERE };

struct JoinInterruption {
    const char* name;
    int signal;
    JoinOutput output;
    // The end of the name whose first rename onto it is interrupted: "/frame-000003.png",
    // frame 3 (the first of the second part) gathered; "frames/frame-000003.png", frame 3
    // moved on into a folder filled in place. Or, with a variable of its own, of the name
    // whose first rename is: ".copy", the copy of frame 3 made whole on another file
    // system, before it takes the frame's name.
    const char* at;
    const char* variable = "VANTOR_SIGNAL_AT_RENAME_TO";
};

const char kGathering[] = "/frame-000003.png";
const char kFilling[] = "frames/frame-000003.png";
const char kCopied[] = "/frame-000003.png.copy";
const char kFrom[] = "VANTOR_SIGNAL_AT_RENAME_FROM";

const JoinInterruption kJoinInterruptions[] = {
    {"SIGTERM", SIGTERM, NEW_FOLDER, kGathering},
    {"SIGINT", SIGINT, NEW_FOLDER, kGathering},
    {"SIGHUP", SIGHUP, NEW_FOLDER, kGathering},
    {"SIGKILL", SIGKILL, NEW_FOLDER, kGathering},
    {"SIGTERM_gathering_into_an_empty_folder", SIGTERM, EMPTY_FOLDER, kGathering},
    {"SIGKILL_gathering_into_an_empty_folder", SIGKILL, EMPTY_FOLDER, kGathering},
    {"SIGTERM_filling_an_empty_folder", SIGTERM, EMPTY_FOLDER, kFilling},
    {"SIGKILL_filling_an_empty_folder", SIGKILL, EMPTY_FOLDER, kFilling},
    {"SIGTERM_copying_onto_another_file_system", SIGTERM, NEW_FOLDER_ELSEWHERE, kGathering},
    {"SIGKILL_copying_onto_another_file_system", SIGKILL, NEW_FOLDER_ELSEWHERE, kGathering},
    {"SIGKILL_copying_into_an_empty_folder_elsewhere", SIGKILL, EMPTY_FOLDER_ELSEWHERE, kGathering},
    {"SIGTERM_with_a_copy_made", SIGTERM, NEW_FOLDER_ELSEWHERE, kCopied, kFrom},
    {"SIGKILL_with_a_copy_made", SIGKILL, NEW_FOLDER_ELSEWHERE, kCopied, kFrom},
    {"SIGKILL_with_a_copy_made_in_an_empty_folder", SIGKILL, EMPTY_FOLDER_ELSEWHERE, kCopied,
     kFrom},
    {"SIGKILL_filling_an_empty_folder_elsewhere", SIGKILL, EMPTY_FOLDER_ELSEWHERE, kFilling},
};

class JoinInterrupted : public testing::TestWithParam<JoinInterruption> {};

// A join stopped half-way, just before it moves frame 3 (the first of the second part)
// into its gathering folder or on into the folder it fills: a signal it can catch puts
// every frame back and ends it by the signal; SIGKILL leaves the frames where they were.
// Either way the next join completes it, and no frame is lost.
TEST_P(JoinInterrupted, LosesNoFrameAndTheNextJoinCompletesIt) {
    const JoinInterruption& c = GetParam();
    const bool elsewhere = c.output == NEW_FOLDER_ELSEWHERE || c.output == EMPTY_FOLDER_ELSEWHERE;
    const std::string tmpfs = elsewhere ? mount_tmpfs(4 << 20) : "";
    if (elsewhere && tmpfs.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string dir = make_temp_dir();
    const std::string base = elsewhere ? tmpfs : dir;
    const std::string out = base + "/frames";
    make_rendered_parts(dir + "/parts", identity(), 2);
    struct stat made = {};
    if (c.output == EMPTY_FOLDER || c.output == EMPTY_FOLDER_ELSEWHERE) {
        ASSERT_EQ(mkdir(out.c_str(), 0750), 0);
        ASSERT_EQ(stat(out.c_str(), &made), 0);
    }
    Folder before;
    tree_of(dir, "", before);
    const std::vector<std::string> outside = listing(base);
    ProcessResult r =
        run_preloaded({std::string(c.variable) + "=" + std::to_string(c.signal) + ":" + c.at},
                      {"join", dir + "/parts", "-o", out});
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_EQ(r.err, "");
    if (c.signal != SIGKILL) {
        Folder after;
        tree_of(dir, "", after);
        EXPECT_TRUE(after == before);
        EXPECT_EQ(listing(base), outside);
        if (made.st_ino) {
            EXPECT_EQ(listing(out), std::vector<std::string>{});
        }
    }

    r = run_path_tool({"join", dir + "/parts", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Folder frames = folder_of(out);
    ASSERT_EQ(frames.size(), 5u);
    for (size_t j = 0; j < 5; ++j)
        EXPECT_EQ(frames[frame_name(j)], std::string(j < 3 ? kPart0 : kPart1) + ".bin/" +
                                             frame_name(j < 3 ? j : j - 3));
    EXPECT_EQ(listing(dir), elsewhere
                                ? (std::vector<std::string>{"parts", "parts.path.bin"})
                                : (std::vector<std::string>{"frames", "parts", "parts.path.bin"}));
    if (elsewhere) {
        EXPECT_EQ(listing(tmpfs), std::vector<std::string>{"frames"});
    }
    EXPECT_EQ(listing(dir + "/parts"), (std::vector<std::string>{std::string(kPart0) + ".bin",
                                                                 std::string(kPart1) + ".bin"}));
    // A folder that was there is the same folder, with its mode.
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    if (made.st_ino) {
        EXPECT_EQ(st.st_ino, made.st_ino);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
    }
    if (elsewhere) unmount_tmpfs(tmpfs);
}

INSTANTIATE_TEST_SUITE_P(Signals, JoinInterrupted, testing::ValuesIn(kJoinInterruptions),
                         CaseName());

TEST(Join, CopiesFramesOntoAnotherFileSystem) {
    const std::string tmpfs = mount_tmpfs(4 << 20);
    if (tmpfs.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string dir = make_temp_dir();
    make_rendered_parts(dir + "/parts", identity(), 2);
    // Modes the umask would not give a new file: the copies keep them, as a rename does.
    const std::string part1 = dir + "/parts/" + kPart1;
    ASSERT_EQ(chmod((part1 + "/frame-000001.png").c_str(), 0666), 0);
    ASSERT_EQ(chmod((part1 + "/frame-000000.png").c_str(), 0604), 0);
    const mode_t mask = umask(027);
    ProcessResult r = run_path_tool({"join", dir + "/parts", "-o", tmpfs + "/frames"});
    umask(mask);
    EXPECT_EQ(r.status, 0) << r.err;
    Folder frames = folder_of(tmpfs + "/frames");
    EXPECT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames["frame-000004.png"], std::string(kPart1) + ".bin/frame-000001.png");
    struct stat st;
    ASSERT_EQ(stat((tmpfs + "/frames/frame-000004.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    ASSERT_EQ(stat((tmpfs + "/frames/frame-000003.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(listing(tmpfs), std::vector<std::string>{"frames"});
    // The originals are gone once every copy is in.
    EXPECT_EQ(listing(dir + "/parts"), (std::vector<std::string>{std::string(kPart0) + ".bin",
                                                                 std::string(kPart1) + ".bin"}));
    unmount_tmpfs(tmpfs);
}

// A join onto another file system that fills part-way, after some frames are in: the
// copies go, the originals stay where they were, and no gathering folder is left.
TEST(Join, AFullDiskPartWayPutsEverythingBack) {
    const std::string tmpfs = mount_tmpfs(40 << 10);
    if (tmpfs.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string dir = make_temp_dir();
    make_rendered_parts(dir + "/parts", identity(), 2);
    // Frames of 16 KiB: two fit, the third does not.
    for (const char* part : {kPart0, kPart1})
        for (const std::string& name : listing(dir + "/parts/" + part))
            ASSERT_TRUE(write_file(dir + "/parts/" + part + "/" + name,
                                   name + std::string(16 << 10, 'x')));
    Folder before;
    tree_of(dir, "", before);
    ProcessResult r = run_path_tool({"join", dir + "/parts", "-o", tmpfs + "/frames"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: cannot move " + dir + "/parts/", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("No space left on device\n"), std::string::npos) << r.err;
    Folder after;
    tree_of(dir, "", after);
    EXPECT_TRUE(after == before);
    EXPECT_EQ(listing(tmpfs), std::vector<std::string>{});
    unmount_tmpfs(tmpfs);
}

// A split that fills the disk after writing some parts removes them, and the folder it made.
TEST(Split, AFullDiskPartWayLeavesNothing) {
    const std::string tmpfs = mount_tmpfs(32 << 10);
    if (tmpfs.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string dir = make_temp_dir();
    // 400 cameras in 4 parts of about 13 KB: two fit.
    ASSERT_TRUE(write_file(dir + "/path.bin", bytes_of(std::vector<Matrix>(401, identity()))));
    ProcessResult r =
        run_path_tool({"split", dir + "/path.bin", "--parts", "4", "-o", tmpfs + "/parts"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing " + tmpfs +
                         "/parts/part-0002-of-0004-from-000200.bin: No space left on device\n");
    EXPECT_EQ(listing(tmpfs), std::vector<std::string>{});
    // Into a folder that was there already: the folder stays, empty.
    ASSERT_EQ(mkdir((tmpfs + "/mine").c_str(), 0755), 0);
    r = run_path_tool({"split", dir + "/path.bin", "--parts", "4", "-o", tmpfs + "/mine"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listing(tmpfs), std::vector<std::string>{"mine"});
    EXPECT_EQ(listing(tmpfs + "/mine"), std::vector<std::string>{});
    unmount_tmpfs(tmpfs);
}

// ---------------------------------------------------------------------------
// render
// ---------------------------------------------------------------------------

TEST(Render, OneViewerAndFourGiveTheSameFrames) {
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 60);
    ProcessResult one =
        run_path_tool({"render", kKnot, dir + "/path.bin", "-o", dir + "/one", "-j", "1"}, "");
    ASSERT_EQ(one.status, 0) << one.err;
    ProcessResult four =
        run_path_tool({"render", kKnot, dir + "/path.bin", "-o", dir + "/four", "-j", "4"});
    ASSERT_EQ(four.status, 0) << four.err;
    // Not on a terminal: no progress, only the line saying what was written.
    EXPECT_EQ(four.out, "");
    EXPECT_EQ(four.err, "Wrote " + dir + "/four (60 frames, 640x480)\n");
    const Folder frames = folder_of(dir + "/one");
    EXPECT_EQ(frames.size(), 60u);
    EXPECT_TRUE(folder_of(dir + "/four") == frames);
    // And the same as one playback by the viewer itself; no scratch folder is left.
    make_dir(dir + "/played");
    play(kKnot, dir + "/path.bin", dir + "/played");
    EXPECT_TRUE(folder_of(dir + "/played") == frames);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"four", "one", "path.bin", "played"}));
}

// No -j is given, so the number of viewers is the tool's own choice, and the frames must not
// depend on it.
TEST(Render, TheBundledOrbitByEveryCoreIsItsPlayback) {
    const std::string dir = make_temp_dir();
    ProcessResult r = run_path_tool({"render", kKnot, kOrbit, "-o", dir + "/frames"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(folder_of(dir + "/frames") == orbit_frames());
}

TEST(Render, OnATerminalShowsOneProgressLineForAllTheViewers) {
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 600);
    TerminalRun run = run_on_terminal(
        {kPathTool, "render", kKnot, dir + "/path.bin", "-o", dir + "/frames", "-j", "4",
         "--quiet"},
        dir);
    if (!run.started) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(run.status, 0) << run.terminal;
    EXPECT_EQ(run.out, "");
    // Updates rewrite one line, counting the frames of all four viewers up to all of them;
    // the viewers' own lines do not show.
    const std::string& t = run.terminal;
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), '\r');
    EXPECT_EQ(t.find('\n'), t.size() - 1) << t;
    EXPECT_EQ(t.substr(t.rfind('\r') + 1).rfind("600 of 600 frames, ", 0), 0u) << t;
    unsigned previous = 0;
    for (size_t at = t.find('\r'); at != std::string::npos; at = t.find('\r', at + 1)) {
        unsigned done = 0, total = 0;
        ASSERT_EQ(sscanf(t.c_str() + at + 1, "%u of %u frames", &done, &total), 2) << t;
        EXPECT_EQ(total, 600u);
        EXPECT_GE(done, previous);
        previous = done;
    }
    EXPECT_EQ(listing(dir + "/frames").size(), 600u);
}

// The ids of the running processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const std::string& name : listing("/proc")) {
        // In /proc the folders named by digits alone are the processes; the rest is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file("/proc/" + name + "/stat");
        // The command's name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are read from after the last one. From "41 (a) b) S 7 ..." this takes state S and
        // parent 7. Text without a ')' is passed over.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid;
        // A process in state Z has ended and waits for its parent to collect it, so it does not
        // count as running.
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
            state != 'Z')
            children.push_back(std::stoi(name));
    }
    return children;
}

// The children of `parent` once there are n of them, waiting up to a minute; fewer
// when they do not all start in that time.
std::vector<pid_t> wait_for_children(pid_t parent, size_t n) {
    std::vector<pid_t> children;
    // Looks again about every 2 ms and stops at the first look that finds enough, so the result
    // can also hold more than n. Callers must check the size, since running out of time gives no
    // other sign.
    for (const double end = now_s() + 60; children.size() < n && now_s() < end;) {
        children = children_of(parent);
        usleep(2000);
    }
    return children;
}

// The four viewers must still be at work when the signal is sent, and the 4000 cameras give them
// enough to do. One viewer's death has to end the whole render: status 1, an error that names the
// part, the other viewers stopped, and neither scratch nor output folder left.
TEST(Render, AKilledViewerFailsTheWholeRenderAndLeavesNothing) {
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 4000);
    Child render({kPathTool, "render", kKnot, dir + "/path.bin", "-o", dir + "/frames", "-j", "4"});
    const std::vector<pid_t> viewers = wait_for_children(render.pid(), 4);
    ASSERT_EQ(viewers.size(), 4u);
    ASSERT_EQ(kill(viewers[0], SIGKILL), 0);
    EXPECT_EQ(render.wait(120), 1);
    // The part's number is left out of the comparison, because the first child found in /proc may
    // be rendering any of the four parts.
    EXPECT_NE(render.err().find("Error: part "), std::string::npos) << render.err();
    EXPECT_NE(render.err().find(") failed: vantor was killed by signal 9 (Killed)\n"),
              std::string::npos)
        << render.err();
    EXPECT_EQ(listing(dir), std::vector<std::string>{"path.bin"});
    // The other viewers were stopped too.
    for (pid_t v : viewers) EXPECT_NE(kill(v, 0), 0) << v;
}

// The stopping signals that process `pid` blocks or ignores, once it runs the viewer
// (its exec done), as /proc shows its masks; "" when none, "?" when it never ran it.
std::string stopping_signals_held(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    for (const double end = now_s() + scaled_s(30); read_file(proc + "/comm") != "vantor\n";) {
        if (now_s() > end) return "?";
        usleep(2000);
    }
    const std::string status = read_file(proc + "/status");
    std::string held;
    for (const char* field : {"SigBlk:", "SigIgn:"}) {
        const size_t at = status.find(field);
        if (at == std::string::npos) return "?";
        const unsigned long long mask = strtoull(status.c_str() + at + strlen(field), nullptr, 16);
        for (int signal_number : {SIGHUP, SIGINT, SIGTERM})
            if (mask >> (signal_number - 1) & 1)
                held += std::string(field) + strsignal(signal_number) + " ";
    }
    return held;
}

TEST(Render, ASignalStopsTheViewersRemovesTheScratchAndEndsByIt) {
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 4000);
    Child render({kPathTool, "render", kKnot, dir + "/path.bin", "-o", dir + "/frames", "-j", "4"});
    const std::vector<pid_t> viewers = wait_for_children(render.pid(), 4);
    ASSERT_EQ(viewers.size(), 4u);
    // The viewers take the stopping signals as a viewer started by hand does: neither
    // blocked nor ignored, whatever render holds them as.
    for (pid_t v : viewers) EXPECT_EQ(stopping_signals_held(v), "") << v;
    ASSERT_EQ(kill(render.pid(), SIGTERM), 0);
    EXPECT_EQ(render.wait(120), 128 + SIGTERM);
    EXPECT_EQ(render.err(), "");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"path.bin"});
    for (pid_t v : viewers) EXPECT_NE(kill(v, 0), 0) << v;
}

// A signal that comes as the joined frames take their folder's name finds the render done:
// it ends well, with every frame there.
TEST(Render, ASignalOnceTheFramesAreWholeEndsItWell) {
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 8);
    ProcessResult r = run_preloaded(
        {"VANTOR_SIGNAL_AT_RENAME_TO=" + std::to_string(SIGTERM) + ":/frames"},
        {"render", kKnot, dir + "/path.bin", "-o", dir + "/frames", "-j", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Wrote " + dir + "/frames (8 frames, 640x480)\n");
    EXPECT_EQ(listing(dir + "/frames").size(), 8u);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"frames", "path.bin"}));
}

struct EmptyFolderOutput {
    const char* name;
    const char* out;  // as -o gives it; {F} stands for the folder's whole name
    bool in_it;       // run in the folder itself, else in the one above it
};

const EmptyFolderOutput kEmptyFolderOutputs[] = {
    {"the_folder_it_runs_in", ".", true},
    {"the_folder_it_runs_in_with_a_slash", "./", true},
    {"the_folder_it_runs_in_by_its_whole_name", "{F}", true},
    {"a_folder_below", "frames", false},
};

class RenderIntoAnEmptyFolder : public testing::TestWithParam<EmptyFolderOutput> {};

// An empty folder there already is filled, not replaced: a shell in it (-o .) stays in
// the folder that holds the frames, which keeps its mode, and nothing is left in it or
// beside it.
TEST_P(RenderIntoAnEmptyFolder, FillsThatVeryFolder) {
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 6);
    const std::string frames = dir + "/frames";
    ASSERT_EQ(mkdir(frames.c_str(), 0750), 0);
    struct stat made, st;
    ASSERT_EQ(stat(frames.c_str(), &made), 0);
    std::string out = GetParam().out;
    if (out == "{F}") out = frames;
    ProcessResult r =
        run_process({kPathTool, "render", kKnot, dir + "/path.bin", "-o", out, "-j", "2"},
                    GetParam().in_it ? frames : dir, 240);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Wrote " + out + " (6 frames, 640x480)\n");
    const std::string played = make_temp_dir();
    play(kKnot, dir + "/path.bin", played);
    EXPECT_TRUE(folder_of(frames) == folder_of(played));
    ASSERT_EQ(stat(frames.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, made.st_ino);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"frames", "path.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, RenderIntoAnEmptyFolder, testing::ValuesIn(kEmptyFolderOutputs),
                         CaseName());

struct RenderStop {
    const char* name;
    int signal;
    const char* at;  // the end of the name whose first rename onto it is interrupted
};

// A render of 6 frames by 2 viewers into the empty folder "frames": frame 3 is the first
// of the second part, gathered in the scratch folder, then moved on into "frames".
const RenderStop kRenderStops[] = {
    {"SIGTERM_as_the_frames_are_gathered", SIGTERM, "/frame-000003.png"},
    {"SIGINT_as_the_frames_fill_the_folder", SIGINT, "frames/frame-000003.png"},
    {"SIGKILL_as_the_frames_are_gathered", SIGKILL, "/frame-000003.png"},
};

class RenderIntoAnEmptyFolderStopped : public testing::TestWithParam<RenderStop> {};

// A signal puts the folder back as it was, empty; SIGKILL leaves the scratch folder in it,
// which the next render into it removes. Either way the next render fills it.
TEST_P(RenderIntoAnEmptyFolderStopped, LeavesItAsItWasForTheNextRender) {
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 6);
    const std::string frames = dir + "/frames";
    ASSERT_EQ(mkdir(frames.c_str(), 0750), 0);
    struct stat made, st;
    ASSERT_EQ(stat(frames.c_str(), &made), 0);
    const std::vector<std::string> render = {"render", kKnot, dir + "/path.bin", "-o", frames,
                                             "-j",     "2"};
    ProcessResult r = run_preloaded(
        {"VANTOR_SIGNAL_AT_RENAME_TO=" + std::to_string(GetParam().signal) + ":" + GetParam().at},
        render);
    EXPECT_EQ(r.status, 128 + GetParam().signal);
    EXPECT_EQ(r.err, "");
    if (GetParam().signal != SIGKILL) {
        EXPECT_EQ(listing(frames), std::vector<std::string>{});
    }
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"frames", "path.bin"}));

    r = run_path_tool(render);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string played = make_temp_dir();
    play(kKnot, dir + "/path.bin", played);
    EXPECT_TRUE(folder_of(frames) == folder_of(played));
    ASSERT_EQ(stat(frames.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, made.st_ino);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"frames", "path.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, RenderIntoAnEmptyFolderStopped, testing::ValuesIn(kRenderStops),
                         CaseName());

// True while process `pid` runs (a zombie has ended).
bool alive(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The running children of `parent` whose program is `name`, once there are n of them,
// waiting up to a minute.
std::vector<pid_t> wait_for_named_children(pid_t parent, const std::string& name, size_t n) {
    std::vector<pid_t> named;
    for (const double end = now_s() + scaled_s(60); named.size() < n && now_s() < end;) {
        named.clear();
        for (pid_t c : children_of(parent))
            if (read_file("/proc/" + std::to_string(c) + "/comm") == name + "\n")
                named.push_back(c);
        usleep(2000);
    }
    return named;
}

struct KillCase {
    const char* name;
    std::vector<std::string> args;  // {D} stands for the test's folder
    const char* child;              // the children to see die with the command
    size_t children, cameras;
};

const KillCase kKillCases[] = {
    {"render and its viewers",
     {"render", kKnot, "{D}/path.bin", "-o", "{D}/frames", "-j", "4"},
     "vantor",
     4,
     20000},
    {"video and its viewers",
     {"video", kKnot, "--path", "{D}/path.bin", "-o", "{D}/video.mp4", "-j", "4"},
     "vantor",
     4,
     20000},
    // Frames rendered already, so the encoder starts at once however slow the machine is
    // (cameras: the frames in the folder, all one picture).
    {"video and its encoder",
     {"video", "--frames-from", "{D}/frames", "-o", "{D}/video.mp4"},
     "ffmpeg",
     1,
     6000},
};

// `count` frames in dir/frames, each a hard link to one frame of the knot (the encoder's
// work, with no viewer's).
void link_frames(const std::string& dir, size_t count) {
    ProcessResult r = run_path_tool({"still", kKnot, "-o", dir + "/one.png", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(mkdir((dir + "/frames").c_str(), 0755), 0);
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(link((dir + "/one.png").c_str(), (dir + "/frames/" + frame_name(i)).c_str()), 0);
}

class KilledCommand : public testing::TestWithParam<KillCase> {};

// SIGKILL (timeout -s KILL, a CI job's end) gives no time to stop anything: the viewers
// and the encoder end with the command all the same, within 5 s (their work would take
// them longer).
TEST_P(KilledCommand, TakesItsChildrenWithIt) {
    const KillCase& c = GetParam();
    const std::string dir = make_temp_dir();
    if (std::string(c.child) == "ffmpeg")
        link_frames(dir, c.cameras);
    else
        orbit(dir + "/path.bin", c.cameras);
    std::vector<std::string> argv = {kPathTool};
    for (std::string a : c.args) {
        if (a.rfind("{D}", 0) == 0) a = dir + a.substr(3);
        argv.push_back(a);
    }
    Child command(argv);
    const std::vector<pid_t> children = wait_for_named_children(command.pid(), c.child, c.children);
    ASSERT_EQ(children.size(), c.children) << command.err();
    ASSERT_EQ(kill(command.pid(), SIGKILL), 0);
    const double end = now_s() + 5;
    auto any_alive = [&children] {
        for (pid_t p : children)
            if (alive(p)) return true;
        return false;
    };
    while (any_alive() && now_s() < end) usleep(10000);
    for (pid_t p : children) EXPECT_FALSE(alive(p)) << c.child << " " << p << " is still running";
    EXPECT_EQ(command.wait(60), 128 + SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Commands, KilledCommand, testing::ValuesIn(kKillCases), CaseName());

// The cores this process may run on.
size_t cores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<size_t>(CPU_COUNT(&set)) : 1;
}

// The viewers share the cores with their rasterisers' threads: as many threads each as
// there are cores for each viewer, none (each rasterises on its drawing thread) with a core
// a viewer or less.
TEST(Render, GivesEachViewerItsShareOfTheCoresAsRasteriserThreads) {
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 4000);
    for (const size_t jobs : {size_t{4}, cores()}) {
        SCOPED_TRACE("-j " + std::to_string(jobs));
        Child render({"/usr/bin/env", "-u", "LP_NUM_THREADS", kPathTool, "render", kKnot,
                      dir + "/path.bin", "-o", dir + "/frames-" + std::to_string(jobs), "-j",
                      std::to_string(jobs)});
        const std::vector<pid_t> viewers = wait_for_named_children(render.pid(), "vantor", jobs);
        ASSERT_EQ(viewers.size(), jobs) << render.err();
        std::string environment = read_file("/proc/" + std::to_string(viewers[0]) + "/environ");
        for (char& c : environment)
            if (c == '\0') c = '\n';
        const std::string expected =
            "\nLP_NUM_THREADS=" + std::to_string(cores() > jobs ? cores() / jobs : 0) + "\n";
        EXPECT_NE(("\n" + environment).find(expected), std::string::npos) << environment;
        ASSERT_EQ(kill(render.pid(), SIGTERM), 0);
        EXPECT_EQ(render.wait(120), 128 + SIGTERM);
    }
}

// -j past what memory holds, at a frame size whose buffers take about a gigabyte a
// viewer: capped, with a line that says so.
TEST(Render, CapsAnExplicitJobCountAtWhatMemoryHolds) {
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 1);
    ProcessResult r = run_process({kPathTool, "render", kKnot, dir + "/path.bin", "-o",
                                   dir + "/frames", "-j", "100000", "--size", "2048x1536",
                                   "--antialias", "ss4"},
                                  "", 240);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t line_end = r.err.find('\n');
    ASSERT_NE(line_end, std::string::npos) << r.err;
    const std::string line = r.err.substr(0, line_end + 1);
    double each = 0;
    unsigned held = 0;
    int end = 0;
    ASSERT_EQ(sscanf(line.c_str(),
                     "vantor-path: -j 100000 is more viewers than the available memory holds "
                     "(about %lf GB each): %u instead\n%n",
                     &each, &held, &end),
              2)
        << line;
    EXPECT_EQ(static_cast<size_t>(end), line.size()) << line;
    EXPECT_GT(each, 0.5);
    EXPECT_LT(each, 2.0);
    EXPECT_GE(held, 1u);
    EXPECT_LT(held, 100000u);
    EXPECT_EQ(listing(dir + "/frames"), std::vector<std::string>{"frame-000000.png"});
}

// The output goes to a tmpfs too small for the 400 frames, so a viewer fails while writing. Its
// status and its own error line must reach the user through vantor-path.
TEST(Render, AFullDiskFailsTheWholeRenderWithTheViewersReason) {
    const std::string tmpfs = mount_tmpfs(1 << 20);
    if (tmpfs.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 400);
    ProcessResult r =
        run_path_tool({"render", kKnot, dir + "/path.bin", "-o", tmpfs + "/frames", "-j", "4"});
    EXPECT_EQ(r.status, 1);
    // Which part runs out of room first is not fixed, so the text is checked around the part's
    // number: the 12 characters of "Error: part " here, and the reason after it below.
    EXPECT_EQ(r.err.compare(0, 12, "Error: part "), 0) << r.err;
    EXPECT_NE(r.err.find(") failed: vantor exited with status 1: Error writing frame-"),
              std::string::npos)
        << r.err;
    // Empty while still mounted: the frames that did fit are removed along with their folders.
    EXPECT_EQ(listing(tmpfs), std::vector<std::string>{});
    unmount_tmpfs(tmpfs);
}

// On a terminal, the failure's line starts a line of its own after the progress line, and
// no empty line comes before it when the failure came before any progress showed.
TEST(Render, AFailureOnATerminalStartsItsOwnLine) {
    const std::string tmpfs = mount_tmpfs(6 << 20);
    if (tmpfs.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string dir = make_temp_dir();
    orbit(dir + "/path.bin", 1000);
    TerminalRun run = run_on_terminal(
        {kPathTool, "render", kKnot, dir + "/path.bin", "-o", tmpfs + "/frames", "-j", "4"}, dir);
    if (!run.started) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(run.status, 1);
    const std::string& t = run.terminal;
    const size_t error = t.find("Error: part ");
    ASSERT_NE(error, std::string::npos) << t;
    if (error > 0) {
        EXPECT_EQ(t[0], '\r') << t;
        EXPECT_EQ(t.find('\n'), error - 1) << t;
        EXPECT_NE(t[error - 2], '\n') << "an empty line before the failure: " << t;
    }
    EXPECT_EQ(t.find('\n', error), t.size() - 1) << t;
    EXPECT_EQ(listing(tmpfs), std::vector<std::string>{});
    unmount_tmpfs(tmpfs);
}

std::string probe(const std::string& video);  // below, with the other videos

struct StreamMesh {
    const char* name;
    const char* command;  // for bash: {T} vantor-path, {K} the knot, {D} the test's folder
    const char* made;     // what it makes in {D}: "frames" (the bundled orbit's) or a video
    const char* said;     // its last line, {D} as above
};

const StreamMesh kStreamMeshes[] = {
    {"render of a FIFO",
     "mkfifo {D}/fifo && { cat {K} >{D}/fifo & } && {T} render {D}/fifo {O} -o {D}/frames -j 4",
     "frames", "Wrote {D}/frames (48 frames, 640x480)"},
    {"render of a process substitution", "{T} render <(cat {K}) {O} -o {D}/frames -j 4", "frames",
     "Wrote {D}/frames (48 frames, 640x480)"},
    {"render of standard input", "cat {K} | {T} render - {O} -o {D}/frames -j 4", "frames",
     "Wrote {D}/frames (48 frames, 640x480)"},
    {"video of a process substitution", "{T} video <(cat {K}) -n 4 -o {D}/v.mp4 -j 2", "v.mp4",
     "Wrote {D}/v.mp4 (4 frames, 0.133 s, 640x480)"},
    {"video of standard input", "cat {K} | {T} video - -n 4 -o {D}/v.mp4 -j 2", "v.mp4",
     "Wrote {D}/v.mp4 (4 frames, 0.133 s, 640x480)"},
};

class StreamMeshes : public testing::TestWithParam<StreamMesh> {};

// A stream can be read once: render and video read it into a file their viewers share.
TEST_P(StreamMeshes, AreReadOnceForEveryViewer) {
    const std::string dir = make_temp_dir();
    std::string command = GetParam().command;
    const std::pair<const char*, std::string> words[] = {
        {"{T}", kPathTool}, {"{K}", kKnot}, {"{D}", dir}, {"{O}", kOrbit}};
    for (const auto& w : words)
        for (size_t at; (at = command.find(w.first)) != std::string::npos;)
            command.replace(at, 3, w.second);
    ProcessResult r = run_process({"/bin/bash", "-c", command}, dir, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string said = GetParam().said;
    said.replace(said.find("{D}"), 3, dir);
    EXPECT_EQ(r.err, said + "\n");
    const std::string made = GetParam().made;
    if (made == "frames")
        EXPECT_TRUE(folder_of(dir + "/frames") == orbit_frames());
    else
        EXPECT_NE(probe(dir + "/" + made).find("nb_read_frames=4\n"), std::string::npos);
    std::vector<std::string> left = listing(dir);
    left.erase(std::remove(left.begin(), left.end(), "fifo"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{made});
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamMeshes, testing::ValuesIn(kStreamMeshes), CaseName());

// vantor-path is copied alone into a new folder. It looks for the viewer beside the program that
// is running, so it must fail here although the built viewer exists elsewhere.
TEST(Render, NeedsTheViewerBesideItself) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/vantor-path", read_file(kPathTool)));
    // The copy must be executable before it can be started.
    ASSERT_EQ(chmod((dir + "/vantor-path").c_str(), 0755), 0);
    ProcessResult r =
        run_process({dir + "/vantor-path", "render", kKnot, kOrbit, "-o", dir + "/f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the viewer " + dir + "/vantor is not there beside vantor-path\n");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"vantor-path"});
}

// The error has no "part ... failed" around it, because vantor-path finds the missing mesh itself.
// A mesh that opens but cannot be read is reported through a viewer instead, as
// AFailureLeavesTheOlderVideoAsItWas shows.
TEST(Render, AMeshThatCannotBeOpenedStopsItBeforeAnyViewer) {
    const std::string dir = make_temp_dir();
    ProcessResult r = run_path_tool({"render", dir + "/none.ply", kOrbit, "-o", dir + "/f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error opening " + dir + "/none.ply\n");
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// video
// ---------------------------------------------------------------------------

// ffprobe's account of the video stream: "codec_name=h264\nwidth=640\n...".
std::string probe(const std::string& video) {
    // With -count_frames ffprobe decodes the stream and counts what it gets, so nb_read_frames is
    // the number of frames really in the video and not a figure taken from the file's header.
    ProcessResult r = run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                   "-count_frames", "-show_entries",
                                   "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_"
                                   "frames",
                                   "-of", "default=noprint_wrappers=1", video});
    // An EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(Video, AnOrbitIsH264WithTheSizeRateAndFrameCount) {
    const std::string dir = make_temp_dir();
    ProcessResult r =
        run_path_tool({"video", kKnot, "-o", dir + "/knot.mp4", "-n", "36", "--fps", "24"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Wrote " + dir + "/knot.mp4 (36 frames, 1.5 s, 640x480)\n");
    EXPECT_EQ(probe(dir + "/knot.mp4"),
              "codec_name=h264\nwidth=640\nheight=480\npix_fmt=yuv420p\nr_frame_rate=24/1\n"
              "nb_read_frames=36\n");
    // The frames and the orbit are gone.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"knot.mp4"});
}

struct VideoName {
    const char* name;
    std::string out, keep_frames;  // below the test's folder, where video runs
};

const VideoName kVideoNames[] = {
    {"a percent sign", "100%.mp4", ""},
    {"a pattern's number", "take%d.mp4", ""},
    {"a protocol's colon", "clip:v2.mp4", ""},
    {"a leading dash", "-dash.mp4", ""},
    {"250 bytes", std::string(246, 'v') + ".mp4", ""},
    {"frames kept in a folder named as a pattern", "kept.mp4", "frames%03d"},
};

class VideoNamed : public testing::TestWithParam<VideoName> {};

// Names reach ffmpeg as plain files: no pattern, protocol or option read into them.
TEST_P(VideoNamed, IsWrittenUnderThatName) {
    const VideoName& v = GetParam();
    const std::string dir = make_temp_dir();
    std::vector<std::string> args = {kPathTool, "video", kKnot, "-o", v.out, "-n", "4"};
    if (!v.keep_frames.empty()) args.insert(args.end(), {"--keep-frames", v.keep_frames});
    ProcessResult r = run_process(args, dir, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Wrote " + v.out + " (4 frames, 0.133 s, 640x480)\n");
    EXPECT_NE(probe(dir + "/" + v.out).find("nb_read_frames=4\n"), std::string::npos);
    std::vector<std::string> expected = {v.out};
    if (!v.keep_frames.empty()) {
        expected.push_back(v.keep_frames);
        EXPECT_EQ(listing(dir + "/" + v.keep_frames).size(), 4u);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(Names, VideoNamed, testing::ValuesIn(kVideoNames), CaseName());

TEST(Render, IntoAFolderOfA250ByteName) {
    const std::string dir = make_temp_dir();
    const std::string out = dir + "/" + std::string(250, 'f');
    ProcessResult r = run_path_tool({"render", kKnot, kOrbit, "-o", out, "-j", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(folder_of(out) == orbit_frames());
    EXPECT_EQ(listing(dir), std::vector<std::string>{std::string(250, 'f')});
}

// As orbit's outputs keep them: a video replaced keeps its permission bits and owner.
TEST(Video, ReplacingAFileKeepsItsModeAndOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    const std::string dir = make_temp_dir();
    const std::string video = dir + "/shared.mp4";
    ASSERT_TRUE(write_file(video, "an older video"));
    ASSERT_EQ(chown(video.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(video.c_str(), 0640), 0);
    ProcessResult r = run_path_tool({"video", kKnot, "-o", video, "-n", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(video.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_NE(read_file(video), "an older video");
}

struct FolderMade {
    const char* name;
    std::vector<std::string> args;  // {D} stands for the test's folder
    const char* folder;             // the folder made, below it
};

const FolderMade kFoldersMade[] = {
    {"render", {"render", kKnot, kOrbit, "-o", "{D}/frames"}, "frames"},
    {"join", {"join", "{D}/parts", "-o", "{D}/joined"}, "joined"},
    {"video's kept frames",
     {"video", kKnot, "-n", "4", "-o", "{D}/v.mp4", "--keep-frames", "{D}/kept"},
     "kept"},
};

class FolderMode : public testing::TestWithParam<FolderMade> {};

// A folder of frames gets the mode any new folder gets under the umask.
TEST_P(FolderMode, FollowsTheUmask) {
    const std::string dir = make_temp_dir();
    make_rendered_parts(dir + "/parts", identity(), 2);
    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        if (a.rfind("{D}", 0) == 0) a = dir + a.substr(3);
        args.push_back(a);
    }
    const mode_t mask = umask(027);
    ProcessResult r = run_path_tool(args);
    umask(mask);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + GetParam().folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

INSTANTIATE_TEST_SUITE_P(Commands, FolderMode, testing::ValuesIn(kFoldersMade), CaseName());

// A video is antialiased unless told otherwise: its frames are those of playback with
// VANTOR_ANTIALIAS=4.
TEST(Video, OfAnotherSizeHasItsFramesAndTheOrbitFitsThem) {
    const std::string dir = make_temp_dir();
    ProcessResult r = run_path_tool({"video", kKnot, "-o", dir + "/wide.mp4", "-n", "12", "--size",
                                     "1280x720", "--keep-frames", dir + "/frames"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(dir + "/wide.mp4"),
              "codec_name=h264\nwidth=1280\nheight=720\npix_fmt=yuv420p\nr_frame_rate=30/1\n"
              "nb_read_frames=12\n");
    // The frames are those of the orbit made for that size, played at that size.
    ASSERT_EQ(
        run_path_tool({"orbit", kKnot, "-o", dir + "/wide.bin", "-n", "12", "--size", "1280x720"})
            .status,
        0);
    make_dir(dir + "/played");
    ProcessResult played = run_process(
        {"/usr/bin/env", "VANTOR_FRAME_SIZE=1280x720", "VANTOR_ANTIALIAS=4", kViewer, kKnot,
         dir + "/wide.bin"},
        dir + "/played", 120);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_TRUE(folder_of(dir + "/frames") == folder_of(dir + "/played"));
}

// Options added after a command line that is otherwise good, and the error line they must give,
// without its end.
struct VideoRefusal {
    const char* name;
    std::vector<std::string> options;
    const char* error;
};

const VideoRefusal kVideoRefusals[] = {
    {"an odd width",
     {"--size", "999x334"},
     "Error: --size is '999x334': H.264 in .mp4 needs an even width and height"},
    {"an odd height",
     {"--size", "1280x721"},
     "Error: --size is '1280x721': H.264 in .mp4 needs an even width and height"},
    {"a size of nothing",
     {"--size", "0x0"},
     "Error: --size is '0x0': expected WIDTHxHEIGHT, two whole numbers of at least 1, such as "
     "1920x1080"},
    {"no frames a second",
     {"--fps", "0"},
     "Error: --fps needs a number from 0.01 to 1000, not '0'"},
    {"an orbit's shape beside a path",
     {"--path", kOrbit, "-n", "10"},
     "Error: -n shapes an orbit, and --path gives the path instead"},
    {"no viewer process", {"-j", "0"}, "Error: -j needs a whole number of at least 1, not '0'"},
};

class VideoRefuses : public testing::TestWithParam<VideoRefusal> {};

TEST_P(VideoRefuses, WithItsErrorLineBeforeRenderingAnything) {
    const std::string dir = make_temp_dir();
    std::vector<std::string> args = {"video", kKnot, "-o", dir + "/v.mp4"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    ProcessResult r = run_path_tool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(GetParam().error) + "\n");
    // No video, no frames and no orbit file: the options are refused before anything is written to
    // the folder.
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Options, VideoRefuses, testing::ValuesIn(kVideoRefusals), CaseName());

TEST(Video, OfAPathKeepsItsFramesWhenAskedAndReplacesTheVideoWhole) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/knot.mp4", "an older video"));
    ProcessResult r = run_path_tool({"video", kKnot, "-o", dir + "/knot.mp4", "--path", kOrbit,
                                     "--keep-frames", dir + "/frames", "-j", "3", "--antialias",
                                     "off"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(dir + "/knot.mp4"),
              "codec_name=h264\nwidth=640\nheight=480\npix_fmt=yuv420p\nr_frame_rate=30/1\n"
              "nb_read_frames=48\n");
    EXPECT_TRUE(folder_of(dir + "/frames") == orbit_frames());
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"frames", "knot.mp4"}));
}

TEST(Video, AFailureLeavesTheOlderVideoAsItWas) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/knot.mp4", "an older video"));
    // The header breaks off before its end_header line, so the mesh can be opened but not read.
    ASSERT_TRUE(write_file(dir + "/bad.ply", "ply\nformat ascii 1.0\nelement vertex 1\n"));
    // With one viewer there is one part, which makes the message exact: part 0 of 1, with frames 0
    // to 47 of the 48 cameras. --path means that no orbit has to be made from the broken mesh
    // first, so it is the viewer that reports it.
    ProcessResult r = run_path_tool(
        {"video", dir + "/bad.ply", "-o", dir + "/knot.mp4", "--path", kOrbit, "-j", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: part 0 of 1 (frames 0 to 47) failed: vantor exited with status "
                          "1: Error reading " +
                              dir + "/bad.ply",
                          0),
              0u)
        << r.err;
    // The older file keeps its bytes, and the listing below shows no half-made video or scratch
    // folder beside it.
    EXPECT_EQ(read_file(dir + "/knot.mp4"), "an older video");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"bad.ply", "knot.mp4"}));
}

TEST(Video, WithoutFfmpegOnThePathSaysToInstallIt) {
    const std::string dir = make_temp_dir();
    // PATH is set to the test's empty folder, so no ffmpeg can be found whatever the machine has
    // installed. env itself is started by its full path, and kPathTool must be a path too, since
    // env would look up a bare name in the new PATH.
    ProcessResult r = run_process(
        {"/usr/bin/env", "PATH=" + dir, kPathTool, "video", kKnot, "-o", dir + "/knot.mp4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: ffmpeg is not on PATH; install it (on Debian: apt-get install ffmpeg) to "
              "make a video\n");
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

// An empty entry of PATH is the current folder, as the shell takes it: the ffmpeg there
// is the one run (here one that fails at once, so the video fails with its reason).
TEST(Video, FindsFfmpegInTheCurrentFolderForAnEmptyEntryOfPath) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/ffmpeg", "#!/bin/sh\necho this ffmpeg ran >&2\nexit 3\n"));
    ASSERT_EQ(chmod((dir + "/ffmpeg").c_str(), 0755), 0);
    ProcessResult r = run_process({"/usr/bin/env", "PATH=/nonexistent::", kPathTool, "video", kKnot,
                                   "-n", "2", "-o", dir + "/knot.mp4"},
                                  dir, 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("this ffmpeg ran"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir), std::vector<std::string>{"ffmpeg"});
}

// A video that fails after its frames are rendered into an empty folder given to keep
// them leaves that folder as it was: the same folder, with its mode, empty.
TEST(Video, AFailureEmptiesTheFolderGivenForItsFramesAndKeepsIt) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(
        write_file(dir + "/ffmpeg", "#!/bin/sh\necho Error: this ffmpeg fails >&2\nexit 3\n"));
    ASSERT_EQ(chmod((dir + "/ffmpeg").c_str(), 0755), 0);
    const std::string kept = dir + "/kept";
    ASSERT_EQ(mkdir(kept.c_str(), 0750), 0);
    struct stat made, st;
    ASSERT_EQ(stat(kept.c_str(), &made), 0);
    ProcessResult r = run_process({"/usr/bin/env", "PATH=" + dir, kPathTool, "video", kKnot, "-n",
                                   "2", "-o", dir + "/knot.mp4", "--keep-frames", kept},
                                  dir, 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: ffmpeg could not encode the frames: Error: this ffmpeg fails\n");
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, made.st_ino);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(listing(kept), std::vector<std::string>{});
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"ffmpeg", "kept"}));
}

}  // namespace

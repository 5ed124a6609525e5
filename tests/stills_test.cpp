// vantor-path still, sheet and video's kinds of output: every refusal before a viewer
// starts, with its whole line and no scratch folder left; each kind of output read back by
// ffprobe; stills that are an orbit's frames byte for byte, sheets whose tiles are stills;
// the last line that says what was written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "path_support.h"
#include "support.h"

namespace {

using table_rows::operator<<;

// The test that refits a path and the stills' tests start this viewer directly to get reference
// frames; everything that goes through run_in starts kPathTool instead.
const std::string kViewer = VANTOR_BIN;

// `text` with every '@' made `dir`.
std::string at_dir(std::string text, const std::string& dir) {
    // The search goes on after the inserted folder name, so an '@' within `dir` itself is not
    // replaced again and the loop ends. With "-o @/v.mp4" and "/tmp/a", the '@' at 3 is replaced
    // and the search resumes at 3 + 6 = 9, the slash before v.mp4.
    for (size_t at = 0; (at = text.find('@', at)) != std::string::npos; at += dir.size())
        text.replace(at, 1, dir);
    return text;
}

// Runs vantor-path with `args` ('@' for `dir`) under the environment settings `env`.
ProcessResult run_in(const std::string& dir, const std::vector<std::string>& env,
                     const std::vector<std::string>& args) {
    // The three settings are first removed from what the test run inherits, so a developer's own
    // VANTOR_FRAME_SIZE cannot change a result; what the case asks for is then set again from
    // `env`.
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "VANTOR_FRAME_SIZE", "-u",
                                     "VANTOR_ANTIALIAS", "-u", "VANTOR_BACKGROUND"};
    // env(1) takes its options first, then VAR=value settings, then the command. A setting placed
    // after the tool's name would reach the tool as an argument.
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(kPathTool);
    // Only the arguments have their '@' replaced; the settings in `env` are handed over as they
    // stand.
    for (const std::string& a : args) argv.push_back(at_dir(a, dir));
    return run_process(argv, dir, 120);
}

// ---------------------------------------------------------------------------
// Refusals before any viewer starts
// ---------------------------------------------------------------------------

struct Refusal {
    const char* name;
    std::vector<std::string> env;   // VAR=value settings
    std::vector<std::string> args;  // after vantor-path; @ is the test's folder
    // Compared with the whole of standard error plus a newline, so it must hold every word the
    // tool prints.
    const char* error;              // the whole line, @ as in args
};

// Shared by video, render and still, which must refuse the same mismatch in the same words. The
// recorded path is 4:3, so 1.333, while 1920 / 1080 is 1.778; the size offered keeps the height
// asked for and takes its width from the path: 1080 * 4 / 3 = 1440.
const char kAspect[] =
    "Error: @/recorded.bin is a path for frames of aspect 1.333, not --size 1920x1080 (1.778); "
    "give --fit to refit its projection to 1920x1080 keeping its cameras, or --size 1440x1080";

// Rows may name recorded.bin, empty.bin and the folder taken, which the test makes, and rely on
// @/none being absent. A row that needs another file needs it made in the test and added to the
// listing expected there. Where a value can come from the environment or from an option, the
// message names the one it came from, as the two antialiasing rows show.
const Refusal kRefusals[] = {
    {"a video of an unknown kind",
     {},
     {"video", kKnot, "-o", "@/x.avi"},
     "Error: -o @/x.avi is of no kind video makes: give a name ending in .mp4, .webm, .gif or a "
     "folder name ending in /"},
    {"a video onto a folder",
     {},
     {"video", kKnot, "-o", "@/taken"},
     "Error: -o @/taken is a folder; give the video's file name, or @/taken/ for its frames"},
    {"a video in a folder that is not there",
     {},
     {"video", kKnot, "-o", "@/none/v.mp4"},
     "Error: cannot write @/none/v.mp4: No such file or directory"},
    {"frames kept as the video",
     {},
     {"video", kKnot, "-o", "@/v.mp4", "--keep-frames", "@/v.mp4"},
     "Error: --keep-frames @/v.mp4 is the video -o names"},
    {"frames kept beside a frames folder",
     {},
     {"video", kKnot, "-o", "@/f/", "--keep-frames", "@/kept"},
     "Error: --keep-frames keeps a video's frames, and -o @/f/ is the frames folder itself"},
    {"a frame larger than ffmpeg reads",
     {},
     {"video", kKnot, "-o", "@/v.mp4", "--size", "16384x16384"},
     "Error: --size is '16384x16384': larger than ffmpeg reads frames"},
    {"too few frames a second",
     {},
     {"video", kKnot, "-o", "@/v.mp4", "--fps", "1e-5"},
     "Error: --fps needs a number from 0.01 to 1000, not '1e-5'"},
    {"a recorded path of another aspect",
     {},
     {"video", kKnot, "-o", "@/v.mp4", "--path", "@/recorded.bin", "--size", "1920x1080"},
     kAspect},
    {"a render of a path of another aspect",
     {},
     {"render", kKnot, "@/recorded.bin", "-o", "@/frames", "--size", "1920x1080"},
     kAspect},
    {"a still of a path of another aspect",
     {},
     {"still", kKnot, "-o", "@/s.png", "--path", "@/recorded.bin", "--size", "1920x1080"},
     kAspect},
    {"antialiasing from the environment",
     {"VANTOR_ANTIALIAS=8"},
     {"video", kKnot, "-o", "@/v.mp4"},
     "Error: VANTOR_ANTIALIAS is '8': expected 4 (multisampling), ss2 to ss4 (supersampling) or "
     "off"},
    {"antialiasing as an option",
     {},
     {"sheet", kKnot, "-o", "@/s.png", "--antialias", "ss5"},
     "Error: --antialias is 'ss5': expected 4 (multisampling), ss2 to ss4 (supersampling) or off"},
    {"an odd size from the environment",
     {"VANTOR_FRAME_SIZE=1281x720"},
     {"video", kKnot, "-o", "@/v.mp4"},
     "Error: VANTOR_FRAME_SIZE is '1281x720': H.264 in .mp4 needs an even width and height"},
    {"an unknown background",
     {},
     {"still", kKnot, "-o", "@/s.png", "--background", "#12345"},
     "Error: --background is '#12345': expected #rrggbb, transparent or one of black, white, "
     "grey, gray, red, green, blue"},
    {"a transparent mp4",
     {},
     {"video", kKnot, "-o", "@/v.mp4", "--background", "transparent"},
     "Error: --background transparent needs .webm, .gif or a frames folder: H.264 in .mp4 holds "
     "no transparency"},
    {"a quality for a gif",
     {},
     {"video", kKnot, "-o", "@/v.gif", "--crf", "10"},
     "Error: --crf sets the quality of .mp4 and .webm, not of .gif"},
    {"a quality past the encoder's",
     {},
     {"video", kKnot, "-o", "@/v.mp4", "--crf", "52"},
     "Error: --crf of H.264 in .mp4 is 0 to 51, not 52"},
    {"a still that is not a png",
     {},
     {"still", kKnot, "-o", "@/s.jpg"},
     "Error: -o @/s.jpg is not a PNG's name: give one ending in .png"},
    {"a frame past the path's",
     {},
     {"still", kKnot, "-o", "@/s.png", "--path", "@/recorded.bin", "--frame", "48"},
     "Error: --frame 48 is not in @/recorded.bin, which has frames 0 to 47"},
    {"an orbit's camera beside a path",
     {},
     {"still", kKnot, "-o", "@/s.png", "--path", "@/recorded.bin", "--azimuth", "10"},
     "Error: --azimuth places an orbit's camera, and --path gives the camera instead"},
    {"a refit of an orbit",
     {},
     {"video", kKnot, "-o", "@/v.mp4", "--fit"},
     "Error: --fit refits the projection of --path, and an orbit is made to fit"},
    {"a frame of no path",
     {},
     {"still", kKnot, "-o", "@/s.png", "--frame", "3"},
     "Error: --frame is a camera of --path, which is not given"},
    {"a sheet of no column",
     {},
     {"sheet", kKnot, "-o", "@/s.png", "--columns", "0"},
     "Error: --columns needs a whole number of at least 1, not '0'"},
    {"a sheet of no view",
     {},
     {"sheet", kKnot, "-o", "@/s.png", "--views", "0"},
     "Error: --views needs a whole number of at least 1, not '0'"},
    {"a video of a path with no camera",
     {},
     {"video", kKnot, "--path", "@/empty.bin", "-o", "@/v.mp4"},
     "Error: @/empty.bin holds no camera, so the video would have no frame"},
    {"a video's up beside a path",
     {},
     {"video", kKnot, "--path", "@/recorded.bin", "--up", "z", "-o", "@/v.mp4"},
     "Error: --up shapes an orbit, and --path gives the path instead"},
};

// Holds no state: each case makes its own folder in the test body, so the cases do not depend on
// one another's files or order.
class RefusedBeforeAnyViewer : public testing::TestWithParam<Refusal> {};

// Runs one row in a new folder with just the three entries the rows refer to, then checks the exit
// status, the error text and that the folder holds the same three entries as before.
TEST_P(RefusedBeforeAnyViewer, WithItsWholeLineAndNoFolderMade) {
    const std::string dir = make_temp_dir();
    // A copy in the test's folder, so that messages name it as @/recorded.bin. It holds cameras 0
    // to 47, which makes --frame 48 the first one refused.
    ASSERT_TRUE(write_file(dir + "/recorded.bin", read_file(kOrbit)));
    // The first 128 bytes are the projection alone, which leaves a path that can be read but has
    // no camera to make a frame from.
    ASSERT_TRUE(write_file(dir + "/empty.bin", read_file(kOrbit).substr(0, 128)));
    ASSERT_EQ(mkdir((dir + "/taken").c_str(), 0777), 0);
    ProcessResult r = run_in(dir, GetParam().env, GetParam().args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, at_dir(GetParam().error, dir) + "\n");
    // No scratch folder was made, so no viewer can have started.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"empty.bin", "recorded.bin", "taken"}));
    // listing names a folder without what is in it, so the check above would not notice a file
    // written into taken; this one does.
    EXPECT_EQ(listing(dir + "/taken"), std::vector<std::string>{});
}

// Each row becomes a test of its own, so a new refusal needs a new row and no new test.
INSTANTIATE_TEST_SUITE_P(Commands, RefusedBeforeAnyViewer, testing::ValuesIn(kRefusals),
                         CaseName());

// ---------------------------------------------------------------------------
// Each kind of output, read back
// ---------------------------------------------------------------------------

// ffprobe's account of `file`'s video stream, and for a GIF its loop count.
std::string probe(const std::string& file) {
    // -count_frames makes ffprobe decode the stream, so nb_read_frames is a count of frames really
    // there and not a number from the file's header. The fields come out in ffprobe's own order,
    // not in that of -show_entries: the expected texts have pix_fmt after height although it is
    // asked for second.
    ProcessResult r = run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                   "-count_frames", "-show_entries",
                                   "stream=codec_name,pix_fmt,width,height,nb_read_frames", "-of",
                                   "default=noprint_wrappers=1", file});
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot stand in a function that returns a string.
    EXPECT_EQ(r.status, 0) << r.err;
    // The loop count is not among the stream's fields, so it is taken from the debug log on
    // standard error. The size is tested first because size() - 4 would wrap around for a shorter
    // name.
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".gif") == 0) {
        ProcessResult debug = run_process({"/usr/bin/ffprobe", "-v", "debug", file});
        const size_t at = debug.err.find("Loop count is ");
        // Cuts the log from "Loop count is " to the end of that line and adds the newline back. A
        // GIF without the message yields "no loop", which shows up as a plain mismatch in the
        // test's output.
        r.out += at == std::string::npos ? "no loop\n"
                                         : debug.err.substr(at, debug.err.find('\n', at) - at) + "\n";
    }
    return r.out;
}

struct OutputKind {
    const char* name;
    // Appended to "@/" for -o and, for a video file, also the one name the folder may hold
    // afterwards.
    std::string out;
    std::vector<std::string> options;
    const char* probed;  // what ffprobe says; "" for a frames folder
    // The seconds are frames over rate: 6 frames at the GIF row's --fps 10 are 0.6 s. A frames
    // folder has no duration in its line.
    const char* wrote;   // the last line, @ the test's folder
};

// ffprobe gives bgra for the opaque GIF and the transparent one alike, so those two rows expect
// the same account and differ in their options and duration. A loop count of 0 means that a GIF
// repeats without end.
const OutputKind kKinds[] = {
    {"h264 at a quality", "k.mp4", {"--crf", "30"},
     "codec_name=h264\nwidth=320\nheight=240\npix_fmt=yuv420p\nnb_read_frames=6\n",
     "Wrote @/k.mp4 (6 frames, 0.2 s, 320x240)"},
    {"vp9", "k.webm", {},
     "codec_name=vp9\nwidth=320\nheight=240\npix_fmt=yuv420p\nnb_read_frames=6\n",
     "Wrote @/k.webm (6 frames, 0.2 s, 320x240)"},
    {"a looping gif", "k.gif", {"--fps", "10"},
     "codec_name=gif\nwidth=320\nheight=240\npix_fmt=bgra\nnb_read_frames=6\nLoop count is 0\n",
     "Wrote @/k.gif (6 frames, 0.6 s, 320x240)"},
    {"a transparent gif", "k.gif", {"--background", "transparent"},
     "codec_name=gif\nwidth=320\nheight=240\npix_fmt=bgra\nnb_read_frames=6\nLoop count is 0\n",
     "Wrote @/k.gif (6 frames, 0.2 s, 320x240)"},
    {"a frames folder", "frames/", {}, "", "Wrote @/frames/ (6 frames, 320x240)"},
};

// The parameterized tests run as the suite Kinds/Video. The plain TESTs named Video further down
// form a suite of their own and do not use this class.
class Video : public testing::TestWithParam<OutputKind> {};

// Makes six small frames into one kind of output, then checks the report, what ffprobe reads back
// and that nothing else stays in the folder.
TEST_P(Video, MakesTheKindItsNameSaysAndSaysWhatItWrote) {
    const std::string dir = make_temp_dir();
    std::vector<std::string> args = {"video", kKnot,    "-o", "@/" + GetParam().out,
                                     "-n",    "6",      "--size", "320x240"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    ProcessResult r = run_in(dir, {}, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The report goes to standard error; standard output stays empty even on success.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, at_dir(GetParam().wrote, dir) + "\n");
    // An empty `probed` marks the row whose output is a folder of frames, which has no single file
    // to probe.
    if (*GetParam().probed) {
        EXPECT_EQ(probe(dir + "/" + GetParam().out), GetParam().probed);
        EXPECT_EQ(listing(dir), std::vector<std::string>{GetParam().out});
    } else {
        // Frames are counted inside the folder, while the next check sees just the folder's name,
        // since listing does not descend.
        EXPECT_EQ(listing(dir + "/frames").size(), 6u);
        EXPECT_EQ(listing(dir), std::vector<std::string>{"frames"});
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Video, testing::ValuesIn(kKinds), CaseName());

// No --size is given, so the 320x180 in the report and in ffprobe's account can only come from the
// variable.
TEST(Video, ItsOrbitTakesTheFrameSizeOfTheEnvironment) {
    const std::string dir = make_temp_dir();
    // 16:9: an orbit made for the window's 4:3 would be refused by the viewers.
    ProcessResult r =
        run_in(dir, {"VANTOR_FRAME_SIZE=320x180"}, {"video", kKnot, "-o", "@/k.webm", "-n", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Wrote " + dir + "/k.webm (3 frames, 0.1 s, 320x180)\n");
    EXPECT_EQ(probe(dir + "/k.webm"),
              "codec_name=vp9\nwidth=320\nheight=180\npix_fmt=yuv420p\nnb_read_frames=3\n");
}

// A value given to a flag is an error and is not ignored; --quiet=yes does not silence the message
// either, and no file is made.
TEST(Video, AFlagTakesNoValue) {
    const std::string dir = make_temp_dir();
    ProcessResult r = run_in(dir, {}, {"video", kKnot, "-o", "@/k.mp4", "--quiet=yes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: option --quiet takes no value\n");
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

TEST(Video, QuietSaysNothing) {
    const std::string dir = make_temp_dir();
    ProcessResult r = run_in(dir, {}, {"video", kKnot, "-o", "@/k.mp4", "-n", "2", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both streams are joined so that one comparison covers them and a failure shows whatever was
    // said.
    EXPECT_EQ(r.out + r.err, "");
}

TEST(Video, AnEncoderFailureIsFfmpegsReasonNamingTheVideo) {
    // A file system small enough for 30 frames at --crf 0, the quality that makes the largest
    // file, to fill it. Mounting needs privileges, so the test is skipped where no folder name
    // comes back.
    const std::string full = mount_tmpfs(32 * 1024);
    if (full.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string dir = make_temp_dir();
    // The frames are kept on another file system; the video fills this one.
    ProcessResult r = run_in(dir, {}, {"video", kKnot, "-o", full + "/v.mp4", "-n", "30", "--crf",
                                       "0", "--keep-frames", "@/frames"});
    // Unmounted before the first check, and with no ASSERT between mounting and here, so a failing
    // test cannot return early and leave the mount behind.
    unmount_tmpfs(full);
    EXPECT_EQ(r.status, 1);
    // ffmpeg's cause, not the lines it prints after it ("Error closing file ...").
    EXPECT_EQ(r.err, "Error: ffmpeg could not encode the frames: Error writing trailer of " +
                         full + "/v.mp4: No space left on device\n");
    // Nothing is left: no video, no scratch, no frames kept for it.
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

// Lets the tool refit a 4:3 path, makes the same refit by hand, plays that in the viewer and
// expects the same frames byte for byte.
TEST(Video, FitsARecordedPathToAnotherAspectKeepingItsCameras) {
    const std::string dir = make_temp_dir();
    std::vector<Matrix> path = records_of(read_file(kOrbit));
    path.resize(4);  // the projection and three cameras
    ASSERT_TRUE(write_file(dir + "/recorded.bin", bytes_of(path)));
    ProcessResult r = run_in(dir, {}, {"video", kKnot, "-o", "@/v/", "--path", "@/recorded.bin",
                                       "--size", "640x360", "--fit", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The frames are those of the path whose projection is widened to 16:9.
    Matrix& projection = path[0];
    // Element 5 scales the height and element 0 the width, so the width's scale is the height's
    // times height over width. If element 5 were 2, element 0 would go from 1.5 at 4:3 to 2 * 360
    // / 640 = 1.125: the same view up and down, and more to the sides.
    projection[0] = projection[5] * 360 / 640;
    ASSERT_TRUE(write_file(dir + "/fitted.bin", bytes_of(path)));
    ASSERT_EQ(mkdir((dir + "/played").c_str(), 0777), 0);
    // The viewer writes its frames into the folder it is run in, here played. Size and
    // antialiasing are set by hand because it is started without the tool, which antialiases by
    // default; DISPLAY is removed so that no window system of the test run is used.
    ProcessResult played = run_process(
        {"/usr/bin/env", "-u", "DISPLAY", "VANTOR_FRAME_SIZE=640x360", "VANTOR_ANTIALIAS=4",
         kViewer, kKnot, dir + "/fitted.bin"},
        dir + "/played", 120);
    ASSERT_EQ(played.status, 0) << played.err;
    const std::vector<std::string> frames = listing(dir + "/played");
    // One frame for each of the three cameras kept; the projection record makes none. Checking
    // this first keeps the comparison below from passing on two empty folders.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(listing(dir + "/v"), frames);
    // EXPECT_TRUE on the comparison, with the name as message, keeps a mismatch from printing two
    // whole PNGs.
    for (const std::string& f : frames)
        EXPECT_TRUE(read_file(dir + "/v/" + f) == read_file(dir + "/played/" + f)) << f;
}

// ---------------------------------------------------------------------------
// Stills and sheets
// ---------------------------------------------------------------------------

struct StillCase {
    const char* name;
    const char* azimuth;  // of the still
    // An orbit of 8 cameras turns 360 / 8 = 45 degrees a frame, so azimuth 90 is frame 2 and
    // azimuth 135 is frame 3.
    size_t cameras, frame;  // of the orbit it matches: frame `frame` of `cameras`
    // Either empty or starting with --size and its value, because the test reads the size from
    // element 1.
    std::vector<std::string> frame_options;  // --size, --antialias, --background
    // Has to say the same as `frame_options` in the viewer's own terms. It may be empty for
    // 640x480 without antialiasing, which is what the viewer does when told nothing.
    std::vector<std::string> env;            // what the playback takes for them
};

const StillCase kStills[] = {
    // Antialiased unless told otherwise, as video is.
    {"a quarter turn", "90", 8, 2, {}, {"VANTOR_ANTIALIAS=4"}},
    {"a quarter turn not antialiased", "90", 8, 2, {"--size", "640x480", "--antialias", "off"}, {}},
    {"supersampled on white",
     "135",
     8,
     3,
     {"--size", "320x240", "--antialias", "ss2", "--background", "white"},
     {"VANTOR_FRAME_SIZE=320x240", "VANTOR_ANTIALIAS=ss2", "VANTOR_BACKGROUND=white"}},
};

class Still : public testing::TestWithParam<StillCase> {};

// Makes the still, then an orbit of the same size, plays the whole orbit in the viewer and
// compares the one frame whose camera stands at the still's azimuth.
TEST_P(Still, IsTheMatchingFrameOfAnOrbitPlayedBack) {
    const StillCase& c = GetParam();
    const std::string dir = make_temp_dir();
    std::vector<std::string> args = {"still", kKnot, "-o", "@/still.png", "--azimuth", c.azimuth};
    args.insert(args.end(), c.frame_options.begin(), c.frame_options.end());
    ProcessResult r = run_in(dir, {}, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Without options the tool's default of 640x480 is expected. The same text serves the report
    // and the orbit, whose projection must have the still's aspect for the bytes to agree.
    const std::string size = c.frame_options.empty() ? "640x480" : c.frame_options[1];
    EXPECT_EQ(r.err, "Wrote " + dir + "/still.png (" + size + ")\n");

    ASSERT_EQ(run_path_tool({"orbit", kKnot, "-o", dir + "/orbit.bin", "-n",
                             std::to_string(c.cameras), "--size", size})
                  .status,
              0);
    ASSERT_EQ(mkdir((dir + "/played").c_str(), 0777), 0);
    std::vector<std::string> play = {"/usr/bin/env", "-u", "DISPLAY"};
    // The settings go between env's options and the viewer's name, as env(1) requires.
    play.insert(play.end(), c.env.begin(), c.env.end());
    play.insert(play.end(), {kViewer, kKnot, dir + "/orbit.bin"});
    ProcessResult played = run_process(play, dir + "/played", 120);
    ASSERT_EQ(played.status, 0) << played.err;
    char frame[32];
    // Frames are numbered from 0 with six digits, so frame 2 is /frame-000002.png.
    snprintf(frame, sizeof frame, "/frame-%06zu.png", c.frame);
    EXPECT_TRUE(read_file(dir + "/still.png") == read_file(dir + "/played" + frame));
    // Besides what the test made itself, just the still is there: the tool took its scratch folder
    // away.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"orbit.bin", "played", "still.png"}));
}

INSTANTIATE_TEST_SUITE_P(Azimuths, Still, testing::ValuesIn(kStills), CaseName());

// Frame 47 is the last camera of kOrbit, the highest number that is accepted; the refusals cover
// 48.
TEST(StillOfAPath, IsThatFrameOfItsPlayback) {
    const std::string dir = make_temp_dir();
    ProcessResult r = run_in(dir, {}, {"still", kKnot, "-o", "@/s.png", "--path", kOrbit,
                                       "--frame", "47", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(mkdir((dir + "/played").c_str(), 0777), 0);
    ASSERT_EQ(run_process({"/usr/bin/env", "-u", "DISPLAY", "VANTOR_ANTIALIAS=4", kViewer, kKnot,
                           kOrbit},
                          dir + "/played", 120)
                  .status,
              0);
    EXPECT_TRUE(read_file(dir + "/s.png") == read_file(dir + "/played/frame-000047.png"));
}

TEST(StillOverAnOlderOne, KeepsItsModeAsOrbitDoes) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/s.png", "an older still"));
    // Set by chmod, which the umask does not affect. 0640 differs from the 0644 that a new file
    // gets under the common umask 022, so a still made anew without regard to the old one would be
    // noticed.
    ASSERT_EQ(chmod((dir + "/s.png").c_str(), 0640), 0);
    ProcessResult r = run_in(dir, {}, {"still", kKnot, "-o", "@/s.png", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir + "/s.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Without this the mode would also be right if the old file had simply been left alone.
    EXPECT_NE(read_file(dir + "/s.png"), "an older still");
}

TEST(StillOnTransparency, HasAlphaZeroWhereNothingIsDrawn) {
    const std::string dir = make_temp_dir();
    ProcessResult r = run_in(dir, {}, {"still", kKnot, "-o", "@/s.png", "--background",
                                       "transparent", "--antialias", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    // IMREAD_UNCHANGED keeps the alpha channel; OpenCV's default would drop it and give three
    // channels.
    cv::Mat image = cv::imread(dir + "/s.png", cv::IMREAD_UNCHANGED);
    // Stops here on another type, because at<cv::Vec4b> would then read the pixels at the wrong
    // width.
    ASSERT_EQ(image.type(), CV_8UC4);
    // The corner's colour has to be zero as well as its alpha.
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
    int opaque = 0, clear = 0;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const unsigned char a = image.at<cv::Vec4b>(y, x)[3];
            // Each comparison adds 0 or 1. Pixels of partial alpha, as multisampling gives at
            // edges, count for neither side, which is why the bounds below are loose and do not
            // add up to the whole frame.
            opaque += a == 255;
            clear += a == 0;
        }
    // The knot covers a part of the frame, opaque; nearly all the rest is clear.
    EXPECT_GT(opaque, 20000);
    // More than half of the default 640x480 frame: 153600 of 307200 pixels.
    EXPECT_GT(clear, 640 * 480 / 2);
}

// Four views in three columns make two rows, the second with one view and two empty cells. Each
// view is made again as a still and compared with its cell.
TEST(Sheet, IsItsStillsInRowsWithAGapOfTheBackground) {
    const std::string dir = make_temp_dir();
    ProcessResult r =
        run_in(dir, {}, {"sheet", kKnot, "-o", "@/sheet.png", "--views", "4", "--columns", "3",
                         "--size", "160x120", "--background", "#336699"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Wrote " + dir + "/sheet.png (4 views of 160x120, 3 by 2, 488x244)\n");
    cv::Mat sheet = cv::imread(dir + "/sheet.png", cv::IMREAD_UNCHANGED);
    // Gaps of 4 pixels lie between cells and not around the sheet: 3 * 160 + 2 * 4 = 488 wide and
    // 2 * 120 + 4 = 244 high, as the report says. These checks also keep the cells cut out below
    // within the image.
    ASSERT_EQ(sheet.cols, 3 * 160 + 2 * 4);
    ASSERT_EQ(sheet.rows, 2 * 120 + 4);
    ASSERT_EQ(sheet.type(), CV_8UC3);
    const cv::Vec3b background(0x99, 0x66, 0x33);  // BGR
    for (int i = 0; i < 4; ++i) {
        const std::string still = dir + "/still-" + std::to_string(i) + ".png";
        // Four views stand 360 / 4 = 90 degrees apart, so view i is the still at azimuth 90 * i.
        ProcessResult s = run_in(dir, {}, {"still", kKnot, "-o", still, "--azimuth",
                                           std::to_string(90 * i), "--size", "160x120",
                                           "--background", "#336699", "--quiet"});
        ASSERT_EQ(s.status, 0) << s.err;
        cv::Mat tile = cv::imread(still, cv::IMREAD_UNCHANGED);
        // A cell and its gap take 164 by 124 pixels. View 3 is in column 3 % 3 = 0 and row 3 / 3 =
        // 1, so its corner is at x 0, y 124.
        cv::Mat cell = sheet(cv::Rect((i % 3) * 164, (i / 3) * 124, 160, 120));
        // NORM_INF is the largest difference in any channel of any pixel, so 0 means that the tile
        // equals the still exactly.
        EXPECT_EQ(cv::norm(tile, cell, cv::NORM_INF), 0) << "view " << i;
    }
    // The gaps, and the row's cells with no view, are the background.
    EXPECT_EQ(sheet.at<cv::Vec3b>(60, 161), background);
    // Row 121 lies in the gap between the rows, 120 to 123, below the first view.
    EXPECT_EQ(sheet.at<cv::Vec3b>(121, 80), background);
    // In the second row's middle cell, x 164 to 323, which has no view.
    EXPECT_EQ(sheet.at<cv::Vec3b>(200, 300), background);
    // The sheet's last pixel, in the other empty cell, so the background reaches the very corner.
    EXPECT_EQ(sheet.at<cv::Vec3b>(243, 487), background);
}

}  // namespace

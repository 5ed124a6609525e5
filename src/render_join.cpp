// render_join: join, the frames of every part moved into one folder that appears whole
// (or, into an empty folder already there, into it when all are gathered), undone by a
// stopping signal and completed after a kill by the next join into the same output.

#include "render_internal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "frame_folder.h"
#include "frame_name.h"

using namespace render_internal;

namespace {

// Where an interrupted join left frames: "<out>.joining-XXXXXX" folders beside the
// output that no running join holds (each holds its own locked), their frames by number.
//
// Into an empty folder already there (a shell may be in it, so it is never replaced),
// they gather in ".joining-XXXXXX" inside it; frames that an interrupted join had moved
// on into the folder itself count as left there too.
struct Leftovers {
    std::vector<std::string> dirs;
    std::string inside;                    // the first of them inside the output, "" when none
    FolderLocks locks;                     // the folders, locked while this join runs
    std::map<size_t, std::string> frames;  // frame number in the path to its file
};

// The "<lead><prefix>XXXXXX" folders that an interrupted join left (`lead` is the folder
// they lie in with its "/", or "" for this one), held for this one, and their frames,
// into `left`; false with the "Error" line when another join into `out` is running.
bool leftovers_in(const std::string& lead, const std::string& prefix, const std::string& out,
                  Leftovers& left, std::string& error) {
    std::vector<std::string> names;
    names_in(lead.empty() ? "." : lead, names);
    for (const std::string& name : names) {
        struct stat st;
        const std::string path = lead + name;
        if (name.compare(0, prefix.size(), prefix) != 0 || lstat(path.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        if (!hold_folder(path, left.locks)) {
            error = "Error: another join into " + out + " is running (" + path + ")";
            return false;
        }
        left.dirs.push_back(path);
        std::vector<std::string> frames;
        names_in(path, frames);
        for (const std::string& f : frames) {
            size_t k;
            if (frame_index(f, k) && lstat((path + "/" + f).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode))
                left.frames[k] = path + "/" + f;
            // A copy cut short by the interruption is made again.
            if (f.size() > 5 && f.compare(f.size() - 5, 5, ".copy") == 0)
                unlink((path + "/" + f).c_str());
        }
    }
    return true;
}

const char kInsidePrefix[] = ".joining-";

// The folders an interrupted join into `out` left beside it (and, `in_place`, inside it),
// held for this one, and their frames; false with the "Error" line when another join into
// `out` is running.
bool find_leftovers(const std::string& out, bool in_place, Leftovers& left, std::string& error) {
    const std::string start = temp_prefix(out, "joining");
    const size_t lead = start.rfind('/') + 1;  // 0 without a slash
    if (!leftovers_in(start.substr(0, lead), start.substr(lead), out, left, error)) return false;
    if (!in_place) return true;
    const size_t beside = left.dirs.size();
    if (!leftovers_in(out + "/", kInsidePrefix, out, left, error)) return false;
    if (left.dirs.size() == beside) return true;
    left.inside = left.dirs[beside];
    // Frames it had moved on into the output, where the gathered ones would have gone.
    std::vector<std::string> names;
    names_in(out, names);
    for (const std::string& name : names) {
        struct stat st;
        size_t k;
        if (frame_index(name, k) && lstat((out + "/" + name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            left.frames[k] = out + "/" + name;
    }
    return true;
}

// True when the folder `out` that a join fills in place holds nothing but what an
// interrupted join into it left (`left`); else false with the "Error" line that
// free_for_folder gives a folder holding files.
bool holds_only_leftovers(const std::string& out, const Leftovers& left, std::string& error) {
    std::vector<std::string> names;
    if (!names_in(out, names)) return free_for_folder(out, error);
    for (const std::string& name : names) {
        const std::string path = out + "/" + name;
        size_t k;
        const bool left_there =
            std::find(left.dirs.begin(), left.dirs.end(), path) != left.dirs.end() ||
            (frame_index(name, k) && left.frames.count(k) && left.frames.at(k) == path);
        if (!left_there) {
            error = "Error: " + out + " already holds files; give a new or empty folder";
            return false;
        }
    }
    return true;
}

// The file of each frame of `part`, in its folder or else where an interrupted join left
// it, appended to `files`; false with the "Error" line unless the part's folder is a real
// folder holding only real files as its frames, none beyond the part's, and every frame
// is somewhere.
bool find_frames(const Part& part, const Leftovers& left, std::vector<std::string>& files,
                 std::string& error, bool& unrendered) {
    unrendered = false;
    struct stat st;
    if (lstat(part.frames().c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        error = "Error: " + part.frames() +
                " is a symbolic link; join takes frames only from a part's own folder";
        return false;
    }
    std::vector<std::string> names;
    bool listed = names_in(part.frames(), names);
    if (!listed && part.cameras > 0 && !left.frames.count(part.first)) {
        error = "Error: part " + part.file() + " has no frames folder " + part.frames() +
                " (not rendered yet?)";
        unrendered = true;
        return false;
    }
    std::vector<std::string> found(part.cameras);
    for (const std::string& name : names) {
        size_t k;
        if (!frame_index(name, k)) continue;
        if (k >= part.cameras) {
            error = "Error: " + part.frames() + "/" + name +
                    " is one frame too many: the part has " + std::to_string(part.cameras) +
                    (part.cameras == 1 ? " camera, frame-000000.png alone"
                                       : " cameras, " + frame_name(0) + " to " +
                                             frame_name(part.cameras - 1));
            return false;
        }
        const std::string file = part.frames() + "/" + name;
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "Error: " + file +
                    (S_ISLNK(st.st_mode) ? " is a symbolic link, not a frame file"
                                         : " is not a file");
            return false;
        }
        found[k] = file;
    }
    for (size_t k = 0; k < part.cameras; ++k) {
        if (found[k].empty() && left.frames.count(part.first + k))
            found[k] = left.frames.at(part.first + k);
        if (found[k].empty()) {
            error = "Error: frame " + std::to_string(part.first + k) +
                    " is missing: " + part.frames() + " has no " + frame_name(k) +
                    " (the part is incomplete)";
            unrendered = true;
            return false;
        }
        files.push_back(found[k]);
    }
    return true;
}

// The frames of every part, as find_frames finds them; the parts not rendered whole are
// named all together, each with its reason, so that all of them can be rendered again.
bool find_all_frames(const std::vector<Part>& parts, const Leftovers& left,
                     std::vector<std::string>& files, std::string& error) {
    std::vector<size_t> unrendered;
    std::string reasons;
    for (const Part& p : parts) {
        std::string why;
        bool not_rendered;
        if (find_frames(p, left, files, why, not_rendered)) continue;
        if (!not_rendered) {
            error = why;
            return false;
        }
        unrendered.push_back(p.index);
        reasons += (reasons.empty() ? "" : "; ") + why.substr(strlen("Error: "));
        if (unrendered.size() == 1) error = why;
    }
    if (unrendered.size() > 1)
        error = "Error: " + numbered_list("parts", unrendered) + " of " +
                std::to_string(parts.front().count) + " are not rendered whole: " + reasons;
    return unrendered.empty();
}

// True when every frame that is a PNG has the size and kind of most of them: parts
// rendered with other frame sizes (VANTOR_FRAME_SIZE not set alike everywhere) make no
// video. `files[k]` is frame k. False with the "Error" line naming the frames unlike.
bool frames_alike(const std::vector<std::string>& files, std::string& error) {
    std::vector<PngShape> shapes(files.size());
    std::map<std::string, size_t> counts;
    for (size_t k = 0; k < files.size(); ++k)
        if (read_png_shape(files[k], shapes[k])) ++counts[describe_shape(shapes[k])];
    if (counts.size() <= 1) return true;
    std::string most;
    for (const auto& c : counts)
        if (most.empty() || c.second > counts[most]) most = c.first;
    // The runs of frames unlike the most, in frame order, the first eight named.
    std::string unlike, last;
    size_t runs = 0, first = 0;
    for (size_t k = 0; k <= files.size(); ++k) {
        const std::string shape =
            k < files.size() && shapes[k].width ? describe_shape(shapes[k]) : most;
        if (shape == last) continue;
        if (!last.empty() && last != most && runs++ < 8)
            unlike += (unlike.empty() ? "" : ", ") + describe_range({first, k - 1}) + " " + last;
        last = shape;
        first = k;
    }
    error = "Error: the frames are not all " + most + ": " + unlike +
            (runs > 8 ? " and more" : "") +
            " (parts rendered with other frame sizes or backgrounds?)";
    return false;
}

}  // namespace

namespace {

// A frame moved from its part's folder into the joined one: renamed, or copied across
// file systems (the original removed once all are in).
struct Move {
    std::string from, to;
    bool copied;
};

// Moves frame `from` to `to` (renamed, or across file systems copied beside `to` and
// renamed over it, so that `to` is always a whole frame), noting it in `moves`; 0 or the
// errno.
int move_frame(const std::string& from, const std::string& to, std::vector<Move>& moves) {
    if (rename(from.c_str(), to.c_str()) == 0) {
        moves.push_back({from, to, false});
        return 0;
    }
    if (errno != EXDEV) return errno;
    const std::string copy = to + ".copy";
    unlink(copy.c_str());
    int e = copy_file(from, copy);
    if (!e && rename(copy.c_str(), to.c_str()) != 0) e = errno;
    if (e) {
        unlink(copy.c_str());
        return e;
    }
    moves.push_back({from, to, true});
    return 0;
}

// Moves every frame (files[j], frame j of the path) into `gather`, noting each move in
// `moves`, until all are in or a signal comes; 0, or the errno of the first that failed
// with its file in `failed`. A frame already in `gather`, or in `placed` (the output
// filled in place, "" for none), was left there by an interrupted join and stays.
int gather_frames(const std::vector<std::string>& files, const std::string& gather,
                  const std::string& placed, std::vector<Move>& moves, std::string& failed) {
    for (size_t j = 0; j < files.size() && !g_stop_signal; ++j) {
        const std::string to = gather + "/" + frame_name(j);
        if (files[j] == to || (!placed.empty() && files[j] == placed + "/" + frame_name(j)))
            continue;
        if (const int failure = move_frame(files[j], to, moves)) {
            failed = files[j];
            return failure;
        }
    }
    return 0;
}

// Puts every moved frame back where it was, the last first.
void undo_moves(const std::vector<Move>& moves) {
    for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
        if (m->copied)
            unlink(m->to.c_str());
        else
            rename(m->to.c_str(), m->from.c_str());
    }
}

// Gives the gathered folder the mode a new folder gets under the umask.
void settle_folder(const std::string& gather) {
    const mode_t mask = umask(0);
    umask(mask);
    chmod(gather.c_str(), 0777 & ~mask);
}

// The folder the frames gather in: beside the output `out`, renamed to it when all are
// in, or inside it when it is filled in place; the one an interrupted join left there, or
// a new one, held for this join. False with the "Error" line.
bool gathering_folder(const std::string& out, bool in_place, Leftovers& left, std::string& gather,
                      std::string& error) {
    if (in_place ? !left.inside.empty() : !left.dirs.empty()) {
        gather = in_place ? left.inside : left.dirs.front();
        return true;
    }
    if (in_place ? !make_folder_in(out, "joining", gather, error)
                 : !make_temp_folder(out, "joining", gather, error))
        return false;
    if (!hold_folder(gather, left.locks)) {
        rmdir(gather.c_str());
        error = "Error: cannot use " + gather + ": " + strerror(errno);
        return false;
    }
    return true;
}

// The names of the frames of `files` that are still to go from the gathering folder into
// `out`: those not there already.
std::vector<std::string> still_to_place(const std::vector<std::string>& files,
                                        const std::string& out) {
    std::vector<std::string> names;
    for (size_t j = 0; j < files.size(); ++j)
        if (files[j] != out + "/" + frame_name(j)) names.push_back(frame_name(j));
    return names;
}

}  // namespace

bool render_internal::fill_folder(const std::string& from, const std::vector<std::string>& names,
                                  const std::string& out, std::string& error) {
    size_t moved = 0;
    int failure = 0;
    for (; moved < names.size() && !g_stop_signal; ++moved)
        if (rename((from + "/" + names[moved]).c_str(), (out + "/" + names[moved]).c_str()) != 0) {
            failure = errno;
            break;
        }
    if (!failure && !g_stop_signal) return true;
    error = g_stop_signal ? "Error: stopped by a signal"
                          : "Error: cannot move " + from + "/" + names[moved] + " into " + out +
                                ": " + strerror(failure);
    while (moved-- > 0)
        rename((out + "/" + names[moved]).c_str(), (from + "/" + names[moved]).c_str());
    return false;
}

namespace {

// Whether `out` is filled in place (an empty folder that is there already: never replaced,
// as a shell may be in it, -o .) and the leftovers of interrupted joins into it; false
// with the "Error" line unless it is free for the join's frames.
bool ready_output(const std::string& out, bool& in_place, Leftovers& left, std::string& error) {
    struct stat st;
    in_place = lstat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!in_place && !free_for_folder(out, error)) return false;
    if (!find_leftovers(out, in_place, left, error)) return false;
    return !in_place || holds_only_leftovers(out, left, error);
}

// The gathered frames put in place: the gathering folder renamed to `out`, or its frames
// renamed into `out` when that is filled in place. False with the "Error" line.
bool place_gathered(const std::string& gather, const std::vector<std::string>& files,
                    const std::string& out, bool in_place, std::string& error) {
    if (in_place) return fill_folder(gather, still_to_place(files, out), out, error);
    settle_folder(gather);
    if (rename(gather.c_str(), out.c_str()) == 0) return true;
    error = "Error: cannot move " + gather + " into " + out + ": " + strerror(errno);
    return false;
}

// What a join that is done leaves no more: the originals of frames copied, the parts'
// folders, emptied, and the other folders interrupted joins left (the gathering folder
// too, inside an output filled in place); anything else left in them stays.
void tidy_after_join(const std::vector<Part>& parts, const Leftovers& left,
                     const std::string& gather, bool in_place, const std::vector<Move>& moves) {
    for (const Move& m : moves)
        if (m.copied) unlink(m.from.c_str());
    for (const Part& p : parts) rmdir(p.frames().c_str());
    for (const std::string& dir : left.dirs)
        if (dir != gather) rmdir(dir.c_str());
    if (in_place) rmdir(gather.c_str());
}

}  // namespace

bool join_parts(const JoinOptions& o, std::string& error) {
    // A signal stops the join between two frames and puts back what it moved; an
    // interrupted join that could not (SIGKILL, a power cut) is completed by the next one.
    StopSignals stop_signals;
    std::vector<Part> parts;
    if (!find_parts(o.dirs, parts, error)) return false;
    bool in_place;
    Leftovers left;
    if (!ready_output(o.out, in_place, left, error)) return false;
    std::vector<std::string> files;
    if (!find_all_frames(parts, left, files, error) || !frames_alike(files, error)) return false;

    std::string gather;
    const bool new_gather = in_place ? left.inside.empty() : left.dirs.empty();
    if (!gathering_folder(o.out, in_place, left, gather, error)) return false;
    std::vector<Move> moves;
    std::string failed;
    const int failure = gather_frames(files, gather, in_place ? o.out : "", moves, failed);
    if (failure)
        error = "Error: cannot move " + failed + " into " + o.out + ": " + strerror(failure);
    if (failure || g_stop_signal || !place_gathered(gather, files, o.out, in_place, error)) {
        undo_moves(moves);
        if (new_gather) rmdir(gather.c_str());
        if (g_stop_signal) error = "Error: stopped by a signal";
        return false;
    }
    // The frames are whole in the output: the join is done, and a signal from here on
    // no longer makes it a failure.
    if (g_stop_depth == 1) g_stop_signal = 0;
    tidy_after_join(parts, left, gather, in_place, moves);
    return true;
}

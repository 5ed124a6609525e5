// The benchmark's loads: generated mesh files read by read_ply, the reference reader
// and the floors (a read loop, a fresh copy), each load timed in a fresh child.
// Needs only the reader.
#ifndef VANTOR_BENCH_LOAD_H
#define VANTOR_BENCH_LOAD_H

#include <string>
#include <vector>

const double kMB = 1e6, kMiB = 1024.0 * 1024.0;

// Seconds on the monotonic clock.
double now_s();

struct Stats {
    double median = 0, min = 0, max = 0;
};
Stats stats_of(std::vector<double> v);

// "met" or "NOT MET".
const char* verdict(bool met);

// The floors: (c) reads the file from the page cache in blocks into one reused
// buffer, the least a reader that sees every byte pays; (d) copies the arrays'
// size of bytes into fresh memory, the least that filling new arrays pays (page
// faults included, as a program's ordinary allocation takes them).
// (e) is read_mesh as the viewer calls it, for drawing (normals, face colours, edges,
// the offset rule's look at the box): on these meshes, which need none of it, it should
// cost what (a) costs.
enum Reader { VANTOR, REFERENCE, READ_LOOP, FRESH_COPY, FOR_DRAWING };
const int kReaders = 5;

struct LoadSample {
    bool ok = false;
    double seconds = 0, peak_bytes = 0, array_bytes = 0;
    double cpu_seconds = 0;  // the process's CPU (every thread's, user and system) meanwhile
    double draw_copy_bytes = 0;  // read_ply's only: the copies drawing makes of the arrays
    std::string note;
};

struct MeshFile {
    std::string label, path;
    double size = 0;
    std::vector<Reader> readers;
    int reference_file;      // index of the file whose (b) time the ratios use
    size_t array_bytes = 0;  // the arrays read_ply fills from it
    std::vector<LoadSample> samples[kReaders];
};

// The files of the load table, in this order.
// The %g file holds the classic layout with its reals written by "%g".
enum LoadFile { CLASSIC_ASCII, CLASSIC_BINARY, TOOL_ASCII, TOOL_BINARY, MID_ASCII, G_ASCII };

enum Agreement { SAME, DIFFER, REJECTED };

// Loads `vantor_path` with read_ply and `reference_path` with the reference reader, in a
// child, and prints whether the arrays are identical, or that read_ply rejects the file.
Agreement check_same(const std::string& label, const std::string& vantor_path,
                     const std::string& reference_path);

// Times every reader of every file, `runs` rounds, each in a shuffled order, and
// prints the table.
void run_loads(std::vector<MeshFile>& files, int runs);

// Prints the load goals, met or not, from the figures run_loads took; `files` in the
// order of LoadFile.
void print_load_goals(std::vector<MeshFile>& files);

#endif

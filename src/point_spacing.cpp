// point_spacing: the density of a cloud from the distance to each sample's few nearest
// neighbours, found in a sorted grid of cells.

#include "point_spacing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// A cell's key: its three indices, 21 bits each (a neighbour's index of -1 wraps to a
// cell that holds nothing).
uint64_t cell_key(int64_t i, int64_t j, int64_t k) {
    return (uint64_t(i) & 0x1fffff) << 42 | (uint64_t(j) & 0x1fffff) << 21 | (uint64_t(k) & 0x1fffff);
}
const double kMostCellsASide = 1 << 20;

bool finite(const Point3f& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The cloud's finite points in cells of side h from `low`, sorted by cell.
struct Cells {
    double low[3], h;
    std::vector<std::pair<uint64_t, uint32_t>> sorted;
    int64_t index(const Point3f& p, int axis) const {
        const double c[3] = {p.x, p.y, p.z};
        return static_cast<int64_t>(std::floor((c[axis] - low[axis]) / h));
    }
};

// The squared distance from p to the k-th nearest distinct place of another point within
// the 27 cells round p's (a point stored twice counts once), or HUGE_VAL where fewer lie
// there; `nearest` is scratch space.
double kth_distance2(const std::vector<Point3f>& points, const Cells& cells, const Point3f& p,
                     std::vector<std::pair<double, Point3f>>& nearest) {
    const int64_t ci = cells.index(p, 0), cj = cells.index(p, 1), ck = cells.index(p, 2);
    nearest.clear();
    for (int64_t di = -1; di <= 1; ++di)
        for (int64_t dj = -1; dj <= 1; ++dj)
            for (int64_t dk = -1; dk <= 1; ++dk) {
                const uint64_t key = cell_key(ci + di, cj + dj, ck + dk);
                auto it = std::lower_bound(cells.sorted.begin(), cells.sorted.end(),
                                           std::make_pair(key, uint32_t(0)));
                for (; it != cells.sorted.end() && it->first == key; ++it) {
                    const Point3f& q = points[it->second];
                    const double dx = double(q.x) - p.x, dy = double(q.y) - p.y,
                                 dz = double(q.z) - p.z;
                    const double d2 = dx * dx + dy * dy + dz * dz;
                    if (d2 > 0) nearest.push_back({d2, q});
                }
            }
    std::sort(nearest.begin(), nearest.end(),
              [](const std::pair<double, Point3f>& a, const std::pair<double, Point3f>& b) {
                  return a.first < b.first;
              });
    Point3f taken[kSpacingNeighbours];
    int count = 0;
    for (const auto& [d2, q] : nearest) {
        bool again = false;
        for (int t = 0; t < count; ++t)
            again |= taken[t].x == q.x && taken[t].y == q.y && taken[t].z == q.z;
        if (again) continue;
        taken[count++] = q;
        if (count == kSpacingNeighbours) return d2;
    }
    return HUGE_VAL;
}

// The median over the samples of the distance to the k-th nearest other point: only a
// distance within h is sure to be the k-th. False when fewer than half the samples find
// theirs.
bool median_kth_distance(const std::vector<Point3f>& points, const std::vector<uint32_t>& finite_points,
                         const Cells& cells, double& distance) {
    const size_t n = finite_points.size(), samples = std::min(n, kSpacingSamples);
    std::vector<double> found;
    std::vector<std::pair<double, Point3f>> nearest;
    for (size_t s = 0; s < samples; ++s) {
        // Spread evenly through the file's order.
        const double d2 = kth_distance2(points, cells, points[finite_points[s * n / samples]], nearest);
        if (d2 <= cells.h * cells.h) found.push_back(std::sqrt(d2));
    }
    if (found.empty() || found.size() * 2 < samples) return false;
    std::nth_element(found.begin(), found.begin() + found.size() / 2, found.end());
    distance = found[found.size() / 2];
    return true;
}

}  // namespace

double point_spacing(const std::vector<Point3f>& points) {
    std::vector<uint32_t> finite_points;
    Cells cells;
    double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (double& l : cells.low) l = HUGE_VAL;
    for (size_t v = 0; v < points.size() && v < UINT32_MAX; ++v) {
        const Point3f& p = points[v];
        if (!finite(p)) continue;
        finite_points.push_back(static_cast<uint32_t>(v));
        const double c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a)
            cells.low[a] = std::min(cells.low[a], c[a]), high[a] = std::max(high[a], c[a]);
    }
    if (finite_points.size() < 2) return 0;
    double extent[3];
    for (int a = 0; a < 3; ++a) extent[a] = high[a] - cells.low[a];
    std::sort(extent, extent + 3);
    if (!(extent[2] > 0) || !std::isfinite(extent[2])) return 0;
    // Cells of about four points each were the cloud a surface spanning its two longest
    // sides (a line: its longest), doubled while too few samples find their neighbours.
    const double n = static_cast<double>(finite_points.size());
    double h = extent[1] > 0 ? 2 * std::sqrt(extent[2] * extent[1] / n) : 4 * extent[2] / n;
    h = std::max(h, extent[2] / kMostCellsASide);
    for (; h < 4 * extent[2]; h *= 2) {
        cells.h = h;
        cells.sorted.clear();
        cells.sorted.reserve(finite_points.size());
        for (uint32_t v : finite_points) {
            const Point3f& p = points[v];
            cells.sorted.push_back({cell_key(cells.index(p, 0), cells.index(p, 1), cells.index(p, 2)), v});
        }
        std::sort(cells.sorted.begin(), cells.sorted.end());
        double distance = 0;
        if (median_kth_distance(points, finite_points, cells, distance))
            return distance * std::sqrt(M_PI / kSpacingNeighbours);
    }
    // Fewer than k + 1 distinct points: the cloud's whole extent.
    return extent[2];
}

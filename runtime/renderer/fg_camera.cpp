// Camera-motion fit and placement: the rigid motion of each view's camera between two captured
// frames (Horn's closed form inside a fixed-seed sampling loop), the class of every vertex of the
// newer frame, and every vertex's screen position at a time between the frames.
#include "psx/fg_camera.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fg_alloc.h"

// --- allocation ------------------------------------------------------------------------------------

namespace {

int s_alloc_pass = 0;  // allocations that still succeed before the failures begin
int s_alloc_fail = 0;  // failures still to come

// With after 2 and count 1, two allocations succeed, the third fails and later ones succeed again.
// Successes are counted down only while failures are still to come.
bool alloc_refused(void)
{
    if (s_alloc_fail <= 0)
        return false;
    if (s_alloc_pass > 0) {
        --s_alloc_pass;
        return false;
    }
    --s_alloc_fail;
    return true;
}

}  // namespace

// A request for zero bytes asks for one, so a null result means failure alone.
void* fg_malloc(size_t bytes) { return alloc_refused() ? nullptr : std::malloc(bytes ? bytes : 1); }

void* fg_realloc(void* p, size_t bytes) { return alloc_refused() ? nullptr : std::realloc(p, bytes ? bytes : 1); }

void fg_free(void* p) { std::free(p); }

size_t fg_grow_capacity(size_t capacity, size_t need, size_t first, size_t limit)
{
    // With first 1024, capacity 0 and a need of 1025 the result is 2048. first must not be zero
    // when capacity is, since doubling zero would not reach any need.
    size_t c = capacity ? capacity : first;
    while (c < need) {
        // Tested before doubling, so the multiplication cannot overflow and the result stays
        // within the limit.
        if (c > limit / 2)
            return 0;
        c *= 2;
    }
    return c <= limit ? c : 0;
}

extern "C" void fg_test_fail_alloc(int after, int count)
{
    s_alloc_pass = std::max(after, 0);
    s_alloc_fail = std::max(count, 0);
}

// --- primitive sets and the hash ---------------------------------------------------------------

extern "C" void fg_prims_reset(FgPrimSet* set)
{
    // The storage stays with the set, so the next frame fills it without allocating again.
    if (set)
        set->count = 0;
}

extern "C" void fg_prims_free(FgPrimSet* set)
{
    if (!set)
        return;
    fg_free(set->items);
    *set = FgPrimSet{};
}

extern "C" int fg_prims_add(FgPrimSet* set, const FgPrim* prim)
{
    if (!set || !prim)
        return 0;
    if (set->count == set->capacity) {
        const size_t cap = fg_grow_capacity(set->capacity, size_t(set->count) + 1, 1024, UINT32_MAX);
        if (!cap)
            return 0;
        // The set takes the new pointer and capacity only after success, so a failed call leaves
        // its items and count as they were.
        auto* items = static_cast<FgPrim*>(fg_realloc(set->items, cap * sizeof(FgPrim)));
        if (!items)
            return 0;
        set->items = items;
        set->capacity = uint32_t(cap);
    }
    set->items[set->count++] = *prim;
    return 1;
}

extern "C" uint32_t fg_hash(uint32_t h, const uint32_t* words, size_t n)
{
    constexpr uint32_t kPrime = 16777619u;
    // One FNV-1a step per byte, lowest byte first by shifting, so the result does not depend on
    // the byte order of the machine. Passing the last result in as h chains several runs of words.
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) {
            h ^= (words[i] >> (8 * b)) & 0xFFu;
            h *= kPrime;
        }
    return h;
}

extern "C" void fg_cam_defaults(FgCamParams* p)
{
    if (!p)
        return;
    p->iterations = 64;
    // In screen pixels; match_points turns it into view-space units at each pair's depth.
    p->tolerance = 1.0f;
    p->min_inlier_ratio = 0.5f;
    p->min_pairs = 24;
    // In radians, about 20 degrees of camera turn between the two frames.
    p->max_rotation = 0.35f;
    p->max_move_ratio = 0.5f;
    p->object_ratio = 0.25f;
    p->partial = 0;
    p->reproject = 0;
}

// --- the fit -------------------------------------------------------------------------------------

namespace {

// One captured vertex: its source key, its view-space position and the projection scale in force
// when it was captured.
struct FgSourcePoint {
    uint32_t key;
    float x, y, z;
    float scale;
};

// One point seen in both frames, pa in the older set and pb in the newer.
struct Pair {
    float pa[3], pb[3];
    uint32_t b_index;  // index of the B point, so pairs stay in the B points' sorted order
    double thr2;       // squared inlier threshold at the pair's depth
};

// The motion that takes an older position to a newer one: pb is about R(q) * pa + t.
struct Model {
    double q[4];  // w, x, y, z
    double t[3];
};

// A float order in which NaN sorts above every number: the comparison stays a strict weak order
// whatever the captured positions hold.
int fcmp(float a, float b)
{
    const bool na = a != a, nb = b != b;
    // Two NaNs compare equal and a single one goes last.
    if (na || nb)
        return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

int src_cmp(const FgSourcePoint& a, const FgSourcePoint& b)
{
    if (a.key != b.key)
        return a.key < b.key ? -1 : 1;
    if (int c = fcmp(a.x, b.x))
        return c;
    if (int c = fcmp(a.y, b.y))
        return c;
    return fcmp(a.z, b.z);
}

// Exact equality is intended: the corner shared by several triangles carries the same values in
// each. A point with a NaN differs even from itself and so is not merged or found again.
bool same_point(const FgSourcePoint& a, const FgSourcePoint& b)
{
    return a.key == b.key && a.x == b.x && a.y == b.y && a.z == b.z;
}

bool src_less(const FgSourcePoint& a, const FgSourcePoint& b) { return src_cmp(a, b) < 0; }

// The src_cmp order: a byte-wise radix sort on the key (stable), then each run of one key by
// position. Runs are short in a mesh (one vertex seen from the few triangles around it).
void sort_points(FgSourcePoint* pts, FgSourcePoint* tmp, uint32_t n)
{
    FgSourcePoint* from = pts;
    FgSourcePoint* to = tmp;
    for (int shift = 0; shift < 32; shift += 8) {
        // Counts are stored one place up, so the running sum leaves in count[b] the first output
        // slot of byte b.
        uint32_t count[257] = {};
        for (uint32_t i = 0; i < n; ++i)
            ++count[((from[i].key >> shift) & 0xFF) + 1];
        // Reads the first point, so n must be at least 1; gather sorts only when there are two or
        // more.
        if (count[((from[0].key >> shift) & 0xFF) + 1] == n)
            continue;  // every key has the same byte here
        for (int b = 0; b < 256; ++b)
            count[b + 1] += count[b];
        for (uint32_t i = 0; i < n; ++i)
            to[count[(from[i].key >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    // An odd number of passes that moved data leaves the result in the scratch buffer, so it is
    // copied back.
    if (from != pts)
        std::memcpy(pts, from, size_t(n) * sizeof(FgSourcePoint));
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i + 1;
        while (j < n && pts[j].key == pts[i].key)
            ++j;
        // Insertion sort is cheap on the usual short runs; a long run would cost its square and
        // goes to std::sort.
        if (j - i > 16) {
            std::sort(pts + i, pts + j, src_less);
        } else {
            for (uint32_t k = i + 1; k < j; ++k)
                for (uint32_t m = k; m > i && src_less(pts[m], pts[m - 1]); --m)
                    std::swap(pts[m], pts[m - 1]);
        }
        i = j;
    }
}

// tmp: scratch of the same size as out.
uint32_t gather(const FgPrimSet* set, uint32_t key, FgSourcePoint* out, FgSourcePoint* tmp)
{
    // A source key of 0 marks a corner without a source and is left out. out needs room for each
    // remaining corner of the view, the number that fit_view counts beforehand.
    uint32_t n = 0;
    for (uint32_t i = 0; i < set->count; ++i) {
        const FgPrim& p = set->items[i];
        if (p.view_key != key)
            continue;
        for (int v = 0; v < 3; ++v)
            if (p.src[v])
                out[n++] = {p.src[v], p.pos[3 * v], p.pos[3 * v + 1], p.pos[3 * v + 2], p.scale[v]};
    }
    if (n > 1)
        sort_points(out, tmp, n);
    uint32_t kept = 0;
    // Sorting has put equal points side by side, so comparing with the last kept one removes all
    // duplicates. The write position does not overtake the read position, so this works in place.
    for (uint32_t i = 0; i < n; ++i)
        if (kept == 0 || !same_point(out[i], out[kept - 1]))
            out[kept++] = out[i];
    return kept;
}

void quat_matrix(const double q[4], double r[9])
{
    // Expects a unit quaternion in w, x, y, z order and writes the matrix row by row.
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    r[0] = 1 - 2 * (y * y + z * z), r[1] = 2 * (x * y - w * z), r[2] = 2 * (x * z + w * y);
    r[3] = 2 * (x * y + w * z), r[4] = 1 - 2 * (x * x + z * z), r[5] = 2 * (y * z - w * x);
    r[6] = 2 * (x * z - w * y), r[7] = 2 * (y * z + w * x), r[8] = 1 - 2 * (x * x + y * y);
}

// Eigenvectors of the symmetric 4x4 n by cyclic Jacobi rotations; v starts as the identity.
void jacobi4(double n[4][4], double v[4][4])
{
    // On return the diagonal of n holds the eigenvalues and column i of v the eigenvector that
    // belongs to n[i][i].
    static constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            v[i][j] = i == j ? 1.0 : 0.0;
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (const auto& pq : kPairs)
            off += n[pq[0]][pq[1]] * n[pq[0]][pq[1]];
        // Stops when the squared off-diagonal elements have practically vanished. The limit of 50
        // sweeps bounds the work on input that does not settle, such as NaN.
        if (off < 1e-30)
            return;
        for (const auto& pq : kPairs) {
            const int p = pq[0], q = pq[1];
            const double apq = n[p][q];
            if (std::fabs(apq) < 1e-300)
                continue;
            // Of the two angles that clear the element this takes the smaller, at most 45 degrees,
            // which keeps the iteration stable. Equal diagonal elements give theta 0 and t 1,
            // exactly 45 degrees.
            const double theta = (n[q][q] - n[p][p]) / (2 * apq);
            const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
            const double c = 1 / std::sqrt(t * t + 1), s = t * c;
            // First the two columns, then the two rows: the matrix is turned from both sides,
            // which keeps it symmetric and its eigenvalues unchanged.
            for (int k = 0; k < 4; ++k) {
                const double kp = n[k][p], kq = n[k][q];
                n[k][p] = c * kp - s * kq;
                n[k][q] = s * kp + c * kq;
            }
            for (int k = 0; k < 4; ++k) {
                const double pk = n[p][k], qk = n[q][k];
                n[p][k] = c * pk - s * qk;
                n[q][k] = s * pk + c * qk;
            }
            // The rotation annihilates this element; round-off would otherwise keep it alive.
            n[p][q] = n[q][p] = 0;
            for (int k = 0; k < 4; ++k) {
                const double kp = v[k][p], kq = v[k][q];
                v[k][p] = c * kp - s * kq;
                v[k][q] = s * kp + c * kq;
            }
        }
    }
}

// Least-squares rigid motion PB ~ R PA + T over the listed pairs (Horn's quaternion form).
int fit_rigid(const Pair* pairs, const uint32_t* idx, uint32_t n, Model* out)
{
    // Fewer than three points leave a rotation undetermined.
    if (n < 3)
        return 0;
    // Subtracting both centroids removes the translation, so the rotation can be solved alone and
    // the translation recovered from the centroids at the end.
    double ma[3] = {}, mb[3] = {};
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            ma[k] += pairs[idx[i]].pa[k];
            mb[k] += pairs[idx[i]].pb[k];
        }
    for (int k = 0; k < 3; ++k) {
        ma[k] /= n;
        mb[k] /= n;
    }
    double s[3][3] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const Pair& p = pairs[idx[i]];
        const double a[3] = {p.pa[0] - ma[0], p.pa[1] - ma[1], p.pa[2] - ma[2]};
        const double b[3] = {p.pb[0] - mb[0], p.pb[1] - mb[1], p.pb[2] - mb[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                s[r][c] += a[r] * b[c];
    }
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2], syx = s[1][0], syy = s[1][1], syz = s[1][2],
                 szx = s[2][0], szy = s[2][1], szz = s[2][2];
    // The quaternion sought is the eigenvector of the largest eigenvalue of this matrix. For a set
    // that did not move, s is symmetric, the first row is zero after its first element, and the
    // result is (1, 0, 0, 0), no rotation.
    double nm[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    double v[4][4];
    jacobi4(nm, v);
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (nm[i][i] > nm[best][best])
            best = i;
    const double len = std::sqrt(v[0][best] * v[0][best] + v[1][best] * v[1][best] + v[2][best] * v[2][best] +
                                 v[3][best] * v[3][best]);
    // Written as a negation so that a NaN length is refused as well.
    if (!(len > 0))
        return 0;
    // q and -q are the same rotation; choosing w >= 0 gives each rotation one form.
    const double sign = v[0][best] < 0 ? -1.0 : 1.0;
    for (int k = 0; k < 4; ++k)
        out->q[k] = sign * v[k][best] / len;
    double r[9];
    quat_matrix(out->q, r);
    // T carries the rotated older centroid onto the newer one.
    for (int k = 0; k < 3; ++k)
        out->t[k] = mb[k] - (r[3 * k] * ma[0] + r[3 * k + 1] * ma[1] + r[3 * k + 2] * ma[2]);
    return 1;
}

// Marks the inliers of a model; returns their number.
uint32_t mark_inliers(const Pair* pairs, uint32_t n, const Model& m, uint8_t* flags)
{
    double r[9];
    quat_matrix(m.q, r);
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Pair& p = pairs[i];
        double res = 0;
        for (int k = 0; k < 3; ++k) {
            const double e = r[3 * k] * p.pa[0] + r[3 * k + 1] * p.pa[1] + r[3 * k + 2] * p.pa[2] + m.t[k] - p.pb[k];
            res += e * e;
        }
        // A NaN residual fails the comparison, so such a pair is an outlier.
        const uint8_t in = p.thr2 > res ? 1 : 0;
        if (flags)
            flags[i] = in;
        count += in;
    }
    return count;
}

// The inliers of a model when they are more than floor, else some count not above floor: the
// sampling keeps only models that beat the best so far, so a count that cannot get there stops.
uint32_t count_inliers_above(const Pair* pairs, uint32_t n, const Model& m, uint32_t floor)
{
    double r[9];
    quat_matrix(m.q, r);
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // With 100 pairs and a best count of 80 the loop ends once 20 pairs have missed, because
        // 81 is then out of reach.
        if (count + (n - i) <= floor)
            return count;
        const Pair& p = pairs[i];
        double res = 0;
        for (int k = 0; k < 3; ++k) {
            const double e = r[3 * k] * p.pa[0] + r[3 * k + 1] * p.pa[1] + r[3 * k + 2] * p.pa[2] + m.t[k] - p.pb[k];
            res += e * e;
        }
        count += p.thr2 > res ? 1 : 0;
    }
    return count;
}

float median_depth(const FgSourcePoint* pts, uint32_t n)
{
    // An approximate median from 64 equal bins between the nearest and the farthest point, without
    // sorting. For depths from 100 to 740 a bin is 10 wide, and a median falling in bin 5 is
    // returned as its centre, 155.
    if (n == 0)
        return 0;
    float lo = 1e30f, hi = -1e30f;
    for (uint32_t i = 0; i < n; ++i) {
        lo = std::min(lo, pts[i].z);
        hi = std::max(hi, pts[i].z);
    }
    if (!(hi > lo))
        return lo;
    uint32_t bins[64] = {};
    for (uint32_t i = 0; i < n; ++i) {
        // The factor stays just below 64 so that the farthest point lands in bin 63 and not one
        // past the end. A NaN depth fails both range tests below and goes to bin 0.
        const double f = double(pts[i].z - lo) / double(hi - lo) * 63.999;
        const int b = f >= 0 && f < 64 ? int(f) : (f >= 64 ? 63 : 0);
        ++bins[b];
    }
    uint64_t acc = 0;
    int b = 0;
    for (; b < 64; ++b) {
        acc += bins[b];
        // The first bin at which at least half of the points have been counted.
        if (2 * acc >= n)
            break;
    }
    return lo + (hi - lo) * (float(std::min(b, 63)) + 0.5f) / 64.0f;
}

// Everything one view's fit needs, carved from one block: one allocation per view keeps the
// allocator from handing the pages back and faulting them in again on every frame.
struct ViewScratch {
    void* block = nullptr;
    Pair* pairs = nullptr;
    FgSourcePoint* pa = nullptr;
    FgSourcePoint* pb = nullptr;
    FgSourcePoint* tmp = nullptr;
    uint32_t* list = nullptr;
    uint8_t* flags = nullptr;
    bool make(uint32_t na_max, uint32_t nb_max);
    // There is no destructor: the owner must call this once the pairs and flags have been read. It
    // is also right after a failed make, where block is still null.
    void release()
    {
        fg_free(block);
        *this = ViewScratch{};
    }
};

template <typename T>
T* alloc_n(size_t n)
{
    // Refuses a count whose size in bytes would wrap round to a small allocation.
    if (n > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T*>(fg_malloc(n * sizeof(T)));
}

bool ViewScratch::make(uint32_t na_max, uint32_t nb_max)
{
    // One spare element per array keeps every part non-empty even for a view without points.
    const size_t na = size_t(na_max) + 1, nb = size_t(nb_max) + 1, nt = size_t(std::max(na_max, nb_max)) + 1;
    const size_t bytes = nb * sizeof(Pair) + (na + nb + nt) * sizeof(FgSourcePoint) + nb * sizeof(uint32_t) + nb;
    auto* p = static_cast<uint8_t*>(fg_malloc(bytes));
    if (!p)
        return false;
    block = p;
    // Pairs come first because their double needs the strictest alignment, then the four-byte
    // types, then the bytes. In this order each part starts aligned without padding.
    pairs = reinterpret_cast<Pair*>(p);
    pa = reinterpret_cast<FgSourcePoint*>(p + nb * sizeof(Pair));
    pb = pa + na;
    tmp = pb + nb;
    list = reinterpret_cast<uint32_t*>(tmp + nt);
    flags = reinterpret_cast<uint8_t*>(list + nb);
    return true;
}

// Pairs each B point with the A point of the same key that is clearly the nearest.
uint32_t match_points(const FgSourcePoint* pa, uint32_t na, const FgSourcePoint* pb, uint32_t nb, float tolerance,
                      Pair* out)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < nb; ++i) {
        const FgSourcePoint& b = pb[i];
        // pa must be sorted by key, as gather leaves it, for this search to find the start of the
        // key's run.
        const FgSourcePoint* first =
            std::lower_bound(pa, pa + na, b.key, [](const FgSourcePoint& p, uint32_t k) { return p.key < k; });
        float best = INFINITY, second = INFINITY;
        const FgSourcePoint* hit = nullptr;
        for (const FgSourcePoint* a = first; a < pa + na && a->key == b.key; ++a) {
            const float dx = a->x - b.x, dy = a->y - b.y, dz = a->z - b.z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d < best) {
                second = best;
                best = d;
                hit = a;
            } else if (d < second) {
                second = d;
            }
        }
        // The nearest candidate must be at most half as far away as the second: distances of 1.0
        // and 2.5 are accepted, 1.0 and 1.5 are ambiguous and dropped. A single candidate is
        // accepted at any distance and left to the fit to judge.
        if (!hit || !(second == INFINITY || best <= 0.5f * second))
            continue;
        Pair& p = out[n++];
        p.pa[0] = hit->x, p.pa[1] = hit->y, p.pa[2] = hit->z;
        p.pb[0] = b.x, p.pb[1] = b.y, p.pb[2] = b.z;
        p.b_index = i;
        // A tolerance in screen pixels becomes view-space units at the pair's depth.
        const float thr = tolerance * std::max(std::fabs(b.z), 1.0f) / std::max(b.scale, 1.0f);
        // A tolerance of 1 pixel at depth 800 with scale 400 is 2 units, so 4 is stored, ready to
        // compare with squared residuals.
        p.thr2 = double(thr) * double(thr);
    }
    return n;
}

struct ViewInfo {
    uint32_t key;
    uint32_t prims;  // source-bearing primitives
};

void set_reason(FgCamView* v, const char* text) { v->reason = text; }

// Steps 3.2 to 3.10 for one view; classification is done by the caller from the scratch.
const char* fit_view(const FgPrimSet* a, const FgPrimSet* b, const FgCamParams* prm, FgCamView* view,
                     ViewScratch* s, uint32_t* npairs_out, Model* model_out)
{
    *npairs_out = 0;
    // Source points of the view: at most three per triangle.
    uint64_t ca = 0, cb = 0;
    // Counts the corners of both sets before allocating, since the scratch block is sized once and
    // gather does not check for room.
    for (uint32_t i = 0; i < a->count; ++i)
        if (a->items[i].view_key == view->key)
            ca += (a->items[i].src[0] != 0) + (a->items[i].src[1] != 0) + (a->items[i].src[2] != 0);
    for (uint32_t i = 0; i < b->count; ++i)
        if (b->items[i].view_key == view->key)
            cb += (b->items[i].src[0] != 0) + (b->items[i].src[1] != 0) + (b->items[i].src[2] != 0);
    if (ca >= UINT32_MAX || cb >= UINT32_MAX || !s->make(uint32_t(ca), uint32_t(cb)))
        return "out of memory";
    // Both calls may share the scratch buffer, as its contents are not needed once gather has
    // returned.
    const uint32_t na = gather(a, view->key, s->pa, s->tmp);
    const uint32_t nb = gather(b, view->key, s->pb, s->tmp);
    view->sources = nb;
    const uint32_t n = match_points(s->pa, na, s->pb, nb, prm->tolerance, s->pairs);
    view->pairs = n;
    *npairs_out = n;
    if (n < prm->min_pairs)
        return "few pairs";
    if (prm->iterations < 1)
        return "no consistent camera";

    // Sampling: the state starts from the pair count, so the same count draws the same samples.
    uint32_t st = n ^ 0x9E3779B9u;
    Model best{};
    uint32_t best_count = 0;
    bool have = false;
    for (int it = 0; it < prm->iterations; ++it) {
        uint32_t idx[3];
        for (uint32_t& i : idx) {
            // The low bits of a generator of this kind repeat after short periods, so the index is
            // drawn from the higher ones.
            st = 1664525u * st + 1013904223u;
            i = (st >> 8) % n;
        }
        Model m;
        // Three different pairs are needed; a repeated one would leave the rotation undetermined.
        // A skipped draw still uses up an iteration.
        if (idx[0] == idx[1] || idx[0] == idx[2] || idx[1] == idx[2] || !fit_rigid(s->pairs, idx, 3, &m))
            continue;
        // The best count so far is the floor, so weak models are abandoned early. Their partial
        // count is not above the floor and so cannot replace the best.
        const uint32_t c = count_inliers_above(s->pairs, n, m, best_count);
        if (!have || c > best_count) {
            best = m;
            best_count = c;
            have = true;
        }
        if (best_count == n)
            break;  // no later sample can count strictly more
    }
    if (!have || best_count < 3)
        return "no consistent camera";

    // A sample of three carries their noise, so the model is refitted to all of its inliers,
    // twice, as the first refit can change which pairs belong. If a refit is not possible the
    // model in hand stays.
    for (int round = 0; round < 2; ++round) {
        mark_inliers(s->pairs, n, best, s->flags);
        uint32_t k = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (s->flags[i])
                s->list[k++] = i;
        Model m;
        if (k >= 3 && fit_rigid(s->pairs, s->list, k, &m))
            best = m;
    }
    // The flags must be marked once more with the final model, because classify_view reads them
    // from the scratch.
    view->inliers = mark_inliers(s->pairs, n, best, s->flags);
    // The motion is written before the checks below, so a view refused by them still reports what
    // was measured.
    std::memcpy(view->rotation, best.q, sizeof best.q);
    std::memcpy(view->translation, best.t, sizeof best.t);
    *model_out = best;

    const float median = median_depth(s->pb, nb);
    // Both a share of the pairs and an absolute number are required, so neither a small set nor a
    // large noisy one passes on one of the two alone.
    if (float(view->inliers) < float(n) * prm->min_inlier_ratio || view->inliers < prm->min_pairs)
        return "few inliers";
    // w is the cosine of half the angle: 0.98 means about 0.40 radians, over the default limit of
    // 0.35. The minimum keeps a value rounded above 1 inside the domain of acos.
    if (2 * std::acos(std::min(std::fabs(best.q[0]), 1.0)) > prm->max_rotation)
        return "camera turned too far";
    // The move is judged against the scene's depth: with a median of 800 and a ratio of 0.5 the
    // camera may move up to 400 units.
    const double tlen = std::sqrt(best.t[0] * best.t[0] + best.t[1] * best.t[1] + best.t[2] * best.t[2]);
    if (median > 0 && tlen > double(median) * prm->max_move_ratio)
        return "camera moved too far";
    // Null means that the view passed; any other result is the text of the reason.
    return nullptr;
}

void classify_view(const FgPrimSet* b, const FgCamParams* prm, int k, uint32_t key, const ViewScratch& s,
                   uint32_t npairs, FgVertexClass* cls)
{
    for (uint32_t i = 0; i < b->count; ++i) {
        const FgPrim& p = b->items[i];
        if (p.view_key != key)
            continue;
        for (int v = 0; v < 3; ++v) {
            if (!p.src[v])
                continue;
            FgVertexClass& c = cls[3 * i + v];
            c.view = int8_t(k);
            // Camera is the starting assumption for a corner with a source; only a nearby outlier
            // below turns it into an object.
            c.cls = FG_CLS_CAMERA;
            const FgSourcePoint me{p.src[v], p.pos[3 * v], p.pos[3 * v + 1], p.pos[3 * v + 2], p.scale[v]};
            // Pairs are in key order: find the key's run, then the exact position within it.
            const Pair* end = s.pairs + npairs;
            const Pair* it = std::lower_bound(static_cast<const Pair*>(s.pairs), end, me.key,
                                              [&](const Pair& pr, uint32_t want) { return s.pb[pr.b_index].key < want; });
            while (it != end && s.pb[it->b_index].key == me.key && !same_point(s.pb[it->b_index], me))
                ++it;
            if (it == end || !same_point(s.pb[it->b_index], me)) {
                // The corner moves with the camera for now. Because it is unmatched, fg_cam_fit
                // may still turn it into a neighbour if its triangle has an object corner.
                c.matched = 0;
                continue;
            }
            c.matched = 1;
            if (s.flags[it - s.pairs])
                continue;
            const float dx = it->pa[0] - me.x, dy = it->pa[1] - me.y, dz = it->pa[2] - me.z;
            // An outlier counts as an object only if it moved a plausible distance: at depth 800
            // with a ratio of 0.25 that is less than 201 units. A larger jump is more likely a
            // wrong pair, so the corner stays with the camera.
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < std::fabs(me.z) * prm->object_ratio + 1.0f) {
                c.cls = FG_CLS_OBJECT;
                // Keeps the older position, from which displace_placed interpolates the object's
                // own movement.
                std::memcpy(c.other, it->pa, sizeof c.other);
            }
        }
    }
}

// View -1 stands for no view, and class 0 for a corner that is left where it was captured.
void clear_classes(FgVertexClass* cls, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        cls[i] = FgVertexClass{0, -1, 0, {0, 0, 0}};
}

}  // namespace

extern "C" int fg_cam_fit(const FgPrimSet* a, const FgPrimSet* b, const FgCamParams* prm, FgCamFit* fit,
                          FgVertexClass* cls)
{
    if (!fit)
        return 0;
    *fit = FgCamFit{};
    if (!a || !b || !prm || !cls) {
        fit->reason = "no projections";
        return 0;
    }
    fit->reproject = prm->reproject;
    fit->prims = b->count;
    if (b->count == 0) {
        fit->reason = "no projections";
        return 0;
    }
    const size_t nv = size_t(b->count) * 3;
    // Cleared before the first return that follows, so a refused frame leaves no classes of an
    // earlier one behind.
    clear_classes(cls, nv);

    ViewInfo views[FG_MAX_VIEWS] = {};
    uint32_t nviews = 0;
    for (uint32_t i = 0; i < b->count; ++i) {
        const FgPrim& p = b->items[i];
        // A triangle without any source says nothing about a camera and does not open a view, so
        // HUD pieces do not use up the view limit.
        if (!p.src[0] && !p.src[1] && !p.src[2])
            continue;
        uint32_t k = 0;
        while (k < nviews && views[k].key != p.view_key)
            ++k;
        if (k == nviews) {
            if (nviews == FG_MAX_VIEWS) {
                fit->reason = "too many views";
                return 0;
            }
            views[nviews++] = {p.view_key, 0};
        }
        ++views[k].prims;
    }
    if (nviews == 0) {
        fit->reason = "no projections";
        return 0;
    }
    fit->views = nviews;
    bool verdict = true;
    bool any_passed = false;
    for (uint32_t k = 0; k < nviews; ++k) {
        FgCamView& v = fit->view[k];
        v.key = views[k].key;
        // The screen area is taken from the first triangle of the view.
        for (uint32_t i = 0; i < b->count; ++i)
            if (b->items[i].view_key == v.key) {
                std::memcpy(v.area, b->items[i].area, sizeof v.area);
                break;
            }
        ViewScratch s;
        uint32_t npairs = 0;
        Model m{};
        const char* why = fit_view(a, b, prm, &v, &s, &npairs, &m);
        if (why) {
            set_reason(&v, why);
            // A failed view spoils the verdict only if it has enough triangles to matter; a tiny
            // one is just left unclassified. The first such failure gives the reason for the whole
            // fit.
            if (views[k].prims >= prm->min_pairs) {
                verdict = false;
                if (!fit->reason)
                    fit->reason = why;
            }
        } else {
            v.ok = 1;
            any_passed = true;
            classify_view(b, prm, int(k), v.key, s, npairs, cls);
        }
        // After classification and on every path, including a failed fit, so no view's block
        // outlives its turn.
        s.release();
    }

    fit->ok = verdict ? 1 : 0;
    if (!verdict) {
        // One failed view of some size refuses the frame, unless partial results are allowed and
        // at least one view passed.
        if (!prm->partial || !any_passed) {
            clear_classes(cls, nv);
            return 0;
        }
        for (size_t i = 0; i < nv; ++i)
            if (cls[i].view >= 0 && !fit->view[cls[i].view].ok)
                cls[i] = FgVertexClass{0, -1, 0, {0, 0, 0}};
        // reason is kept, so a partial success still tells why a view was left out.
        fit->ok = 1;
    }

    // A triangle with an object vertex drags its unmatched camera vertices along as neighbours.
    for (uint32_t i = 0; i < b->count; ++i) {
        FgVertexClass* c = cls + 3 * size_t(i);
        if (c[0].cls != FG_CLS_OBJECT && c[1].cls != FG_CLS_OBJECT && c[2].cls != FG_CLS_OBJECT)
            continue;
        for (int v = 0; v < 3; ++v)
            if (c[v].cls == FG_CLS_CAMERA && !c[v].matched)
                c[v].cls = FG_CLS_NEIGHBOUR;
    }
    // Source-less corners of partly classified triangles follow their placed corners.
    for (uint32_t i = 0; i < b->count; ++i) {
        FgVertexClass* c = cls + 3 * size_t(i);
        // With all three corners classified there is nothing to fill in, and with none there is
        // nothing to follow.
        const int placed = (c[0].cls != 0) + (c[1].cls != 0) + (c[2].cls != 0);
        if (placed != 1 && placed != 2)
            continue;
        // The last corner that has a view decides which view the filled corners join.
        const int8_t u = c[2].view >= 0 ? c[2].view : (c[1].view >= 0 ? c[1].view : c[0].view);
        for (int v = 0; v < 3; ++v)
            if (c[v].cls == 0 && b->items[i].src[v] == 0) {
                c[v].cls = FG_CLS_NEIGHBOUR;
                c[v].view = u;
            }
    }
    for (size_t i = 0; i < nv; ++i)
        switch (cls[i].cls) {
        case FG_CLS_CAMERA: ++fit->place_camera; break;
        case FG_CLS_OBJECT: ++fit->place_object; break;
        case FG_CLS_NEIGHBOUR: ++fit->place_neighbour; break;
        default: ++fit->place_unchanged; break;
        }
    return 1;
}

// --- placement -------------------------------------------------------------------------------------

namespace {

// One view's motion, prepared once per call so that the per-vertex work is only matrix products.
struct ViewMotion {
    double r[9];   // R
    double rt[9];  // R at time t
    double t[3];   // T
};

// R_t: the rotation of angle t times R's angle about R's axis.
void partial_rotation(const double q[4], double t, double out[9])
{
    // phi is half the rotation angle, since it comes from a quaternion, so scaling it by t scales
    // the whole angle. A turn of 20 degrees at t 0.5 has phi 10, uses 5 and yields a turn of 10
    // degrees.
    const double m = std::min(std::fabs(q[0]), 1.0);
    const double phi = std::acos(m), s = std::sqrt(std::max(1 - m * m, 0.0));
    // Almost no rotation: the axis would come from a division by nearly zero, so the identity is
    // used.
    if (!(s > 1e-9)) {
        for (int i = 0; i < 9; ++i)
            out[i] = i % 4 == 0 ? 1.0 : 0.0;
        return;
    }
    // Flips the axis when w is negative, so that the turn goes the short way round.
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    const double st = std::sin(phi * t);
    const double qt[4] = {std::cos(phi * t), sign * st * q[1] / s, sign * st * q[2] / s, sign * st * q[3] / s};
    quat_matrix(qt, out);
}

void view_motion(const FgCamView& v, double t, ViewMotion* m)
{
    quat_matrix(v.rotation, m->r);
    partial_rotation(v.rotation, t, m->rt);
    std::memcpy(m->t, v.translation, sizeof m->t);
}

// Sixteenths of a pixel, so positions that differ only by float noise usually get the same key.
int32_t key16(float v) { return int32_t(lrintf(16.0f * v)); }

uint32_t slot_hash(int32_t kx, int32_t ky, uint32_t mask)
{
    return ((uint32_t(kx) * 73856093u) ^ (uint32_t(ky) * 19349663u)) & mask;
}

// Sums of displacements for one key. A count of 0 marks a free slot, which is why the table starts
// as zeros.
struct ShareEntry {
    int32_t kx, ky;
    float dx, dy;
    uint32_t count;
};

// Open-addressing table of summed displacements by screen key.
struct ShareTable {
    ShareEntry* e = nullptr;
    uint32_t mask = 0;
    bool make(size_t want)
    {
        // The size is a power of two so that the mask can replace a division. Callers ask for at
        // least twice as many slots as they can insert, which keeps probe chains short.
        size_t size = 64;
        while (size < want) {
            if (size > (size_t(1) << 40))
                return false;
            size *= 2;
        }
        e = alloc_n<ShareEntry>(size);
        if (!e)
            return false;
        std::memset(e, 0, size * sizeof(ShareEntry));
        mask = uint32_t(size - 1);
        return true;
    }
    // An inserted slot becomes occupied only when the caller raises its count. Without that the
    // next key to reach the slot would take it over.
    ShareEntry* find(int32_t kx, int32_t ky, bool insert)
    {
        // Visits each slot at most once, so the search ends even in a full table.
        for (uint32_t h = slot_hash(kx, ky, mask), n = 0; n <= mask; h = (h + 1) & mask, ++n) {
            ShareEntry& s = e[h];
            if (s.count == 0) {
                if (!insert)
                    return nullptr;
                s.kx = kx;
                s.ky = ky;
                return &s;
            }
            if (s.kx == kx && s.ky == ky)
                return &s;
        }
        return nullptr;
    }
    ~ShareTable() { fg_free(e); }
};

bool is_placed(uint8_t c) { return c == FG_CLS_CAMERA || c == FG_CLS_OBJECT; }

// Vertex displacements of camera and object vertices (step 3).
void displace_placed(const FgPrimSet* b, FgCamFit* fit, const FgVertexClass* cls, double t, const ViewMotion* vm,
                     float* dx, float* dy)
{
    for (uint32_t i = 0; i < b->count; ++i) {
        const FgPrim& p = b->items[i];
        for (int v = 0; v < 3; ++v) {
            const size_t j = 3 * size_t(i) + v;
            const FgVertexClass& c = cls[j];
            const double P[3] = {p.pos[3 * v], p.pos[3 * v + 1], p.pos[3 * v + 2]};
            // A point nearer than depth 1, or with a NaN depth, keeps its displacement of 0, since
            // dividing by that depth would give no usable position.
            if (!is_placed(c.cls) || !(P[2] >= 1))
                continue;
            double pt[3];
            // An object moves in a straight line from its older position at t 0 to its newer one
            // at t 1, with the camera's motion already contained in both.
            if (c.cls == FG_CLS_OBJECT) {
                for (int k = 0; k < 3; ++k)
                    pt[k] = c.other[k] + (P[k] - c.other[k]) * t;
            } else {
                if (c.view < 0 || uint32_t(c.view) >= fit->views)
                    continue;
                const ViewMotion& m = vm[c.view];
                const double d[3] = {P[0] - m.t[0], P[1] - m.t[1], P[2] - m.t[2]};
                double pa[3];
                // Undoes the motion: the transpose of R, read here by columns, applied to P - T
                // gives the position in the older frame. Rotation is only partly reapplied below,
                // so t 0 gives that position and t 1 gives P again.
                for (int k = 0; k < 3; ++k)
                    pa[k] = m.r[k] * d[0] + m.r[3 + k] * d[1] + m.r[6 + k] * d[2];
                for (int k = 0; k < 3; ++k)
                    pt[k] = m.rt[3 * k] * pa[0] + m.rt[3 * k + 1] * pa[1] + m.rt[3 * k + 2] * pa[2] + t * m.t[k];
            }
            // Limits how close a point may come: at least a quarter of its captured depth and at
            // least 16. At depth 800 the limit is 200. Without it a point passing near the eye
            // would be thrown far across the screen.
            const double zmin = std::max(0.25 * P[2], 16.0);
            double z = pt[2];
            if (pt[2] < zmin) {
                ++fit->clamped;
                z = zmin;
            }
            // Only the difference of two projections is kept, to be added to the captured screen
            // position. The screen centre cancels out, and a point that did not move stays exactly
            // where it was drawn.
            const double hz = p.scale[v] / z, hp = p.scale[v] / P[2];
            dx[j] = float(hz * pt[0] - hp * P[0]);
            dy[j] = float(hz * pt[1] - hp * P[1]);
        }
    }
}

// The grid uses cells of 16 pixels, and the range below covers screen positions from -1024 up to
// 2063, which bounds its memory whatever the captured positions are.
constexpr int kCell = 16;
constexpr int kCellMin = -64, kCellMax = 128;
// An edge whose bounding box covers more cells than this is skipped, so a few huge triangles
// cannot dominate the time.
constexpr int kMaxEdgeCells = 4096;

// floor(v / 16) as a double without a library call; NaN and huge values pass through unchanged
// in kind (the callers clamp them).
double cell_floor(float v)
{
    const double q = double(v) / kCell;
    if (!(q > -1e15 && q < 1e15))
        return q;
    // The cast rounds towards zero, so negative values need a correction: -8 gives -0.5, is cut to
    // 0 and becomes cell -1.
    const double t = double(int64_t(q));
    return t > q ? t - 1 : t;
}

// Neighbour vertices lying on an edge between two placed vertices take the edge's displacement
// (step 4). on_edge is set for those.
void neighbours_on_edges(const FgPrimSet* b, const FgVertexClass* cls, float* dx, float* dy, uint8_t* on_edge)
{
    const size_t nv = size_t(b->count) * 3;
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (uint32_t i = 0; i < b->count; ++i)
        for (int v = 0; v < 3; ++v) {
            const double c[2] = {cell_floor(b->items[i].sx[v]),
                                 cell_floor(b->items[i].sy[v])};
            for (int a = 0; a < 2; ++a) {
                lo[a] = std::min(lo[a], c[a]);
                hi[a] = std::max(hi[a], c[a]);
            }
        }
    lo[0] = std::max(lo[0], double(kCellMin)), lo[1] = std::max(lo[1], double(kCellMin));
    hi[0] = std::min(hi[0], double(kCellMax)), hi[1] = std::min(hi[1], double(kCellMax));
    // No position lies inside the range, or none is a number, so there is no grid to build.
    if (!(hi[0] >= lo[0]) || !(hi[1] >= lo[1]))
        return;
    const int c0 = int(lo[0]), r0 = int(lo[1]);
    const int cols = int(hi[0]) - c0 + 1, rows = int(hi[1]) - r0 + 1;
    const size_t ncells = size_t(cols) * size_t(rows);
    uint32_t* start = alloc_n<uint32_t>(ncells + 1);
    int32_t* cell_of = alloc_n<int32_t>(nv);
    // Giving up here is harmless to the result's shape: on_edge stays clear, and the neighbours
    // are then placed by the pooled means instead.
    if (!start || !cell_of) {
        fg_free(start);
        fg_free(cell_of);
        return;
    }
    std::memset(start, 0, (ncells + 1) * sizeof(uint32_t));
    uint32_t nn = 0;
    for (size_t j = 0; j < nv; ++j) {
        // Corners that are not neighbours or lie off the grid keep -1 and are left out of the
        // lists.
        cell_of[j] = -1;
        if (cls[j].cls != FG_CLS_NEIGHBOUR)
            continue;
        const FgPrim& p = b->items[j / 3];
        const double cx = cell_floor(p.sx[j % 3]), cy = cell_floor(p.sy[j % 3]);
        if (!(cx >= c0 && cx < c0 + cols && cy >= r0 && cy < r0 + rows))
            continue;
        cell_of[j] = int32_t((int(cy) - r0) * cols + (int(cx) - c0));
        // Counted one place up, so that after the running sum cell c owns the entries from
        // start[c] up to start[c + 1].
        ++start[cell_of[j] + 1];
        ++nn;
    }
    for (size_t c = 0; c < ncells; ++c)
        start[c + 1] += start[c];
    uint32_t* list = alloc_n<uint32_t>(size_t(nn) + 1);
    uint32_t* fill = alloc_n<uint32_t>(ncells);
    float* best = alloc_n<float>(nv);
    if (!list || !fill || !best) {
        fg_free(start), fg_free(cell_of), fg_free(list), fg_free(fill), fg_free(best);
        return;
    }
    // Filling advances a copy, because start is still needed to read the lists.
    std::memcpy(fill, start, ncells * sizeof(uint32_t));
    for (size_t j = 0; j < nv; ++j) {
        // Starting at 0.75 pixels makes this the greatest distance at which a vertex still counts
        // as lying on an edge; after that only a closer edge replaces the choice.
        best[j] = 0.75f;
        if (cell_of[j] >= 0)
            list[fill[cell_of[j]]++] = uint32_t(j);
    }
    for (uint32_t i = 0; i < b->count; ++i) {
        const FgPrim& p = b->items[i];
        for (int e = 0; e < 3; ++e) {
            const int va = e, vb = (e + 1) % 3;
            const size_t ja = 3 * size_t(i) + va, jb = 3 * size_t(i) + vb;
            if (!is_placed(cls[ja].cls) || !is_placed(cls[jb].cls))
                continue;
            const float sx = p.sx[va], sy = p.sy[va];
            const float ddx = p.sx[vb] - sx, ddy = p.sy[vb] - sy;
            const float l2 = ddx * ddx + ddy * ddy;
            // An edge shorter than a pixel has no reliable direction, and the division by l2 below
            // needs a length. NaN is refused too.
            if (!(l2 >= 1))
                continue;
            const double bx0 = std::max(cell_floor(std::min(sx, p.sx[vb])), double(c0));
            const double bx1 = std::min(cell_floor(std::max(sx, p.sx[vb])), double(c0 + cols - 1));
            const double by0 = std::max(cell_floor(std::min(sy, p.sy[vb])), double(r0));
            const double by1 = std::min(cell_floor(std::max(sy, p.sy[vb])), double(r0 + rows - 1));
            if (!(bx1 >= bx0) || !(by1 >= by0) || (bx1 - bx0 + 1) * (by1 - by0 + 1) > kMaxEdgeCells)
                continue;
            for (int cy = int(by0); cy <= int(by1); ++cy)
                for (int cx = int(bx0); cx <= int(bx1); ++cx) {
                    const size_t cell = size_t(cy - r0) * size_t(cols) + size_t(cx - c0);
                    for (uint32_t k = start[cell]; k < start[cell + 1]; ++k) {
                        const uint32_t j = list[k];
                        const FgPrim& q = b->items[j / 3];
                        const float vx = q.sx[j % 3] - sx, vy = q.sy[j % 3] - sy;
                        // How far along the edge the vertex projects, 0 at the first end and 1 at
                        // the second. The ends are excluded, as a vertex there is a corner and not
                        // a point within the edge.
                        const float u = (vx * ddx + vy * ddy) / l2;
                        if (!(u > 0 && u < 1))
                            continue;
                        const float ex = vx - u * ddx, ey = vy - u * ddy;
                        const float dist = std::sqrt(ex * ex + ey * ey);
                        if (!(dist < best[j]))
                            continue;
                        best[j] = dist;
                        // Follows the edge as drawn, which keeps a crack from opening where a
                        // vertex meets a longer edge. With ends moving by 4 and 8 pixels, a vertex
                        // at u 0.25 moves by 5.
                        dx[j] = dx[ja] + (dx[jb] - dx[ja]) * u;
                        dy[j] = dy[ja] + (dy[jb] - dy[ja]) * u;
                        on_edge[j] = 1;
                    }
                }
        }
    }
    fg_free(start), fg_free(cell_of), fg_free(list), fg_free(fill), fg_free(best);
}

// Neighbours not on an edge take the mean movement of the triangles they belong to, pooled over
// every triangle that shares their screen position (step 5).
void neighbours_by_position(const FgPrimSet* b, FgCamFit* fit, const FgVertexClass* cls, float* dx, float* dy,
                            const uint8_t* on_edge, size_t neighbours)
{
    ShareTable tab;
    if (!tab.make(2 * neighbours))
        return;
    // When the on_edge array could not be allocated, every neighbour counts as off an edge and is
    // placed here.
    const auto off_edge = [&](size_t j) { return cls[j].cls == FG_CLS_NEIGHBOUR && !(on_edge && on_edge[j]); };
    for (uint32_t i = 0; i < b->count; ++i) {
        const FgPrim& p = b->items[i];
        const size_t j0 = 3 * size_t(i);
        float jx = 0, jy = 0;
        int n = 0;
        // The comparison with itself leaves out a NaN displacement, which would spoil the mean of
        // every vertex at the same position.
        for (int v = 0; v < 3; ++v)
            if (is_placed(cls[j0 + v].cls) && dx[j0 + v] == dx[j0 + v]) {
                jx += dx[j0 + v];
                jy += dy[j0 + v];
                ++n;
            }
        // A triangle without a placed corner has no movement to pass on.
        if (n == 0)
            continue;
        jx /= float(n);
        jy /= float(n);
        float spread = 0;
        for (int v = 0; v < 3; ++v)
            if (is_placed(cls[j0 + v].cls)) {
                const float ex = dx[j0 + v] - jx, ey = dy[j0 + v] - jy;
                spread = std::max(spread, ex * ex + ey * ey);
            }
        for (int v = 0; v < 3; ++v) {
            if (!off_edge(j0 + v))
                continue;
            ShareEntry* e = tab.find(key16(p.sx[v]), key16(p.sy[v]), true);
            if (!e)
                continue;
            e->dx += jx;
            e->dy += jy;
            ++e->count;
            // Counted as a guess when a placed corner moves more than one pixel away from the
            // mean, since the triangle then does not move as one piece.
            if (spread > 1)
                ++fit->guessed;
        }
    }
    // A second pass, because a mean is complete only after every triangle has added its share. A
    // position that received nothing keeps a displacement of 0.
    for (size_t j = 0; j < size_t(b->count) * 3; ++j) {
        if (!off_edge(j))
            continue;
        const FgPrim& p = b->items[j / 3];
        if (const ShareEntry* e = tab.find(key16(p.sx[j % 3]), key16(p.sy[j % 3]), false)) {
            dx[j] = e->dx / float(e->count);
            dy[j] = e->dy / float(e->count);
        }
    }
}

// Vertices at one screen position of one view end with one displacement (step 6).
void share_positions(const FgPrimSet* b, const FgVertexClass* cls, float* dx, float* dy)
{
    ShareTable tab;
    const size_t nv = size_t(b->count) * 3;
    // Remembers each vertex's entry so the second pass needs no search. The pointers stay good
    // because the table does not grow after make.
    ShareEntry** slot = alloc_n<ShareEntry*>(nv);
    if (!slot || !tab.make(6 * size_t(b->count))) {
        fg_free(slot);
        return;
    }
    for (size_t j = 0; j < nv; ++j) {
        slot[j] = nullptr;
        if (cls[j].cls == 0)
            continue;
        const FgPrim& p = b->items[j / 3];
        // The view goes into the top byte of the key, so vertices of different views at one
        // position are averaged separately.
        const int32_t kx = int32_t(uint32_t(key16(p.sx[j % 3])) ^ (uint32_t(uint8_t(cls[j].view)) << 24));
        if (ShareEntry* e = tab.find(kx, key16(p.sy[j % 3]), true)) {
            e->dx += dx[j];
            e->dy += dy[j];
            ++e->count;
            slot[j] = e;
        }
    }
    // Corners that meet at one point get the same displacement, so their triangles stay joined.
    // This too has to wait until all the sums are complete.
    for (size_t j = 0; j < nv; ++j)
        if (const ShareEntry* e = slot[j]) {
            dx[j] = e->dx / float(e->count);
            dy[j] = e->dy / float(e->count);
        }
    fg_free(slot);
}

float area_of(const float a[4]) { return (a[2] - a[0]) * (a[3] - a[1]); }

}  // namespace

extern "C" void fg_cam_place(const FgPrimSet* b, FgCamFit* fit, const FgVertexClass* cls, double t, float* px,
                             float* py, float* margins)
{
    if (margins)
        std::memset(margins, 0, sizeof(float) * 4 * FG_MAX_VIEWS);
    if (!b || !px || !py)
        return;
    const size_t nv = size_t(b->count) * 3;
    // The captured positions are written first, so each return below leaves a complete, unmoved
    // frame in px and py.
    for (uint32_t i = 0; i < b->count; ++i)
        for (int v = 0; v < 3; ++v) {
            px[3 * size_t(i) + v] = b->items[i].sx[v];
            py[3 * size_t(i) + v] = b->items[i].sy[v];
        }
    // t 1 is the newer frame itself, so there is nothing to move at or beyond it.
    if (!fit || !cls || t >= 1 || !fit->ok || b->count == 0)
        return;
    // Negative times and NaN are treated as the time of the older frame.
    if (!(t >= 0))
        t = 0;
    const uint32_t nviews = std::min<uint32_t>(fit->views, FG_MAX_VIEWS);
    ViewMotion vm[FG_MAX_VIEWS];
    for (uint32_t k = 0; k < nviews; ++k)
        view_motion(fit->view[k], t, &vm[k]);

    float* dx = alloc_n<float>(nv);
    float* dy = alloc_n<float>(nv);
    if (!dx || !dy) {
        fg_free(dx);
        fg_free(dy);
        return;
    }
    std::memset(dx, 0, nv * sizeof(float));
    std::memset(dy, 0, nv * sizeof(float));
    // The placed vertices come first, because both neighbour steps read their displacements from
    // dx and dy.
    displace_placed(b, fit, cls, t, vm, dx, dy);

    size_t neighbours = 0;
    for (size_t j = 0; j < nv; ++j)
        neighbours += cls[j].cls == FG_CLS_NEIGHBOUR;
    if (neighbours) {
        uint8_t* on_edge = alloc_n<uint8_t>(nv);
        if (on_edge) {
            std::memset(on_edge, 0, nv);
            neighbours_on_edges(b, cls, dx, dy, on_edge);
        }
        // Runs after the edge step and also without on_edge. It only fills the neighbours that no
        // edge has claimed.
        neighbours_by_position(b, fit, cls, dx, dy, on_edge, neighbours);
        fg_free(on_edge);
    }
    share_positions(b, cls, dx, dy);

    // In this mode small views stand still: with a largest view of 320 by 240 the limit is 0.15 *
    // 76800 = 11520 square pixels. The vertices of any smaller view go back to their captured
    // positions.
    if (fit->reproject) {
        float largest = 0;
        for (uint32_t k = 0; k < nviews; ++k)
            largest = std::max(largest, area_of(fit->view[k].area));
        const float g = 0.15f * largest;
        for (size_t j = 0; j < nv; ++j)
            if (cls[j].view >= 0 && uint32_t(cls[j].view) < nviews && area_of(fit->view[cls[j].view].area) < g)
                dx[j] = dy[j] = 0;
    }
    for (size_t j = 0; j < nv; ++j) {
        px[j] += dx[j];
        py[j] += dy[j];
    }
    // Measures the strip laid bare at each side of a view. Only vertices at most one pixel inside
    // the border, or beyond it, count: with the left side at 0, a vertex at 0 that moves by 5
    // makes the left margin 5. The order is left, top, right, bottom.
    if (margins)
        for (size_t j = 0; j < nv; ++j) {
            const FgVertexClass& c = cls[j];
            if (c.view < 0 || uint32_t(c.view) >= nviews || c.cls == 0 || dx[j] != dx[j])
                continue;
            const float* a = fit->view[c.view].area;
            const float sx = b->items[j / 3].sx[j % 3], sy = b->items[j / 3].sy[j % 3];
            float* m = margins + 4 * c.view;
            if (a[0] + 1 >= sx)
                m[0] = std::max(m[0], sx + dx[j] - a[0]);
            if (a[1] + 1 >= sy)
                m[1] = std::max(m[1], sy + dy[j] - a[1]);
            if (a[2] - 1 <= sx)
                m[2] = std::max(m[2], a[2] - (sx + dx[j]));
            if (a[3] - 1 <= sy)
                m[3] = std::max(m[3], a[3] - (sy + dy[j]));
        }
    fg_free(dx);
    fg_free(dy);
}

// --- HUD pieces and affine maps ------------------------------------------------------------------

namespace {

bool sourceless(const FgPrim& p) { return !p.src[0] && !p.src[1] && !p.src[2]; }

// How many sourceless triangles of the other set are looked at for each piece, which bounds the
// search and tolerates a few pieces appearing or vanishing.
constexpr int kHudCandidates = 8;
constexpr float kHudMaxSize = 48;

}  // namespace

extern "C" void fg_hud_lerp(const FgPrimSet* b, const FgPrimSet* other, double t, float* px, float* py,
                            float tolerance)
{
    // Both ends of the interval are excluded: at t 0 the pieces stay as captured in b. Pieces that
    // are not moved are not written, so the caller must have filled px and py.
    if (!(t < 1) || !(t > 0) || !b || !other || !px || !py)
        return;
    // Both sets are walked in drawing order. The cursor moves past each match, so no piece of the
    // other set is used twice and equal pieces pair up in sequence.
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < b->count; ++i) {
        const FgPrim& p = b->items[i];
        if (!sourceless(p) || cursor >= other->count)
            continue;
        int candidates = 0;
        uint32_t hit = UINT32_MAX;
        for (uint32_t j = cursor; j < other->count && candidates < kHudCandidates; ++j) {
            const FgPrim& o = other->items[j];
            if (!sourceless(o))
                continue;
            ++candidates;
            if (o.hash == p.hash && o.view_key == p.view_key) {
                hit = j;
                break;
            }
        }
        // A piece without a partner leaves the cursor in place, so the next piece still sees the
        // same candidates.
        if (hit == UINT32_MAX)
            continue;
        // The partner is used up even if the piece turns out below to be still or too far away,
        // which keeps later pieces in step.
        cursor = hit + 1;
        const FgPrim& o = other->items[hit];
        bool within = true, moved = false;
        for (int v = 0; v < 3; ++v) {
            const float ex = o.sx[v] - p.sx[v], ey = o.sy[v] - p.sy[v];
            // Each corner must stay within the tolerance on both axes, else the pair is taken for
            // two different uses of the same image.
            within = within && std::fabs(ex) <= tolerance && std::fabs(ey) <= tolerance;
            moved = moved || ex != 0 || ey != 0;
        }
        if (!within || !moved)
            continue;
        for (int v = 0; v < 3; ++v) {
            px[3 * size_t(i) + v] = p.sx[v] + (o.sx[v] - p.sx[v]) * float(t);
            py[3 * size_t(i) + v] = p.sy[v] + (o.sy[v] - p.sy[v]) * float(t);
        }
    }
}

extern "C" void fg_hud_match(const FgPrimSet* set, const FgPrimSet* other, float tolerance, uint8_t* flags)
{
    if (!set || !flags)
        return;
    std::memset(flags, 0, set->count);
    if (!other || set->count == 0)
        return;
    const size_t nv = size_t(set->count) * 3;
    float* px = alloc_n<float>(nv);
    float* py = alloc_n<float>(nv);
    if (px && py) {
        for (size_t j = 0; j < nv; ++j) {
            px[j] = set->items[j / 3].sx[j % 3];
            py[j] = set->items[j / 3].sy[j % 3];
        }
        // Finds the moving pieces by a trial run: the arrays start at the captured positions, so
        // whatever differs afterwards was matched and moved. Any time strictly between 0 and 1
        // would serve.
        fg_hud_lerp(set, other, 0.5, px, py, tolerance);
        for (uint32_t i = 0; i < set->count; ++i) {
            const FgPrim& p = set->items[i];
            const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
            const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
            // Large pieces are not flagged, and a NaN size fails the negated test as well.
            if (!(w <= kHudMaxSize) || !(h <= kHudMaxSize))
                continue;
            for (int v = 0; v < 3; ++v)
                if (px[3 * size_t(i) + v] != p.sx[v] || py[3 * size_t(i) + v] != p.sy[v])
                    flags[i] = 1;
        }
    }
    fg_free(px);
    fg_free(py);
}

namespace {

int view_affine(const FgCamFit* fit, int k, double t, float* matrix, float* vector, bool older)
{
    if (!fit || k < 0 || uint32_t(k) >= std::min<uint32_t>(fit->views, FG_MAX_VIEWS) || !matrix || !vector)
        return 0;
    ViewMotion m;
    view_motion(fit->view[k], t, &m);
    double mm[9];
    // An older point needs only the partial motion, R_t and then t * T. A newer point must first
    // be taken back by the inverse of the whole motion, which is folded into the matrix.
    if (older) {
        std::memcpy(mm, m.rt, sizeof mm);
    } else {
        // R_t times the transpose of R.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                mm[3 * r + c] = m.rt[3 * r] * m.r[3 * c] + m.rt[3 * r + 1] * m.r[3 * c + 1] +
                                m.rt[3 * r + 2] * m.r[3 * c + 2];
    }
    for (int i = 0; i < 9; ++i)
        matrix[i] = float(mm[i]);
    for (int r = 0; r < 3; ++r) {
        // For newer points the vector is t * T - M * T, from M * (P - T) + t * T. At t 1 the
        // matrix is the identity and the vector is zero, so the point stays put.
        double v = t * m.t[r];
        if (!older)
            v -= mm[3 * r] * m.t[0] + mm[3 * r + 1] * m.t[1] + mm[3 * r + 2] * m.t[2];
        vector[r] = float(v);
    }
    return 1;
}

}  // namespace

// For points in the newer frame's view space. Returns 0 and writes nothing when the view index or
// a pointer is not usable.
extern "C" int fg_view_affine(const FgCamFit* fit, int k, double t, float* matrix, float* vector)
{
    return view_affine(fit, k, t, matrix, vector, false);
}

// The same for points of the older frame: at t 0 it is the identity, at t 1 the whole fitted
// motion.
extern "C" int fg_view_affine_older(const FgCamFit* fit, int k, double t, float* matrix, float* vector)
{
    return view_affine(fit, k, t, matrix, vector, true);
}

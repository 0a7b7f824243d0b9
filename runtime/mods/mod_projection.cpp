// Projection capture: the GTE hook records every RTPS/RTPT of a real frame (caller, input
// vertices, matrix), pairs the records with the frame before, and inside a render pass swaps in
// the blend of the two frames' matrices when the game projects the same thing again.
#include "psx/cpu_state.h"
#include "psx/gte.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kMaxRecords = 262144;
// The operation is the low six bits of a GTE command word; the remaining bits are kept in the
// record and compared too.
constexpr uint32_t kOpRtps = 0x01, kOpRtpt = 0x30;
// The same angle limit is used for the trial blend at the end of a capture and for the real blend
// in a replay, so a pair that passed the trial is held to the same limit later.
constexpr double kReplayMaxAngle = 1.2;

// One projection command. The key is a hash of caller, command and vertices, used to find
// candidates quickly. The current matrix is the one loaded when the command ran; previous and
// blendable are filled in when the capture ends. For RTPS the second and third vertex stay zero,
// so whole arrays can be compared.
struct ProjectionRecord {
    uint64_t key;
    uint32_t vxy[3];
    uint16_t vz[3];
    uint32_t caller, command;
    PSXMotionMatrix current, previous;
    uint8_t blendable;
};

struct KeyIndex {
    uint64_t key;
    uint32_t record;
};

}  // namespace

// The index serves both halves of the work: while a capture is being closed it describes the
// previous records, afterwards the current ones that a replay looks up. The used flags belong to
// whichever list is indexed and let each record be claimed once. previous_valid says whether the
// last finished capture may serve as the base of the next one.
struct ProjectionHistory {
    uint32_t capacity = 0;
    std::vector<ProjectionRecord> current, previous;
    std::vector<KeyIndex> index;  // by key, then record order
    std::vector<uint8_t> used;
    ProjectionStats counters{};
    bool capturing = false, replaying = false, previous_valid = false;
    double fraction = 1.0;
    ProjectionHistory *prev_link = nullptr, *next_link = nullptr;
};

namespace {

ProjectionHistory* s_histories = nullptr;
ProjectionHistory* s_active = nullptr;

bool in_transaction() { return g_psx_render_pass_active != 0; }

// Does nothing when another history has taken over the hook, so ending an older history cannot
// switch off the newer one.
void deactivate(ProjectionHistory* h)
{
    if (s_active == h) {
        s_active = nullptr;
        g_psx_projection_command = nullptr;
    }
}

void activate(ProjectionHistory* h)
{
    s_active = h;
    g_psx_projection_command = psx_projection_command;
}

uint64_t fnv_step(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

// The second and third vertex enter the hash only for RTPT. Different sources can still share a
// key, which is why each lookup also checks same_source.
uint64_t record_key(const ProjectionRecord& r, bool triple)
{
    uint64_t h = 0x14650FB0739D0383ull;
    h = fnv_step(h, r.caller);
    h = fnv_step(h, r.command);
    h = fnv_step(h, r.vxy[0]);
    h = fnv_step(h, r.vz[0]);
    if (triple)
        for (int i = 1; i < 3; ++i) {
            h = fnv_step(h, r.vxy[i]);
            h = fnv_step(h, r.vz[i]);
        }
    return h;
}

// Control registers 0 to 4 hold the nine matrix entries as signed 16-bit halves, low half first,
// and 5 to 7 the translation. With c[0] = 0x0002FFFF the first two entries are -1 and 2.
PSXMotionMatrix gte_matrix(const CPUState* ctx)
{
    const uint32_t* c = ctx->gte_ctrl;
    PSXMotionMatrix m{};
    const int16_t e[9] = {int16_t(c[0]), int16_t(c[0] >> 16), int16_t(c[1]), int16_t(c[1] >> 16), int16_t(c[2]),
                          int16_t(c[2] >> 16), int16_t(c[3]), int16_t(c[3] >> 16), int16_t(c[4])};
    for (int i = 0; i < 9; ++i)
        m.m[i / 3][i % 3] = e[i];
    for (int i = 0; i < 3; ++i)
        m.t[i] = int32_t(c[5 + i]);
    return m;
}

void set_gte_matrix(CPUState* ctx, const PSXMotionMatrix& m)
{
    uint32_t* c = ctx->gte_ctrl;
    const int16_t* e = &m.m[0][0];
    for (int w = 0; w < 4; ++w)
        c[w] = uint32_t(uint16_t(e[2 * w])) | uint32_t(uint16_t(e[2 * w + 1])) << 16;
    // The ninth entry has a register to itself and is written sign-extended: -1 becomes
    // 0xFFFFFFFF.
    c[4] = uint32_t(int32_t(e[8]));
    for (int i = 0; i < 3; ++i)
        c[5 + i] = uint32_t(m.t[i]);
}

// The two arrays are compared separately so that padding in the struct cannot make equal matrices
// differ.
bool same_matrix(const PSXMotionMatrix& a, const PSXMotionMatrix& b)
{
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

bool same_source(const ProjectionRecord& a, const ProjectionRecord& b)
{
    return a.caller == b.caller && a.command == b.command && std::memcmp(a.vxy, b.vxy, sizeof a.vxy) == 0 &&
           std::memcmp(a.vz, b.vz, sizeof a.vz) == 0;
}

// Ties on the key are ordered by record number, so repeated identical projections are visited in
// the order in which the game issued them. The replay depends on this to give the second repeat
// the second record.
void build_index(ProjectionHistory* h, const std::vector<ProjectionRecord>& records)
{
    h->index.clear();
    for (uint32_t i = 0; i < records.size(); ++i)
        h->index.push_back({records[i].key, i});
    std::sort(h->index.begin(), h->index.end(), [](const KeyIndex& a, const KeyIndex& b) {
        return a.key != b.key ? a.key < b.key : a.record < b.record;
    });
}

std::vector<KeyIndex>::const_iterator first_of(const ProjectionHistory* h, uint64_t key)
{
    return std::lower_bound(h->index.begin(), h->index.end(), key,
                            [](const KeyIndex& e, uint64_t k) { return e.key < k; });
}

// A squared distance used to rank candidates, not to accept them. Matrix entries are divided by 16
// first: a translation that differs by 3 and one entry that differs by 64 give 9 + 16 = 25.
double matrix_distance(const PSXMotionMatrix& a, const PSXMotionMatrix& b)
{
    double d = 0;
    for (int i = 0; i < 3; ++i) {
        const double t = double(b.t[i]) - double(a.t[i]);
        d += t * t;
    }
    for (int i = 0; i < 9; ++i) {
        const double m = (double(b.m[i / 3][i % 3]) - double(a.m[i / 3][i % 3])) / 16.0;
        d += m * m;
    }
    return d;
}

void clear_records(ProjectionHistory* h)
{
    h->current.clear();
    h->previous.clear();
    h->index.clear();
    h->used.clear();
    h->counters = ProjectionStats{};
    h->capturing = h->replaying = h->previous_valid = false;
}

}  // namespace

extern "C" ProjectionHistory* psx_projection_create(uint32_t capacity)
{
    // All four vectors are reserved up front, so capturing and indexing stay within capacity and
    // do not allocate while the game runs. The history joins the list only after every reservation
    // succeeded; on failure the partly built object is deleted and the caller gets null.
    if (capacity == 0 || capacity > kMaxRecords)
        return nullptr;
    ProjectionHistory* h = nullptr;
    try {
        h = new ProjectionHistory;
        h->capacity = capacity;
        h->current.reserve(capacity);
        h->previous.reserve(capacity);
        h->index.reserve(capacity);
        h->used.reserve(capacity);
    } catch (const std::bad_alloc&) {
        delete h;
        return nullptr;
    }
    h->next_link = s_histories;
    if (s_histories)
        s_histories->prev_link = h;
    s_histories = h;
    return h;
}

extern "C" void psx_projection_invalidate(ProjectionHistory* h)
{
    if (!h)
        return;
    deactivate(h);
    clear_records(h);
}

extern "C" void psx_projection_destroy(ProjectionHistory* h)
{
    if (!h)
        return;
    // Invalidating first takes the history off the GTE hook, which would otherwise keep a pointer
    // to freed memory.
    psx_projection_invalidate(h);
    if (h->prev_link)
        h->prev_link->next_link = h->next_link;
    else
        s_histories = h->next_link;
    if (h->next_link)
        h->next_link->prev_link = h->prev_link;
    delete h;
}

extern "C" void psx_projection_reset_session(void)
{
    // The histories are emptied but stay allocated and linked, so handles held by plug-ins remain
    // valid across sessions.
    for (ProjectionHistory* h = s_histories; h; h = h->next_link)
        psx_projection_invalidate(h);
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

extern "C" void psx_projection_capture_begin(ProjectionHistory* h)
{
    if (!h || in_transaction())
        return;
    // The swap makes the last frame's records the base for pairing and reuses both buffers. Calls
    // during a render pass are ignored, because a pass would otherwise push out the real frame's
    // records.
    h->previous.swap(h->current);
    h->current.clear();
    h->counters = ProjectionStats{};
    h->capturing = true;
    h->replaying = false;
    activate(h);
}

// Pairs each current record with the nearest unclaimed previous record of the same source. The
// translation limit grows with distance: a threshold of 100 and a distance of 2 reject a pair that
// moved more than 200 on any axis. If the distance is outside 1 to 8, the base is not valid or the
// capture overflowed, all records count as unmatched and stay unblendable.
extern "C" void psx_projection_capture_end(ProjectionHistory* h, uint32_t distance, double threshold)
{
    if (!h)
        return;
    h->capturing = false;
    deactivate(h);
    ProjectionStats& n = h->counters;
    n.captured = uint32_t(h->current.size());
    if (distance < 1 || distance > 8 || !h->previous_valid || n.overflow != 0) {
        n.unmatched += n.captured;
    } else {
        build_index(h, h->previous);
        h->used.assign(h->previous.size(), 0);
        const double limit = threshold * double(distance);
        for (ProjectionRecord& r : h->current) {
            r.blendable = 0;
            int64_t best = -1;
            double best_distance = 0;
            for (auto it = first_of(h, r.key); it != h->index.end() && it->key == r.key; ++it) {
                const ProjectionRecord& p = h->previous[it->record];
                if (h->used[it->record] || !same_source(p, r))
                    continue;
                const double d = matrix_distance(p.current, r.current);
                if (best < 0 || d < best_distance) {
                    best = it->record;
                    best_distance = d;
                }
            }
            if (best < 0) {
                ++n.unmatched;
                continue;
            }
            h->used[size_t(best)] = 1;
            r.previous = h->previous[size_t(best)].current;
            bool far = false;
            for (int i = 0; i < 3; ++i)
                far |= std::fabs(double(r.current.t[i]) - double(r.previous.t[i])) > limit;
            // The midpoint blend is only a trial and its matrix is thrown away. A rejected record
            // keeps blendable at 0, and its partner stays claimed.
            PSXMotionMatrix mid;
            if (far || !psx_motion_blend_matrix(&r.previous, &r.current, 0.5, kReplayMaxAngle, &mid)) {
                ++n.rejected;
                continue;
            }
            r.blendable = 1;
            ++n.paired;
            if (!same_matrix(r.previous, r.current))
                ++n.moving;
        }
    }
    // An overflowed or empty capture cannot serve as the next base. The index is then rebuilt over
    // the current records, which the replay needs; until here it described the previous ones.
    h->previous_valid = n.overflow == 0 && n.captured > 0;
    build_index(h, h->current);
}

// Works only inside a render pass and needs a finished capture, since the index must describe the
// current records. The phase is a 16-bit fraction between the two frames: 16384 gives 0.25, and
// values above 65536 are clamped to 1.0.
extern "C" void psx_projection_replay_begin(ProjectionHistory* h, uint32_t phase)
{
    if (!h || !in_transaction())
        return;
    h->replaying = true;
    h->used.assign(h->current.size(), 0);
    h->fraction = double(std::min<uint32_t>(phase, 65536)) / 65536.0;
    h->counters.replayed = 0;
    activate(h);
}

extern "C" void psx_projection_replay_end(ProjectionHistory* h)
{
    if (!h)
        return;
    h->replaying = false;
    deactivate(h);
}

extern "C" void psx_projection_stats(const ProjectionHistory* h, ProjectionStats* out)
{
    if (out)
        *out = h ? h->counters : ProjectionStats{};
}

// Returns 1 only when it has overwritten the matrix in the control registers with a blend; 0 means
// they are untouched. A real frame adds records, a render pass looks them up.
extern "C" int psx_projection_command(CPUState* ctx, uint32_t command)
{
    ProjectionHistory* h = s_active;
    const uint32_t op = command & 0x3F;
    if (!h || !ctx || (op != kOpRtps && op != kOpRtpt))
        return 0;
    const bool transaction = in_transaction();
    // A pass can be left by a jump that skips replay_end, so a replay found running outside a pass
    // shuts itself down here.
    if (h->replaying && !transaction) {
        h->replaying = false;
        deactivate(h);
        return 0;
    }
    const bool triple = op == kOpRtpt;
    ProjectionRecord r{};
    const uint32_t* d = ctx->gte_data;
    r.vxy[0] = d[0];
    r.vz[0] = uint16_t(d[1]);
    if (triple) {
        r.vxy[1] = d[2];
        r.vz[1] = uint16_t(d[3]);
        r.vxy[2] = d[4];
        r.vz[2] = uint16_t(d[5]);
    }
    // The return address identifies the calling code. The mask drops the segment bits, so
    // 0x80012340 and 0xA0012340 count as the same caller.
    r.caller = ctx->gpr[31] & 0x1FFFFFFFu;
    r.command = command;
    r.current = gte_matrix(ctx);
    r.key = record_key(r, triple);
    if (h->capturing && !transaction) {
        if (h->current.size() < h->capacity)
            h->current.push_back(r);
        else
            ++h->counters.overflow;
        return 0;
    }
    if (!h->replaying || !transaction)
        return 0;
    for (auto it = first_of(h, r.key); it != h->index.end() && it->key == r.key; ++it) {
        const ProjectionRecord& c = h->current[it->record];
        // The game must have loaded the very matrix it used in the real frame. If the pass set up
        // a different view, nothing matches and the projection runs unchanged.
        if (h->used[it->record] || !same_source(c, r) || !same_matrix(c.current, r.current))
            continue;
        // The record is claimed even when it cannot be blended, so that the next identical
        // projection moves on to its own record.
        h->used[it->record] = 1;
        if (!c.blendable || same_matrix(c.previous, c.current))
            return 0;
        PSXMotionMatrix m;
        psx_motion_blend_matrix(&c.previous, &c.current, h->fraction, kReplayMaxAngle, &m);
        set_gte_matrix(ctx, m);
        ++h->counters.replayed;
        return 1;
    }
    return 0;
}

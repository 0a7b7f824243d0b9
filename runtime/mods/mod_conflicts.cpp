// Plan conflict checks: the same plug-in claimed twice, writes that disagree about the bytes they
// expect or write, and overlays that disagree with writes or with each other. The later item of a
// conflict is dropped, so the plan keeps what came first in dependency order.
#include "mod_byte_key.h"
#include "mod_plan.h"

#include <algorithm>
#include <map>
#include <optional>

namespace VelmoraV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// A run of bytes an item puts at consecutive addresses.
struct Run {
    uint64_t start;
    // Borrowed from the write or overlay that the run describes, so a run may be used only until
    // that item's bytes are changed or destroyed.
    const uint8_t* bytes;
    uint64_t size;
};

std::string owner(const std::string& package, const std::string& feature) { return package + "/" + feature; }

// Records the conflict twice, as a structured diagnostic and as a line in errors. phrase brings
// its own spaces, so a message reads like b/hud collides at plugin:x with a/hud.
void conflict(ModResolution& plan, const std::string& later_package, const std::string& later_feature,
              const std::string& phrase, const std::string& subject, const std::string& earlier_package,
              const std::string& earlier_feature)
{
    const std::string message =
        owner(later_package, later_feature) + phrase + subject + " with " + owner(earlier_package, earlier_feature);
    plan.diagnostics.push_back({message, subject, later_package, later_feature, earlier_package, earlier_feature});
    plan.errors.push_back(message);
}

// A write without fields covers its range with replace. One with fields writes just those pieces:
// address 0x1000 with a 2-byte field at offset 4 yields a run at 0x1004. The gaps between fields
// are guarded but not written.
std::vector<Run> written_runs(const Write& write)
{
    if (write.fields.empty())
        return {{write.address, write.replace.data(), write.replace.size()}};
    std::vector<Run> runs;
    for (const Write::Field& field : write.fields)
        runs.push_back({write.address + field.offset, field.bytes.data(), field.bytes.size()});
    return runs;
}

Run guard_run(const Write& write) { return {write.address, write.expected.data(), write.expected.size()}; }

// Whether two runs share an address. Valid writes put every written byte inside their guard, so
// items whose ranges are apart cannot conflict and need no closer look.
bool overlap(uint64_t a_start, uint64_t a_size, uint64_t b_start, uint64_t b_size)
{
    return a_start < b_start + b_size && b_start < a_start + a_size;
}

// The lowest address inside both runs where their bytes differ.
std::optional<uint64_t> first_difference(const Run& a, const Run& b)
{
    const uint64_t from = std::max(a.start, b.start);
    const uint64_t to = std::min(a.start + a.size, b.start + b.size);
    // Runs that are apart give from >= to, so the loop is skipped and they count as agreeing. For
    // starts 10 and 12 with 4 bytes each, addresses 12 and 13 are compared.
    for (uint64_t address = from; address < to; ++address)
        if (a.bytes[address - a.start] != b.bytes[address - b.start])
            return address;
    return std::nullopt;
}

std::optional<uint64_t> first_difference(const std::vector<Run>& a, const std::vector<Run>& b)
{
    std::optional<uint64_t> first;
    for (const Run& x : a)
        for (const Run& y : b)
            if (const std::optional<uint64_t> at = first_difference(x, y); at && (!first || *at < *first))
                first = at;
    return first;
}

// A write without fields needs a replace as long as its guard. A write with fields needs an empty
// replace and non-empty fields in rising order, without overlap, inside the guard: for an 8-byte
// guard, fields at 0 (2 bytes) and 4 (4 bytes) pass, but a further one at 6 fails because
// previous_end is 8.
bool valid_write(const Write& write)
{
    if (write.expected.empty())
        return false;
    if (write.fields.empty())
        return write.replace.size() == write.expected.size();
    if (!write.replace.empty())
        return false;
    const uint64_t guard = write.expected.size();
    uint64_t previous_end = 0;
    for (const Write::Field& field : write.fields) {
        if (field.bytes.empty() || field.offset < previous_end || field.offset > guard ||
            field.bytes.size() > guard - field.offset)
            return false;
        previous_end = field.offset + field.bytes.size();
    }
    return true;
}

// Target and owner are not compared; check_writes calls this for writes of one target. A write
// with fields and one without are not the same here even if their effect is equal; check_writes
// keeps both when their bytes agree.
bool same_write(const Write& a, const Write& b)
{
    if (a.address != b.address || a.expected != b.expected || a.replace != b.replace || a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes)
            return false;
    return true;
}

// A repeat of an id from the same package and feature is dropped without a report; one from
// another owner is dropped and reported. later is moved only in the branch that keeps it, so its
// names are still there for the message.
void check_plugins(ModResolution& plan)
{
    std::vector<ModResolution::Plugin> survivors;
    for (ModResolution::Plugin& later : plan.plugins) {
        const auto earlier = std::find_if(survivors.begin(), survivors.end(),
                                          [&](const ModResolution::Plugin& k) { return k.id == later.id; });
        if (earlier == survivors.end()) {
            survivors.push_back(std::move(later));
        } else if (earlier->package_id != later.package_id || earlier->feature_id != later.feature_id) {
            conflict(plan, later.package_id, later.feature_id, " collides at ", "plugin:" + later.id,
                     earlier->package_id, earlier->feature_id);
        }
    }
    plan.plugins = std::move(survivors);
}

// The surviving writes of one target by the first address of their guard, so that a write is
// compared only with the survivors it can overlap instead of with every write before it.
struct GuardIndex {
    std::multimap<uint64_t, size_t> by_start;  // guard start -> position among the survivors
    uint64_t longest = 0;                       // the longest guard so far

    // Positions of the survivors whose guard may overlap [start, start + size), ascending.
    std::vector<size_t> near(uint64_t start, uint64_t size) const
    {
        std::vector<size_t> found;
        if (longest == 0)
            return found;
        // A guard that starts earlier can reach start only from less than longest bytes before it:
        // with longest 8 and start 100 the search begins at 93, since 8 bytes from there end at
        // address 100. Shorter guards found this way may still miss the range, so check_writes
        // tests the overlap itself.
        const uint64_t from = start >= longest ? start - longest + 1 : 0;
        for (auto it = by_start.lower_bound(from); it != by_start.end() && it->first < start + size; ++it)
            found.push_back(it->second);
        // Ascending positions are plan order, so a write is compared with, and reported against,
        // the earliest conflicting survivor first.
        std::sort(found.begin(), found.end());
        return found;
    }
};

void check_writes(ModResolution& plan)
{
    std::vector<Write> survivors;
    std::map<ModPatchTarget, GuardIndex> index;
    for (Write& later : plan.writes) {
        if (!valid_write(later)) {
            plan.errors.push_back(owner(later.package_id, later.feature_id) + ": resolver emitted invalid write");
            continue;
        }
        GuardIndex& guards = index[later.target];
        bool keep = true;
        for (const size_t position : guards.near(later.address, later.expected.size())) {
            const Write& earlier = survivors[position];
            if (!overlap(earlier.address, earlier.expected.size(), later.address, later.expected.size()))
                continue;
            if (same_write(earlier, later)) {
                keep = false;
                break;
            }
            // Guards come first: if two expect different bytes at one address, they cannot both
            // match, whatever they write. Guard 01 02 at 100 and guard 03 at 101 differ at 101.
            // Only when the guards agree are the written bytes compared, and overlapping writes
            // that agree there too are both kept.
            std::optional<uint64_t> at = first_difference(guard_run(later), guard_run(earlier));
            const char* phrase = " has an incompatible guard at ";
            if (!at) {
                at = first_difference(written_runs(later), written_runs(earlier));
                phrase = " collides at ";
            }
            if (at) {
                conflict(plan, later.package_id, later.feature_id, phrase, byte_resource(later.target, *at),
                         earlier.package_id, earlier.feature_id);
                keep = false;
                break;
            }
        }
        if (keep) {
            // survivors.size() is the position this write is about to take, and later is read here
            // before push_back moves it.
            guards.by_start.emplace(later.address, survivors.size());
            guards.longest = std::max<uint64_t>(guards.longest, later.expected.size());
            survivors.push_back(std::move(later));
        }
    }
    plan.writes = std::move(survivors);
}

// Compares with the writes that check_writes left in the plan, so a dropped write cannot reject an
// overlay. In a conflict the overlay yields to the write, and it is tested against the bytes
// written, not against the guard.
void check_overlays(ModResolution& plan)
{
    std::vector<Overlay> survivors;
    for (Overlay& later : plan.overlays) {
        const Run payload{later.offset, later.payload.data(), later.payload.size()};
        bool keep = true;
        for (const Write& write : plan.writes) {
            if (write.target != later.target ||
                !overlap(write.address, write.expected.size(), later.offset, later.payload.size()))
                continue;
            if (const std::optional<uint64_t> at = first_difference({payload}, written_runs(write))) {
                conflict(plan, later.package_id, later.feature_id, " collides at ", byte_resource(later.target, *at),
                         write.package_id, write.feature_id);
                keep = false;
                break;
            }
        }
        for (size_t i = 0; keep && i < survivors.size(); ++i) {
            const Overlay& earlier = survivors[i];
            if (earlier.target != later.target)
                continue;
            // An exact repeat is dropped without a report. If only expected_sha256 differs, the
            // payloads agree, so both overlays stay and each keeps its own stock check.
            if (earlier.offset == later.offset && earlier.payload == later.payload &&
                earlier.expected_sha256 == later.expected_sha256) {
                keep = false;
                break;
            }
            const Run other{earlier.offset, earlier.payload.data(), earlier.payload.size()};
            if (const std::optional<uint64_t> at = first_difference(payload, other)) {
                conflict(plan, later.package_id, later.feature_id, " collides at ", byte_resource(later.target, *at),
                         earlier.package_id, earlier.feature_id);
                keep = false;
            }
        }
        if (keep)
            survivors.push_back(std::move(later));
    }
    plan.overlays = std::move(survivors);
}

}  // namespace

void check_plan_conflicts(ModResolution& plan)
{
    check_plugins(plan);
    check_writes(plan);
    check_overlays(plan);
}

}  // namespace VelmoraV4

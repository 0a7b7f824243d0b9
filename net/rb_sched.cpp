// The rollback pacing scheduler. All state is file-static and belongs to the emulation thread;
// binding and unbinding reset it. Clock values are 32-bit milliseconds that may wrap, so every
// comparison of two times is made on their difference, and a deadline of 0 means "none".
#include "psx/rnet_sched.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/env_switch.h"

namespace {

// Sizes the per-seat arrays in InventGrace and bounds the seat loop in scorecard_sample;
// invent_grace_stall_ex rejects seats outside it before indexing.
constexpr uint32_t kSeats = 8;
constexpr uint32_t kAutoDelayWindowMs = 5000;
// A window with fewer sampled ticks than this is thrown away by auto_delay_evaluate, since a few
// ticks would make the miss rate jump.
constexpr uint32_t kAutoDelayMinTicks = 120;
constexpr uint32_t kScorecardMs = 30000;
constexpr uint32_t kAbsurdCatchupMs = 2500;
// A remote input that arrives later than this after its miss is left out of the lateness figures,
// so one long pause cannot dominate the mean.
constexpr uint32_t kLateHitMaxMs = 1999;

void rbe_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rbe_log(const char* fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "rbe: %s\n", line);
}

// ---- switches (read once; the RBE_ name wins over the PSX_ one) ----

int64_t rule_atoi_default_off(const char* v) { return v && *v ? std::atoi(v) != 0 : 0; }
// Unset and empty both select the default. Other text goes through atoi, so a word without leading
// digits reads as 0 and switches the feature off.
int64_t rule_atoi_default_on(const char* v) { return v && *v ? std::atoi(v) != 0 : 1; }
// The result has two meanings: -1 leaves the adaptive rule in charge, while 0 to 40 is a flat cap
// in milliseconds. An explicit 0 means no wait at all, which is why the default cannot be 0.
int64_t rule_gap1_grace_cap(const char* v) { return v && *v ? std::clamp(std::atoi(v), 0, 40) : -1; }
// 0 is a valid setting and disables the grace: invent_grace_stall_ex then answers "invent" at
// once.
int64_t rule_invent_grace_floor(const char* v) { return v && *v ? std::clamp(std::atoi(v), 0, 200) : 8; }
int64_t rule_exactly_one(const char* v) { return v && std::strcmp(v, "1") == 0; }

PsxEnvSwitch s_zero_delay{"RBE_RB_ZERO_DELAY", rule_atoi_default_off, "PSX_RB_ZERO_DELAY"};
PsxEnvSwitch s_timesync{"RBE_RB_TIMESYNC", rule_atoi_default_on, "PSX_RB_TIMESYNC"};
PsxEnvSwitch s_auto_delay{"RBE_RB_AUTO_DELAY", rule_atoi_default_on, "PSX_RB_AUTO_DELAY"};
PsxEnvSwitch s_adapt_delay{"RBE_RB_ADAPT_DELAY", rule_atoi_default_on, "PSX_RB_ADAPT_DELAY"};
PsxEnvSwitch s_gap1_invent{"RBE_RB_GAP1_INVENT", rule_atoi_default_on, "PSX_RB_GAP1_INVENT"};
PsxEnvSwitch s_gap1_grace{"RBE_RB_GAP1_GRACE_MS", rule_gap1_grace_cap, "PSX_RB_GAP1_GRACE_MS"};
PsxEnvSwitch s_grace_floor{"RBE_RB_INVENT_GRACE_MS", rule_invent_grace_floor, "PSX_RB_INVENT_GRACE_MS"};
PsxEnvSwitch s_cross_os{"RBE_CROSS_OS_PACING_DIAG", rule_exactly_one, "PSX_NETPLAY_CROSS_OS_PACING_DIAG"};

// The once-per-process lines that announce a switch.
bool s_real_delay_logged, s_auto_delay_logged, s_gap1_logged, s_gap1_cap_logged, s_floor_logged;

bool real_delay()
{
    const bool zero = psx_env_get(&s_zero_delay) != 0;
    if (!s_real_delay_logged) {
        s_real_delay_logged = true;
        if (zero)
            rbe_log("consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit — no cushion, "
                    "permanent pred_depth 1)");
        else
            rbe_log("consumption REAL-DELAY (§44: guest tick T plays wire T; local sample stored at T+D — D is a real "
                    "cushion; RBE_RB_ZERO_DELAY=1 restores legacy)");
    }
    return !zero;
}

bool timesync_on() { return psx_env_get(&s_timesync) != 0; }

bool auto_delay_on()
{
    const bool on = psx_env_get(&s_auto_delay) != 0;
    if (on && !s_auto_delay_logged) {
        s_auto_delay_logged = true;
        rbe_log("auto delay ON (§57: D provisioned from arrival misses/lateness, host-proposed; RBE_RB_AUTO_DELAY=0 off)");
    }
    return on;
}

bool gap1_invent_on()
{
    const bool on = psx_env_get(&s_gap1_invent) != 0;
    if (!s_gap1_logged) {
        s_gap1_logged = true;
        rbe_log("gap1 invent %s (short grace then invent while remote_lead healthy%s)", on ? "ON" : "OFF",
                on ? "" : "; RBE_RB_GAP1_INVENT=0");
    }
    return on;
}

// -1 = adaptive.
int gap1_flat_cap()
{
    const int cap = int(psx_env_get(&s_gap1_grace));
    if (!s_gap1_cap_logged) {
        s_gap1_cap_logged = true;
        if (cap >= 0)
            rbe_log("gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; §28 adaptive split disabled)", cap);
        else
            rbe_log("gap1 invent grace: adaptive §28 split (healthy/advancing tip waits a few ms; stale tip invents "
                    "now; RBE_RB_GAP1_GRACE_MS forces a flat cap)");
    }
    return cap;
}

int grace_floor()
{
    const int floor = int(psx_env_get(&s_grace_floor));
    if (!s_floor_logged) {
        s_floor_logged = true;
        rbe_log("invent grace floor=%d ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS — actual "
                "per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a "
                "short cap, see §23)",
                floor);
    }
    return floor;
}

// ---- state ----

struct RateLimit {
    bool have = false;
    uint32_t last = 0;
    // True (and restarts the period) when period ms have passed since the last true answer.
    bool due(uint32_t now, uint32_t period)
    {
        if (have && now - last < period)
            return false;
        have = true;
        last = now;
        return true;
    }
};

// Tracks, per seat, the wire tick being waited for and when the wait began. The streak, the
// switch-off time and the tick average are shared by the seats.
struct InventGrace {
    bool have[kSeats];
    uint32_t wire[kSeats];
    uint32_t start_ms[kSeats];
    bool expired[kSeats];
    bool budget_logged[kSeats];
    uint32_t expire_streak;
    uint32_t off_until_ms;
    uint32_t tick_ema_ms;
};

struct Counters {
    uint32_t invent_gap1, gap2, gap3p, gap1_grace, tip_stale, runway_empty, cushion_wait;
};

// The whole state of the scheduler, so that assigning a fresh value resets it. In a frame,
// rnet_sched_pre_admit updates the tip, pacing and lead figures; a missing input goes to
// rnet_sched_on_remote_miss, an arrived one to rnet_sched_note_remote_hit; rnet_sched_post_admit
// then closes the stall. The g_ad_ fields collect a window for the automatic delay, and the g_sc_
// fields feed the scorecard log.
struct SchedStatics {
    RNetSchedBinding g_sb;
    bool boot_tip_logged;
    char g_admit_stall_tag[RNET_SCHED_TAG_LEN];

    uint32_t g_tip_last_highest, g_tip_last_advance_ms;
    bool g_tip_have_advance;
    uint32_t g_tip_arrival_ema_ms;

    uint32_t g_ts_tick_ema_ms, g_ts_debt_ms, g_ts_debt_added_ms, g_ts_off_until_ms, g_ts_stall_until;
    bool g_ts_stall_logged;
    bool ts_have_wire;
    uint32_t g_ts_last_wire, g_ts_last_wire_ms, g_ts_ahead_streak, g_ts_pegged_streak;

    uint32_t g_ts_mispredict_count, g_ts_mispredict_age_sum, g_ts_mispredict_age_max;
    uint32_t g_ts_note_late_applied, g_ts_note_late_suppressed_rb, g_ts_note_late_suppressed_off;
    int64_t g_ts_lead_sum;
    uint32_t g_ts_lead_n;
    int32_t g_ts_lead_min, g_ts_lead_max;
    bool g_ts_lead_have;

    bool g_cushion_rebuild;
    uint32_t g_cushion_rebuild_since_ms, g_absurd_catchup_until_ms;
    RateLimit cushion_absurd_log;

    uint32_t g_ad_ticks;
    int64_t g_ad_lead_sum;
    int32_t g_ad_lead_min;
    uint32_t g_ad_miss;
    bool g_ad_miss_pending;
    uint32_t g_ad_miss_t0_ms, g_ad_late_sum_ms, g_ad_late_max_ms, g_ad_late_n;
    bool g_transit_have;
    // Transit estimate in sixteenths of a tick, so the integer average keeps fractions: 24 stands
    // for 1.5 ticks.
    uint32_t g_transit_x16;
    bool ad_window_open;
    uint32_t ad_window_t0_ms;
    bool ad_last_target_have;
    int32_t ad_last_target;
    uint32_t ad_streak;
    bool ad_changed;
    uint32_t ad_last_change_ms;

    bool g_pcap_frozen;
    uint32_t g_pcap_freeze_enters_window, g_pcap_window_t0_ms, g_pcap_last_enter_ms, g_adapt_last_bump_ms;
    bool pcap_window_open, pcap_have_enter, adapt_have_bump;

    uint32_t g_gap1_shrink_until_ms, g_gap1_expire_invent_streak;

    InventGrace grace;

    // The wire tick of the miss being decided, counted once.
    bool miss_have_wire;
    uint32_t miss_wire, miss_start_ms;

    uint32_t g_admit_invent_gap1, g_admit_invent_gap2, g_admit_invent_gap3p, g_admit_gap1_grace;
    uint32_t g_admit_gap1_case_a, g_admit_gap1_case_b, g_admit_invent_runway_empty, g_admit_invent_tip_stale;
    uint32_t g_admit_invent_gap1_legacy, g_admit_cushion_wait, g_admit_pcap_stalls, g_admit_pcap_enters;
    RateLimit g_admit_stats_last_log_ms;
    bool counted_wire_have;
    uint32_t counted_wire;  // cushion waits and gap-1 graces count once per wire tick

    bool invent_log_have;
    uint32_t invent_log_last_ms, invent_burst;

    RateLimit runway_log, phase_log, cross_os_log, wire_hole_log;
    uint32_t wire_hole_need, wire_hole_tip;
    Counters cross_os_prev;
    uint32_t cross_os_prev_debt_added;

    bool g_sc_have_window;
    uint32_t g_sc_window_t0_ms, g_sc_ep0, g_sc_gap1_0, g_sc_tip_stale0;
    uint64_t g_sc_rt0;
    bool sc_have_sim;
    uint32_t sc_last_sim;
    int64_t g_sc_lead_sum;
    uint32_t g_sc_lead_n;
    int32_t g_sc_lead_min, g_sc_lead_max;
    uint64_t g_sc_slack_sum;
    uint32_t g_sc_slack_n, g_sc_slack_min, g_sc_slack_max;
    uint32_t g_sc_miss_at_need;
};

SchedStatics st;

// ---- binding reads ----

uint32_t now_ms() { return st.g_sb.now_ms ? st.g_sb.now_ms(st.g_sb.gate_ctx) : 0; }
uint32_t rtt_raw() { return st.g_sb.rtt_ms ? st.g_sb.rtt_ms(st.g_sb.gate_ctx) : 0; }
bool gate(int (*g)(void*)) { return g && g(st.g_sb.gate_ctx) != 0; }
bool episode_active() { return gate(st.g_sb.episode_active); }
bool tip_holding() { return gate(st.g_sb.tip_holding); }
bool lockstep() { return gate(st.g_sb.lockstep_no_invent); }
bool media() { return gate(st.g_sb.media_active); }
bool desync_hold() { return gate(st.g_sb.desync_hold); }
// Read through the binding's pointer at the time of the call, so a delay change is seen at once.
// Code that needs one consistent value keeps it in a local.
int32_t delay() { return st.g_sb.delay ? *st.g_sb.delay : 0; }
int32_t prediction() { return st.g_sb.prediction ? *st.g_sb.prediction : 0; }
int32_t local_slot() { return st.g_sb.local_slot ? *st.g_sb.local_slot : -1; }
RNetSession* session() { return st.g_sb.session ? *st.g_sb.session : nullptr; }

// The signed difference handles a wrapped clock: now 0xFFFFFFF0 and until 0x10 give -32, which is
// still before. It holds as long as the two lie less than 2^31 ms apart.
bool before(uint32_t now, uint32_t until) { return int32_t(now - until) < 0; }
// A sum that lands on 0 becomes 1, because 0 would read as "no deadline". For example, now
// 0xFFFFFFFF plus 1 ms gives 1.
uint32_t deadline(uint32_t now, uint32_t ms) { return now + ms ? now + ms : 1; }
// An open window whose deadline has passed is cleared.
bool window_open(uint32_t* until, uint32_t now)
{
    if (*until == 0)
        return false;
    if (before(now, *until))
        return true;
    *until = 0;
    return false;
}

// The lowest round trip the waits will believe, a quarter of the delay at 17 ms a tick, held
// between 8 and 24 ms. A delay of 4 gives 17, a delay of 6 gives 25 and is cut to 24.
uint32_t rtt_floor()
{
    const int32_t d = delay();
    if (d <= 0)
        return 17;
    return std::clamp<uint32_t>(17u * uint32_t(d) / 4, 8, 24);
}

// Returns the measured round trip when it exceeds the floor, otherwise the floor. A reading of 0,
// as when no callback is bound, therefore still yields a usable wait.
uint32_t trusted_rtt(uint32_t raw)
{
    const uint32_t floor = rtt_floor();
    return raw > 3 && raw > floor ? raw : floor;
}

// EMA of samples of 1..250 ms; the first sample is taken as is.
void fold_ema(uint32_t* ema, uint32_t sample, uint32_t keep, uint32_t div)
{
    // A sample of 0 would be taken for "no average yet", and one above 250 ms comes from a pause
    // instead of normal pacing. With keep 3 and div 4, an average of 16 and a sample of 20 give
    // 17.
    if (sample < 1 || sample > 250)
        return;
    *ema = *ema == 0 ? sample : (keep * *ema + sample) / div;
}

void set_tag(const char* tag)
{
    if (!tag || !*tag) {
        st.g_admit_stall_tag[0] = '\0';
        return;
    }
    std::snprintf(st.g_admit_stall_tag, sizeof st.g_admit_stall_tag, "%s", tag);
}

void copy_reason(char* reason, size_t size, const char* text)
{
    if (reason && size)
        std::snprintf(reason, size, "%s", text);
}

// The common exit for "do not advance": it stores the tag, hands the same text back as the reason,
// and returns 1. Reading the reason from the stored tag means both are cut to the same length.
int stall(const char* tag, char* reason, size_t size)
{
    set_tag(tag);
    copy_reason(reason, size, st.g_admit_stall_tag);
    return 1;
}

double transit_ticks() { return st.g_transit_have ? st.g_transit_x16 / 16.0 : 0.0; }

// ---- diagnostics ----

void admit_maybe_log_stats()
{
    const uint32_t now = now_ms();
    if (!st.g_admit_stats_last_log_ms.due(now, 5000))
        return;
    rbe_log("admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u tip_ema=%u "
            "invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u pcap_stalls=%u "
            "pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u suppressed_rb=%u "
            "suppressed_off=%u debt_ms=%u debt_added=%u",
            st.g_admit_invent_gap1, st.g_admit_invent_gap2, st.g_admit_invent_gap3p, st.g_admit_gap1_grace,
            st.g_admit_gap1_case_a, st.g_admit_gap1_case_b, st.g_tip_arrival_ema_ms, st.g_admit_invent_runway_empty,
            st.g_admit_invent_tip_stale, st.g_admit_invent_gap1_legacy, st.g_admit_cushion_wait,
            st.g_admit_pcap_stalls, st.g_admit_pcap_enters, int(st.g_pcap_frozen), delay(), prediction(),
            int(st.g_cushion_rebuild), st.g_ts_mispredict_count, st.g_ts_note_late_applied,
            st.g_ts_note_late_suppressed_rb, st.g_ts_note_late_suppressed_off, st.g_ts_debt_ms, st.g_ts_debt_added_ms);
}

void cross_os_maybe_log(const RNetSessionStats* s)
{
    if (!psx_env_get(&s_cross_os) || !s)
        return;
    const uint32_t now = now_ms();
    if (!st.cross_os_log.due(now, 1000))
        return;
    const Counters cur{st.g_admit_invent_gap1,      st.g_admit_invent_gap2,       st.g_admit_invent_gap3p,
                       st.g_admit_gap1_grace,       st.g_admit_invent_tip_stale,  st.g_admit_invent_runway_empty,
                       st.g_admit_cushion_wait};
    const Counters& p = st.cross_os_prev;
    // No advance means no age, so 0 is shown instead of a difference from an unset time.
    const uint32_t tip_age = st.g_tip_have_advance ? now - st.g_tip_last_advance_ms : 0;
    rbe_log("cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
            "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u "
            "cushion_wait=%u stall=%s freeze=%d cushion=%d",
            "linux", local_slot(), s->sim_tick, s->remote_wire, s->remote_lead, delay(), prediction(),
            st.g_tip_arrival_ema_ms, tip_age, st.g_ts_debt_ms, st.g_ts_debt_added_ms - st.cross_os_prev_debt_added,
            cur.invent_gap1 - p.invent_gap1, cur.gap2 - p.gap2, cur.gap3p - p.gap3p, cur.gap1_grace - p.gap1_grace,
            cur.tip_stale - p.tip_stale, cur.runway_empty - p.runway_empty, cur.cushion_wait - p.cushion_wait,
            st.g_admit_stall_tag[0] ? st.g_admit_stall_tag : "-", int(st.g_pcap_frozen), int(st.g_cushion_rebuild));
    // The printed counts are differences from the last line, so the snapshot moves on after
    // printing. The counters themselves go on rising.
    st.cross_os_prev = cur;
    st.cross_os_prev_debt_added = st.g_ts_debt_added_ms;
}

// A missing input below the remote tip: the peer sent later ticks, so this one was lost. The walk
// is bounded by the session's 128-tick input ring.
int diag_wire_hole(int seat, uint32_t sim, uint32_t need, const RNetSessionStats* s, char* reason, size_t size)
{
    const uint32_t tip = s->remote_wire;
    const uint32_t walk_end = tip - need > 128 ? need + 128 : tip;
    int64_t first_present = -1;
    uint32_t hole_end = walk_end;
    // The loop ends on equality instead of an ordered comparison, so it also stops correctly when
    // the tick numbers wrap.
    for (uint32_t t = need; t != walk_end + 1; ++t) {
        RNetInputFrame f{};
        if (rnet_session_peek_remote_input(session(), uint32_t(seat), t, &f) && f.valid) {
            first_present = t;
            hole_end = t - 1;
            break;
        }
    }
    const uint32_t now = now_ms();
    const bool changed = need != st.wire_hole_need || tip != st.wire_hole_tip;
    if (changed || st.wire_hole_log.due(now, 1000)) {
        // When the hole has changed, the || above skips due(), so the period is restarted by hand.
        // Otherwise the next call could log the same hole again at once.
        if (changed) {
            st.wire_hole_log.have = true;
            st.wire_hole_log.last = now;
        }
        st.wire_hole_need = need;
        st.wire_hole_tip = tip;
        const uint32_t red = uint32_t(std::max(delay(), 2));
        const uint32_t red_lo = tip > red ? tip - red : 0;
        rbe_log("WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
                "red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)",
                seat, sim, need, tip, hole_end, hole_end - need + 1, int(first_present), s->remote_lead, red_lo,
                int(need >= red_lo), st.g_admit_stall_tag[0] ? st.g_admit_stall_tag : "-");
    }
    return stall("wire_hole", reason, size);
}

// ---- invent grace ----

// 1 = keep waiting, 0 = invent.
int invent_grace_stall_ex(int seat, uint32_t wire, uint32_t cap, bool may_switch_off)
{
    InventGrace& g = st.grace;
    const int floor = grace_floor();
    const uint32_t now = now_ms();
    // With the grace unavailable the answer is to invent: an unknown seat, a floor of 0, or the
    // five-second switch-off still running.
    if (seat < 0 || seat >= int(kSeats) || floor == 0 || window_open(&g.off_until_ms, now))
        return 0;
    // A new wire tick starts a new wait and stalls at least this once, whatever the budget. If the
    // previous tick's wait did not expire, its input came in time, so the streak of failures ends.
    if (!g.have[seat] || g.wire[seat] != wire) {
        if (g.have[seat] && !g.expired[seat])
            g.expire_streak = 0;
        // Two successive wire ticks that both had to wait give a measure of the tick length. A gap
        // in the numbers would span several ticks and is not used.
        if (g.have[seat] && wire == g.wire[seat] + 1)
            fold_ema(&g.tick_ema_ms, now - g.start_ms[seat], 3, 4);
        g.have[seat] = true;
        g.wire[seat] = wire;
        g.start_ms[seat] = now;
        g.expired[seat] = false;
        g.budget_logged[seat] = false;
        return 1;
    }
    const uint32_t raw = rtt_raw();
    const uint32_t trusted = trusted_rtt(raw);
    const uint32_t tick = g.tick_ema_ms ? g.tick_ema_ms : 17;
    const uint32_t delay_ms = uint32_t(std::max(delay(), 0)) * tick;
    // One and a half round trips, at least the floor, then cut by half the delay (20 ms or more),
    // the caller's cap and 80 ms. With round trip 30, delay 2 and 17 ms ticks this is 45, cut to
    // 20 by the delay; a cap of 12 makes it 12.
    uint32_t budget = std::max(trusted * 3 / 2, uint32_t(floor));
    budget = std::min({budget, std::max(delay_ms / 2, 20u), cap, 80u});
    if (!g.budget_logged[seat]) {
        g.budget_logged[seat] = true;
        rbe_log("invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d wire=%u",
                budget, floor, trusted, raw, g.tick_ema_ms, delay_ms, cap, seat, wire);
    }
    if (now - g.start_ms[seat] < budget)
        return 1;
    // Counts an expired wait once, although the function is called again for the same tick. After
    // 15 in a row the grace is dropped for 5 seconds, since waiting gained nothing. The gap-1 path
    // passes false and does not add to the streak.
    if (!g.expired[seat]) {
        g.expired[seat] = true;
        if (may_switch_off && ++g.expire_streak >= 15) {
            g.expire_streak = 0;
            g.off_until_ms = deadline(now, 5000);
            rbe_log("invent grace OFF 5s (remote input consistently later than %u ms)", budget);
        }
    }
    return 0;
}

// Called when a gap-1 wait has ended in an invented input. Ten in a row, with no remote hit
// between them, open a one-second window in which gap1_grace cuts a flat cap to 6 ms. A round trip
// of 3 ms or less ends the streak.
void gap1_note_expire_invent()
{
    if (rtt_raw() <= 3) {
        st.g_gap1_expire_invent_streak = 0;
        return;
    }
    if (++st.g_gap1_expire_invent_streak >= 10) {
        st.g_gap1_expire_invent_streak = 0;
        st.g_gap1_shrink_until_ms = deadline(now_ms(), 1000);
        rbe_log("gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted RTT only)", 6u,
                1000u);
    }
}

// ---- auto delay ----

// The delay a measured round trip calls for: its one-way half in ticks, rounded up, and a tick for
// the phase between the peers' frames; 0 while none above 3 ms was measured (loopback). The delay
// grows only up to it: inputs late for any other reason (a peer's slow or uneven frames) are
// rollback's to absorb, not every later key press's.
int32_t round_trip_delay()
{
    const uint32_t raw = rtt_raw();
    if (raw <= 3)
        return 0;
    const uint32_t tick = st.g_ts_tick_ema_ms ? st.g_ts_tick_ema_ms : 17;
    // Adding tick - 1 before the division rounds up. A round trip of 50 ms at 17 ms a tick gives
    // 25 / 17, rounded up to 2, plus 1, so 3.
    return int32_t((raw / 2 + tick - 1) / tick) + 1;
}

// Judges one finished window. It first updates the transit estimate on every peer, then slot 0
// alone works out a target delay and proposes it to the session. A change after the first needs
// two windows that agree, and a lowering has further waiting times.
void auto_delay_evaluate(uint32_t now)
{
    const uint32_t n = st.g_ad_ticks;
    const int64_t lead_sum = st.g_ad_lead_sum;
    const int32_t lead_min = st.g_ad_lead_min;
    const uint32_t misses = st.g_ad_miss;
    const uint32_t late_n = st.g_ad_late_n, late_sum = st.g_ad_late_sum_ms, late_max = st.g_ad_late_max_ms;
    // The totals are copied and zeroed before the early returns, so a window that is not judged
    // leaves nothing behind for the next one.
    st.g_ad_ticks = 0;
    st.g_ad_lead_sum = 0;
    st.g_ad_lead_min = 0;
    st.g_ad_miss = 0;
    st.g_ad_late_n = st.g_ad_late_sum_ms = st.g_ad_late_max_ms = 0;

    if (media())
        return;
    if (n < kAutoDelayMinTicks) {
        st.ad_streak = 0;
        return;
    }
    const int32_t d = delay();
    // With no transit the average lead would be the delay less one tick; what is missing from that
    // is taken as transit. For delay 4 and average lead 2, 64 - 32 - 16 = 16, one tick. The clamp
    // stops at 192, twelve ticks, and the average keeps seven eighths of the old value.
    const int64_t q = lead_sum * 16 / int64_t(n);
    const uint32_t sample = uint32_t(std::clamp<int64_t>(16 * int64_t(d) - q - 16, 0, 192));
    st.g_transit_x16 = st.g_transit_have ? (7 * st.g_transit_x16 + sample) / 8 : sample;
    st.g_transit_have = true;

    if (local_slot() != 0)
        return;
    // Misses per thousand sampled ticks: 6 in 200 are 30, above the limit of 20. The product is
    // formed in 64 bits so that it cannot overflow.
    const uint32_t v = uint32_t(uint64_t(misses) * 1000 / n);
    int32_t target = d;
    if (v > 20 && late_n > 0) {
        const uint32_t mean = late_sum / late_n;
        const uint32_t tick = st.g_ts_tick_ema_ms ? st.g_ts_tick_ema_ms : 17;
        // Two measures of the shortfall: k is the mean lateness in ticks, held to 1 or 2, and w is
        // what would lift the worst lead to 1. Mean 20 ms at 17 ms a tick gives k = 2, a lowest
        // lead of -2 gives w = 3, so the target is d + 3. A step is limited to 4.
        const int32_t k = int32_t(std::clamp<uint32_t>((mean + tick - 1) / tick, 1, 2));
        const int32_t w = 1 - lead_min;
        // Lowers the delay after a window without misses whose worst lead was at least 3, and
        // keeps 2 ticks of that lead in hand: delay 8 and lowest lead 4 give 6.
        target = d + (w > k ? std::min(w, 4) : k);
    } else if (v == 0 && lead_min >= 3) {
        target = d - lead_min + 2;
    }
    // An increase stops at what the round trip justifies, but the outer max keeps this limit from
    // turning it into a decrease. The fixed bounds come afterwards and win: at least 3, or 6 over
    // a relay, and at most 16.
    if (target > d)
        target = std::max(d, std::min(target, round_trip_delay()));
    target = std::min(std::max(target, st.g_sb.relay ? 6 : 3), 16);

    if (target == d) {
        st.ad_streak = 0;
        st.ad_last_target = d;
        st.ad_last_target_have = true;
        return;
    }
    bool agrees = false;
    // Two lowering proposals agree even if they differ, and the more careful one is used: with
    // delay 8, a 5 followed by a 6 gives 6. Increases must match exactly.
    if (target < d && st.ad_last_target_have && st.ad_last_target < d) {
        target = std::max(target, st.ad_last_target);
        st.ad_last_target = target;
        agrees = true;
    } else if (st.ad_last_target_have && target == st.ad_last_target) {
        agrees = true;
    } else {
        st.ad_last_target = target;
        st.ad_last_target_have = true;
        // A new proposal starts its own streak. Until a first change has been made it may go
        // through at once, so a session can settle after one window; later it waits for the next
        // window to confirm it.
        st.ad_streak = 1;
        if (st.ad_changed)
            return;
    }
    if (agrees) {
        ++st.ad_streak;
        if (st.ad_streak < (st.ad_changed ? 2u : 1u))
            return;
        // After a change, a lowering waits 30 seconds, while an increase may follow sooner. The
        // test below adds the same pause after the latest prediction-cap stall, a sign that the
        // remote input was far behind.
        if (target < d && st.ad_changed && now - st.ad_last_change_ms < 30000)
            return;
    }
    if (target < d && st.pcap_have_enter && now - st.g_pcap_last_enter_ms < 30000)
        return;
    if (rnet_session_request_delay_change(session(), uint32_t(target)) != 1)
        return;
    // Recorded just when the session accepts. A refused request leaves the streak in place, so the
    // next agreeing window tries again.
    st.ad_last_change_ms = now;
    st.ad_changed = true;
    st.ad_streak = 0;
    rbe_log("auto delay %d → %d (arrival: miss=%u/%u (%u‰) late avg=%ums max=%ums n=%u lead_avg=%.2f lead_min=%d "
            "transit_est=%.2f ticks)",
            d, target, misses, n, v, late_n ? late_sum / late_n : 0, late_max, late_n, double(lead_sum) / n, lead_min,
            transit_ticks());
}

void auto_delay_maybe(uint32_t now)
{
    // The automatic delay needs the real-delay mode, where the delay is a cushion that can absorb
    // late input.
    if (!auto_delay_on() || !session() || !real_delay())
        return;
    if (!st.ad_window_open) {
        st.ad_window_open = true;
        st.ad_window_t0_ms = now;
        return;
    }
    if (now - st.ad_window_t0_ms < kAutoDelayWindowMs)
        return;
    st.ad_window_t0_ms = now;
    auto_delay_evaluate(now);
}

// ---- scorecard ----

void scorecard_sample(uint32_t sim, uint32_t wire, const RNetSessionStats* s, uint32_t now)
{
    // Admission may be tried several times for one sim tick; counting the repeats would give
    // stalled ticks more weight in the averages.
    if (st.sc_have_sim && sim == st.sc_last_sim)
        return;
    st.sc_have_sim = true;
    st.sc_last_sim = sim;
    if (!st.g_sc_have_window) {
        st.g_sc_have_window = true;
        st.g_sc_window_t0_ms = now;
        st.g_sc_ep0 = st.g_sb.episode_count ? st.g_sb.episode_count(st.g_sb.gate_ctx) : 0;
        st.g_sc_rt0 = st.g_sb.replay_ticks_total ? st.g_sb.replay_ticks_total(st.g_sb.gate_ctx) : 0;
        st.g_sc_gap1_0 = st.g_admit_invent_gap1;
        st.g_sc_tip_stale0 = st.g_admit_invent_tip_stale;
    }
    const int32_t lead = s->remote_lead;
    // Episodes and tip holds disturb the lead, and values beyond 31 ticks do not reflect normal
    // play, so neither reaches the automatic delay. The scorecard figures below still include
    // them.
    if (!episode_active() && !tip_holding() && lead >= -31 && lead <= 31) {
        st.g_ad_lead_min = st.g_ad_ticks == 0 ? lead : std::min(st.g_ad_lead_min, lead);
        ++st.g_ad_ticks;
        st.g_ad_lead_sum += lead;
    }
    st.g_sc_lead_min = st.g_sc_lead_n == 0 ? lead : std::min(st.g_sc_lead_min, lead);
    st.g_sc_lead_max = st.g_sc_lead_n == 0 ? lead : std::max(st.g_sc_lead_max, lead);
    ++st.g_sc_lead_n;
    st.g_sc_lead_sum += lead;
    if (RNetSession* ses = session()) {
        for (uint32_t seat = 0; seat < kSeats; ++seat) {
            const uint32_t age = rnet_session_remote_arrival_age_ms(ses, seat, wire);
            // 0xFFFFFFFF means there is no arrival age for this seat and tick, so it must not
            // enter the sums.
            if (age == 0xFFFFFFFFu)
                continue;
            st.g_sc_slack_min = st.g_sc_slack_n == 0 ? age : std::min(st.g_sc_slack_min, age);
            st.g_sc_slack_max = st.g_sc_slack_n == 0 ? age : std::max(st.g_sc_slack_max, age);
            ++st.g_sc_slack_n;
            st.g_sc_slack_sum += age;
        }
    }
    if (now - st.g_sc_window_t0_ms < kScorecardMs)
        return;
    const uint32_t ep = st.g_sb.episode_count ? st.g_sb.episode_count(st.g_sb.gate_ctx) : 0;
    const uint64_t rt = st.g_sb.replay_ticks_total ? st.g_sb.replay_ticks_total(st.g_sb.gate_ctx) : 0;
    const uint32_t dep = ep - st.g_sc_ep0;
    rbe_log("scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d max=%d "
            "slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d",
            (now - st.g_sc_window_t0_ms) / 1000.0, dep, dep ? double(rt - st.g_sc_rt0) / dep : 0.0,
            st.g_admit_invent_gap1 - st.g_sc_gap1_0, st.g_admit_invent_tip_stale - st.g_sc_tip_stale0,
            st.g_sc_miss_at_need, st.g_sc_lead_n ? double(st.g_sc_lead_sum) / st.g_sc_lead_n : 0.0, st.g_sc_lead_min,
            st.g_sc_lead_max, st.g_sc_slack_n ? double(st.g_sc_slack_sum) / st.g_sc_slack_n : 0.0, st.g_sc_slack_min,
            st.g_sc_slack_max, st.g_sc_slack_n, st.g_transit_have ? transit_ticks() : -1.0, delay(),
            int(st.g_cushion_rebuild));
    // Starts the next window from the current totals. Minimum and maximum need no reset, because a
    // count of 0 makes the next sample replace them.
    st.g_sc_window_t0_ms = now;
    st.g_sc_ep0 = ep;
    st.g_sc_rt0 = rt;
    st.g_sc_gap1_0 = st.g_admit_invent_gap1;
    st.g_sc_tip_stale0 = st.g_admit_invent_tip_stale;
    st.g_sc_lead_sum = 0;
    st.g_sc_lead_n = 0;
    st.g_sc_slack_sum = 0;
    st.g_sc_slack_n = 0;
    st.g_sc_miss_at_need = 0;
}

// ---- cushion ----

void cushion_check(int32_t lead, uint32_t now)
{
    const int32_t d = delay(), p = prediction();
    const int32_t lo = std::max(d, 0);
    // An unset prediction counts as 4 ticks, and the range is at least 2 wide. Delay 3 with
    // prediction 1 gives 3 to 5.
    const int32_t hi = std::max(d + (p <= 0 ? 4 : p), lo + 2);
    int32_t achievable = d - 1;
    if (st.g_transit_have)
        achievable = std::min(d - 1, std::max(d - 1 - int32_t((st.g_transit_x16 + 8) / 16), 1));
    // The lead that can be reached once transit is taken off, at least 1 as far as the delay
    // allows. Delay 6 and an estimate of 24 (1.5 ticks, rounded to 2) give 3, so leads of 3 to 5
    // pass after the hold time.
    if (lead >= lo && lead <= hi) {
        st.g_cushion_rebuild = false;
        st.g_absurd_catchup_until_ms = 0;
        rbe_log("cushion rebuilt FULL remote_lead=%d D=%d", lead, d);
    } else if (lead >= achievable && lead < lo) {
        const uint32_t held = now - st.g_cushion_rebuild_since_ms;
        if (held >= 400) {
            st.g_cushion_rebuild = false;
            st.g_absurd_catchup_until_ms = 0;
            rbe_log("cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums", lead, achievable,
                    d, transit_ticks(), held);
        }
    } else if (lead > hi) {
        const bool catchup = window_open(&st.g_absurd_catchup_until_ms, now);
        if (st.cushion_absurd_log.due(now, 1000)) {
            if (catchup)
                rbe_log("cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup expires)", lead, hi);
            else
                rbe_log("cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)", lead, hi);
        }
    }
}

// ---- remote miss: inventing ----

int invent(int seat, uint32_t sim, uint32_t wire, const RNetSessionStats* s, uint32_t gap, const char* why,
           char* reason, size_t size)
{
    const uint32_t now = now_ms();
    if (!std::strcmp(why, "GAP1_LEGACY"))
        ++st.g_admit_invent_gap1_legacy;
    else if (!std::strcmp(why, "RUNWAY_EMPTY"))
        ++st.g_admit_invent_runway_empty;
    else if (!std::strcmp(why, "TIP_STALE"))
        ++st.g_admit_invent_tip_stale;
    if (gap <= 1)
        ++st.g_admit_invent_gap1;
    else if (gap == 2)
        ++st.g_admit_invent_gap2;
    else
        ++st.g_admit_invent_gap3p;

    bool log = true;
    bool burst = false;
    // Within 50 ms of the last printed line, one invent in 16 is logged. The time is renewed just
    // when a line is printed, so a long run still shows up regularly.
    if (st.invent_log_have && now - st.invent_log_last_ms < 50) {
        burst = true;
        log = ++st.invent_burst % 16 == 0;
    } else {
        st.invent_burst = 0;
    }
    if (log) {
        st.invent_log_have = true;
        st.invent_log_last_ms = now;
        rbe_log("invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s", sim, wire,
                s->remote_wire, delay(), gap, s->remote_lead, why, burst ? " (burst)" : "");
    }
    (void)seat;
    // The miss is taken back from the automatic delay's count, which keeps those that a real
    // arrival ended. The count can already be 0 if a window closed while the miss was pending,
    // hence the test before the decrement.
    if (st.g_ad_miss_pending) {
        st.g_ad_miss_pending = false;
        if (st.g_ad_miss)
            --st.g_ad_miss;
    }
    copy_reason(reason, size, why);
    set_tag(nullptr);
    return 0;
}

// Counts a waiting miss once per wire tick.
bool first_wait_for(uint32_t wire)
{
    if (st.counted_wire_have && st.counted_wire == wire)
        return false;
    st.counted_wire_have = true;
    st.counted_wire = wire;
    return true;
}

// Handles an input exactly one tick past the remote tip, where a short wait often saves a
// prediction. It waits within a cap and then invents. A flat cap from the switch takes precedence;
// otherwise the cap follows the round trip.
int gap1_grace(int seat, uint32_t sim, uint32_t wire, const RNetSessionStats* s, char* reason, size_t size)
{
    const uint32_t now = now_ms();
    const uint32_t raw = rtt_raw();
    const int flat = gap1_flat_cap();
    const char* why;
    uint32_t cap;
    // Taken once and kept, because a second call for the same tick would return false and the
    // grace counter below would miss it.
    const bool first = first_wait_for(wire);
    if (flat >= 0) {
        why = "GAP1_LEGACY";
        if (flat == 0)
            return invent(seat, sim, wire, s, 1, why, reason, size);
        cap = uint32_t(flat);
        if (window_open(&st.g_gap1_shrink_until_ms, now) && raw > 3)
            cap = std::min(cap, 6u);
    } else {
        const uint32_t since = now - st.g_tip_last_advance_ms;
        // Advanced less than 1.5 tip-arrival EMAs ago (25.5 ms without one): compare doubled.
        const uint32_t limit2 = st.g_tip_arrival_ema_ms ? 3 * st.g_tip_arrival_ema_ms : 51;
        const bool phase = s->remote_lead > 0 && st.g_tip_have_advance && uint64_t(since) * 2 < limit2;
        why = phase ? "GAP1_PHASE" : "GAP1_LEGACY";
        if (first)
            ++(phase ? st.g_admit_gap1_case_a : st.g_admit_gap1_case_b);
        // With media active there is no wait: the input is invented immediately.
        if (media())
            return invent(seat, sim, wire, s, 1, why, reason, size);
        // Half the round trip plus 4 ms: 20 ms gives 14. From 34 ms on it stays at 20, so a
        // distant peer does not cost more waiting for a single tick.
        cap = raw < 34 ? raw / 2 + 4 : 20;
    }
    if (invent_grace_stall_ex(seat, wire, cap, false)) {
        if (first) {
            ++st.g_admit_gap1_grace;
            admit_maybe_log_stats();
        }
        return stall("gap1_grace", reason, size);
    }
    gap1_note_expire_invent();
    return invent(seat, sim, wire, s, 1, why, reason, size);
}

// Chooses how long a missing input may hold the game before it is invented. The return value is
// that of stall() or invent(): 1 to wait, 0 to go on.
int invent_path(int seat, uint32_t sim, uint32_t wire, const RNetSessionStats* s, char* reason, size_t size)
{
    const bool gap1_on = gap1_invent_on();
    const uint32_t now = now_ms();
    if (!st.miss_have_wire || st.miss_wire != wire) {
        st.miss_have_wire = true;
        st.miss_wire = wire;
        st.miss_start_ms = now;
    }
    const uint32_t waited = now - st.miss_start_ms;
    const uint32_t tip = s->remote_wire;
    // How far past the remote tip the wanted tick lies. At or below the tip it is 0: the peer has
    // moved on, so this input was lost rather than late.
    const uint32_t gap = wire > tip ? wire - tip : 0;
    const uint32_t raw = rtt_raw();

    if (!gap1_on && s->remote_lead > 0) {
        // With gap-1 inventing off and the remote ahead, the wait is long: four round trips,
        // between 150 and 400 ms. A round trip of 50 ms gives 200.
        const uint32_t wait = std::min(std::max(4 * trusted_rtt(raw), 150u), 400u);
        if (waited >= wait)
            return invent(seat, sim, wire, s, gap, "TIP_STALE", reason, size);
        if (first_wait_for(wire)) {
            ++st.g_admit_cushion_wait;
            if (gap == 1) {
                ++st.g_admit_gap1_grace;
                admit_maybe_log_stats();
            }
        }
        if (wire < tip)
            return diag_wire_hole(seat, sim, wire, s, reason, size);
        return stall("tip_stale_wait", reason, size);
    }
    if (gap1_on && gap == 1)
        return gap1_grace(seat, sim, wire, s, reason, size);

    // At a depth of two or more the wait is at least 40 ms, or the round trip if that is longer:
    // 60 ms waits 60, 20 ms waits 40. The grace below starts its own clock when first called for
    // this tick, so its time is added after this wait.
    if (gap >= 2) {
        const uint32_t deep = std::max(raw, rtt_floor());
        const uint32_t threshold = raw >= 4 && deep > 40 ? deep : 40;
        if (waited < threshold)
            return stall("depth_stale_wait", reason, size);
    }
    if (invent_grace_stall_ex(seat, wire, 12, true)) {
        if (wire < tip)
            return diag_wire_hole(seat, sim, wire, s, reason, size);
        return stall("runway_grace", reason, size);
    }
    return invent(seat, sim, wire, s, gap, "RUNWAY_EMPTY", reason, size);
}

// Runs once when a prediction-cap stall begins. Beyond logging, slot 0 may ask for one more tick
// of delay: three freezes within five seconds are needed, and 10 seconds since the last accepted
// bump.
void pcap_freeze_enter(uint32_t wire, const RNetSessionStats* s, uint32_t now)
{
    st.g_pcap_frozen = true;
    ++st.g_admit_pcap_enters;
    const int32_t d = delay();
    rbe_log("pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d", wire, s->remote_wire, prediction(),
            wire - s->remote_wire, d);
    if (!psx_env_get(&s_adapt_delay) || !session() || local_slot() != 0 || media())
        return;
    if (!st.pcap_window_open || now - st.g_pcap_window_t0_ms >= 5000) {
        st.pcap_window_open = true;
        st.g_pcap_window_t0_ms = now;
        st.g_pcap_freeze_enters_window = 0;
    }
    ++st.g_pcap_freeze_enters_window;
    // The extra tick must stay within what round_trip_delay() justifies and not exceed 16. On
    // loopback that function returns 0, so no bump is requested there.
    if (st.g_pcap_freeze_enters_window < 3 || d > 15 || d + 1 > round_trip_delay())
        return;
    if (st.adapt_have_bump && now - st.g_adapt_last_bump_ms < 10000)
        return;
    if (rnet_session_request_delay_change(session(), uint32_t(d + 1)) != 1)
        return;
    st.adapt_have_bump = true;
    st.g_adapt_last_bump_ms = now;
    // An accepted bump starts a new window, so the freezes that caused it are not counted again.
    st.g_pcap_window_t0_ms = now;
    st.g_pcap_freeze_enters_window = 0;
    rbe_log("adaptive delay bump %d → %d (pcap freezes in window; P stays %d)", d, d + 1, prediction());
}

void reset_state()
{
    // The binding lives inside st, so it is saved across the reset; without this the callbacks and
    // pointers would be lost.
    const RNetSchedBinding keep = st.g_sb;
    st = SchedStatics{};
    st.g_sb = keep;
}

}  // namespace

extern "C" {

// Clears the old state first, so a null binding leaves the scheduler unbound with its neutral
// defaults. The struct is copied, but the pointers in it are used later and must stay valid while
// bound.
void rnet_sched_bind(const RNetSchedBinding* binding)
{
    st = SchedStatics{};
    if (binding)
        st.g_sb = *binding;
}

void rnet_sched_reset_session(void) { reset_state(); }

int rnet_sched_real_delay_enabled(void) { return real_delay() ? 1 : 0; }

// In zero-delay mode the wire tick runs ahead of the sim tick by the delay: sim 100 and delay 3
// give 103. Otherwise the two are the same number.
uint32_t rnet_sched_wire_for_sim(uint32_t sim)
{
    if (real_delay())
        return sim;
    return sim + uint32_t(std::clamp(delay(), 0, 255));
}

void rnet_sched_sync_delay_from_session(void)
{
    const uint32_t committed = rnet_session_committed_delay(session());
    // A committed value below 2 is not taken over. The comparison is made in 64 bits to avoid
    // mixing signed and unsigned.
    if (committed < 2 || !st.g_sb.delay || int64_t(committed) == int64_t(*st.g_sb.delay))
        return;
    rbe_log("delay committed %d → %u (session)", *st.g_sb.delay, committed);
    *st.g_sb.delay = int32_t(committed);
}

// Called before a tick is admitted; 1 means hold, 0 means go on. The tip is observed first, so
// arrival times are measured even while the tick is held. Lead statistics and the periodic work
// come after the holds and are skipped when one applies.
int rnet_sched_pre_admit(uint32_t sim, uint32_t wire, const RNetSessionStats* s)
{
    if (!s)
        return 0;
    const uint32_t now = now_ms();
    const uint32_t tip = s->remote_wire;
    const int32_t lead = s->remote_lead;

    if (!st.g_tip_have_advance) {
        st.g_tip_have_advance = true;
        st.g_tip_last_highest = tip;
        st.g_tip_last_advance_ms = now;
    } else if (tip != st.g_tip_last_highest) {
        // Measures the time between changes of the remote tip, whatever the number of ticks it
        // moved. gap1_grace compares this average with the age of the last change.
        fold_ema(&st.g_tip_arrival_ema_ms, now - st.g_tip_last_advance_ms, 3, 4);
        st.g_tip_last_highest = tip;
        st.g_tip_last_advance_ms = now;
    }

    const char* hold_tag = nullptr;
    if (st.g_sb.pre_admit_hold && st.g_sb.pre_admit_hold(st.g_sb.gate_ctx, sim, &hold_tag)) {
        set_tag(hold_tag ? hold_tag : "pre_admit_hold");
        cross_os_maybe_log(s);
        return 1;
    }

    const bool ts = timesync_on();
    if (!episode_active() && ts) {
        if (media()) {
            st.g_ts_debt_ms = 0;
            st.g_ts_stall_until = 0;
        } else {
            // Debt is paid once per new wire tick, at most 6 ms each time, so slowing down stays
            // gradual: 14 ms are paid as 6, 6 and 2. Repeated calls for the same tick just wait
            // for the deadline.
            if (!st.ts_have_wire || wire != st.g_ts_last_wire) {
                if (st.ts_have_wire && wire == st.g_ts_last_wire + 1)
                    fold_ema(&st.g_ts_tick_ema_ms, now - st.g_ts_last_wire_ms, 7, 8);
                st.ts_have_wire = true;
                st.g_ts_last_wire = wire;
                st.g_ts_last_wire_ms = now;
                if (st.g_ts_debt_ms) {
                    const uint32_t debt = st.g_ts_debt_ms;
                    const uint32_t chunk = std::min(debt, 6u);
                    st.g_ts_debt_ms -= chunk;
                    st.g_ts_stall_until = deadline(now, chunk);
                    if (debt <= 6)
                        st.g_ts_stall_logged = false;
                    if (!st.g_ts_stall_logged) {
                        st.g_ts_stall_logged = true;
                        rbe_log("timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)", debt,
                                st.g_ts_tick_ema_ms);
                    }
                }
            }
            if (st.g_ts_stall_until && before(now, st.g_ts_stall_until))
                return stall("timesync_pace", nullptr, 0);
            st.g_ts_stall_until = 0;
        }
    }

    st.g_ts_lead_min = st.g_ts_lead_have ? std::min(st.g_ts_lead_min, lead) : lead;
    st.g_ts_lead_max = st.g_ts_lead_have ? std::max(st.g_ts_lead_max, lead) : lead;
    st.g_ts_lead_have = true;
    st.g_ts_lead_sum += lead;
    ++st.g_ts_lead_n;

    if (ts && !media() && !episode_active() && !tip_holding() && !lockstep() && lead < 0) {
        ++st.g_ts_ahead_streak;
        // A negative lead must last for 8 calls before debt is added, and then on each fourth: at
        // 8, 12, 16 and so on. One late packet therefore does not slow the game.
        if (st.g_ts_ahead_streak >= 8 && (st.g_ts_ahead_streak - 8) % 4 == 0) {
            const uint32_t ema = st.g_ts_tick_ema_ms;
            const uint32_t add = ema ? std::clamp(ema / 2, 4u, 12u) : 8;
            const uint32_t cap = ema ? 3 * ema : 50;
            const uint32_t before_add = st.g_ts_debt_ms;
            // Limits the debt to about three ticks without cutting a debt that is already larger.
            // With a 17 ms tick, 48 + 8 is held at 51, and the total rises by the 3 actually
            // added.
            st.g_ts_debt_ms = std::min(before_add + add, std::max(cap, before_add));
            st.g_ts_debt_added_ms += st.g_ts_debt_ms - before_add;
        }
    } else {
        st.g_ts_ahead_streak = 0;
    }

    const uint32_t raw = rtt_raw();
    if (st.runway_log.due(now, 1000))
        rbe_log("runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d cushion=%d "
                "rtt=%u rtt_raw=%u",
                sim, wire, tip, delay(), prediction(), wire > tip ? wire - tip : 0, lead, lead,
                int(st.g_cushion_rebuild), trusted_rtt(raw), raw);
    if (st.phase_log.due(now, 1000)) {
        const uint32_t n = st.g_ts_lead_n;
        rbe_log("phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
                "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u "
                "suppressed_off=%u D=%d",
                local_slot(), sim, lead, n ? int(st.g_ts_lead_sum / n) : 0, st.g_ts_lead_min, st.g_ts_lead_max,
                st.g_ts_debt_ms, st.g_ts_debt_added_ms, st.g_ts_mispredict_count,
                st.g_ts_mispredict_count ? st.g_ts_mispredict_age_sum / st.g_ts_mispredict_count : 0,
                st.g_ts_mispredict_age_max, st.g_ts_note_late_applied, st.g_ts_note_late_suppressed_rb,
                st.g_ts_note_late_suppressed_off, delay());
        st.g_ts_lead_sum = 0;
        st.g_ts_lead_n = 0;
        st.g_ts_lead_have = false;
    }
    cross_os_maybe_log(s);
    // Runs before scorecard_sample, so when a window closes here the current tick counts towards
    // the next one.
    auto_delay_maybe(now);
    scorecard_sample(sim, wire, s, now);
    if (st.g_cushion_rebuild && !episode_active())
        cushion_check(lead, now);
    return 0;
}

// Decides what to do about a remote input that is not there: 1 waits, 0 lets the caller invent it.
// The tests run from strict to lenient, so lockstep, the boot wait and the prediction cap hold
// even when the later grace rules would allow inventing.
int rnet_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RNetSessionStats* s, int pcap,
                              char* reason, size_t size)
{
    copy_reason(reason, size, "");
    if (!s)
        return 1;
    const uint32_t now = now_ms();
    const uint32_t tip = s->remote_wire;
    const int32_t d = delay();

    // Called again while the same tick is missing; the miss is counted and timed just on the first
    // call. invent_path measures its waits from this start.
    if (!st.miss_have_wire || st.miss_wire != wire) {
        st.miss_have_wire = true;
        st.miss_wire = wire;
        st.miss_start_ms = now;
        ++st.g_sc_miss_at_need;
        ++st.g_ad_miss;
        st.g_ad_miss_pending = true;
        st.g_ad_miss_t0_ms = now;
    }

    if (lockstep()) {
        const char* tag = st.g_sb.lockstep_stall_tag ? st.g_sb.lockstep_stall_tag(st.g_sb.gate_ctx)
                          : media()                  ? "media"
                          : desync_hold()            ? "desync_hold"
                                                     : "lockstep_no_invent";
        if (!tag || !*tag)
            tag = "lockstep_no_invent";
        // Stored before the hole check so that the wire-hole log line shows which hold was in
        // force; that function then puts its own tag in place.
        set_tag(tag);
        if (wire < tip)
            return diag_wire_hole(seat, sim, wire, s, reason, size);
        return stall(tag, reason, size);
    }

    // Until the remote tip is past the delay, and past at least 2, the peer has sent little beyond
    // the first ticks, so the game waits without a time limit. With delay 3, a tip of 3 waits and
    // a tip of 4 does not.
    if (tip <= uint32_t(std::max(d, 2))) {
        if (!st.boot_tip_logged) {
            st.boot_tip_logged = true;
            rbe_log("boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix — rematch "
                    "dig asymmetry)",
                    sim, wire, tip, d);
        }
        return stall("boot_tip_wait", reason, size);
    }

    // The sum is taken in 64 bits so that it cannot wrap near the end of the tick range, and a
    // negative cap counts as 0. With tip 100 and cap 4, tick 104 passes and 105 stalls.
    if (uint64_t(wire) > uint64_t(tip) + uint64_t(std::max(pcap, 0))) {
        ++st.g_admit_pcap_stalls;
        st.pcap_have_enter = true;
        // Renewed on each such stall, not just on entry, so the 30-second pause before a lower
        // delay runs from the end of the freeze.
        st.g_pcap_last_enter_ms = now;
        if (!st.g_pcap_frozen)
            pcap_freeze_enter(wire, s, now);
        admit_maybe_log_stats();
        return stall("pcap_freeze", reason, size);
    }

    if (st.g_cushion_rebuild && !episode_active()) {
        const int32_t p = prediction();
        const int32_t pp = p < 1 ? 4 : p <= 2 ? 2 : p;
        // The armed catch-up lets inventing through when the lead is above the same limit that
        // cushion_check calls hi: with delay 3 and no prediction set, above 7. In other cases the
        // rebuild keeps stalling.
        if (window_open(&st.g_absurd_catchup_until_ms, now) && int64_t(s->remote_lead) > int64_t(d) + pp) {
            set_tag("absurd_catchup");
        } else {
            if (wire < tip)
                return diag_wire_hole(seat, sim, wire, s, reason, size);
            return stall("cushion_rebuild", reason, size);
        }
    }
    return invent_path(seat, sim, wire, s, reason, size);
}

// Closes a pending miss when the real input arrived. The miss stays in the window's count and its
// lateness is added; a hit without a pending miss just ends the gap-1 streak.
void rnet_sched_note_remote_hit(void)
{
    st.g_gap1_expire_invent_streak = 0;
    if (!st.g_ad_miss_pending)
        return;
    st.g_ad_miss_pending = false;
    const uint32_t late = now_ms() - st.g_ad_miss_t0_ms;
    if (late > kLateHitMaxMs)
        return;
    ++st.g_ad_late_n;
    st.g_ad_late_sum_ms += late;
    st.g_ad_late_max_ms = std::max(st.g_ad_late_max_ms, late);
}

void rnet_sched_post_admit(int invented)
{
    set_tag(nullptr);
    // The freeze ends with the first admitted tick, so a later stall counts as a new entry towards
    // the adaptive delay bump.
    if (st.g_pcap_frozen) {
        st.g_pcap_frozen = false;
        rbe_log("pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u", delay(), st.g_admit_pcap_enters);
    }
    if (invented)
        admit_maybe_log_stats();
    if (RNetSession* ses = session()) {
        RNetSessionStats s;
        rnet_session_get_stats(ses, &s);
        cross_os_maybe_log(&s);
    }
}

void rnet_sched_set_admit_stall(const char* tag) { set_tag(tag); }
void rnet_sched_clear_admit_stall(void) { set_tag(nullptr); }
// Points into the scheduler's own buffer, whose text changes with the next tag, so a caller that
// wants to keep it must copy it.
const char* rnet_sched_admit_stall_tag(void) { return st.g_admit_stall_tag; }

// Turns a late correction into pacing debt, which rnet_sched_pre_admit pays off in small stalls.
// The statistics are updated first, even when no debt is added: during an episode, a tip hold or
// media, or while pacing is switched off.
void rnet_sched_note_mispredict(uint32_t age)
{
    ++st.g_ts_mispredict_count;
    st.g_ts_mispredict_age_sum += age;
    st.g_ts_mispredict_age_max = std::max(st.g_ts_mispredict_age_max, age);
    if (!timesync_on())
        return;
    if (episode_active() || tip_holding() || media()) {
        ++st.g_ts_note_late_suppressed_rb;
        return;
    }
    const uint32_t now = now_ms();
    if (window_open(&st.g_ts_off_until_ms, now)) {
        ++st.g_ts_note_late_suppressed_off;
        return;
    }
    const uint32_t ema = st.g_ts_tick_ema_ms;
    const uint32_t cap = ema ? 3 * ema : 50;
    // One and a quarter ticks, plus a quarter of that for each tick by which the age exceeds the
    // delay. With a 17 ms tick the base is 21; age 5 at delay 3 adds 21 * 2 / 4 = 10.
    const uint32_t base = ema ? ema * 5 / 4 : 20;
    const int32_t d = delay();
    const uint32_t dd = d <= 0 ? 2 : uint32_t(d);
    const uint32_t extra = age > dd ? uint32_t(uint64_t(base) * (age - dd) / 4) : 0;
    // Eighteen mispredicts in a row that find the debt at its cap show that slowing down does not
    // help. The debt is dropped and pacing stays off for 10 seconds. One that finds the debt below
    // the cap starts the count again.
    if (st.g_ts_debt_ms >= cap) {
        if (++st.g_ts_pegged_streak >= 18) {
            st.g_ts_pegged_streak = 0;
            st.g_ts_debt_ms = 0;
            st.g_ts_off_until_ms = deadline(now, 10000);
            rbe_log("timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase skew)");
            return;
        }
    } else {
        st.g_ts_pegged_streak = 0;
    }
    const uint64_t want = uint64_t(st.g_ts_debt_ms) + base + extra;
    st.g_ts_debt_ms = uint32_t(std::min<uint64_t>(want, std::max(cap, st.g_ts_debt_ms)));
    ++st.g_ts_note_late_applied;
    st.g_ts_debt_added_ms += base + extra;
}

void rnet_sched_note_episode_boundary(void)
{
    st.g_ts_pegged_streak = 0;
    // A rebuild already running keeps its start time, so a series of episodes does not keep
    // postponing the 400 ms hold in cushion_check.
    if (st.g_cushion_rebuild)
        return;
    st.g_cushion_rebuild = true;
    const uint32_t now = now_ms();
    st.g_cushion_rebuild_since_ms = now ? now : 1;
}

void rnet_sched_timesync_on_episode_boundary(void) { rnet_sched_note_episode_boundary(); }

// Opens the window that rnet_sched_on_remote_miss consults during a cushion rebuild. It closes
// after kAbsurdCatchupMs, or sooner once cushion_check accepts the lead as rebuilt.
void rnet_sched_arm_absurd_invent_catchup(void)
{
    st.g_absurd_catchup_until_ms = deadline(now_ms(), kAbsurdCatchupMs);
    rbe_log("absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite absurd lead)",
            kAbsurdCatchupMs);
}

}  // extern "C"

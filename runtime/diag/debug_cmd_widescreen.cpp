// Debug commands of the widescreen machinery: the ordering-table UI groups, the primitive census
// switch and dump, and the 2D background refill switch with its validation.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/gpu_widescreen.h"
#include "psx/ws_bg2d.h"

namespace {

constexpr size_t kUiGroupsReply = 524288;

}  // namespace

void handle_ws_ui_groups(int id, const char*)
{
    char* buf = static_cast<char*>(std::malloc(kUiGroupsReply));
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, kUiGroupsReply, "{\"id\":%d,\"ok\":true,", id));
    const int n = psx_ws_ui_groups_json(buf + pos, kUiGroupsReply - pos - 4);
    if (n > 0)
        pos += std::strlen(buf + pos);
    buf[pos++] = '}';
    buf[pos] = '\0';
    debug_server_send_line(buf);
    std::free(buf);
}

void handle_ws_census(int id, const char* line)
{
    char action[16] = "";
    if (json_get_str(line, "action", action, sizeof action) &&
        (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0)) {
        const int on = gpu_ws_census_set(action[1] == 'n');
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              (unsigned long long)gpu_ws_census_seq());
        return;
    }
    const int64_t start = debug_req_int64(line, "start", -1), end = debug_req_int64(line, "end", -1);
    if (start < 0 || end < 0) {
        debug_send_error(id, "missing start/end (or action on|off)");
        return;
    }
    char path[256] = "psx_census.csv";
    json_get_str(line, "out", path, sizeof path);
    const auto frame = [](int64_t v) { return v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v); };
    const int64_t rows = gpu_ws_census_dump(frame(start), frame(end), path);
    if (rows < 0) {
        debug_send_error(id, "census dump: cannot open file");
        return;
    }
    char shown[sizeof path * 6];
    debug_json_escape(path, shown, sizeof shown);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%lld,\"path\":\"%s\",\"seq\":%llu}", id, (long long)rows,
                          shown, (unsigned long long)gpu_ws_census_seq());
}

void handle_tarn_freshfix(int id, const char* line)
{
    const int on = debug_req_int(line, "on", -1);
    if (on >= 0)
        gpu_ws_tarn_set_freshfix(on);
    int total = 0, bad = -1;
    if (debug_req_int(line, "validate", 0) > 0)
        total = gpu_ws_tarn_validate(&bad);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,\"validate_bad\":%d}",
        id, gpu_ws_tarn_freshfix_get(), gpu_ws_tarn_refill_cols(), total, bad);
}

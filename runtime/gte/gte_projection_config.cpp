// [video] fov_scale from game.toml.
#include <cmath>
#include <exception>
#include <string>

#include "psx/gte_projection.h"
#include "psx/log.h"
#include "psx/toml_document.h"

namespace {

constexpr double kFovScaleMax = 8.0;

void report_ignored(const std::string& why)
{
    psx_log("[video] fov_scale ignored (%s); using 1.0 (faithful)", why.c_str());
}

}  // namespace

// A missing table or key gives 1.0 silently, while a wrong type, a value out of range or a parse
// error also logs the reason. Catching here keeps parser exceptions from crossing the C boundary.
extern "C" double psx_projection_scale_load_config(const char* path)
{
    try {
        const toml::value data = VelmoraV4::toml_parse_file(path ? path : "");
        if (!data.is_table() || !data.contains("video"))
            return 1.0;
        const toml::value& video = toml::find(data, "video");
        if (!video.is_table() || !video.contains("fov_scale"))
            return 1.0;
        const toml::value& v = toml::find(video, "fov_scale");
        double x;
        // Integers are taken too, so 2 and 2.0 mean the same.
        if (v.is_integer())
            x = double(v.as_integer());
        else if (v.is_floating())
            x = v.as_floating();
        else {
            report_ignored("must be a number");
            return 1.0;
        }
        // The finite test is needed for NaN, which would pass both comparisons because each is
        // false for it.
        if (!std::isfinite(x) || x <= 0.0 || x > kFovScaleMax) {
            report_ignored("must be > 0 and <= 8");
            return 1.0;
        }
        return x;
    } catch (const std::exception& e) {
        report_ignored(e.what());
        return 1.0;
    }
}

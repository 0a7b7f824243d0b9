// Generator runs and builds: the generator child with its JSON-line progress, the wizard's
// generate, rebuild and profile-guided jobs, and the rebuild script that runs after this process
// has ended when the running program is the one being rebuilt.
#include "psx/codegen_host.h"
#include "psx/host_fs.h"

#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace codegen {

namespace {

// The build log of an in-process rebuild; open only while that build runs.
FILE* g_cli_log = nullptr;

// Longest part of an output line that run_cli keeps; the rest of a longer line is dropped.
constexpr size_t kLineKeep = 16383;
// Size of one note. A notes buffer of 960 bytes holds two: the latest line at offset 0 and the
// latest error at offset 480.
constexpr size_t kNoteBytes = 480;
constexpr const char* kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set TALVEC_PYTHON.";

void set_err(char* err, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Formats into the caller's error buffer, cutting what doesn't fit. A null or empty buffer is
// accepted, so callers needn't check whether a message is wanted.
void set_err(char* err, size_t size, const char* fmt, ...)
{
    if (!err || size == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, size, fmt, ap);
    va_end(ap);
}

void progress_to(SetupProgressFn progress, void* user, float fraction, const char* text)
{
    if (progress)
        progress(user, fraction, text);
}

void copy_out(char* out, size_t size, const char* text)
{
    if (out && size)
        std::snprintf(out, size, "%s", text ? text : "");
}

// Joined argument vector length, as the command line the generator would have been given.
size_t argv_length(const std::vector<const char*>& argv)
{
    size_t total = 0;
    // Each argument counts three bytes more than its text: "ab" and "c" give 5 + 4 = 9. Null
    // entries are skipped, so a terminator in the vector adds nothing.
    for (const char* a : argv)
        if (a)
            total += std::strlen(a) + 3;
    return total;
}

// note must have kNoteBytes bytes; longer text is cut to 479 bytes and a terminator.
void keep_note(char* note, const char* text)
{
    std::snprintf(note, kNoteBytes, "%s", text);
}

bool has_error_word(const char* text)
{
    // The missing first letters let one entry match two spellings: "rror" finds "Error" and
    // "error", "ailed" finds "Failed" and "failed".
    for (const char* word : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (std::strstr(text, word))
            return true;
    return false;
}

// Gives one complete output line to its three readers: the progress callback, the build log if one
// is open, and the notes from which run_cli words its failure message.
void handle_line(const char* line, SetupProgressFn progress, void* user, char notes[960], bool flush_log)
{
    handle_progress_line(line, progress, user);
    if (g_cli_log) {
        std::fputs(line, g_cli_log);
        std::fputc('\n', g_cli_log);
        if (flush_log)
            std::fflush(g_cli_log);
    }
    cli_tail_note(notes, line);
}

// The running executable's path may name the product: compare as the same file, and as the same
// full path for a product not yet built.
bool same_program(const char* self, const char* product)
{
    if (host_paths_same_file(self, product))
        return true;
    std::error_code ec;
    // weakly_canonical also accepts a path whose last parts don't exist, which is the case for a
    // product that was never built. If it fails, the two count as different programs.
    const auto full = std::filesystem::weakly_canonical(product, ec);
    return !ec && full == std::filesystem::path(self);
}

// The generator must run from inside the project; a folder below the system's temporary folder
// usually means an archive opened without being extracted.
bool root_in_temp_dir()
{
    std::string tmp = env_text("TMPDIR");
    if (tmp.empty())
        tmp = "/tmp";
    if (tmp.size() >= 260)
        return false;
    // Both sides end in a slash before the prefix test, so "/tmpfiles/game" is not taken to be
    // below "/tmp", while the temporary folder itself does count.
    if (tmp.back() != '/')
        tmp += '/';
    const std::string root = std::string(g_project_root) + "/";
    return ::strncasecmp(root.c_str(), tmp.c_str(), tmp.size()) == 0;
}

// Looks for Python among the tools already present and runs the toolchain step only if there is
// none. When that step fails, the error text is left to it; kNoPython is used only if it succeeded
// and Python still can't be found.
bool ensure_python(SetupProgressFn progress, void* user, char* err, size_t err_size)
{
    activate_toolchain_path();
    if (find_python())
        return true;
    if (!host_ensure_toolchain_with_progress(1, nullptr, err, err_size, progress, user))
        return false;
    // Repeated because the toolchain step may have added folders that the first call could not
    // see.
    activate_toolchain_path();
    if (find_python())
        return true;
    set_err(err, err_size, "%s", kNoPython);
    return false;
}

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, which is written by closing, escaping and reopening: it's becomes 'it'\''s'. Null gives
// an empty word.
std::string sh_quote(const char* text)
{
    std::string q = "'";
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\'')
            q += "'\\''";
        else
            q += *p;
    }
    return q + "'";
}

}  // namespace

// Finds the first "key":"value" in the line by plain text search, with no blank allowed around the
// colon; this is not a JSON parser. out needs keep + 1 bytes. A missing key returns false with out
// empty, while a value that was cut still returns true.
bool progress_line_string(const char* line, const char* key, char* out, size_t keep)
{
    out[0] = '\0';
    const std::string pattern = std::string("\"") + key + "\":\"";
    const char* p = std::strstr(line, pattern.c_str());
    if (!p)
        return false;
    p += pattern.size();
    size_t n = 0;
    while (*p && *p != '"') {
        // Only the backslash is dropped and the next character is taken as it is, so an escaped
        // quote becomes part of the value instead of ending it.
        if (*p == '\\' && p[1])
            ++p;
        if (n < keep)
            out[n++] = *p;
        ++p;
    }
    out[n] = '\0';
    return true;
}

// Acts on lines that start with '{' and have an event name; other output is ignored here. Results
// update the toolchain state, while phases, errors and the more serious log lines go to the
// callback.
void handle_progress_line(const char* line, SetupProgressFn progress, void* user)
{
    if (!line || line[0] != '{')
        return;
    char event[64];
    if (!progress_line_string(line, "event", event, 63))
        return;
    // Handled before the test for a callback, so the reported tool folder is recorded even when
    // nobody follows the progress.
    if (std::strcmp(event, "result") == 0) {
        char bin[1400];
        char dir[1400], pack[1400];
        if (progress_line_string(line, "toolchain_bin", bin, 1399) && bin[0] && resolve_existing_dir(bin, dir)) {
            // Copies the size of the whole global, so dir must not be smaller than
            // g_cli_toolchain_bin.
            std::memcpy(g_cli_toolchain_bin, dir, sizeof g_cli_toolchain_bin);
            // The variable gets the parent of the bin folder: for "/t/pack/bin" that is "/t/pack".
            if (path_parent(pack, sizeof pack, dir))
                env_set("VELMORA_TOOLCHAIN_DIR", pack);
        }
        return;
    }
    if (!progress)
        return;
    char message[240];
    progress_line_string(line, "message", message, 239);
    if (std::strcmp(event, "phase") == 0) {
        char phase[64];
        progress_line_string(line, "phase", phase, 63);
        // -1 tells the callback that no fraction is known, and it stays if the line has no
        // percentage or one that isn't a number.
        float fraction = -1.0f;
        if (const char* pct = std::strstr(line, "\"pct\":")) {
            // Skips the six characters of "pct": and any blanks, so that "pct": 0.4 is read as
            // 0.4. The value is passed on unscaled.
            pct += 6;
            while (*pct == ' ' || *pct == '\t')
                ++pct;
            char* end = nullptr;
            const double v = std::strtod(pct, &end);
            if (end != pct)
                fraction = float(v);
        }
        // The message is preferred, then the phase name; with neither, the callback gets a null
        // text.
        const char* text = message[0] ? message : phase[0] ? phase : nullptr;
        progress(user, fraction, text);
        return;
    }
    const bool is_log = std::strcmp(event, "log") == 0;
    if (!is_log && std::strcmp(event, "error") != 0)
        return;
    // Error events pass at once; a log event must also have the level warning or error.
    if (is_log) {
        char level[16];
        // The level passes only as an exact value: longer texts are read one past the accepted ones.
        if (!progress_line_string(line, "level", level, 8) ||
            (std::strcmp(level, "warning") != 0 && std::strcmp(level, "error") != 0))
            return;
    }
    if (message[0])
        progress(user, -1.0f, message);
}

// Keeps the last line and the last error line apart, so that ordinary output after an error
// doesn't push the error out of the final message.
void cli_tail_note(char notes[960], const char* line)
{
    if (!line || !line[0])
        return;
    char* last = notes;
    char* error = notes + kNoteBytes;
    char text[kNoteBytes];
    if (line[0] == '{') {
        // JSON lines without a message, such as bare progress, leave both notes unchanged.
        if (!progress_line_string(line, "message", text, kNoteBytes - 1) || !text[0])
            return;
        keep_note(last, text);
        // An error event is kept as the error whatever its wording; other lines must contain one
        // of the error words.
        if (std::strstr(line, "\"event\":\"error\"")) {
            keep_note(error, text);
            return;
        }
    } else {
        keep_note(text, line);
        keep_note(last, text);
    }
    if (has_error_word(text))
        keep_note(error, text);
}

// Runs a command in the project root, feeding its stdout and stderr line by line to handle_line,
// and returns 1 only for exit code 0. argv must end with a null entry; label names the job in
// error texts.
int run_cli(const char* const* argv, SetupProgressFn progress, void* user, char* err, size_t err_size,
            const char* label)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        set_err(err, err_size, "Could not create the output pipe.");
        return 0;
    }
    const long pid = spawn_piped(argv, g_project_root, fds[1]);
    ::close(fds[1]);
    if (pid <= 0) {
        ::close(fds[0]);
        set_err(err, err_size, "Failed to spawn %s.", label);
        return 0;
    }
    // Zeroed, so an empty first byte in either half means that no such note was seen.
    char notes[960] = {};
    std::string line;
    line.reserve(kLineKeep);
    char chunk[512];
    for (;;) {
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the output, reached when every holder of the write end has closed it.
        // That is why this process closed its own copy right after the spawn.
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (c == '\r')
                continue;
            if (c == '\n') {
                handle_line(line.c_str(), progress, user, notes, true);
                line.clear();
                continue;
            }
            // Extra characters are dropped up to the next line end, so a very long line is cut
            // rather than split into several.
            if (line.size() < kLineKeep)
                line += c;
        }
    }
    // A last line without a line end still counts: a crashing child often leaves its reason there.
    if (!line.empty())
        handle_line(line.c_str(), progress, user, notes, false);
    ::close(fds[0]);
    // Waits only after the pipe is drained; the other way round, a child with much output would
    // block on a full pipe and never exit.
    const int code = wait_exit_code(pid);
    if (code == 0)
        return 1;
    // The latest error says more than the latest line, which is used only if no error was seen.
    const char* note = notes[kNoteBytes] ? notes + kNoteBytes : notes;
    // Exit code 3 is the generator's answer for a disc that fails verification and gets its own
    // wording.
    if (code == 3) {
        if (note[0])
            set_err(err, err_size, "Disc verification failed: %s", note);
        else
            set_err(err, err_size, "Disc verification failed (wrong dump).");
    } else if (note[0]) {
        set_err(err, err_size, "%s failed (exit %ld): %s", label, long(int32_t(code)), note);
    } else {
        set_err(err, err_size, "%s failed (exit %ld).", label, long(int32_t(code)));
    }
    return 0;
}

}  // namespace codegen

using namespace codegen;

// Checks what can fail early, before the long generator run: tools, disc, folder, write access,
// Python and BIOS. Only then are the choices stored and the generator started. Returns 1 with the
// disc path in out, or 0 with the reason in err.
extern "C" int host_prepare_generate(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                                     SetupProgressFn progress, void* user)
{
    if (!g_ready) {
        set_err(err, err_size, "Local codegen tools are not available.");
        return 0;
    }
    if (!disc || !*disc) {
        set_err(err, err_size, "No disc selected.");
        return 0;
    }
    if (root_in_temp_dir()) {
        set_err(err, err_size,
                "This game is running from a temporary folder (%s), usually because the downloaded ZIP was opened "
                "without extracting it. Extract the whole ZIP to a normal folder, then run the game from there.",
                g_project_root);
        return 0;
    }
    char probe[1200];
    // Creating and deleting a small file tests write access directly, which also catches read-only
    // mounts. If the path is too long to form, the test is skipped.
    if (join_path(probe, sizeof probe, g_project_root, ".velmora_write_probe")) {
        FILE* f = std::fopen(probe, "wb");
        if (!f) {
            set_err(err, err_size,
                    "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
                    "folder) or fix its permissions, then retry.",
                    g_project_root);
            return 0;
        }
        std::fclose(f);
        ::unlink(probe);
    }
    if (!ensure_python(progress, user, err, err_size))
        return 0;
    progress_to(progress, user, 0.02f, "Generating the game from your disc\u2026");
    host_update_disc_set(progress, user);

    // A BIOS is searched for only if none is staged and the user made no explicit choice; an
    // explicit choice of none must stay empty.
    if (!g_wizard_bios[0] && !g_wizard_bios_explicit) {
        char found[1100];
        if (resolve_bios_arg(found))
            std::memcpy(g_wizard_bios, found, sizeof g_wizard_bios);
    }
    // Stays empty when no BIOS is staged; the generator is then started without --bios.
    char bios[1100] = "";
    if (g_wizard_bios[0]) {
        // A staged file that has disappeared stops the run instead of quietly falling back to
        // running without it.
        if (!absolutize_existing_file(bios, g_wizard_bios)) {
            set_err(err, err_size, "Staged BIOS not found: %s", g_wizard_bios);
            return 0;
        }
        std::memcpy(g_wizard_bios, bios, sizeof g_wizard_bios);
    }
    // The disc text may be the caller's own copy of a choice this rewrites; keep it first.
    const std::string disc_text = disc;
    host_persist_setup(nullptr, disc_text.c_str(), bios);
    std::fprintf(stderr, "velmora-codegen: generate disc=%s bios=%s\n", disc_text.c_str(),
                 bios[0] ? bios : "(OpenBIOS)");

    char marker[1100];
    if (!path_last_component(marker, sizeof marker, cfg_gen_marker()))
        marker[0] = '\0';
    // Reduces a marker written with backslashes to its file name too: "gen\boot.c" becomes
    // "boot.c". The ranges overlap, hence memmove, and the + 1 takes the terminator along.
    if (const char* bs = std::strrchr(marker, '\\'))
        std::memmove(marker, bs + 1, std::strlen(bs + 1) + 1);
    // The vector only borrows its texts, so disc_text, bios and marker have to stay alive and
    // unchanged until run_cli returns.
    std::vector<const char*> argv = {g_python, g_cli_path, "generate", "--project-root", g_project_root,
                                     "--config", g_game_toml, "--disc", disc_text.c_str()};
    if (bios[0]) {
        argv.push_back("--bios");
        argv.push_back(bios);
    }
    argv.insert(argv.end(), {"--gen-marker", marker, "--json-progress"});
    if (argv_length(argv) >= 4096) {
        set_err(err, err_size, "Generate command line too long.");
        return 0;
    }
    argv.push_back(nullptr);
    if (!run_cli(argv.data(), progress, user, err, err_size, "Game generation"))
        return 0;

    // Records the time of the last successful run in seconds since 1970. A failure to write it
    // does not fail the generation.
    char stamp[1200];
    if (join_path(stamp, sizeof stamp, g_project_root, ".velmora_last_generate")) {
        char now[32];
        std::snprintf(now, sizeof now, "%lld", static_cast<long long>(std::time(nullptr)));
        write_line_file(stamp, now);
    }
    copy_out(out, out_size, disc_text.c_str());
    progress_to(progress, user, 1.0f, "Generate complete");
    return 1;
}

namespace codegen {

// Reads the kernel's link to the running executable. A path that doesn't fit is a failure rather
// than a cut result, and out is then an empty string.
int running_exe_path(char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || self.empty() || self.size() >= size)
        return 0;
    std::memcpy(out, self.c_str(), self.size() + 1);
    return 1;
}

// Builds the complete shell script as text. Paths and names come first as quoted assignments; the
// fixed part below uses them only as "$NAME", so blanks and quotes in a path need no further care
// there.
std::string deferred_rebuild_script(int pgo, const char* disc, long parent_pid)
{
    std::string s = "#!/bin/sh\n";
    auto var = [&s](const char* name, const char* value) { s += std::string(name) + "=" + sh_quote(value) + "\n"; };
    const char* what = pgo ? "PGO optimize" : "rebuilding";
    s += "# " + std::string(g_display) + " - " + what + "\n";
    // The escape sequence sets the window title and is printed only to a terminal, which keeps it
    // out of redirected output.
    s += "if [ -t 1 ]; then printf '\\033]0;%s\\007' " + sh_quote((std::string(g_display) + " - " + what).c_str()) +
         "; fi\n";
    var("PARENT_PID", std::to_string(parent_pid).c_str());
    var("PYTHON", g_python);
    var("CLI", g_cli_path);
    var("ROOT", g_project_root);
    var("CONFIG", g_game_toml);
    var("BUILD_DIR", g_build_dir);
    var("TARGET", g_cmake_target);
    var("EXE_BASE", g_exe_basename);
    var("EXE", g_exe_path);
    // Not DISPLAY: that is the X server the product opens its window on, inherited from here.
    var("DISPLAY_NAME", g_display);
    char path[1200];
    // Left out when the path is too long; the script then skips its marker check, since that first
    // tests whether GEN_MARKER is set.
    if (join_path(path, sizeof path, g_project_root, cfg_gen_marker()))
        var("GEN_MARKER", path);
    if (pgo && disc && *disc)
        var("DISC", disc);
    // The folder reported by a generator run in this session goes before the one found earlier.
    const char* tc_bin = g_cli_toolchain_bin[0] ? g_cli_toolchain_bin : g_toolchain_bin;
    if (tc_bin[0])
        var("TC_BIN", tc_bin);
    if (join_path(path, sizeof path, g_build_dir, "recomp_build.log"))
        var("BUILD_LOG", path);
    // Without this, Python would hold back output written to a pipe, and the window would show
    // nothing for long stretches.
    s += "export PYTHONUNBUFFERED=" + sh_quote("1") + "\n";
    s += "export PYTHONIOENCODING=" + sh_quote("utf-8") + "\n";
    // A small Python tee: it copies a command's output to the window and the log, then exits with
    // that command's code. A shell pipe into tee would give the exit code of tee, and the "||
    // build_failed" checks would miss a failure.
    var("TEE",
        "import subprocess,sys;f=open(sys.argv[1],'a',encoding='utf-8',errors='replace');p=subprocess.Popen(sys.argv["
        "2:],stdout=subprocess.PIPE,stderr=subprocess.STDOUT,text=True,encoding='utf-8',errors='replace');[(sys."
        "stdout.write(l),sys.stdout.flush(),f.write(l),f.flush()) for l in p.stdout];sys.exit(p.wait())");
    // The failure helpers print a reason, pause if there is a terminal and end the script. The
    // main part then polls with kill -0, which sends no signal, until the setup program is gone,
    // and only after that starts a fresh log and runs the toolchain step.
    s += R"(pause_if_terminal() {
  if [ -t 0 ]; then
    printf 'Press Enter to close this window.\n'
    read -r _ || true
  fi
}
no_gen() {
  echo
  echo "Build finished but the generated game code is missing:"
  echo "  $GEN_MARKER"
  echo "Launching now would reopen setup in a loop. Please report"
  echo "this to the port maintainer: the boot-EXE name in"
  echo "game.toml disagrees with GEN_MARKER in CMakeLists.txt."
  pause_if_terminal
  exit 1
}
no_exe() {
  echo
  echo "Build finished but the game executable is missing:"
  echo "  $EXE_FINAL"
  pause_if_terminal
  exit 1
}
no_toolchain() {
  echo
  echo "The build tools are missing or broken. Start the setup"
  echo "again and let it download the build tools. Log:"
  echo "  $BUILD_LOG"
  pause_if_terminal
  exit 1
}
build_failed() {
  echo
  echo "Build failed. The full log is saved in:"
  echo "  $BUILD_LOG"
  echo "Start the setup again to retry."
  pause_if_terminal
  exit 1
}
echo "Waiting for $DISPLAY_NAME to exit..."
while kill -0 "$PARENT_PID" 2>/dev/null; do
  sleep 1
done
rm -f "$BUILD_LOG"
echo "Ensuring toolchain..."
cd "$ROOT" || exit 1
if [ -n "$TC_BIN" ]; then PATH="$TC_BIN:$PATH"; fi
"$PYTHON" -c "$TEE" "$BUILD_LOG" "$PYTHON" "$CLI" ensure-toolchain --project-root "$ROOT" || no_toolchain
)";
    // The optimizing run needs the disc for its training; the plain one turns PGO off and removes
    // build intermediates afterwards.
    if (pgo)
        s += R"(echo "PGO optimize (instrument + train + rebuild)..."
"$PYTHON" -c "$TEE" "$BUILD_LOG" "$PYTHON" "$CLI" rebuild --project-root "$ROOT" --config "$CONFIG" --build-dir "$BUILD_DIR" --target "$TARGET" --exe-basename "$EXE_BASE" --disc "$DISC" --force-pgo --pgo-video || build_failed
)";
    else
        s += R"(echo "Building..."
"$PYTHON" -c "$TEE" "$BUILD_LOG" "$PYTHON" "$CLI" rebuild --project-root "$ROOT" --config "$CONFIG" --build-dir "$BUILD_DIR" --target "$TARGET" --exe-basename "$EXE_BASE" --no-pgo --prune-after build-intermediates || build_failed
)";
    // The build may publish another file name for the executable; it replaces the configured path
    // only if that file exists. The marker is checked before the launch because a program without
    // generated code would open setup again. The program is started in a session of its own, so it
    // survives the end of this script.
    s += R"(EXE_FINAL="$EXE"
PUBLISHED=
if [ -f "$BUILD_DIR/velmora_exe_name-$TARGET.txt" ]; then
  IFS= read -r PUBLISHED < "$BUILD_DIR/velmora_exe_name-$TARGET.txt" || true
  PUBLISHED=$(printf '%s' "$PUBLISHED" | tr -d '\r')
fi
if [ -n "$PUBLISHED" ] && [ -f "$BUILD_DIR/$PUBLISHED" ]; then EXE_FINAL="$BUILD_DIR/$PUBLISHED"; fi
if [ -n "$GEN_MARKER" ] && [ ! -f "$GEN_MARKER" ]; then no_gen; fi
if [ ! -f "$EXE_FINAL" ]; then no_exe; fi
echo "Starting $DISPLAY_NAME..."
(cd "$ROOT" && exec setsid "$EXE_FINAL" --launcher) </dev/null >/dev/null 2>&1 &
exit 0
)";
    return s;
}

}  // namespace codegen

// Builds in this process if that is possible; otherwise it writes the script that builds after
// exit. A return of 1 means "built" in the first case but only "scheduled" in the second:
// g_relaunch_is_helper tells which, and out names the program or the script.
extern "C" int host_rebuild_game_ex(const char* disc, int pgo, char* out, size_t out_size, char* err,
                                    size_t err_size, SetupProgressFn progress, void* user)
{
    // Reset first, so a call that fails doesn't leave the answer of an earlier one.
    g_relaunch_is_helper = 0;
    if (!g_ready || !g_build_dir[0]) {
        set_err(err, err_size, "CMake build environment is not available.");
        return 0;
    }
    // Training runs the existing game, so both the generated sources and a readable disc must be
    // there before any work starts.
    if (pgo) {
        if (velmora_codegen_host_sources_missing(g_cfg)) {
            set_err(err, err_size,
                    "Generated game C is missing \u2014 finish Generate & rebuild in the setup wizard first.");
            return 0;
        }
        if (!disc || !*disc || !path_is_file(disc)) {
            set_err(err, err_size, "Select a playable disc image before optimizing FMV.");
            return 0;
        }
    }
    if (!host_ensure_toolchain_with_progress(1, nullptr, err, err_size, progress, user))
        return 0;
    // The toolchain step may have just installed Python, so the search path is refreshed before
    // looking for it.
    activate_toolchain_path();
    if (!find_python()) {
        set_err(err, err_size, "%s", kNoPython);
        return 0;
    }
    char self[1100];
    // Building here requires that both paths are known and name different programs. If the running
    // program is the product, or either path is unknown, the build is deferred, as is every PGO
    // run.
    const bool in_process = !pgo && running_exe_path(self, sizeof self) && g_exe_path[0] &&
                            !same_program(self, g_exe_path);
    if (in_process) {
        std::vector<const char*> argv = {g_python,     g_cli_path,       "rebuild", "--project-root", g_project_root,
                                         "--config",   g_game_toml,      "--build-dir", g_build_dir, "--target",
                                         g_cmake_target, "--exe-basename", g_exe_basename};
        if (disc && *disc) {
            argv.push_back("--disc");
            argv.push_back(disc);
        }
        argv.insert(argv.end(), {"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"});
        if (argv_length(argv) > 4095) {
            set_err(err, err_size, "Build command line too long.");
            return 0;
        }
        argv.push_back(nullptr);
        // The folder has to exist before the log is opened in it. If the log can't be opened,
        // g_cli_log stays null and the build runs without one.
        if (!mkdir_p(g_build_dir)) {
            set_err(err, err_size, "Failed to create build dir: %s", g_build_dir);
            return 0;
        }
        progress_to(progress, user, 0.05f, "Starting rebuild (cmake)\u2026");
        char log_path[1200];
        if (join_path(log_path, sizeof log_path, g_build_dir, "recomp_build.log"))
            g_cli_log = std::fopen(log_path, "wb");
        const int ok = run_cli(argv.data(), progress, user, err, err_size, "Build");
        // Closed and cleared before the result is looked at, so the failure returns below leave no
        // open log that a later run_cli would write to.
        if (g_cli_log) {
            std::fclose(g_cli_log);
            g_cli_log = nullptr;
        }
        if (!ok)
            return 0;
        // An exit code of 0 doesn't prove that the expected file was produced, and the caller is
        // about to be given this path.
        if (!path_is_file(g_exe_path)) {
            set_err(err, err_size, "Build succeeded but binary missing: %s", g_exe_path);
            return 0;
        }
        copy_out(out, out_size, g_exe_path);
        progress_to(progress, user, 1.0f, "Build complete");
        return 1;
    }

    progress_to(progress, user, 0.4f,
                pgo ? "Scheduling PGO optimize after exit\u2026" : "Scheduling rebuild after exit\u2026");
    if (!join_path(g_helper_path, sizeof g_helper_path, g_build_dir, "recomp_deferred_rebuild.sh")) {
        set_err(err, err_size, "Failed to form helper path.");
        return 0;
    }
    if (!mkdir_p(g_build_dir)) {
        set_err(err, err_size, "Failed to create build dir: %s", g_build_dir);
        return 0;
    }
    // The script carries this process's own pid, so the rebuild starts only once this process has
    // ended.
    const std::string script = deferred_rebuild_script(pgo, disc, long(::getpid()));
    // Mode 0755 makes the script executable, so it can be started directly.
    if (!host_fs_publish_mode(g_helper_path, script.data(), script.size(), 0755, nullptr, 0)) {
        set_err(err, err_size, "Failed to write rebuild helper: %s", g_helper_path);
        return 0;
    }
    // Set only after the script was written; until then there is nothing for a relaunch to run.
    g_relaunch_is_helper = 1;
    copy_out(out, out_size, g_helper_path);
    progress_to(progress, user, 1.0f,
                pgo ? "Exiting so the PGO train + rebuild can run\u2026"
                    : "Exiting so the rebuild can run safely\u2026");
    return 1;
}

extern "C" int host_rebuild_game(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                                 SetupProgressFn progress, void* user)
{
    return host_rebuild_game_ex(disc, 0, out, out_size, err, err_size, progress, user);
}

// With pgo set the work is deferred, so 1 means that the script is ready and this program should
// now exit.
extern "C" int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                                 SetupProgressFn progress, void* user)
{
    return host_rebuild_game_ex(disc, 1, out, out_size, err, err_size, progress, user);
}

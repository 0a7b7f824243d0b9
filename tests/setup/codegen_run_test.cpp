// Generator runs: the JSON-line progress protocol, the tail notes behind failure texts, the child's
// exit codes, and the wizard's generate, rebuild and deferred-rebuild jobs against the test
// generator.
#include "setup/codegen_project.h"

#include <chrono>
#include <functional>
#include <ctime>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

using Calls = std::vector<ProgressCall>;

// Prints a missing text as null without quotes, so that a failure message tells it from an empty
// text.
std::string text_of(const std::optional<std::string>& t) { return t ? "\"" + *t + "\"" : "null"; }

std::string describe(const Calls& calls)
{
    std::string s;
    for (const auto& c : calls)
        s += "(" + std::to_string(c.fraction) + ", " + text_of(c.text) + ") ";
    return s;
}

TEST(SetupProgressProtocol, LinesBecomeProgressCalls)
{
    // Longer than the reader's text buffer: 300 characters come out as 239.
    const std::string long_message(300, 'm');
    // The reader is a plain text scan, not a JSON parser. The line must start with the brace and
    // carry the event without a blank after the colon, though blanks before the pct number are
    // accepted. The first "message" wins, an unclosed string runs to the end of the line, and an
    // escape yields the character after the backslash, so \n becomes "n".
    struct Case {
        std::string line;
        Calls want;
    } cases[] = {
        {R"({"event":"phase","phase":"verify","pct":0.5})", {{0.5f, "verify"}}},
        {R"({"event":"phase","phase":"verify","pct":  0.25,"message":"Checking"})", {{0.25f, "Checking"}}},
        {R"({"event":"phase","phase":"","message":""})", {{-1.0f, std::nullopt}}},
        {R"({"event":"phase","phase":"p","pct":"half"})", {{-1.0f, "p"}}},
        {R"({"event":"phase","phase":"p","pct":1.75})", {{1.75f, "p"}}},
        {R"({"event":"log","level":"info","message":"quiet"})", {}},
        {R"({"event":"log","level":"warning","message":"slow"})", {{-1.0f, "slow"}}},
        {R"({"event":"log","level":"warnings","message":"slow"})", {}},
        {R"({"event":"log","level":"error","message":"broke"})", {{-1.0f, "broke"}}},
        {R"({"event":"log","level":"error","message":""})", {}},
        {R"({"event":"log","message":"no level"})", {}},
        {R"({"event":"error","message":"bad dump"})", {{-1.0f, "bad dump"}}},
        {R"({"event":"error"})", {}},
        {R"({"event":"phases","message":"other event"})", {}},
        {R"({"event": "phase","message":"blank after colon"})", {}},
        {R"( {"event":"phase","message":"leading blank"})", {}},
        {"not json at all", {}},
        {R"({"message":"first","event":"error","message":"second"})", {{-1.0f, "first"}}},
        {R"({"event":"error","message":"a\"b\\c\nd"})", {{-1.0f, "a\"b\\cnd"}}},
        {R"({"event":"error","message":"open to the end)", {{-1.0f, "open to the end"}}},
        {R"({"event":"error","message":"ends in \)", {{-1.0f, "ends in \\"}}},
        {R"({"event":"error","message":")" + long_message + "\"}", {{-1.0f, std::string(239, 'm')}}},
        {R"({"event":"result","toolchain_bin":"","message":"no call"})", {}},
    };
    for (const auto& c : cases) {
        ProgressLog log;
        codegen::handle_progress_line(c.line.c_str(), ProgressLog::fn, &log);
        // Stops the test on a wrong count, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(log.calls.size(), c.want.size()) << c.line << " gave " << describe(log.calls);
        for (size_t i = 0; i < c.want.size(); ++i) {
            // Exact comparison works because 0.5, 0.25, 1.75 and -1 have exact float values.
            EXPECT_EQ(log.calls[i].fraction, c.want[i].fraction) << c.line;
            EXPECT_EQ(log.calls[i].text, c.want[i].text) << c.line;
        }
    }
}

// A result line feeds the module's state instead of the progress display, so it has to take effect
// even when no progress function is given.
TEST_F(SetupHostTest, ResultNamesTheGeneratorsToolchainWithoutAProgressFunction)
{
    const fs::path bin = tmp.path / "pack" / "bin";
    // The folder must exist before the line is handled, since a result that names a missing folder
    // is ignored, as the next call shows.
    fs::create_directories(bin);
    codegen::handle_progress_line(R"({"event":"result","toolchain_bin":"/no/such/bin"})", nullptr, nullptr);
    EXPECT_STREQ(codegen::g_cli_toolchain_bin, "");
    const std::string line = R"({"event":"result","toolchain_bin":")" + bin.string() + "\"}";
    ProgressLog log;
    codegen::handle_progress_line(line.c_str(), nullptr, nullptr);
    // Handling the same line again, now with a recorder, must leave the state as it was and
    // produce no call.
    codegen::handle_progress_line(line.c_str(), ProgressLog::fn, &log);
    EXPECT_EQ(std::string(codegen::g_cli_toolchain_bin), bin.string());
    // The variable gets the parent of the reported folder: for pack/bin it is pack.
    EXPECT_EQ(codegen::env_text("VELMORA_TOOLCHAIN_DIR"), (tmp.path / "pack").string());
    EXPECT_TRUE(log.calls.empty()) << "a result is no progress";
}

// Two notes are kept while lines arrive: the last non-empty one and the last that looks like an
// error. The words are matched in any case, so "FAILED" and "Fatal" count, and a later error
// replaces an earlier one. From a JSON line the message is noted, not the raw text, and an error
// event counts whatever its wording.
TEST(SetupTailNotes, LastAndErrorNotes)
{
    struct Case {
        std::vector<std::string> lines;
        // In the row of 700 letters the word "error" begins at the last "e", past the cut at 479
        // characters. The search sees the shortened text, so the error note stays empty.
        std::string last, error;
    } cases[] = {
        {{"building", "", "linking"}, "linking", ""},
        {{"Traceback (most recent call last):", "  File \"x.py\"", "ValueError: boom", "cleanup"}, "cleanup",
         "ValueError: boom"},
        {{"step FAILED here", "fine"}, "fine", "step FAILED here"},
        {{"fatal: no disc", "Fatal too"}, "Fatal too", "Fatal too"},
        {{R"({"event":"phase","message":"Build failed early"})"}, "Build failed early", "Build failed early"},
        {{R"({"event":"error","message":"wrong dump"})", R"({"event":"phase","message":"after"})"}, "after",
         "wrong dump"},
        {{R"({"event":"phase","phase":"no message"})", "plain"}, "plain", ""},
        {{R"({"event":"phase","message":""})"}, "", ""},
        {{std::string(700, 'e') + "rror"}, std::string(479, 'e'), ""},
    };
    for (const auto& c : cases) {
        // One buffer holds both notes, the last line from 0 and the error from 480, each with at
        // most 479 characters and a terminator. It must start zeroed, because the notes build up
        // from call to call.
        char notes[960] = {};
        for (const auto& line : c.lines)
            codegen::cli_tail_note(notes, line.c_str());
        EXPECT_EQ(std::string(notes), c.last) << c.lines.front();
        EXPECT_EQ(std::string(notes + 480), c.error) << c.lines.front();
    }
}

// The failure text takes the error note first and falls back to the last line, so "ValueError:
// boom" wins over the later "exiting". With neither, the sentence ends after the exit code. Exit
// code 3 has its own wording about the disc, and a child killed by signal 9 shows as 137.
TEST_F(SetupHostTest, GeneratorExitCodesBecomeFailureTexts)
{
    struct Case {
        const char* script;
        int ok;
        const char* err;
    } cases[] = {
        {"echo fine; exit 0", 1, ""},
        {"echo 'Traceback (most recent call last):'; echo '  File \"gen.py\", line 3'; echo 'ValueError: boom'; "
         "echo 'exiting'; exit 1",
         0, "Game generation failed (exit 1): ValueError: boom"},
        {"exit 3", 0, "Disc verification failed (wrong dump)."},
        {"echo '{\"event\":\"error\",\"message\":\"Checksum mismatch\"}'; echo done; exit 3", 0,
         "Disc verification failed: Checksum mismatch"},
        {"echo 'just text'; exit 2", 0, "Game generation failed (exit 2): just text"},
        {"exit 2", 0, "Game generation failed (exit 2)."},
        {"exit 255", 0, "Game generation failed (exit 255)."},
        {"kill -9 $$", 0, "Game generation failed (exit 137)."},
        {"printf 'carriage\\r\\n'; printf 'no line feed at the end'; exit 4", 0,
         "Game generation failed (exit 4): no line feed at the end"},
        {"printf 'line one\\r\\n'; exit 5", 0, "Game generation failed (exit 5): line one"},
    };
    for (const auto& c : cases) {
        // The shell stands in for the generator, so each row controls both the output and the exit
        // code. The last rows check that a carriage return is stripped and that a final line
        // without a line feed is still noted.
        const char* const argv[] = {"/bin/sh", "-c", c.script, nullptr};
        char err[256] = "";
        // The last argument is the name of the job and opens the failure text, which is why the
        // failed start further down speaks of "Build".
        EXPECT_EQ(codegen::run_cli(argv, nullptr, nullptr, err, sizeof err, "Game generation"), c.ok) << c.script;
        EXPECT_STREQ(err, c.err) << c.script;
    }
    const char* const missing[] = {"/no/such/generator", nullptr};
    char err[256] = "";
    EXPECT_EQ(codegen::run_cli(missing, nullptr, nullptr, err, sizeof err, "Build"), 0);
    EXPECT_STREQ(err, "Failed to spawn Build.");
}

// Follows one successful generate from end to end: the arguments handed to the generator, the
// progress shown, and the files left in the project.
TEST_F(SetupProjectTest, GenerateRunsTheGeneratorAndStampsTheProject)
{
    // Generate refuses to run unless the module's ready flag and paths are set, which a successful
    // apply does in real use.
    ready_state();
    const fs::path disc = tmp.path / "discs" / "game.cue";
    write_file(disc, "FILE \"game.bin\" BINARY\n");
    ProgressLog log;
    char out[512] = "", err[256] = "";
    testing::internal::CaptureStderr();
    // Taken before the call so that the stamp, in whole seconds, can be bounded from both sides
    // without knowing how long the run takes.
    const std::time_t before = std::time(nullptr);
    const int ok = host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, ProgressLog::fn, &log);
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ok, 1) << err;
    EXPECT_EQ(std::string(out), disc.string());
    // With no BIOS staged, the log line names the built-in choice in brackets, and the record
    // below has no "--bios" argument.
    EXPECT_NE(stderr_text.find("velmora-codegen: generate disc=" + disc.string() + " bios=(OpenBIOS)\n"),
              std::string::npos)
        << stderr_text;
    // The whole record is compared, so an added, dropped or reordered argument fails the test, as
    // does a working folder other than the project root.
    const std::string want_record = R"({"argv": ["generate", "--project-root", ")" + root.string() +
                                    R"(", "--config", ")" + (root / "game.toml").string() + R"(", "--disc", ")" +
                                    disc.string() +
                                    R"(", "--gen-marker", "SLUS_712.40_dispatch.c", "--json-progress"], "cwd": ")" +
                                    root.string() + "\"}\n";
    EXPECT_EQ(generator_record(), want_record);
    ASSERT_FALSE(log.calls.empty());
    // The host reports its own opening step before the first line of the generator arrives, and
    // its own closing step after the last.
    EXPECT_EQ(log.calls.front().fraction, 0.02f);
    EXPECT_EQ(log.calls.front().text, "Generating the game from your disc\u2026");
    EXPECT_EQ(log.calls.back().fraction, 1.0f);
    EXPECT_EQ(log.calls.back().text, "Generate complete");
    EXPECT_TRUE(log.has_text("verify"));
    EXPECT_TRUE(log.has_text("Translating the game code"));
    EXPECT_TRUE(log.has_text("slow disc"));
    EXPECT_FALSE(log.has_text("not shown"));
    const long long stamp = std::stoll(read_file(root / ".velmora_last_generate"));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, std::time(nullptr));
    EXPECT_EQ(read_file(root / "disc.cfg"), disc.string() + "\n");
    // Generate tests for write access by creating this file in the project, and it must not stay
    // behind.
    EXPECT_FALSE(fs::exists(root / ".velmora_write_probe"));
    EXPECT_EQ(codegen::velmora_codegen_host_sources_missing(&kCodegenConfig), 0);
}

// A BIOS staged through host_persist_setup must reach the generator as an argument. If the file is
// gone by the time generate runs, the job must stop instead of falling back to a run without it.
TEST_F(SetupProjectTest, GenerateHandsTheStagedBiosOverAndRefusesAMissingOne)
{
    ready_state();
    const fs::path disc = tmp.path / "game.cue", bios = tmp.path / "bios" / "my bios.bin";
    write_file(disc, "x");
    write_file(bios, std::string(16, 'b'));
    // Null and an empty string for the first two values leave the BIOS as the one setting staged
    // here.
    host_persist_setup(nullptr, "", bios.c_str());
    char out[512] = "", err[256] = "";
    ASSERT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 1)
        << err;
    EXPECT_NE(generator_record().find(R"("--bios", ")" + bios.string() + "\""), std::string::npos);
    EXPECT_EQ(codegen::bios_backends_missing(), 0) << "the SCPH1001 backend";

    std::snprintf(codegen::g_wizard_bios, sizeof codegen::g_wizard_bios, "%s", "gone.bin");
    // The record of the first run has to go, otherwise its presence would hide whether the refused
    // call started the generator.
    fs::remove(tmp.path / "gen.jsonl");
    EXPECT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Staged BIOS not found: gone.bin");
    EXPECT_FALSE(fs::exists(tmp.path / "gen.jsonl"));
}

// Each refusal has to come before the first lasting change: no generator run, no stamp and no
// remembered disc.
TEST_F(SetupProjectTest, GenerateRefusalsWriteNothing)
{
    ready_state();
    const fs::path disc = tmp.path / "game.cue";
    write_file(disc, "x");
    const std::string temp_text =
        "This game is running from a temporary folder (" + root.string() +
        "), usually because the downloaded ZIP was opened without extracting it. Extract the whole ZIP to a normal "
        "folder, then run the game from there.";
    const std::string unwritable_text = "The install folder is not writable: " + root.string() +
                                        ". Move the game folder somewhere writable (e.g. your user folder) or fix its "
                                        "permissions, then retry.";
    struct Case {
        const char* name;
        // Breaks a single precondition of an otherwise ready project, so the resulting text can be
        // traced to that one cause.
        std::function<void()> arrange;
        std::string disc;
        // Holds the full text, although the caller's buffer may cut it.
        std::string err;
    } cases[] = {
        {"not ready", [] { codegen::g_ready = 0; }, disc.string(), "Local codegen tools are not available."},
        {"no disc", [] {}, "", "No disc selected."},
        {"inside the temporary folder",
         [&] { codegen::env_set("TMPDIR", tmp.path.c_str()); }, disc.string(), temp_text},
        {"temporary folder given with a slash",
         [&] { codegen::env_set("TMPDIR", (tmp.path.string() + "/").c_str()); }, disc.string(), temp_text},
        // A folder where the probe file would go cannot be opened as a file, even by root.
        {"not writable", [&] { fs::create_directories(root / ".velmora_write_probe"); }, disc.string(),
         unwritable_text},
    };
    for (const auto& c : cases) {
        // Repeated on each pass because the first row clears the ready flag, and the temporary
        // folder is reset next for the same reason. The order matters: arrange has to come after
        // both, or its change would be undone.
        ready_state();
        codegen::env_set("TMPDIR", (tmp.path / "systmp").c_str());
        c.arrange();
        char out[512] = "", err[256] = "";
        EXPECT_EQ(host_prepare_generate(c.disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr),
                  0)
            << c.name;
        // The buffer has 256 bytes, so at most 255 characters arrive; the longer texts are
        // expected cut, not dropped.
        EXPECT_EQ(std::string(err), c.err.substr(0, 255)) << c.name;
        EXPECT_FALSE(fs::exists(tmp.path / "gen.jsonl")) << c.name;
        EXPECT_FALSE(fs::exists(root / ".velmora_last_generate")) << c.name;
        EXPECT_FALSE(fs::exists(root / "disc.cfg")) << c.name;
        // The folder from the last row would make the project look unwritable in the run after the
        // loop.
        fs::remove_all(root / ".velmora_write_probe");
    }
    // A sibling whose name only starts like the temporary folder is not inside it.
    codegen::env_set("TMPDIR", (tmp.path / "pro").c_str());
    char out[512] = "", err[256] = "";
    // The folder "pro" is a text prefix of "proj" but not its parent, so the comparison has to
    // stop at a separator. Success here also shows that the earlier refusals left nothing that
    // blocks a later run.
    EXPECT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 1)
        << err;
}

// The useful line of a Python traceback is its last one, and that is what the user should see. The
// missing stamp keeps a failed run from passing for a finished one.
TEST_F(SetupProjectTest, FailedGenerateReportsTheTracebackAndKeepsNoStamp)
{
    ready_state();
    const fs::path disc = tmp.path / "game.cue";
    write_file(disc, "x");
    write_file(tmp.path / "out.txt", "Traceback (most recent call last):\n  File \"cli.py\", line 9\n"
                                     "RuntimeError: cannot read sector 16\n");
    // Names a file whose content the test generator prints, so the traceback arrives through the
    // same pipe as real output.
    codegen::env_set("FAKE_GEN_OUTPUT", (tmp.path / "out.txt").c_str());
    codegen::env_set("FAKE_GEN_EXIT", "1");
    char out[512] = "", err[256] = "";
    EXPECT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Game generation failed (exit 1): RuntimeError: cannot read sector 16");
    EXPECT_FALSE(fs::exists(root / ".velmora_last_generate"));
}

// When the product is not the running program, the rebuild runs at once and returns the path of
// the finished binary.
TEST_F(SetupProjectTest, RebuildInProcessWritesTheBuildLogAndFindsTheProduct)
{
    use_toolchain_pack();
    ready_state();
    const fs::path disc = tmp.path / "game.cue";
    write_file(disc, "x");
    ProgressLog log;
    char out[512] = "", err[256] = "";
    ASSERT_EQ(host_rebuild_game(disc.c_str(), out, sizeof out, err, sizeof err, ProgressLog::fn, &log), 1)
        << err;
    const fs::path build = root / "build-release";
    EXPECT_EQ(fs::path(out), build / kExeBase);
    EXPECT_TRUE(fs::is_regular_file(build / kExeBase));
    // The flag tells the caller what the returned path is: 0 means the product itself, 1 a script
    // that will build it later.
    EXPECT_EQ(codegen::g_relaunch_is_helper, 0);
    // The log keeps the child's lines as they came, progress JSON included, while the progress
    // function gets the decoded texts.
    EXPECT_EQ(read_file(build / "recomp_build.log"),
              "{\"event\":\"phase\",\"phase\":\"cmake\",\"pct\":0.3,\"message\":\"Configuring\"}\n"
              "plain build output line\n");
    // Checked as a whole, like the generate record. "--no-pgo" marks the ordinary build, and the
    // disc is passed along because one was given.
    const std::string want = R"({"argv": ["rebuild", "--project-root", ")" + root.string() + R"(", "--config", ")" +
                             (root / "game.toml").string() + R"(", "--build-dir", ")" + build.string() +
                             R"(", "--target", "Zorvek1Recomp", "--exe-basename", "Zorvek_1_Recompiled", "--disc", ")" +
                             disc.string() +
                             R"(", "--no-pgo", "--prune-after", "build-intermediates", "--json-progress"], "cwd": ")" +
                             root.string() + "\"}\n";
    EXPECT_EQ(generator_record(), want);
    EXPECT_TRUE(log.has_text("Starting rebuild (cmake)\u2026"));
    EXPECT_TRUE(log.has_text("Configuring"));
    EXPECT_EQ(log.calls.back().text, "Build complete");

    // The binary of the first run must go, or it would be taken for the product of the second.
    fs::remove(build / kExeBase);
    codegen::env_set("FAKE_GEN_NO_PRODUCT", "1");
    // The generator ends with 0 here, so the failure comes from looking for the binary afterwards.
    // The empty disc is no error for a plain rebuild.
    EXPECT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err), "Build succeeded but binary missing: " + (build / kExeBase).string());
}

// A line beyond the reader's buffer loses its tail up to the line feed. If the tail came through
// as further lines, the log would fill with fragments, and the tail could be mistaken for
// progress.
TEST_F(SetupProjectTest, LongLinesAreCutNotSplit)
{
    use_toolchain_pack();
    ready_state();
    const std::string huge(40000, 'a');
    // The progress line sits between two overlong ones to show that reading resumes cleanly at the
    // next line start. The last line has no line feed, yet the log ends it with one.
    write_file(tmp.path / "out.txt", huge + "\n{\"event\":\"phase\",\"phase\":\"after\",\"pct\":0.5}\n" + huge);
    codegen::env_set("FAKE_GEN_OUTPUT", (tmp.path / "out.txt").c_str());
    ProgressLog log;
    char out[512] = "", err[256] = "";
    EXPECT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, ProgressLog::fn, &log), 0);
    // What is kept of each 40000-character line: 16383 characters, one less than 16384, which
    // leaves a byte for the terminator.
    const std::string cut(16383, 'a');
    // Compared as a flag: a failure message would print 80,000 characters.
    EXPECT_TRUE(read_file(root / "build-release" / "recomp_build.log") ==
                cut + "\n{\"event\":\"phase\",\"phase\":\"after\",\"pct\":0.5}\n" + cut + "\n");
    int after = 0;
    // Adds 1 for each call in which both text and fraction match. A call without text compares
    // unequal, so it needs no check of its own.
    for (const auto& c : log.calls)
        after += c.text == "after" && c.fraction == 0.5f;
    EXPECT_EQ(after, 1);
}

// A program cannot rebuild itself in place while it runs, so the job writes a shell script that
// waits for this process to end, and returns the script's path with the helper flag set.
TEST_F(SetupProjectTest, RebuildOfTheRunningProgramIsDeferredToAScript)
{
    use_toolchain_pack();
    const fs::path build = root / "build-release";
    fs::create_directories(build);
    // Makes the product path lead to the test program itself, which is how the job finds that the
    // program to be rebuilt is the one running.
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), build / kExeBase);
    ready_state();
    ProgressLog log;
    char out[512] = "", err[256] = "";
    ASSERT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, ProgressLog::fn, &log), 1) << err;
    const fs::path script = build / "recomp_deferred_rebuild.sh";
    EXPECT_EQ(fs::path(out), script);
    EXPECT_EQ(codegen::g_relaunch_is_helper, 1);
    EXPECT_TRUE(log.has_text("Scheduling rebuild after exit\u2026"));
    EXPECT_EQ(log.calls.back().text, "Exiting so the rebuild can run safely\u2026");
    // The record file does not exist at this point, and read_file gives "" for it.
    EXPECT_EQ(generator_record(), "") << "nothing is built while the program runs";
    const std::string text = read_file(script);
    // Searching backwards from position 0 can match at the very start alone. The interpreter line
    // works nowhere else.
    EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
    // Fragments of the script that later steps rely on. Those with a line feed at both ends match
    // a complete assignment, so a value with extra text or missing quotes would not be found.
    for (const std::string& want :
         {"\nPARENT_PID='" + std::to_string(::getpid()) + "'\n", "\nROOT='" + root.string() + "'\n",
          "\nEXE='" + (build / kExeBase).string() + "'\n", std::string("\nDISPLAY_NAME='Zorvek 1 Recompiled'\n"),
          "\nGEN_MARKER='" + (root / kMarker).string() + "'\n", std::string("\nexport PYTHONUNBUFFERED='1'\n"),
          std::string("\nexport PYTHONIOENCODING='utf-8'\n"), std::string("while kill -0 \"$PARENT_PID\""),
          std::string("PATH=\"$TC_BIN:$PATH\""), std::string("--no-pgo --prune-after build-intermediates ||"),
          std::string("velmora_exe_name-$TARGET.txt"), std::string("setsid \"$EXE_FINAL\" --launcher")})
        EXPECT_NE(text.find(want), std::string::npos) << want;
    // An assignment to DISPLAY would change the exported variable of that name for every program
    // the script starts, hence the name DISPLAY_NAME.
    EXPECT_EQ(text.find("\nDISPLAY="), std::string::npos) << "the X display must reach the product unchanged";
    // No disc was given, so the script must not set one.
    EXPECT_EQ(text.find("\nDISC="), std::string::npos);
    // The shell would take a carriage return as part of the value or command before it.
    EXPECT_EQ(text.find("\r"), std::string::npos);

    // A new request starts from a clear helper flag.
    codegen::g_ready = 0;
    // The earlier request left the flag at 1. Even a refused request has to clear it, or the
    // caller would take the stale value for a waiting script.
    EXPECT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "CMake build environment is not available.");
    EXPECT_EQ(codegen::g_relaunch_is_helper, 0);
}

// The checks run in a fixed order, sources before disc, and each stage of the test removes one
// obstacle to reach the next. Even though the product is not the running program here, the job
// still returns a script.
TEST_F(SetupProjectTest, ProfileGuidedBuildNeedsSourcesAndADiscAndIsAlwaysDeferred)
{
    use_toolchain_pack();
    ready_state();
    // Just a path so far: the file is written further down, so the second call meets a disc that
    // was named but does not exist.
    const fs::path disc = tmp.path / "game.cue";
    char out[512] = "", err[256] = "";
    EXPECT_EQ(host_pgo_optimize(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Generated game C is missing \u2014 finish Generate & rebuild in the setup wizard first.");
    make_generated_sources(root);
    EXPECT_EQ(host_pgo_optimize(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Select a playable disc image before optimizing FMV.");
    write_file(disc, "x");
    ProgressLog log;
    ASSERT_EQ(host_pgo_optimize(disc.c_str(), out, sizeof out, err, sizeof err, ProgressLog::fn, &log), 1)
        << err;
    EXPECT_EQ(codegen::g_relaunch_is_helper, 1);
    EXPECT_TRUE(log.has_text("Scheduling PGO optimize after exit\u2026"));
    // On success the output holds the path of the script, not of a binary.
    const std::string text = read_file(out);
    EXPECT_NE(text.find("\nDISC='" + disc.string() + "'\n"), std::string::npos);
    // The profile-guided options stand where the ordinary build has "--no-pgo", and the disc is
    // passed because the training run needs it.
    EXPECT_NE(text.find("--disc \"$DISC\" --force-pgo --pgo-video || build_failed"), std::string::npos);
    EXPECT_NE(text.find("PGO optimize (instrument + train + rebuild)..."), std::string::npos);
}

// Starts a stand-in for the setup process that ends shortly; a thread reaps it so that the script's
// wait loop sees it gone.
struct FakeParent {
    long pid = 0;
    std::thread reaper;
    FakeParent()
    {
        const char* const argv[] = {"/bin/sh", "-c", "sleep 0.3", nullptr};
        // Must come before the thread is started, which takes its copy of the process id from this
        // field.
        pid = codegen::spawn_piped(argv, "", 2);
        // An ended child still answers "kill -0" until it is waited for. Without this thread the
        // script would go on waiting, since the test itself is blocked on the script.
        reaper = std::thread([p = pid] { codegen::wait_exit_code(p); });
    }
    // Destroying a thread that was not joined would end the whole test program.
    ~FakeParent() { reaper.join(); }
};

// Looks every 10 ms, at most 500 times, so it gives up after about 5 seconds and reports what it
// finds then.
bool wait_for_file(const fs::path& path)
{
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

TEST_F(SetupProjectTest, DeferredScriptWaitsForTheParentBuildsAndStartsTheProduct)
{
    // Quotes and percent signs in the project path must reach the script's commands unchanged.
    root = tmp.path / "it's 100% \"mine\"";
    // The fixture prepared its project under the old root, so the generator and the project
    // variable are set up again for the new one.
    make_generator_project(root);
    codegen::env_set("ZORVEK1_RECOMP_PROJECT_ROOT", root.c_str());
    use_toolchain_pack();
    ready_state();
    // The script is built directly here, without the job around it, so the interpreter has to be
    // found first.
    ASSERT_EQ(codegen::find_python(), 1);
    // The rebuild job creates the build folder before it writes the script there.
    fs::create_directories(root / "build-release");
    make_generated_sources(root);
    const fs::path script = tmp.path / "rebuild.sh";
    {
        // Created before the script, whose text contains this process id. The block's end joins
        // the thread.
        FakeParent parent;
        write_file(script, codegen::deferred_rebuild_script(0, "", parent.pid));
        const char* const argv[] = {"/bin/sh", script.c_str(), nullptr};
        int code = -1;
        // Waits for the script alone. The script starts the product in a session of its own, so
        // the product may still be running, or not yet have written its record, when this returns.
        ASSERT_EQ(codegen::run_cmdline_wait(argv, &code), 1);
        EXPECT_EQ(code, 0);
    }
    ASSERT_TRUE(wait_for_file(tmp.path / "product.txt"));
    // The file can be visible before the product has finished writing it, so the contents get a
    // moment to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string record = read_file(tmp.path / "product.txt");
    EXPECT_NE(record.find("argv: [--launcher]\n"), std::string::npos) << record;
    // The folder name holds a single quote, double quotes, blanks and a percent sign. Finding it
    // unchanged proves the script's quoting.
    EXPECT_NE(record.find("cwd: " + root.string() + "\n"), std::string::npos) << record;
    const std::string runs = generator_record();
    EXPECT_NE(runs.find(R"({"argv": ["ensure-toolchain", "--project-root", ")"), std::string::npos) << runs;
    // The closing bracket right after the last option shows that the script does not ask for JSON
    // progress, since no display is left to receive it.
    EXPECT_NE(runs.find(R"("--no-pgo", "--prune-after", "build-intermediates"], "cwd": )"), std::string::npos) << runs;
    EXPECT_NE(read_file(root / "build-release" / "recomp_build.log").find("plain build output line"),
              std::string::npos);

    // A failed build ends the script with 1 and starts nothing.
    fs::remove(tmp.path / "product.txt");
    // Without an old binary or an old record, nothing from the first run can pass for a started
    // product.
    fs::remove(root / "build-release" / kExeBase);
    codegen::env_set("FAKE_GEN_EXIT", "1");
    {
        FakeParent parent;
        write_file(script, codegen::deferred_rebuild_script(0, "", parent.pid));
        const char* const argv[] = {"/bin/sh", script.c_str(), nullptr};
        int code = -1;
        ASSERT_EQ(codegen::run_cmdline_wait(argv, &code), 1);
        EXPECT_EQ(code, 1);
    }
    EXPECT_FALSE(fs::exists(tmp.path / "product.txt"));
}

}  // namespace

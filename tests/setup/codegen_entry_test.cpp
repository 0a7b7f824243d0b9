// The entry points as start-up calls them, through a probe program with its own argument vector:
// hand-over to a built product, the self-check report, the relaunch after a wizard build, and one
// wizard run from the build tools to the relaunched product.
#include "setup/codegen_project.h"

#include <chrono>
#include <map>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

struct ProbeRun {
    int code = -1;
    std::string out, err;
};

class SetupEntry : public SetupProjectTest {
protected:
    fs::path cwd, product;
    std::map<std::string, std::string> env;

    void SetUp() override
    {
        SetupProjectTest::SetUp();
        cwd = tmp.path / "run";
        fs::create_directories(cwd);
        product = root / "build-release" / kExeBase;
        const char* path = std::getenv("PATH");
        env = {{"PATH", path ? path : "/usr/bin:/bin"},
               {"HOME", (tmp.path / "home").string()},
               {"ZORVEK1_RECOMP_PROJECT_ROOT", root.string()},
               {"TALVEC_PYTHON", "/usr/bin/python3"},
               {"TMPDIR", (tmp.path / "systmp").string()},
               {"FAKE_GEN_RECORD", (tmp.path / "gen.jsonl").string()},
               {"FAKE_PRODUCT_RECORD", record().string()}};
    }

    fs::path record() const { return tmp.path / "product.txt"; }

    // A built product that records how it was started.
    void make_product() const
    {
        write_script(product, "{ printf 'argv:'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n';"
                              " printf 'cwd: %s\\n' \"$(pwd)\";"
                              " printf 'view: %s\\n' \"${RECOMP_LAUNCHER_START_VIEW-unset}\";"
                              " printf 'force: [%s]\\n' \"${ZORVEK1_RECOMP_FORCE_SETUP-unset}\"; } >> '" +
                                  record().string() + "'\n");
    }

    ProbeRun probe(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv_text{SETUP_PROBE_EXE};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env)
            env_text.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const fs::path out = tmp.path / "probe.out", err = tmp.path / "probe.err";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        pid_t pid = 0;
        ProbeRun r;
        if (posix_spawn(&pid, argv_text[0].c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }

    // The product runs detached; its record is complete once its last line is there.
    std::string wait_record(int ms = 5000) const
    {
        for (int waited = 0; waited < ms; waited += 10) {
            const std::string text = read_file(record());
            if (text.find("force: ") != std::string::npos)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read_file(record());
    }
};

TEST_F(SetupEntry, ForwardsToTheBuiltProduct)
{
    make_generated_sources(root);
    make_product();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> vars;
        const char* argv_line;  // null: no hand-over
    } cases[] = {
        {"no arguments", {}, {}, "argv: [--launcher]"},
        {"launcher passed once", {"--launcher", "--disc", "my game.cue"}, {},
         "argv: [--launcher] [--disc] [my game.cue]"},
        {"launcher added last", {"--fullscreen", ""}, {}, "argv: [--fullscreen] [] [--launcher]"},
        {"no-forward zero still forwards", {}, {{"VELMORA_NO_FORWARD", "0"}}, "argv: [--launcher]"},
        {"no-forward empty forwards", {}, {{"VELMORA_NO_FORWARD", ""}}, "argv: [--launcher]"},
        {"no-forward one", {}, {{"VELMORA_NO_FORWARD", "1"}}, nullptr},
        {"no-forward text", {}, {{"VELMORA_NO_FORWARD", "yes"}}, nullptr},
        {"forced setup", {}, {{"ZORVEK1_RECOMP_FORCE_SETUP", "on"}}, nullptr},
        {"forced setup off", {}, {{"ZORVEK1_RECOMP_FORCE_SETUP", "0"}}, "argv: [--launcher]"},
    };
    for (const auto& c : cases) {
        fs::remove(record());
        const auto saved = env;
        for (const auto& [k, v] : c.vars)
            env[k] = v;
        const ProbeRun r = probe(c.args);
        env = saved;
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        if (!c.argv_line) {
            EXPECT_EQ(r.out, "probe: continued\n") << c.name;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(fs::exists(record())) << c.name;
            continue;
        }
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find("velmora-codegen: setup host forwarding to product build:\n  " + product.string() + "\n"),
                  std::string::npos)
            << c.name << ": " << r.err;
        const std::string rec = wait_record();
        EXPECT_EQ(rec.substr(0, rec.find('\n')), c.argv_line) << c.name;
        EXPECT_NE(rec.find("cwd: " + root.string() + "\n"), std::string::npos) << c.name << ": " << rec;
    }

    // Nothing to hand over to while the sources are missing.
    fs::remove(root / kMarker);
    fs::remove(record());
    const ProbeRun r = probe({});
    EXPECT_EQ(r.out, "probe: continued\n");
    EXPECT_FALSE(fs::exists(record()));
}

// The report's members in order, each as "key=value" with the value in JSON, read back by Python's
// parser so that the text must be valid JSON.
std::string parse_report(const fs::path& file)
{
    const fs::path out = file.string() + ".parsed";
    const std::string code = "import json,sys\nd=json.load(open(sys.argv[1]))\nwith open(sys.argv[2],'w') as f:\n"
                             "  for k,v in d.items(): f.write(k+'='+json.dumps(v)+'\\n')\n";
    const char* const argv[] = {"/usr/bin/python3", "-c", code.c_str(), file.c_str(), out.c_str(), nullptr};
    int exit_code = -1;
    if (!codegen::run_cmdline_wait(argv, &exit_code) || exit_code != 0)
        return "(not JSON)";
    return read_file(out);
}

TEST_F(SetupEntry, SelfCheckReportsWithExitCodes)
{
    // Forwarding switched off and a built product: the report still wins.
    env["VELMORA_NO_FORWARD"] = "1";
    make_product();
    env["PROBE_MODE"] = "noconfig";
    ProbeRun r = probe({"--setup-selfcheck"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "{\"error\": \"no codegen host config linked\"}\n");
    env.erase("PROBE_MODE");

    // No project: what was looked for, where, and the variable that points at it.
    env["ZORVEK1_RECOMP_PROJECT_ROOT"] = (tmp.path / "elsewhere").string();
    r = probe({"--launcher", "--setup-selfcheck"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("{\"error\": \"project root not found\", \"hint\": \"looked for a folder holding game.toml "
                          "and ", 0), 0u) << r.out;
    write_file(tmp.path / "report.json", r.out);
    EXPECT_NE(parse_report(tmp.path / "report.json").find("error=\"project root not found\"\nhint="), std::string::npos);
    for (const std::string& said : {"in ZORVEK1_RECOMP_PROJECT_ROOT=" + (tmp.path / "elsewhere").string() + ",",
                                    std::string("and in their parent folders; set ZORVEK1_RECOMP_PROJECT_ROOT to that "
                                                "folder to point the setup host at it\n")}) {
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("velmora-codegen: project root not found: looked for a folder holding game.toml and "),
              std::string::npos) << r.err;

    // A control character in the project path must still give valid JSON.
    const fs::path odd = tmp.path / "odd\troot \"q\"";
    make_generator_project(odd,
                           "[runtime]\noverlay_cache = false\n  overlay_cache\t=\ttrue # on\noverlay_cache_dir = x\n");
    env["ZORVEK1_RECOMP_PROJECT_ROOT"] = odd.string();
    r = probe({"--setup-selfcheck"});
    EXPECT_EQ(r.code, 2) << r.err;
    write_file(tmp.path / "report.json", r.out);
    const std::string odd_json = "\"" + tmp.path.string() + "/odd\\troot \\\"q\\\"\"";
    EXPECT_EQ(parse_report(tmp.path / "report.json"),
              "display_name=\"Zorvek 1 Recompiled\"\n"
              "project_root=" + odd_json + "\n"
              "expected_bios_stem=\"SCPH1001\"\n"
              "expected_bios_id=\"SCPH-1001\"\n"
              "expected_bios_crc32=\"0x37157331\"\n"
              "game_dispatch=\"generated/SLUS_712.40_dispatch.c\"\n"
              "game_dispatch_present=false\n"
              "bios_backends_present=false\n"
              "sources_missing=true\n"
              "overlay_cache_configured=true\n"
              "toolchain_ready=false\n"
              "toolchain_note=\"\"\n")
        << r.out;
    EXPECT_EQ(r.out.rfind("{\n  \"display_name\": \"Zorvek 1 Recompiled\",\n", 0), 0u) << r.out;

    env["ZORVEK1_RECOMP_PROJECT_ROOT"] = root.string();
    make_generated_sources(root, "SCPH1001");
    make_toolchain_pack(tmp.path / "pack");
    env["TALVEC_TOOLCHAIN_DIR"] = (tmp.path / "pack").string();
    r = probe({"--setup-selfcheck"});
    EXPECT_EQ(r.code, 0) << r.err;
    write_file(tmp.path / "report.json", r.out);
    const std::string parsed = parse_report(tmp.path / "report.json");
    for (const char* want : {"\ngame_dispatch_present=true\n", "\nbios_backends_present=true\n",
                             "\nsources_missing=false\n", "\noverlay_cache_configured=false\n",
                             "\ntoolchain_ready=true\n"})
        EXPECT_NE(parsed.find(want), std::string::npos) << want << parsed;
    EXPECT_FALSE(fs::exists(record())) << "the report never starts the product";
}

TEST_F(SetupEntry, RelaunchPersistsTheChoicesAndStartsTheProduct)
{
    make_generated_sources(root);
    make_product();
    env["PROBE_MODE"] = "relaunch";
    ProbeRun r = probe({});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "velmora-codegen: relaunch requested but no path\n");

    const fs::path disc = tmp.path / "discs" / "game.cue", bios = tmp.path / "bios" / "scph.bin";
    write_file(disc, "x");
    write_file(bios, "b");
    write_file(root / "bios.cfg", bios.string() + "\n");
    env["PROBE_RELAUNCH"] = product.string();
    env["PROBE_DISC"] = disc.string();
    env["ZORVEK1_RECOMP_FORCE_SETUP"] = "1";
    r = probe({});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("velmora-codegen: relaunching " + product.string() + "\n"), std::string::npos) << r.err;
    const std::string rec = wait_record();
    EXPECT_EQ(rec, "argv: [--launcher]\ncwd: " + root.string() + "\nview: netplay_mode\nforce: []\n");
    for (const fs::path& dir : {root, cwd, product.parent_path()}) {
        EXPECT_EQ(read_file(dir / "disc.cfg"), disc.string() + "\n") << dir;
        EXPECT_EQ(read_file(dir / "bios.cfg"), bios.string() + "\n") << dir;
    }

    // OpenBIOS chosen in the wizard: every copy of an older choice goes.
    for (const fs::path& dir : {root, cwd, product.parent_path()})
        write_file(dir / "bios.cfg", bios.string() + "\n");
    env["PROBE_PERSIST_BIOS"] = "";
    fs::remove(record());
    r = probe({});
    EXPECT_EQ(r.code, 0) << r.err;
    wait_record();
    for (const fs::path& dir : {root, cwd, product.parent_path()})
        EXPECT_FALSE(fs::exists(dir / "bios.cfg")) << dir;

    // A product that cannot be started ends the process with 1.
    env.erase("PROBE_PERSIST_BIOS");
    env["PROBE_RELAUNCH"] = (tmp.path / "no-such-product").string();
    r = probe({});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("velmora-codegen: posix_spawn failed\n"), std::string::npos) << r.err;
}

TEST_F(SetupEntry, WizardBuildsAndRelaunchesTheProduct)
{
    make_toolchain_pack(tmp.path / "pack");
    env["TALVEC_TOOLCHAIN_DIR"] = (tmp.path / "pack").string();
    const fs::path disc = tmp.path / "discs" / "game.cue";
    write_file(disc, "x");
    env["PROBE_MODE"] = "wizard";
    env["PROBE_DISC"] = disc.string();
    const ProbeRun r = probe({});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("setup_needed=1 generate_offered=1 rebuild_offered=1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("progress 1.00 Generate complete\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rebuilt " + product.string() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("velmora-codegen: relaunching " + product.string() + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(wait_record(), "argv: [--launcher]\ncwd: " + root.string() + "\nview: netplay_mode\nforce: []\n");
    EXPECT_TRUE(fs::exists(root / ".velmora_last_generate"));
    EXPECT_TRUE(fs::exists(root / kMarker));
    EXPECT_EQ(read_file(root / "disc.cfg"), disc.string() + "\n");
    EXPECT_FALSE(fs::exists(root / "bios.cfg")) << "OpenBIOS";
}

TEST_F(SetupEntry, WizardOnTheRunningProductRebuildsThroughTheScriptAfterItExits)
{
    make_toolchain_pack(tmp.path / "pack");
    env["TALVEC_TOOLCHAIN_DIR"] = (tmp.path / "pack").string();
    fs::create_directories(product.parent_path());
    fs::create_symlink(SETUP_PROBE_EXE, product);
    const fs::path disc = tmp.path / "game.cue";
    write_file(disc, "x");
    env["PROBE_MODE"] = "wizard";
    env["PROBE_DISC"] = disc.string();
    env.erase("DISPLAY");
    const ProbeRun r = probe({});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const fs::path script = product.parent_path() / "recomp_deferred_rebuild.sh";
    EXPECT_NE(r.out.find("rebuilt " + script.string() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("velmora-codegen: starting deferred rebuild helper\n"), std::string::npos) << r.err;
    // The script waited for the probe, rebuilt the product over the link and started it.
    EXPECT_EQ(wait_record(20000), "argv: [--launcher]\ncwd: " + root.string() + "\nview: unset\nforce: []\n")
        << read_file(product.parent_path() / "recomp_deferred_rebuild.log");
    EXPECT_FALSE(fs::is_symlink(product));
    const std::string console = read_file(product.parent_path() / "recomp_deferred_rebuild.log");
    EXPECT_NE(console.find("Waiting for Zorvek 1 Recompiled to exit..."), std::string::npos) << console;
    EXPECT_NE(console.find("Starting Zorvek 1 Recompiled..."), std::string::npos) << console;
}

}  // namespace

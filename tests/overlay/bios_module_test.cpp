// BIOS modules: recognition, the cache, the builder run with a fake builder script that compiles a
// test module with the host's C compiler, validation of module files, and a guest program run
// through a built module. The backend registry is process-wide and only grows: every test uses
// images of its own, the test without a built-in backend comes first and the one that fills the
// registry last.
#include "psx/bios_module.h"

#include "core_session.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/dispatch.h"
#include "psx/hash.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/mod_runtime.h"

#include "bios_module_fixture.h"
#include "child_fds.h"
#include "loaded_module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace bios_test;

TEST(BiosModuleNoBuiltin, WithoutABuiltInBackendNothingIsBuiltOrSupported)
{
    // Stops the test when a bundled backend is already registered in this process, since the
    // refusal below can only be seen while there is none.
    ASSERT_EQ(psx_bios_bundled(), nullptr);
    TempDir tmp;
    write_toolchain(tmp.path);
    write_image(tmp.path / "SCPH1001.BIN", kScph1001);
    EXPECT_EQ(psx_bios_module_supported(tmp.path.c_str()), 0);
    char err[128] = {};
    EXPECT_EQ(psx_bios_module_acquire((tmp.path / "SCPH1001.BIN").c_str(), tmp.path.c_str(), 1, err, sizeof err),
              nullptr);
    EXPECT_STREQ(err, "no bundled backend (setup host)");
    // The toolchain and a recognised image are both in place, so the absent cache folder shows the
    // refusal comes before anything is written.
    EXPECT_FALSE(fs::exists(tmp.path / "cache"));
}

TEST_F(BiosModuleTest, KnownImagesModulePathsAndTheHostTable)
{
    // Both values have to match: the CRC of SCPH-1001 with one byte too many, or with a size of
    // 1024, gives no label, and neither does an unlisted CRC at the right size.
    const struct {
        uint32_t crc;
        uint64_t size;
        const char* label;
    } cases[] = {
        {kScph1001, kImageBytes, "SCPH-1001"}, {kScph5500, kImageBytes, "SCPH-5500"},
        {kScph5501, kImageBytes, "SCPH-5501"}, {kScph5552, kImageBytes, "SCPH-5552"},
        {kScph1001, kImageBytes + 1, nullptr}, {kScph1001, 1024, nullptr},
        {0x12345678, kImageBytes, nullptr},
    };
    for (const auto& c : cases) {
        const char* label = psx_bios_module_known_id(c.crc, c.size);
        if (c.label)
            EXPECT_STREQ(label, c.label);
        else
            EXPECT_EQ(label, nullptr) << std::hex << c.crc << " " << c.size;
    }

    char path[128];
    ASSERT_TRUE(psx_bios_module_cache_path("/opt/velmora", "SCPH1001", kScph1001, path, sizeof path));
    EXPECT_STREQ(path, "/opt/velmora/cache/bios/linux-x64/bm2_54f08be2_f0/SCPH1001_37157331.so");
    // The path is 70 characters long. A buffer of 70 is refused because the terminator has no
    // room, and 71 is just enough; a path is never returned cut short.
    const size_t len = std::strlen(path);
    EXPECT_FALSE(psx_bios_module_cache_path("/opt/velmora", "SCPH1001", kScph1001, path, len));
    EXPECT_TRUE(psx_bios_module_cache_path("/opt/velmora", "SCPH1001", kScph1001, path, len + 1));

    // Modules are compiled against this order.
    BiosModuleHostTable table;
    // Filling the table with 0xAB first means a slot compared below can only match if the call
    // really wrote it, not through leftover stack contents.
    std::memset(&table, 0xAB, sizeof table);
    psx_bios_module_fill_callbacks(&table);
    // This slot carries a plain number in a pointer-sized field, so it is compared as an integer
    // and must not be dereferenced.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.slot[0]), 192u);
    EXPECT_EQ(table.slot[5], reinterpret_cast<const void*>(dirty_ram_dispatch));
    EXPECT_EQ(table.slot[12], reinterpret_cast<const void*>(psx_diag_trace_dispatch));
    EXPECT_EQ(table.slot[13], reinterpret_cast<const void*>(psx_diag_log_probe));
    {
        // A module's dispatch and probe notes reach whatever diagnostics registered.
        static uint32_t s_seen[3];
        // The upcalls are process-wide, so they are saved here and put back before the
        // expectations run. The receiving array is static so that lambdas without captures can
        // write to it.
        const PsxDiagUpcalls saved = g_psx_diag_upcalls;
        g_psx_diag_upcalls.trace_dispatch = [](uint32_t target) { s_seen[0] = target; };
        g_psx_diag_upcalls.log_probe = [](uint32_t id, uint32_t value) {
            s_seen[1] = id;
            s_seen[2] = value;
        };
        // The table stores bare addresses, so the caller supplies the signature. A cast that
        // disagrees with the host function's parameters would still compile and then misbehave at
        // run time.
        reinterpret_cast<void (*)(uint32_t)>(const_cast<void*>(table.slot[12]))(0x80012340u);
        reinterpret_cast<void (*)(uint32_t, uint32_t)>(const_cast<void*>(table.slot[13]))(7u, 0xBEEFu);
        g_psx_diag_upcalls = saved;
        EXPECT_EQ(s_seen[0], 0x80012340u);
        EXPECT_EQ(s_seen[1], 7u);
        EXPECT_EQ(s_seen[2], 0xBEEFu);
    }
    // This slot and the data slots after it hold addresses of host variables, not their values, so
    // a module working through them sees the host's current state.
    EXPECT_EQ(table.slot[15], &g_psx_bios_hle_hook);
    EXPECT_EQ(table.slot[16], &g_psx_dispatch_depth);
    EXPECT_EQ(table.slot[20], &g_psx_ram_mask);
    EXPECT_EQ(table.slot[21], &s_frame_count);
    EXPECT_EQ(table.slot[22], &g_psx_mod_guest_functions);
    EXPECT_EQ(table.slot[23], reinterpret_cast<const void*>(psx_mod_dispatch_guest_function));
    for (const void* slot : table.slot)
        EXPECT_NE(slot, nullptr);
}

TEST_F(BiosModuleTest, BiosFilesThatAreNoKnownImageAreRefused)
{
    write_toolchain(tmp.path);
    write_image(tmp.path / "unknown.bin", 0x12345678);
    // The file begins with a recognised image and has one byte more. Matching a prefix is not
    // enough; the whole file has to be the image.
    std::vector<uint8_t> longer = forged_image(kScph1001);
    longer.push_back(0);
    write_file(tmp.path / "longer.bin", std::string(longer.begin(), longer.end()));
    write_file(tmp.path / "small.bin", std::string(1024, 'x'));
    write_file(tmp.path / "empty.bin", "");
    fs::create_directories(tmp.path / "folder.bin");
    // Taken before the refusals and compared after them: a refused file may leave neither a
    // registry entry nor a cache folder behind.
    const uint32_t count = psx_bios_registry_seeded_count();
    const std::pair<const char*, const char*> cases[] = {
        {"unknown.bin", "no shipped profile matches this image (size/CRC)"},
        {"longer.bin", "no shipped profile matches this image (size/CRC)"},
        {"small.bin", "no shipped profile matches this image (size/CRC)"},
        {"empty.bin", "cannot read the BIOS file"},
        {"folder.bin", "cannot read the BIOS file"},
        {"missing.bin", "cannot read the BIOS file"},
    };
    for (const auto& [name, message] : cases) {
        EXPECT_EQ(acquire(tmp.path / name, tmp.path, 1), nullptr) << name;
        EXPECT_STREQ(err, message) << name;
        EXPECT_EQ(psx_bios_module_is_cached((tmp.path / name).c_str(), tmp.path.c_str()), 0) << name;
    }
    EXPECT_EQ(psx_bios_registry_seeded_count(), count);
    EXPECT_FALSE(fs::exists(tmp.path / "cache"));

    // A message is cut to the caller's buffer.
    char small[8];
    // Eight bytes hold seven characters and the terminator, so "cannot read the BIOS file" arrives
    // as "cannot " with its trailing space.
    EXPECT_EQ(psx_bios_module_acquire((tmp.path / "missing.bin").c_str(), tmp.path.c_str(), 1, small, sizeof small),
              nullptr);
    EXPECT_STREQ(small, "cannot ");
}

TEST_F(BiosModuleTest, TheToolchainNeedsItsThreeFilesAndACompiler)
{
    EXPECT_EQ(psx_bios_module_supported(tmp.path.c_str()), 0);
    const fs::path tc = write_toolchain(tmp.path);
    EXPECT_EQ(psx_bios_module_supported(tmp.path.c_str()), 1);  // gcc on PATH
    // One file at a time is moved aside while the other two stay, so each is shown to be required
    // on its own. It has to be moved back before the next pass, or later passes would fail for the
    // wrong reason.
    for (const char* file : {"python/bin/python3", "bios_module_build.py", "velmora-bios"}) {
        const fs::path moved = tc / file;
        fs::rename(moved, tmp.path / "aside");
        EXPECT_EQ(psx_bios_module_supported(tmp.path.c_str()), 0) << file;
        fs::rename(tmp.path / "aside", moved);
    }
    // A folder is no file.
    fs::rename(tc / "velmora-bios", tmp.path / "aside");
    fs::create_directories(tc / "velmora-bios");
    EXPECT_EQ(psx_bios_module_supported(tmp.path.c_str()), 0);
}

TEST_F(BiosModuleTest, AcquireBuildsLoadsAndRegistersAndAGuestProgramRunsThroughTheModule)
{
    const fs::path tc = write_toolchain(tmp.path);
    // The BIOS path would run a command through a shell: the builder gets it as one argument.
    const fs::path bios = tmp.path / "my \"bios\" $(touch pwned); x" / "SCPH1001.BIN";
    write_image(bios, kScph1001);
    const std::string module = module_path(tmp.path, "SCPH1001", kScph1001);
    EXPECT_EQ(psx_bios_module_is_cached(bios.c_str(), tmp.path.c_str()), 0);

    // The last argument allows a build. The cache is still empty here, so this call has to go the
    // whole way: run the builder, load the file it wrote and register the backend.
    const PsxBiosBackend* backend = acquire(bios, tmp.path, 1);
    ASSERT_NE(backend, nullptr) << err << "\n" << out << read_text(tc / "gcc.log");
    EXPECT_EQ(backend->image->crc32, kScph1001);
    EXPECT_STREQ(backend->image->image_id, "SCPH1001");
    EXPECT_EQ(backend->image->bundled, 0u);
    EXPECT_TRUE(registered(backend));
    EXPECT_EQ(psx_bios_module_is_cached(bios.c_str(), tmp.path.c_str()), 1);
    // Had a shell expanded the path, touch would have created the file in the working directory of
    // the builder. Both the temporary folder and this process's own folder are checked.
    EXPECT_FALSE(fs::exists(tmp.path / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    // The expected argument list, one argument a line, as the fake builder records it. Comparing
    // the whole text also fixes the order, and shows that the path with quotes, spaces and a
    // semicolon arrived as a single argument.
    const std::vector<std::string> args = {tc.string() + "/bios_module_build.py",
                                           "--dump", bios.string(), "--toolchain", tc.string(), "--stem", "SCPH1001",
                                           "--out", module, "--flavor", "0", "--arch-abi", "linux-x64", "--compiler",
                                           "gcc"};
    std::string joined;
    for (const std::string& a : args)
        joined += a + "\n";
    EXPECT_EQ(read_text(tc / "last_args"), joined);
    errno = 0;
    const int prio = getpriority(PRIO_PROCESS, 0);
    // The builder runs ten nice steps below this process, capped at 19, the weakest priority: a
    // parent at 0 gives 10, a parent at 12 gives 19 and not 22.
    EXPECT_EQ(std::atoi(read_text(tc / "nice").c_str()), std::min(prio + 10, 19));
    char stdin_target[512] = {};
    // readlink writes no terminator, so the buffer is zeroed and its last byte held back. The
    // builder has to inherit this process's standard input, whatever it is connected to.
    if (readlink("/proc/self/fd/0", stdin_target, sizeof stdin_target - 1) > 0)
        EXPECT_EQ(read_text(tc / "stdin"), std::string(stdin_target) + "\n");
    else
        EXPECT_EQ(read_text(tc / "stdin"), "");  // closed here, so closed there

    // This form is only for the log. It puts quotes around the paths without escaping the quotes
    // inside them, so with this BIOS path it is not a command that could be pasted into a shell;
    // the argument list above is what really runs.
    const std::string rendering = "\"" + tc.string() + "/python/bin/python3\" \"" + tc.string() +
                                  "/bios_module_build.py\" --dump \"" + bios.string() + "\" --toolchain \"" +
                                  tc.string() + "\" --stem SCPH1001 --out \"" + module +
                                  "\" --flavor 0 --arch-abi linux-x64 --compiler gcc";
    // The leading newlines pin a builder line to the start of a line in the log. The echo keeps
    // the two spaces before "dump:", while the progress text below has them removed.
    for (const std::string& line :
         {"psx_bios_module: building SCPH1001 backend from " + bios.string() +
              " with gcc (one-time; this can take a while)\n",
          "psx_bios_module: " + rendering + "\n", std::string("\n  dump: reading SCPH1001\n"),
          std::string("\ncompile: gcc -O2\n"),  // from standard error
          "psx_bios_module: loaded " + module + " (SCPH1001, CRC 37157331)\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
    EXPECT_STREQ(psx_bios_module_last_message(), ("loaded " + module + " (SCPH1001, CRC 37157331)").c_str());

    // The whole sequence is compared, so an extra, missing or reordered report fails. A builder
    // line that belongs to no stage comes through with -1 in place of a fraction.
    const std::vector<ProgressStep> steps = {
        {0.02f, std::string("Starting the BIOS build") + kEllipsis},
        {0.05f, "dump: reading SCPH1001"},
        {0.15f, std::string("Recompiling your BIOS image") + kEllipsis},
        {0.3f, std::string("Compiling the BIOS backend (this is the long step)") + kEllipsis},
        {0.9f, std::string("Checking the built backend") + kEllipsis},
        {-1.0f, "status line"},
        {1.0f, "BIOS backend ready."},
    };
    EXPECT_EQ(g_progress, steps);

    // The same image again: the registered backend, without a look at the cache.
    fs::remove(module);
    g_progress.clear();
    // The module file is gone and building is not allowed, so only the registry can supply this
    // backend. Getting the same pointer back with no output and no progress shows that the call
    // ended there.
    EXPECT_EQ(acquire(bios, tmp.path, 0), backend);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(g_progress.empty());

    // A guest program whose every dispatch runs through the module's backend.
    void* handle = dlopen(overlay_test::loaded_copy(module).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);  // the module stays loaded
    const auto* dispatches = static_cast<const uint32_t*>(dlsym(handle, "bios_test_module_dispatches"));
    // RTLD_NOLOAD finds a library only if it is already loaded, but still adds a reference. This
    // drops that one alone; the module's own load keeps the library mapped, so the counter's
    // address stays valid.
    dlclose(handle);
    ASSERT_NE(dispatches, nullptr);
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    // Activation has to update two globals together, the active backend pointer and the image
    // description, and both are checked before the guest starts.
    ASSERT_TRUE(psx_bios_activate(backend));
    EXPECT_EQ(psx_bios_active, backend);
    EXPECT_EQ(psx_bios_image.crc32, kScph1001);
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/hello.exe", error);
    ASSERT_TRUE(exe) << error;
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    // Read just before the run, so that the comparison afterwards counts only dispatches made by
    // the guest program.
    const uint32_t before = *dispatches;
    velmora::tools::core_session_run(&ctx);
    EXPECT_GT(*dispatches, before);
    static const uint32_t table[8] = {1, 2, 3, 5, 8, 13, 21, 34};
    // The guest's calculation repeated on the host. Each step uses the sum from before the
    // addition: 1 gives 3, 2 adds 6 ^ 6 = 0, 3 adds 9 ^ 6 = 15 for 18, and so on to 3951. The
    // guest leaves its result in register 2, the MIPS return value register.
    uint32_t sum = 0;
    for (const uint32_t v : table)
        sum += (v * 3u) ^ (sum << 1);
    EXPECT_EQ(ctx.gpr[2], sum);
}

TEST_F(BiosModuleTest, ACachedModuleOfAnotherCodegenIsDeletedAndRebuiltWhenAllowed)
{
    write_toolchain(tmp.path);
    const std::pair<uint32_t, const char*> images[] = {{kScph5500, "SCPH5500"}, {kScph5501, "SCPH5501"}};
    for (const auto& [crc, stem] : images) {
        write_image(tmp.path / (std::string(stem) + ".BIN"), crc);
        const std::string module = module_path(tmp.path, stem, crc);
        fs::create_directories(fs::path(module).parent_path());
        // The stale module is put at the very path the host would look at, so only the hash inside
        // the file gives it away, not its folder or name.
        fs::copy_file(BIOS_TEST_MODULE_HASH, module);
    }

    // Building not allowed: the stale module goes, and nothing takes its place.
    const fs::path bios5501 = tmp.path / "SCPH5501.BIN";
    // This says yes to a module that the next call rejects: it reports that a file is present for
    // the image, not that the file can be loaded.
    EXPECT_EQ(psx_bios_module_is_cached(bios5501.c_str(), tmp.path.c_str()), 1);
    const std::string stale = module_path(tmp.path, "SCPH5501", kScph5501);
    EXPECT_EQ(acquire(bios5501, tmp.path, 0), nullptr);
    EXPECT_STREQ(err, "not built yet");
    EXPECT_NE(out.find("psx_bios_module: cached module " + stale +
                       " rejected: codegen hash 12345678 != host 54f08be2 (rebuilding)\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(psx_bios_module_is_cached(bios5501.c_str(), tmp.path.c_str()), 0);
    // The first call removed the rejected file, so the second finds nothing to reject and prints
    // nothing, though its error is the same.
    EXPECT_EQ(acquire(bios5501, tmp.path, 0), nullptr);
    EXPECT_STREQ(err, "not built yet");
    EXPECT_EQ(out, "");

    // Allowed: deleted and built again.
    const fs::path bios5500 = tmp.path / "SCPH5500.BIN";
    const PsxBiosBackend* backend = acquire(bios5500, tmp.path, 1);
    ASSERT_NE(backend, nullptr) << err << "\n" << out;
    EXPECT_NE(out.find("rejected: codegen hash 12345678 != host 54f08be2 (rebuilding)"), std::string::npos);
    EXPECT_NE(out.find("building SCPH5500 backend"), std::string::npos);
    EXPECT_EQ(backend->image->crc32, kScph5500);
    EXPECT_TRUE(registered(backend));
}

TEST_F(BiosModuleTest, ModuleFilesThatBreakTheContractAreRefusedAndUnloaded)
{
    write_file(tmp.path / "text.so", "not a library\n");
    fs::create_directories(tmp.path / "folder.so");
    const uint32_t count = psx_bios_registry_seeded_count();
    const std::pair<std::string, const char*> cases[] = {
        {(tmp.path / "absent.so").string(), "module file missing"},
        {(tmp.path / "folder.so").string(), "module file missing"},
        {(tmp.path / "text.so").string(), "LoadLibrary failed (0)"},
        {BIOS_TEST_MODULE_NOEXPORT, "not a BIOS module (exports missing)"},
        {BIOS_TEST_MODULE_ABI3, "ABI tag 00000003 != host 00000002"},
        {BIOS_TEST_MODULE_HASH, "codegen hash 12345678 != host 54f08be2"},
        {BIOS_TEST_MODULE_REFUSE, "module init refused the callback tables"},
        {BIOS_TEST_MODULE_INCOMPLETE, "module descriptor incomplete"},
    };
    for (const auto& [path, message] : cases) {
        char why[256] = {};
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_bios_module_load(path.c_str(), why, sizeof why), nullptr) << path;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(why, message) << path;
        // A refused module has to be closed on every way out, including the cases refused only
        // after its init function has run; a copy still loaded would keep its path here.
        EXPECT_EQ(overlay_test::loaded_copy(path), "") << path << " stayed loaded";
        if (path.find("text.so") != std::string::npos) {
            // The loader's own reason is logged beside the fixed message.
            EXPECT_NE(printed.find("psx_bios_module: dlopen " + path + ": "), std::string::npos) << printed;
        }
    }
    EXPECT_EQ(psx_bios_registry_seeded_count(), count);
}

TEST_F(BiosModuleTest, BuilderFailuresAreReportedWithTheirMessages)
{
    const fs::path tc = write_toolchain(tmp.path);
    const fs::path bios = tmp.path / "SCPH5552.BIN";
    // No test in this process may get this image registered. A registered image is returned
    // without a build, and the failure modes below would then never be reached.
    write_image(bios, kScph5552);
    const std::string module = module_path(tmp.path, "SCPH5552", kScph5552);
    const std::pair<const char*, const char*> cases[] = {
        {"fail", "bios_module_build.py exited 3 (see log above)"},
        {"nowrite", "builder reported success but wrote no module"},
        {"badhash", "freshly built module rejected: codegen hash 00000001 != host 54f08be2"},
    };
    for (const auto& [mode, message] : cases) {
        ::setenv("FAKE_BIOS_BUILDER", mode, 1);
        EXPECT_EQ(acquire(bios, tmp.path, 1), nullptr) << mode;
        EXPECT_STREQ(err, message) << mode << "\n" << out;
    }
    EXPECT_EQ(overlay_test::loaded_copy(module), "");

    // Lines are cut after 1023 characters; the character past them is dropped, and a last line
    // without its newline still counts.
    ::setenv("FAKE_BIOS_BUILDER", "lines", 1);
    g_progress.clear();
    EXPECT_EQ(acquire(bios, tmp.path, 1), nullptr);
    EXPECT_STREQ(err, "bios_module_build.py exited 3 (see log above)");
    // Guards the iterator arithmetic below, which needs three entries. Only the end of the list
    // matters, as the reports before it are the usual starting ones.
    ASSERT_GE(g_progress.size(), 3u);
    const std::vector<ProgressStep> tail(g_progress.end() - 3, g_progress.end());
    // The builder prints 1023 x, then "Ydump: tail", a newline and "emit: last". The x are cut off
    // as one line, shown as 199 characters in the progress text. Because Y is dropped, the rest
    // starts with "dump:" and is recognised as a stage; the unfinished "emit: last" gives the
    // third report.
    const std::vector<ProgressStep> want = {{-1.0f, std::string(199, 'x')},
                                            {0.05f, "dump: tail"},
                                            {0.15f, std::string("Recompiling your BIOS image") + kEllipsis}};
    EXPECT_EQ(tail, want);
    EXPECT_NE(out.find(std::string(1023, 'x') + "Ydump: tail\nemit: last"), std::string::npos);  // echoed whole

    // An interpreter that cannot be started is a failed build, not a hang or a crash.
    ::unsetenv("FAKE_BIOS_BUILDER");
    // The file still exists, so the toolchain counts as complete and the build is attempted. The
    // start itself then fails and is reported as exit code 127, as shells do.
    fs::permissions(tc / "python/bin/python3", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(acquire(bios, tmp.path, 1), nullptr);
    EXPECT_STREQ(err, "bios_module_build.py exited 127 (see log above)");

    // A compiler named in compiler.txt is handed to the builder.
    fs::permissions(tc / "python/bin/python3", fs::perms::owner_all);
    // The spaces and the CR LF after the path have to be stripped: the recorded argument is the
    // bare path followed directly by its newline.
    write_file(tc / "compiler.txt", "/usr/bin/gcc  \r\n");
    ::setenv("FAKE_BIOS_BUILDER", "fail", 1);
    EXPECT_EQ(acquire(bios, tmp.path, 1), nullptr);
    EXPECT_NE(read_text(tc / "last_args").find("--compiler\ngcc\n--gcc\n/usr/bin/gcc\n"), std::string::npos);
    write_file(tc / "compiler.txt", (tmp.path / "no-such-gcc").string() + "\n");
    EXPECT_EQ(acquire(bios, tmp.path, 1), nullptr);
    // A named compiler that does not exist is ignored. The run before this one recorded --gcc, so
    // its absence also proves that the builder was started again and rewrote the file.
    EXPECT_EQ(read_text(tc / "last_args").find("--gcc"), std::string::npos);
}

// Nested folders of at most 200 characters a name under base, ending at exactly len characters.
fs::path path_of_length(const fs::path& base, size_t len)
{
    std::string path = base.string();
    // Leaves room for a separator and at least two characters, so the first pass always adds a
    // folder and the single "y" below can only lengthen that folder or a later one, never base.
    EXPECT_LT(path.size() + 2, len);
    while (path.size() < len) {
        // The 1 is the separator. From a base of 20 characters to 422, two passes add 201 each. To
        // 222, the first pass reaches 221, n is then 0 and a "y" fills the last place.
        const size_t n = std::min<size_t>(200, len - path.size() - 1);
        if (n == 0) {
            path += "y";  // one character short of a separator and a name
            break;
        }
        path += "/" + std::string(n, 'd');
    }
    return path;
}

TEST_F(BiosModuleTest, TheBuilderHoldsOnlyItsStandardStreams)
{
    const fs::path tc = write_toolchain(tmp.path);
    const fs::path bios = tmp.path / "SCPH5501.BIN";
    // The earlier test with this image was not allowed to build it, so it is still unregistered
    // and the builder really starts.
    write_image(bios, kScph5501);
    // Opened without close-on-exec, as a library of the program may have done.
    const fs::path marker = tmp.path / "inherited.marker";
    write_file(marker, "");
    const int fd = ::open(marker.c_str(), O_RDONLY);
    // Below 3 the marker would itself be a standard stream, which the builder is meant to inherit,
    // and the check would prove nothing.
    ASSERT_GE(fd, 3);
    ::setenv("FAKE_BIOS_BUILDER", "fds", 1);
    EXPECT_EQ(acquire(bios, tmp.path, 1), nullptr);
    ::close(fd);
    const std::string fds = out;
    EXPECT_EQ(fds.find("inherited.marker"), std::string::npos) << fds;
    overlay_test::expect_only_standard_streams(fds);
}

TEST_F(BiosModuleTest, TheBuildCommandIsLimitedOnItsPrintedRendering)
{
    ::setenv("FAKE_BIOS_BUILDER", "fail", 1);
    // An executable folder of 1300 characters: the module path fits, the command grows with the
    // BIOS path.
    const fs::path exe = path_of_length(tmp.path, 1300);
    write_toolchain(exe);
    const fs::path short_bios = tmp.path / "SCPH5552.BIN";
    write_image(short_bios, kScph5552);
    EXPECT_EQ(acquire(short_bios, exe, 1), nullptr);
    EXPECT_STREQ(err, "bios_module_build.py exited 3 (see log above)");
    // The quote tells the command line apart from the "building" line, which has the same prefix.
    // What lies between the prefix and the newline is the length that is limited.
    const size_t at = out.find("psx_bios_module: \"");
    ASSERT_NE(at, std::string::npos) << out;
    const size_t printed = out.find('\n', at) - at - std::strlen("psx_bios_module: ");
    ASSERT_LT(printed, size_t(PSX_BIOS_MODULE_CMD_MAX));

    for (const size_t extra : {0, 1}) {
        // Only the BIOS path differs between the runs, so each character added to it adds one to
        // the command. If the short command were 100 below the limit, a path 100 longer would land
        // exactly on it, and extra = 1 goes one past.
        const size_t bios_len = short_bios.string().size() + (PSX_BIOS_MODULE_CMD_MAX - printed) + extra;
        // The file name is taken off the wanted length first, because the join puts it back
        // together with its separator.
        const fs::path bios = path_of_length(tmp.path / "long", bios_len - std::strlen("/SCPH5552.BIN")) / "SCPH5552.BIN";
        ASSERT_EQ(bios.string().size(), bios_len);
        write_image(bios, kScph5552);
        EXPECT_EQ(acquire(bios, exe, 1), nullptr);
        if (extra == 0) {
            EXPECT_STREQ(err, "bios_module_build.py exited 3 (see log above)");
            const size_t line = out.find("psx_bios_module: \"");
            ASSERT_NE(line, std::string::npos);
            EXPECT_EQ(out.find('\n', line) - line - std::strlen("psx_bios_module: "),
                      size_t(PSX_BIOS_MODULE_CMD_MAX));
        } else {
            EXPECT_STREQ(err, "build command too long");
            // The length is checked before the build is announced, so a refused command leaves no
            // "building" line in the log.
            EXPECT_EQ(out.find("building"), std::string::npos) << out;
        }
    }

    // A module path of 1400 characters or more is refused before anything is built.
    const fs::path deep = path_of_length(tmp.path / "deep", 1360);
    write_toolchain(deep);
    // What follows the executable folder takes 58 characters in the path test near the top. A
    // folder of 1300 therefore gives about 1358, which passes, and one of 1360 about 1418, which
    // does not.
    EXPECT_EQ(acquire(short_bios, deep, 1), nullptr);
    EXPECT_STREQ(err, "cache path too long");
    EXPECT_FALSE(fs::exists(deep / "overlay_toolchain/last_args"));
}

// Near the end: the sound module registers a backend for its image (the one of SCPH1001).
TEST_F(BiosModuleTest, AModuleRebuiltAtTheSamePathLoadsItsNewCode)
{
    const fs::path path = tmp.path / "rebuilt.so";
    auto load = [&path](char* why, size_t size) {
        // The capture keeps the loader's messages out of the test output. It has to be ended
        // before the next load, as a second capture cannot begin while one is open.
        testing::internal::CaptureStdout();
        const PsxBiosBackend* b = psx_bios_module_load(path.c_str(), why, size);
        testing::internal::GetCapturedStdout();
        return b;
    };
    char why[256] = {};
    fs::copy_file(BIOS_TEST_MODULE_OK, path);
    const PsxBiosBackend* first = load(why, sizeof why);
    ASSERT_NE(first, nullptr) << why;
    // Rebuilt by another codegen while the first build stays loaded.
    fs::remove(path);
    fs::copy_file(BIOS_TEST_MODULE_HASH, path);
    // dlopen returns the library it already has when asked for the same path again, which here
    // would be the first build. Being rejected for the hash shows that the new file was the one
    // examined.
    EXPECT_EQ(load(why, sizeof why), nullptr);
    EXPECT_STREQ(why, "codegen hash 12345678 != host 54f08be2");
    // Rebuilt sound: a backend of its own, the first one still registered beside it.
    fs::remove(path);
    fs::copy_file(BIOS_TEST_MODULE_OK, path);
    const PsxBiosBackend* second = load(why, sizeof why);
    ASSERT_NE(second, nullptr) << why;
    // The file has the same contents as the first, so a different address shows that a second copy
    // was loaded and the first was not handed back.
    EXPECT_NE(second, first);
    EXPECT_TRUE(registered(first));
    EXPECT_TRUE(registered(second));
}

// Last: it fills the registry for the rest of the process.
TEST_F(BiosModuleTest, AModuleThatFindsTheRegistryFullIsUnloaded)
{
    // Static because the backends are registered by address and are never taken out again; locals
    // would leave the registry pointing at dead stack memory after the test.
    static PsxBiosImage images[PSX_BIOS_REGISTRY_MAX];
    static PsxBiosBackend fillers[PSX_BIOS_REGISTRY_MAX];
    // Earlier tests may have used some places already, so a full set is offered. Registrations
    // beyond the last free place must leave the count at the maximum, which the assertion after
    // the loop checks.
    for (uint32_t i = 0; i < PSX_BIOS_REGISTRY_MAX; ++i) {
        images[i] = {0, 0, 0, 0, 0, kImageBytes, 0xF1000 + i, 0, "", "FILLER", 0};
        fillers[i] = {&images[i], builtin_dispatch, builtin_dispatch_call, nullptr, 0, nullptr, 0};
        psx_bios_register(&fillers[i]);
    }
    ASSERT_EQ(psx_bios_registry_seeded_count(), uint32_t(PSX_BIOS_REGISTRY_MAX));
    char why[128] = {};
    EXPECT_EQ(psx_bios_module_load(BIOS_TEST_MODULE_OK, why, sizeof why), nullptr);
    EXPECT_STREQ(why, "backend registry full");
    // The module itself is sound and fails only at registration, so it has to be unloaded at that
    // late point too. The copies the previous test left loaded came from another path and do not
    // count here.
    EXPECT_EQ(overlay_test::loaded_copy(BIOS_TEST_MODULE_OK), "");
}

}  // namespace

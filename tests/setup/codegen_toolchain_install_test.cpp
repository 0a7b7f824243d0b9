// The toolchain zip's integrity check, the update check and repair note callbacks, and the link
// and containment rules of the install.
#include "setup/setup_fixtures.h"

#include <string>

#include "psx/hash.h"

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Adds a digest helper to the shared host fixture, so a test can pin a release record to the exact
// bytes it has just made.
class SetupToolchainInstall : public SetupHostTest {
protected:
    // Gives the SHA-256 of the bytes as 64 lower-case hex digits. The tests compare whole error
    // messages that contain this text, so the letter case matters.
    static std::string hex_digest(const std::string& bytes)
    {
        uint8_t d[32];
        psx_sha256_compute(bytes.data(), bytes.size(), d);
        // Each snprintf writes two digits and a terminator, and the next one overwrites that
        // terminator. The last pair goes to hex[62] and hex[63], which leaves the final terminator
        // in hex[64].
        char hex[65];
        for (int i = 0; i < 32; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        return hex;
    }
};

TEST_F(SetupToolchainInstall, ZipDigestDecidesBeforeAnythingIsUsed)
{
    // Larger than one 64 KiB read, and not a multiple of it.
    std::string bytes;
    // 200000 bytes are three full 64 KiB reads (196608) plus a last one of 3392. The very first
    // byte is zero, so a check that treated the contents as text would stop at once.
    for (int i = 0; i < 200000; ++i)
        bytes += char(i * 7);
    const fs::path zip = tmp.path / "cmake-clang-v1-linux-x64.zip";
    write_file(zip, bytes);
    const std::string digest = hex_digest(bytes);
    // A well-formed digest of the right length, so the refusal comes from the comparison and not
    // from a malformed value.
    const std::string other(64, 'a');
    // The records are given pointers from c_str(), so digest and other are named locals that live
    // as long as the records do.
    const codegen::ToolchainRelease good{"http://127.0.0.1:1", "Org/Repo", "v1.0.14", "cmake-clang-v1-linux-x64.zip",
                                         digest.c_str()};
    const codegen::ToolchainRelease bad{"http://127.0.0.1:1", "Org/Repo", "v1.0.14", "cmake-clang-v1-linux-x64.zip",
                                        other.c_str()};
    const codegen::ToolchainRelease none{"", "", "v1.0.14", "cmake-clang-v1-linux-x64.zip", ""};
    // With two 64-digit digests the download message is 264 characters long. A 256-byte buffer
    // would cut it and the full comparison below would fail.
    char err[512] = "";
    EXPECT_EQ(codegen::toolchain_zip_verify_with(good, zip.c_str(), 0, err, sizeof err), 1);
    EXPECT_STREQ(err, "");

    // The third argument picks the wording. With 1 the zip counts as downloaded and the text
    // advises another try; with 0 it counts as picked by the user and the text names the right
    // asset and its release page.
    EXPECT_EQ(codegen::toolchain_zip_verify_with(bad, zip.c_str(), 1, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "The downloaded build tools failed the integrity check (SHA-256 " + digest +
                                    ", expected " + other + "). Nothing was installed. Check your connection and try "
                                                            "again.");
    EXPECT_EQ(codegen::toolchain_zip_verify_with(bad, zip.c_str(), 0, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "This zip is not the expected build tools package (SHA-256 " + digest + ", expected " +
                                    other +
                                    "). Nothing was installed. Use cmake-clang-v1-linux-x64.zip from "
                                    "http://127.0.0.1:1/Org/Repo/releases/tag/v1.0.14.");

    EXPECT_EQ(codegen::toolchain_zip_verify_with(good, (tmp.path / "missing.zip").c_str(), 0, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "Cannot read the build tools zip: " + (tmp.path / "missing.zip").string());
    // On Linux a folder can be opened for reading and only the read fails, so a successful open
    // must not be taken as a readable zip.
    EXPECT_EQ(codegen::toolchain_zip_verify_with(good, tmp.path.c_str(), 0, err, sizeof err), 0) << "a folder";

    // An empty digest has to mean refusal. If it meant "nothing to compare", a build without a
    // configured digest would accept any zip.
    EXPECT_EQ(codegen::toolchain_zip_verify_with(none, zip.c_str(), 0, err, sizeof err), 0)
        << "no configured digest, nothing passes";
    EXPECT_NE(std::string(err).find("Nothing was installed."), std::string::npos);

    // This build's record: the tag and the Linux asset, and no digest unless one was configured.
    const codegen::ToolchainRelease& built = codegen::toolchain_release();
    EXPECT_STREQ(built.tag, "v1.0.14");
    EXPECT_STREQ(built.asset, "cmake-clang-v1-linux-x64.zip");
    // A build configured with a full 64-digit digest skips this step; for every other build even
    // the variant without a record argument must refuse.
    if (std::string(built.sha256).size() != 64) {
        EXPECT_EQ(codegen::toolchain_zip_verify_or_fail(zip.c_str(), 1, err, sizeof err), 0);
    }
}

// A zip of folder's contents (modes kept), made with Python's zipfile module.
void zip_folder(const fs::path& folder, const fs::path& zip)
{
    // Names are stored relative to the folder, so the folder itself does not appear in the zip.
    // Only files are written, which means empty directories are lost.
    const std::string script =
        "import os, sys, zipfile\n"
        "src, dst = sys.argv[1], sys.argv[2]\n"
        "with zipfile.ZipFile(dst, 'w') as z:\n"
        "    for base, dirs, files in os.walk(src):\n"
        "        for f in files:\n"
        "            p = os.path.join(base, f)\n"
        "            z.write(p, os.path.relpath(p, src))\n";
    // With -c Python puts "-c" in sys.argv[0], so the folder is argv[1] and the zip argv[2].
    const char* argv[] = {"python3", "-c", script.c_str(), folder.c_str(), zip.c_str(), nullptr};
    int code = 1;
    // The return value tells whether the command ran, and code holds its exit status, so both are
    // checked. A failed ASSERT here leaves only this helper; the calling test carries on without a
    // usable zip.
    ASSERT_EQ(codegen::run_cmdline_wait(argv, &code), 1);
    ASSERT_EQ(code, 0);
}

// Pack files as a zip carries them: scripts only, cmake and clang running the system's.
void pack_files(const fs::path& root, const char* version)
{
    // exec with "$@" passes the arguments on unchanged and hands back the real tool's exit status.
    // Tests that need a linking compiler therefore depend on clang and ld.lld in /usr/bin.
    write_script(root / "bin" / "cmake", "exec /usr/bin/cmake \"$@\"\n");
    write_script(root / "bin" / "clang", "exec /usr/bin/clang \"$@\"\n");
    write_script(root / "bin" / "ld.lld", "exec /usr/bin/ld.lld \"$@\"\n");
    // A null version leaves the file out, which is how a pack of unknown version is made.
    if (version)
        write_file(root / "talvec-toolchain.json", std::string("{\"version\": \"") + version + "\"}\n");
}

// A set makes the comparison independent of directory order. Dot entries are included and links
// are listed by their own name, so comparing the whole set also catches leftovers.
std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST_F(SetupToolchainInstall, InstallFromZipsFlatAndWrapped)
{
    const fs::path root = tmp.path / "proj";
    make_project_root(root);
    // The project root is a process-wide buffer that the install code reads, so it must be filled
    // before the first install.
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
    const fs::path cache = tmp.path / "home" / ".local/share/talvec/toolchains/cmake-clang-v1";
    // The folder field is the directory name expected in the cache, which can differ from the
    // version written in the pack.
    struct Case {
        const char* name;
        const char* version;
        bool wrapped;
        const char* folder;
    };
    // The slash in "1.0/14" becomes an underscore, so a version cannot add a path level. "latest"
    // would collide with the link of that name and falls back to "offline", as a missing version
    // does. The last two cases share that folder, so the fourth installs over an existing one.
    const Case cases[] = {
        {"flat", "1.0.13", false, "1.0.13"},
        {"wrapped in one folder", "1.0/14", true, "1.0_14"},
        {"no version file", nullptr, false, "offline"},
        {"version latest", "latest", true, "offline"},
    };
    for (const Case& c : cases) {
        const fs::path src = tmp.path / "src" / c.folder;
        fs::remove_all(tmp.path / "src");
        // The wrapped form puts the pack one level down, so the zip holds cmake-clang-v1/bin/cmake
        // instead of bin/cmake. Both must end up as bin/cmake directly under the version folder.
        pack_files(c.wrapped ? src / "cmake-clang-v1" : src, c.version);
        const fs::path zip = tmp.path / "pack.zip";
        fs::remove(zip);
        zip_folder(src, zip);
        std::vector<float> steps;
        // The lambda captures nothing so that it converts to a plain function pointer; the vector
        // reaches it through the user argument.
        auto progress = [](void* user, float f, const char*) { static_cast<std::vector<float>*>(user)->push_back(f); };
        char err[256] = "";
        ASSERT_EQ(codegen::host_install_toolchain_from_zip(zip.c_str(), progress, &steps, err, sizeof err), 1)
            << c.name << ": " << err;
        const fs::path dest = cache / c.folder;
        EXPECT_TRUE(fs::is_regular_file(dest / "bin" / "cmake")) << c.name;
        EXPECT_TRUE(fs::is_symlink(cache / "latest")) << c.name;
        EXPECT_EQ(fs::read_symlink(cache / "latest"), dest) << c.name;
        // Each pass finds the folder of the pass before it, so the exact set proves that the older
        // version was removed and that no staging folder stayed behind.
        EXPECT_EQ(names_in(cache), (std::set<std::string>{"latest", c.folder})) << c.name << ": older installs go";
        EXPECT_EQ(fs::path(codegen::g_cli_toolchain_bin), dest / "bin") << c.name;
        // root/toolchain is a link to dest, so this reads a file that really lies inside the
        // installed pack.
        EXPECT_EQ(read_file(root / "toolchain" / ".velmora-bin"), (dest / "bin").string() + "\n") << c.name;
        EXPECT_EQ(fs::read_symlink(root / "toolchain"), dest) << c.name << ": the project follows the new pack";
        // front() and back() need a non-empty vector, so these lines rely on the install having
        // reported progress at least once.
        EXPECT_EQ(steps.front(), 0.45f);
        EXPECT_EQ(steps.back(), 0.92f);
    }
    EXPECT_TRUE(fs::is_symlink(root / "toolchain")) << "the project's toolchain entry links the pack";

    // Dot entries of the cache stay through a cleanup.
    fs::create_directories(cache / ".keep");
    fs::remove_all(tmp.path / "src");
    pack_files(tmp.path / "src", "1.0.14");
    zip_folder(tmp.path / "src", tmp.path / "last.zip");
    char err[256] = "";
    ASSERT_EQ(codegen::host_install_toolchain_from_zip((tmp.path / "last.zip").c_str(), nullptr, nullptr, err,
                                                       sizeof err),
              1)
        << err;
    // The "offline" folder from the last case is gone while ".keep" survives: cleanup removes old
    // versions but passes over names that start with a dot.
    EXPECT_EQ(names_in(cache), (std::set<std::string>{".keep", "latest", "1.0.14"}));
}

TEST_F(SetupToolchainInstall, InstallRefusesWhatIsNoPack)
{
    const fs::path cache = tmp.path / "home" / ".local/share/talvec/toolchains/cmake-clang-v1";
    char err[256] = "";
    write_file(tmp.path / "src" / "readme.txt", "no tools here");
    // This zip extracts without trouble, so the refusal comes from the look for bin/cmake
    // afterwards. By then files have been unpacked, which is why the staging folder is checked as
    // well.
    zip_folder(tmp.path / "src", tmp.path / "empty.zip");
    EXPECT_EQ(codegen::host_install_toolchain_from_zip((tmp.path / "empty.zip").c_str(), nullptr, nullptr, err,
                                                       sizeof err),
              0);
    EXPECT_STREQ(err, "Toolchain zip missing bin/cmake.");
    EXPECT_FALSE(fs::exists(cache / ".staging-host")) << "the staging folder is cleared";

    // A member climbing out of the staging folder is never written there.
    {
        pack_files(tmp.path / "evil", "1.0.14");
        const fs::path evil_zip = tmp.path / "evil.zip";
        zip_folder(tmp.path / "evil", evil_zip);
        // Mode 'a' adds the climbing member to an otherwise complete pack, so a missing bin/cmake
        // cannot be what stops it.
        const char* add[] = {"python3", "-c",
                             "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'a') as z: z.writestr('../../escaped.txt', 'x')\n",
                             evil_zip.c_str(), nullptr};
        int code = 1;
        ASSERT_EQ(codegen::run_cmdline_wait(add, &code), 1);
        ASSERT_EQ(code, 0);
        // The result is left unchecked on purpose: refusing the whole zip and skipping the one
        // member are both acceptable, as long as nothing lands outside.
        codegen::host_install_toolchain_from_zip(evil_zip.c_str(), nullptr, nullptr, err, sizeof err);
        // From cache/.staging-host, "../../escaped.txt" leads to the parent of the cache. The next
        // line covers a climb of just one level.
        EXPECT_FALSE(fs::exists(cache.parent_path() / "escaped.txt"));
        EXPECT_FALSE(fs::exists(cache / "escaped.txt"));
    }

    write_file(tmp.path / "junk.zip", "not a zip at all");
    EXPECT_EQ(codegen::host_install_toolchain_from_zip((tmp.path / "junk.zip").c_str(), nullptr, nullptr, err,
                                                       sizeof err),
              0);
    // rfind with position 0 matches only at the start of the text, so the test does not depend on
    // which exit code tar gives.
    EXPECT_EQ(std::string(err).rfind("Failed to extract toolchain zip (tar exit ", 0), 0u) << err;

    EXPECT_EQ(codegen::host_install_toolchain_from_zip((tmp.path / "none.zip").c_str(), nullptr, nullptr, err,
                                                       sizeof err),
              0);
    EXPECT_EQ(std::string(err), "Toolchain zip not found: " + (tmp.path / "none.zip").string());

    // Without HOME the cache path cannot be worked out. This comes last because the earlier steps
    // need it, and it uses a zip that exists so that "not found" cannot be the reason.
    codegen::env_set("HOME", "");
    EXPECT_EQ(codegen::host_install_toolchain_from_zip((tmp.path / "empty.zip").c_str(), nullptr, nullptr, err,
                                                       sizeof err),
              0);
    EXPECT_STREQ(err, "Cannot resolve shared toolchain directory.");
}

// posix_spawn takes the child's environment explicitly. Passing this one hands on PATH, which env
// needs to find python3.
extern "C" char** environ;

// A free loopback port (nothing listens on it once this returns).
int free_port()
{
    // The address is zeroed, so the bind asks for port 0 and the kernel picks a free one;
    // getsockname then reads back which port that was.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A connect succeeds as soon as something listens on the port, even before the connection is
// accepted. That makes it a cheap readiness probe that sends no request.
bool port_answers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Python's static file server on 127.0.0.1, serving dir, for the life of the object.
struct LoopbackServer {
    // Zero means no child was started. The destructor must not pass it to kill, because kill(0,
    // ...) signals the caller's whole process group.
    pid_t pid = 0;
    int port = 0;
    explicit LoopbackServer(const fs::path& dir)
    {
        // The port is chosen here and given on the command line, so the test knows it without
        // reading the server's output.
        port = free_port();
        const std::string p = std::to_string(port);
        // posix_spawn does not search PATH, so env is started by its full path and looks up
        // python3 itself.
        const char* argv[] = {"/usr/bin/env", "python3", "-m", "http.server", "--bind", "127.0.0.1", p.c_str(),
                              "--directory", dir.c_str(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Output and error both go to /dev/null, which keeps the server's request log out of the
        // test output.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&fa);
        // The spawn returns before Python is listening, so this polls up to 500 times with 10 ms
        // pauses, about five seconds. Running out of tries is not reported here, so the test has
        // to check the port itself.
        for (int i = 0; i < 500 && pid && !port_answers(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Waiting after the signal reaps the child and makes sure the server has ended before the
    // folder it serves is removed.
    ~LoopbackServer()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    }
};

TEST_F(SetupToolchainInstall, DownloadFromALoopbackServer)
{
    const fs::path root = tmp.path / "proj";
    make_project_root(root);
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
    const fs::path cache = tmp.path / "home" / ".local/share/talvec/toolchains/cmake-clang-v1";
    fs::create_directories(tmp.path / "tmp");
    // A private TMPDIR makes leftovers visible: whatever a download fails to clean up would show
    // in this folder.
    codegen::env_set("TMPDIR", (tmp.path / "tmp").c_str());
    // The folders mirror the download address: server address, repository, releases/download, tag,
    // asset.
    const fs::path site = tmp.path / "site", asset_dir = site / "Org/Repo/releases/download/v1.0.14";
    pack_files(tmp.path / "src", "1.0.14");
    fs::create_directories(asset_dir);
    zip_folder(tmp.path / "src", asset_dir / "cmake-clang-v1-linux-x64.zip");
    // Taken from the finished file, because a zip stores file times and its bytes differ from run
    // to run.
    const std::string digest = hex_digest(read_file(asset_dir / "cmake-clang-v1-linux-x64.zip"));
    const std::string other(64, '0');

    LoopbackServer server(site);
    ASSERT_TRUE(port_answers(server.port));
    const std::string address = "http://127.0.0.1:" + std::to_string(server.port);
    char err[256] = "";

    const codegen::ToolchainRelease tampered{address.c_str(), "Org/Repo", "v1.0.14", "cmake-clang-v1-linux-x64.zip",
                                             other.c_str()};
    EXPECT_EQ(codegen::toolchain_download_and_install_with(tampered, nullptr, nullptr, err, sizeof err), 0);
    // Only the start is compared, since the full 264-character message does not fit the 256-byte
    // buffer.
    EXPECT_EQ(std::string(err).rfind("The downloaded build tools failed the integrity check (SHA-256 " + digest, 0),
              0u)
        << err;
    EXPECT_FALSE(fs::exists(cache / "latest")) << "nothing was installed";

    // The digest is the right one and only the tag has no folder on the server, so the failure
    // must come from the download. Curl exits with 22 when it is told to fail on HTTP errors.
    const codegen::ToolchainRelease missing{address.c_str(), "Org/Repo", "v9", "cmake-clang-v1-linux-x64.zip",
                                            digest.c_str()};
    EXPECT_EQ(codegen::toolchain_download_and_install_with(missing, nullptr, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "Toolchain download failed (curl exit 22). Check network / curl.") << "HTTP 404";

    const codegen::ToolchainRelease good{address.c_str(), "Org/Repo", "v1.0.14", "cmake-clang-v1-linux-x64.zip",
                                         digest.c_str()};
    ASSERT_EQ(codegen::toolchain_download_and_install_with(good, nullptr, nullptr, err, sizeof err), 1) << err;
    EXPECT_TRUE(fs::is_regular_file(cache / "1.0.14" / "bin" / "cmake"));
    EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.14");
    // This also covers the two failed attempts above, which must clean up just as the successful
    // one does.
    EXPECT_TRUE(fs::is_empty(tmp.path / "tmp")) << "the download folder is removed";

    // The port was free a moment ago and nothing listens on it, so the connection is refused,
    // which is exit code 7 in curl.
    const int closed = free_port();
    const std::string down = "http://127.0.0.1:" + std::to_string(closed);
    const codegen::ToolchainRelease offline{down.c_str(), "Org/Repo", "v1.0.14", "cmake-clang-v1-linux-x64.zip",
                                            digest.c_str()};
    EXPECT_EQ(codegen::toolchain_download_and_install_with(offline, nullptr, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "Toolchain download failed (curl exit 7). Check network / curl.") << "server down";

    // The folder named here is never created, so no program is found through PATH. It comes last
    // because other commands depend on PATH, and it uses the good record so that the missing curl
    // is the only obstacle.
    codegen::env_set("PATH", (tmp.path / "empty").c_str());
    EXPECT_EQ(codegen::toolchain_download_and_install_with(good, nullptr, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "Toolchain download failed (curl exit 1). Check network / curl.") << "no curl";
    EXPECT_TRUE(fs::is_empty(tmp.path / "tmp"));
}

TEST_F(SetupToolchainInstall, EnsureInTheWizardsOrder)
{
    char err[256] = "";
    // Runs before the project root is set, since that check has to come ahead of any search or
    // download.
    EXPECT_EQ(codegen::host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Project root is not available.");
    const fs::path root = tmp.path / "proj";
    make_project_root(root);
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
    fs::create_directories(tmp.path / "tmp");
    codegen::env_set("TMPDIR", (tmp.path / "tmp").c_str());
    std::vector<std::string> texts;
    auto progress = [](void* user, float, const char* text) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
    };

    // Not ready, nothing to install, no download allowed.
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 0);
    // The first argument is the mode: 0 forbids a download, 1 allows one if no pack is ready, and
    // 2 asks for an update even when one is.
    EXPECT_EQ(codegen::host_ensure_toolchain_with_progress(0, nullptr, err, sizeof err, progress, &texts), 0);
    EXPECT_STREQ(err, "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                      "TALVEC_TOOLCHAIN_DIR.");
    EXPECT_EQ(texts, (std::vector<std::string>{"Checking for an existing portable toolchain…",
                                               "Repairing broken toolchain cache if needed…"}));

    // A picked zip that is not the configured package (this build has no digest) installs nothing.
    pack_files(tmp.path / "src", "1.0.14");
    zip_folder(tmp.path / "src", tmp.path / "picked.zip");
    EXPECT_EQ(codegen::host_ensure_toolchain_with_progress(0, (tmp.path / "picked.zip").c_str(), err, sizeof err,
                                                           nullptr, nullptr),
              0);
    EXPECT_NE(std::string(err).find("Nothing was installed."), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(tmp.path / "home" / ".local/share/talvec/toolchains/cmake-clang-v1/latest"));

    // A pack set up by hand is ready at once, and the update check and note follow.
    codegen::env_set("TALVEC_TOOLCHAIN_DIR", (tmp.path / "src").c_str());
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 1);
    texts.clear();
    // A download is allowed here, yet the ready pack ends the job before the first progress
    // report, so texts stays empty.
    EXPECT_EQ(codegen::host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, progress, &texts), 1);
    EXPECT_TRUE(texts.empty());
    char installed[64], latest[64];
    // The pack says "1.0.14" and the tag "v1.0.14". The leading v does not count, so the versions
    // are equal and no update is offered.
    EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 0);
    EXPECT_STREQ(installed, "1.0.14");
    EXPECT_EQ(codegen::host_toolchain_repair_note(), nullptr);
}

// The wizard's build-tools step at launcher start and its job over an installed pack: a pack whose
// compiler no longer links is cleared with a note, an older pack offers the update, and an accepted
// update that cannot download leaves the working pack in place.
TEST_F(SetupToolchainInstall, WizardRunOverAnInstalledPack)
{
    const fs::path root = tmp.path / "proj";
    make_project_root(root);
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
    fs::create_directories(tmp.path / "tmp");
    codegen::env_set("TMPDIR", (tmp.path / "tmp").c_str());
    const fs::path cache = tmp.path / "home" / ".local/share/talvec/toolchains/cmake-clang-v1";
    pack_files(tmp.path / "src", "1.0.9");
    zip_folder(tmp.path / "src", tmp.path / "pack.zip");
    std::vector<std::string> texts;
    auto progress = [](void* user, float, const char* text) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
    };
    char err[256] = "", installed[64] = "", latest[64] = "";

    // An earlier install whose compiler has since stopped linking.
    ASSERT_EQ(codegen::host_install_toolchain_from_zip((tmp.path / "pack.zip").c_str(), nullptr, nullptr, err,
                                                       sizeof err),
              1)
        << err;
    // Only the installed copy is broken. The zip still holds the working script, so the same file
    // can serve as the repair further down.
    write_script(cache / "1.0.9" / "bin" / "clang", "exit 1\n");
    // The readiness check does the clearing itself: it finds the compiler failing, removes the
    // link and leaves the note. It must therefore run before the note is read.
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 0);
    // An ASSERT, because the next line builds a std::string from this pointer and that must not be
    // done with null.
    ASSERT_NE(codegen::host_toolchain_repair_note(), nullptr);
    const std::string note = codegen::host_toolchain_repair_note();
    EXPECT_NE(note.find("Download the build tools again"), std::string::npos) << note;
    // symlink_status looks at the link itself. A plain exists() follows it and would also return
    // false for a dangling link that was still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "latest"))) << "the broken pack is no longer offered";
    EXPECT_EQ(codegen::host_ensure_toolchain_with_progress(0, nullptr, err, sizeof err, progress, &texts), 0);
    EXPECT_STREQ(err, "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                      "TALVEC_TOOLCHAIN_DIR.");
    EXPECT_EQ(codegen::host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, progress, &texts), 0);
    EXPECT_NE(std::string(err).find("nothing can be downloaded"), std::string::npos)
        << "this build has no release address: " << err;

    // Installed again, the older pack is below the default minimum; with the minimum lowered it is
    // ready, the note is gone and the update is offered.
    fs::remove_all(cache);
    ASSERT_EQ(codegen::host_install_toolchain_from_zip((tmp.path / "pack.zip").c_str(), nullptr, nullptr, err,
                                                       sizeof err),
              1)
        << err;
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 0);
    // The minimum is inclusive, so a pack of exactly 1.0.9 is accepted. Nothing in the pack
    // changes between the two readiness checks.
    codegen::env_set("TALVEC_TOOLCHAIN_MIN_VERSION", "1.0.9");
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 1);
    EXPECT_EQ(codegen::host_toolchain_repair_note(), nullptr);
    EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 1);
    EXPECT_STREQ(installed, "1.0.9");
    EXPECT_STREQ(latest, "v1.0.14");

    // The user accepts: mode 2 does not stop at the ready pack, and a failed download or a refused
    // zip keeps it.
    texts.clear();
    EXPECT_EQ(codegen::host_ensure_toolchain_with_progress(2, nullptr, err, sizeof err, progress, &texts), 0);
    EXPECT_NE(std::string(err).find("nothing can be downloaded"), std::string::npos) << err;
    EXPECT_EQ(texts, (std::vector<std::string>{"Preparing toolchain update…", "Downloading the build tools again…"}));
    EXPECT_EQ(codegen::host_ensure_toolchain_with_progress(2, (tmp.path / "pack.zip").c_str(), err, sizeof err,
                                                           nullptr, nullptr),
              0);
    EXPECT_NE(std::string(err).find("Nothing was installed."), std::string::npos) << err;
    // Both links must still name the old version; an update that dropped them before its new pack
    // was verified would leave the project without tools.
    EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.9");
    EXPECT_EQ(fs::read_symlink(root / "toolchain"), cache / "1.0.9");
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 1);
    EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 1);
    EXPECT_EQ(codegen::host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 1)
        << "a job without the update accepts the ready pack";
}

TEST_F(SetupToolchainInstall, UpdateCheckComparesThePackWithThePinnedTag)
{
    const fs::path root = tmp.path / "proj", pack = tmp.path / "pack";
    make_project_root(root);
    // A cmake that does nothing is enough, since the update check compares versions and this test
    // never asks whether the pack is ready.
    write_script(pack / "bin" / "cmake", "exit 0\n");
    codegen::env_set("TALVEC_TOOLCHAIN_DIR", pack.c_str());
    char installed[64], latest[64];
    EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 0)
        << "no project root";
    EXPECT_STREQ(latest, "v1.0.14");
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
    struct Case {
        const char* version;  // null: no version file
        int update;
        const char* shown;
    };
    const Case cases[] = {{"v1.0.14", 0, "v1.0.14"}, {"1.0.9", 1, "1.0.9"}, {"1.0.14.1", 0, "1.0.14.1"},
                          {nullptr, 0, ""}};
    for (const Case& c : cases) {
        // Removes the previous case's file, so the null case really finds none.
        fs::remove(pack / "talvec-toolchain.json");
        if (c.version)
            write_file(pack / "talvec-toolchain.json", std::string("{\"version\": \"") + c.version + "\"}");
        EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest),
                  c.update)
            << (c.version ? c.version : "none");
        EXPECT_STREQ(installed, c.shown);
    }
    // An older pack again, so a result of 0 can only come from the skip setting.
    write_file(pack / "talvec-toolchain.json", "{\"version\": \"1.0.9\"}");
    codegen::env_set("TALVEC_TOOLCHAIN_SKIP_UPDATE", "1");
    // Cleared first to prove that the call fills in the latest tag even when the check is skipped.
    latest[0] = '\0';
    EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 0);
    EXPECT_STREQ(latest, "v1.0.14");
    // The value "0" switches the setting off, so it is the value that counts and not the mere
    // presence of the variable.
    codegen::env_set("TALVEC_TOOLCHAIN_SKIP_UPDATE", "0");
    EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 1);

    EXPECT_EQ(codegen::host_toolchain_repair_note(), nullptr);
    // Writes straight into the shared buffer behind the note. The getter returns null while the
    // buffer is empty and its text otherwise.
    std::snprintf(codegen::g_tc_repair_note, sizeof codegen::g_tc_repair_note, "note");
    EXPECT_STREQ(codegen::host_toolchain_repair_note(), "note");
}

TEST_F(SetupToolchainInstall, ContainmentAndLinks)
{
    struct Case {
        const char* path;
        const char* dir;
        int want;
    };
    // A folder is under itself, with or without a trailing slash. "/a/bc" shares the letters of
    // "/a/b" but not the whole path part, and "/a/b/../c" resolves to "/a/c", so both are outside.
    // Case matters, "/" contains "/x", and an empty string on either side gives 0.
    const Case cases[] = {{"/a/b/c", "/a/b", 1}, {"/a/b", "/a/b/", 1}, {"/a/bc", "/a/b", 0}, {"/a/b/../c", "/a/b", 0},
                          {"/A/b", "/a", 0},     {"/x", "/", 1},       {"", "/a", 0},        {"/a", "", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(codegen::path_is_under_dir(c.path, c.dir), c.want) << c.path << " in " << c.dir;

    const fs::path target = tmp.path / "packs" / "1.0.14", link = tmp.path / "cache" / "latest";
    write_file(target / "keep.txt", "k");
    // A target that does not exist is refused, so no link is left pointing at nothing.
    EXPECT_EQ(codegen::junction_dir(link.c_str(), (tmp.path / "none").c_str()), 0);
    ASSERT_EQ(codegen::junction_dir(link.c_str(), target.c_str()), 1);
    EXPECT_TRUE(fs::is_symlink(link));
    const fs::path second = tmp.path / "packs" / "1.0.15";
    fs::create_directories(second);
    // The link already exists here, so this call has to replace it. Deleting through the link
    // instead of removing the link itself would wipe the old pack, and keep.txt is there to show
    // that.
    ASSERT_EQ(codegen::junction_dir(link.c_str(), second.c_str()), 1);
    EXPECT_EQ(fs::read_symlink(link), second);
    EXPECT_TRUE(fs::exists(target / "keep.txt")) << "replacing the link leaves its old target alone";
}

}  // namespace

/*
 * Runs a TURN server as a child process for the lifetime of one object and reads back its log. The
 * constructor makes a scratch directory, picks a port, spawns the server and polls until it
 * answers. Any early return leaves running() false, so a test has to check that before using
 * port(). The destructor stops the child, then deletes the directory that log() and allocations()
 * read.
 */
#include "turn_fixture.h"

#include "psx/rnet_local_addr.h"
#include "psx/rnet_stun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace turn_fixture {

TurnServer::TurnServer(const std::string& auth_secret)
{
    // mkdtemp writes the unique suffix into this buffer, so it must be a writable array.
    char tmpl[] = "/tmp/velmora-turn-XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    dir_ = tmpl;
    int port = rnet_udp_find_free_port(34780, 64);
    if (port < 0)
        return;
    port_ = uint16_t(port);
    std::vector<std::string> args = {"turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port_), "--allow-loopback-peers",
                                     "--no-tls", "--no-dtls", "--no-cli", "--realm=velmora.test",
                                     "--min-port=49152", "--max-port=49999",
                                     "--log-file=" + dir_ + "/turn.log", "--simple-log", "--no-stdout-log",
                                     "--pidfile=" + dir_ + "/turn.pid", "--userdb=" + dir_ + "/turndb", "-v"};
    if (auth_secret.empty()) {
        args.push_back("--lt-cred-mech");
        args.push_back("--user=u:p");
    } else {
        args.push_back("--use-auth-secret");
        args.push_back("--static-auth-secret=" + auth_secret);
    }
    // argv points into the strings of args, so it is built after the last push_back; a later one
    // could reallocate args and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "turnserver", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // A failed spawn may leave pid_ unspecified; -1 keeps the destructor from signalling an
        // unrelated process.
        pid_ = -1;
        return;
    }
    // Ready once it answers a Binding request.
    RNetExternalIpv4Config cfg{"127.0.0.1", port_, 200};
    for (int i = 0; i < 50 && !ready_; ++i) {
        uint32_t a = 0;
        uint16_t p = 0;
        ready_ = stun_binding_discover(&cfg, nullptr, &a, &p) == 0;
    }
}

TurnServer::~TurnServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Reaps the child and makes sure it has exited before its directory is removed.
        waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string TurnServer::log() const
{
    // A missing log reads as an empty string, so allocations() then returns 0.
    std::ifstream in(dir_ + "/turn.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int TurnServer::allocations() const
{
    std::string text = log();
    int n = 0;
    for (size_t at = text.find("ALLOCATE processed, success"); at != std::string::npos;
         at = text.find("ALLOCATE processed, success", at + 1))
        ++n;
    return n;
}

}  // namespace turn_fixture

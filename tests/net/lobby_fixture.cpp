/*
 * Provides what the lobby tests run against: a throwaway certificate authority with server
 * certificates on disk, and a lobby_server child process on loopback. The certificates are written
 * as PEM files into a temporary directory, and their paths go to the server as arguments and to
 * the client through an environment variable. The child's standard output runs through a pipe to a
 * reader thread, which stores whole lines under a mutex. The tests wait on those lines, and the
 * constructor learns the port from them.
 */
#include "lobby_fixture.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to the child, which so inherits the
// environment of the test.
extern char** environ;

namespace lobby_fixture {

TempDir::TempDir()
{
    // A writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/velmora_lobby_XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // With an error code the removal does not throw on a file system error, which must not happen
    // in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

// The certificate needs its public key by now, as the "hash" key identifier is computed from it.
// For a self-signed certificate, issuer and cert are the same.
void add_ext(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("bad certificate extension");
    // The certificate takes its own copy, so the extension is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The days count from now and may be negative: -1 becomes -86400 seconds, which is yesterday. The
// caller still has to set the issuer, add extensions, sign and free the result.
X509* new_cert(EVP_PKEY* key, const char* common_name, long serial, int from_days, int to_days)
{
    X509* cert = X509_new();
    // Version numbers start at zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), long(from_days) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), long(to_days) * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    return cert;
}

// With a key, both go into one file, certificate first; a null key writes the certificate alone.
void write_pem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    PEM_write_X509(f, cert);
    if (key)
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

}  // namespace

TestCa::TestCa(const std::string& dir, const std::string& name) : dir_(dir)
{
    EVP_PKEY* key = new_key();
    X509* cert = new_cert(key, name.c_str(), 1, -1, 365);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, cert, NID_subject_key_identifier, "hash");
    X509_sign(cert, key, EVP_sha256());
    cert_file_ = dir + "/" + name + ".pem";
    write_pem(cert_file_, cert, nullptr);
    key_ = key;
    cert_ = cert;
}

TestCa::~TestCa()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
    X509_free(static_cast<X509*>(cert_));
}

std::string TestCa::issue(const std::string& name, const std::string& ip, int from_days, int to_days) const
{
    // Shared by all authorities and raised before use, so the first certificate gets 101 and none
    // repeats a serial.
    static long serial = 100;
    auto* ca_cert = static_cast<X509*>(cert_);
    EVP_PKEY* key = new_key();
    X509* cert = new_cert(key, name.c_str(), ++serial, from_days, to_days);
    X509_set_issuer_name(cert, X509_get_subject_name(ca_cert));
    add_ext(cert, ca_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, ca_cert, NID_ext_key_usage, "serverAuth");
    // A client that dials an IP address checks it against this entry, so name serves only as
    // common name and file name.
    add_ext(cert, ca_cert, NID_subject_alt_name, ("IP:" + ip).c_str());
    // Needs the subject key identifier that the constructor gave the authority; without it the
    // extension cannot be built and add_ext throws.
    add_ext(cert, ca_cert, NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers the extensions too.
    X509_sign(cert, static_cast<EVP_PKEY*>(key_), EVP_sha256());
    const std::string path = dir_ + "/" + name + ".pem";
    write_pem(path, cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return path;
}

TestPki& test_pki()
{
    // Built once and never deleted, so the files stay in place while the process runs. The
    // variable is set before any caller gets the object.
    static TestPki* pki = [] {
        auto* p = new TestPki;
        setenv("RNET_TLS_CA_FILE", p->ca.cert_file().c_str(), 1);
        return p;
    }();
    return *pki;
}

// A failed start does not throw but returns early, which is why the tests check running() first.
LobbyServer::LobbyServer(const std::vector<std::string>& args)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> all = {LOBBY_SERVER_EXE, "--bind", "127.0.0.1", "--port", "0"};
    // The caller's arguments follow the defaults, so a later "--port 443" has to win over "--port
    // 0".
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    const int rc = posix_spawn(&pid_, LOBBY_SERVER_EXE, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held this end, the reader would never see the end of the output and the
    // join in the destructor would hang.
    close(p[1]);
    out_ = p[0];
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    reader_ = std::thread([this] { read_lines(); });
    if (!wait_line("listening on", 20000))
        return;
    // "listening on ADDRESS:PORT ...", on 127.0.0.1 unless the arguments bind another address.
    for (const auto& line : lines()) {
        const size_t at = line.find("listening on ");
        // The text "listening on " has 13 characters, so the search starts at the address and
        // finds the colon before the port.
        const size_t colon = at == std::string::npos ? at : line.find(':', at + 13);
        if (colon != std::string::npos)
            port_ = uint16_t(std::atoi(line.c_str() + colon + 1));
    }
}

// The order matters: the child's end closes its side of the pipe, that ends the reader, and only
// then may the descriptor be closed.
LobbyServer::~LobbyServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (reader_.joinable())
        reader_.join();
    if (out_ >= 0)
        close(out_);
}

std::string LobbyServer::url(const char* scheme, const char* path) const
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
}

void LobbyServer::read_lines()
{
    char buf[4096];
    std::string partial;
    for (;;) {
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        partial.append(buf, size_t(n));
        std::lock_guard<std::mutex> lock(mutex_);
        // Stores finished lines only. After "a\nbc", "a" is stored and "bc" waits for the next
        // read.
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
            lines_.push_back(partial.substr(0, nl));
        changed_.notify_all();
    }
}

bool LobbyServer::wait_line(const std::string& text, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Starts at the first line, so a match that arrived before the call counts as well. The
    // position is kept between wakeups, so no line is searched twice.
    size_t checked = 0;
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        for (; checked < lines_.size(); ++checked)
            if (lines_[checked].find(text) != std::string::npos)
                return true;
        return false;
    });
}

std::vector<std::string> LobbyServer::lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

}  // namespace lobby_fixture

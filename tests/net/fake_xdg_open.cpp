// Stands in for xdg-open in the sign-in tests: records its arguments, then opens the page the way a
// browser would (one plain HTTP GET of an http://IPv4:port/path URL), so the test server's
// identity-provider page completes the sign-in.
//   FAKE_XDG_OPEN_LOG    file the arguments are appended to ("argc N" and one "arg X" line each)
//   FAKE_XDG_OPEN_FETCH  "0": do not fetch (the user never finishes in the browser)
//   FAKE_XDG_OPEN_EXIT   exit status (default 0)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool fetch(const std::string& url)
{
    if (url.compare(0, 7, "http://") != 0)
        return false;
    const size_t slash = url.find('/', 7);
    const std::string hostport = url.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    const size_t colon = hostport.rfind(':');
    const std::string host = hostport.substr(0, colon);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(colon == std::string::npos ? 80 : std::atoi(hostport.c_str() + colon + 1)));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return false;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + hostport + "\r\nConnection: close\r\n\r\n";
    bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    std::string answer;
    char buf[1024];
    for (ssize_t n; ok && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, size_t(n));
    close(fd);
    return ok && answer.compare(0, 12, "HTTP/1.1 200") == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* log = std::getenv("FAKE_XDG_OPEN_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "argc %d\n", argc - 1);
            for (int i = 1; i < argc; ++i)
                std::fprintf(f, "arg %s\n", argv[i]);
            std::fclose(f);
        }
    }
    const char* fetch_flag = std::getenv("FAKE_XDG_OPEN_FETCH");
    if (argc > 1 && !(fetch_flag && std::strcmp(fetch_flag, "0") == 0) && !fetch(argv[1]))
        return 4;
    const char* exit_code = std::getenv("FAKE_XDG_OPEN_EXIT");
    return exit_code ? std::atoi(exit_code) : 0;
}

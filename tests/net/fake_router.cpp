/*
 * The constructor opens the sockets the options ask for and starts one thread, and that thread
 * does all the answering. Its loop polls the sockets and handles one datagram or connection at a
 * time, so a slow HTTP client holds up the other protocols. Each handler stores what it received
 * under mu_ before replying, and the getters copy those records out under the same lock. Options
 * and the HTTP port are fixed before the thread starts, so they are read without locking. The
 * destructor wakes the thread through a pipe, joins it and then closes the descriptors.
 */
#include "fake_router.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace fake_router {

namespace {

// Returns a bound UDP socket that the caller must close, or -1 with nothing left open.
int udp_bound(const char* address, uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Walks the CRLF-separated lines and returns the first match, ignoring case in the name. An absent
// header and an empty one both give an empty string.
std::string header_value(const std::string& head, const char* name)
{
    const size_t n = std::strlen(name);
    for (size_t pos = 0; pos < head.size();) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        // The length test keeps the colon lookup inside the current line. With name "ST", the line
        // "ST: ssdp:all" has its colon at pos + 2 and yields "ssdp:all", while "HOST: x" fails
        // because the comparison starts at the line's first character.
        if (end - pos > n && strncasecmp(head.c_str() + pos, name, n) == 0 && head[pos + n] == ':') {
            size_t v = pos + n + 1;
            while (v < end && head[v] == ' ')
                ++v;
            return head.substr(v, end - v);
        }
        pos = end + 2;
    }
    return {};
}

// Content-Length counts the body's bytes, and Connection: close matches loop(), which closes each
// connection after a single exchange.
std::string http_response(int status, const std::string& body)
{
    const char* reason = status == 200 ? "OK" : "Internal Server Error";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string soap_envelope(const std::string& inner)
{
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           inner + "</s:Body></s:Envelope>\r\n";
}

void send_all(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
        // that has already hung up into an error return; without it SIGPIPE could end the whole
        // test process.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

}  // namespace

// Both arguments go in unescaped, so they must already be valid XML text. Results can be
// concatenated to form Options::services.
std::string service(const std::string& type, const std::string& control_url)
{
    return "<service><serviceType>" + type + "</serviceType><serviceId>urn:upnp-org:serviceId:conn</serviceId>" +
           "<SCPDURL>/scpd.xml</SCPDURL><controlURL>" + control_url + "</controlURL><eventSubURL>/evt</eventSubURL>" +
           "</service>";
}

// Any failure returns early with running_ still false and no thread started. The object is still
// fully constructed, so the destructor runs and closes whatever was opened.
Router::Router(Options options) : opt_(std::move(options))
{
    if (pipe2(stop_, O_CLOEXEC) != 0)
        return;
    if (opt_.ssdp) {
        ssdp_ = udp_bound("0.0.0.0", 1900);
        ip_mreq m{};
        inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
        // Joining on the loopback interface makes searches multicast over lo arrive here; the
        // socket is bound to the wildcard address so that datagrams sent to the group address
        // match it.
        inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
        if (ssdp_ < 0 || setsockopt(ssdp_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
            return;
    }
    if (opt_.natpmp && (natpmp_ = udp_bound(kGateway, 5351)) < 0)
        return;
    // The forger uses the same port on a different address, so only the source address tells its
    // datagrams from the real ones. It only sends and is not polled in loop().
    if (opt_.natpmp_forged_first && (forger_ = udp_bound("127.0.0.1", 5351)) < 0)
        return;
    http_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(http_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, kGateway, &a.sin_addr);
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back for
    // origin() and location().
    socklen_t len = sizeof a;
    if (http_ < 0 || bind(http_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(http_, 8) != 0 ||
        getsockname(http_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    http_port_ = ntohs(a.sin_port);
    running_ = true;
    thread_ = std::thread([this] { loop(); });
}

Router::~Router()
{
    // The order matters: the byte ends loop(), join waits for any handler in progress, and only
    // then are the descriptors closed, since the thread uses them until it exits.
    if (thread_.joinable()) {
        char c = 0;
        (void)!write(stop_[1], &c, 1);
        thread_.join();
    }
    for (int fd : {ssdp_, http_, natpmp_, forger_, stop_[0], stop_[1]})
        if (fd >= 0)
            close(fd);
}

std::string Router::origin() const { return std::string("http://") + kGateway + ":" + std::to_string(http_port_); }

std::string Router::location() const { return origin() + opt_.location_path; }

std::vector<std::string> Router::searches() const
{
    std::lock_guard<std::mutex> g(mu_);
    return searches_;
}

std::vector<HttpCall> Router::calls() const
{
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
}

std::vector<std::vector<uint8_t>> Router::natpmp_requests() const
{
    std::lock_guard<std::mutex> g(mu_);
    return natpmp_requests_;
}

std::string Router::description() const
{
    std::string base = opt_.url_base.empty() ? "" : "<URLBase>" + opt_.url_base + "</URLBase>";
    return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
           "<minor>0</minor></specVersion>" +
           base +
           "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
           "<friendlyName>Test router</friendlyName><deviceList><device>"
           "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device>"
           "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList>" +
           opt_.services + "</serviceList></device></deviceList></device></deviceList></device></root>\r\n";
}

void Router::loop()
{
    for (;;) {
        // poll skips negative descriptors and reports no events for them, so a disabled service
        // needs no special case here.
        pollfd p[4] = {{stop_[0], POLLIN, 0}, {http_, POLLIN, 0}, {ssdp_, POLLIN, 0}, {natpmp_, POLLIN, 0}};
        if (poll(p, 4, 1000) < 0)
            continue;
        // The stop byte is never read out of the pipe, so it stays visible both here and to the
        // wait inside serve_http().
        if (p[0].revents)
            return;
        if (p[1].revents & POLLIN) {
            int fd = accept4(http_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                serve_http(fd);
                close(fd);
            }
        }
        if (p[2].revents & POLLIN)
            answer_ssdp();
        if (p[3].revents & POLLIN)
            answer_natpmp();
    }
}

// Any non-empty datagram counts as a search and gets a reply; neither the method nor the search
// target is checked. The ST value is echoed into ST and USN, so the client sees the target it
// asked for.
void Router::answer_ssdp()
{
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(ssdp_, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0)
        return;
    std::string text(buf, size_t(n));
    {
        std::lock_guard<std::mutex> g(mu_);
        searches_.push_back(text);
    }
    std::string st = header_value(text, "ST");
    std::string reply = !opt_.ssdp_reply.empty()
                            ? opt_.ssdp_reply
                            : "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nEXT:\r\nST: " + st +
                                  "\r\nUSN: uuid:0f0e0d0c-0001::" + st + "\r\nSERVER: test/1.0 UPnP/1.0\r\nLOCATION: " +
                                  location() + "\r\n\r\n";
    sendto(ssdp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
}

void Router::answer_natpmp()
{
    uint8_t buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(natpmp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0)
        return;
    {
        std::lock_guard<std::mutex> g(mu_);
        natpmp_requests_.emplace_back(buf, buf + n);
    }
    if (forger_ >= 0) {
        const uint8_t forged_address[12] = {0, 128, 0, 0, 0, 0, 0, 9, 6, 6, 6, 6};
        const uint8_t forged_refusal[16] = {0, 129, 0, 3};
        if (n == 2)
            sendto(forger_, forged_address, sizeof forged_address, 0, reinterpret_cast<sockaddr*>(&from), len);
        else
            sendto(forger_, forged_refusal, sizeof forged_refusal, 0, reinterpret_cast<sockaddr*>(&from), len);
        // The pause lets the forged datagram reach the client ahead of the real answer.
        usleep(2000);
    }
    // A two-byte request with version 0 and opcode 0 asks for the public address, which fills
    // bytes 8 to 11 of the answer.
    if (n == 2 && buf[0] == 0 && buf[1] == 0) {
        uint8_t a[12] = {0, 128, 0, 0, 0, 0, 0, 9};
        std::memcpy(a + 8, opt_.natpmp_public, 4);
        sendto(natpmp_, a, sizeof a, 0, reinterpret_cast<sockaddr*>(&from), len);
        return;
    }
    // Only the 12-byte UDP mapping request (opcode 1) is served; anything else stays unanswered,
    // though it has been recorded.
    if (n != 12 || buf[0] != 0 || buf[1] != 1)
        return;
    std::vector<uint8_t> r = opt_.natpmp_mapping_raw;
    if (r.empty()) {
        // A lifetime of zero in bytes 8 to 11 asks for removal, which is answered with external
        // port 0.
        const bool remove = buf[8] == 0 && buf[9] == 0 && buf[10] == 0 && buf[11] == 0;
        const uint16_t mapped = remove ? 0 : opt_.natpmp_mapped_port;
        // Fields are big-endian, and the internal port and lifetime are echoed from the request.
        // Mapped port 40000 is 0x9C40, so bytes 10 and 11 become 0x9C and 0x40.
        r = {0, 129, uint8_t(opt_.natpmp_result >> 8), uint8_t(opt_.natpmp_result), 0, 0, 0, 9, buf[4], buf[5],
             uint8_t(mapped >> 8), uint8_t(mapped), buf[8], buf[9], buf[10], buf[11]};
    }
    sendto(natpmp_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
}

void Router::serve_http(int fd)
{
    std::string in;
    // The deadline bounds how long a stalled client can block the thread; the short poll below
    // makes the loop check it regularly.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t head_end = std::string::npos;
    size_t want = 0;
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        in.append(buf, size_t(n));
        // The total is fixed once, when the blank line first appears. With the blank line's
        // CRLFCRLF at offset 100 and Content-Length 20, want is 124; without the header strtoul
        // yields 0 and want is 104.
        if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos)
            want = head_end + 4 + std::strtoul(header_value(in.substr(0, head_end + 2), "Content-Length").c_str(),
                                               nullptr, 10);
        if (head_end != std::string::npos && in.size() >= want)
            break;
    }
    // An incomplete head is neither recorded nor answered. A body cut short by the deadline or a
    // hangup still goes on with what arrived.
    if (head_end == std::string::npos)
        return;
    HttpCall call;
    const std::string head = in.substr(0, head_end + 2);
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    call.method = head.substr(0, sp1);
    call.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    call.soap_action = header_value(head, "SOAPAction");
    call.body = in.substr(head_end + 4);
    {
        std::lock_guard<std::mutex> g(mu_);
        calls_.push_back(call);
    }
    // The order sets precedence: a reset path wins over a raw response, and a raw response over
    // the normal handling of any method.
    if (opt_.reset_paths.count(call.path)) {
        // Lingering for zero seconds makes the close in loop() send a reset instead of an orderly
        // shutdown.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return;
    }
    if (auto it = opt_.raw.find(call.path); it != opt_.raw.end()) {
        send_all(fd, it->second);
        return;
    }
    if (call.method == "GET") {
        send_all(fd, call.path == opt_.location_path ? http_response(200, description())
                                                     : http_response(404, "not found"));
        return;
    }
    const std::string& a = call.soap_action;
    // Matching from "#" through the closing quote demands the whole action name, so
    // "#AddPortMappingX" is not taken for AddPortMapping. An unquoted SOAPAction matches nothing
    // and gets the 500 fault.
    auto action_is = [&](const char* name) { return a.find(std::string("#") + name + "\"") != std::string::npos; };
    if (action_is("AddPortMapping")) {
        send_all(fd, opt_.add_mapping_status == 200
                         ? http_response(200, soap_envelope("<u:AddPortMappingResponse xmlns:u=\"x\"/>"))
                         : http_response(opt_.add_mapping_status,
                                         soap_envelope("<s:Fault><faultcode>s:Client</faultcode></s:Fault>")));
    } else if (action_is("GetExternalIPAddress")) {
        send_all(fd, http_response(200, soap_envelope("<u:GetExternalIPAddressResponse xmlns:u=\"x\"><NewExternalIPAddress>" +
                                                      opt_.external_ip +
                                                      "</NewExternalIPAddress></u:GetExternalIPAddressResponse>")));
    } else if (action_is("DeletePortMapping")) {
        // The hold waits on the stop pipe instead of sleeping, so the destructor need not sit out
        // the delay. If stopped meanwhile, the connection closes without a response.
        pollfd stop{stop_[0], POLLIN, 0};
        if (opt_.delete_hold_ms > 0 && poll(&stop, 1, opt_.delete_hold_ms) != 0)
            return;
        send_all(fd, http_response(200, soap_envelope("<u:DeletePortMappingResponse xmlns:u=\"x\"/>")));
    } else {
        send_all(fd, http_response(500, soap_envelope("<s:Fault/>")));
    }
}

}  // namespace fake_router

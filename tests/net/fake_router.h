// A home router for one test, inside the test's own network namespace: an SSDP responder on
// 239.255.255.250:1900 over the loopback multicast route, the IGD device description and SOAP
// control over HTTP on the veth gateway 10.99.0.1, and NAT-PMP on 10.99.0.1:5351. It records every
// search, HTTP call and NAT-PMP request it gets.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fake_router {

constexpr const char* kGateway = "10.99.0.1";

// One <service> element of the description.
std::string service(const std::string& type, const std::string& control_url);

struct Options {
    bool ssdp = true;
    bool natpmp = false;
    std::string services;       // <service> elements of the WAN connection device
    std::string url_base;       // URLBase text, empty for none
    std::string location_path = "/desc/root.xml";
    std::string ssdp_reply;     // whole SSDP answer; empty: a normal one naming the location
    std::string external_ip = "203.0.113.7";
    int add_mapping_status = 200;
    // Whole raw HTTP responses by request path, and paths answered by a connection reset.
    std::map<std::string, std::string> raw;
    std::set<std::string> reset_paths;
    uint8_t natpmp_public[4] = {198, 51, 100, 20};
    uint16_t natpmp_mapped_port = 40000;
    uint16_t natpmp_result = 0;
    std::vector<uint8_t> natpmp_mapping_raw;  // replaces the mapping answer when not empty
    // Before each NAT-PMP answer, a forged one from another address (127.0.0.1:5351).
    bool natpmp_forged_first = false;
    int delete_hold_ms = 0;  // DeletePortMapping is answered only after this long
};

struct HttpCall {
    std::string method;
    std::string path;
    std::string soap_action;
    std::string body;
};

class Router {
public:
    explicit Router(Options options);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    bool running() const { return running_; }
    uint16_t http_port() const { return http_port_; }
    std::string origin() const;    // "http://10.99.0.1:port"
    std::string location() const;  // origin + location path
    std::vector<std::string> searches() const;
    std::vector<HttpCall> calls() const;
    std::vector<std::vector<uint8_t>> natpmp_requests() const;

private:
    void loop();
    void serve_http(int fd);
    void answer_ssdp();
    void answer_natpmp();
    std::string description() const;

    Options opt_;
    int ssdp_ = -1;
    int http_ = -1;
    int natpmp_ = -1;
    int forger_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t http_port_ = 0;
    bool running_ = false;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> searches_;
    std::vector<HttpCall> calls_;
    std::vector<std::vector<uint8_t>> natpmp_requests_;
};

}  // namespace fake_router

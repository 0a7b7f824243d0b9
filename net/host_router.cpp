// The home router's formats as the port job speaks them: SSDP answers, the IGD device description,
// SOAP request bodies, NAT-PMP messages, HTTP responses, URLs and the default gateway.
#include "host_port_internal.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Builds and parses router messages in buffers the caller owns, keeping no state between calls.
// For UPnP, the location found in an SSDP answer serves as the base for the control URL in the
// device description, and the service type found there goes into the SOAP body. NAT-PMP needs the
// gateway, read from the routing table, and fixed-size binary messages. Parsers and builders with
// a result answer 1 or 0; rnet_hr_default_gateway and local_ip_toward are the two that ask the
// system.
constexpr size_t kServiceElementMax = 2047;
constexpr size_t kOriginMax = 255;

// WAN connection services in the order they are preferred.
constexpr const char* kServicePreference[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

// Copies at most size - 1 bytes and terminates; 1 when nothing was cut.
int copy_cut(char* out, size_t size, const char* text, size_t length)
{
    if (!out || size == 0)
        return 0;
    // One byte is kept for the terminator: "abcdef" into 4 bytes becomes "abc" with the answer 0.
    // Callers that accept cut text ignore the answer.
    size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return n == length ? 1 : 0;
}

// Works byte by byte, so neither alignment nor the host's byte order matters: 0x12, 0x34 gives
// 0x1234.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

}  // namespace

extern "C" {

int rnet_hr_ssdp_location(const char* response, char* out, size_t size)
{
    if (!response || !out || size == 0)
        return 0;
    out[0] = '\0';
    for (const char* line = response; *line;) {
        const char* end = std::strchr(line, '\n');
        size_t len = end ? size_t(end - line) : std::strlen(line);
        // Bounded by the line's length, so a line without a colon does not pick up one from a
        // later line.
        const char* colon = static_cast<const char*>(std::memchr(line, ':', len));
        // The name must fill exactly the first eight characters, in any letter case; "LOCATION:"
        // matches, a longer header name that contains it does not.
        if (colon && colon - line == 8 && strncasecmp(line, "location", 8) == 0) {
            const char* v = colon + 1;
            const char* stop = line + len;
            while (v < stop && (*v == ' ' || *v == '\t'))
                ++v;
            while (stop > v && (stop[-1] == ' ' || stop[-1] == '\t' || stop[-1] == '\r' || stop[-1] == '\n'))
                --stop;
            copy_cut(out, size, v, size_t(stop - v));
            // The first such header decides. When its value is empty the answer is 0 and later
            // lines are not looked at.
            return out[0] ? 1 : 0;
        }
        if (!end)
            break;
        line = end + 1;
    }
    return 0;
}

// A plain text search rather than an XML parser. The tag must be followed directly by '>', so an
// element with attributes is passed over, and the text comes back with entities undecoded and
// spaces kept. An empty element answers 1 with empty text, which is why callers also test the
// first character.
int rnet_hr_xml_text(const char* xml, const char* tag, char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    if (!xml || !tag || !*tag)
        return 0;
    const size_t tag_len = std::strlen(tag);
    for (const char* p = std::strstr(xml, tag); p; p = std::strstr(p + 1, tag)) {
        // The test for the start of the text also protects the p[-1] reads below.
        if (p == xml || p[tag_len] != '>')
            continue;
        // Directly after '<', or after '<' and a namespace prefix ending in ':'.
        bool opens = p[-1] == '<';
        if (!opens && p[-1] == ':') {
            // Walks back over the prefix: in "<u:controlURL>" it passes 'u' and reaches '<', so
            // the tag opens. In "</u:controlURL>" it meets '/' first and the match is rejected, as
            // is an empty prefix.
            for (const char* q = p - 2; q >= xml; --q) {
                if (*q == '<') {
                    opens = q < p - 2;
                    break;
                }
                if (*q == '/' || *q == ' ' || *q == '>' || *q == ':')
                    break;
            }
        }
        if (!opens)
            continue;
        const char* text = p + tag_len + 1;
        // Stops at the next "</", whichever element that closes, so the function suits elements
        // that hold text and no children.
        const char* close = std::strstr(text, "</");
        if (!close)
            return 0;
        copy_cut(out, size, text, size_t(close - text));
        return 1;
    }
    return 0;
}

// Resolves a URL against the base's origin and directory. With the base path /a/desc.xml, "ctl"
// becomes /a/ctl and "/ctl" stays /ctl, both behind the base's scheme, host and port.
int rnet_hr_absolute_url(const char* url, const char* base, char* out, size_t size)
{
    if (!url || !out || size == 0)
        return 0;
    const char* scheme_end = base ? std::strstr(base, "://") : nullptr;
    if (std::strstr(url, "://") || !scheme_end)
        return copy_cut(out, size, url, std::strlen(url));
    const char* path = std::strchr(scheme_end + 3, '/');
    size_t origin_len = path ? size_t(path - base) : std::strlen(base);
    if (origin_len > kOriginMax)
        origin_len = kOriginMax;
    std::string_view origin(base, origin_len);
    std::string_view dir = "/";
    if (url[0] != '/' && path) {
        // path itself begins with a slash, so a last slash is found in any case; for /desc.xml the
        // directory is "/".
        const char* last = std::strrchr(path, '/');
        dir = std::string_view(path, size_t(last - path) + 1);
    }
    char joined[2048];
    int n = url[0] == '/' ? std::snprintf(joined, sizeof joined, "%.*s%s", int(origin.size()), origin.data(), url)
                          : std::snprintf(joined, sizeof joined, "%.*s%.*s%s", int(origin.size()), origin.data(),
                                          int(dir.size()), dir.data(), url);
    // A URL that does not fit is reported as a failure and cleared, because a cut one would
    // address something else.
    if (n < 0 || size_t(n) >= sizeof joined || !copy_cut(out, size, joined, size_t(n))) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

// Preference is the outer loop and document order the inner one, so WANIPConnection:2 wins even
// when it is listed after WANIPConnection:1. On success control_url is absolute and service_type
// holds the matched name.
int rnet_hr_igd_control_url(const char* description, const char* location, char* control_url, size_t url_size,
                            char* service_type, size_t type_size)
{
    if (control_url && url_size)
        control_url[0] = '\0';
    if (service_type && type_size)
        service_type[0] = '\0';
    if (!description || !control_url || !url_size || !service_type || !type_size)
        return 0;
    char base[512];
    // A missing or empty URLBase falls back to the address the description was fetched from.
    if (!rnet_hr_xml_text(description, "URLBase", base, sizeof base) || !base[0])
        copy_cut(base, sizeof base, location ? location : "", location ? std::strlen(location) : 0);
    char element[kServiceElementMax + 1];
    for (const char* wanted : kServicePreference) {
        for (const char* p = std::strstr(description, "<service>"); p; p = std::strstr(p + 1, "<service>")) {
            const char* body = p + 9;
            const char* end = std::strstr(body, "</service>");
            size_t len = end ? size_t(end - body) : std::strlen(body);
            // Searching a copy of one element keeps the lookups inside it; otherwise a service
            // without a controlURL would take that of the next service. Content past 2047 bytes is
            // not seen.
            copy_cut(element, sizeof element, body, len);
            char type[128];
            char ctl[512];
            if (!rnet_hr_xml_text(element, "serviceType", type, sizeof type) || std::strcmp(type, wanted) != 0)
                continue;
            if (!rnet_hr_xml_text(element, "controlURL", ctl, sizeof ctl) || !ctl[0])
                continue;
            if (!rnet_hr_absolute_url(ctl, base, control_url, url_size))
                return 0;
            copy_cut(service_type, type_size, type, std::strlen(type));
            return 1;
        }
    }
    return 0;
}

// pairs alternates names and values, so it holds 2 * pair_count pointers, and a null entry counts
// as empty text. Values are inserted verbatim, so the caller supplies them already fit for XML.
// The answer is 1 only when the whole envelope fits.
int rnet_hr_soap_body(const char* service_type, const char* action, const char* const* pairs, int pair_count,
                      char* out, size_t size)
{
    if (!service_type || !action || !out || size == 0 || pair_count < 0 || (pair_count > 0 && !pairs))
        return 0;
    out[0] = '\0';
    size_t used = 0;
    auto add = [&](int n) {
        // snprintf returns the length it wanted, so a value equal to the space left already means
        // a cut: with 10 bytes left, 10 characters have no room for the terminator. used therefore
        // stays below size and size - used cannot wrap.
        if (n < 0 || size_t(n) >= size - used)
            return false;
        used += size_t(n);
        return true;
    };
    if (!add(std::snprintf(out, size,
                           "<?xml version=\"1.0\"?>\r\n"
                           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                           "<s:Body><u:%s xmlns:u=\"%s\">",
                           action, service_type)))
        return (out[0] = '\0'), 0;
    for (int i = 0; i < pair_count; ++i) {
        const char* name = pairs[2 * i] ? pairs[2 * i] : "";
        const char* value = pairs[2 * i + 1] ? pairs[2 * i + 1] : "";
        if (!add(std::snprintf(out + used, size - used, "<%s>%s</%s>", name, value, name)))
            return (out[0] = '\0'), 0;
    }
    if (!add(std::snprintf(out + used, size - used, "</u:%s></s:Body></s:Envelope>\r\n", action)))
        return (out[0] = '\0'), 0;
    return 1;
}

int rnet_hr_gateway_from_route(const char* table, char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    if (!table)
        return 0;
    // Starting at the first line break skips the table's heading line.
    const char* line = std::strchr(table, '\n');
    while (line) {
        ++line;
        const char* end = std::strchr(line, '\n');
        std::string_view l(line, end ? size_t(end - line) : std::strlen(line));
        char iface[32], dest[32], gw[32];
        char copy[256];
        // A terminated copy keeps sscanf from reading on into the next line when this one has too
        // few columns.
        copy_cut(copy, sizeof copy, l.data(), l.size());
        // A zero destination marks a default route. One whose gateway is zero as well names no
        // router, so the search goes on.
        if (std::sscanf(copy, "%31s %31s %31s", iface, dest, gw) == 3 && std::strcmp(dest, "00000000") == 0 &&
            std::strcmp(gw, "00000000") != 0) {
            char* stop = nullptr;
            // For the text "0100000A" the low byte is 0x0A, so the octets come out as 10, 0, 0 and
            // 1.
            unsigned long v = std::strtoul(gw, &stop, 16);
            if (stop && *stop == '\0' && std::strlen(gw) <= 8) {
                // The kernel prints the address in memory order, so the first octet is the low byte.
                int n = std::snprintf(out, size, "%lu.%lu.%lu.%lu", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                                      (v >> 24) & 0xFF);
                if (n > 0 && size_t(n) < size)
                    return 1;
                out[0] = '\0';
                return 0;
            }
        }
        line = end;
    }
    return 0;
}

int rnet_hr_default_gateway(char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    FILE* f = std::fopen("/proc/net/route", "re");
    if (!f)
        return 0;
    char table[16384];
    // One read fills at most 16383 bytes, leaving room for the terminator the parser relies on;
    // routes beyond that are not seen.
    size_t n = std::fread(table, 1, sizeof table - 1, f);
    std::fclose(f);
    table[n] = '\0';
    return rnet_hr_gateway_from_route(table, out, size);
}

// Fills all 12 bytes in network order: a lifetime of 3600 s is 0x0E10 and ends the message as 00
// 00 0E 10.
void rnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime_s)
{
    if (!out)
        return;
    out[0] = 0x00;  // version
    out[1] = 0x01;  // map UDP
    out[2] = 0x00;
    out[3] = 0x00;
    put_be16(out + 4, internal_port);
    put_be16(out + 6, external_port);
    out[8] = uint8_t(lifetime_s >> 24);
    out[9] = uint8_t(lifetime_s >> 16);
    out[10] = uint8_t(lifetime_s >> 8);
    out[11] = uint8_t(lifetime_s);
}

// Operation 129 is the reply to request 1. A refusal answers 0 but still stores the router's code
// in result, while a malformed message leaves result untouched, so a caller that presets it can
// tell the two apart.
int rnet_hr_natpmp_parse_mapping(const uint8_t* data, size_t length, uint16_t* external_port, uint16_t* result)
{
    if (!data || length < 16 || data[0] != 0 || data[1] != 129)
        return 0;
    uint16_t code = be16(data + 2);
    if (result)
        *result = code;
    if (code != 0)
        return 0;
    if (external_port)
        *external_port = be16(data + 10);
    return 1;
}

// Operation 0x80 is the reply to request 0, and a nonzero result code is refused. The address
// stands at byte 8, after the router's time counter.
int rnet_hr_natpmp_parse_address(const uint8_t* data, size_t length, char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    if (!data || length < 12 || data[0] != 0x00 || data[1] != 0x80 || data[2] != 0x00 || data[3] != 0x00)
        return 0;
    int n = std::snprintf(out, size, "%u.%u.%u.%u", data[8], data[9], data[10], data[11]);
    if (n < 0 || size_t(n) >= size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

// body points into the response and is not terminated, so it must be used with body_length. The
// answer is 1 even when no blank line has been seen; the body is then empty.
int rnet_hr_http_split(const char* response, size_t length, uint32_t* status, const char** body, size_t* body_length)
{
    if (status)
        *status = 0;
    if (body)
        *body = response + (response ? length : 0);
    if (body_length)
        *body_length = 0;
    // Twelve bytes is the length of "HTTP/1.1 200", the shortest start that carries a full status
    // code.
    if (!response || length < 12 || std::memcmp(response, "HTTP/", 5) != 0)
        return 0;
    const char* space = static_cast<const char*>(std::memchr(response, ' ', length));
    uint32_t code = 0;
    // The limit on code stops the loop after six significant digits, so a long run of digits
    // cannot overflow it.
    if (space)
        for (const char* p = space + 1; p < response + length && std::isdigit(static_cast<unsigned char>(*p)) &&
                                        code < 100000;
             ++p)
            code = code * 10 + uint32_t(*p - '0');
    if (status)
        *status = code;
    size_t start = length;
    if (const void* crlf = memmem(response, length, "\r\n\r\n", 4))
        start = size_t(static_cast<const char*>(crlf) - response) + 4;
    else if (const void* lf = memmem(response, length, "\n\n", 2))
        start = size_t(static_cast<const char*>(lf) - response) + 2;
    if (body)
        *body = response + start;
    if (body_length)
        *body_length = length - start;
    return 1;
}

// After the scheme, "router:5000/d.xml" gives the host "router", port 5000 and path "/d.xml";
// "router" alone gives port 80 and path "/". Empty hosts, empty ports and port 0 are refused.
int url_parts(const char* url, char* host, uint16_t* port, char* path)
{
    if (host)
        host[0] = '\0';
    if (path)
        path[0] = '\0';
    if (port)
        *port = 0;
    if (!url || !host || !port || !path || std::strncmp(url, "http://", 7) != 0)
        return 0;
    const char* h = url + 7;
    const char* slash = std::strchr(h, '/');
    size_t hostpart = slash ? size_t(slash - h) : std::strlen(h);
    // The search ends at the first slash, so a colon in the path is not taken for the port
    // separator.
    const char* colon = static_cast<const char*>(std::memchr(h, ':', hostpart));
    size_t host_len = colon ? size_t(colon - h) : hostpart;
    uint32_t p = 80;
    if (colon) {
        p = 0;
        const char* q = colon + 1;
        if (q == h + hostpart)
            return 0;
        for (; q < h + hostpart; ++q) {
            // Testing p before multiplying keeps it at 655359 or less, far from overflow; the
            // check after the loop catches the values above 65535.
            if (!std::isdigit(static_cast<unsigned char>(*q)) || p > 65535)
                return 0;
            p = p * 10 + uint32_t(*q - '0');
        }
        if (p > 65535)
            return 0;
    }
    copy_cut(host, 128, h, host_len);
    copy_cut(path, 512, slash ? slash : "/", slash ? std::strlen(slash) : 1);
    *port = uint16_t(p);
    return host[0] && p != 0 ? 1 : 0;
}

int local_ip_toward(const char* host, char* out)
{
    if (!out)
        return 0;
    out[0] = '\0';
    sockaddr_in to{};
    if (!host || rnet_os_resolve_sockaddr(host, 9, &to) != 0)
        return 0;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0)
        return 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Connecting a UDP socket sends nothing; it only picks the route and so the source address.
    int ok = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
             getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
             inet_ntop(AF_INET, &local.sin_addr, out, 48) != nullptr;
    // Closed before the result is examined, so success and failure both give the descriptor back.
    close(s);
    if (!ok)
        out[0] = '\0';
    return ok ? 1 : 0;
}

}  // extern "C"

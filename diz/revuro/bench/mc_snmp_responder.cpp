// The canned SNMP responder: one poll loop over one UDP socket, as the canned DIZ
// responder's is over its connections. Each datagram is read as BER (every length checked
// against the bytes received): a message of version 1 (SNMPv2c) in the community, a
// GetRequest-PDU of one variable binding naming sysName.0. The answer is the same message
// laid out again as a GetResponse-PDU carrying the request's identifier and the fixed
// OCTET STRING. It reads only what it needs and is a benchmark's peer, not an agent.
#include "mc_snmp_responder.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

#include "mc_snmp_side.h"

namespace mcbench {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSequence = 0x30, kInteger = 0x02, kOctets = 0x04, kNull = 0x05, kOid = 0x06, kGet = 0xA0,
                  kResponse = 0xA2;
// 1.3.6.1.2.1.1.5.0 in BER.
constexpr uint8_t kSysNameOid[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00};

// One TLV read from [at, end): its tag and where its contents lie. False when the
// bytes do not hold it (lengths in short form or in one or two bytes).
struct Reader {
    const uint8_t *at, *end;
    bool next(uint8_t *tag, const uint8_t **body, size_t *len)
    {
        if (end - at < 2)
            return false;
        *tag = at[0];
        size_t n = at[1], head = 2;
        if (n & 0x80) {
            const size_t k = n & 0x7F;
            if (k == 0 || k > 2 || size_t(end - at) < 2 + k)
                return false;
            n = 0;
            for (size_t i = 0; i < k; ++i)
                n = n << 8 | at[2 + i];
            head += k;
        }
        if (size_t(end - at) - head < n)
            return false;
        *body = at + head;
        *len = n;
        at += head + n;
        return true;
    }
    bool expect(uint8_t want, const uint8_t **body, size_t *len)
    {
        uint8_t tag;
        return next(&tag, body, len) && tag == want;
    }
};

// A TLV with contents shorter than 128 bytes (all of the answer's are).
void put(Bytes &out, uint8_t tag, const Bytes &body)
{
    out.push_back(tag);
    out.push_back(uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}
Bytes tlv(uint8_t tag, const uint8_t *p, size_t n)
{
    Bytes b;
    put(b, tag, Bytes(p, p + n));
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The answer to a well-formed GET of sysName.0, or an empty vector.
Bytes answer(const uint8_t *msg, size_t size)
{
    Reader top{msg, msg + size};
    const uint8_t *body, *p;
    size_t len, n;
    if (!top.expect(kSequence, &body, &len))
        return {};
    Reader m{body, body + len};
    if (!m.expect(kInteger, &p, &n) || n != 1 || p[0] != 1)
        return {};
    const uint8_t *community;
    size_t community_len;
    if (!m.expect(kOctets, &community, &community_len) || community_len != strlen(kSnmpCommunity) ||
        memcmp(community, kSnmpCommunity, community_len) != 0)
        return {};
    if (!m.expect(kGet, &body, &len))
        return {};
    Reader pdu{body, body + len};
    const uint8_t *id;
    size_t id_len;
    if (!pdu.expect(kInteger, &id, &id_len) || id_len == 0 || id_len > 4)
        return {};
    if (!pdu.expect(kInteger, &p, &n) || !pdu.expect(kInteger, &p, &n) || !pdu.expect(kSequence, &body, &len))
        return {};
    Reader list{body, body + len};
    if (!list.expect(kSequence, &body, &len) || list.at != list.end)
        return {};
    Reader bind{body, body + len};
    if (!bind.expect(kOid, &p, &n) || n != sizeof kSysNameOid || memcmp(p, kSysNameOid, n) != 0 ||
        !bind.expect(kNull, &p, &n) || n != 0)
        return {};
    static const Bytes zero = tlv(kInteger, reinterpret_cast<const uint8_t *>("\0"), 1);
    static const Bytes varbinds = [] {
        Bytes one;
        put(one, kSequence,
            cat({tlv(kOid, kSysNameOid, sizeof kSysNameOid),
                 tlv(kOctets, reinterpret_cast<const uint8_t *>(kSnmpValue), strlen(kSnmpValue))}));
        Bytes list;
        put(list, kSequence, one);
        return list;
    }();
    Bytes response;
    put(response, kResponse, cat({tlv(kInteger, id, id_len), zero, zero, varbinds}));
    Bytes out;
    put(out, kSequence,
        cat({tlv(kInteger, reinterpret_cast<const uint8_t *>("\1"), 1), tlv(kOctets, community, community_len),
             response}));
    return out;
}

[[noreturn]] void serve(int fd)
{
    uint8_t buf[2048];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            _exit(1);
        }
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n <= 0)
            continue;
        const Bytes out = answer(buf, size_t(n));
        if (!out.empty())
            sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), from_len);
    }
}

} // namespace

pid_t start_snmp_responder(int *port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        perror("mc_bench: the canned SNMP responder's socket");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fd);
        return -1;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        serve(fd);
    }
    close(fd); // bound before the fork: it answers as soon as the child polls
    return pid;
}

} // namespace mcbench

// The floors: our query's command group and net-snmp's GET, as those libraries lay them
// out on this machine (seen with strace: 104 and 42 bytes), written and read by the
// calling thread itself.
#include "mc_floor.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "mc_responder.h"
#include "mc_snmp_side.h"

namespace mcbench {
namespace {

// Copying with memcpy keeps the host's byte order and puts no alignment demand on p, so fields can
// be written straight into a byte buffer.
void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
uint32_t u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

constexpr uint32_t kGroupHeader = 32, kQueryCommand = 72;
// The same handle DizClient's default constructor uses, {0x00010007, {1, 2, 3, 4}}, as a
// little-endian host lays it out: 7, 0, 1, 0 is 0x00010007.
constexpr uint8_t kHandle[20] = {7, 0, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};

bool write_all(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        // A stream socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // closed peer into a failed send instead of a SIGPIPE.
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

DizFloor::DizFloor()
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, "/var/zt/IW/soc/mc/clsrv");
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

DizFloor::~DizFloor()
{
    if (fd_ >= 0)
        close(fd_);
}

bool DizFloor::call()
{
    // The group header (protocol 17, this host's byte order, one command) and a query
    // by handle of the library's length.
    uint8_t m[kGroupHeader + kQueryCommand] = {};
    // The first word is the length of the whole group, 32 + 72 = 104; the answer is framed the
    // same way.
    put32(m, sizeof m);
    m[4] = 17;
    m[5] = 2;
    m[6] = 1;
    put32(m + 8, 0x524D4350);
    m[12] = 0x44;
    m[13] = 0x43;
    put32(m + 16, msg_id_++);
    put32(m + 20, kGroupHeader);
    put32(m + 24, 1);
    put32(m + 28, kGroupHeader);
    uint8_t *cmd = m + kGroupHeader;
    put32(cmd, kQueryCommand);
    put32(cmd + 4, 0x8000000C);
    put32(cmd + 12, 0);
    memcpy(cmd + 32, kHandle, sizeof kHandle);
    if (!write_all(fd_, m, sizeof m))
        return false;
    uint8_t in[4096];
    size_t got = 0;
    // The length word is looked at only once 8 bytes are in. If a 200-byte answer comes as 5 and
    // then 195 bytes, the first test keeps the loop going and the second ends it at 200.
    while (got < 8 || got < u32(in)) {
        const ssize_t r = recv(fd_, in + got, sizeof in - got, 0);
        // An answer longer than the buffer is refused as soon as its length is known, since the
        // loop could never gather it whole.
        if (r <= 0 || (got + size_t(r) >= 8 && u32(in) > sizeof in))
            return false;
        got += size_t(r);
    }
    const uint32_t total = u32(in);
    if (got != total || total < kGroupHeader + 112 || u32(in + 24) != 1)
        return false;
    const uint8_t *rsp = in + u32(in + 28);
    return memcmp(rsp + 56, kHandle, sizeof kHandle) == 0 &&
           memcmp(in + total - 8, kAttrValue, strlen(kAttrValue)) == 0;
}

SnmpFloor::SnmpFloor(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connecting a datagram socket sends nothing: it fixes the peer for send and recv, so success
    // does not show that a responder is there.
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

SnmpFloor::~SnmpFloor()
{
    if (fd_ >= 0)
        close(fd_);
}

bool SnmpFloor::call()
{
    // SEQUENCE { version 1, community, GetRequest { id (4 bytes), 0, 0, { { sysName.0, NULL } } } }
    const uint32_t id = request_id_++ & 0x7FFFFFFF;
    // The lengths count what follows them: 0x28 is 40 of the 42 bytes, 0x1C the 28 from offset 14.
    // The identifier fills offsets 16 to 19; changing any field's size means changing these
    // lengths and the offsets checked in the answer.
    const uint8_t get[42] = {0x30, 0x28, 0x02, 0x01, 0x01, 0x04, 0x05, 'b',  'e',  'n',  'c',  'h',  0xA0, 0x1C,
                             0x02, 0x04, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id),
                             0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06,
                             0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00};
    static_assert(sizeof get == 42);
    if (send(fd_, get, sizeof get, 0) != ssize_t(sizeof get))
        return false;
    uint8_t in[512];
    const ssize_t r = recv(fd_, in, sizeof in, 0);
    const size_t n = strlen(kSnmpValue);
    // The length test comes first, so a failed recv (-1) or a short answer ends the check before
    // any byte is compared.
    return r > 20 + ssize_t(n) && memcmp(in + 16, get + 16, 4) == 0 && in[14] == 0x02 && in[15] == 0x04 &&
           memcmp(in + r - ssize_t(n), kSnmpValue, n) == 0;
}

} // namespace mcbench

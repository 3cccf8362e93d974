// The subsystem's side of a request: keeping the return header the master put in front
// of it, and sending each reply packet to the address in that header from a socket
// made for the one send (a local one, or UDP from a reserved port). Only controller
// reply sockets and IPv4 addresses are valid return addresses.
#include "svc_int.h"

#include <errno.h>
#include <unistd.h>

namespace {

svchdr saved_hdr;

} // namespace

extern "C" {

ZT_EXPORT struct svchdr *svcrrqs_r(const char *packet, struct svchdr *buffer)
{
    if (packet == nullptr || buffer == nullptr)
        return nullptr;
    memcpy(buffer, packet, sizeof *buffer);
    return buffer;
}

ZT_EXPORT struct svchdr *svcrrqs(const char *packet) { return svcrrqs_r(packet, &saved_hdr); }

ZT_EXPORT int svcsrpy(const struct svchdr *hdr, char *reply, int length, int continuation)
{
    if (length != 2 && (length < static_cast<int>(sizeof(svchdr)) || length > SVCPKTMAX))
        return -9011;
    if (hdr == nullptr || reply == nullptr)
        return -9053;
    svc_sockaddr to = {};
    memcpy(&to, hdr->retaddr, sizeof hdr->retaddr);
    svc_sockaddr mine = {};
    int fd;
    if (to.sa.sa_family == AF_UNIX) {
        const size_t n = strnlen(to.un.sun_path, sizeof to.un.sun_path);
        if (n == sizeof to.un.sun_path || strncmp(to.un.sun_path, SVC_UNIX_DIR, strlen(SVC_UNIX_DIR)) != 0 ||
            strstr(to.un.sun_path, "/..") != nullptr)
            return -9032;
        fd = svc_setup_unique_socket(&mine, SOCK_DGRAM, 0, length);
    } else if (to.sa.sa_family == AF_INET) {
        mine.in.sin_family = AF_INET;
        fd = svc_setup_socket(&mine, SOCK_DGRAM, 0, length);
    } else {
        return -9032;
    }
    if (fd < 0)
        return -9053;
    if (length != 2) {
        int16_t c = static_cast<int16_t>(continuation);
        memcpy(reply + offsetof(svchdr, cont), &c, sizeof c);
    }
    int r = svcsendpkt(fd, reply, length, 0, &to, svc_what_sockaddr_size(&to));
    close(fd);
    if (mine.sa.sa_family == AF_UNIX)
        unlink(mine.un.sun_path);
    return r < 0 ? -9053 : 0;
}

} // extern "C"

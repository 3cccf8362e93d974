// A client of this daemon on a socket pair, for the protocol tests: the daemon's end is
// the supplicant's; the test reads what the daemon wrote, one notification at a time.
#ifndef GRSV_SUPP_CLIENT_H
#define GRSV_SUPP_CLIENT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <grsv_supplicant.h>

namespace grsvtest {

struct Client {
    Client()
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        peer = fds[1];
        fcntl(peer, F_SETFL, O_NONBLOCK);
        supplicant = new SSupplicant(fds[0], 0);
    }
    ~Client()
    {
        delete supplicant;
        close(peer);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // The notifications written since the last call, each whole ({u16 type, u16 body
    // length}, body).
    std::vector<std::vector<uint8_t>> notices()
    {
        supplicant->Flush();
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(peer, buf, sizeof buf)) > 0)
            pending.insert(pending.end(), buf, buf + n);
        std::vector<std::vector<uint8_t>> out;
        while (pending.size() >= 4) {
            uint16_t body;
            memcpy(&body, pending.data() + 2, 2);
            if (pending.size() < 4u + body)
                break;
            out.emplace_back(pending.begin(), pending.begin() + 4 + body);
            pending.erase(pending.begin(), pending.begin() + 4 + body);
        }
        return out;
    }

    SSupplicant *supplicant;
    int peer;
    std::vector<uint8_t> pending;
};

inline uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}

inline uint16_t u16(const std::vector<uint8_t> &b, size_t at)
{
    uint16_t v = 0;
    if (at + 2 <= b.size())
        memcpy(&v, b.data() + at, 2);
    return v;
}

// A protocol notification's what-changed bits (tagged fields after a 28-byte head).
inline uint32_t whatChanged(const std::vector<uint8_t> &b)
{
    for (size_t at = 4 + 28; at + 8 <= b.size();) {
        const uint32_t id = u32(b, at), length = u32(b, at + 4);
        if (id == 8)
            return u32(b, at + 8);
        at += 8 + length;
    }
    return 0;
}

} // namespace grsvtest

#endif

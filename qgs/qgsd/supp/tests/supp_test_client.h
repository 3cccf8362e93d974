// A client of the daemon under test on a socket pair, for the protocols' tests: the
// daemon's end is the supplicant's, the test reads what the daemon wrote.
#ifndef SUPP_TEST_CLIENT_H
#define SUPP_TEST_CLIENT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <grsv_supplicant.h>

namespace supptest {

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
    // Every byte the daemon has written so far.
    std::vector<uint8_t> received()
    {
        supplicant->Flush();
        std::vector<uint8_t> out;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(peer, buf, sizeof buf)) > 0)
            out.insert(out.end(), buf, buf + n);
        return out;
    }

    SSupplicant *supplicant;
    int peer;
};

} // namespace supptest

#endif

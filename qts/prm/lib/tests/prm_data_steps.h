// One peer's data in a row after its SYN, as the receive path takes them: acknowledged
// and unacknowledged, each with a second copy, with the sequence numbers and
// presumed-next values its sender gives them (an unacknowledged message leaves the next
// one resynchronising at its own number, an acknowledged one leaves it in order). Each
// message is delivered once; a copy is -2. Shared by the tests of both builds, which
// differ only in how a datagram names its sender.
#ifndef PRM_DATA_STEPS_H
#define PRM_DATA_STEPS_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "prm_internal.h"

namespace prmtest {

struct DataStep {
    uint16_t flags; // kNoAck or 0
    uint16_t seq, presumed;
    const char *text;
    int rc;
    const char *why;
};

inline const DataStep kDataSteps[] = {
    {prm::kNoAck, 0, 0xFFFF, "one", 0, "unacknowledged, the first number after the SYN"},
    {prm::kNoAck, 0, 0xFFFF, "one", -2, "the same datagram again"},
    {prm::kNoAck, 1, 1, "two", 0, "the next one, resynchronising at its own number"},
    {0, 2, 2, "three", 0, "acknowledged after unacknowledged data"},
    {0, 2, 2, "three", -2, "its copy (the acknowledgement was lost)"},
    {prm::kNoAck, 3, 2, "four", 0, "unacknowledged after acknowledged data"},
    {prm::kNoAck, 3, 2, "four", -2, "its copy"},
    {prm::kNoAck, 1, 1, "two", -2, "an old copy, late"},
};

// What one datagram gave: the result, the flags and the data delivered.
struct Taken {
    int rc;
    unsigned flags;
    std::string data;
};

// A datagram as recvmsg hands it to the receive path: the header buffer, the caller's
// room bytes, the trailer's room; from the source address src and port sport (network
// order; by default the library's own, the port a node's daemon sends from).
inline Taken receive_datagram(const std::string &raw, uint32_t src, size_t room = 256, int sport = -1)
{
    if (sport < 0)
        sport = static_cast<uint16_t>(prm::g.cb.Port);
    uint8_t hdr[16], tail[prm::kMaxTrailer];
    std::string buf(room, '\0');
    iovec v[3] = {{hdr, sizeof hdr}, {buf.data(), buf.size()}, {tail, sizeof tail}};
    size_t at = 0;
    for (iovec &e : v) {
        const size_t take = std::min(raw.size() - at, e.iov_len);
        memcpy(e.iov_base, raw.data() + at, take);
        at += take;
    }
    int node = 0, length = 0;
    unsigned flags = 0;
    const int rc =
        prm::receive(&node, v, 3, static_cast<int>(raw.size()), src, static_cast<uint16_t>(sport),
                     static_cast<int>(room), &length, &flags);
    return {rc, flags, rc == 0 ? buf.substr(0, static_cast<size_t>(length)) : ""};
}

// The header in its wire order, then the bytes behind it.
inline std::string datagram_of(const prm::Hdr &h, const std::string &behind)
{
    prm::Hdr wire;
    prm::encode_header(wire, h);
    return std::string(reinterpret_cast<const char *>(&wire), sizeof wire) + behind;
}

// Feeds every step through feed (the header's MsgType, SeqNbr1, PresumedNxt and the
// text set; the rest the caller's) and checks what each gave. Trailing bytes the build
// delivers behind the data (a dynamic node's trailer) are not compared.
template <typename Feed>
void run_data_steps(Feed feed)
{
    for (const DataStep &s : kDataSteps) {
        SCOPED_TRACE(s.why);
        prm::Hdr h = {};
        h.MsgType = static_cast<uint16_t>(prm::kDATA | s.flags);
        h.SeqNbr1 = s.seq;
        h.PresumedNxt = s.presumed;
        const Taken t = feed(h, std::string(s.text));
        EXPECT_EQ(t.rc, s.rc);
        if (s.rc == 0) {
            EXPECT_EQ(t.flags, s.flags != 0 ? unsigned(PRM_FLAG_NOACK) : 0u);
            EXPECT_EQ(t.data.substr(0, strlen(s.text)), s.text);
        }
    }
}

} // namespace prmtest

#endif

// A double of the peer transport's reliable messaging calls for in-process tests: every
// message the daemon hands over is kept whole, with the node it went to.
#pragma once

#include <string.h>
#include <sys/uio.h>

#include <string>
#include <vector>

#include "resmond_pfmt.h"

namespace rsmtest_prm {

struct Sent {
    int token;
    std::string bytes;
    pfmt_header head() const
    {
        pfmt_header h;
        memcpy(&h, bytes.data(), sizeof h);
        return h;
    }
};
inline std::vector<Sent> sent;

inline int fake_send(int node, iovec *iov, int count, int)
{
    Sent s{node, {}};
    for (int i = 0; i < count; ++i)
        s.bytes.append(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len);
    sent.push_back(s);
    return 0;
}
inline int fake_ok(int, int, int, int, int) { return 0; }
inline int fake_recovered(int) { return 0; }
inline int fake_token(int, uint16_t *out)
{
    *out = 1;
    return 0;
}

} // namespace rsmtest_prm

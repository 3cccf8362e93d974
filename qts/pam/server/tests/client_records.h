// Reading the records the client service queued (the doubles' capture of GSsendpack) by
// their hand-written offsets: kind 0, leader 4, group 12, status 20, name 24, value 56,
// ffdc_id 60, body 103, one byte after the body; id arrays as last_id and 8-byte ids.
#ifndef TPSV_CLIENT_RECORDS_H
#define TPSV_CLIENT_RECORDS_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "doubles.h"

namespace tpsvrec {

struct Record {
    mon_client_entry *client;
    int kind, status, value;
    uint32_t leader[2], group[2];
    std::string name, ffdc_id, body;
    size_t size; // bytes sent
};

inline int32_t word(const std::string &b, size_t at)
{
    int32_t v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}

inline Record decode(mon_client_entry *client, const std::string &b)
{
    Record r;
    r.client = client;
    r.size = b.size();
    r.kind = word(b, 0);
    r.leader[0] = static_cast<uint32_t>(word(b, 4));
    r.leader[1] = static_cast<uint32_t>(word(b, 8));
    r.group[0] = static_cast<uint32_t>(word(b, 12));
    r.group[1] = static_cast<uint32_t>(word(b, 16));
    r.status = word(b, 20);
    r.name = std::string(b.data() + 24, strnlen(b.data() + 24, 32));
    r.value = word(b, 56);
    r.ffdc_id = std::string(b.data() + 60, strnlen(b.data() + 60, 43));
    r.body = b.size() > 104 ? b.substr(103, b.size() - 104) : std::string();
    return r;
}

// The records captured since the last call (and forgets them).
inline std::vector<Record> taken()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    std::vector<Record> v;
    for (const auto &r : c.records)
        v.push_back(decode(r.first, r.second));
    c.records.clear();
    return v;
}

// The address words of an id array body.
inline std::vector<uint32_t> addresses(const std::string &body)
{
    std::vector<uint32_t> v;
    const int last = word(body, 0);
    for (int i = 0; i <= last; ++i)
        v.push_back(static_cast<uint32_t>(word(body, 4 + 8 * static_cast<size_t>(i))));
    return v;
}

// The nodes flagged in a node-flags body.
inline std::vector<int> nodes(const std::string &body)
{
    std::vector<int> v;
    for (size_t n = 0; 4 * n + 4 <= body.size(); ++n)
        if (word(body, 4 * n) != 0)
            v.push_back(static_cast<int>(n));
    return v;
}

} // namespace tpsvrec

#endif

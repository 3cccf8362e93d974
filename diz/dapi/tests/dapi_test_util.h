// Helpers of the library's tests: files read whole, the words of a table file at the
// offsets of its layout, the current error's message, entry calls from lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cu_error.h>
#include <di_api.h>

namespace dtest {

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
inline uint32_t u32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}
inline uint64_t u64(const std::string &b, size_t at) { return u32(b, at) | uint64_t{u32(b, at + 4)} << 32; }
// The XOR of every word but word 1, worked out here apart from the library.
inline uint32_t checksum(const std::string &b)
{
    uint32_t x = 0;
    for (size_t at = 0; at + 4 <= b.size(); at += 4)
        if (at != 4)
            x ^= u32(b, at);
    return x;
}
// The text of the calling thread's current error ("" for none).
inline std::string error_text()
{
    cu_error_t *err;
    cu_get_error_1(&err);
    char *msg = nullptr;
    cu_get_errmsg_1(err, &msg);
    std::string out = msg && err->cu_error_id != 0 ? msg : "";
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(err);
    return out;
}

using Texts = std::vector<const char *>;
inline int mn(di_table_handle_t h, uint64_t id, const char *token, Texts names, Texts addrs)
{
    return di_mn_table_entry_1(h, id, token, names.data(), static_cast<zt_uint32_t>(names.size()), addrs.data(),
                               static_cast<zt_uint32_t>(addrs.size()));
}
inline int ngn(di_table_handle_t h, const char *name, Texts members)
{
    return di_ngn_table_entry_1(h, name, members.data(), static_cast<zt_uint32_t>(members.size()));
}

} // namespace dtest

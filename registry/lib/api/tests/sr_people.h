// The column definitions of the small table that the interface's tests, fuzz target
// and benchmark use: k (ZT_UINT64, the key), name (ZT_CHAR_PTR) and n (ZT_INT32).
#pragma once

#include <sr_api.h>

namespace srapi {

inline char *peopleColumnNames[] = {const_cast<char *>("k"), const_cast<char *>("name"), const_cast<char *>("n")};

inline void peopleColumns(sr_column_t (&c)[3])
{
    const zt_data_type_t types[3] = {ZT_UINT64, ZT_CHAR_PTR, ZT_INT32};
    for (int i = 0; i < 3; ++i) {
        c[i] = sr_column_t{};
        c[i].name = peopleColumnNames[i];
        c[i].type = types[i];
        c[i].qualifier = i == 0 ? SR_PRIMARY_KEY : SR_STANDARD;
    }
    c[1].default_value.ptr_char = const_cast<char *>("");
}

} // namespace srapi

// The calling thread's current error message, as a caller of the library reads it (the
// trailing newline dropped).
#pragma once

#include <string>

#include <cu_error.h>

namespace mctest {

inline std::string errmsg()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    char *m = nullptr;
    cu_get_errmsg_1(e, &m);
    std::string s = m != nullptr ? m : "";
    cu_rel_errmsg_1(m);
    cu_rel_error_1(e);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

} // namespace mctest

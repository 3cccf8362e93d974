// Helpers of the framework's tests: the text of an error record, its arguments.
#pragma once

#include <string>

#include <cu_error.h>

namespace rmftest {

// The record's message text, as a client is shown it.
inline std::string text_of(cu_error_t *e)
{
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    std::string s = msg != nullptr ? msg : "";
    cu_rel_errmsg_1(msg);
    return s;
}

// The same without the final newline most texts end with.
inline std::string line_of(cu_error_t *e)
{
    std::string s = text_of(e);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

} // namespace rmftest

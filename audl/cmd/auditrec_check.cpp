// auditrec's format check (see auditrec_check.h): one pass over the conversions.
#include "auditrec_check.h"

namespace auditrec {

bool validFormat(const char *f)
{
    int plain = 0;
    bool positional = false;
    for (const char *p = f; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        if (*p == 's') {
            ++plain;
            continue;
        }
        // A lone % at the end leaves p on the terminating zero, which matches no case, so the
        // function returns before the loop could step past it.
        if (*p >= '1' && *p <= '9' && p[1] == '$' && p[2] == 's') {
            positional = true;
            p += 2;
            continue;
        }
        return false;
    }
    // Only plain conversions need counting, since the digit test already limits positional ones to
    // 9.
    return plain <= kInserts && !(plain > 0 && positional);
}

} // namespace auditrec

// The commands' locale from the environment: only the categories they use, the
// catalog's (LC_MESSAGES) and the character classes (LC_CTYPE). Every other category
// would be loaded at each start of a command and never looked at: nothing they print
// depends on the formats of numbers, money, dates or collation.
#pragma once

#include <locale.h>

namespace svccmd {

inline void take_locale()
{
    setlocale(LC_CTYPE, "");
    setlocale(LC_MESSAGES, "");
}

} // namespace svccmd

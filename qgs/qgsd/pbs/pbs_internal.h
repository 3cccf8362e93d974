// What the broadcast layer's files share and nobody else needs.
#ifndef PBS_INTERNAL_H
#define PBS_INTERNAL_H

#include <grsv_trace.h>

// A requirement with the text that the assertion line shows.
#define PBS_REQUIRE(cond, text)                                                                    \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ha_assert(text, __FILE__, __LINE__, __DATE__);                                         \
    } while (0)

#endif

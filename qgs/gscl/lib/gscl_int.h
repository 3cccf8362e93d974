// Internals shared by the object library's sources.
#ifndef ZT_GSCL_INT_H
#define ZT_GSCL_INT_H

namespace kestiv_gscl {

// A system mutex operation that fails means a broken program: say where, then abort.
[[noreturn]] void gscl_asserted(int rc, const char *file, int line);

} // namespace kestiv_gscl

#define GSCL_CHECK(expr)                                                                  \
    do {                                                                                  \
        const int gscl_rc_ = (expr);                                                      \
        if (gscl_rc_ != 0)                                                                \
            ::kestiv_gscl::gscl_asserted(gscl_rc_, __FILE__, __LINE__);                   \
    } while (0)

#endif

// A shared object that loads but is no mechanism module: it has no mpm_init.
#include <zt.h>

extern "C" ZT_EXPORT int noinit_present(void)
{
    return 1;
}

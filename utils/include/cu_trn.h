/* True random bytes for the components of the system (node identifiers, keys): the
 * true random generator of the cryptographic primitives, which mixes the kernel's random
 * bytes into the jitter of the processor clock. */
#ifndef CU_TRN_H
#define CU_TRN_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the first `count` bytes of buffer with true random bytes and returns 0; -1 when
 * count is not positive or buffer is null (nothing is written then). Each call starts
 * the generator afresh, so calls from any number of threads run independently; a call
 * costs at least a few dozen ticks of the processor-time clock. */
ZT_EXPORT int sec_generate_trn(int count, unsigned char *buffer);

#ifdef __cplusplus
}
#endif

#endif /* CU_TRN_H */

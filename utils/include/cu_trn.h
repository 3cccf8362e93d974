/* True random bytes for the components of the system (node identifiers, keys): the
 * true random generator of the cryptographic primitives, that is the kernel's random
 * bytes (the jitter of the processor clock where the kernel has none to give). */
#ifndef CU_TRN_H
#define CU_TRN_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the first `count` bytes of buffer with true random bytes and returns 0; -1 when
 * count is not positive or buffer is null (nothing is written then). Each call starts
 * the generator afresh, so calls from any number of threads run independently. */
ZT_EXPORT int sec_generate_trn(int count, unsigned char *buffer);

#ifdef __cplusplus
}
#endif

#endif /* CU_TRN_H */

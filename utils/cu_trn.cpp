// The utility library's entry point for true random bytes: a fresh, zeroed true random
// generator state per call, so nothing is shared between calls or threads.
#include <cu_trn.h>
#include <string.h>
#include <vantrel.h>

extern "C" ZT_EXPORT int sec_generate_trn(int count, unsigned char *buffer)
{
    if (count <= 0 || !buffer)
        return -1;
    Kryv_trng_t state = {};
    Kryv_trng(&state, buffer, static_cast<unsigned int>(count));
    explicit_bzero(&state, sizeof state); // the state holds the bytes just handed out
    return 0;
}

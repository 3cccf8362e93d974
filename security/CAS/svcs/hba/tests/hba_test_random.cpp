// The daemon's random generator for tests that run the service's pieces without the
// daemon: the same pseudo-random generator, seeded on first use.
#include <mutex>

#include <vantrel.h>

namespace zt::casd {

void cas__random_generator(unsigned int length, unsigned char *buffer)
{
    static Kryv_prng_t state;
    static std::mutex m;
    std::lock_guard<std::mutex> hold(m);
    Kryv_prng(&state, buffer, length);
}

} // namespace zt::casd

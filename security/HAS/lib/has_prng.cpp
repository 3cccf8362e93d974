// The per-thread pseudo-random generator of RSA key generation: one state a thread under
// a thread-specific key, seeded once from 32 true-random bytes, mixing in a fresh
// true-random byte every tenth byte, wiped and freed when the thread ends.
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "has_cpp.h"

namespace zt::has {

namespace {

pthread_key_t prng_key;
std::atomic<bool> prng_key_made{false};
std::mutex prng_mutex;

void prng_cleanup(void *state)
{
    sec__safe_free(state, sizeof(Kryv_prng_t));
}

} // namespace

int prng_create_key()
{
    std::lock_guard<std::mutex> hold(prng_mutex);
    if (prng_key_made.load())
        return 0;
    const int rc = pthread_key_create(&prng_key, prng_cleanup);
    if (rc == 0)
        prng_key_made.store(true);
    return rc;
}

int prng_thread_state(Kryv_prng_t **state)
{
    if (!prng_key_made.load())
        return EINVAL;
    auto *st = static_cast<Kryv_prng_t *>(pthread_getspecific(prng_key));
    if (st == nullptr) {
        st = static_cast<Kryv_prng_t *>(calloc(1, sizeof *st));
        if (st == nullptr)
            return ENOMEM;
        st->trngMix = 10;
        Kryv_seedPrng(st, nullptr, 32);
        const int rc = pthread_setspecific(prng_key, st);
        if (rc != 0) {
            prng_cleanup(st);
            return rc;
        }
    }
    *state = st;
    return 0;
}

unsigned char prng_byte()
{
    if (!prng_key_made.load())
        return 0;
    auto *st = static_cast<Kryv_prng_t *>(pthread_getspecific(prng_key));
    unsigned char b = 0;
    if (st != nullptr)
        Kryv_prng(st, &b, 1);
    return b;
}

} // namespace zt::has

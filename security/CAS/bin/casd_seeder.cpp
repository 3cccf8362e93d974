// The daemon's one pseudo-random generator: seeded from the true-random generator by a
// thread of its own at start-up (the dispatcher lets no request be served before), and
// drawn from by every worker under a mutex, since its state is not made for two hands.
#include <pthread.h>
#include <string.h>

#include <mutex>

#include <tr_trace.h>
#include <vantrel.h>
#include <ztcas_sock.h>

#include "../common/cas_internal.h"
#include "casd.h"

namespace zt::casd {

namespace {

Kryv_prng_t CAS_PRNGSTATE;
std::mutex prng_mutex;

void seed()
{
    std::lock_guard<std::mutex> hold(prng_mutex);
    Kryv_seedPrng(&CAS_PRNGSTATE, nullptr, 16);
}

void seeded()
{
    pthread_mutex_lock(&CAS_RQUEUE.mutex);
    ++CAS_RQUEUE.seeder;
    pthread_cond_broadcast(&CAS_RQUEUE.s_cond);
    pthread_cond_broadcast(&CAS_RQUEUE.r_cond); // workers wait for the seeding too
    pthread_mutex_unlock(&CAS_RQUEUE.mutex);
}

void *random_seeder(void *)
{
    rseeder_thread.tid = thread_id();
    if (info_level_is({1, 4, 8})) {
        const int32_t t = rseeder_thread.tid;
        tr_record_data_1("_SEC", 40, 1, &t, 4);
    }
    seed();
    seeded();
    rseeder_thread.state = 4;
    return nullptr;
}

} // namespace

int cas__start_randseeder_thread()
{
    pthread_attr_t attr;
    pthread_t t;
    int rc = pthread_attr_init(&attr);
    if (rc == 0)
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    rseeder_thread.state = 2; // before it runs: it may end at once
    if (rc == 0)
        rc = pthread_create(&t, &attr, random_seeder, nullptr);
    pthread_attr_destroy(&attr);
    if (rc == 0) {
        rseeder_thread.thread = t;
        return 0;
    }
    rseeder_thread.state = 0;
    if (info_level_is({1, 4, 8}))
        tr_record_id_1("_SEC", 42);
    seed();
    seeded();
    return cas::raise(E_THREAD, cas::M_THREAD, "pthread_create", rc);
}

void cas__random_generator(unsigned int length, unsigned char *buffer)
{
    if (length == 0 || buffer == nullptr)
        return;
    std::lock_guard<std::mutex> hold(prng_mutex);
    Kryv_prng(&CAS_PRNGSTATE, buffer, length);
}

} // namespace zt::casd

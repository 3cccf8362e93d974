// The route segments in System V shared memory and their semaphores. Anyone may create
// an object under the daemon's predictable keys first, so an object found there is
// removed only when this daemon's user made it and it has the expected size. Readers
// alter nothing (a sequence number read before and after their copy tells them it is
// whole), and the semaphore set is root's alone to alter: no other user can hold a
// publication. The daemon still takes the set, for readers that use it, waiting a
// bounded time; a publication that waited in vain is made on the next cycle.
#include <tpsv_nct.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <ffdc.h>

#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>

namespace {

std::atomic<tpsv_shm_segment_hook> shm_segment_hook{nullptr};

[[noreturn]] void fail_keys(int message, long segment)
{
    fc_eid_t eid;
    char path[40] = {};
    memcpy(path, SERVER_SOCK_FNAME, strnlen(SERVER_SOCK_FNAME, sizeof path - 1));
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SHMEMKEY_ER, FFDC_ERROR, &eid, nullptr, 1, 40, path);
    if (message == 19)
        print_error("Hb_nct", 19, progname, static_cast<long>(CurAdap), segment, eid);
    else
        print_error("Hb_nct", 20, progname, static_cast<long>(CurAdap), eid);
    exit(8);
}

key_t make_key(int proj, int message, long segment)
{
    const key_t k = ftok(SERVER_SOCK_FNAME, proj);
    if (k == static_cast<key_t>(-1))
        fail_keys(message, segment);
    return k;
}

// An object found under a key may go only when this daemon's user made it and it is
// the size (or count) expected.
bool may_replace(const ipc_perm &perm, size_t size, size_t expected)
{
    return perm.cuid == geteuid() && size == expected;
}

int make_segment(key_t key, size_t size, long segment)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0644);
        if (id >= 0)
            return id;
        if (errno != EEXIST || attempt > 0)
            break;
        const int old = shmget(key, 0, 0);
        shmid_ds ds;
        if (old < 0 || shmctl(old, IPC_STAT, &ds) != 0 || !may_replace(ds.shm_perm, ds.shm_segsz, size) ||
            shmctl(old, IPC_RMID, nullptr) != 0)
            break;
    }
    fc_eid_t eid;
    const int k = static_cast<int>(key), sz = static_cast<int>(size);
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SHMGET_ER, FFDC_ERROR, &eid, nullptr, 2, 4, &k, 4, &sz);
    print_error("Hb_nct", 21, progname, static_cast<long>(CurAdap), segment, eid);
    exit(8);
}

void *attach(int id, size_t size, long segment)
{
    void *p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        fc_eid_t eid;
        const int sz = static_cast<int>(size);
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SHMAT_ER, FFDC_ERROR, &eid, nullptr, 2, 4, &id, 4, &sz);
        print_error("Hb_nct", 22, progname, static_cast<long>(CurAdap), segment, eid);
        exit(8);
    }
    if (const tpsv_shm_segment_hook hook = shm_segment_hook.load())
        hook(static_cast<char *>(p), static_cast<int>(size));
    return p;
}

[[noreturn]] void fail_semaphores(key_t key, int message)
{
    fc_eid_t eid;
    const int k = static_cast<int>(key), e = errno;
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SEMGET_ER, FFDC_ERROR, &eid, nullptr, 2, 4, &k, 4, &e);
    print_error("Hb_nct", message, progname, static_cast<long>(CurAdap), eid);
    exit(8);
}

int make_semaphores(key_t key)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int id = semget(key, 2, IPC_CREAT | IPC_EXCL | 0644);
        if (id >= 0) {
            unsigned short values[2] = {1, 0};
            if (semctl(id, 0, SETALL, values) != 0)
                fail_semaphores(key, 24);
            return id;
        }
        if (errno != EEXIST || attempt > 0)
            break;
        const int old = semget(key, 0, 0);
        semid_ds ds;
        if (old < 0 || semctl(old, 0, IPC_STAT, &ds) != 0 || !may_replace(ds.sem_perm, ds.sem_nsems, 2) ||
            semctl(old, 0, IPC_RMID) != 0)
            break;
    }
    fail_semaphores(key, 23);
}

long remaining_ns(const timespec &deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (deadline.tv_sec - now.tv_sec) * 1000000000L + (deadline.tv_nsec - now.tv_nsec);
}

// One semaphore operation, waiting at most until the deadline (the real monotonic
// clock: this waits on other processes, not on protocol time).
bool semop_until(int id, sembuf *ops, size_t n, const timespec &deadline)
{
    for (;;) {
        const long left = remaining_ns(deadline);
        if (left <= 0)
            return false;
        const timespec wait = {left / 1000000000L, left % 1000000000L};
        if (semtimedop(id, ops, n, &wait) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

void tpsv_set_pin_shm_segment(tpsv_shm_segment_hook hook)
{
    shm_segment_hook.store(hook);
}

void Hb_nct::create_shared_objects()
{
    print_imsg(684, progname, static_cast<long>(CurAdap), SERVER_SOCK_FNAME);
    const key_t k1 = make_key(HB_SHM_PROJ_CONFIG, 19, 1);
    print_imsg(685, progname, static_cast<long>(CurAdap), "1", static_cast<unsigned>(k1));
    const key_t k2 = make_key(HB_SHM_PROJ_ROUTES, 19, 2);
    print_imsg(685, progname, static_cast<long>(CurAdap), "2", static_cast<unsigned>(k2));
    const key_t k3 = make_key(HB_SHM_PROJ_SEMAPHORES, 20, 0);
    print_imsg(686, progname, static_cast<long>(CurAdap), static_cast<unsigned>(k3));

    shm_id[0] = make_segment(k1, HB_CONFIG_SEGMENT_SIZE, 1);
    data_for_client = static_cast<memory_configuration_data *>(attach(shm_id[0], HB_CONFIG_SEGMENT_SIZE, 1));
    *data_for_client = {0, TPSV_MAX_NODES, number_of_adapters};

    shm_id[1] = make_segment(k2, HB_ROUTE_SEGMENT_SIZE, 2);
    shared_route_info = static_cast<route_sequence *>(attach(shm_id[1], HB_ROUTE_SEGMENT_SIZE, 2));
    memset(shared_route_info, 0, HB_ROUTE_SEGMENT_SIZE);

    shm_sem_id = make_semaphores(k3);
}

// A reader of root's adds 1 to semaphore 0 while semaphore 1 is 0. The daemon takes its
// own count of semaphore 0 and raises semaphore 1 in one operation (no new reader
// enters), waits until the readers inside have left (semaphore 0 is 0), rewrites, and
// gives both back. SEM_UNDO returns them should the daemon die in between. The rewrite
// itself is what readers that take no semaphore rely on: the header's sequence number 0
// while the records change, the new one after them.
bool Hb_nct::publish()
{
    if (data_for_client == nullptr || shared_route_info == nullptr || shm_sem_id < 0)
        return true;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += HB_PUBLISH_WAIT_MS / 1000;
    deadline.tv_nsec += (HB_PUBLISH_WAIT_MS % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    sembuf take[2] = {{0, -1, SEM_UNDO}, {1, 1, SEM_UNDO}};
    sembuf give[2] = {{0, 1, SEM_UNDO}, {1, -1, SEM_UNDO}};
    sembuf readers_out = {0, 0, 0};
    const bool entered = semop_until(shm_sem_id, take, 2, deadline);
    const bool published = entered && semop_until(shm_sem_id, &readers_out, 1, deadline);
    if (published) {
        auto *header = reinterpret_cast<std::atomic<uint32_t> *>(&data_for_client->sequence_number);
        static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
        header->store(0, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_release);
        data_for_client->number_of_adapters = number_of_adapters;
        memcpy(shared_route_info, node_routes.data(), HB_ROUTE_SEGMENT_SIZE);
        header->store(sequence_number, std::memory_order_release);
    } else {
        ++publish_skipped;
        ccst_printf("end_update", "Routes of sequence %u not published: the route semaphores stayed held for %d ms\n",
                    sequence_number, HB_PUBLISH_WAIT_MS);
    }
    if (entered)
        while (semop(shm_sem_id, give, 2) != 0 && errno == EINTR) {
        }
    return published;
}

int Hb_nct::keep_warm()
{
    if (shm_sem_id < 0)
        return -1;
    sembuf test[2] = {{0, 0, IPC_NOWAIT}, {1, 0, IPC_NOWAIT}};
    return semop(shm_sem_id, test, 2);
}

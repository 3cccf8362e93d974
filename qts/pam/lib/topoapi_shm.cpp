// Routes and keys from the daemon's System V segments, and the route asked over the
// socket. Anyone can create objects under the daemon's predictable keys before it does,
// so a segment or semaphore set is used only when root made and owns it and it is as
// large as it must be; otherwise its reads fail with 6. Nothing here takes a lock or
// alters a semaphore: a route entry is copied between two readings of the header's
// sequence number, which the daemon sets to 0 before it rewrites the routes and to the
// new number after; the key segment likewise (its own number 0 while it is rewritten).
// The key segment (root's, 0600) is attached at the first key read, so that a process
// that may not read it still gets the configuration, routes and events.
#include "topoapi_internal.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <ztmss.h>

namespace topoapi {

namespace {

constexpr int kTries = 3;

enum class Lookup { config, other };

int shmget_error(int e, Lookup what)
{
    switch (e) {
    case EACCES:
        return HB_E_SHM_ACCESS;
    case EINVAL:
        return HB_E_SHM_INVALID;
    case ENOENT:
        return HB_E_SHM_NOT_FOUND;
    case ENOMEM:
        return HB_E_SHM_NO_MEMORY;
    case ENOSPC:
        return what == Lookup::config ? HB_E_SHM_LIMIT : HB_E_SHM_FAILED;
    case EMFILE:
        return what == Lookup::other ? HB_E_SHM_LIMIT : HB_E_SHM_FAILED;
    default:
        return HB_E_SHM_FAILED;
    }
}

int shmat_error(int e)
{
    switch (e) {
    case EACCES:
        return HB_E_ATTACH_ACCESS;
    case EINVAL:
        return HB_E_ATTACH_INVALID;
    case ENOENT:
        return HB_E_ATTACH_NOT_FOUND;
    case ENOMEM:
        return HB_E_ATTACH_NO_MEMORY;
    default:
        return HB_E_ATTACH_FAILED;
    }
}

int semget_error(int e)
{
    switch (e) {
    case EACCES:
        return HB_E_SEM_ACCESS;
    case EINVAL:
        return HB_E_SEM_INVALID;
    case ENOENT:
        return HB_E_SEM_NOT_FOUND;
    case ENOMEM:
        return HB_E_SEM_NO_MEMORY;
    case ENOSPC:
        return HB_E_SEM_LIMIT;
    default:
        return HB_E_SEM_FAILED;
    }
}

bool roots(const ipc_perm &perm)
{
    return perm.cuid == 0 && perm.uid == 0;
}

// Looks the segment up (failing with its lookup error); trusted tells whether it is
// root's and holds at least size bytes. Looked up without a size, so that a smaller
// segment made by someone else under the key only makes its reads fail.
Hb_Rc look_up(key_t key, size_t size, Lookup what, int &id, bool &trusted)
{
    id = shmget(key, 0, 0);
    if (id < 0)
        return fail(shmget_error(errno, what));
    shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) {
        // Not ours to read (the key segment, root's 0600, for other users).
        if (errno == EACCES)
            return fail(HB_E_ATTACH_ACCESS);
        trusted = false;
        return Hb_Success;
    }
    trusted = roots(ds.shm_perm) && ds.shm_segsz >= size;
    return Hb_Success;
}

Hb_Rc attach(int id, const void *&at)
{
    void *p = shmat(id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void *>(-1))
        return fail(shmat_error(errno));
    at = p;
    return Hb_Success;
}

void detach(const void *&at)
{
    if (at != nullptr)
        shmdt(at);
    at = nullptr;
}

uint32_t load_acquire(const uint32_t *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

// Copies words that another process may be rewriting: each read whole, none cached.
void copy_words(void *to, const void *from, size_t bytes)
{
    const uint32_t *src = static_cast<const uint32_t *>(from);
    uint32_t *dst = static_cast<uint32_t *>(to);
    for (size_t i = 0; i < bytes / 4; ++i)
        dst[i] = __atomic_load_n(src + i, __ATOMIC_RELAXED);
}

Hb_Rc read_route(Hb_Node_Number node, Hb_Source_Route *option, uint16_t *length, bool ip_only)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (!node_valid(node))
        return fail(HB_E_INVALID_ARGUMENT);
    const Segments &s = lib.shm;
    if (s.config == nullptr || s.routes == nullptr || !s.semaphores_trusted ||
        static_cast<uint32_t>(node) >= s.route_records)
        return fail(HB_E_NO_ROUTE);
    for (int t = 0; t < kTries; ++t) {
        const uint32_t before = load_acquire(&s.config->sequence_number);
        if (before == 0)
            return fail(HB_E_NO_ROUTE);
        route_sequence r = {};
        copy_words(&r, &s.routes[node], sizeof r);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&s.config->sequence_number, __ATOMIC_RELAXED) != before)
            continue; // published meanwhile: the copy may mix two publications
        if (r.sequence_number != before)
            return fail(HB_E_NO_ROUTE);
        if (ip_only && r.nonip != 0)
            return fail(HB_E_NOT_IP_ROUTE);
        *length = r.length;
        *option = r.ip_option;
        return Hb_Success;
    }
    return fail(HB_E_NO_ROUTE);
}

// The key segment, attached at the first use.
Hb_Rc attach_keys()
{
    Segments &s = lib.shm;
    if (s.keys != nullptr)
        return Hb_Success;
    int id;
    bool trusted;
    if (look_up(s.keys_key, TPSV_KEY_SEGMENT_SIZE, Lookup::other, id, trusted) != Hb_Success)
        return Hb_Failure;
    if (!trusted)
        return fail(HB_E_NO_ROUTE);
    const void *at = nullptr;
    if (attach(id, at) != Hb_Success)
        return Hb_Failure;
    s.keys = static_cast<const security_information *>(at);
    return Hb_Success;
}

// A whole copy of the key segment: taken between two equal, non-zero readings of its
// sequence number (0 while the daemon writes).
Hb_Rc copy_keys(security_information &out)
{
    if (hb_init() != Hb_Success || attach_keys() != Hb_Success)
        return Hb_Failure;
    const security_information *k = lib.shm.keys;
    for (int t = 0; t < kTries; ++t) {
        if (t > 0)
            sched_yield(); // let a writer that is in the middle finish
        const uint32_t before = load_acquire(&k->sequence_number);
        if (before == 0)
            continue;
        copy_words(&out, k, sizeof out);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&k->sequence_number, __ATOMIC_RELAXED) == before && out.sequence_number == before)
            return Hb_Success;
    }
    explicit_bzero(&out, sizeof out);
    return fail(HB_E_NO_ROUTE);
}

// A copy of the segment that wipes itself: it holds the cluster's keys.
struct KeyCopy {
    security_information s;
    ~KeyCopy() { explicit_bzero(&s, sizeof s); }
};

// Unmarshals a key buffer into a key record (zeroed when there is no key); false when
// the buffer is not a key.
bool unmarshal(const Hb_sec_buffer_desc &b, sec_key_desc &key)
{
    memset(&key, 0, sizeof key);
    if (b.length == 0)
        return true;
    if (b.length > sizeof b.value)
        return false;
    sec_buffer_desc in = {static_cast<zt_int32_t>(b.length), const_cast<unsigned char *>(b.value)};
    if (sec_unmarshal_typed_key(&in, &key) == 0)
        return true;
    sec_release_typed_key(&key);
    return false;
}

bool unmarshal_status(const Hb_Shared_Security_Status &from, Hb_Security_Status &to)
{
    to.securityOn = from.securityOn;
    to.keyCount = from.keyCount;
    to.WOLQ_compatible = from.WOLQ_compatible;
    return unmarshal(from.key, to.key);
}

void release(sec_key_desc &key)
{
    if (key.length != 0 && key.value != nullptr)
        sec_release_typed_key(&key);
}

} // namespace

Hb_Rc hb_init_shared_memory()
{
    hb_detach_shared_memory();
    Segments &s = lib.shm;
    const char *path = lib.SERVER_SOCK_FNAME;
    const struct {
        key_t &key;
        int proj;
        int error;
    } keys[] = {{s.config_key, HB_SHM_PROJ_CONFIG, HB_E_KEY_CONFIG},
                {s.routes_key, HB_SHM_PROJ_ROUTES, HB_E_KEY_ROUTES},
                {s.keys_key, TPSV_KEY_SEGMENT_PROJECT, HB_E_KEY_SECURITY},
                {s.semaphores_key, HB_SHM_PROJ_SEMAPHORES, HB_E_KEY_SEMAPHORE}};
    for (const auto &k : keys) {
        k.key = ftok(path, k.proj);
        if (k.key == static_cast<key_t>(-1))
            return fail(k.error);
    }

    int id;
    bool trusted;
    if (look_up(s.config_key, HB_CONFIG_SEGMENT_SIZE, Lookup::config, id, trusted) != Hb_Success)
        return Hb_Failure;
    const void *at = nullptr;
    if (trusted) {
        if (attach(id, at) != Hb_Success)
            return Hb_Failure;
        s.config = static_cast<const memory_configuration_data *>(at);
        // The route segment's size comes from the header, which only root's may give.
        const uint32_t records = __atomic_load_n(&s.config->number_of_nodes, __ATOMIC_RELAXED);
        if (look_up(s.routes_key, static_cast<size_t>(records) * sizeof(route_sequence), Lookup::other, id,
                    trusted) != Hb_Success)
            return Hb_Failure;
        if (trusted) {
            at = nullptr;
            if (attach(id, at) != Hb_Success)
                return Hb_Failure;
            s.routes = static_cast<const route_sequence *>(at);
            s.route_records = records;
        }
    }

    const int sem = semget(s.semaphores_key, 2, 0);
    if (sem < 0)
        return fail(semget_error(errno));
    semid_ds ds;
    s.semaphores_trusted = semctl(sem, 0, IPC_STAT, &ds) == 0 && roots(ds.sem_perm) && ds.sem_nsems >= 2;
    return Hb_Success;
}

void hb_detach_shared_memory()
{
    Segments &s = lib.shm;
    const void *config = s.config, *routes = s.routes, *keys = s.keys;
    detach(config);
    detach(routes);
    detach(keys);
    s = Segments{};
}

} // namespace topoapi

using namespace topoapi;

extern "C" {

ZT_EXPORT Hb_Rc hb_read_route(Hb_Node_Number node, Hb_Source_Route *option, uint16_t *length)
{
    return read_route(node, option, length, false);
}

ZT_EXPORT Hb_Rc hb_read_ip_route(Hb_Node_Number node, Hb_Source_Route *option, uint16_t *length)
{
    return read_route(node, option, length, true);
}

ZT_EXPORT Hb_Rc hb_get_route(Hb_Node_Number node, Hb_Source_Route *option, uint16_t *length)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (check_node(node) != Hb_Success)
        return Hb_Failure;
    if (hb_send(HB_GET_ROUTE, nullptr, node) != Hb_Success)
        return Hb_Failure;
    Frame f;
    if (hb_get_reply_from_server(HB_ROUTE, f, nullptr) != Hb_Success)
        return Hb_Failure;
    const int32_t value = f.header().value;
    if (value == 0)
        return fail(HB_E_NO_ROUTE);
    if (f.body_length() < static_cast<int>(sizeof *option))
        return fail(HB_E_BAD_MESSAGE);
    *length = static_cast<uint16_t>(value & 0xFFFF);
    memcpy(option, f.body(), sizeof *option);
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_security_sequence(Hb_Sequence_Number *sequence)
{
    if (hb_init() != Hb_Success || attach_keys() != Hb_Success)
        return Hb_Failure;
    for (int t = 0; t < kTries; ++t) {
        const uint32_t n = load_acquire(&lib.shm.keys->sequence_number);
        if (n != 0) {
            *sequence = n;
            return Hb_Success;
        }
        sched_yield();
    }
    return fail(HB_E_NO_ROUTE);
}

ZT_EXPORT Hb_Rc hb_get_security_infomation(Hb_Security_Status *current, Hb_Security_Status *previous,
                                           Hb_Key_Cache *cache)
{
    if (current == nullptr || previous == nullptr || cache == nullptr)
        return fail(HB_E_INVALID_ARGUMENT);
    KeyCopy copy;
    if (copy_keys(copy.s) != Hb_Success)
        return Hb_Failure;
    // Every key record starts empty, so that a failure part way leaves none to release
    // that was not made here.
    memset(&current->key, 0, sizeof current->key);
    memset(&previous->key, 0, sizeof previous->key);
    memset(cache->keyCache, 0, sizeof cache->keyCache);
    if (!unmarshal_status(copy.s.current_sec_status, *current) ||
        !unmarshal_status(copy.s.previous_sec_status, *previous))
        return Hb_Failure;
    for (int i = 0; i < 10; ++i)
        if (!unmarshal(copy.s.cache.keyCache[i], cache->keyCache[i]))
            return Hb_Failure;
    cache->keyCacheCount = copy.s.cache.keyCacheCount;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_free_security_info_keys(Hb_Security_Status *current, Hb_Security_Status *previous,
                                           Hb_Key_Cache *cache)
{
    if (current != nullptr)
        release(current->key);
    if (previous != nullptr)
        release(previous->key);
    if (cache != nullptr)
        for (sec_key_desc &k : cache->keyCache)
            release(k);
    return Hb_Success;
}

} // extern "C"

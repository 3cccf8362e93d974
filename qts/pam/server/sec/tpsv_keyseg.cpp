// The key segment: the daemon's keys in their marshalled form, for the local clients
// that sign and check their own traffic. Readers in other processes take no lock: the
// main thread sets sequence_number to 0 while it rewrites the keys and stores the new
// number after them (a release store), so a copy taken between two equal, non-zero
// readings of the number is whole, never half old and half new. A segment found under
// the key is replaced only when root made it with the segment's size: anything else may
// belong to another program (an ftok collision) or to a user who made it first.
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_security.h>
#include <tpsv_tunable.h>

#include <ztmss.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

int secShmid = -1;
security_information *security_info = nullptr;

namespace {

long cur()
{
    return static_cast<long>(CurAdap);
}

[[noreturn]] void segment_failed(int tmpl, int message, int n, int l1, const void *d1, int l2, const void *d2)
{
    fc_eid_t eid;
    if (n == 1)
        print_errlog(__FILE_NAME__, __LINE__, "1.1", tmpl, FFDC_ERROR, &eid, nullptr, 1, l1, d1);
    else
        print_errlog(__FILE_NAME__, __LINE__, "1.1", tmpl, FFDC_ERROR, &eid, nullptr, 2, l1, d1, l2, d2);
    print_error("secInitSharedMem", message, progname, cur(), 1L, static_cast<const char *>(eid));
    exit(8);
}

// An old segment under the key that this daemon may take over: root's, of our size.
bool replaceable(int id)
{
    shmid_ds ds;
    return shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_perm.cuid == 0 &&
           ds.shm_segsz == static_cast<size_t>(TPSV_KEY_SEGMENT_SIZE);
}

// Stores the key's marshalled form in a field; false (logged as what) when it cannot be
// made or does not fit, the field then left as it was.
bool store_key(sec_key_desc &key, Hb_sec_buffer_desc &field, const char *what)
{
    sec_buffer_desc m = {0, nullptr};
    int rc = sec_marshal_typed_key(&key, &m);
    if (rc == 0 && (m.length < 0 || m.length > static_cast<int>(sizeof field.value)))
        rc = SEC_S_BUFFER_ERR;
    if (rc != 0) {
        print_imsg(787, progname, cur(), what, static_cast<long>(rc));
        mss__release_buffer(&m);
        return false;
    }
    memset(field.value, 0, sizeof field.value);
    memcpy(field.value, m.value, static_cast<size_t>(m.length));
    field.length = static_cast<uint32_t>(m.length);
    mss__release_buffer(&m);
    return true;
}

void clear_key(Hb_sec_buffer_desc &field)
{
    field.length = 0;
    memset(field.value, 0, sizeof field.value);
}

void store_status(Hb_Security_Status &from, Hb_Shared_Security_Status &to)
{
    to.securityOn = from.securityOn;
    to.keyCount = from.keyCount;
    to.WOLQ_compatible = from.WOLQ_compatible;
    if (from.securityOn)
        store_key(from.key, to.key, "sec_marshal_typed_key");
    else
        clear_key(to.key);
}

} // namespace

void secInitSharedMem()
{
    print_imsg(684, progname, cur(), SERVER_SOCK_FNAME);
    const key_t key = ftok(SERVER_SOCK_FNAME, TPSV_KEY_SEGMENT_PROJECT);
    if (key == static_cast<key_t>(-1)) {
        char path[40];
        copy_to_field(path, sizeof path, SERVER_SOCK_FNAME);
        segment_failed(TS_SHMEMKEY_ER, 19, 1, 40, path, 0, nullptr);
    }
    print_imsg(685, progname, cur(), "3", static_cast<unsigned>(key));
    int id = shmget(key, TPSV_KEY_SEGMENT_SIZE, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 && errno == EEXIST) {
        const int old = shmget(key, 0, 0);
        if (old >= 0 && replaceable(old) && shmctl(old, IPC_RMID, nullptr) == 0)
            id = shmget(key, TPSV_KEY_SEGMENT_SIZE, IPC_CREAT | IPC_EXCL | 0600);
    }
    if (id < 0) {
        const int k = static_cast<int>(key), size = TPSV_KEY_SEGMENT_SIZE;
        segment_failed(TS_SHMGET_ER, 21, 2, 4, &k, 4, &size);
    }
    void *at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void *>(-1)) {
        const int size = TPSV_KEY_SEGMENT_SIZE;
        shmctl(id, IPC_RMID, nullptr);
        segment_failed(TS_SHMAT_ER, 22, 2, 4, &id, 4, &size);
    }
    secShmid = id;
    security_info = static_cast<security_information *>(at);
    pin_shm_segment(static_cast<char *>(at), TPSV_KEY_SEGMENT_SIZE);
    __atomic_store_n(&security_info->sequence_number, 0u, __ATOMIC_RELEASE);
    secUpdateSharedMem();
}

void secUpdateSharedMem()
{
    security_information *s = security_info;
    if (s == nullptr)
        return;
    uint32_t next = __atomic_load_n(&s->sequence_number, __ATOMIC_RELAXED) + 1;
    if (next == 0) // 0 means "being written"
        next = 1;
    __atomic_store_n(&s->sequence_number, 0u, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    store_status(currentSecStatus, s->current_sec_status);
    store_status(previousSecStatus, s->previous_sec_status);
    for (uint32_t i = 0; i < secKeyCache.keyCacheCount && i < 10; ++i) {
        sec_key_desc &k = secKeyCache.keyCache[i];
        if (k.length > 0 && k.value != nullptr)
            store_key(k, s->cache.keyCache[i], "-sec_marshal_typed_key");
        else
            clear_key(s->cache.keyCache[i]);
    }
    s->cache.keyCacheCount = secKeyCache.keyCacheCount;
    __atomic_store_n(&s->sequence_number, next, __ATOMIC_RELEASE);
}

void secEnd()
{
    sec_release_typed_key(&currentSecStatus.key);
    sec_release_typed_key(&previousSecStatus.key);
    for (sec_key_desc &k : secKeyCache.keyCache)
        sec_release_typed_key(&k);
    secKeyCache.keyCacheCount = 0;
    if (security_info != nullptr) {
        if (shmdt(security_info) != 0)
            print_imsg(739, progname, cur(), __FILE_NAME__, static_cast<long>(__LINE__), "shmdt", 0L,
                       static_cast<long>(errno));
        security_info = nullptr;
    }
    if (secShmid >= 0) {
        if (shmctl(secShmid, IPC_RMID, nullptr) != 0)
            print_imsg(739, progname, cur(), __FILE_NAME__, static_cast<long>(__LINE__), "shmctl", 0L,
                       static_cast<long>(errno));
        secShmid = -1;
    }
}

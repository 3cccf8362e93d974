// The heartbeat check of a module's neighbour watch. The keys come from the daemon's
// key segment, copied whole between two equal reads of its sequence number and taken
// only from a segment root made with the record's size; a heartbeat is read by the
// packet header's fixed offsets, every length against the bytes that arrived.
#include <nim_hb_check.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <tpsv_key_segment.h>
#include <ztmss.h>

namespace {

// The daemon packet's header (packet_str): Treceive {seconds, microseconds} at 0 (the
// key version and the signature's length or word), kind 8, len 12, from_id 20,
// from_group 28, reserved 56 (the send time), 76 bytes in all; the signed part is bytes
// 8 to 75.
constexpr size_t kHeader = 76;
constexpr int kKindAt = 8, kLenAt = 12, kFromIdAt = 20, kFromGroupAt = 28, kReservedAt = 56;
constexpr int kSignedFrom = 8, kSignedSize = 68;
constexpr int32_t kHeartBeat = 10;
constexpr int kMaxSignature = 1024;
constexpr int kMaxBody = 9488;

int32_t word(const unsigned char *p, int at)
{
    int32_t v;
    memcpy(&v, p + at, 4);
    return v;
}

std::string default_socket_path()
{
    const char *base = getenv("HB_SERVER_SOCKET");
    std::string path = base != nullptr ? base : "/var/ha/soc/tpsv/server_socket";
    const char *domain = getenv("HA_DOMAIN_NAME");
    if (domain == nullptr || domain[0] == '\0')
        domain = getenv("HA_SYSPAR_NAME");
    if (domain != nullptr && domain[0] != '\0')
        path += std::string(".") + domain;
    return path;
}

struct Key {
    sec_key_desc key = {};
    bool held = false;

    void take(const Hb_sec_buffer_desc &b)
    {
        release();
        if (b.length == 0 || b.length > sizeof b.value)
            return;
        sec_buffer_desc m = {static_cast<int>(b.length), const_cast<unsigned char *>(b.value)};
        held = sec_unmarshal_typed_key(&m, &key) == 0;
    }
    void release()
    {
        if (held)
            sec_release_typed_key(&key);
        held = false;
        memset(&key, 0, sizeof key);
    }
};

} // namespace

struct NIM_heartbeat_check::state {
    std::string socket_path;
    // The segment and the keys it held at its last sequence.
    int shmid = -1;
    const security_information *segment = nullptr;
    uint32_t sequence = 0;
    bool keys_read = false;
    bool foreign = false;
    bool on = false;
    bool compatible = false; // signature over the header alone, its first word in Treceive
    // Security just turned on: the daemons still send unsigned until the refresh that
    // turned it on is over, and the daemon takes their packets meanwhile.
    bool turned_on = false;
    long long turned_on_at = -1;
    Key current, previous, cache[10];
    int cache_count = 0;
    // The watch.
    uint32_t address = 0, group_address = 0, group_instance = 0;
    long long limit_ms = 0;
    bool newest_known = false;
    uint32_t newest = 0;       // the newest send time seen in a heartbeat that verified
    long long newest_at = 0;   // when it was first seen
    // The budget of signature checks: kVerifyPerSecond in each second.
    long long budget_second = -1;
    int budget_used = 0;
    counts c;

    ~state()
    {
        drop_keys();
        if (segment != nullptr)
            shmdt(segment);
    }

    void drop_keys()
    {
        current.release();
        previous.release();
        for (Key &k : cache)
            k.release();
        cache_count = 0;
        keys_read = false;
        on = false;
    }

    // Attaches the segment the daemon made (root's, of the record's size); false when
    // there is none such. One of anybody else's under the key (the daemon would not run
    // beside it) sets foreign: then no heartbeat shows life.
    bool attach()
    {
        if (segment != nullptr)
            return true;
        foreign = false;
        const key_t k = ftok(socket_path.c_str(), TPSV_KEY_SEGMENT_PROJECT);
        if (k == static_cast<key_t>(-1))
            return false;
        const int id = shmget(k, 0, 0);
        if (id < 0)
            return false;
        shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_perm.cuid != 0 ||
            ds.shm_segsz != static_cast<size_t>(TPSV_KEY_SEGMENT_SIZE)) {
            foreign = true;
            return false;
        }
        void *p = shmat(id, nullptr, SHM_RDONLY);
        if (p == reinterpret_cast<void *>(-1))
            return false;
        shmid = id;
        segment = static_cast<const security_information *>(p);
        return true;
    }

    // The keys, read again when the daemon raised the sequence (or the segment was
    // made anew: one removed and made again has another id).
    void refresh(long long now_ms)
    {
        if (segment != nullptr) {
            shmid_ds ds;
            if (shmctl(shmid, IPC_STAT, &ds) != 0 || (ds.shm_perm.mode & SHM_DEST) != 0) {
                shmdt(segment);
                segment = nullptr;
                drop_keys();
            }
        }
        if (!attach())
            return;
        const auto *seq = reinterpret_cast<const std::atomic<uint32_t> *>(&segment->sequence_number);
        const uint32_t now = seq->load(std::memory_order_acquire);
        if (keys_read && now == sequence)
            return;
        security_information copy;
        for (int tries = 0; tries < 3; ++tries) {
            const uint32_t before = seq->load(std::memory_order_acquire);
            memcpy(&copy, segment, sizeof copy);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (seq->load(std::memory_order_acquire) != before)
                continue;
            drop_keys();
            sequence = before;
            keys_read = true;
            on = copy.current_sec_status.securityOn != 0;
            compatible = copy.current_sec_status.WOLQ_compatible != 0;
            // (A daemon that started signed publishes sequence 1: nothing turned on.)
            const bool just_on = on && before > 1 && copy.previous_sec_status.securityOn == 0;
            if (just_on && !turned_on)
                turned_on_at = now_ms;
            turned_on = just_on;
            current.take(copy.current_sec_status.key);
            if (copy.previous_sec_status.securityOn != 0)
                previous.take(copy.previous_sec_status.key);
            cache_count = copy.cache.keyCacheCount <= 10 ? static_cast<int>(copy.cache.keyCacheCount) : 10;
            for (int i = 0; i < cache_count; ++i)
                cache[i].take(copy.cache.keyCache[i]);
            break;
        }
        memset(&copy, 0, sizeof copy);
    }

    sec_key_desc *key_of(int version)
    {
        if (current.held && current.key.version == version)
            return &current.key;
        if (previous.held && previous.key.version == version)
            return &previous.key;
        for (int i = 0; i < cache_count; ++i)
            if (cache[i].held && cache[i].key.version == version)
                return &cache[i].key;
        return nullptr;
    }

    bool spend(long long now_ms)
    {
        const long long second = now_ms / 1000;
        if (second != budget_second) {
            budget_second = second;
            budget_used = 0;
        }
        return budget_used++ < kVerifyPerSecond;
    }

    // The signature of a signed heartbeat as its sender made it: realm mode covers the
    // header (with len counting the body alone) and the body after the signature;
    // compatible mode the header, its first word in Treceive's microseconds.
    bool verifies(const unsigned char *d, size_t n, sec_key_desc *key)
    {
        const int32_t len = word(d, kLenAt);
        const int32_t mark = word(d, 4);
        unsigned char header[kSignedSize];
        memcpy(header, d + kSignedFrom, kSignedSize);
        if (compatible) {
            sec_buffer_desc h = {kSignedSize, header};
            unsigned char sig[kMaxSignature];
            int length = static_cast<int>(sizeof sig);
            if (sec_sign_message2(key, &h, sig, &length) != 0 || length < 4)
                return false;
            int32_t first;
            memcpy(&first, sig, 4);
            return first == mark;
        }
        const int32_t s_len = mark;
        if (s_len < 1 || s_len > kMaxSignature || s_len > len || static_cast<size_t>(len) > n - kHeader)
            return false;
        const int32_t body = len - s_len;
        memcpy(header + (kLenAt - kSignedFrom), &body, 4);
        sec_buffer_desc list[2] = {{kSignedSize, header},
                                   {body, const_cast<unsigned char *>(d + kHeader + s_len)}};
        sec_buffer_desc signature = {s_len, const_cast<unsigned char *>(d + kHeader)};
        return sec_verify_message_v(key, body > 0 ? 2 : 1, list, &signature) == 0;
    }
};

NIM_heartbeat_check::NIM_heartbeat_check(const char *socket_path) : s(new state)
{
    s->socket_path = socket_path != nullptr ? socket_path : default_socket_path();
}

NIM_heartbeat_check::~NIM_heartbeat_check() = default;

void NIM_heartbeat_check::watch(uint32_t address, uint32_t group_address, uint32_t group_instance, long long limit_ms)
{
    s->address = address;
    s->group_address = group_address;
    s->group_instance = group_instance;
    s->limit_ms = limit_ms;
    s->newest_known = false;
}

bool NIM_heartbeat_check::signing(long long now_ms) const
{
    s->refresh(now_ms);
    return s->on;
}

const NIM_heartbeat_check::counts &NIM_heartbeat_check::count() const
{
    return s->c;
}

bool NIM_heartbeat_check::shows_life(const void *datagram, size_t n, uint32_t source, long long now_ms,
                                     long long wall)
{
    const auto *d = static_cast<const unsigned char *>(datagram);
    if (d == nullptr || n < kHeader || n > kHeader + kMaxBody || word(d, kKindAt) != kHeartBeat ||
        source != s->address)
        return false;
    const int32_t len = word(d, kLenAt);
    uint32_t from, group_address, group_instance;
    memcpy(&from, d + kFromIdAt, 4);
    memcpy(&group_address, d + kFromGroupAt, 4);
    memcpy(&group_instance, d + kFromGroupAt + 4, 4);
    if (len < 0 || static_cast<size_t>(len) > n - kHeader || from != s->address || group_address != s->group_address ||
        group_instance != s->group_instance) {
        ++s->c.refused;
        return false;
    }
    s->refresh(now_ms);
    const int32_t version = word(d, 0);
    if (s->foreign) {
        ++s->c.refused;
        return false;
    }
    if (!s->on) {
        ++s->c.life; // unsigned: the address and the ids are all a heartbeat can show
        return true;
    }
    if (version == 0 && word(d, 4) == 0) {
        if (s->turned_on && now_ms - s->turned_on_at <= kTurnOnMs) {
            ++s->c.life;
            return true;
        }
        ++s->c.refused;
        return false;
    }
    uint32_t sent;
    memcpy(&sent, d + kReservedAt, 4);
    const long long age = wall - static_cast<long long>(sent);
    if (age >= TPSV_SIGNED_WINDOW || age <= -TPSV_SIGNED_WINDOW ||
        (s->newest_known && sent < s->newest) ||
        (s->newest_known && sent == s->newest && now_ms - s->newest_at > kRepeatMs + s->limit_ms)) {
        ++s->c.refused;
        return false;
    }
    sec_key_desc *key = s->key_of(version);
    if (key == nullptr) {
        ++s->c.refused;
        return false;
    }
    if (!s->spend(now_ms)) {
        ++s->c.unchecked;
        return false;
    }
    if (!s->verifies(d, n, key)) {
        ++s->c.refused;
        return false;
    }
    if (!s->newest_known || sent > s->newest) {
        s->newest_known = true;
        s->newest = sent;
        s->newest_at = now_ms;
    }
    ++s->c.life;
    return true;
}

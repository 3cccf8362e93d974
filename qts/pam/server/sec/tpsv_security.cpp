// The security state of the daemon and the signing and checking of its packets. The
// state changes only in secStatus (start-up and refresh); a packet is signed in place
// in the room GSsend leaves after its body and checked in place, the header and the
// body handed to libmsgsec as a list, so nothing is copied but the signature itself.
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_packet_format.h>
#include <tpsv_refresh.h>
#include <tpsv_refusals.h>
#include <tpsv_end.h>
#include <tpsv_security.h>
#include <tpsv_timers.h>

#include <cu_clock.h>

#include <ztmss.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>

#include <atomic>
#include <unordered_map>

// Holds the daemon's signing keys, takes new ones from the key file, and signs and checks packets
// with them. secStatus moves the current status to the previous one before it reads a new key, so
// both can serve while the cluster changes over. Outgoing packets are signed with the status in
// force; received ones are matched to a key by the version they carry, then checked. Separate
// tables limit how many checks a source may ask for and remember signatures already seen. The
// state has no lock, so apart from the two atomic mirrors it belongs to the main thread.
Hb_Security_Status currentSecStatus = {};
Hb_Security_Status previousSecStatus = {};
Hb_Key_Cache secKeyCache = {};
int secEvent = SEC_EVENT_NONE;
int oldKeyCount = 0;
int use_full_msg = 0;
char secKeyFile[4096] = "";

namespace {

// The signed part of the header: kind to the end of origin (bytes 8-75).
constexpr int kHeaderSize = 68;
// The sender writes Treceive after it has signed, so the signed range must not take it in.
constexpr int kSignedFrom = 8;
constexpr int kOldKeyReport = 300;

int saveSecurityOn = 0;
int saveIsRefresh = 0;
// Mirrors of the two statuses' securityOn for the heartbeating thread.
std::atomic<int> current_on{0}, previous_on{0};

enum Reason {
    R_UNSIGNED_AFTER_KEY_CHANGE = 1,
    R_UNSIGNED = 2,
    R_LATE = 3,
    R_UNKNOWN_VERSION = 4,
    R_BAD_LENGTH_OFF = 5,
    R_COMPAT_MISMATCH = 6,
    R_BAD_LENGTH_ON = 7,
    R_MISMATCH = 8,
};

long cur()
{
    return static_cast<long>(CurAdap);
}

// A refused packet: message 789, limited per reason and sender.
int reject(const packet_str *p, int reason, long value)
{
    long left_out = 0;
    // The shift binds before the exclusive or, so the reason goes into the top byte and one
    // sender's reasons are limited separately. The 0 returned lets callers reject and return in
    // one step.
    if (tpsv_refusal_may_log(TPSV_REFUSED_SIGNATURE, p->from_id.address ^ static_cast<uint32_t>(reason) << 24,
                             left_out)) {
        print_imsg(789, progname, cur(), reason, value);
        tpsv_refusal_left_out("secMesgAuthent", left_out);
    }
    return 0;
}

// Call after each change of securityOn in either status, or the heartbeating thread goes on with
// the old value.
void mirror()
{
    current_on = currentSecStatus.securityOn;
    previous_on = previousSecStatus.securityOn;
}

bool has_key(const sec_key_desc &k)
{
    return k.length > 0 && k.value != nullptr;
}

unsigned char *signed_header(packet_str *p)
{
    return reinterpret_cast<unsigned char *>(p) + kSignedFrom;
}

// The length of the signatures the key makes (sec_sign_message2 without an area
// answers it); 0 when it cannot be told.
int signature_length(sec_key_desc &key)
{
    sec_buffer_desc empty = {0, nullptr};
    int length = 0;
    // With no area to write to, SEC_S_MEMORY_ERR is an expected answer and length then holds the
    // size needed.
    const int rc = sec_sign_message2(&key, &empty, nullptr, &length);
    return (rc == 0 || rc == SEC_S_MEMORY_ERR) && length > 0 ? length : 0;
}

void read_key_file_path()
{
    const char *path = getenv("HB_ZTKF_PATH");
    snprintf(secKeyFile, sizeof secKeyFile, "%s", path != nullptr ? path : "");
}

bool file_unusable(int rc)
{
    return rc == MSS_S_KEYFILE_MISSING || rc == MSS_S_KEYFILE_DENIED || rc == MSS_S_LOCK || rc == MSS_S_FILE_BAD;
}

void release_all(sec_key_desc *keys, int n)
{
    for (int i = 0; i < n; ++i)
        sec_release_typed_key(&keys[i]);
}

// The status that signs outgoing packets now.
const Hb_Security_Status &status_in_force()
{
    return is_in_quiescent_state() ? previousSecStatus : currentSecStatus;
}

// Whether a refresh is under way (reading, quiescing, applying, or its grace after).
bool refresh_in_progress()
{
    return is_executing_refresh || is_in_quiescent_state() || is_in_refresh_grace_period_fctn();
}

} // namespace

// ---- keys ------------------------------------------------------------------------------

int copyKey(sec_key_desc *from, sec_key_desc *to)
{
    // The copy is made by marshalling and unmarshalling, so the target gets storage of its own and
    // both keys must be released. An empty source counts as success and empties the target.
    if (from == nullptr)
        return 0;
    if (!has_key(*from)) {
        if (to == nullptr)
            return 0;
        sec_release_typed_key(to);
        memset(to, 0, sizeof *to);
        return 1;
    }
    if (to == nullptr)
        return 0;
    sec_buffer_desc m = {0, nullptr};
    const int rc = sec_marshal_typed_key(from, &m);
    if (rc != 0) {
        print_imsg(787, progname, cur(), "sec_marshal_typed_key", static_cast<long>(rc));
        return 0;
    }
    // Released only once the marshalled form exists: a failure above leaves the old key in place,
    // one below leaves the target without a key.
    sec_release_typed_key(to);
    const int urc = sec_unmarshal_typed_key(&m, to);
    mss__release_buffer(&m);
    if (urc != 0) {
        print_imsg(787, progname, cur(), "sec_unmarshal_typed_key", static_cast<long>(urc));
        sec_release_typed_key(to);
        return 0;
    }
    return 1;
}

int moveSecStatus(Hb_Security_Status *from, Hb_Security_Status *to)
{
    // All or nothing for the source: it is cleared only when its key was copied, otherwise both
    // sets of flags stay as they were.
    const int ok = copyKey(&from->key, &to->key);
    if (ok) {
        sec_release_typed_key(&from->key);
        to->securityOn = from->securityOn;
        to->keyCount = from->keyCount;
        to->WOLQ_compatible = from->WOLQ_compatible;
        to->signatureLen = from->signatureLen;
        memset(from, 0, sizeof *from);
    }
    mirror();
    return ok;
}

int secGetLatestKey(int securityOn)
{
    if (!securityOn)
        return -2;
    read_key_file_path();
    sec_key_desc k = {};
    const int rc = sec_read_typed_key(secKeyFile, -1, &k);
    if (rc == 0) {
        const int v = k.version;
        sec_release_typed_key(&k);
        return v;
    }
    if (rc == SEC_S_MEMORY_ERR)
        print_imsg(786, progname, cur(), secKeyFile);
    else if (file_unusable(rc))
        print_imsg(784, progname, cur(), secKeyFile, static_cast<long>(rc));
    else
        print_imsg(787, progname, cur(), "sec_read_typed_key", static_cast<long>(rc));
    return -1;
}

int secCheckLatestKey()
{
    if (!currentSecStatus.securityOn)
        return 1;
    // A file that cannot be read gives -1, which differs from the version in use, so the answer is
    // then 0.
    return secGetLatestKey(1) == currentSecStatus.key.version;
}

int secQueryStatus(int version)
{
    if (version == -1)
        return 1;
    read_key_file_path();
    int size = 0;
    sec_key_t active = nullptr;
    int rc = sec_read_typed_keyfile(secKeyFile, nullptr, &size, &active);
    if (rc != 0 || size < 1) {
        print_imsg(784, progname, cur(), secKeyFile, static_cast<long>(rc));
        return 1;
    }
    // The file may grow between the size query and the read: at most 3 tries.
    sec_key_desc *keys = nullptr;
    int n = 0;
    for (int attempt = 1;; ++attempt) {
        // size is taken as bytes and rounded up to whole descriptors: one descriptor and one byte
        // give room for two. After a successful read n is the number of keys instead.
        const size_t count = (static_cast<size_t>(size) + sizeof(sec_key_desc) - 1) / sizeof(sec_key_desc);
        keys = static_cast<sec_key_desc *>(calloc(count, sizeof(sec_key_desc)));
        if (keys == nullptr) {
            print_imsg(785, progname, cur(), secKeyFile, static_cast<long>(attempt));
            return 1;
        }
        n = size;
        rc = sec_read_typed_keyfile(secKeyFile, keys, &n, &active);
        if (rc == 0 && n >= 1)
            break;
        release_all(keys, static_cast<int>(count));
        free(keys);
        if (attempt >= 3) {
            print_imsg(785, progname, cur(), secKeyFile, static_cast<long>(attempt));
            return 1;
        }
        if (rc != SEC_S_MEMORY_ERR || n < 1) {
            print_imsg(784, progname, cur(), secKeyFile, static_cast<long>(rc));
            return 1;
        }
        size = n; // the size the file needs now
    }
    bool found = false;
    // Slots past the count may still hold keys of an earlier read, so readers must stop at
    // keyCacheCount.
    secKeyCache.keyCacheCount = static_cast<uint32_t>(n < 10 ? n : 10);
    for (int i = 0; i < n; ++i) {
        // Goes from the end of the file to its start. With 12 keys, slots 0-9 take keys[11] to
        // keys[2]; keys[1] and keys[0] are not cached but can still match the version.
        sec_key_desc &k = keys[n - 1 - i];
        if (i <= 9)
            copyKey(&k, &secKeyCache.keyCache[i]);
        if (k.version == version && !found && copyKey(&k, &currentSecStatus.key)) {
            found = true;
            currentSecStatus.securityOn = 1;
            currentSecStatus.keyCount = n;
            currentSecStatus.WOLQ_compatible = tsRealm == TS_REALM_WOLQ;
            currentSecStatus.signatureLen = signature_length(currentSecStatus.key);
        }
    }
    release_all(keys, n);
    free(keys);
    mirror();
    // A key that cannot sign is as unusable as a missing one.
    return found && currentSecStatus.signatureLen > 0 ? 0 : 1;
}

void secStatus(int isRefresh, int securityOn)
{
    const int latest = secGetLatestKey(securityOn);
    bool failed = false;
    if (isRefresh) {
        if (latest == -1) {
            failed = true;
        } else if (securityOn && currentSecStatus.securityOn && latest != currentSecStatus.key.version) {
            secEvent = SEC_EVENT_KEY_CHANGED;
            // The move comes first, since secQueryStatus overwrites the current key; the old one
            // stays at hand for signing during the quiescent state and for checking packets that
            // still carry its version.
            moveSecStatus(&currentSecStatus, &previousSecStatus);
            failed = secQueryStatus(latest) != 0;
        } else if (securityOn && !currentSecStatus.securityOn) {
            secEvent = SEC_EVENT_ON;
            // Moves an off status with no key, so outgoing packets stay unsigned until the
            // quiescent state ends.
            moveSecStatus(&currentSecStatus, &previousSecStatus);
            failed = secQueryStatus(latest) != 0;
        } else if (!securityOn && currentSecStatus.securityOn) {
            secEvent = SEC_EVENT_OFF;
            moveSecStatus(&currentSecStatus, &previousSecStatus);
        } else {
            secEvent = SEC_EVENT_NONE;
        }
    } else {
        // Set on the start-up path only, so a refresh does not change the packet format.
        use_full_msg = tsRealm != TS_REALM_WOLQ;
        if (securityOn)
            failed = secQueryStatus(latest) != 0;
    }
    if (failed) {
        char detail[100];
        copy_to_field(detail, sizeof detail, secKeyFile);
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SECKEY_ER, FFDC_ERROR, &eid, nullptr, 1, 100, detail);
        tpsv_exit(-1);
    }
    timer_off(TreadSecAgain);
    saveSecurityOn = saveIsRefresh = 0;
    oldKeyCount = 0;
    mirror();
    if (isRefresh) {
        switch (secEvent) {
        case SEC_EVENT_OFF:
            print_imsg(779, progname, cur());
            break;
        case SEC_EVENT_NONE:
            print_imsg(780, progname, cur());
            break;
        case SEC_EVENT_ON:
            print_imsg(778, progname, cur(), static_cast<long>(currentSecStatus.key.version));
            break;
        case SEC_EVENT_KEY_CHANGED:
            print_imsg(777, progname, cur(), static_cast<long>(previousSecStatus.key.version),
                       static_cast<long>(currentSecStatus.key.version));
            break;
        }
        // Done for each event, also when nothing changed; at start-up secInitSharedMem publishes
        // the state instead.
        secUpdateSharedMem();
    } else if (currentSecStatus.securityOn) {
        print_imsg(781, progname, cur(), static_cast<long>(currentSecStatus.key.version));
    } else {
        print_imsg(782, progname, cur());
    }
}

void secStatusAgain()
{
    secStatus(saveIsRefresh, saveSecurityOn);
}

int secIsEncrypting()
{
    return is_in_quiescent_state() ? previous_on.load() : current_on.load();
}

int secSVCStatus()
{
    return currentSecStatus.securityOn ? currentSecStatus.key.version : 0;
}

// ---- the budget of signature checks ----------------------------------------------------

namespace {

// A bucket of checks that refills at rate a second up to twice that.
struct Budget {
    double tokens = 0;
    long long at_us = 0;

    // The first call finds a full bucket. With rate 1000, 500 checks at one instant leave 1500 of
    // 2000; a quarter second later 250 come back, making 1750 before the next one is taken. now
    // must not run backwards, hence the monotonic clock in the caller.
    bool take(long long now, int rate)
    {
        if (at_us == 0)
            tokens = 2.0 * rate;
        else
            tokens = std::min(2.0 * rate, tokens + static_cast<double>(now - at_us) * rate / 1e6);
        at_us = now;
        if (tokens < 1)
            return false;
        tokens -= 1;
        return true;
    }
};

// Only configured senders are checked at all, so the table stays as small as the
// configuration; its bound is for a configuration of many adapters.
constexpr size_t kMaxSources = 8192;
std::unordered_map<uint32_t, Budget> by_source;
Budget all_sources;

} // namespace

bool tpsv_verify_budget(uint32_t source)
{
    timeval t;
    tpsv_monotonic_time(t);
    const long long now = static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
    // A new source at a full table empties it, which gives each source a full bucket again;
    // all_sources is kept, so the common limit still holds.
    if (by_source.size() >= kMaxSources && by_source.find(source) == by_source.end())
        by_source.clear();
    // The source's bucket is asked first: a source over its own limit takes nothing from the
    // common one.
    return by_source[source].take(now, TPSV_VERIFY_PER_SOURCE) && all_sources.take(now, TPSV_VERIFY_ALL);
}

void tpsv_verify_budget_reset()
{
    by_source.clear();
    all_sources = Budget{};
}

// ---- replays ------------------------------------------------------------------------------

namespace {

struct Sighting {
    uint64_t signature;
    long long at_ms;
};
std::unordered_map<uint64_t, long long> seen;
std::deque<Sighting> seen_order;

long long wall_ms()
{
    timeval t;
    GET_TIME_OF_DAY(t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000;
}

// FNV-1a over n bytes. The running hash goes in and comes out, so fields can be chained.
uint64_t fnv(uint64_t h, const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ULL;
    }
    return h;
}

} // namespace

uint64_t tpsv_signature_of(const packet_str *p, int length)
{
    uint64_t h = 14695981039346656037ULL;
    h = fnv(h, &p->Treceive, sizeof p->Treceive);
    h = fnv(h, &p->reserved, sizeof p->reserved);
    h = fnv(h, &p->kind, sizeof p->kind);
    // Realm mode: the signature bytes lead the body (at most what arrived).
    const int s = use_full_msg ? p->Treceive.tv_usec : 0;
    // In compatible mode the signature bytes already stand in Treceive and were taken above. s is
    // the sender's claim, so room and the maximum bound it: a claim of 128 with 100 bytes after
    // the header hashes 100.
    const int room = length - TPSV_PACKET_HEADER_SIZE;
    if (s > 0 && room > 0)
        h = fnv(h, p->message, static_cast<size_t>(std::min(std::min(s, room), TPSV_MAX_RECEIVED_SIGNATURE)));
    return h;
}

bool tpsv_first_sighting(uint64_t signature)
{
    const long long now = wall_ms();
    while (!seen_order.empty() && (now - seen_order.front().at_ms > TPSV_SIGNED_WINDOW * 1000LL ||
                                   static_cast<int>(seen_order.size()) >= TPSV_SEEN_SIGNATURES)) {
        // A clock set back can leave an expired signature queued behind a front with a later time,
        // and it may then be recorded a second time. The older record must not erase the newer
        // one, so the times are compared.
        auto it = seen.find(seen_order.front().signature);
        if (it != seen.end() && it->second == seen_order.front().at_ms)
            seen.erase(it);
        seen_order.pop_front();
    }
    auto it = seen.find(signature);
    if (it != seen.end() && now - it->second <= TPSV_SIGNED_WINDOW * 1000LL)
        return false;
    seen[signature] = now;
    seen_order.push_back({signature, now});
    return true;
}

void tpsv_seen_signatures_reset()
{
    seen.clear();
    seen_order.clear();
}

// ---- packets ---------------------------------------------------------------------------

int secSigOverhead()
{
    const Hb_Security_Status &s = status_in_force();
    // Has to agree with what secMesgEncryption then adds, so the status in force must not change
    // between the two calls.
    return s.securityOn && use_full_msg ? s.signatureLen : 0;
}

int secSignatureInBody(const packet_str *p)
{
    const bool is_signed = p->Treceive.tv_sec != 0 || p->Treceive.tv_usec != 0;
    return is_signed && use_full_msg ? p->Treceive.tv_usec : 0;
}

int secMesgEncryption(packet_str *p)
{
    Hb_Security_Status &s = const_cast<Hb_Security_Status &>(status_in_force());
    if (!s.securityOn) {
        p->Treceive = {0, 0};
        return 1;
    }
    if (use_full_msg && (p->Treceive.tv_sec != 0 || p->Treceive.tv_usec != 0)) {
        // A signature from an earlier send comes off first.
        const int old = p->Treceive.tv_usec;
        // A message of 228 bytes with an old signature of 128 goes back to its body of 100. Left
        // in, the old signature would be signed as part of the body.
        if (old > 0 && old <= p->len) {
            memmove(p->message, p->message + old, static_cast<size_t>(p->len - old));
            p->len -= old;
        }
    }
    const int body = use_full_msg ? p->len : 0;
    // Checked before signing, so that the shift of the body below stays within message: with room
    // for 9488 bytes, 9400 + 128 = 9528 is refused.
    if (use_full_msg && body + s.signatureLen > TPSV_PACKET_MESSAGE_SIZE) {
        print_imsg(788, progname, cur(), "sign", static_cast<long>(SEC_S_BUFFER_ERR), "SIGN");
        return 0;
    }
    sec_buffer_desc list[2] = {{kHeaderSize, signed_header(p)}, {body, p->message}};
    unsigned char sig[TPSV_MAX_RECEIVED_SIGNATURE];
    int length = static_cast<int>(sizeof sig);
    // An empty body is left out of the list; secCheckSum must build its list by the same rule.
    const int rc = sec_sign_message2_v(&s.key, body > 0 ? 2 : 1, list, sig, &length);
    if (rc != 0 || length < 1) {
        print_imsg(788, progname, cur(), "sign", static_cast<long>(rc), "SIGN");
        return 0;
    }
    p->Treceive.tv_sec = s.key.version;
    if (!use_full_msg) {
        memcpy(&p->Treceive.tv_usec, sig, sizeof p->Treceive.tv_usec);
        return 1;
    }
    // The body was signed where it stood, so it moves only now; memmove because the two ranges can
    // overlap.
    memmove(p->message + length, p->message, static_cast<size_t>(body));
    memcpy(p->message, sig, static_cast<size_t>(length));
    p->len = body + length;
    p->Treceive.tv_usec = length;
    return 1;
}

int secCheckSum(sec_key_desc *key, packet_str *p)
{
    if (use_full_msg) {
        const int s = p->Treceive.tv_usec;
        if (s < 1 || s > TPSV_MAX_RECEIVED_SIGNATURE || s > p->len)
            return reject(p, R_BAD_LENGTH_ON, s);
        unsigned char sig[TPSV_MAX_RECEIVED_SIGNATURE];
        // Saved first, as closing the gap overwrites it. From here the packet has lost its
        // signature even if the check fails, so a second call with another key would take off body
        // bytes.
        memcpy(sig, p->message, static_cast<size_t>(s));
        // The sender signed while len counted the body alone, so it must do so again before the
        // check.
        p->len -= s;
        memmove(p->message, p->message + s, static_cast<size_t>(p->len));
        sec_buffer_desc list[2] = {{kHeaderSize, signed_header(p)}, {p->len, p->message}};
        sec_buffer_desc signature = {s, sig};
        const int rc = sec_verify_message_v(key, p->len > 0 ? 2 : 1, list, &signature);
        if (rc == 0)
            return 1;
        if (rc == MSS_S_SIGNATURE)
            return reject(p, R_MISMATCH, -1);
        print_imsg(788, progname, cur(), "verify", static_cast<long>(rc), "VERIFY");
        return 0;
    }
    // Compatible packets carry only four signature bytes, too few to verify, so the header is
    // signed again with the same key and the first four bytes are compared.
    sec_buffer_desc header = {kHeaderSize, signed_header(p)};
    unsigned char sig[TPSV_MAX_RECEIVED_SIGNATURE];
    int length = static_cast<int>(sizeof sig);
    const int rc = sec_sign_message2(key, &header, sig, &length);
    if (rc != 0 || length < 4) {
        print_imsg(788, progname, cur(), "sign", static_cast<long>(rc), "VERIFY");
        return 0;
    }
    int32_t word;
    memcpy(&word, sig, sizeof word);
    return word == p->Treceive.tv_usec ? 1 : reject(p, R_COMPAT_MISMATCH, -1);
}

int secMesgAuthent(packet_str *p, int &delay)
{
    // Comes before all else, since the moves below rely on len being within message.
    if (p->len < 0 || p->len > TPSV_PACKET_MESSAGE_SIZE)
        return reject(p, use_full_msg && !currentSecStatus.securityOn ? R_BAD_LENGTH_OFF : R_BAD_LENGTH_ON, p->len);
    if (p->Treceive.tv_sec == 0 && p->Treceive.tv_usec == 0) {
        if (!currentSecStatus.securityOn)
            return 1;
        // Unsigned packets pass only while the refresh that turned security on is under
        // way (the others still sign with the old state); never because of a grace.
        if (refresh_in_progress() && secEvent == SEC_EVENT_ON)
            return 1;
        return reject(p, refresh_in_progress() || is_in_grace_period() ? R_UNSIGNED_AFTER_KEY_CHANGE : R_UNSIGNED, -1);
    }
    if (!currentSecStatus.securityOn) {
        if (!use_full_msg)
            return 1;
        // With security off the signature is not checked, but it must still come off for len to
        // count the body alone.
        const int s = p->Treceive.tv_usec;
        if (s < 1 || s > TPSV_MAX_RECEIVED_SIGNATURE || s > p->len)
            return reject(p, R_BAD_LENGTH_OFF, s);
        p->len -= s;
        memmove(p->message, p->message + s, static_cast<size_t>(p->len));
        return 1;
    }
    timeval now;
    GET_TIME_OF_DAY(now);
    // 64 bits keep the subtraction from overflowing. The sign is dropped, so a sender's clock
    // running ahead counts like a late packet: reserved 1060 at time 1000 gives 60.
    int64_t d = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(p->reserved);
    if (d < 0)
        d = -d;
    delay = d > INT32_MAX ? INT32_MAX : static_cast<int>(d);
    if (delay >= TPSV_SIGNED_WINDOW)
        return reject(p, R_LATE, delay);
    const int version = p->Treceive.tv_sec;
    sec_key_desc *key = nullptr;
    // A key is chosen by version alone, in the order current, previous, cache; the signature is
    // then checked with that one key, with no second try.
    if (has_key(currentSecStatus.key) && currentSecStatus.key.version == version) {
        key = &currentSecStatus.key;
    } else if (previousSecStatus.securityOn && has_key(previousSecStatus.key) &&
               previousSecStatus.key.version == version) {
        key = &previousSecStatus.key;
    } else {
        for (uint32_t i = 0; i < secKeyCache.keyCacheCount && key == nullptr; ++i)
            if (has_key(secKeyCache.keyCache[i]) && secKeyCache.keyCache[i].version == version)
                key = &secKeyCache.keyCache[i];
    }
    if (key == nullptr)
        return reject(p, R_UNKNOWN_VERSION, version);
    // secStatus sets the count back to 0; with the limit of 300, message 775 starts at the 301st
    // such packet.
    if (key != &currentSecStatus.key && ++oldKeyCount > kOldKeyReport)
        print_imsg(775, progname, cur(), static_cast<long>(kOldKeyReport));
    return secCheckSum(key, p);
}

// Message signing of the signing build: the keys come from the topology daemon's key
// segment through libtopoapi (re-read whenever its sequence number changes; a failed
// read keeps the keys held), libmsgsec signs and verifies. Two trailer forms: the
// cluster form signs the header, the data and the trailer header; the short form only
// an 18-byte block of header and trailer fields. It fails closed: with security on a
// message that cannot be sealed is not sent, one that does not verify is refused.
#include "prm_internal.h"

#include <string.h>

#include <ztmss.h>

namespace prm {
namespace {

// Keeps one process-wide key state and puts signature trailers on outgoing messages and checks and
// strips them from incoming ones. refresh() fills the state; secure(), key_version(), seal() and
// unseal() work from what it last took and do not refresh themselves, so a caller refreshes first.
// end() empties the state and start() begins it afresh. seal() and unseal() must build the signed
// bytes identically, so a change to the field order, the flags or Length in one needs its match in
// the other. Callers reach these functions through the table at the end.
struct SecState {
    bool started = false, fetched = false;
    Hb_Sequence_Number incar = 0;
    Hb_Security_Status now = {}, prev = {};
    Hb_Key_Cache cache = {};
};
SecState s;

void release_keys(Hb_Security_Status *now, Hb_Security_Status *prev, Hb_Key_Cache *cache)
{
    if (hb.free_security_info_keys != nullptr && hb.free_security_info_keys(now, prev, cache) != Hb_Success)
        dbgf(5, "hb_free_security_info_keys() failed, hberr=%d.\n", hb.get_errno != nullptr ? hb.get_errno() : 0);
}

void end()
{
    if (s.fetched)
        release_keys(&s.now, &s.prev, &s.cache);
    // Besides dropping the released key pointers, this clears securityOn, so secure() answers
    // false until a refresh succeeds.
    s = SecState{};
}

void start()
{
    end();
    // Set after end(), which resets the whole state, this flag included.
    s.started = true;
}

int refresh()
{
    if (!s.started)
        start();
    Hb_Sequence_Number seq = 0;
    if (hb.get_security_sequence == nullptr || hb.get_security_sequence(&seq) != Hb_Success) {
        dbgf(2, "Error on hb_get_security_sequence, hberr=%d\n", hb.get_errno != nullptr ? hb.get_errno() : 0);
        return PRM_E_NO_SECURITY;
    }
    // The fetched test matters because incar starts at 0: a first sequence number of 0 would
    // otherwise pass for keys already read.
    if (s.fetched && seq == s.incar)
        return 0;
    dbgf(2, "hb_sec_seq is changed from %d to %d\n", static_cast<int>(s.incar), static_cast<int>(seq));
    // The read goes into locals, so a failure leaves s and its sequence number as they were.
    Hb_Security_Status now = {}, prev = {};
    Hb_Key_Cache cache = {};
    if (hb.get_security_infomation == nullptr || hb.get_security_infomation(&now, &prev, &cache) != Hb_Success) {
        // The keys held stay in force (never security off for a failed read); the next
        // refresh tries again.
        dbgf(2, "Error on hb_get_security_info(), hberr=%d\n", hb.get_errno != nullptr ? hb.get_errno() : 0);
        release_keys(&now, &prev, &cache);
        return PRM_E_NO_SECURITY;
    }
    // The old keys go only once the new ones are in hand. A pointer obtained from find_key()
    // points into s and must not be kept across this.
    if (s.fetched)
        release_keys(&s.now, &s.prev, &s.cache);
    // Plain struct copies hand the key pointers over to s. The locals are therefore not released
    // here; the next successful refresh or end() does that.
    s.now = now;
    s.prev = prev;
    s.cache = cache;
    s.incar = seq;
    s.fetched = true;
    dbgf(2, "TPSV Security Info changed.\n");
    dbgf(3, "tpsv_sec_incarnation  = %d\n", static_cast<int>(seq));
    dbgf(3, "tpsv_sec_prev_status  = %d\n", s.prev.securityOn);
    dbgf(3, "tpsv_sec_prev_key_ver = %d\n", s.prev.key.version);
    dbgf(3, "tpsv_sec_curr_status  = %d\n", s.now.securityOn);
    dbgf(3, "tpsv_sec_curr_key_ver = %d\n", s.now.key.version);
    return 0;
}

bool secure()
{
    return s.now.securityOn == 1;
}

long key_version()
{
    return s.now.key.version;
}

// The 18-byte block of the short form, all in host order.
void short_block(uint8_t out[18], const Hdr &h, const SecTrailerHdr &t)
{
    // The byte-order mark is left out so that both ends sign the same value: 0x8901 becomes
    // 0x8101, with kSecExt still in it.
    const uint16_t type = static_cast<uint16_t>(h.MsgType & ~kOrderMask);
    memcpy(out, &type, 2);
    memcpy(out + 2, &h.Length, 2);
    memcpy(out + 4, &h.SrcNode, 2);
    memcpy(out + 6, &t.MsgVer, 2);
    memcpy(out + 8, &t.MsgFlag, 2);
    memcpy(out + 10, &t.SecKeyVer, 4);
    memcpy(out + 14, &t.SecMsgTime, 4);
}

// Returns the number of trailer bytes written, or -1 with h as it was passed in. The trailer
// buffer needs room for kMaxTrailer bytes and count may not exceed kMaxIov. MsgType must come
// without byte-order bits, since the cluster form signs it as given while unseal() clears them
// before verifying.
int seal(Hdr &h, const iovec *data, int count, uint8_t *trailer)
{
    if ((h.MsgType & kSecExt) != 0) {
        dbgf(1, "The msg is already extened. Ignored.\n");
        return -1;
    }
    sec_key_desc *key = &s.now.key;
    if (key->value == nullptr) {
        dbgf(2, "No security key. Its signature is NIL.\n");
        return -1;
    }
    SecTrailerHdr t = {0, kSecFlagSecured, static_cast<uint32_t>(key->version), static_cast<uint32_t>(now_seconds())};
    // Set before signing because the signature covers it; unseal() likewise verifies with the flag
    // still on.
    h.MsgType |= kSecExt;
    int size = 0;
    uint8_t sig[kMaxSignature];
    if (s.now.WOLQ_compatible) {
        t.MsgVer = kSecVerShort;
        // The signed Length already counts the trailer: 5 data bytes give 21, which becomes 41
        // here. In the cluster form Length stays 21 and the trailer begins at offset 21.
        h.Length = static_cast<int16_t>(h.Length + sizeof(SecTrailerShort));
        uint8_t block[18];
        short_block(block, h, t);
        sec_buffer_desc b = {sizeof block, block};
        int len = 8;
        const int rc = sec_sign_message2(key, &b, sig, &len);
        // The short trailer has a fixed 8-byte signature field, so any other length counts as
        // failure, and Length and the flag are put back.
        if (rc != 0 || len != 8) {
            dbgf(2, "SignOrVerifyWOLQ() failed. rc: %d\n", rc);
            h.Length = static_cast<int16_t>(h.Length - sizeof(SecTrailerShort));
            h.MsgType &= static_cast<uint16_t>(~kSecExt);
            return -1;
        }
        SecTrailerShort out;
        out.h = t;
        memcpy(out.signature, sig, 8);
        memcpy(trailer, &out, sizeof out);
        size = sizeof out;
    } else {
        t.MsgVer = kSecVerCluster;
        Hdr signedHdr = h;
        sec_buffer_desc list[2 + kMaxIov];
        int k = 0;
        list[k++] = {kHdrSize, &signedHdr};
        for (int i = 0; i < count; ++i)
            list[k++] = {static_cast<int32_t>(data[i].iov_len), data[i].iov_base};
        list[k++] = {sizeof t, &t};
        int len = kMaxSignature;
        const int rc = sec_sign_message2_v(key, k, list, sig, &len);
        if (rc != 0 || len <= 0 || len > kMaxSignature) {
            dbgf(2, "Cluster/SignVerify_message() failed. rc=%d\n", rc);
            h.MsgType &= static_cast<uint16_t>(~kSecExt);
            return -1;
        }
        SecTrailer out;
        out.h = t;
        out.signLength = static_cast<uint32_t>(len);
        memcpy(out.signature, sig, static_cast<size_t>(len));
        // Only the signature bytes in use are sent: 16 for the trailer header and signLength, then
        // len, at most 140 together.
        size = 16 + len;
        memcpy(trailer, &out, static_cast<size_t>(size));
    }
    uint32_t w[2] = {0, 0};
    memcpy(w, sig, 8);
    dbgf(3, "seal: keyver=%d, time=%d, xsum=%8.8x%8.8x\n", static_cast<int>(t.SecKeyVer), static_cast<int>(t.SecMsgTime),
         w[0], w[1]);
    return size;
}

// Looks at the current key first, then at no more than 10 cached ones, so messages sealed under
// another cached version still verify. Keys without a value are passed over; null means the
// version is not held.
const sec_key_desc *find_key(uint32_t version)
{
    if (s.now.key.value != nullptr && static_cast<uint32_t>(s.now.key.version) == version)
        return &s.now.key;
    const uint32_t n = s.cache.keyCacheCount < 10 ? s.cache.keyCacheCount : 10;
    for (uint32_t i = 0; i < n; ++i)
        if (s.cache.keyCache[i].value != nullptr && static_cast<uint32_t>(s.cache.keyCache[i].version) == version)
            return &s.cache.keyCache[i];
    return nullptr;
}

// Returns 0 with the flag cleared and Length covering header and data only, or an error with h
// unchanged. *digestOut is written only after a signature has verified, not for a plain message or
// with security off.
int unseal(Hdr &h, const iovec *iov, int iovcnt, int received, uint64_t *digestOut)
{
    const bool on = secure();
    if ((h.MsgType & kSecExt) == 0) {
        if (on) {
            dbgf(2, "Msg is not extended but expected\n");
            return PRM_E_NOT_SECURED;
        }
        dbgf(10, "Received a plain msg. Accepted.\n");
        return 0;
    }
    // The receive path measured the datagram: the short form ends the Length bytes, the
    // cluster form (16 + signLength bytes) follows them.
    const bool shortForm = received == h.Length;
    const int at = shortForm ? h.Length - static_cast<int>(sizeof(SecTrailerShort)) : h.Length;
    const int size = shortForm ? static_cast<int>(sizeof(SecTrailerShort)) : received - h.Length;
    // Also catches a datagram shorter than stated: 30 bytes received against a Length of 40 gives
    // a size of -10. The lower bound of 16 covers the signLength field read later, the upper one
    // the raw buffer.
    if (at < kHdrSize || size < 16 || size > kMaxTrailer) {
        dbgf(2, "The msg is too small or bad for trailer. Ignore.\n");
        return PRM_E_CORRUPTED;
    }
    uint8_t raw[kMaxTrailer];
    // Copied out because the trailer may be spread over several receive buffers.
    if (!gather(iov, iovcnt, at, raw, size)) {
        dbgf(2, "locate_trailer: Length is out-of-bound\n");
        return PRM_E_CORRUPTED;
    }
    if (!on) {
        dbgf(2, "I'm not in secure mode, but received the secure msg. The msg is accepted.\n");
        if (shortForm)
            h.Length = static_cast<int16_t>(h.Length - sizeof(SecTrailerShort));
        h.MsgType &= static_cast<uint16_t>(~kSecExt);
        return 0;
    }
    SecTrailerHdr t;
    memcpy(&t, raw, sizeof t);
    if ((t.MsgFlag & kSecFlagSecured) == 0) {
        dbgf(2, "Msg is not secure but extended. Dropped it.\n");
        return PRM_E_NOT_SECURED;
    }
    if ((shortForm && t.MsgVer == 0) || (!shortForm && t.MsgVer < kSecVerCluster)) {
        dbgf(2, "Msg version(%d) is not supported.\n", t.MsgVer);
        return PRM_E_CORRUPTED;
    }
    // Signed 64-bit arithmetic lets a sending time ahead of this clock come out negative, so one
    // test bounds both directions.
    const int64_t age = now_seconds() - static_cast<int64_t>(t.SecMsgTime);
    if (age > kAgeWindow || age < -kAgeWindow) {
        dbgf(2, "The age of msg is %d secs and over %d secs. Dropped it.\n", static_cast<int>(age), kAgeWindow);
        return PRM_E_TOO_OLD;
    }
    const sec_key_desc *key = find_key(t.SecKeyVer);
    if (key == nullptr) {
        dbgf(2, "Key ver %d not found.\n", static_cast<int>(t.SecKeyVer));
        return PRM_E_NO_KEY;
    }
    Hdr copy = h;
    copy.MsgType = static_cast<uint16_t>(h.MsgType & ~kOrderMask);
    int rc;
    const uint8_t *sig;
    int siglen;
    if (shortForm) {
        uint8_t block[18];
        short_block(block, copy, t);
        sec_buffer_desc b = {sizeof block, block};
        sec_buffer_desc sb = {8, raw + sizeof t};
        rc = sec_verify_message(const_cast<sec_key_desc *>(key), &b, &sb);
        sig = raw + sizeof t;
        siglen = 8;
    } else {
        uint32_t signLength;
        memcpy(&signLength, raw + 12, 4);
        // The stated length must equal the measured one, which also keeps the signature within
        // raw: size is at most 140, so signLength is at most 124.
        if (static_cast<int>(signLength) != size - 16)
            return PRM_E_CORRUPTED;
        // The data as they lie in the receive buffers, from offset 16 to Length.
        sec_buffer_desc list[4 + kMaxIov];
        int k = 0;
        list[k++] = {kHdrSize, &copy};
        int off = 0;
        // Clips each buffer to the data range. With Length 21 and buffers of 16 and 256 bytes, the
        // first adds nothing (from 16, to 16) and the second adds bytes 0 to 5; a single large
        // buffer adds 16 to 21.
        for (int i = 0; i < iovcnt && off < h.Length; ++i) {
            const int len = static_cast<int>(iov[i].iov_len);
            const int from = off < kHdrSize ? kHdrSize - off : 0;
            const int to = off + len > h.Length ? h.Length - off : len;
            if (to > from)
                list[k++] = {to - from, static_cast<uint8_t *>(iov[i].iov_base) + from};
            off += len;
        }
        list[k++] = {sizeof t, &t};
        sec_buffer_desc sb = {static_cast<int32_t>(signLength), raw + 16};
        rc = sec_verify_message_v(const_cast<sec_key_desc *>(key), k, list, &sb);
        sig = raw + 16;
        siglen = static_cast<int>(signLength);
    }
    if (rc != 0) {
        dbgf(2, "checksum of the msg incorrect. Dropped it.\n");
        return PRM_E_CORRUPTED;
    }
    *digestOut = digest(sig, static_cast<size_t>(siglen));
    // Length shrinks only now, because the short block was signed with the trailer counted in.
    if (shortForm)
        h.Length = static_cast<int16_t>(h.Length - sizeof(SecTrailerShort));
    h.MsgType &= static_cast<uint16_t>(~kSecExt);
    return 0;
}

} // namespace

// A const object at namespace scope has internal linkage by default; this declaration makes the
// table visible to other source files.
extern const SecOps kSigning;
const SecOps kSigning = {start, end, refresh, secure, key_version, seal, unseal};

} // namespace prm

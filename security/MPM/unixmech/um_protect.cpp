// Protection of messages under a context. On an INET context a message is signed or
// enciphered with the DES session key the daemons handed both ends and travels in the
// protected message form below; on a UNIX-domain context the connection is local and the
// message passes unchanged. The reader checks every length against the bytes it was given.
#include <stdlib.h>
#include <string.h>

#include <cu_error.h>
#include <ztmss.h>

#include "um_internal.h"

namespace {

// um__write_protected stores this value and um__read_protected accepts no other, so both ends of a
// connection must carry the same one.
constexpr zt_uint32_t kVersion = 1;

// The length is signed, so the test is for zero or less: a length of -1 counts as empty here and
// never reaches the size_t casts, where it would become a huge size.
bool empty(sec_buffer_t b)
{
    return b == nullptr || b->value == nullptr || b->length <= 0;
}

// A copy of the input as the output: 4 naming the copy for an empty input, 6.
int copy_in_out(sec_buffer_t in, sec_buffer_t out)
{
    if (empty(in))
        return um__bad_args("mpm__copy_in_out()");
    return um__set_buffer(out, in->value, size_t(in->length)) ? 0 : um__no_memory();
}

// A buffer of libmsgsec handed on as one of ours, wiped and released either way.
int take_over(sec_buffer_desc &lib, sec_buffer_t out)
{
    // The status is taken while lib still holds its bytes, then the buffer goes back to libmsgsec
    // even if filling out failed.
    const int rc = um__set_buffer(out, lib.value, size_t(lib.length)) ? 0 : um__no_memory();
    mss__release_buffer(&lib);
    return rc;
}

} // namespace

// Walks the message with one offset, at, which never passes length. The pointers left in pm lead
// into bytes and own nothing, so the input must outlive them. They count only when 0 is returned,
// because a bad second part is found after the message fields are already filled.
int um__read_protected(const unsigned char *bytes, size_t length, um_protected *pm)
{
    *pm = um_protected{};
    auto bad = [] { return um__raise(SEC_S_BUFFER_ERR, UM_MSG_BUFFER); };
    if (bytes == nullptr || length < UM_PM_HEADER + 4)
        return bad();
    const zt_uint32_t header = um__load_be32(bytes);
    const zt_uint32_t version = um__load_be32(bytes + 4);
    const zt_uint32_t protection = um__load_be32(bytes + 8);
    const zt_uint32_t parts = um__load_be32(bytes + 12);
    const zt_uint32_t l1 = um__load_be32(bytes + 16);
    if (header != UM_PM_HEADER || version != kVersion || l1 == 0)
        return bad();
    // The part count and the protection must agree: one part is cipher text alone, two parts are
    // clear text followed by its signature. Any other pairing is refused before a part is read.
    if (!((parts == 1 && protection == UM_CRYPT_PRIVACY) ||
          (parts == 2 && protection == UM_CRYPT_INTEGRITY)))
        return bad();
    size_t at = UM_PM_HEADER + 4;
    // The length is compared with what remains instead of being added to the offset, so a huge l1
    // cannot wrap the sum. The check at the top guarantees that length - at does not go below
    // zero.
    if (l1 > length - at)
        return bad();
    pm->protection = protection;
    pm->message = bytes + at;
    pm->message_length = l1;
    at += l1;
    if (parts == 2) {
        if (length - at < 4)
            return bad();
        const zt_uint32_t l2 = um__load_be32(bytes + at);
        at += 4;
        if (l2 > length - at)
            return bad();
        pm->signature = bytes + at;
        pm->signature_length = l2;
        at += l2;
    }
    // With l1 = 100 and l2 = 16 the offset goes 20, 120, 124, 140, so only an input of exactly 140
    // bytes is accepted.
    return at == length ? 0 : bad(); // nothing may follow the last part
}

// Builds the layout um__read_protected takes apart. The result is one malloc block that passes to
// out, and out is left untouched when memory runs out. For privacy, sig and l2 are not used and
// may be null and 0.
int um__write_protected(zt_uint32_t protection, const void *part1, size_t l1, const void *sig,
                        size_t l2, sec_buffer_t out)
{
    const bool integrity = protection == UM_CRYPT_INTEGRITY;
    // The fixed offsets 16, 20 and 24 below fit this size because the header takes 16 bytes and
    // each length word 4. A 100-byte message with a 16-byte signature needs 16 + 4 + 100 + 4 + 16
    // = 140 bytes.
    const size_t n = UM_PM_HEADER + 4 + l1 + (integrity ? 4 + l2 : 0);
    auto *p = static_cast<unsigned char *>(malloc(n));
    if (p == nullptr)
        return um__no_memory();
    um__store_be32(p, UM_PM_HEADER);
    um__store_be32(p + 4, kVersion);
    um__store_be32(p + 8, protection);
    um__store_be32(p + 12, integrity ? 2 : 1);
    um__store_be32(p + 16, zt_uint32_t(l1));
    memcpy(p + 20, part1, l1);
    if (integrity) {
        um__store_be32(p + 20 + l1, zt_uint32_t(l2));
        memcpy(p + 24 + l1, sig, l2);
    }
    out->value = p;
    out->length = zt_int32_t(n);
    return 0;
}

extern "C" {

// The caller picks the protection through type, but an INET context must also have that bit in
// cryptState. A UNIX-domain context ignores type. Each return passes through um__trace_end, which
// closes the trace under the name in R.
ZT_EXPORT mpm_status_t mpm_prepare_data(zt_uint32_t *minor, void *ctoken, zt_uint32_t type,
                                        sec_buffer_t in, sec_buffer_t out)
{
    static const char *const R = "mpm_prepare_data()";
    um__trace_register();
    if (minor == nullptr || out == nullptr)
        return um__trace_end(R, um__bad_args(R));
    *minor = 0;
    // Whatever out held is dropped without being freed, so the caller must release an old value
    // first. Since this comes before in is read, passing one descriptor as both in and out leaves
    // the input empty.
    out->length = 0;
    out->value = nullptr;
    mpm_ctx_token_s *c = um__ctx(ctoken);
    if (c == nullptr)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    if (c->state & UM_CTX_INET) {
        if (type == UM_CRYPT_INTEGRITY && (c->cryptState & UM_CRYPT_INTEGRITY) == 0)
            return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_NO_INTEGRITY));
        if (type == UM_CRYPT_PRIVACY && (c->cryptState & UM_CRYPT_PRIVACY) == 0)
            return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_NO_PRIVACY));
        // A type that is neither of the two known ones passes both capability tests above and is
        // stopped here.
        if ((type != UM_CRYPT_INTEGRITY && type != UM_CRYPT_PRIVACY) || empty(in))
            return um__trace_end(R, um__bad_args("mpm__prepare_data()"));
        sec_buffer_desc made = {0, nullptr};
        int rc;
        if (type == UM_CRYPT_INTEGRITY) {
            rc = sec_sign_message(&c->skey, in, &made);
            if (rc == 0)
                rc = um__write_protected(type, in->value, size_t(in->length), made.value,
                                         size_t(made.length), out);
        } else {
            rc = sec_encrypt_message(&c->skey, in, &made);
            if (rc == 0)
                rc = um__write_protected(type, made.value, size_t(made.length), nullptr, 0, out);
        }
        // um__write_protected has copied the signature or cipher text into its own block, so the
        // library's buffer can go on success and failure alike.
        mss__release_buffer(&made);
        return um__trace_end(R, zt_uint32_t(rc));
    }
    if (c->state & UM_CTX_UNIX)
        return um__trace_end(R, zt_uint32_t(copy_in_out(in, out)));
    return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
}

// The reverse of mpm_prepare_data, but with no type argument: on an INET context the message's own
// protection field selects verifying or deciphering.
ZT_EXPORT mpm_status_t mpm_process_data(zt_uint32_t *minor, void *ctoken, sec_buffer_t in,
                                        sec_buffer_t out)
{
    static const char *const R = "mpm_process_data()";
    um__trace_register();
    if (minor == nullptr || out == nullptr)
        return um__trace_end(R, um__bad_args(R));
    *minor = 0;
    out->length = 0;
    out->value = nullptr;
    mpm_ctx_token_s *c = um__ctx(ctoken);
    if (c == nullptr)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    if (c->state & UM_CTX_INET) {
        if (empty(in))
            return um__trace_end(R, um__bad_args(R));
        um_protected pm;
        int rc = um__read_protected(static_cast<const unsigned char *>(in->value),
                                    size_t(in->length), &pm);
        if (rc != 0)
            return um__trace_end(R, zt_uint32_t(rc));
        sec_buffer_desc message = {zt_int32_t(pm.message_length),
                                   const_cast<unsigned char *>(pm.message)};
        // The protection field comes from the sender, so it is checked against what this context
        // negotiated before the key is used.
        if (pm.protection == UM_CRYPT_INTEGRITY) {
            if ((c->cryptState & UM_CRYPT_INTEGRITY) == 0)
                return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_NO_INTEGRITY));
            sec_buffer_desc signature = {zt_int32_t(pm.signature_length),
                                         const_cast<unsigned char *>(pm.signature)};
            rc = sec_verify_message(&c->skey, &message, &signature);
            // The clear text is handed out only after the signature has verified; on a mismatch
            // out stays empty.
            if (rc == 0 && !um__set_buffer(out, pm.message, pm.message_length))
                rc = um__no_memory();
            return um__trace_end(R, zt_uint32_t(rc));
        }
        if ((c->cryptState & UM_CRYPT_PRIVACY) == 0)
            return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_NO_PRIVACY));
        sec_buffer_desc plain = {0, nullptr};
        rc = sec_decrypt_message(&c->skey, &message, &plain);
        if (rc == 0)
            rc = take_over(plain, out);
        else
            mss__release_buffer(&plain);
        return um__trace_end(R, zt_uint32_t(rc));
    }
    if (c->state & UM_CTX_UNIX)
        return um__trace_end(R, zt_uint32_t(copy_in_out(in, out)));
    return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
}

} // extern "C"

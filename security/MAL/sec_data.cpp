// Data protection under an established context: the context's mechanism protects or
// checks the bytes, and the library carries its output in a sealed data buffer (86, the
// context's version, the mechanism code, the protected bytes). The module's buffers are
// given back to it at once; the caller only ever holds buffers of this library.
#include <stdlib.h>
#include <string.h>

#include "sec_internal.h"

namespace {

// The checks both routines share, in their order; *skip for a peer-to-peer context.
int check(sec_status_t st, const char *routine, sec_token_t ctx, sec_buffer_t in,
          sec_buffer_t out, const zt_uint32_t *flags, sec_context_token **context, bool *skip)
{
    // A null token is an argument error, while a token that is no established context gets the
    // token error below, so the two cases stay distinct for the caller.
    if (ctx == nullptr)
        return sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, routine);
    sec_context_token *c = sec__established(ctx);
    if (c == nullptr)
        return sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN);
    *skip = (c->state & SEC_CTX_P2P) != 0;
    // This return comes before the buffers are looked at: a peer-to-peer context gives 0 with out
    // untouched and *context unset, so a caller must test skip before using the context.
    if (*skip)
        return 0;
    if (flags != nullptr) {
        // Exactly one of the two bits must be set: neither or both is refused, and other bits are
        // ignored here.
        const zt_uint32_t kind = *flags & (SEC_F_INTEGRITY | SEC_F_PRIVACY);
        if (kind != SEC_F_INTEGRITY && kind != SEC_F_PRIVACY)
            return sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, routine);
    }
    if (in == nullptr || out == nullptr)
        return sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, routine);
    if ((c->state & SEC_CTX_MODULE) == 0 || c->module_ctx == nullptr)
        return sec__fail(st, SEC_S_AUTHENT_ERR, SM_AUTH_ONLY);
    // From here on a failure leaves out empty. An earlier out->value is dropped without being
    // freed, and in must be a different buffer, or this clearing empties the input too.
    out->length = 0;
    out->value = nullptr;
    if (in->value == nullptr || in->length <= 0)
        return sec__fail(st, SEC_S_BUFFER_ERR, SM_DATA_INPUT);
    // Both callers dereference the slot without a test of their own.
    if (c->slot == nullptr)
        return sec__fail(st, SEC_S_INTERNAL_ERR, SM_INTERNAL);
    *context = c;
    return 0;
}

} // namespace

extern "C" {

ZT_EXPORT int sec_prepare_data(sec_status_t st, sec_token_t ctx, zt_uint32_t flags,
                               sec_buffer_t in, sec_buffer_t out)
{
    static const char *const R = "sec_prepare_data";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    sec_context_token *c = nullptr;
    bool skip = false;
    int rc = check(st, R, ctx, in, out, &flags, &c, &skip);
    if (rc != 0 || skip)
        return sec__trace_end(R, rc, st);
    const zt_uint32_t kind = flags & (SEC_F_INTEGRITY | SEC_F_PRIVACY);
    // Starts empty so that the release below has a defined buffer even when the module fails
    // before filling it.
    sec_buffer_desc data = {0, nullptr};
    rc = sec__mpm_prepare_data(st, c->slot, c->module_ctx, kind, in, &data);
    // Packing runs only after the module succeeded; a null value or a length such as -1 is packed
    // as zero bytes.
    if (rc == 0 && sec__pack_sealed(c->version, c->slot->mech_code, data.value,
                                    data.value != nullptr && data.length > 0
                                        ? size_t(data.length) : 0,
                                    out) != 0)
        rc = sec__no_memory(st);
    sec__mpm_release_buffer(c->slot, &data);
    return sec__trace_end(R, rc, st);
}

ZT_EXPORT int sec_process_data(sec_status_t st, sec_token_t ctx, sec_buffer_t in,
                               sec_buffer_t out)
{
    static const char *const R = "sec_process_data";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    sec_context_token *c = nullptr;
    bool skip = false;
    // Null flags skip the protection kind test, as this routine takes no flags.
    int rc = check(st, R, ctx, in, out, nullptr, &c, &skip);
    if (rc != 0 || skip)
        return sec__trace_end(R, rc, st);
    zt_uint32_t code;
    const unsigned char *bytes;
    size_t length;
    rc = sec__unpack_sealed(in, &code, &bytes, &length);
    if (rc != 0) {
        // The unpacker gets no status block, so its result is stored here.
        st->maj_stat = zt_uint32_t(rc);
        return sec__trace_end(R, rc, st);
    }
    // Compared before the module sees any of the bytes.
    if (code != c->slot->mech_code)
        return sec__trace_end(R, sec__fail(st, SEC_S_MECH_ERR, SM_MECH_MISMATCH), st);
    sec_buffer_desc sealed = {zt_int32_t(length), const_cast<unsigned char *>(bytes)};
    sec_buffer_desc data = {0, nullptr};
    rc = sec__mpm_process_data(st, c->slot, c->module_ctx, &sealed, &data);
    // Success without data still returns 0, with out left empty as check() set it.
    if (rc == 0 && data.value != nullptr && data.length > 0) {
        void *copy = malloc(size_t(data.length));
        if (copy == nullptr) {
            rc = sec__no_memory(st);
        } else {
            memcpy(copy, data.value, size_t(data.length));
            out->length = data.length;
            out->value = copy;
        }
    }
    // Reached on success and failure alike, and only after the copy, since data.value belongs to
    // the module.
    sec__mpm_release_buffer(c->slot, &data);
    return sec__trace_end(R, rc, st);
}

} // extern "C"

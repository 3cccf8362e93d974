// The conversions between protocol values and Perl values that every module compiles in
// (zt_perl_conv.h). Each Perl-to-C conversion sizes its storage from the Perl data first
// and fills zeroed blocks, so a conversion that stops half way leaves only null pointers
// and zero type codes behind, which the release routines pass over.
#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <perl.h>
#include <XSUB.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <unordered_set>

#include "zt_perl_conv.h"

#ifndef ZT_PERL_MODULE
#error "ZT_PERL_MODULE names the module this copy is compiled into"
#endif

namespace {

// Converts typed protocol values to and from Perl scalars, arrays and hashes, frees the C side
// again, and tracks the records behind the module's blessed objects. unpack_value_t and
// pack_value_t choose by type code between the scalar and the array path, an array's code being
// its element's code plus 11; structured data leads back into them for each element. The XS_
// routines wrap these for whole arguments and results. What an unpack routine returns belongs to
// the caller and goes to the matching release routine with its type code unchanged. Object records
// share one mutex-guarded set of live addresses, filled by zt_perl_record_new, consulted by
// zt_perl_object and emptied by zt_perl_record_free.
void *zalloc(size_t n)
{
    void *p = PerlMem_malloc(n == 0 ? 1 : n);
    if (p != nullptr)
        memset(p, 0, n);
    return p;
}

void release(void *p)
{
    if (p != nullptr)
        PerlMem_free(p);
}

// Depends on the ten array codes being consecutive from ZT_INT32_ARRAY to ZT_SD_PTR_ARRAY; the
// printer's table uses the same order.
bool array_type(zt_uint32_t type) { return type >= ZT_INT32_ARRAY && type <= ZT_SD_PTR_ARRAY; }

// A hash's value for `key`; undefined when the key is missing.
SV *field(pTHX_ HV *hv, const char *key)
{
    // The final 0 makes this a plain look-up that adds no key to the caller's hash.
    SV **e = hv_fetch(hv, key, static_cast<I32>(strlen(key)), 0);
    return e != nullptr && *e != nullptr ? *e : &PL_sv_undef;
}

// An array's element i; undefined when it does not exist.
SV *element(pTHX_ AV *av, SSize_t i)
{
    SV **e = av_fetch(av, i, 0);
    return e != nullptr && *e != nullptr ? *e : &PL_sv_undef;
}

// The last index is -1 for an empty array, which gives 0.
SSize_t av_count_of(pTHX_ AV *av) { return av_top_index(av) + 1; }

AV *av_of(pTHX_ SV *sv) { return zt_perl_is_av_ref(aTHX_ sv) ? reinterpret_cast<AV *>(SvRV(sv)) : nullptr; }
HV *hv_of(pTHX_ SV *sv) { return zt_perl_is_hv_ref(aTHX_ sv) ? reinterpret_cast<HV *>(SvRV(sv)) : nullptr; }

// Sets target to a new reference to `referent` (whose count the reference takes over).
void set_ref(pTHX_ SV *target, SV *referent)
{
    // newRV_noinc takes over the caller's one count on the referent, sv_setsv raises it to 2 by
    // copying the reference into target, and dropping rv brings it back to 1, held by target
    // alone.
    SV *rv = newRV_noinc(referent);
    sv_setsv(target, rv);
    SvREFCNT_dec(rv);
}

SV *new_ref(pTHX_ SV *referent) { return newRV_noinc(referent); }

// Stores e at index i, or warns `failed` when the interpreter refuses the store.
void store(pTHX_ AV *av, SSize_t i, SV *e, const char *failed)
{
    // An array that refuses the element has not taken over its count, so it is freed here.
    if (av_store(av, i, e) == nullptr) {
        SvREFCNT_dec(e);
        warn("%s", failed);
    }
}

// Sets target to a new array of `count` elements that fill(i, element) makes, or to
// the undefined value for no list.
template <class Fill> void pack_list(pTHX_ SV *target, bool present, zt_uint32_t count, const char *failed, Fill fill)
{
    if (!present) {
        sv_setsv(target, &PL_sv_undef);
        return;
    }
    AV *av = newAV();
    for (zt_uint32_t i = 0; i < count; ++i) {
        SV *e = newSV(0);
        // The element starts out undefined, so it stays an undefined entry when fill leaves it
        // untouched, as pack_sd does for nested structured data.
        fill(i, e);
        store(aTHX_ av, static_cast<SSize_t>(i), e, failed);
    }
    set_ref(aTHX_ target, reinterpret_cast<SV *>(av));
}

// The numeric scalar types, held in the value itself (8 bytes of C storage).
bool numeric_type(zt_uint32_t type) { return type >= ZT_INT32 && type <= ZT_FLOAT64; }

// The size of a structured data record of n elements, never below the declared struct.
size_t sd_size(size_t n) { return n <= 1 ? sizeof(zt_structured_data_t) : 8 + 16 * n; }

// The string list's hidden first slot holds its length, so that its release frees every
// string also past a slot left null.
char_ptr_t *list_slots(char_ptr_t *list) { return list - 1; }

// Releases the values inside a structured data record, not the record.
void release_sd_values(zt_structured_data_t *sd)
{
    if (sd == nullptr)
        return;
    for (zt_uint32_t i = 0; i < sd->element_count; ++i)
        release_value_memory(sd->elements[i].data_type, &sd->elements[i].value);
}

// The live object records of this module.
struct Records {
    // Interpreters running in different threads share this one set, so each look-up and change
    // takes the lock.
    std::mutex mutex;
    // Only addresses are kept and compared; nothing is read through them.
    std::unordered_set<const void *> live;
};
// The static's initialisation runs once even if two threads arrive here first at the same time.
Records &records()
{
    static Records *r = new Records; // never destroyed: objects go during global destruction
    return *r;
}

} // namespace

extern "C" {

// ---- Perl to C ----------------------------------------------------------------------

int unpack_value_t(pTHX_ zt_data_type_t type, SV *sv, zt_value_t *v)
{
    // Cleared before anything can fail. After a failure v is therefore either empty or holds a
    // partly filled block, and release_value_memory with the same type can be called on it in both
    // cases.
    v->val_uint64 = 0;
    zt_uint32_t t = static_cast<zt_uint32_t>(type);
    if (t >= ZT_INT32 && t <= ZT_SD_PTR)
        return unpack_simple_value(aTHX_ type, sv, v);
    // Subtracting 11 gives the element type: ZT_CHAR_PTR_ARRAY is read as a list of ZT_CHAR_PTR
    // values.
    if (array_type(t))
        return unpack_array_value(aTHX_ static_cast<zt_data_type_t>(t - 11), sv, v);
    warn("unpack_value_t: unsupported data type %d", static_cast<int>(type));
    return 1;
}

int unpack_simple_value(pTHX_ zt_data_type_t type, SV *sv, zt_value_t *v)
{
    // Needed here as well, since array elements come in directly. A 32-bit member fills only half
    // of the 8-byte value, and this keeps the other half zero.
    v->val_uint64 = 0;
    switch (type) {
    case ZT_INT32:
        // Numbers too large for 32 bits lose their upper part: with 64-bit Perl integers,
        // 4294967297 is stored as 1. Text that is no number counts as 0.
        v->val_int32 = static_cast<zt_int32_t>(SvIV(sv));
        return 0;
    case ZT_UINT32:
        // A negative number wraps: -1 is stored as 4294967295.
        v->val_uint32 = static_cast<zt_uint32_t>(SvIV(sv));
        return 0;
    case ZT_INT64:
    case ZT_UINT64: {
        // The string form, so that decimal strings beyond Perl's integers come through.
        const char *s = SvPV_nolen(sv);
        // sscanf takes the leading digits and ignores the rest, so "12abc" gives 12. With no
        // digits at all nothing matches, and the value stays 0 without a warning.
        if (type == ZT_INT64) {
            long long n = 0;
            if (sscanf(s, "%lld", &n) == 1)
                v->val_int64 = n;
        } else {
            unsigned long long n = 0;
            if (sscanf(s, "%llu", &n) == 1)
                v->val_uint64 = n;
        }
        return 0;
    }
    case ZT_FLOAT32:
        v->val_float32 = static_cast<zt_float32_t>(SvNV(sv));
        return 0;
    case ZT_FLOAT64:
        v->val_float64 = SvNV(sv);
        return 0;
    case ZT_CHAR_PTR: {
        STRLEN len;
        const char *s = SvPV(sv, len);
        char *copy = static_cast<char *>(zalloc(len + 1));
        if (copy == nullptr) {
            warn("unpack_simple_value: unable to malloc char_ptr_t");
            return 1;
        }
        // Copies len bytes, with the terminator left by the zeroed extra byte. An embedded NUL is
        // stored too, but pack_simple_value reads the text only up to it.
        memcpy(copy, s, len);
        v->ptr_char = copy;
        return 0;
    }
    case ZT_BINARY_PTR: {
        HV *hv = hv_of(aTHX_ sv);
        if (hv == nullptr) {
            warn("unpack_simple_value: value array not correct");
            return 1;
        }
        // The length may be smaller than the image: length 3 with the image "abcde" stores "abc".
        // A missing length reads as 0 and gives an empty record, not an error.
        const IV length = SvIV(field(aTHX_ hv, "length"));
        STRLEN have;
        const char *image = SvPV(field(aTHX_ hv, "image"), have);
        // A length beyond the image's bytes would copy what lies behind them.
        if (length < 0 || static_cast<UV>(length) > have || static_cast<UV>(length) > UINT32_MAX) {
            warn("unpack_simple_value: value array not correct");
            return 1;
        }
        // The 8 bytes ahead of the data make room for the length field, so even an empty image
        // gets a real block.
        zt_binary_t *b = static_cast<zt_binary_t *>(zalloc(8 + static_cast<size_t>(length)));
        if (b == nullptr) {
            warn("unpack_simple_value: unable to malloc space for binary ptr");
            return 1;
        }
        b->length = static_cast<zt_uint32_t>(length);
        memcpy(b->data, image, static_cast<size_t>(length));
        v->ptr_binary = b;
        return 0;
    }
    case ZT_RSRC_HANDLE_PTR: {
        AV *av = av_of(aTHX_ sv);
        if (av == nullptr) {
            warn("unpack_simple_value: value array not correct");
            return 1;
        }
        zt_resource_handle_t *h = static_cast<zt_resource_handle_t *>(zalloc(sizeof *h));
        if (h == nullptr) {
            warn("unpack_simple_value: could not malloc memory for resource handle");
            return 1;
        }
        unpack_resource_handle(aTHX_ av, h);
        v->ptr_rsrc_handle = h;
        return 0;
    }
    case ZT_SD_PTR: {
        // Checked before the sizing, because calc_sd_memory would give 0 bytes for anything else
        // and unpack_sd needs room for a count at least.
        if (av_of(aTHX_ sv) == nullptr) {
            warn("unpack_sd: input reference not array");
            return 1;
        }
        zt_structured_data_t *sd = static_cast<zt_structured_data_t *>(zalloc(calc_sd_memory(aTHX_ sv)));
        if (sd == nullptr) {
            warn("unpack_simple_value: could not malloc memory for structured data");
            return 1;
        }
        // Attached before it is filled: if unpack_sd fails, the values converted so far are still
        // reachable through v for the caller's release.
        v->ptr_sd = sd;
        return unpack_sd(aTHX_ sv, sd);
    }
    default:
        warn("unpack_value_t: unsupported data type %d", static_cast<int>(type));
        return 1;
    }
}

int unpack_array_value(pTHX_ zt_data_type_t base, SV *sv, zt_value_t *v)
{
    v->val_uint64 = 0;
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr) {
        warn("unpack_array_value: value array not correct");
        return 1;
    }
    const SSize_t n = av_count_of(aTHX_ av);
    // Three elements ask for 16 + 24 = 40 bytes. The fixed part keeps an empty Perl array a real
    // array of zero elements, distinct from the null pointer that stands for none.
    zt_array_t *a = static_cast<zt_array_t *>(zalloc(16 + 8 * static_cast<size_t>(n)));
    if (a == nullptr) {
        warn("unpack_array_value: could not malloc space to store array");
        return 1;
    }
    // Count and pointer are in place before the first element is converted, so a release walks all
    // n elements; those not filled are zero and are passed over.
    a->element_count = static_cast<zt_uint32_t>(n);
    v->ptr_array = a;
    int status = 0;
    // A hole in the Perl array is converted as an undefined value, which keeps the later elements
    // at their own indexes.
    for (SSize_t i = 0; i < n; ++i)
        status = unpack_simple_value(aTHX_ base, element(aTHX_ av, i), &a->elements[i]);
    return status;
}

int unpack_sd(pTHX_ SV *sv, zt_structured_data_t *sd)
{
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr) {
        warn("unpack_sd: input reference not array");
        return 1;
    }
    // sd must come in zeroed and with room for this many elements. Callers get the size from the
    // same Perl array, through calc_sd_memory or sd_size, so the array must not grow in between.
    const SSize_t n = av_count_of(aTHX_ av);
    sd->element_count = static_cast<zt_uint32_t>(n);
    int status = 0;
    for (SSize_t i = 0; i < n; ++i) {
        HV *hv = hv_of(aTHX_ element(aTHX_ av, i));
        if (hv == nullptr) {
            warn("unpack_sd: inner reference not hash");
            // The elements from here on keep type code and value zero, though element_count
            // already includes them.
            return 1;
        }
        const zt_data_type_t type = static_cast<zt_data_type_t>(SvIV(field(aTHX_ hv, "type")));
        status = unpack_value_t(aTHX_ type, field(aTHX_ hv, "value"), &sd->elements[i].value);
        // Must be the very code the value was converted with, because release_sd_values picks by
        // it what to free.
        sd->elements[i].data_type = type;
    }
    return status;
}

void unpack_resource_handle(pTHX_ AV *av, zt_resource_handle_t *h)
{
    // Starts at zero, so a short array or an undefined entry yields zero fields, while entries
    // past the sixth are not read. Each field of h is overwritten.
    zt_uint32_t f[6] = {};
    for (SSize_t i = 0; i < 6; ++i) {
        SV *e = element(aTHX_ av, i);
        if (SvOK(e))
            f[i] = static_cast<zt_uint32_t>(SvUV(e));
    }
    // The two 16-bit halves of the header come as separate entries, the low one first: 1 and 2
    // give 0x00020001. Higher bits of either entry are cut off, so they cannot spill into the
    // other half.
    h->header = (f[0] & 0xFFFFu) | ((f[1] & 0xFFFFu) << 16);
    h->id.id1 = f[2];
    h->id.id2 = f[3];
    h->id.id3 = f[4];
    h->id.id4 = f[5];
}

// ---- C to Perl ----------------------------------------------------------------------

SV *pack_value_t(pTHX_ zt_data_type_t type, zt_value_t *v)
{
    // This range begins at ZT_NONE, the one in unpack_value_t at ZT_INT32: ZT_NONE can be shown to
    // Perl as text, but a value of that type cannot be converted back.
    const zt_uint32_t t = static_cast<zt_uint32_t>(type);
    if (t >= ZT_NONE && t <= ZT_SD_PTR)
        return pack_simple_value(aTHX_ type, v);
    if (array_type(t))
        return pack_array_value(aTHX_ static_cast<zt_data_type_t>(t - 11), v);
    // An unknown code gives an undefined value silently, whereas the opposite direction warns.
    return newSV(0);
}

SV *pack_simple_value(pTHX_ zt_data_type_t type, zt_value_t *v)
{
    char buf[32];
    switch (type) {
    case ZT_NONE:
        return newSVpvs("zt_none");
    case ZT_INT32:
        return newSViv(v->val_int32);
    case ZT_UINT32:
        // The unsigned and the 64-bit types become decimal text, so the full range survives even
        // where Perl's own integers are narrower; unpack_simple_value reads the 64-bit ones back
        // from text as well.
        snprintf(buf, sizeof buf, "%u", v->val_uint32);
        return newSVpv(buf, 0);
    case ZT_INT64:
        snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v->val_int64));
        return newSVpv(buf, 0);
    case ZT_UINT64:
        snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v->val_uint64));
        return newSVpv(buf, 0);
    case ZT_FLOAT32:
        return newSVnv(v->val_float32);
    case ZT_FLOAT64:
        return newSVnv(v->val_float64);
    case ZT_CHAR_PTR:
        // Length 0 tells newSVpv to measure the text itself, up to the first NUL.
        return v->ptr_char != nullptr ? newSVpv(v->ptr_char, 0) : newSV(0);
    case ZT_BINARY_PTR: {
        const zt_binary_t *b = v->ptr_binary;
        if (b == nullptr)
            return newSV(0);
        // The image is stored with its explicit length, so NUL bytes inside it survive, and the
        // two keys are those unpack_simple_value reads.
        HV *hv = newHV();
        (void)hv_stores(hv, "image", newSVpvn(reinterpret_cast<const char *>(b->data), b->length));
        (void)hv_stores(hv, "length", newSViv(b->length));
        return new_ref(aTHX_ reinterpret_cast<SV *>(hv));
    }
    case ZT_RSRC_HANDLE_PTR: {
        SV *out = newSV(0);
        if (v->ptr_rsrc_handle != nullptr)
            pack_resource_handle(aTHX_ out, v->ptr_rsrc_handle);
        return out;
    }
    case ZT_SD_PTR: {
        // Stays undefined for a null pointer, and also when pack_sd refuses the record.
        SV *out = newSV(0);
        if (v->ptr_sd != nullptr)
            pack_sd(aTHX_ out, v->ptr_sd);
        return out;
    }
    default:
        return newSV(0);
    }
}

SV *pack_array_value(pTHX_ zt_data_type_t base, zt_value_t *v)
{
    const zt_array_t *a = v->ptr_array;
    if (a == nullptr)
        return newSV(0);
    AV *av = newAV();
    // av_extend takes the highest index, not a count, hence the minus 1 and the test that leaves
    // out empty arrays.
    if (a->element_count > 0)
        av_extend(av, static_cast<SSize_t>(a->element_count) - 1);
    // The const_cast only satisfies the parameter type: pack_simple_value reads the element and
    // does not write to it.
    for (zt_uint32_t i = 0; i < a->element_count; ++i)
        av_push(av, pack_simple_value(aTHX_ base, const_cast<zt_value_t *>(&a->elements[i])));
    return new_ref(aTHX_ reinterpret_cast<SV *>(av));
}

void pack_sd(pTHX_ SV *target, zt_structured_data_t *sd)
{
    AV *av = newAV();
    for (zt_uint32_t i = 0; i < sd->element_count; ++i) {
        zt_structured_data_element_t *e = &sd->elements[i];
        // Nesting is refused in this direction only; unpack_sd accepts it.
        if (e->data_type == ZT_SD_PTR || e->data_type == ZT_SD_PTR_ARRAY) {
            warn("pack_sd: SDs cannont contain SDs or SD Arrays");
            // Dropping the array frees the hashes already stored in it: if the third element is
            // refused, the first two go as well. target keeps the value it had.
            SvREFCNT_dec(reinterpret_cast<SV *>(av));
            return;
        }
        HV *hv = newHV();
        (void)hv_stores(hv, "type", newSViv(e->data_type));
        (void)hv_stores(hv, "value", pack_value_t(aTHX_ e->data_type, &e->value));
        av_store(av, static_cast<SSize_t>(i), new_ref(aTHX_ reinterpret_cast<SV *>(hv)));
    }
    set_ref(aTHX_ target, reinterpret_cast<SV *>(av));
}

void pack_resource_handle(pTHX_ SV *target, zt_resource_handle_t *h)
{
    static const char *const kFailed[6] = {
        "XS_pack_resource_handle_tPtr: failed to store header",
        "XS_pack_resource_handle_tPtr: failed to store header",
        "XS_pack_resource_handle_tPtr: failed to store id.id1",
        "XS_pack_resource_handle_t_Ptr: failed to store id.id2",
        "XS_pack_resource_handle_tPtr: failed to store id.id3",
        "XS_pack_resource_handle_tPtr: failed to store id.id4",
    };
    // The inverse of unpack_resource_handle. The header halves stay positive, 0 to 65535, but each
    // id is shown as a signed number: 0xFFFFFFFF becomes -1. Reading -1 back and cutting it to 32
    // bits gives the same bits again.
    const IV f[6] = {
        static_cast<IV>(h->header & 0xFFFFu),         static_cast<IV>(h->header >> 16),
        static_cast<zt_int32_t>(h->id.id1), static_cast<zt_int32_t>(h->id.id2),
        static_cast<zt_int32_t>(h->id.id3), static_cast<zt_int32_t>(h->id.id4),
    };
    AV *av = newAV();
    av_extend(av, 5);
    for (SSize_t i = 0; i < 6; ++i)
        store(aTHX_ av, i, newSViv(f[i]), kFailed[i]);
    set_ref(aTHX_ target, reinterpret_cast<SV *>(av));
}

// ---- Release ------------------------------------------------------------------------

void release_value_memory(zt_data_type_t type, zt_value_t *v)
{
    if (type == ZT_SD_PTR) {
        // Structured data can own further blocks, so these two types have their own path; the
        // remaining ones go to release_basic_memory.
        release_sd_memory(v->ptr_sd);
        // Nulling the pointer makes a second release of the same value harmless, here and in the
        // branches below.
        v->ptr_sd = nullptr;
    } else if (type == ZT_SD_PTR_ARRAY) {
        zt_array_t *a = v->ptr_array;
        // Each element is a separately allocated record with values of its own, so all of them go
        // before the array that holds their addresses.
        if (a != nullptr)
            for (zt_uint32_t i = 0; i < a->element_count; ++i)
                release_sd_memory(a->elements[i].ptr_sd);
        release(a);
        v->ptr_array = nullptr;
    } else {
        release_basic_memory(type, v);
    }
}

void release_sd_memory(zt_structured_data_t *sd)
{
    // The values first: their count, types and pointers are stored in the record that the next
    // line frees. Both steps accept null.
    release_sd_values(sd);
    release(sd);
}

void release_basic_memory(zt_data_type_t type, zt_value_t *v)
{
    const zt_uint32_t t = static_cast<zt_uint32_t>(type);
    switch (t) {
    case ZT_CHAR_PTR:
    case ZT_BINARY_PTR:
    case ZT_RSRC_HANDLE_PTR:
        // The three pointers share the value's storage and each leads to a single block without
        // inner ones, so freeing through ptr_char serves them all.
        release(v->ptr_char);
        v->ptr_char = nullptr;
        return;
    case ZT_SD_PTR:
    case ZT_SD_PTR_ARRAY:
        // Structured data nested in structured data converts from Perl to C unchecked;
        // it is released as well instead of being left behind.
        release_value_memory(type, v);
        return;
    default:
        break;
    }
    // Strings, binary records and handles were allocated one by one for the elements. A numeric
    // array holds its numbers in the elements, so it needs only the block freed below.
    if (t >= ZT_CHAR_PTR_ARRAY && t <= ZT_RSRC_HANDLE_PTR_ARRAY && v->ptr_array != nullptr)
        for (zt_uint32_t i = 0; i < v->ptr_array->element_count; ++i)
            release(v->ptr_array->elements[i].ptr_char);
    if (array_type(t)) {
        release(v->ptr_array);
        v->ptr_array = nullptr;
    }
}

// ---- Sizes --------------------------------------------------------------------------

size_t calc_memory_reqs(pTHX_ zt_data_type_t type, SV *sv)
{
    // Counts the bytes of the data, without the array block around it: ["ab", "cde"] as a string
    // array gives 3 + 4 = 7, although unpack_array_value also allocates 16 + 8 * 2 for the slots.
    const zt_uint32_t t = static_cast<zt_uint32_t>(type);
    if (t >= ZT_INT32 && t <= ZT_SD_PTR)
        return calc_simple_memory(aTHX_ type, sv);
    if (array_type(t))
        return calc_array_memory(aTHX_ static_cast<zt_data_type_t>(t - 11), sv);
    warn("calc_memory_reqs: unsupported data type %d", static_cast<int>(type));
    return 0;
}

size_t calc_simple_memory(pTHX_ zt_data_type_t type, SV *sv)
{
    if (numeric_type(type))
        return 8;
    switch (type) {
    case ZT_CHAR_PTR: {
        STRLEN len;
        (void)SvPV(sv, len);
        return len + 1;
    }
    case ZT_BINARY_PTR: {
        HV *hv = hv_of(aTHX_ sv);
        // A negative or missing length counts as 0, leaving the 8 bytes of the record's head. The
        // length is not compared with the image here; unpack_simple_value does that.
        const IV length = hv != nullptr ? SvIV(field(aTHX_ hv, "length")) : 0;
        return static_cast<size_t>(length > 0 ? length : 0) + 8;
    }
    case ZT_RSRC_HANDLE_PTR:
        return sizeof(zt_resource_handle_t);
    case ZT_SD_PTR:
        return calc_sd_memory(aTHX_ sv);
    default:
        warn("calc_memory_reqs: unsupported data type %d", static_cast<int>(type));
        return 0;
    }
}

size_t calc_array_memory(pTHX_ zt_data_type_t base, SV *sv)
{
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr) {
        warn("calc_memory_reqs: input reference not array");
        return 0;
    }
    const SSize_t n = av_count_of(aTHX_ av);
    if (numeric_type(base))
        return 8 * static_cast<size_t>(n);
    switch (base) {
    case ZT_RSRC_HANDLE_PTR:
        return sizeof(zt_resource_handle_t) * static_cast<size_t>(n);
    case ZT_CHAR_PTR:
    case ZT_BINARY_PTR:
    case ZT_SD_PTR: {
        // Binary elements have their 8-byte heads counted in advance, which is why the loop takes
        // 8 off each: lengths 3 and 5 give 16 + 3 + 5 = 24.
        size_t total = base == ZT_BINARY_PTR ? 8 * static_cast<size_t>(n) : 0;
        for (SSize_t i = 0; i < n; ++i) {
            SV *e = element(aTHX_ av, i);
            if (base == ZT_CHAR_PTR) {
                total += calc_simple_memory(aTHX_ ZT_CHAR_PTR, e);
            } else if (base == ZT_BINARY_PTR) {
                total += calc_simple_memory(aTHX_ ZT_BINARY_PTR, e) - 8;
            } else {
                total += calc_sd_memory(aTHX_ e);
            }
        }
        return total;
    }
    default:
        // Adding 11 turns the element type back into the array code, so the warning names the type
        // the caller passed.
        warn("calc_memory_reqs: unsupported data type %d", static_cast<int>(base) + 11);
        return 0;
    }
}

size_t calc_sd_memory(pTHX_ SV *sv)
{
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr) {
        warn("calc_sd_memory: input reference not array");
        return 0;
    }
    // At least 24 for any array, even an empty one, so callers can take 0 to mean that the
    // argument was no array. Three elements give 72, more than the 8 + 16 * 3 = 56 that sd_size
    // reckons for the same record.
    return 24 + 16 * static_cast<size_t>(av_count_of(aTHX_ av));
}

// ---- The printer ----------------------------------------------------------------------

void display_zt_value_t(zt_data_type_t type, zt_value_t value)
{
    struct ArrayLine {
        const char *type_line;
        const char *count_line;
    };
    // Indexed by the distance from ZT_INT32_ARRAY, so the rows must follow the order of the type
    // codes. The lines are used as printf formats and must each keep exactly one %d.
    static const ArrayLine kArrays[10] = {
        {"\tdata_type: zt_int32_array %d\n", "\telement_count:            %d\n"},
        {"\tdata_type: zt_uint32_array %d\n", "\telement_count:             %d\n"},
        {"\tdata_type: zt_int64_array %d\n", "\telement_count:            %d\n"},
        {"\tdata_type: zt_uint64_array %d\n", "\telement_count:             %d\n"},
        {"\tdata_type: zt_float32_array %d\n", "\telement_count:              %d\n"},
        {"\tdata_type: zt_float64_array %d\n", "\telement_count:              %d\n"},
        {"\tdata_type: zt_char_ptr_array %d\n", "\telement_count:               %d\n"},
        {"\tdata_type: zt_binary_ptr_array %d\n", "\telement_count:                 %d\n"},
        {"\tdata_type: zt_rsrc_handle_ptr_array %d\n", "\telement_count:                      %d\n"},
        {"\tdata_type: zt_sd_ptr_array %d\n", "\telement_count:             %d\n"},
    };
    const int t = static_cast<int>(type);
    switch (type) {
    case ZT_NONE:
        printf("\tdata_type: zt_none\n\tvalue    : zt_none\n");
        break;
    case ZT_INT32:
        printf("\tdata_type: zt_int32_t %d\n\tvalue    : %d\n", t, value.val_int32);
        break;
    case ZT_UINT32:
        printf("\tdata_type: zt_uint32_t %d\n\tvalue    : %u\n", t, value.val_uint32);
        break;
    case ZT_INT64:
        printf("\tdata_type: zt_int64_t %d\n\tvalue    : %lld\n", t, static_cast<long long>(value.val_int64));
        break;
    case ZT_UINT64:
        printf("\tdata_type: zt_uint64_t %d\n\tvalue    : %llu\n", t,
               static_cast<unsigned long long>(value.val_uint64));
        break;
    case ZT_FLOAT32:
        printf("\tdata_type: zt_float32_t %d\n\tvalue    : %f\n", t, static_cast<double>(value.val_float32));
        break;
    case ZT_FLOAT64:
        printf("\tdata_type: zt_float64_t %d\n\tvalue    : %f\n", t, value.val_float64);
        break;
    case ZT_CHAR_PTR:
        printf("\tdata_type: zt_char_ptr_t %d\n\tvalue    : %s\n", t,
               value.ptr_char != nullptr ? value.ptr_char : "(null)");
        break;
    case ZT_BINARY_PTR: {
        const zt_binary_t *b = value.ptr_binary;
        // A null pointer is printed like an empty record, so nothing below dereferences it.
        const zt_uint32_t n = b != nullptr ? b->length : 0;
        printf("\tdata_type: zt_binary_ptr %d\n\tlength:    %d\n\tvalue   :", t, static_cast<int>(n));
        for (zt_uint32_t i = 0; i < n; ++i)
            printf("\t %0x", static_cast<unsigned>(b->data[i]));
        printf("\n");
        break;
    }
    case ZT_RSRC_HANDLE_PTR: {
        // Stands in for a null pointer, which therefore prints as six zeros.
        static const zt_resource_handle_t kNone = {};
        const zt_resource_handle_t *h = value.ptr_rsrc_handle != nullptr ? value.ptr_rsrc_handle : &kNone;
        printf("\tdata_type: zt_resource_handle_ptr_t %d\n"
               "\tvalue    : 0x%4.4lx 0x%4.4lx 0x%8.8lx 0x%8.8lx 0x%8.8lx 0x%8.8lx\n",
               t, static_cast<unsigned long>(h->header & 0xFFFFu), static_cast<unsigned long>(h->header >> 16),
               static_cast<unsigned long>(h->id.id1), static_cast<unsigned long>(h->id.id2),
               static_cast<unsigned long>(h->id.id3), static_cast<unsigned long>(h->id.id4));
        break;
    }
    case ZT_SD_PTR: {
        const zt_structured_data_t *sd = value.ptr_sd;
        const zt_uint32_t n = sd != nullptr ? sd->element_count : 0;
        printf("\tdata_type: zt_sd_ptr %d\n\telement_count:       %d\n", t, static_cast<int>(n));
        // Each element is printed by a call of this same function with its own type, so nested
        // structured data is followed to any depth.
        for (zt_uint32_t i = 0; i < n; ++i)
            display_zt_value_t(sd->elements[i].data_type, sd->elements[i].value);
        break;
    }
    default:
        if (array_type(static_cast<zt_uint32_t>(t))) {
            const zt_array_t *a = value.ptr_array;
            const zt_uint32_t n = a != nullptr ? a->element_count : 0;
            // t lies within the array codes here, so the index runs from 0 to 9.
            printf(kArrays[t - ZT_INT32_ARRAY].type_line, t);
            printf(kArrays[t - ZT_INT32_ARRAY].count_line, static_cast<int>(n));
            for (zt_uint32_t i = 0; i < n; ++i)
                display_zt_value_t(static_cast<zt_data_type_t>(t - 11), a->elements[i]);
        } else {
            printf("display_zt_value_t: data_type %d not supported yet\n", t);
        }
        break;
    }
    // The printing bypasses Perl's own output buffer; flushing keeps these lines from turning up
    // after text the script prints later.
    fflush(stdout);
}

// ---- Typemaps: values and data elements ---------------------------------------------------

value_t *XS_unpack_value_tPtr(pTHX_ SV *)
{
    warn("XS_unpack_value_tPtr: INPUT function not implemented");
    return nullptr;
}

void XS_pack_value_tPtr(pTHX_ SV *target, value_t *v)
{
    if (v == nullptr || v->value == nullptr) {
        sv_setsv(target, &PL_sv_undef);
        return;
    }
    // sv_setsv copies the new value into target, so the temporary's only count is dropped right
    // after.
    SV *out = pack_value_t(aTHX_ v->type, v->value);
    sv_setsv(target, out);
    SvREFCNT_dec(out);
}

void XS_release_value_tPtr(value_t *v)
{
    if (v == nullptr)
        return;
    // Here the value is a block of its own, unlike in data_element_t: its contents go first, then
    // the value, then the structure.
    if (v->value != nullptr)
        release_value_memory(v->type, v->value);
    release(v->value);
    release(v);
}

data_element_t *XS_unpack_data_element_tPtr(pTHX_ SV *sv)
{
    HV *hv = hv_of(aTHX_ sv);
    // Null without a warning: the caller has to report an argument that is no hash itself, as
    // sr_element does through sr_result_type.
    if (hv == nullptr)
        return nullptr;
    SV *type = field(aTHX_ hv, "type");
    // The scalar must already hold an integer; numeric text such as "3" is refused.
    if (!SvIOK(type)) {
        warn("XS_unpack_data_element_tPtr: data_type not an INT");
        return nullptr;
    }
    data_element_t *e = static_cast<data_element_t *>(zalloc(sizeof *e));
    if (e == nullptr) {
        warn("XS_unpack_data_element_tPtr: not able to malloc memory for the data_element_t structure");
        return nullptr;
    }
    e->type = static_cast<zt_data_type_t>(SvIV(type));
    // value points into the same block, so the structure must not be copied by assignment: the
    // copy's pointer would still lead to the original.
    e->value = &e->val;
    (void)unpack_value_t(aTHX_ e->type, field(aTHX_ hv, "value"), &e->val);
    // Returned even if the value did not convert. That conversion has warned, and the element
    // holds whatever it left behind; sr_element gives null in the same case.
    return e;
}

void XS_pack_data_element_tPtr(pTHX_ SV *target, data_element_t *e)
{
    if (e == nullptr) {
        sv_setsv(target, &PL_sv_undef);
        return;
    }
    HV *hv = newHV();
    (void)hv_stores(hv, "value", pack_value_t(aTHX_ e->type, e->value));
    SV *type = newSViv(e->type);
    if (hv_stores(hv, "type", type) == nullptr) {
        // The hash did not take the scalar, so its count is dropped here, and the result goes out
        // without a type.
        SvREFCNT_dec(type);
        warn("XS_pack_data_element_tPtr: unable to store data type");
    }
    set_ref(aTHX_ target, reinterpret_cast<SV *>(hv));
}

void XS_release_data_element_tPtr(data_element_t *e)
{
    if (e == nullptr)
        return;
    // Frees what val owns and does not look at `value`, so a block that `value` was pointed to in
    // the meantime stays with its owner.
    release_value_memory(e->type, &e->val);
    release(e);
}

// ---- Typemaps: handles and identifiers -------------------------------------------------------

resource_handle_array_t *XS_unpack_resource_handle_array_tPtr(pTHX_ SV *sv)
{
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr)
        return nullptr;
    const SSize_t n = av_count_of(aTHX_ av);
    // Header and handles share one block, with the handles starting right behind the structure.
    // That is why one release suffices, after an error in the loop as well as later.
    resource_handle_array_t *a = static_cast<resource_handle_array_t *>(
        zalloc(sizeof(resource_handle_array_t) + sizeof(zt_resource_handle_t) * static_cast<size_t>(n)));
    if (a == nullptr) {
        warn("XS_unpack_resource_handle_array_tPtr: unable to malloc resource_handle_array_t struct");
        return nullptr;
    }
    a->count = static_cast<zt_uint32_t>(n);
    a->handles = reinterpret_cast<zt_resource_handle_t *>(a + 1);
    for (SSize_t i = 0; i < n; ++i) {
        AV *h = av_of(aTHX_ element(aTHX_ av, i));
        if (h == nullptr) {
            warn("XS_unpack_resource_handle_array_tPtr: rv was not an AV ref");
            release(a);
            return nullptr;
        }
        unpack_resource_handle(aTHX_ h, &a->handles[i]);
    }
    return a;
}

void XS_pack_resource_handle_array_tPtr(pTHX_ SV *target, resource_handle_array_t *a)
{
    // The count is read only when a is not null; for null, pack_list sets target to undefined and
    // does not call the lambda.
    pack_list(aTHX_ target, a != nullptr, a != nullptr ? a->count : 0,
              "XS_pack_resource_handle_array_tPtr: failed to store header",
              [&](zt_uint32_t i, SV *h) { pack_resource_handle(aTHX_ h, &a->handles[i]); });
}

void XS_release_resource_handle_array_tPtr(resource_handle_array_t *a) { release(a); }

zt_resource_handle_t XS_unpack_resource_handle_t(pTHX_ SV *sv)
{
    // The result is returned by value, so a failure can only show as this all-zero handle and the
    // warning; the caller cannot tell it from a handle given as zeros.
    zt_resource_handle_t h = {};
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr)
        warn("XS_unpack_resource_handle_t: rv was not an AV ref");
    else
        unpack_resource_handle(aTHX_ av, &h);
    return h;
}

void XS_pack_resource_handle_t(pTHX_ SV *target, zt_resource_handle_t h) { pack_resource_handle(aTHX_ target, &h); }

zt_resource_handle_t *XS_unpack_resource_handle_tPtr(pTHX_ SV *sv)
{
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr) {
        warn("XS_unpack_resource_handle_tPtr: rv was not an AV ref");
        return nullptr;
    }
    // Unlike the by-value form, this one reports failure as null and gives the caller a block to
    // release.
    zt_resource_handle_t *h = static_cast<zt_resource_handle_t *>(zalloc(sizeof *h));
    if (h == nullptr) {
        warn("XS_unpack_resource_handle_tPtr: unable to malloc rsrc_handle");
        return nullptr;
    }
    unpack_resource_handle(aTHX_ av, h);
    return h;
}

void XS_pack_resource_handle_tPtr(pTHX_ SV *target, zt_resource_handle_t *h)
{
    if (h == nullptr)
        sv_setsv(target, &PL_sv_undef);
    else
        pack_resource_handle(aTHX_ target, h);
}

void XS_release_resource_handle_tPtr(zt_resource_handle_t *h) { release(h); }

zt_resource_id_t XS_unpack_resource_id_ext_t(pTHX_ SV *sv)
{
    zt_uint32_t w[4] = {};
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr) {
        warn("XS_unpack_resource_id_ext_t: rv was not an AV ref");
    } else {
        for (SSize_t i = 0; i < 4; ++i) {
            SV *e = element(aTHX_ av, i);
            // Only entries that already hold an integer count: the text "5" leaves its word 0,
            // where unpack_resource_handle would accept any defined value.
            if (SvIOK(e))
                w[i] = static_cast<zt_uint32_t>(SvUV(e));
        }
    }
    return zt_resource_id_t{w[0], w[1], w[2], w[3]};
}

void XS_pack_resource_id_ext_t(pTHX_ SV *target, zt_resource_id_t id)
{
    static const char *const kFailed[4] = {
        "XS_pack_resource_id_ext_t: failed to store id1", "XS_pack_resource_id_ext_t: failed to store id2",
        "XS_pack_resource_id_ext_t: failed to store id3", "XS_pack_resource_id_ext_t: failed to store id4"};
    const zt_uint32_t w[4] = {id.id1, id.id2, id.id3, id.id4};
    AV *av = newAV();
    // The words are stored as signed numbers, so 0xFFFFFFFF appears as -1, as in
    // pack_resource_handle.
    for (SSize_t i = 0; i < 4; ++i)
        store(aTHX_ av, i, newSViv(static_cast<zt_int32_t>(w[i])), kFailed[i]);
    set_ref(aTHX_ target, reinterpret_cast<SV *>(av));
}

// ---- Typemaps: string lists -------------------------------------------------------------------

char_ptr_t *XS_unpack_char_ptr_tPtr(pTHX_ SV *sv)
{
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr) {
        warn("XS_unpack_char_ptr_tPtr: rv was not an AV ref");
        return nullptr;
    }
    const SSize_t n = av_count_of(aTHX_ av);
    // An empty list is null too, but without a warning; callers that must tell it from a failure
    // test for an array beforehand.
    if (n == 0)
        return nullptr;
    // Two slots beyond the strings: the length in front and a null at the end. For two strings the
    // block is [2, first, second, null], and the caller gets the address of the second slot.
    char_ptr_t *slots = static_cast<char_ptr_t *>(zalloc(sizeof(char_ptr_t) * (static_cast<size_t>(n) + 2)));
    if (slots == nullptr) {
        warn("XS_unpack_char_ptr_tPtr: unable to malloc zt_char_ptr *");
        return nullptr;
    }
    slots[0] = reinterpret_cast<char_ptr_t>(static_cast<uintptr_t>(n));
    char_ptr_t *list = slots + 1;
    for (SSize_t i = 0; i < n; ++i) {
        SV **e = av_fetch(av, i, 0);
        // Only scalars that hold a string are taken: a plain number such as 42 warns and leaves
        // its slot null, while the rest of the list is still converted.
        if (e == nullptr || *e == nullptr || !SvPOK(*e)) {
            warn("XS_unpack_char_ptr_tPtr: array elem %d was not a string.", static_cast<int>(i));
            continue;
        }
        STRLEN len;
        const char *s = SvPV(*e, len);
        char *copy = static_cast<char *>(zalloc(len + 1));
        if (copy == nullptr) {
            warn("XS_unpack_char_ptr_tPtr: unable to malloc zt_char_ptr_t entry %d", static_cast<int>(i));
            continue;
        }
        memcpy(copy, s, len);
        list[i] = copy;
    }
    return list;
}

void XS_pack_char_ptr_tPtr(pTHX_ SV *target, char_ptr_t *list)
{
    // Reads up to the terminating null and ignores the hidden length slot, so it also suits lists
    // this module did not allocate. A null list becomes an array with one undefined element, not
    // an empty one.
    AV *av = newAV();
    if (list == nullptr)
        av_push(av, newSV(0));
    else
        for (char_ptr_t *p = list; *p != nullptr; ++p)
            av_push(av, newSVpv(*p, 0));
    set_ref(aTHX_ target, reinterpret_cast<SV *>(av));
}

void XS_release_char_ptr_tPtr(char_ptr_t *list)
{
    if (list == nullptr)
        return;
    // Looks one slot before the list, so it may be given only lists made by
    // XS_unpack_char_ptr_tPtr. The block begins at that slot, and its address is the one to free.
    char_ptr_t *slots = list_slots(list);
    const size_t n = static_cast<size_t>(reinterpret_cast<uintptr_t>(slots[0]));
    for (size_t i = 0; i < n; ++i)
        release(list[i]);
    release(slots);
}

// ---- Typemaps: structured data ------------------------------------------------------------------

structured_data_array_t *XS_unpack_structured_data_array_tPtr(pTHX_ SV *sv)
{
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr) {
        warn("XS_unpack_structured_data_array_tPtr: must be pointer to AV");
        return nullptr;
    }
    // Sized first: every record at its own size, after the header and the offsets.
    const SSize_t n = av_count_of(aTHX_ av);
    // The 32-bit offsets are padded to a multiple of 8, which keeps the records behind them
    // aligned: three offsets take 12 bytes and are rounded up to 16, two fill 8 exactly.
    const size_t head = sizeof(structured_data_array_t) + ((4 * static_cast<size_t>(n) + 7) & ~size_t(7));
    size_t total = head;
    for (SSize_t i = 0; i < n; ++i) {
        AV *sd = av_of(aTHX_ element(aTHX_ av, i));
        if (sd == nullptr) {
            warn("XS_unpack_structured_data_array_tPtr: rv was not an AV ref");
            return nullptr;
        }
        // Adds up the same sizes that the filling loop steps by; the two must use the same
        // formula, or the last record would run past the block.
        total += sd_size(static_cast<size_t>(av_count_of(aTHX_ sd)));
    }
    structured_data_array_t *a =
        total - head > UINT32_MAX ? nullptr : static_cast<structured_data_array_t *>(zalloc(total));
    if (a == nullptr) {
        warn("XS_unpack_structured_data_array_tPtr: unable to malloc structured_data_array_t struct");
        return nullptr;
    }
    a->count = static_cast<zt_uint32_t>(n);
    a->offset = reinterpret_cast<zt_uint32_t *>(a + 1);
    a->sd = reinterpret_cast<zt_structured_data_t *>(reinterpret_cast<char *>(a) + head);
    size_t at = 0;
    for (SSize_t i = 0; i < n; ++i) {
        SV *e = element(aTHX_ av, i);
        // Offsets count from the first record, not from the start of the block: lists of 3 and 2
        // elements take 56 and 40 bytes and start at 0 and 56.
        a->offset[i] = static_cast<zt_uint32_t>(at);
        (void)unpack_sd(aTHX_ e, reinterpret_cast<zt_structured_data_t *>(reinterpret_cast<char *>(a->sd) + at));
        // The inner av_of cannot give null here, as the sizing loop has returned already for an
        // element that is no array.
        at += sd_size(static_cast<size_t>(av_count_of(aTHX_ av_of(aTHX_ e))));
    }
    return a;
}

void XS_pack_structured_data_array_tPtr(pTHX_ SV *target, structured_data_array_t *a)
{
    pack_list(aTHX_ target, a != nullptr, a != nullptr ? a->count : 0,
              "XS_pack_structured_data_array_tPtr: failed to store SD in array of SDs", [&](zt_uint32_t i, SV *sd) {
                  // The records differ in size, so each is reached through its byte offset;
                  // indexing a->sd as an array would land inside the first one.
                  pack_sd(aTHX_ sd, reinterpret_cast<zt_structured_data_t *>(reinterpret_cast<char *>(a->sd) + a->offset[i]));
              });
}

void XS_release_structured_data_array_tPtr(structured_data_array_t *a)
{
    if (a == nullptr)
        return;
    // Only the values inside the records are freed one by one. The records are parts of a's block,
    // so release_sd_memory, which frees the record too, must not be used on them.
    for (zt_uint32_t i = 0; i < a->count; ++i)
        release_sd_values(reinterpret_cast<zt_structured_data_t *>(reinterpret_cast<char *>(a->sd) + a->offset[i]));
    release(a);
}

zt_structured_data_t *XS_unpack_structured_data_tPtr(pTHX_ SV *sv)
{
    const size_t size = calc_sd_memory(aTHX_ sv);
    // Size 0 means sv was no array, and calc_sd_memory has warned about it.
    if (size == 0)
        return nullptr;
    zt_structured_data_t *sd = static_cast<zt_structured_data_t *>(zalloc(size));
    if (sd == nullptr) {
        warn("XS_unpack_structured_data_tPtr: not able to malloc memory for structured_data_t");
        return nullptr;
    }
    (void)unpack_sd(aTHX_ sv, sd);
    // The record is returned even if an element did not convert; zt_perl_sd_arg is the form that
    // refuses it.
    return sd;
}

int zt_perl_sd_arg(pTHX_ SV *sv, zt_structured_data_t **out)
{
    *out = nullptr;
    // An undefined argument means no structured data: success with a null record. The result is 0
    // for success and 1 for failure, so callers must test it and not the pointer.
    if (!SvOK(sv))
        return 0;
    const size_t size = calc_sd_memory(aTHX_ sv);
    if (size == 0)
        return 1;
    zt_structured_data_t *sd = static_cast<zt_structured_data_t *>(zalloc(size));
    if (sd == nullptr) {
        warn("XS_unpack_structured_data_tPtr: not able to malloc memory for structured_data_t");
        return 1;
    }
    if (unpack_sd(aTHX_ sv, sd) != 0) {
        // Frees the elements converted before the failure together with the record; *out is still
        // null at this point.
        release_sd_memory(sd);
        return 1;
    }
    *out = sd;
    return 0;
}

void XS_pack_structured_data_tPtr(pTHX_ SV *target, zt_structured_data_t *sd)
{
    if (sd == nullptr)
        sv_setsv(target, &PL_sv_undef);
    else
        pack_sd(aTHX_ target, sd);
}

void XS_release_structured_data_tPtr(zt_structured_data_t *sd) { release_sd_memory(sd); }

// ---- Typemaps: attribute lists ---------------------------------------------------------------

attribute_array_t *XS_unpack_attribute_array_tPtr(pTHX_ SV *sv)
{
    HV *hv = hv_of(aTHX_ sv);
    if (hv == nullptr) {
        warn("XS_unpack_attribute_array_tPtr: rv was not a HV ref");
        return nullptr;
    }
    // Starts the iteration afresh and gives the number of keys, which sizes the block. The keys
    // themselves are not used later: an attribute's name comes from its at_name entry.
    const I32 n = hv_iterinit(hv);
    attribute_array_t *a = static_cast<attribute_array_t *>(
        zalloc(sizeof(attribute_array_t) + sizeof(mc_attribute_t) * static_cast<size_t>(n)));
    if (a == nullptr) {
        warn("XS_unpack_attribute_array_tPtr: unable to malloc attribute_array_t struct");
        return nullptr;
    }
    // Already the full number, so the release after a failure also visits entries not reached yet;
    // they are zero and own nothing.
    a->count = static_cast<zt_uint32_t>(n);
    a->attrs = reinterpret_cast<mc_attribute_t *>(a + 1);
    char *key;
    I32 keylen;
    I32 i = 0;
    // Each failure below leaves by break, which skips the increment, so i stays under n and the
    // test after the loop recognises it. An iteration that runs out of entries early is caught the
    // same way.
    for (SV *value; i < n && (value = hv_iternextsv(hv, &key, &keylen)) != nullptr; ++i) {
        mc_attribute_t *at = &a->attrs[i];
        HV *attr = hv_of(aTHX_ value);
        if (attr == nullptr) {
            warn("XS_unpack_attribute_array_tPtr: attr key value was not a HV ref");
            break;
        }
        SV *name = field(aTHX_ attr, "at_name");
        if (!SvPOK(name)) {
            warn("XS_unpack_attribute_array_tPtr: at_name not a string\n");
            break;
        }
        STRLEN len;
        const char *s = SvPV(name, len);
        at->mc_at_name = static_cast<zt_char_t *>(zalloc(len + 1));
        if (at->mc_at_name == nullptr) {
            warn("XS_unpack_attribute_array_tPtr: unable to malloc attribute_array_t struct");
            break;
        }
        memcpy(at->mc_at_name, s, len);
        at->mc_at_id = 0;
        SV *dtype = field(aTHX_ attr, "at_dtype");
        if (!SvIOK(dtype)) {
            warn("XS_unpack_attribute_array_tPtr: data_type not an INT\n");
            break;
        }
        // Set before the value is converted, so that a partly built value can be freed by its
        // type.
        at->mc_at_dtype = static_cast<zt_data_type_t>(SvIV(dtype));
        if (unpack_value_t(aTHX_ at->mc_at_dtype, field(aTHX_ attr, "at_value"), &at->mc_at_value) != 0)
            break;
    }
    if (i < n) {
        XS_release_attribute_array_tPtr(a);
        return nullptr;
    }
    return a;
}

void XS_pack_attribute_array_tPtr(pTHX_ SV *target, attribute_array_t *a)
{
    if (a == nullptr) {
        sv_setsv(target, &PL_sv_undef);
        return;
    }
    HV *hv = newHV();
    for (zt_uint32_t i = 0; i < a->count; ++i) {
        mc_attribute_t *at = &a->attrs[i];
        HV *attr = newHV();
        (void)hv_stores(attr, "at_name", at->mc_at_name != nullptr ? newSVpv(at->mc_at_name, 0) : newSV(0));
        (void)hv_stores(attr, "at_dtype", newSViv(at->mc_at_dtype));
        (void)hv_stores(attr, "at_value", pack_value_t(aTHX_ at->mc_at_dtype, &at->mc_at_value));
        // The outer hash is keyed by attribute name, so of two attributes named "Name" the later
        // one replaces the earlier.
        const char *key = at->mc_at_name != nullptr ? at->mc_at_name : "";
        (void)hv_store(hv, key, static_cast<I32>(strlen(key)), new_ref(aTHX_ reinterpret_cast<SV *>(attr)), 0);
    }
    set_ref(aTHX_ target, reinterpret_cast<SV *>(hv));
}

void XS_release_attribute_array_tPtr(attribute_array_t *a)
{
    if (a == nullptr)
        return;
    for (zt_uint32_t i = 0; i < a->count; ++i) {
        // Name and value are blocks of their own, while the attribute entries lie behind the
        // header in a's block and go with it.
        release(a->attrs[i].mc_at_name);
        release_value_memory(a->attrs[i].mc_at_dtype, &a->attrs[i].mc_at_value);
    }
    release(a);
}

// ---- Helpers of the binding functions -----------------------------------------------------

int zt_perl_is_av_ref(pTHX_ SV *sv) { return SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVAV; }
// Looks at the type of the referent only, so a reference to a blessed hash passes as well.
int zt_perl_is_hv_ref(pTHX_ SV *sv) { return SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVHV; }
AV *zt_perl_av(pTHX_ SV *sv) { return av_of(aTHX_ sv); }
HV *zt_perl_hv(pTHX_ SV *sv) { return hv_of(aTHX_ sv); }
// Accepting a null array lets callers read an entry of a list that was not given and simply get an
// undefined value.
SV *zt_perl_element(pTHX_ AV *av, SSize_t i) { return av != nullptr ? element(aTHX_ av, i) : &PL_sv_undef; }
void zt_perl_set_ref(pTHX_ SV *target, SV *referent) { set_ref(aTHX_ target, referent); }
// A size of 0 still gives a block of one byte, so null can be taken as out of memory.
void *zt_perl_alloc(size_t size) { return zalloc(size); }

zt_uint64_t zt_perl_u64(pTHX_ SV *sv)
{
    // A negative integer becomes 0 instead of wrapping to a huge number. SvIsUV is tested first,
    // because an integer above the signed range would look negative through SvIVX.
    if (SvIOK(sv))
        return SvIsUV(sv) || SvIVX(sv) >= 0 ? static_cast<zt_uint64_t>(SvUV(sv)) : 0;
    const NV n = SvNV(sv);
    // Written as a negation so that NaN, for which each comparison is false, ends up as 0 together
    // with the negative numbers.
    if (!(n >= 0))
        return 0;
    // The constant is 2 to the power of 64. Converting a double that large to 64 bits is undefined
    // in C++, so it is capped; the text "18446744073709551615" rounds up to it and yields the
    // maximum. Smaller values lose their fraction: 3.9 gives 3.
    if (n >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<zt_uint64_t>(n);
}

size_t zt_perl_av_count(pTHX_ SV *sv)
{
    AV *av = av_of(aTHX_ sv);
    // No array and an empty array both give 0.
    return av != nullptr ? static_cast<size_t>(av_count_of(aTHX_ av)) : 0;
}

void *zt_perl_record_new(size_t size)
{
    void *p = zalloc(size);
    if (p == nullptr)
        return nullptr;
    Records &r = records();
    std::lock_guard<std::mutex> g(r.mutex);
    // From here on zt_perl_object accepts the address. The block must therefore be freed through
    // zt_perl_record_free, or the set would keep an address that a later allocation can reuse.
    r.live.insert(p);
    return p;
}

void zt_perl_record_free(void *record)
{
    if (record == nullptr)
        return;
    Records &r = records();
    {
        std::lock_guard<std::mutex> g(r.mutex);
        // A record this module does not hold (an object copied into a second
        // interpreter, a number blessed by hand) is not freed.
        if (r.live.erase(record) == 0)
            return;
    }
    // Freed only after the address has left the set. The other way round, another thread could be
    // given the same address, register it, and have its entry erased here. Blocks the record
    // points to are not freed with it and must be released beforehand.
    release(record);
}

int zt_perl_record_live(const void *record)
{
    Records &r = records();
    // The address is only compared, so any pointer value may be asked about.
    std::lock_guard<std::mutex> g(r.mutex);
    return r.live.count(record) != 0;
}

void zt_perl_warn_arg(pTHX_ CV *cv, const char *prefix, const char *arg, const char *what)
{
    // The function's name comes from its glob: prefix "sr_" and a function f in package P give
    // "P::sr_f() -- <arg> <what>". Without a glob or package the parts stay empty instead of being
    // read through null.
    GV *gv = CvGV(cv);
    const char *pkg = gv != nullptr && GvSTASH(gv) != nullptr ? HvNAME(GvSTASH(gv)) : nullptr;
    warn("%s::%s%s() -- %s %s", pkg != nullptr ? pkg : "", prefix, gv != nullptr ? GvNAME(gv) : "", arg, what);
}

void *zt_perl_object(pTHX_ CV *cv, const char *prefix, SV *sv, const char *arg)
{
    // An object of these modules is a blessed scalar holding an address; blessed hashes and arrays
    // have another type and are refused before SvIV is applied to them.
    if (!sv_isobject(sv) || SvTYPE(SvRV(sv)) != SVt_PVMG) {
        zt_perl_warn_arg(aTHX_ cv, prefix, arg, "is not a blessed SV reference");
        return nullptr;
    }
    void *p = INT2PTR(void *, SvIV(SvRV(sv)));
    // The address is looked up before anything reads through it, so a number blessed by hand ends
    // in the warning. The class is not checked: any live record of the module passes, and callers
    // that need one layout must check it themselves, as sr_object does by its kind.
    if (p == nullptr || !zt_perl_record_live(p)) {
        zt_perl_warn_arg(aTHX_ cv, prefix, arg, "is not an object of " ZT_PERL_MODULE);
        return nullptr;
    }
    return p;
}

SV *zt_perl_new_object(pTHX_ const char *cls, void *record)
{
    SV *rv = newSV(0);
    // Stores the address as an integer in a new scalar blessed into cls, the form zt_perl_object
    // reads back. The returned reference is not mortal, so its count is the caller's.
    sv_setref_pv(rv, cls, record);
    return rv;
}

void zt_perl_boot_check(pTHX_ const char *module, I32 ax, I32 items)
{
    SV *given = nullptr;
    const char *name = nullptr;
    if (items >= 2) {
        // ST reads Perl's argument stack through the variable ax, so that parameter has to keep
        // its name.
        given = ST(1);
    } else {
        // Without a version argument the package's own variables are asked, XS_VERSION before
        // VERSION. The 0 given to get_sv keeps a missing variable from being created.
        for (const char *var : {"XS_VERSION", "VERSION"}) {
            SV *full = sv_2mortal(newSVpvf("%s::%s", module, var));
            SV *v = get_sv(SvPV_nolen(full), 0);
            if (v != nullptr && SvOK(v)) {
                given = v;
                name = var;
                break;
            }
        }
    }
    // Compared as text, so "1.0" and "1.00" do not match. When no version is found at all, the
    // module loads without a complaint.
    if (given == nullptr || !SvOK(given) || strcmp(SvPV_nolen(given), ZT_PERL_MODULE_VERSION) == 0)
        return;
    errno = 0; // a die's own exit status, not that of a file the loader looked for
    // For a version found in a variable of module M the text reads "does not match $M::XS_VERSION
    // ...", for one passed as an argument "does not match bootstrap parameter ...". croak does not
    // return, so the bootstrap ends here.
    croak("%s object version %s does not match %s%s%s%s %" SVf, module, ZT_PERL_MODULE_VERSION,
          name != nullptr ? "$" : "", name != nullptr ? module : "", name != nullptr ? "::" : "",
          name != nullptr ? name : "bootstrap parameter", SVfARG(given));
}

} // extern "C"

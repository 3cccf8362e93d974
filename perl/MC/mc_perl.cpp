// ZT::MC's holders and the helpers its binding functions and methods share (mc_perl.h).
// Every read of a response goes through mc_self: the holder must be this module's, hold
// records of the accessor's kind, and lie in an array whose serial is still live.
#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <perl.h>
#include <XSUB.h>

#include <string.h>

#include <mutex>
#include <unordered_map>

#include "mc_perl.h"

namespace {

// The response arrays Perl objects hold, each with the serial it was given.
struct Live {
    // Guards both the map and the counter; mc_live_add, mc_live_remove and mc_live each hold it
    // for their whole body.
    std::mutex mutex;
    // Address of a response array to the serial it got when registered.
    std::unordered_map<const void *, zt_uint64_t> arrays;
    // Starts at 1 so that serial 0, which mc_set_view and mc_call_end store beside a null pointer,
    // is given to no array.
    zt_uint64_t next = 1;
};
Live &live()
{
    static Live *l = new Live; // never destroyed: objects go during global destruction
    return *l;
}

// What a list reference remembers.
struct ListInfo {
    void *p;
    zt_uint32_t count;
    // Owner and serial are copied from the holder the list came from, so that a user of the list
    // can ask mc_live whether its memory still stands.
    const void *owner;
    zt_uint64_t serial;
};

// Runs when Perl frees the referenced scalar. Only the ListInfo goes; the list at p belongs to the
// response array.
int free_list_info(pTHX_ SV *, MAGIC *mg)
{
    PerlMem_free(mg->mg_ptr);
    mg->mg_ptr = nullptr;
    return 0;
}

// The fifth slot is the free hook. The table's address also marks the magic as this module's:
// mc_list_of finds it by that address.
MGVTBL list_vtbl = {nullptr, nullptr, nullptr, nullptr, free_list_info, nullptr, nullptr, nullptr};

// A range test, so it holds only while the pointer types are numbered without a gap from
// ZT_CHAR_PTR to ZT_SD_PTR_ARRAY.
bool pointer_type(zt_uint32_t type) { return type >= ZT_CHAR_PTR && type <= ZT_SD_PTR_ARRAY; }

} // namespace

extern "C" {

// The stride mc_record multiplies an index by. A new kind needs a case here: with the default 0
// every index would land on the first record.
size_t mc_kind_size(zt_uint32_t kind)
{
    switch (kind) {
    case MC_K_ERRNUM:
        return sizeof(mc_errnum_t);
    case MC_K_ATTRIBUTE:
        return sizeof(mc_attribute_t);
    case MC_K_ACTION:
        return sizeof(mc_action_t);
    case MC_K_ENUMERATE:
        return sizeof(mc_enumerate_rsp_t);
    case MC_K_QUERY:
        return sizeof(mc_query_rsp_t);
    case MC_K_CLASS_QUERY:
        return sizeof(mc_class_query_rsp_t);
    case MC_K_QDEF_RSRC_CLASS:
        return sizeof(mc_qdef_rsrc_class_rsp_t);
    case MC_K_QDEF_PATTR:
        return sizeof(mc_qdef_pattr_rsp_t);
    case MC_K_QDEF_DATTR:
        return sizeof(mc_qdef_dattr_rsp_t);
    case MC_K_QDEF_SD:
        return sizeof(mc_qdef_sd_rsp_t);
    case MC_K_QDEF_VALID_VALS:
        return sizeof(mc_qdef_valid_vals_rsp_t);
    case MC_K_QDEF_ACTIONS:
        return sizeof(mc_qdef_actions_rsp_t);
    case MC_K_DEFINE:
        return sizeof(mc_define_rsrc_rsp_t);
    case MC_K_UNDEFINE:
        return sizeof(mc_undefine_rsrc_rsp_t);
    case MC_K_RSRC_HNDL:
        return sizeof(mc_rsrc_hndl_rsp_t);
    case MC_K_CLASS_NAME:
        return sizeof(mc_class_name_rsp_t);
    case MC_K_SET:
        return sizeof(mc_set_rsp_t);
    case MC_K_CLASS_SET:
        return sizeof(mc_class_set_rsp_t);
    case MC_K_ACTION_RSP:
        return sizeof(mc_action_rsp_t);
    case MC_K_CLASS_ACTION:
        return sizeof(mc_class_action_rsp_2_t);
    default:
        return 0;
    }
}

// An address the allocator hands out again gets a fresh serial: if an array had serial 5 and a
// later one at the same address gets 9, holders that remember 5 no longer pass mc_live.
zt_uint64_t mc_live_add(const void *array)
{
    Live &l = live();
    std::lock_guard<std::mutex> g(l.mutex);
    const zt_uint64_t serial = l.next++;
    l.arrays[array] = serial;
    return serial;
}

void mc_live_remove(const void *array)
{
    Live &l = live();
    std::lock_guard<std::mutex> g(l.mutex);
    l.arrays.erase(array);
}

// Compares the address without reading through it, so it may be asked about an array already
// freed.
int mc_live(const void *array, zt_uint64_t serial)
{
    Live &l = live();
    std::lock_guard<std::mutex> g(l.mutex);
    auto it = l.arrays.find(array);
    return it != l.arrays.end() && it->second == serial;
}

SV *mc_new(pTHX_ CV *cv, const char *cls)
{
    mc_holder_t *h = static_cast<mc_holder_t *>(zt_perl_record_new(sizeof(mc_holder_t)));
    if (h == nullptr) {
        // The class of the method, without its package.
        GV *gv = CvGV(cv);
        const char *pkg = gv != nullptr && GvSTASH(gv) != nullptr ? HvNAME(GvSTASH(gv)) : "";
        // strrchr stops at the last colon, so a package "A::B::C" is reported as "C"; a name
        // without a colon is reported whole.
        const char *last = strrchr(pkg, ':');
        warn("unable to allocate %s structure", last != nullptr ? last + 1 : pkg);
        return nullptr;
    }
    return zt_perl_new_object(aTHX_ cls, h);
}

mc_holder_t *mc_object(pTHX_ CV *cv, const char *prefix, SV *sv, const char *arg)
{
    return static_cast<mc_holder_t *>(zt_perl_object(aTHX_ cv, prefix, sv, arg));
}

// A holder with a null pointer, such as one that got no response, gives null with no warning here;
// a wrong kind or a dead serial warns.
mc_holder_t *mc_self(pTHX_ CV *cv, SV *self, zt_uint32_t kind)
{
    mc_holder_t *h = mc_object(aTHX_ cv, "", self, "self");
    if (h == nullptr || h->u.p == nullptr)
        return nullptr;
    if (h->kind != kind) {
        zt_perl_warn_arg(aTHX_ cv, "", "self", "holds records of another class");
        return nullptr;
    }
    if (!mc_live(h->owner, h->serial)) {
        zt_perl_warn_arg(aTHX_ cv, "", "self", "points into a released response");
        return nullptr;
    }
    return h;
}

// Null index_name makes an index past the end a quiet null, for callers that expect it. *holder is
// set even then, and is null only when mc_self refused the object.
void *mc_record(pTHX_ CV *cv, SV *self, zt_uint32_t kind, UV index, const char *index_name, mc_holder_t **holder)
{
    mc_holder_t *h = mc_self(aTHX_ cv, self, kind);
    *holder = h;
    if (h == nullptr)
        return nullptr;
    if (index >= h->count) {
        if (index_name != nullptr)
            zt_perl_warn_arg(aTHX_ cv, "", index_name, "is out of range");
        return nullptr;
    }
    return static_cast<char *>(h->u.p) + index * mc_kind_size(kind);
}

int mc_sub_index(pTHX_ CV *cv, const char *arg, UV i, zt_uint32_t count)
{
    if (i < count)
        return 1;
    zt_perl_warn_arg(aTHX_ cv, "", arg, "is out of range");
    return 0;
}

void mc_set_view(mc_holder_t *view, zt_uint32_t kind, void *p, zt_uint32_t count, const mc_holder_t *from)
{
    // `from` may be `view` itself: read it before the fields change.
    const void *owner = p != nullptr ? from->owner : nullptr;
    // A null p takes neither owner nor serial, leaving an empty view that mc_self turns away at
    // its first test.
    const zt_uint64_t serial = p != nullptr ? from->serial : 0;
    view->u.p = p;
    view->count = p != nullptr ? count : 0;
    view->kind = kind;
    view->owner = owner;
    view->serial = serial;
}

SV *mc_value(pTHX_ zt_data_type_t type, zt_value_t *v)
{
    // A null pointer value becomes undef and never reaches the packer.
    if (pointer_type(static_cast<zt_uint32_t>(type)) && v->ptr_char == nullptr)
        return newSV(0);
    value_t pair = {type, v};
    SV *out = newSV(0);
    XS_pack_value_tPtr(aTHX_ out, &pair);
    return out;
}

// Null handles give undef, not a reference to an empty array.
SV *mc_handle_list(pTHX_ zt_resource_handle_t *handles, zt_uint32_t count)
{
    SV *out = newSV(0);
    if (handles == nullptr)
        return out;
    resource_handle_array_t pair = {count, handles};
    XS_pack_resource_handle_array_tPtr(aTHX_ out, &pair);
    return out;
}

SV *mc_data_list(pTHX_ zt_structured_data_t **data, zt_uint32_t count)
{
    AV *av = newAV();
    for (zt_uint32_t i = 0; i < count; ++i) {
        SV *e = newSV(0);
        // A missing element stays undef in its place, so Perl indexes match those of the C array.
        if (data != nullptr && data[i] != nullptr)
            pack_sd(aTHX_ e, data[i]);
        av_push(av, e);
    }
    // The reference takes over the array's only count; newRV_inc would leak it.
    return newRV_noinc(reinterpret_cast<SV *>(av));
}

SV *mc_list_ref(pTHX_ const char *cls, void *p, zt_uint32_t count, const mc_holder_t *from)
{
    ListInfo *info = static_cast<ListInfo *>(PerlMem_malloc(sizeof(ListInfo)));
    if (info == nullptr) {
        warn("unable to allocate %s structure", cls);
        return newSV(0);
    }
    *info = ListInfo{p, count, from->owner, from->serial};
    SV *rv = newSV(0);
    sv_setref_pv(rv, cls, p);
    // With length 0 Perl keeps the info pointer itself instead of copying it, which is why
    // free_list_info has to free it.
    sv_magicext(SvRV(rv), nullptr, PERL_MAGIC_ext, &list_vtbl, reinterpret_cast<const char *>(info), 0);
    return rv;
}

// On 0 the outputs are left unwritten. On 1 the list may still be dead: the caller has owner and
// serial to check with mc_live.
int mc_list_of(pTHX_ SV *ref, void **p, zt_uint32_t *count, const void **owner, zt_uint64_t *serial)
{
    if (!SvROK(ref))
        return 0;
    MAGIC *mg = mg_findext(SvRV(ref), PERL_MAGIC_ext, &list_vtbl);
    if (mg == nullptr || mg->mg_ptr == nullptr)
        return 0;
    const ListInfo *info = reinterpret_cast<const ListInfo *>(mg->mg_ptr);
    *p = info->p;
    *count = info->count;
    *owner = info->owner;
    *serial = info->serial;
    return 1;
}

int mc_call_begin(pTHX_ CV *cv, mc_call_t *c, SV *sess, SV *rsp, SV *err)
{
    // Converts in order and stops at the first bad argument, so on 0 the later fields of c are not
    // set.
    if ((c->sess = mc_object(aTHX_ cv, "mc_", sess, "sessHandle")) == nullptr ||
        (c->rsp = mc_object(aTHX_ cv, "mc_", rsp, "response")) == nullptr ||
        (c->err = mc_object(aTHX_ cv, "mc_", err, "error")) == nullptr)
        return 0;
    // Kept for mc_call_end, which tells by a changed pointer that the call delivered a response.
    c->before = c->rsp->u.p;
    c->count = c->rsp->count;
    return 1;
}

void mc_call_end(mc_call_t *c, zt_uint32_t kind, int single)
{
    mc_holder_t *r = c->rsp;
    // A failure before the command was sent leaves the pointer (and count) unwritten.
    if (r->u.p != c->before) {
        r->kind = kind;
        // The response is its own owner; views made from it inherit this address and serial.
        r->owner = r->u.p;
        r->serial = r->u.p != nullptr ? mc_live_add(r->u.p) : 0;
        r->count = single ? (r->u.p != nullptr ? 1 : 0) : c->count;
    }
    // Must follow the block above, since the error view copies the owner and serial just stored in
    // r. It reads the response's start as one MC_K_ERRNUM record; a null response empties it.
    mc_set_view(c->err, MC_K_ERRNUM, r->u.p, 1, r);
}

// On 1 the caller owns *out and frees it with XS_release_char_ptr_tPtr.
int mc_names(pTHX_ CV *cv, SV *list, UV count, const char *count_name, char_ptr_t **out)
{
    const size_t n = zt_perl_av_count(aTHX_ list);
    *out = XS_unpack_char_ptr_tPtr(aTHX_ list);
    // A count below the list's length is accepted: for three names 2 passes, while 4 would let the
    // call read past the array.
    if (count > n) {
        zt_perl_warn_arg(aTHX_ cv, "mc_", count_name, "is out of range");
        XS_release_char_ptr_tPtr(*out);
        *out = nullptr;
        return 0;
    }
    return 1;
}

// *out is filled whatever sv is; the result tells whether it was an array reference.
int mc_handle(pTHX_ SV *sv, zt_resource_handle_t *out)
{
    const int ok = zt_perl_is_av_ref(aTHX_ sv);
    *out = XS_unpack_resource_handle_t(aTHX_ sv);
    return ok;
}

zt_perl_contacts_t *mc_contacts(pTHX_ CV *cv, SV *sv, const char *arg)
{
    if (!sv_isobject(sv) || SvTYPE(SvRV(sv)) != SVt_PVMG) {
        zt_perl_warn_arg(aTHX_ cv, "mc_", arg, "is not a blessed SV reference");
        return nullptr;
    }
    // The lookup function is found through Perl's per-interpreter table, where its address is
    // stored as an integer, so this module needs no link to the one that provides it.
    SV **lookup = hv_fetchs(PL_modglobal, ZT_PERL_CONTACTS_KEY, 0);
    zt_perl_contacts_t *c = nullptr;
    if (lookup != nullptr && SvIOK(*lookup))
        {
        zt_perl_contacts_lookup_t find = INT2PTR(zt_perl_contacts_lookup_t, SvIV(*lookup));
        c = find(INT2PTR(void *, SvIV(SvRV(sv))));
    }
    // Reached with null both when no lookup function is registered and when it does not know the
    // object.
    if (c == nullptr)
        zt_perl_warn_arg(aTHX_ cv, "mc_", arg, "is not an object of ZT::ZT");
    return c;
}

} // extern "C"

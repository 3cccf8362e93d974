// ZT::SR's records, its value structures and column arrays, and the argument helpers of
// its functions (sr_perl.h). Conversions from Perl fill zeroed blocks, so a conversion
// that stops half way is released like a whole one.
#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <perl.h>
#include <XSUB.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sr_perl.h"

namespace {

// Moves ZT::SR's values, column definitions and arguments between Perl data and the C structures
// the registry works on, and guards the records behind its Perl objects. A conversion hangs its
// inner blocks on one zeroed top block and, on failure, hands the whole to the matching release
// routine. For a read into a result template the order is unpack, sr_template_clear, the
// registry's read, pack, sr_release_read, release, because the slots' contents change from PerlMem
// blocks to malloc blocks on the way. The typed values themselves go through unpack_value_t,
// pack_value_t and release_value_memory.
void *zalloc(size_t n) { return zt_perl_alloc(n); }

char *copy_of(pTHX_ SV *sv)
{
    STRLEN len;
    const char *s = SvPV(sv, len);
    // The extra byte stays zero from the allocation and ends the text: "abc" takes 4 bytes. A NUL
    // inside the Perl string is copied along, but a reader of the C string stops at it.
    char *c = static_cast<char *>(zalloc(len + 1));
    if (c != nullptr)
        memcpy(c, s, len);
    return c;
}

AV *av_of(pTHX_ SV *sv) { return zt_perl_av(aTHX_ sv); }
HV *hv_of(pTHX_ SV *sv) { return zt_perl_hv(aTHX_ sv); }
// av_top_index gives the last index, -1 for an empty array, so the sum is 0 there. A null array
// counts as empty too, which lets callers loop without a check of their own.
SSize_t count_of(pTHX_ AV *av) { return av != nullptr ? av_top_index(av) + 1 : 0; }
SV *element(pTHX_ AV *av, SSize_t i) { return zt_perl_element(aTHX_ av, i); }

// A key of the hash; null when it is missing.
SV *key(pTHX_ HV *hv, const char *name)
{
    // The final 0 asks for a plain look-up, so a missing key is not created in the caller's hash.
    SV **e = hv_fetch(hv, name, static_cast<I32>(strlen(name)), 0);
    return e != nullptr ? *e : nullptr;
}

IV integer_key(pTHX_ HV *hv, const char *name)
{
    SV *v = key(aTHX_ hv, name);
    return v != nullptr ? SvIV(v) : 0;
}

// Warns `why`, releases what the conversion made so far, and gives none.
template <class T> T *refuse(pTHX_ const char *why, T *made, void (*release)(T *))
{
    // The reason is printed through "%s", so a percent sign in it is not read as a conversion.
    // `made` is gone after this call; the typed null lets a converter end with `return
    // refuse(...)`.
    warn("%s", why);
    release(made);
    return nullptr;
}

// The array codes count as pointers whatever their elements are: a ZT_INT32_ARRAY value points to
// a block, while a ZT_INT32 value holds the number itself.
bool pointer_type(zt_uint32_t t) { return t >= ZT_CHAR_PTR && t <= ZT_SD_PTR_ARRAY; }

SV *new_ref(pTHX_ SV *referent) { return newRV_noinc(referent); }
void set_ref(pTHX_ SV *target, SV *referent) { zt_perl_set_ref(aTHX_ target, referent); }

void release_sd_defn(sr_sd_def_struct_t *d)
{
    if (d == nullptr)
        return;
    // A name whose copy failed is null here, which PerlMem_free accepts.
    for (zt_uint32_t i = 0; i < d->number_of_fields; ++i)
        PerlMem_free(d->fields[i].field);
    PerlMem_free(d);
}

// The structured data definition of a column: [[names], [types]], one field per type.
sr_sd_def_struct_t *sd_defn_of(pTHX_ SV *sv)
{
    AV *def = av_of(aTHX_ sv);
    // A definition with one entry gets past the count test, but its element 1 reads as undefined,
    // so av_of gives null and the column is left without a definition.
    AV *types = def != nullptr && count_of(aTHX_ def) > 0 ? av_of(aTHX_ element(aTHX_ def, 1)) : nullptr;
    if (types == nullptr)
        return nullptr;
    AV *names = av_of(aTHX_ element(aTHX_ def, 0));
    const SSize_t n = count_of(aTHX_ types);
    // The size runs up to the `fields` member plus exactly n fields, so it does not depend on how
    // many the struct declares.
    auto *d = static_cast<sr_sd_def_struct_t *>(
        zalloc(offsetof(sr_sd_def_struct_t, fields) + sizeof(sr_typed_field_struct_t) * static_cast<size_t>(n)));
    if (d == nullptr)
        return nullptr;
    d->number_of_fields = static_cast<zt_uint32_t>(n);
    for (SSize_t i = 0; i < n; ++i) {
        d->fields[i].type = static_cast<zt_data_type_t>(SvIV(element(aTHX_ types, i)));
        SV *name = element(aTHX_ names, i);
        // Missing names, or a names entry that is no array at all, read as undefined and become
        // empty strings. A null name therefore means only that an allocation failed.
        d->fields[i].field = SvOK(name) ? copy_of(aTHX_ name) : static_cast<char *>(zalloc(1));
    }
    return d;
}

} // namespace

extern "C" {

// ---- Records --------------------------------------------------------------------------

void *sr_record_new(zt_uint32_t kind, size_t size)
{
    // The record enters the module's live set here, which is what lets sr_object accept it later.
    // The kind is written through a plain zt_uint32_t pointer, so it must stay the first member of
    // each record struct.
    void *r = zt_perl_record_new(size);
    if (r != nullptr)
        *static_cast<zt_uint32_t *>(r) = kind;
    return r;
}

void *sr_object(pTHX_ CV *cv, const char *prefix, SV *sv, const char *arg, zt_uint32_t kind)
{
    void *r = zt_perl_object(aTHX_ cv, prefix, sv, arg);
    // The kind is read only once zt_perl_object has found the address among the live records;
    // before that it could be any number stored in a scalar.
    if (r == nullptr || kind == 0 || *static_cast<zt_uint32_t *>(r) == kind)
        return r;
    // Indexed by sr_kind_t, whose values run from 1 to 4 in this order. A new kind needs its text
    // here, or the look-up below runs past the table.
    static const char *const kWhat[] = {"", "is not a tree or table handle", "is not an entry_metadata_t",
                                        "is not a table_metadata_t", "is not a resource_id_t"};
    zt_perl_warn_arg(aTHX_ cv, prefix, arg, kWhat[kind]);
    return nullptr;
}

void sr_drop_listing(sr_perl_entries_t *e)
{
    if (e->list != nullptr)
        sr_free_directory_list(e->list, static_cast<zt_int32_t>(e->count));
    // Cleared so that a second call, or a call on a record that never held a listing, gives
    // nothing back twice.
    e->list = nullptr;
    e->count = 0;
}

void sr_drop_metadata(sr_perl_metadata_t *m)
{
    // `own` lies inside the record itself and must not reach the registry's free routine. A fresh
    // record's pointer is null, and it too ends up at `own` below.
    if (m->metadata != &m->own && m->metadata != nullptr)
        sr_free_table_metadata(m->metadata);
    m->metadata = &m->own;
    m->column_count = 0;
}

// ---- Value structures ---------------------------------------------------------------------

zt_value_t *assign_value_memory(zt_data_type_t type)
{
    const zt_uint32_t t = static_cast<zt_uint32_t>(type);
    // Two ranges rather than one, so that a code between ZT_SD_PTR and ZT_INT32_ARRAY gets no
    // slot.
    const bool supported = (t >= ZT_INT32 && t <= ZT_SD_PTR) || (t >= ZT_INT32_ARRAY && t <= ZT_SD_PTR_ARRAY);
    if (!supported) {
        printf("assign_value_memory: type not supported yet: %d\n", static_cast<int>(type));
        // C's stdout buffer is separate from Perl's own output buffer; without the flush the line
        // could appear long after output the script printed later.
        fflush(stdout);
        return nullptr;
    }
    return static_cast<zt_value_t *>(zalloc(sizeof(zt_value_t)));
}

void XS_release_value_struct_tPtr(value_struct_t *v)
{
    if (v == nullptr)
        return;
    // `values` is null when the conversion stopped before or during the allocation of its arrays.
    // What a slot's value points to is released before the slot, since the pointer to it lives in
    // the slot.
    for (zt_uint32_t i = 0; v->values != nullptr && i < v->count; ++i) {
        if (v->values[i] == nullptr)
            continue;
        if (v->types != nullptr)
            release_value_memory(v->types[i], v->values[i]);
        PerlMem_free(v->values[i]);
    }
    PerlMem_free(v->values);
    PerlMem_free(v->types);
    PerlMem_free(v);
}

value_struct_t *XS_unpack_value_struct_tPtr(pTHX_ SV *sv)
{
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr) {
        warn("XS_unpack_value_struct_tPtr: RV is not an AV ref.");
        return nullptr;
    }
    auto *v = static_cast<value_struct_t *>(zalloc(sizeof(value_struct_t)));
    if (v == nullptr) {
        warn("XS_unpack_value_struct_tPtr: unable to malloc struct");
        return nullptr;
    }
    // The Perl form is [[values], [types]]. XS_pack_value_struct_tPtr adds the count as a third
    // entry, which is not read here: the number of types decides.
    AV *types = av_of(aTHX_ element(aTHX_ av, 1));
    if (types == nullptr)
        return refuse(aTHX_ "XS_unpack_value_struct_tPtr: second array entry was not an AV ref", v,
                      XS_release_value_struct_tPtr);
    const SSize_t n = count_of(aTHX_ types);
    if (n == 0)
        return refuse(aTHX_ "XS_unpack_value_struct_tPtr: Empty type array", v, XS_release_value_struct_tPtr);
    v->values = static_cast<zt_value_t **>(zalloc(sizeof(zt_value_t *) * static_cast<size_t>(n)));
    v->types = static_cast<zt_data_type_t *>(zalloc(sizeof(zt_data_type_t) * static_cast<size_t>(n)));
    if (v->values == nullptr || v->types == nullptr)
        return refuse(aTHX_ "XS_unpack_value_struct_tPtr: unable to malloc struct", v, XS_release_value_struct_tPtr);
    // Set only after both arrays exist, because the release routine indexes them up to this count.
    v->count = static_cast<zt_uint32_t>(n);
    for (SSize_t i = 0; i < n; ++i)
        v->types[i] = static_cast<zt_data_type_t>(SvIV(element(aTHX_ types, i)));
    AV *values = av_of(aTHX_ element(aTHX_ av, 0));
    const char *refused = nullptr;
    if (values == nullptr)
        refused = "XS_unpack_value_struct_tPtr: first array entry was not an AV ref";
    else if (count_of(aTHX_ values) != 0 && count_of(aTHX_ values) < n)
        refused = "XS_unpack_value_struct_tPtr: fewer values than types";
    if (refused != nullptr)
        return refuse(aTHX_ refused, v, XS_release_value_struct_tPtr);
    // With two types, [] for the values makes two zeroed slots, one value is refused above, and of
    // three values the third is ignored.
    const bool template_only = count_of(aTHX_ values) == 0;
    for (SSize_t i = 0; i < n; ++i) {
        // A result template: one empty slot a value, for the registry to fill.
        v->values[i] = template_only ? static_cast<zt_value_t *>(zalloc(sizeof(zt_value_t)))
                                     : assign_value_memory(v->types[i]);
        zt_value_t scratch;
        if (v->values[i] == nullptr) {
            // No slot for the type: its conversion's own warning tells why.
            if (!template_only)
                (void)unpack_value_t(aTHX_ v->types[i], element(aTHX_ values, i), &scratch);
            XS_release_value_struct_tPtr(v);
            return nullptr;
        }
        if (!template_only && unpack_value_t(aTHX_ v->types[i], element(aTHX_ values, i), v->values[i]) != 0) {
            XS_release_value_struct_tPtr(v);
            return nullptr;
        }
    }
    return v;
}

void XS_pack_value_struct_tPtr(pTHX_ SV *target, value_struct_t *v)
{
    if (v == nullptr) {
        sv_setsv(target, &PL_sv_undef);
        return;
    }
    AV *values = newAV();
    // A value that cannot be packed still takes its place as an undefined element, so values and
    // types keep matching indexes.
    for (zt_uint32_t i = 0; i < v->count; ++i)
        av_push(values, v->values != nullptr && v->values[i] != nullptr && v->types != nullptr
                            ? pack_value_t(aTHX_ v->types[i], v->values[i])
                            : newSV(0));
    SV *types = newSV(0);
    if (v->types != nullptr) {
        AV *t = newAV();
        for (zt_uint32_t i = 0; i < v->count; ++i)
            av_push(t, newSViv(v->types[i]));
        set_ref(aTHX_ types, reinterpret_cast<SV *>(t));
    }
    AV *out = newAV();
    SV *first = new_ref(aTHX_ reinterpret_cast<SV *>(values));
    // A store that returns null has not taken over the reference, so it is dropped here.
    if (av_store(out, 0, first) == nullptr) {
        SvREFCNT_dec(first);
        warn("XS_pack_value_struct_tPtr: failed to store value array");
    }
    if (av_store(out, 1, types) == nullptr) {
        SvREFCNT_dec(types);
        warn("XS_pack_value_struct_tPtr: failed to store type array");
    }
    av_store(out, 2, newSVuv(v->count));
    set_ref(aTHX_ target, reinterpret_cast<SV *>(out));
}

void sr_template_clear(value_struct_t *v)
{
    // Runs before the registry writes: the slots may still own PerlMem blocks, whose addresses the
    // read would overwrite. The types stay, as the later pack and release need them.
    for (zt_uint32_t i = 0; i < v->count; ++i)
        if (v->values[i] != nullptr) {
            release_value_memory(v->types[i], v->values[i]);
            v->values[i]->val_uint64 = 0;
        }
}

void sr_release_read(zt_data_type_t type, zt_value_t *v)
{
    // One block from the registry's malloc, whatever the type holds inside it.
    if (v != nullptr && pointer_type(static_cast<zt_uint32_t>(type)) && v->ptr_char != nullptr) {
        // Plain free matches the registry's malloc. Nulling the pointer keeps
        // XS_release_value_struct_tPtr from passing the same block to PerlMem_free afterwards.
        free(v->ptr_char);
        v->ptr_char = nullptr;
    }
}

// ---- Column arrays ---------------------------------------------------------------------------

void XS_release_column_array_tPtr(column_array_t *a)
{
    if (a == nullptr)
        return;
    for (zt_uint32_t i = 0; a->columns != nullptr && i < a->count; ++i) {
        sr_column_t *c = &a->columns[i];
        PerlMem_free(c->name);
        release_sd_defn(c->sd_defn);
        // The default is freed by the column's type, so the type must not change between
        // conversion and release.
        release_value_memory(c->type, &c->default_value);
    }
    PerlMem_free(a->columns);
    PerlMem_free(a);
}

column_array_t *XS_unpack_column_array_tPtr(pTHX_ SV *sv)
{
    AV *av = av_of(aTHX_ sv);
    if (av == nullptr) {
        warn("XS_unpack_column_array_tPtr: RV is not an AV ref.");
        return nullptr;
    }
    const SSize_t n = count_of(aTHX_ av);
    auto *a = static_cast<column_array_t *>(zalloc(sizeof(column_array_t)));
    if (a != nullptr)
        a->columns = static_cast<sr_column_t *>(zalloc(sizeof(sr_column_t) * static_cast<size_t>(n)));
    // An empty Perl array does not end up here: a request for 0 bytes still yields a block, so
    // null means a failed allocation.
    if (a == nullptr || a->columns == nullptr)
        return refuse(aTHX_ "XS_unpack_column_array_tPtr: something wrong with the array in the input array", a,
                      XS_release_column_array_tPtr);
    a->count = static_cast<zt_uint32_t>(n);
    for (SSize_t i = 0; i < n; ++i) {
        HV *hv = hv_of(aTHX_ element(aTHX_ av, i));
        const char *refused = nullptr;
        if (hv == nullptr)
            refused = "XS_unpack_column_array_tPtr: something wrong with the input hash";
        else if (key(aTHX_ hv, "name") == nullptr)
            refused = "XS_unpack_column_array_tPtr: column name required";
        if (refused != nullptr)
            return refuse(aTHX_ refused, a, XS_release_column_array_tPtr);
        sr_column_t *c = &a->columns[i];
        c->name = copy_of(aTHX_ key(aTHX_ hv, "name"));
        c->type = static_cast<zt_data_type_t>(integer_key(aTHX_ hv, "type"));
        c->qualifier = static_cast<sr_qualifier_t>(integer_key(aTHX_ hv, "qualifier"));
        c->properties = static_cast<int>(integer_key(aTHX_ hv, "properties"));
        // A definition given for a column of another type is ignored without a warning.
        if ((c->type == ZT_SD_PTR || c->type == ZT_SD_PTR_ARRAY) && key(aTHX_ hv, "sd_defn") != nullptr)
            c->sd_defn = sd_defn_of(aTHX_ key(aTHX_ hv, "sd_defn"));
        // A default that does not convert (it warned) leaves the column without one.
        SV *def = key(aTHX_ hv, "default");
        if (def != nullptr && unpack_value_t(aTHX_ c->type, def, &c->default_value) != 0) {
            release_value_memory(c->type, &c->default_value);
            c->default_value.val_uint64 = 0;
        }
    }
    return a;
}

void XS_pack_column_array_tPtr(pTHX_ SV *target, column_array_t *a)
{
    if (a == nullptr) {
        warn("XS_pack_column_array_tPtr: columns cannot be a null pointer");
        return;
    }
    // The target keeps its former value in this case, as it does after the warning above.
    if (a->columns == nullptr)
        return;
    AV *out = newAV();
    for (zt_uint32_t i = 0; i < a->count; ++i) {
        sr_column_t *c = &a->columns[i];
        HV *hv = newHV();
        (void)hv_stores(hv, "name", c->name != nullptr ? newSVpv(c->name, 0) : newSV(0));
        (void)hv_stores(hv, "type", newSViv(c->type));
        (void)hv_stores(hv, "qualifier", newSViv(c->qualifier));
        (void)hv_stores(hv, "properties", newSViv(c->properties));
        if (c->sd_defn != nullptr) {
            // Rebuilds the [[names], [types]] layout that sd_defn_of reads, so a packed column can
            // be passed back in.
            AV *names = newAV(), *types = newAV(), *def = newAV();
            for (zt_uint32_t k = 0; k < c->sd_defn->number_of_fields; ++k) {
                const sr_typed_field_struct_t &f = c->sd_defn->fields[k];
                av_push(names, f.field != nullptr ? newSVpv(f.field, 0) : newSV(0));
                av_push(types, newSViv(f.type));
            }
            av_push(def, new_ref(aTHX_ reinterpret_cast<SV *>(names)));
            av_push(def, new_ref(aTHX_ reinterpret_cast<SV *>(types)));
            (void)hv_stores(hv, "sd_defn", new_ref(aTHX_ reinterpret_cast<SV *>(def)));
        }
        (void)hv_stores(hv, "default", pack_value_t(aTHX_ c->type, &c->default_value));
        SV *col = new_ref(aTHX_ reinterpret_cast<SV *>(hv));
        if (av_store(out, static_cast<SSize_t>(i), col) == nullptr) {
            SvREFCNT_dec(col);
            warn("XS_pack_column_array_tPtr: could not store column %d", static_cast<int>(i));
        }
    }
    set_ref(aTHX_ target, reinterpret_cast<SV *>(out));
}

// ---- Arguments --------------------------------------------------------------------------------

data_element_t *sr_element(pTHX_ CV *cv, SV *sv, const char *arg)
{
    zt_data_type_t type;
    // This check also proves that sv refers to a hash, which the cast of SvRV below depends on.
    if (!sr_result_type(aTHX_ cv, sv, arg, &type))
        return nullptr;
    auto *e = static_cast<data_element_t *>(zalloc(sizeof(data_element_t)));
    if (e == nullptr) {
        warn("XS_unpack_data_element_tPtr: not able to malloc memory for the data_element_t structure");
        return nullptr;
    }
    // Stored before the conversion, because the release after a failure picks what to free by this
    // type.
    e->type = type;
    e->value = &e->val;
    SV **value = hv_fetchs(reinterpret_cast<HV *>(SvRV(sv)), "value", 0);
    if (unpack_value_t(aTHX_ type, value != nullptr ? *value : &PL_sv_undef, &e->val) != 0) {
        XS_release_data_element_tPtr(e);
        return nullptr;
    }
    return e;
}

int sr_result_type(pTHX_ CV *cv, SV *sv, const char *arg, zt_data_type_t *type)
{
    HV *hv = hv_of(aTHX_ sv);
    if (hv == nullptr) {
        zt_perl_warn_arg(aTHX_ cv, "sr_", arg, "is not a data element");
        return 0;
    }
    SV *t = key(aTHX_ hv, "type");
    // Only a scalar that already holds an integer passes; the string "3" is refused.
    if (t == nullptr || !SvIOK(t)) {
        warn("XS_unpack_data_element_tPtr: data_type not an INT");
        return 0;
    }
    *type = static_cast<zt_data_type_t>(SvIV(t));
    return 1;
}

int sr_names(pTHX_ CV *cv, SV *sv, UV count, const char *count_name, char_ptr_t **out)
{
    *out = nullptr;
    // Tested apart from the count, since zt_perl_av_count answers 0 for an empty array and for no
    // array alike.
    if (av_of(aTHX_ sv) == nullptr) {
        (void)XS_unpack_char_ptr_tPtr(aTHX_ sv); // its warning
        return 0;
    }
    const size_t n = zt_perl_av_count(aTHX_ sv);
    // For three names a count of 3 or less passes and 4 is refused, so the callee is not sent past
    // the list.
    if (count > n) {
        zt_perl_warn_arg(aTHX_ cv, "sr_", count_name, "is out of range");
        return 0;
    }
    *out = XS_unpack_char_ptr_tPtr(aTHX_ sv);
    return 1;
}

int sr_selection(pTHX_ CV *cv, SV *sv, const char *arg, const char **out)
{
    // The text is borrowed from the scalar, not copied: it holds only as long as sv is neither
    // changed nor freed, and the caller must not free it.
    const char *s = SvPV_nolen(sv);
    if (strchr(s, '$') != nullptr) {
        zt_perl_warn_arg(aTHX_ cv, "sr_", arg, "holds a $ conversion");
        return 0;
    }
    *out = s[0] != '\0' ? s : nullptr;
    return 1;
}

} // extern "C"

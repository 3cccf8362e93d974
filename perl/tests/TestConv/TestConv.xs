/* ZT::TestConv (test stage only): the shared conversions as round trips, Perl to C and
 * back through one routine pair, and the C side laid bare (handle words, string list
 * slots, attribute fields), so that their cases are checked directly; ZT::SR's value
 * structures and column arrays as well (its sr_perl.cpp compiled in). */
#define PERL_NO_GET_CONTEXT
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"

#include "zt_perl_conv.h"
#include "sr_perl.h"

#define PUSH_UV(v) mXPUSHu((UV)(v))

MODULE = ZT::TestConv    PACKAGE = ZT::TestConv

PROTOTYPES: DISABLE

void
value(type, sv)
    IV type
    SV *sv
  PREINIT:
    zt_value_t v;
    int status;
  PPCODE:
    status = unpack_value_t(aTHX_ (zt_data_type_t)type, sv, &v);
    mXPUSHi(status);
    XPUSHs(sv_2mortal(status == 0 ? pack_value_t(aTHX_ (zt_data_type_t)type, &v) : newSV(0)));
    release_value_memory((zt_data_type_t)type, &v);

SV *
pack_raw(type, bits)
    IV type
    UV bits
  PREINIT:
    zt_value_t v;
  CODE:
    /* A scalar value from its 64 bits, as a response would carry it. */
    v.val_uint64 = bits;
    RETVAL = pack_value_t(aTHX_ (zt_data_type_t)type, &v);
  OUTPUT:
    RETVAL

void
value_bits(type, sv)
    IV type
    SV *sv
  PREINIT:
    zt_value_t v;
  PPCODE:
    if (unpack_value_t(aTHX_ (zt_data_type_t)type, sv, &v) == 0)
        PUSH_UV(v.val_uint64);
    release_value_memory((zt_data_type_t)type, &v);

void
handle_words(sv)
    SV *sv
  PREINIT:
    zt_resource_handle_t *h;
  PPCODE:
    h = XS_unpack_resource_handle_tPtr(aTHX_ sv);
    if (h != NULL) {
        PUSH_UV(h->header);
        PUSH_UV(h->id.id1);
        PUSH_UV(h->id.id2);
        PUSH_UV(h->id.id3);
        PUSH_UV(h->id.id4);
    }
    XS_release_resource_handle_tPtr(h);

SV *
handle_from_words(header, id1, id2, id3, id4)
    UV header
    UV id1
    UV id2
    UV id3
    UV id4
  PREINIT:
    zt_resource_handle_t h;
  CODE:
    h.header = (zt_uint32_t)header;
    h.id.id1 = (zt_uint32_t)id1;
    h.id.id2 = (zt_uint32_t)id2;
    h.id.id3 = (zt_uint32_t)id3;
    h.id.id4 = (zt_uint32_t)id4;
    RETVAL = newSV(0);
    XS_pack_resource_handle_tPtr(aTHX_ RETVAL, &h);
  OUTPUT:
    RETVAL

SV *
handle(sv)
    SV *sv
  CODE:
    RETVAL = newSV(0);
    XS_pack_resource_handle_t(aTHX_ RETVAL, XS_unpack_resource_handle_t(aTHX_ sv));
  OUTPUT:
    RETVAL

void
resource_id_words(sv)
    SV *sv
  PREINIT:
    zt_resource_id_t id;
  PPCODE:
    id = XS_unpack_resource_id_ext_t(aTHX_ sv);
    PUSH_UV(id.id1);
    PUSH_UV(id.id2);
    PUSH_UV(id.id3);
    PUSH_UV(id.id4);

SV *
resource_id(sv)
    SV *sv
  CODE:
    RETVAL = newSV(0);
    XS_pack_resource_id_ext_t(aTHX_ RETVAL, XS_unpack_resource_id_ext_t(aTHX_ sv));
  OUTPUT:
    RETVAL

void
string_slots(sv)
    SV *sv
  PREINIT:
    char_ptr_t *list;
    size_t n, i;
  PPCODE:
    /* Every slot of the list and its terminating one: a string or undef (null); an
     * empty list when the conversion gave no list. */
    n = zt_perl_av_count(aTHX_ sv);
    list = XS_unpack_char_ptr_tPtr(aTHX_ sv);
    if (list != NULL)
        for (i = 0; i <= n; ++i)
            XPUSHs(list[i] != NULL ? sv_2mortal(newSVpv(list[i], 0)) : &PL_sv_undef);
    XS_release_char_ptr_tPtr(list);

SV *
strings(sv)
    SV *sv
  PREINIT:
    char_ptr_t *list;
  CODE:
    list = XS_unpack_char_ptr_tPtr(aTHX_ sv);
    RETVAL = newSV(0);
    XS_pack_char_ptr_tPtr(aTHX_ RETVAL, list);
    XS_release_char_ptr_tPtr(list);
  OUTPUT:
    RETVAL

void
attribute_fields(sv)
    SV *sv
  PREINIT:
    attribute_array_t *a;
    zt_uint32_t i;
    AV *row;
  PPCODE:
    /* One [name, id, type, value] per attribute in the list's order; nothing when the
     * conversion gave no list. */
    a = XS_unpack_attribute_array_tPtr(aTHX_ sv);
    if (a != NULL)
        for (i = 0; i < a->count; ++i) {
            row = newAV();
            av_push(row, a->attrs[i].mc_at_name != NULL ? newSVpv(a->attrs[i].mc_at_name, 0) : newSV(0));
            av_push(row, newSViv(a->attrs[i].mc_at_id));
            av_push(row, newSViv(a->attrs[i].mc_at_dtype));
            av_push(row, pack_value_t(aTHX_ a->attrs[i].mc_at_dtype, &a->attrs[i].mc_at_value));
            mXPUSHs(newRV_noinc((SV *)row));
        }
    XS_release_attribute_array_tPtr(a);

SV *
attributes(sv)
    SV *sv
  PREINIT:
    attribute_array_t *a;
  CODE:
    a = XS_unpack_attribute_array_tPtr(aTHX_ sv);
    RETVAL = newSV(0);
    XS_pack_attribute_array_tPtr(aTHX_ RETVAL, a);
    XS_release_attribute_array_tPtr(a);
  OUTPUT:
    RETVAL

SV *
data_element(sv)
    SV *sv
  PREINIT:
    data_element_t *e;
  CODE:
    e = XS_unpack_data_element_tPtr(aTHX_ sv);
    RETVAL = newSV(0);
    XS_pack_data_element_tPtr(aTHX_ RETVAL, e);
    XS_release_data_element_tPtr(e);
  OUTPUT:
    RETVAL

SV *
structured_data(sv)
    SV *sv
  PREINIT:
    zt_structured_data_t *sd;
  CODE:
    sd = XS_unpack_structured_data_tPtr(aTHX_ sv);
    RETVAL = newSV(0);
    XS_pack_structured_data_tPtr(aTHX_ RETVAL, sd);
    XS_release_structured_data_tPtr(sd);
  OUTPUT:
    RETVAL

SV *
structured_data_list(sv)
    SV *sv
  PREINIT:
    structured_data_array_t *a;
  CODE:
    a = XS_unpack_structured_data_array_tPtr(aTHX_ sv);
    RETVAL = newSV(0);
    XS_pack_structured_data_array_tPtr(aTHX_ RETVAL, a);
    XS_release_structured_data_array_tPtr(a);
  OUTPUT:
    RETVAL

SV *
handle_list(sv)
    SV *sv
  PREINIT:
    resource_handle_array_t *a;
  CODE:
    a = XS_unpack_resource_handle_array_tPtr(aTHX_ sv);
    RETVAL = newSV(0);
    XS_pack_resource_handle_array_tPtr(aTHX_ RETVAL, a);
    XS_release_resource_handle_array_tPtr(a);
  OUTPUT:
    RETVAL

UV
calc(type, sv)
    IV type
    SV *sv
  CODE:
    RETVAL = calc_memory_reqs(aTHX_ (zt_data_type_t)type, sv);
  OUTPUT:
    RETVAL

void
display(type, sv)
    IV type
    SV *sv
  PREINIT:
    zt_value_t v;
  CODE:
    if (type == ZT_NONE || type == ZT_UNKNOWN || type == ZT_SBS_PTR || type > ZT_SD_PTR_ARRAY) {
        v.val_uint64 = 0;
        display_zt_value_t((zt_data_type_t)type, v);
    } else if (unpack_value_t(aTHX_ (zt_data_type_t)type, sv, &v) == 0) {
        display_zt_value_t((zt_data_type_t)type, v);
        release_value_memory((zt_data_type_t)type, &v);
    }

void
value_tPtr(sv)
    SV *sv
  CODE:
    (void)XS_unpack_value_tPtr(aTHX_ sv);

SV *
value_struct(sv)
    SV *sv
  PREINIT:
    value_struct_t *v;
  CODE:
    v = XS_unpack_value_struct_tPtr(aTHX_ sv);
    RETVAL = newSV(0);
    XS_pack_value_struct_tPtr(aTHX_ RETVAL, v);
    XS_release_value_struct_tPtr(v);
  OUTPUT:
    RETVAL

SV *
column_array(sv)
    SV *sv
  PREINIT:
    column_array_t *a;
  CODE:
    a = XS_unpack_column_array_tPtr(aTHX_ sv);
    RETVAL = newSV(0);
    if (a != NULL)
        XS_pack_column_array_tPtr(aTHX_ RETVAL, a);
    XS_release_column_array_tPtr(a);
  OUTPUT:
    RETVAL

/* ZT::ZT (contactperl): the contact lists with which ZT::MC starts a session. A
 * contact_t record owns its array and a copy of every name in it; a new array starts
 * zeroed, so a contact whose name was never set holds a null name, and setting the
 * count again or destroying the object frees the names with the array. */
#define PERL_NO_GET_CONTEXT
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"

#include <errno.h>
#include <string.h>

#include "zt_perl_conv.h"
#include "zt_contact_rec.h"

static void free_contacts(zt_perl_contacts_t *c)
{
    if (c->array == NULL)
        return;
    for (zt_uint32_t i = 0; i < c->count; ++i)
        PerlMem_free(c->array[i].point.IP_point.name);
    PerlMem_free(c->array);
    c->array = NULL;
}

/* What ZT::MC asks: the record behind an object's address, when it is one of ours. */
static zt_perl_contacts_t *lookup_contacts(const void *record)
{
    return zt_perl_record_live(record) ? (zt_perl_contacts_t *)record : NULL;
}

/* The contact `index` of self's array; null after the warning when the record holds no
 * array (silently) or the index is at or beyond the count. */
static zt_contact_t *contact_at(pTHX_ CV *cv, zt_perl_contacts_t *c, UV index, int quiet_without_array)
{
    if (c->array == NULL && quiet_without_array)
        return NULL;
    if (c->array == NULL || index >= c->count) {
        zt_perl_warn_arg(aTHX_ cv, "", "index", "is out of range");
        return NULL;
    }
    return &c->array[index];
}

#define SELF(c)                                                                         \
    zt_perl_contacts_t *c = (zt_perl_contacts_t *)zt_perl_object(aTHX_ cv, "", self, "self"); \
    if (c == NULL)                                                                      \
    XSRETURN_UNDEF

MODULE = ZT::ZT    PACKAGE = ZT::ZT

PROTOTYPES: DISABLE

BOOT:
    (void)hv_stores(PL_modglobal, ZT_PERL_CONTACTS_KEY, newSViv(PTR2IV(&lookup_contacts)));

double
constant(...)
  PREINIT:
    const char *name;
  CODE:
    if (items != 2)
        croak_xs_usage(cv, "name,arg");
    name = SvPV_nolen(ST(0));
    (void)SvIV(ST(1));
    if (strcmp(name, "_H_ZT") == 0) {
        errno = 0;
    } else {
        errno = EINVAL;
    }
    RETVAL = 0;
  OUTPUT:
    RETVAL

MODULE = ZT::ZT    PACKAGE = ZT::ZT::contact_t

SV *
new(CLASS)
    char *CLASS
  PREINIT:
    zt_perl_contacts_t *c;
  CODE:
    c = (zt_perl_contacts_t *)zt_perl_record_new(sizeof *c);
    if (c == NULL) {
        warn("unable to allocate contact_t structure");
        XSRETURN_UNDEF;
    }
    RETVAL = zt_perl_new_object(aTHX_ CLASS, c);
  OUTPUT:
    RETVAL

void
DESTROY(self)
    SV *self
  CODE:
    SELF(c);
    free_contacts(c);
    zt_perl_record_free(c);

void
set_array_count(self, count)
    SV *self
    UV count
  PREINIT:
    zt_contact_t *array;
  CODE:
    SELF(c);
    free_contacts(c);
    array = count > UINT32_MAX ? NULL : (zt_contact_t *)PerlMem_malloc(count == 0 ? 1 : count * sizeof *array);
    if (array == NULL) {
        warn("unable to allocate array of contact_t");
        XSRETURN_UNDEF;
    }
    memset(array, 0, count * sizeof *array);
    c->array = array;
    c->count = (zt_uint32_t)count;

void
set_contact_point(self, index, name, port)
    SV *self
    UV index
    char *name
    IV port
  PREINIT:
    zt_contact_t *t;
    char *copy;
    size_t len;
  CODE:
    SELF(c);
    t = contact_at(aTHX_ cv, c, index, 0);
    if (t == NULL)
        XSRETURN_UNDEF;
    len = strlen(name);
    copy = (char *)PerlMem_malloc(len + 1);
    if (copy == NULL) {
        warn("unable to allocate contact_t name");
        XSRETURN_UNDEF;
    }
    memcpy(copy, name, len + 1);
    PerlMem_free(t->point.IP_point.name);
    t->point.IP_point.name = copy;
    t->point.IP_point.port = (zt_int32_t)port;

void
set_contact_type(self, index, type)
    SV *self
    UV index
    IV type
  PREINIT:
    zt_contact_t *t;
  CODE:
    SELF(c);
    t = contact_at(aTHX_ cv, c, index, 0);
    if (t == NULL)
        XSRETURN_UNDEF;
    t->type = (zt_contact_type_t)type;

SV *
get_array_count(self)
    SV *self
  CODE:
    SELF(c);
    RETVAL = newSVuv(c->count);
  OUTPUT:
    RETVAL

SV *
get_contact_type(self, index)
    SV *self
    UV index
  PREINIT:
    zt_contact_t *t;
  CODE:
    SELF(c);
    t = contact_at(aTHX_ cv, c, index, 1);
    if (t == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv((zt_int32_t)t->type);
  OUTPUT:
    RETVAL

SV *
get_contact_name(self, index)
    SV *self
    UV index
  PREINIT:
    zt_contact_t *t;
  CODE:
    SELF(c);
    t = contact_at(aTHX_ cv, c, index, 1);
    if (t == NULL || t->point.IP_point.name == NULL || t->point.IP_point.name[0] == '\0')
        XSRETURN_UNDEF;
    RETVAL = newSVpv(t->point.IP_point.name, 0);
  OUTPUT:
    RETVAL

SV *
get_contact_port(self, index)
    SV *self
    UV index
  PREINIT:
    zt_contact_t *t;
  CODE:
    SELF(c);
    t = contact_at(aTHX_ cv, c, index, 1);
    if (t == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv(t->point.IP_point.port);
  OUTPUT:
    RETVAL

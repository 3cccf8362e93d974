/* ZT::CU (cluperl): the cluster's identity, its registry servers, a cluster's id, and
 * the resource handle functions of the cluster utility library. A handle argument is
 * converted into a handle of the call's own and released after the call. */
#define PERL_NO_GET_CONTEXT
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"

#include <errno.h>
#include <string.h>

#include <cu_cluster.h>
#include <cu_rsrc_hndl.h>

#include "zt_perl_conv.h"

#define CU_ID_LEN 64
#define CU_IP_ADDR_LEN 64
#define CU_MAX_NAME_LEN 64
#define CU_VERSION 1

/* A cluster_info_t record: the pointer to the information, then the information. */
typedef struct {
    cu_cluster_info_t *info;
    cu_cluster_info_t data;
} cu_perl_info_t;

/* A registry_server_list_t record: the pointer to the list (null once the list is given
 * back), then the list, whose entries the cluster utility library allocated. */
typedef struct {
    cu_registry_server_list_t *list;
    cu_registry_server_list_t data;
} cu_perl_servers_t;

typedef struct {
    const char *name;
    double value;
} cu_constant_t;

static const cu_constant_t cu_constants[] = {
    {"CU_EFAILURE", CU_EFAILURE},         {"CU_EINVALIDNAME", CU_EINVALIDNAME}, {"CU_ID_LEN", CU_ID_LEN},
    {"CU_IP_ADDR_LEN", CU_IP_ADDR_LEN},   {"CU_MAX_NAME_LEN", CU_MAX_NAME_LEN}, {"CU_VERSION", CU_VERSION},
};

/* Gives the entries back to the library and leaves the record without a list. */
static void release_servers(cu_perl_servers_t *s)
{
    if (s->list == NULL)
        return;
    cu_free_registry_server_list_1(s->list);
    s->data.cu_server_list = NULL;
    s->data.cu_list_size = 0;
    s->list = NULL;
}

/* A string field of `size` characters, which need not end in a zero byte. */
static SV *fixed_string(pTHX_ const char *field, size_t size)
{
    return newSVpvn(field, strnlen(field, size));
}

/* The registry server `index`; null when the record holds no list or after the
 * warning for an index beyond it. */
static const cu_registry_server_address_t *server_at(pTHX_ CV *cv, cu_perl_servers_t *s, UV index)
{
    if (s->list == NULL || s->list->cu_server_list == NULL)
        return NULL;
    if (s->list->cu_list_size < 0 || index >= (UV)s->list->cu_list_size) {
        zt_perl_warn_arg(aTHX_ cv, "", "index", "is out of range");
        return NULL;
    }
    return &s->list->cu_server_list[index];
}

/* Converts the handle argument, or warns (the conversion's text) and gives 0. */
static int handle_arg(pTHX_ SV *sv, zt_resource_handle_t **out)
{
    *out = XS_unpack_resource_handle_tPtr(aTHX_ sv);
    return *out != NULL;
}

#define SELF(T, r)                                                       \
    T *r = (T *)zt_perl_object(aTHX_ cv, "", self, "self");              \
    if (r == NULL)                                                       \
    XSRETURN_UNDEF

MODULE = ZT::CU    PACKAGE = ZT::CU    PREFIX = cu_

PROTOTYPES: DISABLE

double
cu_constant(...)
  PREINIT:
    const char *name;
    size_t i;
  CODE:
    if (items != 2)
        croak_xs_usage(cv, "name,arg");
    name = SvPV_nolen(ST(0));
    (void)SvIV(ST(1));
    errno = EINVAL;
    RETVAL = 0;
    for (i = 0; i < sizeof cu_constants / sizeof cu_constants[0]; ++i)
        if (strcmp(name, cu_constants[i].name) == 0) {
            errno = 0;
            RETVAL = cu_constants[i].value;
            break;
        }
  OUTPUT:
    RETVAL

SV *
cu_get_cluster_info(cluster_info)
    SV *cluster_info
  PREINIT:
    cu_perl_info_t *r;
  CODE:
    r = (cu_perl_info_t *)zt_perl_object(aTHX_ cv, "cu_", cluster_info, "cluster_info");
    if (r == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv(cu_get_cluster_info_1(r->info));
  OUTPUT:
    RETVAL

SV *
cu_get_registry_server_list(cluster_name, registry_server_list)
    char *cluster_name
    SV *registry_server_list
  PREINIT:
    cu_perl_servers_t *r;
  CODE:
    r = (cu_perl_servers_t *)zt_perl_object(aTHX_ cv, "cu_", registry_server_list, "registry_server_list");
    if (r == NULL)
        XSRETURN_UNDEF;
    /* A list still held is given back first, instead of being lost. */
    release_servers(r);
    r->list = &r->data;
    RETVAL = newSViv(cu_get_registry_server_list_1(cluster_name, r->list));
  OUTPUT:
    RETVAL

void
cu_free_registry_server_list(registry_server_list)
    SV *registry_server_list
  PREINIT:
    cu_perl_servers_t *r;
  CODE:
    r = (cu_perl_servers_t *)zt_perl_object(aTHX_ cv, "cu_", registry_server_list, "registry_server_list");
    if (r == NULL)
        XSRETURN_UNDEF;
    release_servers(r);

SV *
cu_get_cluster_ID(cluster_name, clusterID)
    char *cluster_name
    SV *clusterID
  PREINIT:
    char id[CU_ID_LEN];
    int rc;
  CODE:
    id[0] = '\0';
    rc = cu_get_cluster_ID_1(cluster_name, id);
    id[CU_ID_LEN - 1] = '\0';
    sv_setpv(clusterID, id);
    SvSETMAGIC(clusterID);
    RETVAL = newSViv(rc);
  OUTPUT:
    RETVAL

SV *
cu_get_resource_location(rsrc_hndl)
    SV *rsrc_hndl
  PREINIT:
    zt_resource_handle_t *h;
  CODE:
    if (!handle_arg(aTHX_ rsrc_hndl, &h))
        XSRETURN_UNDEF;
    RETVAL = newSVuv(cu_get_resource_location_1(h));
    XS_release_resource_handle_tPtr(h);
  OUTPUT:
    RETVAL

SV *
cu_get_resource_id(rsrc_hndl)
    SV *rsrc_hndl
  PREINIT:
    zt_resource_handle_t *h;
  CODE:
    if (!handle_arg(aTHX_ rsrc_hndl, &h))
        XSRETURN_UNDEF;
    RETVAL = newSVnv((NV)cu_get_resource_id_1(h));
    XS_release_resource_handle_tPtr(h);
  OUTPUT:
    RETVAL

SV *
cu_get_resource_id_ext(rsrc_hndl)
    SV *rsrc_hndl
  PREINIT:
    zt_resource_handle_t *h;
  CODE:
    if (!handle_arg(aTHX_ rsrc_hndl, &h))
        XSRETURN_UNDEF;
    RETVAL = newSV(0);
    XS_pack_resource_id_ext_t(aTHX_ RETVAL, cu_get_resource_id_ext_1(h));
    XS_release_resource_handle_tPtr(h);
  OUTPUT:
    RETVAL

SV *
cu_get_resource_class_id(rsrc_hndl)
    SV *rsrc_hndl
  PREINIT:
    zt_resource_handle_t *h;
  CODE:
    if (!handle_arg(aTHX_ rsrc_hndl, &h))
        XSRETURN_UNDEF;
    RETVAL = newSVuv(cu_get_resource_class_id_1(h));
    XS_release_resource_handle_tPtr(h);
  OUTPUT:
    RETVAL

resource_handle_t
cu_gen_resource_handle(id, node_num, class_id, is_fixed)
    SV *id
    UV node_num
    UV class_id
    IV is_fixed
  CODE:
    RETVAL = cu_gen_resource_handle_1(zt_perl_u64(aTHX_ id), (zt_uint16_t)node_num, (zt_resource_class_id_t)class_id,
                                      (int)is_fixed);
  OUTPUT:
    RETVAL

resource_handle_t
cu_gen_resource_handle_ext(id, node_num, class_id, is_fixed)
    resource_id_ext_t id
    UV node_num
    UV class_id
    IV is_fixed
  CODE:
    RETVAL = cu_gen_resource_handle_ext_1(id, (zt_uint16_t)node_num, (zt_resource_class_id_t)class_id,
                                          (int)is_fixed);
  OUTPUT:
    RETVAL

SV *
cu_rsrcs_are_same(rsrc_hndl_1, rsrc_hndl_2)
    SV *rsrc_hndl_1
    SV *rsrc_hndl_2
  PREINIT:
    zt_resource_handle_t *a;
    zt_resource_handle_t *b;
  CODE:
    if (!handle_arg(aTHX_ rsrc_hndl_1, &a))
        XSRETURN_UNDEF;
    if (!handle_arg(aTHX_ rsrc_hndl_2, &b)) {
        XS_release_resource_handle_tPtr(a);
        XSRETURN_UNDEF;
    }
    RETVAL = newSViv(cu_rsrcs_are_same_1(a, b));
    XS_release_resource_handle_tPtr(a);
    XS_release_resource_handle_tPtr(b);
  OUTPUT:
    RETVAL

SV *
cu_rsrc_hndl_cmp(rsrc_hndl_1, rsrc_hndl_2)
    SV *rsrc_hndl_1
    SV *rsrc_hndl_2
  PREINIT:
    zt_resource_handle_t *a;
    zt_resource_handle_t *b;
  CODE:
    if (!handle_arg(aTHX_ rsrc_hndl_1, &a))
        XSRETURN_UNDEF;
    if (!handle_arg(aTHX_ rsrc_hndl_2, &b)) {
        XS_release_resource_handle_tPtr(a);
        XSRETURN_UNDEF;
    }
    RETVAL = newSViv(cu_rsrc_hndl_cmp_1(a, b));
    XS_release_resource_handle_tPtr(a);
    XS_release_resource_handle_tPtr(b);
  OUTPUT:
    RETVAL

SV *
cu_get_canon_hndl(rsrc_hndl)
    SV *rsrc_hndl
  PREINIT:
    zt_resource_handle_t *h;
  CODE:
    if (!handle_arg(aTHX_ rsrc_hndl, &h))
        XSRETURN_UNDEF;
    RETVAL = newSV(0);
    XS_pack_resource_handle_t(aTHX_ RETVAL, cu_get_canon_hndl_1(h));
    XS_release_resource_handle_tPtr(h);
  OUTPUT:
    RETVAL

MODULE = ZT::CU    PACKAGE = ZT::CU::cluster_info_t

SV *
new(CLASS)
    char *CLASS
  PREINIT:
    cu_perl_info_t *r;
  CODE:
    r = (cu_perl_info_t *)zt_perl_record_new(sizeof *r);
    if (r == NULL) {
        warn("unable to allocate storage for cluster_info_t");
        XSRETURN_UNDEF;
    }
    r->info = &r->data;
    RETVAL = zt_perl_new_object(aTHX_ CLASS, r);
  OUTPUT:
    RETVAL

void
DESTROY(self)
    SV *self
  CODE:
    SELF(cu_perl_info_t, r);
    zt_perl_record_free(r);

SV *
get_cluster_ID(self)
    SV *self
  CODE:
    SELF(cu_perl_info_t, r);
    RETVAL = fixed_string(aTHX_ r->info->cu_cluster_ID, sizeof r->info->cu_cluster_ID);
  OUTPUT:
    RETVAL

SV *
get_cluster_name(self)
    SV *self
  CODE:
    SELF(cu_perl_info_t, r);
    RETVAL = fixed_string(aTHX_ r->info->cu_cluster_name, sizeof r->info->cu_cluster_name);
  OUTPUT:
    RETVAL

SV *
get_node_number(self)
    SV *self
  CODE:
    SELF(cu_perl_info_t, r);
    RETVAL = newSViv(r->info->cu_node_number);
  OUTPUT:
    RETVAL

MODULE = ZT::CU    PACKAGE = ZT::CU::registry_server_list_t

SV *
new(CLASS)
    char *CLASS
  PREINIT:
    cu_perl_servers_t *r;
  CODE:
    r = (cu_perl_servers_t *)zt_perl_record_new(sizeof *r);
    if (r == NULL) {
        warn("unable to allocate storage for registry_server_list_t");
        XSRETURN_UNDEF;
    }
    r->list = &r->data;
    RETVAL = zt_perl_new_object(aTHX_ CLASS, r);
  OUTPUT:
    RETVAL

void
DESTROY(self)
    SV *self
  CODE:
    SELF(cu_perl_servers_t, r);
    /* Entries still held go back to the library rather than being lost. */
    release_servers(r);
    zt_perl_record_free(r);

SV *
get_list_size(self)
    SV *self
  CODE:
    SELF(cu_perl_servers_t, r);
    if (r->list == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv(r->list->cu_list_size);
  OUTPUT:
    RETVAL

SV *
get_ip_address(...)
  PREINIT:
    SV *self;
    UV index;
    const cu_registry_server_address_t *e;
  CODE:
    if (items != 2)
        croak_xs_usage(cv, "self,index");
    self = ST(0);
    index = SvUV(ST(1));
    {
        SELF(cu_perl_servers_t, r);
        e = server_at(aTHX_ cv, r, index);
    }
    if (e == NULL)
        XSRETURN_UNDEF;
    RETVAL = fixed_string(aTHX_ e->cu_ip_address, sizeof e->cu_ip_address);
  OUTPUT:
    RETVAL

SV *
get_port_number(...)
  PREINIT:
    SV *self;
    UV index;
    const cu_registry_server_address_t *e;
  CODE:
    if (items != 2)
        croak_xs_usage(cv, "self,index");
    self = ST(0);
    index = SvUV(ST(1));
    {
        SELF(cu_perl_servers_t, r);
        e = server_at(aTHX_ cv, r, index);
    }
    if (e == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv(e->cu_port_number);
  OUTPUT:
    RETVAL

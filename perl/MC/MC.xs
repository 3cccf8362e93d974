/* ZT::MC (dizperl): the DIZ client library for Perl scripts. Each command function runs
 * the blocking, by-pointer form of its command on the calling thread and stores the
 * response array the library returns in the response object; the record classes read
 * it field by field, and free_response gives it back. The objects' holders and the
 * rules that keep every read inside a live array of the right kind are in mc_perl.h. */
#define PERL_NO_GET_CONTEXT
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <mc_api.h>

#include "zt_perl_conv.h"
#include "mc_perl.h"

typedef struct {
    const char *name;
    double value;
} mc_constant_t;

/* The names `constant` answers, sorted for the binary search. */
static const mc_constant_t mc_constants[] = {
    {"MC_CMD_GRPS_LIMIT", 65535}, {"MC_CMD_GRP_LIMIT", 65535},  {"MC_EAGAIN", 19},
    {"MC_EAUTHENTICATE", 39},     {"MC_EAUTHORIZATION", 40},    {"MC_EBUSY", 17},
    {"MC_ECMDGRPLIMIT", 14},      {"MC_ECMDGRPSLIMIT", 13},     {"MC_ECMDTOOLARGE", 24},
    {"MC_EDEADLOCK", 34},         {"MC_EINVALIDCB", 20},        {"MC_EINVALIDCMD", 8},
    {"MC_EINVALIDCNTPTR", 22},    {"MC_EINVALIDCONTACT", 32},   {"MC_EINVALIDDATA", 12},
    {"MC_EINVALIDDATATYPE", 28},  {"MC_EINVALIDDSCRP", 7},      {"MC_EINVALIDEID", 15},
    {"MC_EINVALIDNAME", 35},      {"MC_EINVALIDOPT", 16},       {"MC_EINVALIDRSPPTR", 21},
    {"MC_EINVALIDRSRCCNT", 23},   {"MC_EINVALIDSBSLEN", 30},    {"MC_EINVALIDSDTYPE", 31},
    {"MC_EINVALIDSESS", 5},       {"MC_EINVALIDVALUEPTR", 29},  {"MC_ELIB", 1},
    {"MC_ELIBNOMEM", 25},         {"MC_ELIBSECURITY", 37},      {"MC_EMUTUALAUTHENT", 41},
    {"MC_ENOCMDS", 9},            {"MC_ENODSCRP", 6},           {"MC_ENOMEM", 18},
    {"MC_ENOTSUPPORTED", 33},     {"MC_EORDERGROUP", 26},       {"MC_ESENTENDED", 10},
    {"MC_ESENTINTRPT", 11},       {"MC_ESESSENDED", 4},         {"MC_ESESSINTRPT", 3},
    {"MC_ESESSREFUSED", 2},       {"MC_ESUBSECURITY", 38},      {"MC_ETARGETMISMATCH", 27},
    {"MC_VERSION", 2},
};

static int mc_constant_cmp(const void *key, const void *entry)
{
    return strcmp((const char *)key, ((const mc_constant_t *)entry)->name);
}

/* An empty select string selects every resource: it is passed as none. */
#define SELECT(s) ((s)[0] != '\0' ? (zt_char_t *)(s) : NULL)

#define MC_RETURN(sv)              \
    STMT_START {                   \
        ST(0) = sv_2mortal(sv);    \
        XSRETURN(1);               \
    } STMT_END
#define MC_RETURN_STR(s)                    \
    STMT_START {                            \
        const char *s_ = (s);               \
        if (s_ == NULL)                     \
            XSRETURN_UNDEF;                 \
        MC_RETURN(newSVpv(s_, 0));          \
    } STMT_END
/* A signed 32-bit field (a flag word with its top bit set reads negative). */
#define MC_RETURN_IV(v) MC_RETURN(newSViv((IV)(zt_int32_t)(v)))
#define MC_RETURN_UV(v) MC_RETURN(newSVuv((UV)(v)))
#define MC_RETURN_HANDLE(h)                               \
    STMT_START {                                          \
        SV *o_ = newSV(0);                                \
        XS_pack_resource_handle_t(aTHX_ o_, (h));         \
        MC_RETURN(o_);                                    \
    } STMT_END

/* r: record `idx` of self's records of `kind` (h_ its holder), else the undefined value. */
#define MC_REC(kind, T, r, idx, idxname)                                        \
    mc_holder_t *h_;                                                            \
    T *r = (T *)mc_record(aTHX_ cv, self, kind, idx, idxname, &h_);             \
    if (r == NULL)                                                              \
    XSRETURN_UNDEF

#define MC_NEW(cls)                               \
    STMT_START {                                  \
        SV *o_ = mc_new(aTHX_ cv, cls);           \
        if (o_ == NULL)                           \
            XSRETURN_UNDEF;                       \
        MC_RETURN(o_);                            \
    } STMT_END
#define MC_DESTROY(self)                                          \
    STMT_START {                                                  \
        mc_holder_t *h_ = mc_object(aTHX_ cv, "", self, "self");  \
        if (h_ == NULL)                                           \
            XSRETURN_UNDEF;                                       \
        zt_perl_record_free(h_);                                  \
    } STMT_END
#define MC_ARRAY_COUNT(self)                                      \
    STMT_START {                                                  \
        mc_holder_t *h_ = mc_object(aTHX_ cv, "", self, "self");  \
        if (h_ == NULL)                                           \
            XSRETURN_UNDEF;                                       \
        MC_RETURN_UV(h_->count);                                  \
    } STMT_END

/* The methods that only store something return an empty list; after a warning (or
 * nothing to read) the undefined value. */
#define MC_STORED(ok)          \
    STMT_START {               \
        if (!(ok))             \
            XSRETURN_UNDEF;    \
        XSRETURN_EMPTY;        \
    } STMT_END

/* error(self, error, index): points the error view at the error record heading response
 * index (every response record begins with it), or at nothing when self holds no
 * array. */
static int mc_error_method(pTHX_ CV *cv, SV *self, SV *error, zt_uint32_t kind, UV index, const char *index_name)
{
    mc_holder_t *h = mc_object(aTHX_ cv, "", self, "self");
    mc_holder_t *e;
    void *r;
    if (h == NULL || (e = mc_object(aTHX_ cv, "", error, "error")) == NULL)
        return 0;
    if (h->u.p == NULL) {
        mc_set_view(e, MC_K_ERRNUM, NULL, 0, h);
        return 1;
    }
    if ((r = mc_record(aTHX_ cv, self, kind, index, index_name, &h)) == NULL)
        return 0;
    mc_set_view(e, MC_K_ERRNUM, r, 1, h);
    return 1;
}
#define MC_ERROR(kind, T, error, idx, idxname) MC_STORED(mc_error_method(aTHX_ cv, self, error, kind, idx, idxname))

/* at_error(self, index, error, attr_index) of the set responses: the error view at the
 * error of failed attribute attr_index, or at nothing when there is no such list. */
#define MC_AT_ERROR(kind, T, error, idx, idxname, attr_index)                                    \
    STMT_START {                                                                                 \
        mc_holder_t *h_ = mc_object(aTHX_ cv, "", self, "self");                                 \
        mc_holder_t *e_;                                                                         \
        T *r_;                                                                                   \
        if (h_ == NULL || (e_ = mc_object(aTHX_ cv, "", error, "error")) == NULL)                \
            XSRETURN_UNDEF;                                                                      \
        if (h_->u.p == NULL) {                                                                   \
            mc_set_view(e_, MC_K_ERRNUM, NULL, 0, h_);                                           \
            XSRETURN_EMPTY;                                                                      \
        }                                                                                        \
        if ((r_ = (T *)mc_record(aTHX_ cv, self, kind, idx, idxname, &h_)) == NULL)              \
            XSRETURN_UNDEF;                                                                      \
        if (r_->mc_error_attrs == NULL) {                                                        \
            mc_set_view(e_, MC_K_ERRNUM, NULL, 0, h_);                                           \
            XSRETURN_EMPTY;                                                                      \
        }                                                                                        \
        if (!mc_sub_index(aTHX_ cv, "attr_index", attr_index, r_->mc_attr_count))                \
            XSRETURN_UNDEF;                                                                      \
        mc_set_view(e_, MC_K_ERRNUM, &r_->mc_error_attrs[attr_index].mc_error, 1, h_);           \
        XSRETURN_EMPTY;                                                                          \
    } STMT_END

/* qdef_actions_rsp_t::actions(self, index, action): the action list view at the actions
 * of response index. */
static int mc_actions_method(pTHX_ CV *cv, SV *self, UV index, SV *action)
{
    mc_holder_t *h = mc_object(aTHX_ cv, "", self, "self");
    mc_holder_t *a;
    mc_qdef_actions_rsp_t *r;
    if (h == NULL || (a = mc_object(aTHX_ cv, "", action, "action")) == NULL)
        return 0;
    if (h->u.p == NULL) {
        mc_set_view(a, MC_K_ACTION, NULL, 0, h);
        return 1;
    }
    if ((r = (mc_qdef_actions_rsp_t *)mc_record(aTHX_ cv, self, MC_K_QDEF_ACTIONS, index, "index", &h)) == NULL)
        return 0;
    mc_set_view(a, MC_K_ACTION, r->mc_actions, r->mc_action_count, h);
    return 1;
}
#define MC_ACTIONS(self, index, action) MC_STORED(mc_actions_method(aTHX_ cv, self, index, action))

/* attribute_t::init(self, attr_ptr, attr_cnt): the attribute view at the list that a
 * query response's attrs gave, with at most its count. */
static int mc_init_method(pTHX_ CV *cv, SV *self, SV *attr_ptr, UV attr_cnt)
{
    mc_holder_t *h = mc_object(aTHX_ cv, "", self, "self");
    void *p;
    zt_uint32_t n;
    const void *owner;
    zt_uint64_t serial;
    if (h == NULL)
        return 0;
    if (!sv_isobject(attr_ptr) || !sv_derived_from(attr_ptr, "mc_attribute_tPtr"))
        croak("attr_ptr is not of type mc_attribute_tPtr");
    if (!mc_list_of(aTHX_ attr_ptr, &p, &n, &owner, &serial)) {
        zt_perl_warn_arg(aTHX_ cv, "", "attr_ptr", "is not a list of ZT::MC");
        return 0;
    }
    if (!mc_live(owner, serial)) {
        zt_perl_warn_arg(aTHX_ cv, "", "attr_ptr", "points into a released response");
        return 0;
    }
    if (attr_cnt > n) {
        zt_perl_warn_arg(aTHX_ cv, "", "attr_cnt", "is out of range");
        return 0;
    }
    h->u.p = p;
    h->count = (zt_uint32_t)attr_cnt;
    h->kind = MC_K_ATTRIBUTE;
    h->owner = owner;
    h->serial = serial;
    return 1;
}
#define MC_INIT(self, attr_ptr, attr_cnt) MC_STORED(mc_init_method(aTHX_ cv, self, attr_ptr, attr_cnt))

/* sess_hndl_t::print(self): the holder's address (all of it) and the session handle. */
#define MC_PRINT(self)                                                                           \
    STMT_START {                                                                                 \
        mc_holder_t *h_ = mc_object(aTHX_ cv, "", self, "self");                                 \
        if (h_ == NULL)                                                                          \
            XSRETURN_UNDEF;                                                                      \
        printf("sess_hndl_t is %ld  %#lx \n", (long)PTR2IV(h_), (unsigned long)PTR2UV(h_));      \
        printf("mc_sess_hndl_t is %d %#x \n", (int)h_->u.sess, (unsigned)h_->u.sess);            \
        fflush(stdout);                                                                          \
        XSRETURN_EMPTY;                                                                          \
    } STMT_END

/* The type of a valid value's low and high values: the response's, or for a structured
 * data definition the element's the valid value names. */
static zt_data_type_t mc_vv_type(const mc_qdef_valid_vals_rsp_t *r, UV i)
{
    if (r->mc_data_type == ZT_SD_PTR || r->mc_data_type == ZT_SD_PTR_ARRAY)
        return r->mc_valid_values[i].mc_sd_element_data_type;
    return r->mc_data_type;
}

/* The three objects of a command function, or the undefined value after the warning
 * of the first that is not one (converted arguments are released at `done`). */
#define MC_BEGIN                                                               \
    if (!mc_call_begin(aTHX_ cv, &c, sessHandle, response, error))             \
    goto done
#define MC_RSP(T) ((T **)&c.rsp->u.p)
#define MC_SESS (c.sess->u.sess)

MODULE = ZT::MC    PACKAGE = ZT::MC    PREFIX = mc_

PROTOTYPES: DISABLE

double
mc_constant(...)
  PREINIT:
    const char *name;
    const mc_constant_t *k;
  CODE:
    if (items != 2)
        croak_xs_usage(cv, "name,arg");
    name = SvPV_nolen(ST(0));
    (void)SvIV(ST(1));
    k = (const mc_constant_t *)bsearch(name, mc_constants, sizeof mc_constants / sizeof mc_constants[0],
                                       sizeof mc_constants[0], mc_constant_cmp);
    errno = k != NULL ? 0 : EINVAL;
    RETVAL = k != NULL ? k->value : 0;
  OUTPUT:
    RETVAL

SV *
mc_start_session(server_list, options, sessHandle)
    SV *server_list
    IV options
    SV *sessHandle
  PREINIT:
    zt_perl_contacts_t *contacts;
    mc_holder_t *s;
  CODE:
    if ((contacts = mc_contacts(aTHX_ cv, server_list, "server_list")) == NULL ||
        (s = mc_object(aTHX_ cv, "mc_", sessHandle, "sessHandle")) == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv(mc_start_session_2(contacts->array, contacts->count, (mc_session_opts_t)options, &s->u.sess));
    s->kind = MC_K_SESSION;
  OUTPUT:
    RETVAL

SV *
mc_end_session(sessHandle)
    SV *sessHandle
  PREINIT:
    mc_holder_t *s;
  CODE:
    if ((s = mc_object(aTHX_ cv, "mc_", sessHandle, "sessHandle")) == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv(mc_end_session_1(s->u.sess));
  OUTPUT:
    RETVAL

SV *
mc_get_descriptor(sessHandle, descriptor)
    SV *sessHandle
    SV *descriptor
  PREINIT:
    mc_holder_t *s;
    int fd;
  CODE:
    fd = (int)SvIV(descriptor);
    if ((s = mc_object(aTHX_ cv, "mc_", sessHandle, "sessHandle")) == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv(mc_get_descriptor_1(s->u.sess, &fd));
    sv_setiv(descriptor, fd);
    SvSETMAGIC(descriptor);
  OUTPUT:
    RETVAL

SV *
mc_free_descriptor(session_hndl, descriptor)
    SV *session_hndl
    IV descriptor
  PREINIT:
    mc_holder_t *s;
  CODE:
    if ((s = mc_object(aTHX_ cv, "mc_", session_hndl, "session_hndl")) == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv(mc_free_descriptor_1(s->u.sess, (int)descriptor));
  OUTPUT:
    RETVAL

SV *
mc_free_response(response)
    SV *response
  PREINIT:
    mc_holder_t *r;
  CODE:
    if ((r = mc_object(aTHX_ cv, "mc_", response, "response")) == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv(mc_free_response_1(r->u.p));
    /* The array is gone (the library frees a broken one too): every view into it reads
     * as released from now on, and the object holds nothing. */
    if (r->u.p != NULL)
        mc_live_remove(r->u.p);
    mc_set_view(r, r->kind, NULL, 0, r);
  OUTPUT:
    RETVAL

SV *
mc_enumerate_resources_bp(sessHandle, response, error, rsrc_class_name, select_str)
    SV *sessHandle
    SV *response
    SV *error
    char *rsrc_class_name
    char *select_str
  PREINIT:
    mc_call_t c;
  CODE:
    RETVAL = NULL;
    MC_BEGIN;
    RETVAL = newSViv(mc_enumerate_resources_bp_1(MC_SESS, MC_RSP(mc_enumerate_rsp_t), &c.count,
                                                 rsrc_class_name, SELECT(select_str)));
    mc_call_end(&c, MC_K_ENUMERATE, 0);
  done:
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_query_p_select_bp(sessHandle, response, error, rsrc_class_name, select_str, attr_names, attr_count)
    SV *sessHandle
    SV *response
    SV *error
    char *rsrc_class_name
    char *select_str
    SV *attr_names
    UV attr_count
  PREINIT:
    mc_call_t c;
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_names(aTHX_ cv, attr_names, attr_count, "attr_count", &names))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_query_p_select_bp_1(MC_SESS, MC_RSP(mc_query_rsp_t), &c.count, rsrc_class_name,
                                            SELECT(select_str), names, (zt_uint32_t)attr_count));
    mc_call_end(&c, MC_K_QUERY, 0);
  done:
    XS_release_char_ptr_tPtr(names);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_query_d_select_bp(sessHandle, response, error, rsrc_class_name, select_str, attr_names, attr_count)
    SV *sessHandle
    SV *response
    SV *error
    char *rsrc_class_name
    char *select_str
    SV *attr_names
    UV attr_count
  PREINIT:
    mc_call_t c;
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_names(aTHX_ cv, attr_names, attr_count, "attr_count", &names))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_query_d_select_bp_1(MC_SESS, MC_RSP(mc_query_rsp_t), &c.count, rsrc_class_name,
                                            SELECT(select_str), names, (zt_uint32_t)attr_count));
    mc_call_end(&c, MC_K_QUERY, 0);
  done:
    XS_release_char_ptr_tPtr(names);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_query_p_handle_bp(sessHandle, response, error, rsrc_hndl, attr_names, attr_count)
    SV *sessHandle
    SV *response
    SV *error
    SV *rsrc_hndl
    SV *attr_names
    UV attr_count
  PREINIT:
    mc_call_t c;
    zt_resource_handle_t h;
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_handle(aTHX_ rsrc_hndl, &h) || !mc_names(aTHX_ cv, attr_names, attr_count, "attr_count", &names))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_query_p_handle_bp_1(MC_SESS, MC_RSP(mc_query_rsp_t), h, names, (zt_uint32_t)attr_count));
    mc_call_end(&c, MC_K_QUERY, 1);
  done:
    XS_release_char_ptr_tPtr(names);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_query_d_handle_bp(sessHandle, response, error, rsrc_hndl, attr_names, attr_count)
    SV *sessHandle
    SV *response
    SV *error
    SV *rsrc_hndl
    SV *attr_names
    UV attr_count
  PREINIT:
    mc_call_t c;
    zt_resource_handle_t h;
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_handle(aTHX_ rsrc_hndl, &h) || !mc_names(aTHX_ cv, attr_names, attr_count, "attr_count", &names))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_query_d_handle_bp_1(MC_SESS, MC_RSP(mc_query_rsp_t), h, names, (zt_uint32_t)attr_count));
    mc_call_end(&c, MC_K_QUERY, 1);
  done:
    XS_release_char_ptr_tPtr(names);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_class_query_p_bp(sessHandle, response, error, rsrc_class_name, attr_names, attr_count)
    SV *sessHandle
    SV *response
    SV *error
    char *rsrc_class_name
    SV *attr_names
    UV attr_count
  PREINIT:
    mc_call_t c;
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_names(aTHX_ cv, attr_names, attr_count, "attr_count", &names))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_class_query_p_bp_1(MC_SESS, MC_RSP(mc_class_query_rsp_t), rsrc_class_name, names,
                                           (zt_uint32_t)attr_count));
    mc_call_end(&c, MC_K_CLASS_QUERY, 1);
  done:
    XS_release_char_ptr_tPtr(names);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_class_query_d_bp(sessHandle, response, error, rsrc_class_name, attr_names, attr_count)
    SV *sessHandle
    SV *response
    SV *error
    char *rsrc_class_name
    SV *attr_names
    UV attr_count
  PREINIT:
    mc_call_t c;
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_names(aTHX_ cv, attr_names, attr_count, "attr_count", &names))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_class_query_d_bp_1(MC_SESS, MC_RSP(mc_class_query_rsp_t), rsrc_class_name, names,
                                           (zt_uint32_t)attr_count));
    mc_call_end(&c, MC_K_CLASS_QUERY, 1);
  done:
    XS_release_char_ptr_tPtr(names);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_qdef_resource_class_bp(sessHandle, response, error, options, rsrc_class_name)
    SV *sessHandle
    SV *response
    SV *error
    IV options
    char *rsrc_class_name
  PREINIT:
    mc_call_t c;
  CODE:
    RETVAL = NULL;
    MC_BEGIN;
    RETVAL = newSViv(mc_qdef_resource_class_bp_1(MC_SESS, MC_RSP(mc_qdef_rsrc_class_rsp_t), &c.count,
                                                 (mc_qdef_opts_t)options, rsrc_class_name));
    mc_call_end(&c, MC_K_QDEF_RSRC_CLASS, 0);
  done:
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_qdef_p_attribute_bp(sessHandle, response, error, options, rsrc_class_name, qry_class_attrs, attr_names, attr_count)
    SV *sessHandle
    SV *response
    SV *error
    IV options
    char *rsrc_class_name
    UV qry_class_attrs
    SV *attr_names
    UV attr_count
  PREINIT:
    mc_call_t c;
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_names(aTHX_ cv, attr_names, attr_count, "attr_count", &names))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_qdef_p_attribute_bp_1(MC_SESS, MC_RSP(mc_qdef_pattr_rsp_t), &c.count, (mc_qdef_opts_t)options,
                                              rsrc_class_name, (zt_int32_t)qry_class_attrs, names,
                                              (zt_uint32_t)attr_count));
    mc_call_end(&c, MC_K_QDEF_PATTR, 0);
  done:
    XS_release_char_ptr_tPtr(names);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_qdef_d_attribute_bp(sessHandle, response, error, options, rsrc_class_name, qry_class_attrs, attr_names, attr_count)
    SV *sessHandle
    SV *response
    SV *error
    IV options
    char *rsrc_class_name
    UV qry_class_attrs
    SV *attr_names
    UV attr_count
  PREINIT:
    mc_call_t c;
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_names(aTHX_ cv, attr_names, attr_count, "attr_count", &names))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_qdef_d_attribute_bp_1(MC_SESS, MC_RSP(mc_qdef_dattr_rsp_t), &c.count, (mc_qdef_opts_t)options,
                                              rsrc_class_name, (zt_int32_t)qry_class_attrs, names,
                                              (zt_uint32_t)attr_count));
    mc_call_end(&c, MC_K_QDEF_DATTR, 0);
  done:
    XS_release_char_ptr_tPtr(names);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_qdef_sd_bp(sessHandle, response, error, options, rsrc_class_name, sd_use, attr_names, attr_count)
    SV *sessHandle
    SV *response
    SV *error
    IV options
    char *rsrc_class_name
    IV sd_use
    SV *attr_names
    UV attr_count
  PREINIT:
    mc_call_t c;
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_names(aTHX_ cv, attr_names, attr_count, "attr_count", &names))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_qdef_sd_bp_1(MC_SESS, MC_RSP(mc_qdef_sd_rsp_t), &c.count, (mc_qdef_opts_t)options,
                                     rsrc_class_name, (mc_sd_usage_t)sd_use, names, (zt_uint32_t)attr_count));
    mc_call_end(&c, MC_K_QDEF_SD, 0);
  done:
    XS_release_char_ptr_tPtr(names);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_qdef_valid_values_bp(sessHandle, response, error, options, rsrc_class_name, vv_use, names, attr_count)
    SV *sessHandle
    SV *response
    SV *error
    IV options
    char *rsrc_class_name
    IV vv_use
    SV *names
    UV attr_count
  PREINIT:
    mc_call_t c;
    char_ptr_t *list = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_names(aTHX_ cv, names, attr_count, "attr_count", &list))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_qdef_valid_values_bp_1(MC_SESS, MC_RSP(mc_qdef_valid_vals_rsp_t), &c.count,
                                               (mc_qdef_opts_t)options, rsrc_class_name, (mc_vv_usage_t)vv_use, list,
                                               (zt_uint32_t)attr_count));
    mc_call_end(&c, MC_K_QDEF_VALID_VALS, 0);
  done:
    XS_release_char_ptr_tPtr(list);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_qdef_actions_bp(sessHandle, response, error, options, rsrc_class_name, qry_class_actions, action_names, action_count)
    SV *sessHandle
    SV *response
    SV *error
    IV options
    char *rsrc_class_name
    UV qry_class_actions
    SV *action_names
    UV action_count
  PREINIT:
    mc_call_t c;
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_names(aTHX_ cv, action_names, action_count, "action_count", &names))
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_qdef_actions_bp_1(MC_SESS, MC_RSP(mc_qdef_actions_rsp_t), &c.count, (mc_qdef_opts_t)options,
                                          rsrc_class_name, (zt_int32_t)qry_class_actions, names,
                                          (zt_uint32_t)action_count));
    mc_call_end(&c, MC_K_QDEF_ACTIONS, 0);
  done:
    XS_release_char_ptr_tPtr(names);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_validate_rsrc_hndl_bp(sessHandle, response, error, rsrc_hndls)
    SV *sessHandle
    SV *response
    SV *error
    SV *rsrc_hndls
  PREINIT:
    mc_call_t c;
    resource_handle_array_t *handles;
  CODE:
    RETVAL = NULL;
    /* Not a list of handle forms: no handles, which the library refuses (23). */
    handles = XS_unpack_resource_handle_array_tPtr(aTHX_ rsrc_hndls);
    MC_BEGIN;
    RETVAL = newSViv(mc_validate_rsrc_hndl_bp_1(MC_SESS, MC_RSP(mc_rsrc_hndl_rsp_t), &c.count,
                                                handles != NULL ? handles->handles : NULL,
                                                handles != NULL ? handles->count : 0));
    mc_call_end(&c, MC_K_RSRC_HNDL, 0);
  done:
    XS_release_resource_handle_array_tPtr(handles);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_define_resource_bp(sessHandle, response, error, rsrc_class_name, attributes, data)
    SV *sessHandle
    SV *response
    SV *error
    char *rsrc_class_name
    SV *attributes
    SV *data
  PREINIT:
    mc_call_t c;
    attribute_array_t *attrs;
    zt_structured_data_t *sd = NULL;
  CODE:
    RETVAL = NULL;
    if ((attrs = XS_unpack_attribute_array_tPtr(aTHX_ attributes)) == NULL || zt_perl_sd_arg(aTHX_ data, &sd) != 0)
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_define_resource_bp_1(MC_SESS, MC_RSP(mc_define_rsrc_rsp_t), rsrc_class_name, attrs->attrs,
                                             attrs->count, sd));
    mc_call_end(&c, MC_K_DEFINE, 1);
  done:
    XS_release_attribute_array_tPtr(attrs);
    XS_release_structured_data_tPtr(sd);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_undefine_resource_bp(sessHandle, response, error, rsrc_hndl, data)
    SV *sessHandle
    SV *response
    SV *error
    SV *rsrc_hndl
    SV *data
  PREINIT:
    mc_call_t c;
    zt_resource_handle_t h;
    zt_structured_data_t *sd = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_handle(aTHX_ rsrc_hndl, &h) || zt_perl_sd_arg(aTHX_ data, &sd) != 0)
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_undefine_resource_bp_1(MC_SESS, MC_RSP(mc_undefine_rsrc_rsp_t), h, sd));
    mc_call_end(&c, MC_K_UNDEFINE, 1);
  done:
    XS_release_structured_data_tPtr(sd);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_refresh_config_bp(sessHandle, response, error, rsrc_class_name)
    SV *sessHandle
    SV *response
    SV *error
    char *rsrc_class_name
  PREINIT:
    mc_call_t c;
  CODE:
    RETVAL = NULL;
    MC_BEGIN;
    RETVAL = newSViv(mc_refresh_config_bp_1(MC_SESS, MC_RSP(mc_class_name_rsp_t), &c.count, rsrc_class_name));
    mc_call_end(&c, MC_K_CLASS_NAME, 0);
  done:
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_set_select_bp(sessHandle, response, error, rsrc_class_name, select_str, attributes)
    SV *sessHandle
    SV *response
    SV *error
    char *rsrc_class_name
    char *select_str
    SV *attributes
  PREINIT:
    mc_call_t c;
    attribute_array_t *attrs;
  CODE:
    RETVAL = NULL;
    if ((attrs = XS_unpack_attribute_array_tPtr(aTHX_ attributes)) == NULL)
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_set_select_bp_1(MC_SESS, MC_RSP(mc_set_rsp_t), &c.count, rsrc_class_name, SELECT(select_str),
                                        attrs->attrs, attrs->count));
    mc_call_end(&c, MC_K_SET, 0);
  done:
    XS_release_attribute_array_tPtr(attrs);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_set_handle_bp(sessHandle, response, error, rsrc_hndl, attributes)
    SV *sessHandle
    SV *response
    SV *error
    SV *rsrc_hndl
    SV *attributes
  PREINIT:
    mc_call_t c;
    zt_resource_handle_t h;
    attribute_array_t *attrs = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_handle(aTHX_ rsrc_hndl, &h) || (attrs = XS_unpack_attribute_array_tPtr(aTHX_ attributes)) == NULL)
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_set_handle_bp_1(MC_SESS, MC_RSP(mc_set_rsp_t), h, attrs->attrs, attrs->count));
    mc_call_end(&c, MC_K_SET, 1);
  done:
    XS_release_attribute_array_tPtr(attrs);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_class_set_bp(sessHandle, response, error, rsrc_class_name, attributes)
    SV *sessHandle
    SV *response
    SV *error
    char *rsrc_class_name
    SV *attributes
  PREINIT:
    mc_call_t c;
    attribute_array_t *attrs;
  CODE:
    RETVAL = NULL;
    if ((attrs = XS_unpack_attribute_array_tPtr(aTHX_ attributes)) == NULL)
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_class_set_bp_1(MC_SESS, MC_RSP(mc_class_set_rsp_t), rsrc_class_name, attrs->attrs,
                                       attrs->count));
    mc_call_end(&c, MC_K_CLASS_SET, 1);
  done:
    XS_release_attribute_array_tPtr(attrs);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_invoke_action_bp(sessHandle, response, error, rsrc_hndl, action_name, sd)
    SV *sessHandle
    SV *response
    SV *error
    SV *rsrc_hndl
    char *action_name
    SV *sd
  PREINIT:
    mc_call_t c;
    zt_resource_handle_t h;
    zt_structured_data_t *input = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_handle(aTHX_ rsrc_hndl, &h) || zt_perl_sd_arg(aTHX_ sd, &input) != 0)
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_invoke_action_bp_1(MC_SESS, MC_RSP(mc_action_rsp_t), &c.count, h, action_name, input));
    mc_call_end(&c, MC_K_ACTION_RSP, 0);
  done:
    XS_release_structured_data_tPtr(input);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_invoke_class_action_bp(sessHandle, response, error, rsrc_class_name, action_name, node_names, name_count, sd)
    SV *sessHandle
    SV *response
    SV *error
    char *rsrc_class_name
    char *action_name
    SV *node_names
    UV name_count
    SV *sd
  PREINIT:
    mc_call_t c;
    char_ptr_t *names = NULL;
    zt_structured_data_t *input = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_names(aTHX_ cv, node_names, name_count, "name_count", &names) || zt_perl_sd_arg(aTHX_ sd, &input) != 0)
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_invoke_class_action_bp_2(MC_SESS, MC_RSP(mc_class_action_rsp_2_t), &c.count, rsrc_class_name,
                                                 action_name, names, (zt_uint32_t)name_count, input));
    mc_call_end(&c, MC_K_CLASS_ACTION, 0);
  done:
    XS_release_char_ptr_tPtr(names);
    XS_release_structured_data_tPtr(input);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_online_bp(sessHandle, response, error, rsrc_hndl, node_names, name_count, data)
    SV *sessHandle
    SV *response
    SV *error
    SV *rsrc_hndl
    SV *node_names
    UV name_count
    SV *data
  PREINIT:
    mc_call_t c;
    zt_resource_handle_t h;
    char_ptr_t *names = NULL;
    zt_structured_data_t *sd = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_handle(aTHX_ rsrc_hndl, &h) || !mc_names(aTHX_ cv, node_names, name_count, "name_count", &names) ||
        zt_perl_sd_arg(aTHX_ data, &sd) != 0)
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_online_bp_2(MC_SESS, MC_RSP(mc_rsrc_hndl_rsp_t), h, names, (zt_uint32_t)name_count, sd));
    mc_call_end(&c, MC_K_RSRC_HNDL, 1);
  done:
    XS_release_char_ptr_tPtr(names);
    XS_release_structured_data_tPtr(sd);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_offline_bp(sessHandle, response, error, options, rsrc_hndl, data)
    SV *sessHandle
    SV *response
    SV *error
    IV options
    SV *rsrc_hndl
    SV *data
  PREINIT:
    mc_call_t c;
    zt_resource_handle_t h;
    zt_structured_data_t *sd = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_handle(aTHX_ rsrc_hndl, &h) || zt_perl_sd_arg(aTHX_ data, &sd) != 0)
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_offline_bp_2(MC_SESS, MC_RSP(mc_rsrc_hndl_rsp_t), (mc_offline_opts_t)options, h, sd));
    mc_call_end(&c, MC_K_RSRC_HNDL, 1);
  done:
    XS_release_structured_data_tPtr(sd);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

SV *
mc_reset_bp(sessHandle, response, error, rsrc_hndl, data)
    SV *sessHandle
    SV *response
    SV *error
    SV *rsrc_hndl
    SV *data
  PREINIT:
    mc_call_t c;
    zt_resource_handle_t h;
    zt_structured_data_t *sd = NULL;
  CODE:
    RETVAL = NULL;
    if (!mc_handle(aTHX_ rsrc_hndl, &h) || zt_perl_sd_arg(aTHX_ data, &sd) != 0)
        goto done;
    MC_BEGIN;
    RETVAL = newSViv(mc_reset_bp_2(MC_SESS, MC_RSP(mc_rsrc_hndl_rsp_t), h, sd));
    mc_call_end(&c, MC_K_RSRC_HNDL, 1);
  done:
    XS_release_structured_data_tPtr(sd);
    if (RETVAL == NULL)
        XSRETURN_UNDEF;
  OUTPUT:
    RETVAL

MODULE = ZT::MC    PACKAGE = ZT::MC::sess_hndl_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
print(self)
    SV *self
  CODE:
    MC_PRINT(self);

MODULE = ZT::MC    PACKAGE = ZT::MC::attribute_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
init(self, attr_ptr, attr_cnt)
    SV *self
    SV *attr_ptr
    UV attr_cnt
  CODE:
    MC_INIT(self, attr_ptr, attr_cnt);

void
at_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ATTRIBUTE, mc_attribute_t, r, index, "index");
    MC_RETURN_STR(r->mc_at_name);

void
at_id(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ATTRIBUTE, mc_attribute_t, r, index, "index");
    MC_RETURN_IV(r->mc_at_id);

void
at_dtype(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ATTRIBUTE, mc_attribute_t, r, index, "index");
    MC_RETURN_IV(r->mc_at_dtype);

void
at_value(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ATTRIBUTE, mc_attribute_t, r, index, "index");
    MC_RETURN(mc_value(aTHX_ r->mc_at_dtype, &r->mc_at_value));

MODULE = ZT::MC    PACKAGE = ZT::MC::errnum_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
errnum(self)
    SV *self
  CODE:
    MC_REC(MC_K_ERRNUM, mc_errnum_t, r, 0, NULL);
    MC_RETURN_UV(r->mc_errnum);

void
ffdc_id(self)
    SV *self
  CODE:
    MC_REC(MC_K_ERRNUM, mc_errnum_t, r, 0, NULL);
    MC_RETURN_STR(r->mc_ffdc_id);

void
error_msg(self)
    SV *self
  CODE:
    MC_REC(MC_K_ERRNUM, mc_errnum_t, r, 0, NULL);
    MC_RETURN_STR(r->mc_error_msg);

void
arg_count(self)
    SV *self
  CODE:
    MC_REC(MC_K_ERRNUM, mc_errnum_t, r, 0, NULL);
    MC_RETURN_UV(r->mc_arg_count);

MODULE = ZT::MC    PACKAGE = ZT::MC::enumerate_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_ENUMERATE, mc_enumerate_rsp_t, error, index, "index");

void
class_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ENUMERATE, mc_enumerate_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_class_name);

void
rsrc_handle_count(...)
  PREINIT:
    SV * self;
    UV index;
  CODE:
    if (items != 2)
        croak_xs_usage(cv, "self,index");
    self = ST(0);
    index = SvUV(ST(1));
    MC_REC(MC_K_ENUMERATE, mc_enumerate_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_rsrc_handle_count);

void
rsrc_handles(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ENUMERATE, mc_enumerate_rsp_t, r, index, "index");
    MC_RETURN(mc_handle_list(aTHX_ r->mc_rsrc_handles, r->mc_rsrc_handle_count));

MODULE = ZT::MC    PACKAGE = ZT::MC::query_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_QUERY, mc_query_rsp_t, error, index, "index");

void
rsrc_hndl(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QUERY, mc_query_rsp_t, r, index, "index");
    MC_RETURN_HANDLE(r->mc_rsrc_hndl);

void
attrs(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QUERY, mc_query_rsp_t, r, index, "index");
    if (r->mc_attrs == NULL)
        XSRETURN_UNDEF;
    MC_RETURN(mc_list_ref(aTHX_ "mc_attribute_tPtr", r->mc_attrs, r->mc_attr_count, h_));

void
attr_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QUERY, mc_query_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_attr_count);

MODULE = ZT::MC    PACKAGE = ZT::MC::class_query_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
class_name(self)
    SV *self
  CODE:
    MC_REC(MC_K_CLASS_QUERY, mc_class_query_rsp_t, r, 0, NULL);
    MC_RETURN_STR(r->mc_class_name);

void
attrs(self)
    SV *self
  CODE:
    MC_REC(MC_K_CLASS_QUERY, mc_class_query_rsp_t, r, 0, NULL);
    if (r->mc_attrs == NULL)
        XSRETURN_UNDEF;
    MC_RETURN(mc_list_ref(aTHX_ "mc_attribute_tPtr", r->mc_attrs, r->mc_attr_count, h_));

void
attr_count(self)
    SV *self
  CODE:
    MC_REC(MC_K_CLASS_QUERY, mc_class_query_rsp_t, r, 0, NULL);
    MC_RETURN_UV(r->mc_attr_count);

MODULE = ZT::MC    PACKAGE = ZT::MC::qdef_rsrc_class_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, error, index, "index");

void
properties(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_properties);

void
class_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_class_name);

void
display_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_display_name);

void
description(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_description);

void
locator(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_locator);

void
class_id(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_class_id);

void
class_pattr_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_class_pattr_count);

void
class_dattr_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_class_dattr_count);

void
class_action_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_class_action_count);

void
pattr_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_pattr_count);

void
dattr_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_dattr_count);

void
action_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_action_count);

void
error_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_error_count);

void
rsrc_mgr_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_rsrc_mgr_count);

void
mgr_name(self, rsp_index, mgr_index)
    SV *self
    UV rsp_index
    UV mgr_index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, rsp_index, "rsp_index");
    if (r->mc_rsrc_mgrs == NULL || !mc_sub_index(aTHX_ cv, "mgr_index", mgr_index, r->mc_rsrc_mgr_count))
        XSRETURN_UNDEF;
    MC_RETURN_STR(r->mc_rsrc_mgrs[mgr_index].mc_mgr_name);

void
first_key(self, rsp_index, mgr_index)
    SV *self
    UV rsp_index
    UV mgr_index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, rsp_index, "rsp_index");
    if (r->mc_rsrc_mgrs == NULL || !mc_sub_index(aTHX_ cv, "mgr_index", mgr_index, r->mc_rsrc_mgr_count))
        XSRETURN_UNDEF;
    MC_RETURN_UV(r->mc_rsrc_mgrs[mgr_index].mc_first_key);

void
last_key(self, rsp_index, mgr_index)
    SV *self
    UV rsp_index
    UV mgr_index
  CODE:
    MC_REC(MC_K_QDEF_RSRC_CLASS, mc_qdef_rsrc_class_rsp_t, r, rsp_index, "rsp_index");
    if (r->mc_rsrc_mgrs == NULL || !mc_sub_index(aTHX_ cv, "mgr_index", mgr_index, r->mc_rsrc_mgr_count))
        XSRETURN_UNDEF;
    MC_RETURN_UV(r->mc_rsrc_mgrs[mgr_index].mc_last_key);

MODULE = ZT::MC    PACKAGE = ZT::MC::qdef_pattr_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, error, index, "index");

void
properties(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_properties);

void
attribute_id(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_attribute_id);

void
data_type(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_data_type);

void
program_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_program_name);

void
display_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_display_name);

void
group_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_group_name);

void
description(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_description);

void
group_id(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_group_id);

void
variety_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_variety_count);

void
variety_list(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    if (r->mc_variety_list == NULL)
        XSRETURN_UNDEF;
    MC_RETURN(mc_list_ref(aTHX_ "mc_variety_tPtr", r->mc_variety_list, r->mc_variety_count, h_));

void
default_value(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    MC_RETURN(mc_value(aTHX_ r->mc_data_type, &r->mc_default_value));

void
first_variety(self, index, variety_index)
    SV *self
    UV index
    UV variety_index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    if (r->mc_variety_list == NULL || !mc_sub_index(aTHX_ cv, "variety_index", variety_index, r->mc_variety_count))
        XSRETURN_UNDEF;
    MC_RETURN_UV(r->mc_variety_list[variety_index].mc_first_variety);

void
last_variety(self, index, variety_index)
    SV *self
    UV index
    UV variety_index
  CODE:
    MC_REC(MC_K_QDEF_PATTR, mc_qdef_pattr_rsp_t, r, index, "index");
    if (r->mc_variety_list == NULL || !mc_sub_index(aTHX_ cv, "variety_index", variety_index, r->mc_variety_count))
        XSRETURN_UNDEF;
    MC_RETURN_UV(r->mc_variety_list[variety_index].mc_last_variety);

MODULE = ZT::MC    PACKAGE = ZT::MC::qdef_dattr_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, error, index, "index");

void
properties(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_properties);

void
attribute_id(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_attribute_id);

void
data_type(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_data_type);

void
variable_type(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_variable_type);

void
program_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_program_name);

void
display_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_display_name);

void
group_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_group_name);

void
description(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_description);

void
expression(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_expression);

void
expression_description(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_expression_description);

void
rearm_expression(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_rearm_expression);

void
rearm_description(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_rearm_description);

void
TKV_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_TKV_name);

void
group_id(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_group_id);

void
variety_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_variety_count);

void
variety_list(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    if (r->mc_variety_list == NULL)
        XSRETURN_UNDEF;
    MC_RETURN(mc_list_ref(aTHX_ "mc_variety_tPtr", r->mc_variety_list, r->mc_variety_count, h_));

void
init_value(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN(mc_value(aTHX_ r->mc_data_type, &r->mc_init_value));

void
min_value(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN(mc_value(aTHX_ r->mc_data_type, &r->mc_min_value));

void
max_value(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    MC_RETURN(mc_value(aTHX_ r->mc_data_type, &r->mc_max_value));

void
first_variety(self, index, variety_index)
    SV *self
    UV index
    UV variety_index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    if (r->mc_variety_list == NULL || !mc_sub_index(aTHX_ cv, "variety_index", variety_index, r->mc_variety_count))
        XSRETURN_UNDEF;
    MC_RETURN_UV(r->mc_variety_list[variety_index].mc_first_variety);

void
last_variety(self, index, variety_index)
    SV *self
    UV index
    UV variety_index
  CODE:
    MC_REC(MC_K_QDEF_DATTR, mc_qdef_dattr_rsp_t, r, index, "index");
    if (r->mc_variety_list == NULL || !mc_sub_index(aTHX_ cv, "variety_index", variety_index, r->mc_variety_count))
        XSRETURN_UNDEF;
    MC_RETURN_UV(r->mc_variety_list[variety_index].mc_last_variety);

MODULE = ZT::MC    PACKAGE = ZT::MC::qdef_sd_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_QDEF_SD, mc_qdef_sd_rsp_t, error, index, "index");

void
element_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_SD, mc_qdef_sd_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_element_count);

void
id(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_SD, mc_qdef_sd_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_id);

void
program_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_SD, mc_qdef_sd_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_program_name);

void
sd_usage_t(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_SD, mc_qdef_sd_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_usage);

void
element_name(self, rsp_index, el_index)
    SV *self
    UV rsp_index
    UV el_index
  CODE:
    MC_REC(MC_K_QDEF_SD, mc_qdef_sd_rsp_t, r, rsp_index, "rsp_index");
    if (r->mc_sd_elements == NULL || !mc_sub_index(aTHX_ cv, "el_index", el_index, r->mc_element_count))
        XSRETURN_UNDEF;
    MC_RETURN_STR(r->mc_sd_elements[el_index].mc_element_name);

void
display_name(self, rsp_index, el_index)
    SV *self
    UV rsp_index
    UV el_index
  CODE:
    MC_REC(MC_K_QDEF_SD, mc_qdef_sd_rsp_t, r, rsp_index, "rsp_index");
    if (r->mc_sd_elements == NULL || !mc_sub_index(aTHX_ cv, "el_index", el_index, r->mc_element_count))
        XSRETURN_UNDEF;
    MC_RETURN_STR(r->mc_sd_elements[el_index].mc_display_name);

void
description(self, rsp_index, el_index)
    SV *self
    UV rsp_index
    UV el_index
  CODE:
    MC_REC(MC_K_QDEF_SD, mc_qdef_sd_rsp_t, r, rsp_index, "rsp_index");
    if (r->mc_sd_elements == NULL || !mc_sub_index(aTHX_ cv, "el_index", el_index, r->mc_element_count))
        XSRETURN_UNDEF;
    MC_RETURN_STR(r->mc_sd_elements[el_index].mc_description);

void
element_data_type(self, rsp_index, el_index)
    SV *self
    UV rsp_index
    UV el_index
  CODE:
    MC_REC(MC_K_QDEF_SD, mc_qdef_sd_rsp_t, r, rsp_index, "rsp_index");
    if (r->mc_sd_elements == NULL || !mc_sub_index(aTHX_ cv, "el_index", el_index, r->mc_element_count))
        XSRETURN_UNDEF;
    MC_RETURN_IV(r->mc_sd_elements[el_index].mc_element_data_type);

void
element_index(self, rsp_index, el_index)
    SV *self
    UV rsp_index
    UV el_index
  CODE:
    MC_REC(MC_K_QDEF_SD, mc_qdef_sd_rsp_t, r, rsp_index, "rsp_index");
    if (r->mc_sd_elements == NULL || !mc_sub_index(aTHX_ cv, "el_index", el_index, r->mc_element_count))
        XSRETURN_UNDEF;
    MC_RETURN_UV(r->mc_sd_elements[el_index].mc_element_index);

MODULE = ZT::MC    PACKAGE = ZT::MC::qdef_valid_vals_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, error, index, "index");

void
count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_count);

void
id(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_id);

void
usage(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_usage);

void
data_type(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_data_type);

void
action_type(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    MC_RETURN_IV(r->mc_action_type);

void
action_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_action_name);

void
low_value(self, index, vv_index)
    SV *self
    UV index
    UV vv_index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    if (r->mc_valid_values == NULL || !mc_sub_index(aTHX_ cv, "vv_index", vv_index, r->mc_count))
        XSRETURN_UNDEF;
    MC_RETURN(mc_value(aTHX_ mc_vv_type(r, vv_index), &r->mc_valid_values[vv_index].mc_low_value));

void
high_value(self, index, vv_index)
    SV *self
    UV index
    UV vv_index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    if (r->mc_valid_values == NULL || !mc_sub_index(aTHX_ cv, "vv_index", vv_index, r->mc_count))
        XSRETURN_UNDEF;
    MC_RETURN(mc_value(aTHX_ mc_vv_type(r, vv_index), &r->mc_valid_values[vv_index].mc_high_value));

void
label(self, index, vv_index)
    SV *self
    UV index
    UV vv_index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    if (r->mc_valid_values == NULL || !mc_sub_index(aTHX_ cv, "vv_index", vv_index, r->mc_count))
        XSRETURN_UNDEF;
    MC_RETURN_STR(r->mc_valid_values[vv_index].mc_label);

void
sd_element_index(self, index, vv_index)
    SV *self
    UV index
    UV vv_index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    if (r->mc_valid_values == NULL || !mc_sub_index(aTHX_ cv, "vv_index", vv_index, r->mc_count))
        XSRETURN_UNDEF;
    MC_RETURN_UV(r->mc_valid_values[vv_index].mc_sd_element_index);

void
sd_data_type(self, index, vv_index)
    SV *self
    UV index
    UV vv_index
  CODE:
    MC_REC(MC_K_QDEF_VALID_VALS, mc_qdef_valid_vals_rsp_t, r, index, "index");
    if (r->mc_valid_values == NULL || !mc_sub_index(aTHX_ cv, "vv_index", vv_index, r->mc_count))
        XSRETURN_UNDEF;
    MC_RETURN_IV(r->mc_valid_values[vv_index].mc_sd_element_data_type);

MODULE = ZT::MC    PACKAGE = ZT::MC::qdef_actions_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_QDEF_ACTIONS, mc_qdef_actions_rsp_t, error, index, "index");

void
action_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_ACTIONS, mc_qdef_actions_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_action_count);

void
class_id(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_QDEF_ACTIONS, mc_qdef_actions_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_class_id);

void
actions(self, index, action)
    SV *self
    UV index
    SV *action
  CODE:
    MC_ACTIONS(self, index, action);

MODULE = ZT::MC    PACKAGE = ZT::MC::action_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
properties(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    MC_RETURN_IV(r->mc_properties);

void
action_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    MC_RETURN_STR(r->mc_action_name);

void
display_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    MC_RETURN_STR(r->mc_display_name);

void
description(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    MC_RETURN_STR(r->mc_description);

void
confirm_prompt(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    MC_RETURN_STR(r->mc_confirm_prompt);

void
action_id(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    MC_RETURN_IV(r->mc_action_id);

void
variety_list(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    if (r->mc_variety_list == NULL)
        XSRETURN_UNDEF;
    MC_RETURN(mc_list_ref(aTHX_ "mc_variety_tPtr", r->mc_variety_list, r->mc_variety_count, h_));

void
variety_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    MC_RETURN_UV(r->mc_variety_count);

void
timeout(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    MC_RETURN_UV(r->mc_timeout);

void
permissions(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    MC_RETURN_UV(r->mc_permissions);

void
first_variety(self, index, variety_index)
    SV *self
    UV index
    UV variety_index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    if (r->mc_variety_list == NULL || !mc_sub_index(aTHX_ cv, "variety_index", variety_index, r->mc_variety_count))
        XSRETURN_UNDEF;
    MC_RETURN_UV(r->mc_variety_list[variety_index].mc_first_variety);

void
last_variety(self, index, variety_index)
    SV *self
    UV index
    UV variety_index
  CODE:
    MC_REC(MC_K_ACTION, mc_action_t, r, index, "index");
    if (r->mc_variety_list == NULL || !mc_sub_index(aTHX_ cv, "variety_index", variety_index, r->mc_variety_count))
        XSRETURN_UNDEF;
    MC_RETURN_UV(r->mc_variety_list[variety_index].mc_last_variety);

MODULE = ZT::MC    PACKAGE = ZT::MC::define_rsrc_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
class_name(self)
    SV *self
  CODE:
    MC_REC(MC_K_DEFINE, mc_define_rsrc_rsp_t, r, 0, NULL);
    MC_RETURN_STR(r->mc_class_name);

void
rsrc_hndl(self)
    SV *self
  CODE:
    MC_REC(MC_K_DEFINE, mc_define_rsrc_rsp_t, r, 0, NULL);
    MC_RETURN_HANDLE(r->mc_rsrc_hndl);

MODULE = ZT::MC    PACKAGE = ZT::MC::undefine_rsrc_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
class_name(self)
    SV *self
  CODE:
    MC_REC(MC_K_UNDEFINE, mc_undefine_rsrc_rsp_t, r, 0, NULL);
    MC_RETURN_STR(r->mc_class_name);

void
rsrc_hndl(self)
    SV *self
  CODE:
    MC_REC(MC_K_UNDEFINE, mc_undefine_rsrc_rsp_t, r, 0, NULL);
    MC_RETURN_HANDLE(r->mc_rsrc_hndl);

MODULE = ZT::MC    PACKAGE = ZT::MC::rsrc_hndl_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_RSRC_HNDL, mc_rsrc_hndl_rsp_t, error, index, "index");

void
rsrc_hndl(...)
  PREINIT:
    SV * self;
    UV index;
  CODE:
    if (items != 2)
        croak_xs_usage(cv, "self,index");
    self = ST(0);
    index = SvUV(ST(1));
    MC_REC(MC_K_RSRC_HNDL, mc_rsrc_hndl_rsp_t, r, index, "index");
    MC_RETURN_HANDLE(r->mc_rsrc_hndl);

MODULE = ZT::MC    PACKAGE = ZT::MC::class_name_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_CLASS_NAME, mc_class_name_rsp_t, error, index, "index");

void
class_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_CLASS_NAME, mc_class_name_rsp_t, r, index, "index");
    MC_RETURN_STR(r->mc_class_name);

MODULE = ZT::MC    PACKAGE = ZT::MC::set_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_SET, mc_set_rsp_t, error, index, "index");

void
rsrc_hndl(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_SET, mc_set_rsp_t, r, index, "index");
    MC_RETURN_HANDLE(r->mc_rsrc_hndl);

void
attr_count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_SET, mc_set_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_attr_count);

void
at_name(self, index, attr_index)
    SV *self
    UV index
    UV attr_index
  CODE:
    MC_REC(MC_K_SET, mc_set_rsp_t, r, index, "index");
    if (r->mc_error_attrs == NULL || !mc_sub_index(aTHX_ cv, "attr_index", attr_index, r->mc_attr_count))
        XSRETURN_UNDEF;
    MC_RETURN_STR(r->mc_error_attrs[attr_index].mc_at_name);

void
at_error(self, index, error, attr_index)
    SV *self
    UV index
    SV *error
    UV attr_index
  CODE:
    MC_AT_ERROR(MC_K_SET, mc_set_rsp_t, error, index, "index", attr_index);

MODULE = ZT::MC    PACKAGE = ZT::MC::class_set_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    PERL_UNUSED_VAR(index);
    MC_ERROR(MC_K_CLASS_SET, mc_class_set_rsp_t, error, 0, NULL);

void
class_name(self, index)
    SV *self
    UV index
  CODE:
    PERL_UNUSED_VAR(index); /* one response: the first is read whatever the index */
    MC_REC(MC_K_CLASS_SET, mc_class_set_rsp_t, r, 0, NULL);
    MC_RETURN_STR(r->mc_class_name);

void
attr_count(self, index)
    SV *self
    UV index
  CODE:
    PERL_UNUSED_VAR(index); /* one response: the first is read whatever the index */
    MC_REC(MC_K_CLASS_SET, mc_class_set_rsp_t, r, 0, NULL);
    MC_RETURN_UV(r->mc_attr_count);

void
at_name(self, index, attr_index)
    SV *self
    UV index
    UV attr_index
  CODE:
    PERL_UNUSED_VAR(index); /* one response: the first is read whatever the index */
    MC_REC(MC_K_CLASS_SET, mc_class_set_rsp_t, r, 0, NULL);
    if (r->mc_error_attrs == NULL || !mc_sub_index(aTHX_ cv, "attr_index", attr_index, r->mc_attr_count))
        XSRETURN_UNDEF;
    MC_RETURN_STR(r->mc_error_attrs[attr_index].mc_at_name);

void
at_error(self, index, error, attr_index)
    SV *self
    UV index
    SV *error
    UV attr_index
  CODE:
    PERL_UNUSED_VAR(index);
    MC_AT_ERROR(MC_K_CLASS_SET, mc_class_set_rsp_t, error, 0, NULL, attr_index);

MODULE = ZT::MC    PACKAGE = ZT::MC::action_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_ACTION_RSP, mc_action_rsp_t, error, index, "index");

void
rsrc_hndl(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION_RSP, mc_action_rsp_t, r, index, "index");
    MC_RETURN_HANDLE(r->mc_rsrc_hndl);

void
count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION_RSP, mc_action_rsp_t, r, index, "index");
    MC_RETURN_UV(r->mc_count);

void
data(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_ACTION_RSP, mc_action_rsp_t, r, index, "index");
    MC_RETURN(mc_data_list(aTHX_ r->mc_data, r->mc_count));

MODULE = ZT::MC    PACKAGE = ZT::MC::class_action_rsp_t

void
new(CLASS)
    char *CLASS
  CODE:
    MC_NEW(CLASS);

void
DESTROY(self)
    SV *self
  CODE:
    MC_DESTROY(self);

void
array_count(self)
    SV *self
  CODE:
    MC_ARRAY_COUNT(self);

void
error(self, error, index)
    SV *self
    SV *error
    UV index
  CODE:
    MC_ERROR(MC_K_CLASS_ACTION, mc_class_action_rsp_2_t, error, index, "index");

void
class_name(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_CLASS_ACTION, mc_class_action_rsp_2_t, r, index, "index");
    MC_RETURN_STR(r->mc_class_name);

void
count(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_CLASS_ACTION, mc_class_action_rsp_2_t, r, index, "index");
    MC_RETURN_UV(r->mc_count);

void
data(self, index)
    SV *self
    UV index
  CODE:
    MC_REC(MC_K_CLASS_ACTION, mc_class_action_rsp_2_t, r, index, "index");
    MC_RETURN(mc_data_list(aTHX_ r->mc_data, r->mc_count));

/* ZT::MC's objects: one holder record for every class, and the helpers of its binding
 * functions and methods (mc_perl.cpp).
 *
 * A holder keeps what its object shows: a session handle, an error record, or a list of
 * records (a response array, or a sub-array of one: attributes, actions). Besides the
 * fields the classes name it records which kind of record it holds (so that an
 * accessor never reads one record through another's layout) and which response array
 * its pointer lies in, with that array's serial number. The module keeps the serial of
 * every response array it handed to a Perl object until ZT::MC::free_response gives the
 * array back; a view whose array is gone (or whose address a later array took) is
 * refused with a warning instead of being read.
 *
 * Include after EXTERN.h, perl.h and XSUB.h.
 */
#ifndef MC_PERL_H
#define MC_PERL_H

#include <mc_api.h>

#include "zt_contact_rec.h"
#include "zt_perl_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mc_holder {
    union {
        void *p;             /* the records, or the error record of a view */
        mc_sess_hndl_t sess; /* the session of a sess_hndl_t */
    } u;
    zt_uint32_t count;  /* the number of records */
    zt_uint32_t kind;   /* what u.p points to: an mc_kind_t */
    const void *owner;  /* the response array u.p lies in */
    zt_uint64_t serial; /* that array's serial when u.p was stored */
} mc_holder_t;

/* The records a holder holds: the response records of the client library, its error
 * records, attribute and action arrays. */
typedef enum mc_kind {
    MC_K_NONE,
    MC_K_SESSION,
    MC_K_ERRNUM,
    MC_K_ATTRIBUTE,
    MC_K_ACTION,
    MC_K_ENUMERATE,
    MC_K_QUERY,
    MC_K_CLASS_QUERY,
    MC_K_QDEF_RSRC_CLASS,
    MC_K_QDEF_PATTR,
    MC_K_QDEF_DATTR,
    MC_K_QDEF_SD,
    MC_K_QDEF_VALID_VALS,
    MC_K_QDEF_ACTIONS,
    MC_K_DEFINE,
    MC_K_UNDEFINE,
    MC_K_RSRC_HNDL,
    MC_K_CLASS_NAME,
    MC_K_SET,
    MC_K_CLASS_SET,
    MC_K_ACTION_RSP,
    MC_K_CLASS_ACTION,
    MC_K_COUNT
} mc_kind_t;

/* The size of one record of the kind. */
size_t mc_kind_size(zt_uint32_t kind);

/* The set of response arrays that Perl objects hold: a new serial for an array, the
 * array given back, whether a serial is still that of a live array. */
zt_uint64_t mc_live_add(const void *array);
void mc_live_remove(const void *array);
int mc_live(const void *array, zt_uint64_t serial);

/* new(CLASS) of every class: a zeroed holder blessed into CLASS (not mortal), or null
 * after "unable to allocate <class> structure". */
SV *mc_new(pTHX_ CV *cv, const char *cls);

/* The holder of an object argument (null after its warning). */
mc_holder_t *mc_object(pTHX_ CV *cv, const char *prefix, SV *sv, const char *arg);

/* The holder of `self` when it holds live records of `kind`; null (for the undefined
 * value) when it holds none, or after the warning when it holds another kind or its
 * array was given back. */
mc_holder_t *mc_self(pTHX_ CV *cv, SV *self, zt_uint32_t kind);

/* Record `index` of self's records of `kind` (and self's holder in *holder); null as
 * mc_self, or after the warning "<index_name> is out of range" for an index at or beyond
 * the count (silently for a null index_name). */
void *mc_record(pTHX_ CV *cv, SV *self, zt_uint32_t kind, UV index, const char *index_name, mc_holder_t **holder);

/* 1 when i is below count, else 0 after the warning "<arg> is out of range". */
int mc_sub_index(pTHX_ CV *cv, const char *arg, UV i, zt_uint32_t count);

/* Points `view` at `p` (`count` records of `kind`) inside the array `from` lies in. */
void mc_set_view(mc_holder_t *view, zt_uint32_t kind, void *p, zt_uint32_t count, const mc_holder_t *from);

/* The Perl forms of response fields (new values, not mortal). */
SV *mc_value(pTHX_ zt_data_type_t type, zt_value_t *v);
SV *mc_handle_list(pTHX_ zt_resource_handle_t *handles, zt_uint32_t count);
SV *mc_data_list(pTHX_ zt_structured_data_t **data, zt_uint32_t count);
/* A reference blessed into `cls` ("mc_attribute_tPtr", "mc_variety_tPtr") to a scalar
 * holding `p`, which remembers the array it lies in and its `count` records. */
SV *mc_list_ref(pTHX_ const char *cls, void *p, zt_uint32_t count, const mc_holder_t *from);
/* What a list reference remembers: 1 and its address and count, or 0 for a scalar this
 * module did not make. */
int mc_list_of(pTHX_ SV *ref, void **p, zt_uint32_t *count, const void **owner, zt_uint64_t *serial);

/* A command function's objects: the session, response and error holders, checked in
 * that order (0 after the first one's warning). */
typedef struct mc_call {
    mc_holder_t *sess;
    mc_holder_t *rsp;
    mc_holder_t *err;
    void *before;
    zt_uint32_t count; /* the count variable the library writes */
} mc_call_t;
int mc_call_begin(pTHX_ CV *cv, mc_call_t *c, SV *sess, SV *rsp, SV *err);
/* After the library call: the response holder takes the records the library stored
 * (`kind`; the library's count, or 1 for a single response), the error view points at
 * the first record's error. */
void mc_call_end(mc_call_t *c, zt_uint32_t kind, int single);

/* A command function's string list with its count: 1 and the list (null for an empty
 * one), or 0 after the warning "<count_name> is out of range" when the count exceeds
 * the list. */
int mc_names(pTHX_ CV *cv, SV *list, UV count, const char *count_name, char_ptr_t **out);
/* A command function's handle: 1, or 0 after the conversion's warning. */
int mc_handle(pTHX_ SV *sv, zt_resource_handle_t *out);

/* The contact list record of a ZT::ZT::contact_t object (null after the warning). */
zt_perl_contacts_t *mc_contacts(pTHX_ CV *cv, SV *sv, const char *arg);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(mc_holder_t) == 32, "one holder for every class");

#endif /* MC_PERL_H */

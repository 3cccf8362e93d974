/* ZT::SR's records and its two own conversions (sr_perl.cpp).
 *
 * Every record of the module begins with its kind, so that a function writing a handle
 * or reading a listing takes only a record of that layout: a table handle object stands
 * for a tree handle (both hold one handle), but table metadata passed as a handle is
 * refused instead of being overwritten.
 *
 * Values the registry writes into a result template are single blocks from malloc that
 * belong to the caller (sr_api.h): sr_release_read frees them after their conversion.
 *
 * Include after EXTERN.h, perl.h and XSUB.h.
 */
#ifndef SR_PERL_H
#define SR_PERL_H

#include <sr_api.h>

#include "zt_perl_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum sr_kind {
    SR_K_HANDLE = 1, /* tree_handle_t and table_handle_t */
    SR_K_ENTRIES,    /* entry_metadata_t */
    SR_K_METADATA,   /* table_metadata_t */
    SR_K_RESOURCE_ID /* resource_id_t */
} sr_kind_t;

typedef struct sr_perl_handle {
    zt_uint32_t kind;
    sr_opaque_handle_t handle; /* 0: none */
} sr_perl_handle_t;

typedef struct sr_perl_entries {
    zt_uint32_t kind;
    zt_uint32_t count;
    sr_entry_metadata_t *list; /* the registry's listing, or null */
} sr_perl_entries_t;

typedef struct sr_perl_metadata {
    zt_uint32_t kind;
    zt_uint32_t column_count;      /* column definitions held */
    sr_table_metadata_t *metadata; /* the registry's record, or `own` */
    sr_table_metadata_t own;       /* all zero */
} sr_perl_metadata_t;

typedef struct sr_perl_resource_id {
    zt_uint32_t kind;
    zt_resource_id_t *id; /* points to `words` */
    zt_resource_id_t words;
} sr_perl_resource_id_t;

/* A record of `kind` (null after "unable to ..."), and the object check of a function
 * or method: the record of an object of this module whose layout is `kind` (0: any),
 * else null after the warning. */
void *sr_record_new(zt_uint32_t kind, size_t size);
void *sr_object(pTHX_ CV *cv, const char *prefix, SV *sv, const char *arg, zt_uint32_t kind);

/* Gives a listing or metadata the record still holds back to the registry. */
void sr_drop_listing(sr_perl_entries_t *e);
void sr_drop_metadata(sr_perl_metadata_t *m);

/* ---- The value structure: values with their types ----------------------------------- */
typedef struct value_struct {
    zt_value_t **values;   /* count slots */
    zt_data_type_t *types; /* count types */
    zt_uint32_t count;
} value_struct_t;

value_struct_t *XS_unpack_value_struct_tPtr(pTHX_ SV *sv);
void XS_pack_value_struct_tPtr(pTHX_ SV *target, value_struct_t *v);
void XS_release_value_struct_tPtr(value_struct_t *v);
/* A one-value slot for a value of `type`; null (with the line on standard output) for a
 * type no slot is made for. */
zt_value_t *assign_value_memory(zt_data_type_t type);
/* Before a read into the structure as a result template: what the conversion put into
 * the slots is released and the slots zeroed. */
void sr_template_clear(value_struct_t *v);
/* After the read and its conversion: the registry's blocks in the slots are freed. */
void sr_release_read(zt_data_type_t type, zt_value_t *v);

/* ---- The column array ----------------------------------------------------------------- */
typedef struct column_array {
    sr_column_t *columns;
    zt_uint32_t count;
} column_array_t;

column_array_t *XS_unpack_column_array_tPtr(pTHX_ SV *sv);
void XS_pack_column_array_tPtr(pTHX_ SV *target, column_array_t *a);
void XS_release_column_array_tPtr(column_array_t *a);

/* ---- Arguments ------------------------------------------------------------------------- */
/* A data element argument converted whole: the new element, or null after a warning
 * (the conversion's, or "<fn>() -- <arg> is not a data element"). */
data_element_t *sr_element(pTHX_ CV *cv, SV *sv, const char *arg);
/* The type of a result template given as a data element: 1, or 0 after the warning. */
int sr_result_type(pTHX_ CV *cv, SV *sv, const char *arg, zt_data_type_t *type);
/* A string list argument (null for an empty one): 1, or 0 after its conversion's warning
 * or "<fn>() -- <count_name> is out of range" when `count` exceeds it. */
int sr_names(pTHX_ CV *cv, SV *sv, UV count, const char *count_name, char_ptr_t **out);
/* A selection: 1 and the text to pass (null for an empty one), or 0 after the warning
 * "<fn>() -- <arg> holds a $ conversion" (the registry would read arguments for it). */
int sr_selection(pTHX_ CV *cv, SV *sv, const char *arg, const char **out);

#ifdef __cplusplus
}
#endif

#endif /* SR_PERL_H */

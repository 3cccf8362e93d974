/* ZT::SR (regperl): the registry function interface for Perl scripts, one function per
 * sr_ function (the name without its prefix), and the classes of the records it hands
 * back and forth (handles, directory listings, table metadata, lock identifiers). Each
 * function converts its plain arguments, checks its objects, calls the interface once
 * and returns its code; what it converted it releases, and what the interface wrote
 * into a result template it frees once converted. */
#define PERL_NO_GET_CONTEXT
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sr_api.h>

#include "zt_perl_conv.h"
#include "sr_perl.h"

typedef struct {
    const char *name;
    double value;
} sr_constant_t;

static const sr_constant_t sr_constants[] = {
    {"SR_ACLS_PLACEHOLDER", 0}, {"SR_METADATA", 4}, {"SR_READ", 1},
    {"SR_WRITE", 2},            {"SR_NONBLOCKING", 0}, {"SR_BLOCKING", 1},
};

/* The object checks of a function: the record, or the undefined value after the
 * warning (what was converted is released at `done`). */
#define SR_OBJ(var, T, sv, name, kind)                                        \
    T *var = (T *)sr_object(aTHX_ cv, "sr_", sv, name, kind);                 \
    if (var == NULL)                                                          \
    goto done
#define SR_HANDLE(var, sv, name) SR_OBJ(var, sr_perl_handle_t, sv, name, SR_K_HANDLE)
/* An object the interface does not read (a server list, a lock owner list): any of ours. */
#define SR_ANY(sv, name)                                                      \
    if (sr_object(aTHX_ cv, "sr_", sv, name, 0) == NULL)                      \
    goto done
#define SR_CODE(expr) RETVAL = newSViv(expr)
#define SR_DONE                   \
    done:                         \
    if (RETVAL == NULL)           \
        XSRETURN_UNDEF

/* The methods' self (undef after the warning). */
#define SR_SELF(var, T, kind)                                                 \
    T *var = (T *)sr_object(aTHX_ cv, "", self, "self", kind);               \
    if (var == NULL)                                                          \
    XSRETURN_UNDEF
/* DESTROY of every class: a listing or metadata the record holds goes back to the
 * registry (a handle is not closed), then the record is freed. */
#define SR_DESTROY                                                            \
    STMT_START {                                                              \
        void *r_ = sr_object(aTHX_ cv, "", self, "self", 0);                  \
        if (r_ == NULL)                                                       \
            XSRETURN_UNDEF;                                                   \
        if (*(zt_uint32_t *)r_ == SR_K_ENTRIES)                               \
            sr_drop_listing((sr_perl_entries_t *)r_);                         \
        else if (*(zt_uint32_t *)r_ == SR_K_METADATA)                         \
            sr_drop_metadata((sr_perl_metadata_t *)r_);                       \
        zt_perl_record_free(r_);                                              \
    } STMT_END

/* A column of the held metadata by exact name, or null. */
static sr_column_t *sr_column(sr_perl_metadata_t *m, const char *name)
{
    for (zt_uint32_t i = 0; m->metadata->column_definitions != NULL && i < m->column_count; ++i) {
        sr_column_t *c = &m->metadata->column_definitions[i];
        if (c->name != NULL && strcmp(c->name, name) == 0)
            return c;
    }
    return NULL;
}
/* A column's default read through a pointer: only when the column is of that type. */
static sr_column_t *sr_pointer_default(sr_perl_metadata_t *m, const char *name, zt_data_type_t type)
{
    sr_column_t *c = sr_column(m, name);
    return c != NULL && c->type == type && c->default_value.ptr_char != NULL ? c : NULL;
}

/* The entry `index` of a listing, or null after the warning for an index outside it. */
static sr_entry_metadata_t *sr_entry(pTHX_ CV *cv, sr_perl_entries_t *e, IV index)
{
    if (e->list == NULL || index < 0 || (UV)index >= e->count) {
        zt_perl_warn_arg(aTHX_ cv, "", "index", "is out of range");
        return NULL;
    }
    return &e->list[index];
}

/* After a read of one field: the data element of the template's type holding it. */
static SV *sr_read_element(pTHX_ zt_data_type_t type, zt_value_t *v)
{
    data_element_t e;
    SV *out = newSV(0);
    e.type = type;
    e.value = v;
    e.val = *v;
    XS_pack_data_element_tPtr(aTHX_ out, &e);
    sr_release_read(type, v);
    return out;
}
/* After a read into a value structure: the structure holding the values read. */
static SV *sr_read_struct(pTHX_ value_struct_t *v)
{
    SV *out = newSV(0);
    XS_pack_value_struct_tPtr(aTHX_ out, v);
    for (zt_uint32_t i = 0; i < v->count; ++i)
        sr_release_read(v->types[i], v->values[i]);
    return out;
}

/* The handles of a lock_tables list (a reference to an array of handle objects): 1 and
 * a new array (null for none), or 0 after the warning for an element that is not one. */
static int sr_lock_list(pTHX_ SV *sv, int warn_type, sr_opaque_handle_t **out, zt_uint32_t *count)
{
    AV *av;
    SSize_t n, i;
    *out = NULL;
    *count = 0;
    if (sv == NULL || !SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVAV) {
        if (warn_type && sv != NULL && SvROK(sv))
            warn("SvTYPE for input: %d", (int)SvTYPE(SvRV(sv)));
        return 1;
    }
    av = (AV *)SvRV(sv);
    n = av_top_index(av) + 1;
    if (n == 0)
        return 1;
    *out = (sr_opaque_handle_t *)PerlMem_malloc(sizeof(sr_opaque_handle_t) * (size_t)n);
    if (*out == NULL)
        return 0;
    for (i = 0; i < n; ++i) {
        SV **e = av_fetch(av, i, 0);
        sr_perl_handle_t *h = NULL;
        if (e != NULL && sv_isobject(*e) && SvTYPE(SvRV(*e)) == SVt_PVMG) {
            h = INT2PTR(sr_perl_handle_t *, SvIV(SvRV(*e)));
            if (!zt_perl_record_live(h) || h->kind != SR_K_HANDLE)
                h = NULL;
        }
        if (h == NULL) {
            warn("ZT::SR::table_handle_t: Entry %d is not a blessed object", (int)i);
            PerlMem_free(*out);
            *out = NULL;
            return 0;
        }
        (*out)[i] = h->handle;
    }
    *count = (zt_uint32_t)n;
    return 1;
}

MODULE = ZT::SR    PACKAGE = ZT::SR    PREFIX = sr_

PROTOTYPES: DISABLE

double
sr_constant(...)
  PREINIT:
    const char *name;
    size_t i;
  CODE:
    if (items != 2)
        croak_xs_usage(cv, "name,arg");
    errno = 0;
    name = SvPV_nolen(ST(0));
    (void)SvIV(ST(1));
    RETVAL = 0;
    errno = EINVAL;
    for (i = 0; i < sizeof sr_constants / sizeof sr_constants[0]; ++i)
        if (strcmp(name, sr_constants[i].name) == 0) {
            errno = 0;
            RETVAL = sr_constants[i].value;
            break;
        }
  OUTPUT:
    RETVAL

SV *
sr_open_tree(TreeHandle, number_of_retries, timeout)
    SV *TreeHandle
    UV number_of_retries
    SV *timeout
  PREINIT:
    zt_uint64_t t;
  CODE:
    RETVAL = NULL;
    t = zt_perl_u64(aTHX_ timeout);
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_CODE(sr_open_tree(&tree->handle, (zt_uint32_t)number_of_retries, t));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_mount_local_tree(tree_handle, directory_name, fs_directory_name, create)
    SV *tree_handle
    char *directory_name
    char *fs_directory_name
    IV create
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, tree_handle, "tree_handle");
        SR_CODE(sr_mount_local_tree(tree->handle, directory_name, fs_directory_name, (int)create));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_mount_global_tree(tree_handle, directory_name, server_list)
    SV *tree_handle
    char *directory_name
    SV *server_list
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, tree_handle, "tree_handle");
        SR_ANY(server_list, "server_list");
        /* No record class carries a server list; the interface does not read one. */
        SR_CODE(sr_mount_global_tree(tree->handle, directory_name, NULL));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_mount_directory(TreeHandle, directory_name, server_list)
    SV *TreeHandle
    char *directory_name
    SV *server_list
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_ANY(server_list, "server_list");
        SR_CODE(sr_mount_directory(tree->handle, directory_name, NULL));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_unmount_directory(TreeHandle, directory_name)
    SV *TreeHandle
    char *directory_name
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_CODE(sr_unmount_directory(tree->handle, directory_name));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_close_tree(TreeHandle)
    SV *TreeHandle
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_CODE(sr_close_tree(tree->handle));
        tree->handle = 0;
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_change_current_directory(TreeHandle, directory_name)
    SV *TreeHandle
    char *directory_name
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_CODE(sr_change_current_directory(tree->handle, directory_name));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_get_current_directory(TreeHandle, directory_name)
    SV *TreeHandle
    SV *directory_name
  PREINIT:
    char *before;
    char *path;
  CODE:
    RETVAL = NULL;
    /* The pointer starts as the variable's own text, which is what it is given back
     * when the interface writes nothing. */
    before = savepv(SvPV_nolen(directory_name));
    SAVEFREEPV(before);
    path = before;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_CODE(sr_get_current_directory(tree->handle, &path));
        sv_setpv(directory_name, path);
        SvSETMAGIC(directory_name);
        if (path != before)
            free(path);
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_create_directory(TreeHandle, directory_name, storage, force)
    SV *TreeHandle
    char *directory_name
    IV storage
    IV force
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_CODE(sr_create_directory(tree->handle, directory_name, (sr_storage_t)storage, (int)force));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_delete_directory(TreeHandle, directory_name, recursive)
    SV *TreeHandle
    char *directory_name
    IV recursive
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_CODE(sr_delete_directory(tree->handle, directory_name, (int)recursive));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_get_directory_list(TreeHandle, directory_name, recursive, entryMetaData)
    SV *TreeHandle
    char *directory_name
    IV recursive
    SV *entryMetaData
  PREINIT:
    zt_int32_t n = 0;
    sr_entry_metadata_t *list = NULL;
    int rc;
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_OBJ(e, sr_perl_entries_t, entryMetaData, "entryMetaData", SR_K_ENTRIES);
        /* A listing the object still held is given back, not lost. */
        sr_drop_listing(e);
        rc = sr_get_directory_list(tree->handle, directory_name, (int)recursive, &list, &n);
        if (rc == 0) {
            e->list = list;
            e->count = n > 0 ? (zt_uint32_t)n : 0;
        }
        SR_CODE(rc);
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_free_directory_list(entryMetaData)
    SV *entryMetaData
  PREINIT:
    int rc;
  CODE:
    RETVAL = NULL;
    {
        SR_OBJ(e, sr_perl_entries_t, entryMetaData, "entryMetaData", SR_K_ENTRIES);
        rc = sr_free_directory_list(e->list, (zt_int32_t)e->count);
        if (rc == 0) {
            e->list = NULL;
            e->count = 0;
        }
        SR_CODE(rc);
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_is_in_directory(TreeHandle, directory_name, entry_name, entry_type, entry_storage)
    SV *TreeHandle
    char *directory_name
    char *entry_name
    SV *entry_type
    SV *entry_storage
  PREINIT:
    sr_entry_t type;
    sr_storage_t storage;
  CODE:
    RETVAL = NULL;
    type = (sr_entry_t)SvIV(entry_type);
    storage = (sr_storage_t)SvIV(entry_storage);
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_CODE(sr_is_in_directory(tree->handle, directory_name, entry_name, &type, &storage));
        sv_setiv(entry_type, (IV)type);
        SvSETMAGIC(entry_type);
        sv_setiv(entry_storage, (IV)storage);
        SvSETMAGIC(entry_storage);
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_move_entry(TreeHandle, source_entry_name, target_entry_name, overwrite)
    SV *TreeHandle
    char *source_entry_name
    char *target_entry_name
    IV overwrite
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_CODE(sr_move_entry(tree->handle, source_entry_name, target_entry_name, (zt_uint8_t)overwrite));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_copy_entry(TreeHandle, source_entry_name, target_entry_name, overwrite)
    SV *TreeHandle
    char *source_entry_name
    char *target_entry_name
    IV overwrite
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        SR_CODE(sr_copy_entry(tree->handle, source_entry_name, target_entry_name, (zt_uint8_t)overwrite));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_create_table(tree_handle, table_name, columns, result_table_handle)
    SV *tree_handle
    char *table_name
    SV *columns
    SV *result_table_handle
  PREINIT:
    column_array_t *cols;
  CODE:
    RETVAL = NULL;
    if ((cols = XS_unpack_column_array_tPtr(aTHX_ columns)) == NULL)
        goto done;
    {
        SR_HANDLE(tree, tree_handle, "tree_handle");
        SR_HANDLE(result, result_table_handle, "result_table_handle");
        SR_CODE(sr_create_table(tree->handle, table_name, cols->columns, cols->count, &result->handle));
    }
    SR_DONE;
    XS_release_column_array_tPtr(cols);
  OUTPUT:
    RETVAL

SV *
sr_delete_table(tree_handle, table_name)
    SV *tree_handle
    char *table_name
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, tree_handle, "tree_handle");
        SR_CODE(sr_delete_table(tree->handle, table_name));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_add_columns(table_handle, new_columns)
    SV *table_handle
    SV *new_columns
  PREINIT:
    column_array_t *cols;
  CODE:
    RETVAL = NULL;
    if ((cols = XS_unpack_column_array_tPtr(aTHX_ new_columns)) == NULL)
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_add_columns(table->handle, cols->columns, cols->count));
    }
    SR_DONE;
    XS_release_column_array_tPtr(cols);
  OUTPUT:
    RETVAL

SV *
sr_delete_columns(table_handle, column_names, array_count)
    SV *table_handle
    SV *column_names
    UV array_count
  PREINIT:
    char_ptr_t *names = NULL;
  CODE:
    RETVAL = NULL;
    if (!sr_names(aTHX_ cv, column_names, array_count, "array_count", &names))
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_delete_columns(table->handle, names, (zt_uint32_t)array_count));
    }
    SR_DONE;
    XS_release_char_ptr_tPtr(names);
  OUTPUT:
    RETVAL

SV *
sr_get_table_metadata(table_handle, all_metadata, metadata)
    SV *table_handle
    IV all_metadata
    SV *metadata
  PREINIT:
    sr_table_metadata_t *got = NULL;
    int rc;
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_OBJ(m, sr_perl_metadata_t, metadata, "metadata", SR_K_METADATA);
        rc = sr_get_table_metadata(table->handle, (int)all_metadata, &got);
        if (rc == 0 && got != NULL) {
            /* A record the object still held is given back, not lost. */
            sr_drop_metadata(m);
            m->metadata = got;
            m->column_count = got->column_definitions != NULL ? got->number_of_columns : 0;
        }
        SR_CODE(rc);
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_free_table_metadata(metadata)
    SV *metadata
  PREINIT:
    int rc;
  CODE:
    RETVAL = NULL;
    {
        SR_OBJ(m, sr_perl_metadata_t, metadata, "metadata", SR_K_METADATA);
        rc = sr_free_table_metadata(m->metadata != &m->own ? m->metadata : NULL);
        if (rc == 0) {
            m->metadata = &m->own;
            m->column_count = 0;
        }
        SR_CODE(rc);
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_change_column_name(table_handle, column_name, new_name)
    SV *table_handle
    char *column_name
    char *new_name
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_change_column_name(table->handle, column_name, new_name));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_change_default_value(table_handle, column_name, new_value)
    SV *table_handle
    char *column_name
    SV *new_value
  PREINIT:
    data_element_t *e;
    zt_value_t zero;
  CODE:
    RETVAL = NULL;
    /* A new value that does not convert goes as value 0 of type 0 (after its warning). */
    e = sr_element(aTHX_ cv, new_value, "new_value");
    zero.val_uint64 = 0;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_change_default_value(table->handle, column_name, e != NULL ? e->val : zero,
                                        e != NULL ? e->type : ZT_UNKNOWN));
    }
    SR_DONE;
    XS_release_data_element_tPtr(e);
  OUTPUT:
    RETVAL

SV *
sr_open_table(tree_handle, table_name, mode, result_table_handle)
    SV *tree_handle
    char *table_name
    IV mode
    SV *result_table_handle
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, tree_handle, "tree_handle");
        SR_HANDLE(result, result_table_handle, "result_table_handle");
        SR_CODE(sr_open_table(tree->handle, table_name, (int)mode, &result->handle));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_close_table(table_handle)
    SV *table_handle
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_close_table(table->handle));
        table->handle = 0;
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_select(...)
  PREINIT:
    char_ptr_t *names = NULL;
    UV array_count;
    const char *selection;
  CODE:
    if (items != 5)
        croak_xs_usage(cv, "table_handle, column_names, array_count,result_table_handle, selection_string");
    RETVAL = NULL;
    array_count = SvUV(ST(2));
    if (!sr_names(aTHX_ cv, ST(1), array_count, "array_count", &names) ||
        !sr_selection(aTHX_ cv, ST(4), "selection_string", &selection))
        goto done;
    {
        SR_HANDLE(table, ST(0), "table_handle");
        SR_HANDLE(result, ST(3), "result_table_handle");
        SR_CODE(sr_select(table->handle, names, (zt_uint32_t)array_count, &result->handle, selection));
    }
    SR_DONE;
    XS_release_char_ptr_tPtr(names);
  OUTPUT:
    RETVAL

SV *
sr_join(first_table_handle, first_prefix, first_column_names, first_column_count, second_table_handle, second_prefix, second_column_names, second_column_count, foreign_key, new_table_handle, selection_string)
    SV *first_table_handle
    char *first_prefix
    SV *first_column_names
    UV first_column_count
    SV *second_table_handle
    char *second_prefix
    SV *second_column_names
    UV second_column_count
    char *foreign_key
    SV *new_table_handle
    char *selection_string
  PREINIT:
    char_ptr_t *first = NULL;
    char_ptr_t *second = NULL;
  CODE:
    RETVAL = NULL;
    if (!sr_names(aTHX_ cv, first_column_names, first_column_count, "first_column_count", &first) ||
        !sr_names(aTHX_ cv, second_column_names, second_column_count, "second_column_count", &second))
        goto done;
    {
        SR_HANDLE(a, first_table_handle, "first_table_handle");
        SR_HANDLE(b, second_table_handle, "second_table_handle");
        SR_HANDLE(result, new_table_handle, "new_table_handle");
        SR_CODE(sr_join(a->handle, first_prefix, first, (zt_uint32_t)first_column_count, b->handle, second_prefix,
                        second, (zt_uint32_t)second_column_count, foreign_key, &result->handle,
                        selection_string[0] != '\0' ? selection_string : NULL));
    }
    SR_DONE;
    XS_release_char_ptr_tPtr(first);
    XS_release_char_ptr_tPtr(second);
  OUTPUT:
    RETVAL

SV *
sr_copy_table(TableHandle, target_table_name, overwrite)
    SV *TableHandle
    char *target_table_name
    IV overwrite
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(table, TableHandle, "TableHandle");
        SR_CODE(sr_copy_table(table->handle, target_table_name, (zt_uint8_t)overwrite));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_move_table(TableHandle, target_table_name, overwrite)
    SV *TableHandle
    char *target_table_name
    IV overwrite
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(table, TableHandle, "TableHandle");
        SR_CODE(sr_move_table(table->handle, target_table_name, (zt_uint8_t)overwrite));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_add_row(table_handle, columns, values)
    SV *table_handle
    SV *columns
    SV *values
  PREINIT:
    char_ptr_t *names = NULL;
    value_struct_t *v = NULL;
  CODE:
    RETVAL = NULL;
    if ((v = XS_unpack_value_struct_tPtr(aTHX_ values)) == NULL ||
        !sr_names(aTHX_ cv, columns, v->count, "values", &names))
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_add_row(table->handle, names, v->values, v->types, v->count));
    }
    SR_DONE;
    XS_release_char_ptr_tPtr(names);
    XS_release_value_struct_tPtr(v);
  OUTPUT:
    RETVAL

SV *
sr_delete_rows(table_handle, selection_criteria)
    SV *table_handle
    SV *selection_criteria
  PREINIT:
    const char *selection;
  CODE:
    RETVAL = NULL;
    if (!sr_selection(aTHX_ cv, selection_criteria, "selection_criteria", &selection))
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_delete_rows(table->handle, selection));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

void
sr_get_field_by_key(table_handle, row_key, column_name, result)
    SV *table_handle
    SV *row_key
    char *column_name
    SV *result
  PREINIT:
    data_element_t *key = NULL;
    zt_data_type_t type;
    zt_value_t value;
    int rc = -1;
  PPCODE:
    if ((key = sr_element(aTHX_ cv, row_key, "row_key")) == NULL || !sr_result_type(aTHX_ cv, result, "result", &type))
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        value.val_uint64 = 0;
        rc = sr_get_field_by_key(table->handle, key->val, key->type, column_name, &value);
    }
  done:
    XS_release_data_element_tPtr(key);
    if (rc == -1)
        XSRETURN_UNDEF;
    mXPUSHi(rc);
    if (rc == 0)
        mXPUSHs(sr_read_element(aTHX_ type, &value));

void
sr_get_fields_by_key(table_handle, row_key, column_names, result)
    SV *table_handle
    SV *row_key
    SV *column_names
    SV *result
  PREINIT:
    data_element_t *key = NULL;
    char_ptr_t *names = NULL;
    value_struct_t *v = NULL;
    SV *read = NULL;
    int rc = -1;
  PPCODE:
    if ((key = sr_element(aTHX_ cv, row_key, "row_key")) == NULL ||
        (v = XS_unpack_value_struct_tPtr(aTHX_ result)) == NULL ||
        !sr_names(aTHX_ cv, column_names, v->count, "result", &names))
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        sr_template_clear(v);
        rc = sr_get_fields_by_key(table->handle, key->val, key->type, names, v->values, v->count);
    }
  done:
    if (rc == 0)
        read = sr_read_struct(aTHX_ v);
    XS_release_data_element_tPtr(key);
    XS_release_char_ptr_tPtr(names);
    XS_release_value_struct_tPtr(v);
    if (rc == -1)
        XSRETURN_UNDEF;
    mXPUSHi(rc);
    if (read != NULL)
        mXPUSHs(read);

void
sr_get_field_by_index(table_handle, row_index, column_name, result)
    SV *table_handle
    IV row_index
    char *column_name
    SV *result
  PREINIT:
    zt_data_type_t type;
    zt_value_t value;
    int rc = -1;
  PPCODE:
    if (!sr_result_type(aTHX_ cv, result, "result", &type))
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        value.val_uint64 = 0;
        rc = sr_get_field_by_index(table->handle, (int)row_index, column_name, &value);
    }
  done:
    if (rc == -1)
        XSRETURN_UNDEF;
    mXPUSHi(rc);
    if (rc == 0)
        mXPUSHs(sr_read_element(aTHX_ type, &value));

void
sr_get_fields_by_index(table_handle, row_index, column_names, result)
    SV *table_handle
    IV row_index
    SV *column_names
    SV *result
  PREINIT:
    char_ptr_t *names = NULL;
    value_struct_t *v = NULL;
    SV *read = NULL;
    int rc = -1;
  PPCODE:
    if ((v = XS_unpack_value_struct_tPtr(aTHX_ result)) == NULL ||
        !sr_names(aTHX_ cv, column_names, v->count, "result", &names))
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        sr_template_clear(v);
        rc = sr_get_fields_by_index(table->handle, (int)row_index, names, v->values, v->count);
    }
  done:
    if (rc == 0)
        read = sr_read_struct(aTHX_ v);
    XS_release_char_ptr_tPtr(names);
    XS_release_value_struct_tPtr(v);
    if (rc == -1)
        XSRETURN_UNDEF;
    mXPUSHi(rc);
    if (read != NULL)
        mXPUSHs(read);

SV *
sr_set_field_by_key(table_handle, row_key, column_name, new_field)
    SV *table_handle
    SV *row_key
    char *column_name
    SV *new_field
  PREINIT:
    data_element_t *key = NULL;
    data_element_t *field = NULL;
  CODE:
    RETVAL = NULL;
    if ((key = sr_element(aTHX_ cv, row_key, "row_key")) == NULL ||
        (field = sr_element(aTHX_ cv, new_field, "new_field")) == NULL)
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_set_field_by_key(table->handle, key->val, key->type, column_name, &field->val, field->type));
    }
    SR_DONE;
    XS_release_data_element_tPtr(key);
    XS_release_data_element_tPtr(field);
  OUTPUT:
    RETVAL

SV *
sr_set_fields_by_key(table_handle, row_key, column_names, values)
    SV *table_handle
    SV *row_key
    SV *column_names
    SV *values
  PREINIT:
    data_element_t *key = NULL;
    char_ptr_t *names = NULL;
    value_struct_t *v = NULL;
  CODE:
    RETVAL = NULL;
    if ((key = sr_element(aTHX_ cv, row_key, "row_key")) == NULL ||
        (v = XS_unpack_value_struct_tPtr(aTHX_ values)) == NULL ||
        !sr_names(aTHX_ cv, column_names, v->count, "values", &names))
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_set_fields_by_key(table->handle, key->val, key->type, names, v->values, v->types, v->count));
    }
    SR_DONE;
    XS_release_data_element_tPtr(key);
    XS_release_char_ptr_tPtr(names);
    XS_release_value_struct_tPtr(v);
  OUTPUT:
    RETVAL

SV *
sr_set_field_by_index(table_handle, row_index, column_name, new_field)
    SV *table_handle
    IV row_index
    char *column_name
    SV *new_field
  PREINIT:
    data_element_t *field = NULL;
  CODE:
    RETVAL = NULL;
    if ((field = sr_element(aTHX_ cv, new_field, "new_field")) == NULL)
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_set_field_by_index(table->handle, (int)row_index, column_name, &field->val, field->type));
    }
    SR_DONE;
    XS_release_data_element_tPtr(field);
  OUTPUT:
    RETVAL

SV *
sr_set_fields_by_index(table_handle, row_index, column_names, values)
    SV *table_handle
    IV row_index
    SV *column_names
    SV *values
  PREINIT:
    char_ptr_t *names = NULL;
    value_struct_t *v = NULL;
  CODE:
    RETVAL = NULL;
    if ((v = XS_unpack_value_struct_tPtr(aTHX_ values)) == NULL ||
        !sr_names(aTHX_ cv, column_names, v->count, "values", &names))
        goto done;
    {
        SR_HANDLE(table, table_handle, "table_handle");
        SR_CODE(sr_set_fields_by_index(table->handle, (int)row_index, names, v->values, v->types, v->count));
    }
    SR_DONE;
    XS_release_char_ptr_tPtr(names);
    XS_release_value_struct_tPtr(v);
  OUTPUT:
    RETVAL

SV *
sr_who_has_lock(tree_handle, table_name, result)
    SV *tree_handle
    char *table_name
    SV *result
  PREINIT:
    sr_owner_list_t *owners = NULL;
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, tree_handle, "tree_handle");
        SR_ANY(result, "result");
        SR_CODE(sr_who_has_lock(tree->handle, table_name, &owners));
        if (owners != NULL)
            sr_free_owner_list(owners);
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_lock_tables(...)
  PREINIT:
    int blocking;
    zt_uint64_t timeout;
    sr_opaque_handle_t *first = NULL;
    sr_opaque_handle_t *second = NULL;
    sr_opaque_handle_t *all = NULL;
    zt_uint32_t n1 = 0, n2 = 0;
    zt_uint64_t id;
    sr_perl_resource_id_t *lock;
  CODE:
    if (items < 3)
        croak_xs_usage(cv, "blocking_flag, timeout, lock_id, ...");
    RETVAL = NULL;
    blocking = (int)SvIV(ST(0));
    /* The time-out's digits (after white space) up to the first other character; none
     * gives 0. */
    {
        const char *t = SvPV_nolen(ST(1));
        timeout = 0;
        while (isSPACE(*t))
            ++t;
        for (; isDIGIT(*t); ++t)
            timeout = timeout * 10 + (zt_uint64_t)(*t - '0');
    }
    lock = (sr_perl_resource_id_t *)sr_object(aTHX_ cv, "sr_", ST(2), "lock_id", SR_K_RESOURCE_ID);
    if (lock == NULL)
        goto done;
    if (!sr_lock_list(aTHX_ items > 4 ? ST(4) : NULL, 1, &first, &n1) ||
        !sr_lock_list(aTHX_ items > 5 ? ST(5) : NULL, 0, &second, &n2))
        goto done;
    /* The interface takes one list of tables: the first, then the second. */
    if (n1 + n2 > 0) {
        all = (sr_opaque_handle_t *)PerlMem_malloc(sizeof(sr_opaque_handle_t) * (n1 + n2));
        if (all == NULL)
            goto done;
        if (n1 > 0)
            memcpy(all, first, sizeof(sr_opaque_handle_t) * n1);
        if (n2 > 0)
            memcpy(all + n1, second, sizeof(sr_opaque_handle_t) * n2);
    }
    memcpy(&id, lock->id, sizeof id);
    SR_CODE(sr_lock_tables(blocking, timeout, &id, all, n1 + n2));
    memcpy(lock->id, &id, sizeof id);
    SR_DONE;
    PerlMem_free(first);
    PerlMem_free(second);
    PerlMem_free(all);
  OUTPUT:
    RETVAL

SV *
sr_unlock_tables(lock_id)
    SV *lock_id
  PREINIT:
    zt_uint64_t id;
  CODE:
    RETVAL = NULL;
    {
        SR_OBJ(lock, sr_perl_resource_id_t, lock_id, "lock_id", SR_K_RESOURCE_ID);
        memcpy(&id, lock->id, sizeof id);
        SR_CODE(sr_unlock_tables(id));
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_dump_tree(TreeHandle)
    SV *TreeHandle
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(tree, TreeHandle, "TreeHandle");
        fflush(stdout);
        SR_CODE(sr_dump_tree(tree->handle));
        fflush(stdout);
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_dump_table(TableHandle)
    SV *TableHandle
  CODE:
    RETVAL = NULL;
    {
        SR_HANDLE(table, TableHandle, "TableHandle");
        fflush(stdout);
        SR_CODE(sr_dump_table(table->handle));
        fflush(stdout);
    }
    SR_DONE;
  OUTPUT:
    RETVAL

SV *
sr_server_acknowledge()
  CODE:
    RETVAL = newSViv(sr_server_acknowledge(0));
  OUTPUT:
    RETVAL

SV *
sr_putenv(value)
    char *value
  PREINIT:
    char *copy;
  CODE:
    /* The environment keeps the string itself: a copy of its own, never freed. */
    copy = strdup(value);
    if (copy == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv(putenv(copy));
  OUTPUT:
    RETVAL

MODULE = ZT::SR    PACKAGE = ZT::SR::tree_handle_t

SV *
new(CLASS)
    char *CLASS
  PREINIT:
    sr_perl_handle_t *h;
  CODE:
    if ((h = (sr_perl_handle_t *)sr_record_new(SR_K_HANDLE, sizeof *h)) == NULL) {
        warn("unable to malloc tree_handle_t");
        XSRETURN_UNDEF;
    }
    RETVAL = zt_perl_new_object(aTHX_ CLASS, h);
  OUTPUT:
    RETVAL

void
DESTROY(self)
    SV *self
  CODE:
    SR_DESTROY;

void
print(self)
    SV *self
  CODE:
    SR_SELF(h, sr_perl_handle_t, SR_K_HANDLE);
    printf("tree_handle_t is %ld   %#lx \n", (long)PTR2IV(h), (unsigned long)PTR2UV(h));
    printf("sr_tree_handle is %lld   %#llx\n", (long long)h->handle, (unsigned long long)h->handle);
    fflush(stdout);

MODULE = ZT::SR    PACKAGE = ZT::SR::table_handle_t

SV *
new(CLASS)
    char *CLASS
  PREINIT:
    sr_perl_handle_t *h;
  CODE:
    if ((h = (sr_perl_handle_t *)sr_record_new(SR_K_HANDLE, sizeof *h)) == NULL) {
        warn("unable to malloc table_handle_t");
        XSRETURN_UNDEF;
    }
    RETVAL = zt_perl_new_object(aTHX_ CLASS, h);
  OUTPUT:
    RETVAL

void
DESTROY(self)
    SV *self
  CODE:
    SR_DESTROY;

void
print(self)
    SV *self
  CODE:
    SR_SELF(h, sr_perl_handle_t, SR_K_HANDLE);
    printf("table_handle_t is %ld   %#lx \n", (long)PTR2IV(h), (unsigned long)PTR2UV(h));
    printf("sr_table_handle is %lld  %llu   %#llx\n", (long long)h->handle, (unsigned long long)h->handle,
           (unsigned long long)h->handle);
    fflush(stdout);

MODULE = ZT::SR    PACKAGE = ZT::SR::entry_metadata_t

SV *
new(CLASS)
    char *CLASS
  PREINIT:
    sr_perl_entries_t *e;
  CODE:
    if ((e = (sr_perl_entries_t *)sr_record_new(SR_K_ENTRIES, sizeof *e)) == NULL) {
        warn("unable to allocate entry_metatdata_t");
        XSRETURN_UNDEF;
    }
    RETVAL = zt_perl_new_object(aTHX_ CLASS, e);
  OUTPUT:
    RETVAL

void
DESTROY(self)
    SV *self
  CODE:
    SR_DESTROY;

SV *
get_array_count(self)
    SV *self
  CODE:
    SR_SELF(e, sr_perl_entries_t, SR_K_ENTRIES);
    RETVAL = newSVuv(e->count);
  OUTPUT:
    RETVAL

SV *
getName(self, index)
    SV *self
    IV index
  PREINIT:
    sr_entry_metadata_t *m;
  CODE:
    SR_SELF(e, sr_perl_entries_t, SR_K_ENTRIES);
    if ((m = sr_entry(aTHX_ cv, e, index)) == NULL || m->name == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSVpv(m->name, 0);
  OUTPUT:
    RETVAL

SV *
getType(self, index)
    SV *self
    IV index
  PREINIT:
    sr_entry_metadata_t *m;
  CODE:
    SR_SELF(e, sr_perl_entries_t, SR_K_ENTRIES);
    if ((m = sr_entry(aTHX_ cv, e, index)) == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSViv((IV)m->type);
  OUTPUT:
    RETVAL

SV *
getStorage(...)
  PREINIT:
    SV *self;
    IV index;
    sr_entry_metadata_t *m;
  CODE:
    if (items != 2)
        croak_xs_usage(cv, "self,index");
    self = ST(0);
    index = SvIV(ST(1));
    {
        SR_SELF(e, sr_perl_entries_t, SR_K_ENTRIES);
        if ((m = sr_entry(aTHX_ cv, e, index)) == NULL)
            XSRETURN_UNDEF;
    }
    RETVAL = newSViv((IV)m->storage);
  OUTPUT:
    RETVAL

MODULE = ZT::SR    PACKAGE = ZT::SR::table_metadata_t

SV *
new(CLASS)
    char *CLASS
  PREINIT:
    sr_perl_metadata_t *m;
  CODE:
    if ((m = (sr_perl_metadata_t *)sr_record_new(SR_K_METADATA, sizeof *m)) == NULL) {
        warn("unable to malloc table_metadata_t");
        XSRETURN_UNDEF;
    }
    m->metadata = &m->own;
    RETVAL = zt_perl_new_object(aTHX_ CLASS, m);
  OUTPUT:
    RETVAL

void
DESTROY(self)
    SV *self
  CODE:
    SR_DESTROY;

SV *
getName(self)
    SV *self
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    if (m->metadata->name == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSVpv(m->metadata->name, 0);
  OUTPUT:
    RETVAL

SV *
getNumRows(self)
    SV *self
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    RETVAL = newSViv((zt_int32_t)m->metadata->number_of_rows);
  OUTPUT:
    RETVAL

SV *
getNumColumns(self)
    SV *self
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    RETVAL = newSViv((zt_int32_t)m->metadata->number_of_columns);
  OUTPUT:
    RETVAL

SV *
getTblChgCtr(self)
    SV *self
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    /* The counter's low 32 bits, signed. */
    RETVAL = newSViv((zt_int32_t)(zt_uint32_t)(m->metadata->table_change_counter & 0xFFFFFFFFu));
  OUTPUT:
    RETVAL

SV *
getProperties(self)
    SV *self
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    RETVAL = newSViv(m->metadata->properties);
  OUTPUT:
    RETVAL

SV *
getColumnDefs(self)
    SV *self
  PREINIT:
    column_array_t borrowed;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    if (m->column_count == 0 || m->metadata->column_definitions == NULL)
        XSRETURN_UNDEF;
    /* The metadata's own definitions, read in place. */
    borrowed.columns = m->metadata->column_definitions;
    borrowed.count = m->column_count;
    RETVAL = newSV(0);
    XS_pack_column_array_tPtr(aTHX_ RETVAL, &borrowed);
  OUTPUT:
    RETVAL

SV *
getColumnList(self, size)
    SV *self
    IV size
  PREINIT:
    zt_uint32_t i;
  CODE:
    PERL_UNUSED_VAR(size);
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    RETVAL = newSVpvs("");
    for (i = 0; m->metadata->column_definitions != NULL && i < m->column_count; ++i)
        if (m->metadata->column_definitions[i].name != NULL)
            sv_catpvf(RETVAL, "%s ", m->metadata->column_definitions[i].name);
  OUTPUT:
    RETVAL

SV *
getColumnQualifier(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    c = sr_column(m, column_name);
    RETVAL = newSViv(c != NULL ? (IV)c->qualifier : 0);
  OUTPUT:
    RETVAL

SV *
getColumnType(self, column_name, column_type)
    SV *self
    char *column_name
    SV *column_type
  PREINIT:
    sr_column_t *c;
    IV type;
  CODE:
    type = SvIV(column_type);
    {
        SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
        c = sr_column(m, column_name);
    }
    sv_setiv(column_type, c != NULL ? (IV)c->type : type);
    SvSETMAGIC(column_type);
    RETVAL = newSViv(c != NULL ? 0 : 1);
  OUTPUT:
    RETVAL

SV *
getColumnProperties(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    c = sr_column(m, column_name);
    RETVAL = newSViv(c != NULL ? c->properties : 0);
  OUTPUT:
    RETVAL

SV *
getIntDefVal(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    c = sr_column(m, column_name);
    RETVAL = newSViv(c != NULL ? c->default_value.val_int32 : 0);
  OUTPUT:
    RETVAL

SV *
getUIntDefVal(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    c = sr_column(m, column_name);
    RETVAL = newSVuv(c != NULL ? c->default_value.val_uint32 : 0);
  OUTPUT:
    RETVAL

SV *
getLongDefVal(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    if ((c = sr_column(m, column_name)) == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSVpvf("%lld", (long long)c->default_value.val_int64);
  OUTPUT:
    RETVAL

SV *
getULongDefVal(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    if ((c = sr_column(m, column_name)) == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSVpvf("%llu", (unsigned long long)c->default_value.val_uint64);
  OUTPUT:
    RETVAL

SV *
getFloatDefVal(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    c = sr_column(m, column_name);
    RETVAL = newSVnv(c != NULL ? (NV)c->default_value.val_float32 : 0);
  OUTPUT:
    RETVAL

SV *
getDoubleDefVal(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    c = sr_column(m, column_name);
    RETVAL = newSVnv(c != NULL ? c->default_value.val_float64 : 0);
  OUTPUT:
    RETVAL

SV *
getBinLen(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    /* Not found, or a binary column without a default: 0; a column of another type
     * (whose default is no binary to follow): undef. */
    if ((c = sr_column(m, column_name)) != NULL && c->type != ZT_BINARY_PTR)
        XSRETURN_UNDEF;
    RETVAL = newSVuv(c != NULL && c->default_value.ptr_binary != NULL ? c->default_value.ptr_binary->length : 0);
  OUTPUT:
    RETVAL

SV *
getBinaryDefVal(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    if ((c = sr_pointer_default(m, column_name, ZT_BINARY_PTR)) == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSVpvn((const char *)c->default_value.ptr_binary->data, c->default_value.ptr_binary->length);
  OUTPUT:
    RETVAL

SV *
getStringDefVal(self, column_name)
    SV *self
    char *column_name
  PREINIT:
    sr_column_t *c;
  CODE:
    SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
    if ((c = sr_pointer_default(m, column_name, ZT_CHAR_PTR)) == NULL)
        XSRETURN_UNDEF;
    RETVAL = newSVpv(c->default_value.ptr_char, 0);
  OUTPUT:
    RETVAL

SV *
getRsrcHdlDefVal(self, column_name, handle)
    SV *self
    char *column_name
    SV *handle
  PREINIT:
    sr_column_t *c;
    const zt_resource_handle_t *h;
    char *own;
  CODE:
    own = savepv(SvPV_nolen(handle));
    SAVEFREEPV(own);
    {
        SR_SELF(m, sr_perl_metadata_t, SR_K_METADATA);
        c = sr_pointer_default(m, column_name, ZT_RSRC_HANDLE_PTR);
    }
    if (c != NULL) {
        h = c->default_value.ptr_rsrc_handle;
        sv_setpvf(handle, "\"0x%8.8lx 0x%8.8lx 0x%8.8lx 0x%8.8lx 0x%8.8lx\"", (unsigned long)h->header,
                  (unsigned long)h->id.id1, (unsigned long)h->id.id2, (unsigned long)h->id.id3,
                  (unsigned long)h->id.id4);
    } else {
        sv_setpv(handle, own);
    }
    SvSETMAGIC(handle);
    RETVAL = newSViv(c != NULL ? 0 : 1);
  OUTPUT:
    RETVAL

MODULE = ZT::SR    PACKAGE = ZT::SR::resource_id_t

SV *
new(CLASS)
    char *CLASS
  PREINIT:
    sr_perl_resource_id_t *r;
  CODE:
    if ((r = (sr_perl_resource_id_t *)sr_record_new(SR_K_RESOURCE_ID, sizeof *r)) == NULL) {
        warn("unable to malloc resource_id_t");
        XSRETURN_UNDEF;
    }
    r->id = &r->words;
    RETVAL = zt_perl_new_object(aTHX_ CLASS, r);
  OUTPUT:
    RETVAL

void
DESTROY(self)
    SV *self
  CODE:
    SR_DESTROY;

void
Entry(self, ...)
    SV *self
  PREINIT:
    AV *words;
    SV *arg;
    zt_uint32_t w[4];
    int i;
  PPCODE:
    SR_SELF(r, sr_perl_resource_id_t, SR_K_RESOURCE_ID);
    if (items == 1) {
        words = newAV();
        av_push(words, newSViv((IV)r->id->id1));
        av_push(words, newSViv((IV)r->id->id2));
        av_push(words, newSViv((IV)r->id->id3));
        av_push(words, newSViv((IV)r->id->id4));
        mXPUSHi(0);
        mXPUSHs(newRV_noinc((SV *)words));
        XSRETURN(2);
    }
    arg = ST(1);
    if (!SvROK(arg) || SvTYPE(SvRV(arg)) != SVt_PVAV) {
        warn("ZT::SR::resource_id_t: Not a valid RV value");
        XSRETURN_UNDEF;
    }
    /* Words missing from a shorter array are 0. */
    for (i = 0; i < 4; ++i) {
        SV **e = av_fetch((AV *)SvRV(arg), i, 0);
        w[i] = e != NULL ? (zt_uint32_t)SvIV(*e) : 0;
    }
    r->id->id1 = w[0];
    r->id->id2 = w[1];
    r->id->id3 = w[2];
    r->id->id4 = w[3];
    XSRETURN_IV(0);

// Placeholder bodies until the interface is built: every function answers SR_NOT_IMPLEMENTED.
#include <sr_api.h>

extern "C" int sr_open_tree(sr_opaque_handle_t *, zt_uint32_t, zt_uint64_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_close_tree(sr_opaque_handle_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_mount_transient(sr_opaque_handle_t, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_mount_persistent(sr_opaque_handle_t, const char *, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_mount_local(sr_opaque_handle_t, const char *, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_mount_local_tree(sr_opaque_handle_t, const char *, const char *, int)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_unmount_directory(sr_opaque_handle_t, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_create_directory(sr_opaque_handle_t, const char *, sr_storage_t, int)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_delete_directory(sr_opaque_handle_t, const char *, int)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_change_current_directory(sr_opaque_handle_t, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_get_current_directory(sr_opaque_handle_t, char **)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_is_in_directory(sr_opaque_handle_t, const char *, const char *, sr_entry_t *, sr_storage_t *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_get_directory_list(sr_opaque_handle_t, const char *, int, sr_entry_metadata_t **, zt_int32_t *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_free_directory_list(sr_entry_metadata_t *, zt_int32_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_move_entry(sr_opaque_handle_t, const char *, const char *, zt_uint8_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_copy_entry(sr_opaque_handle_t, const char *, const char *, zt_uint8_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_open_table(sr_opaque_handle_t, const char *, int, sr_opaque_handle_t *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_close_table(sr_opaque_handle_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_create_table(sr_opaque_handle_t, const char *, sr_column_t *, zt_uint32_t, sr_opaque_handle_t *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_delete_table(sr_opaque_handle_t, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_move_table(sr_opaque_handle_t, const char *, zt_uint8_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_copy_table(sr_opaque_handle_t, const char *, zt_uint8_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_merge_table(sr_opaque_handle_t, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_add_columns(sr_opaque_handle_t, sr_column_t *, zt_uint32_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_delete_columns(sr_opaque_handle_t, char **, zt_uint32_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_change_default_value(sr_opaque_handle_t, const char *, zt_value_t, zt_data_type_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_change_column_name(sr_opaque_handle_t, const char *, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_add_row(sr_opaque_handle_t, char **, zt_value_t **, zt_data_type_t *, zt_uint32_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_delete_rows(sr_opaque_handle_t, const char *, ...)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_get_table_metadata(sr_opaque_handle_t, int, sr_table_metadata_t **)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_free_table_metadata(sr_table_metadata_t *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_select(sr_opaque_handle_t, char **, zt_uint32_t, sr_opaque_handle_t *, const char *, ...)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_get_field_by_key(sr_opaque_handle_t, zt_value_t, zt_data_type_t, const char *, zt_value_t *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_get_fields_by_key(sr_opaque_handle_t, zt_value_t, zt_data_type_t, char **, zt_value_t **, zt_uint32_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_get_field_by_index(sr_opaque_handle_t, int, const char *, zt_value_t *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_get_fields_by_index(sr_opaque_handle_t, int, char **, zt_value_t **, zt_uint32_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_set_field_by_key(sr_opaque_handle_t, zt_value_t, zt_data_type_t, const char *, zt_value_t *, zt_data_type_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_set_fields_by_key(sr_opaque_handle_t, zt_value_t, zt_data_type_t, char **, zt_value_t **, zt_data_type_t *, zt_uint32_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_set_field_by_index(sr_opaque_handle_t, int, const char *, zt_value_t *, zt_data_type_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_set_fields_by_index(sr_opaque_handle_t, int, char **, zt_value_t **, zt_data_type_t *, zt_uint32_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_dump_table(sr_opaque_handle_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_dump_tree(sr_opaque_handle_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_dump_nested_tree(sr_opaque_handle_t, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_begin_transaction(sr_opaque_handle_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_commit_transaction(sr_opaque_handle_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_cancel_transaction(sr_opaque_handle_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_mount_directory(sr_opaque_handle_t, const char *, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_mount_global_tree(sr_opaque_handle_t, const char *, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_lock_tables(int, zt_uint64_t, zt_uint64_t *, sr_opaque_handle_t *, zt_uint32_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_unlock_tables(zt_uint64_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_who_has_lock(sr_opaque_handle_t, const char *, sr_owner_list_t **)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_free_owner_list(sr_owner_list_t *)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_server_acknowledge(sr_opaque_handle_t)
{
    return SR_NOT_IMPLEMENTED;
}

extern "C" int sr_join(sr_opaque_handle_t, const char *, char **, zt_uint32_t, sr_opaque_handle_t, const char *, char **, zt_uint32_t, const char *, sr_opaque_handle_t *, const char *)
{
    return SR_NOT_IMPLEMENTED;
}

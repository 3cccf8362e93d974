// The sr_* functions: each checks its arguments in order, turns its handles into live
// handle objects (an unknown number gives SR_INVALID_HANDLE), calls one engine
// operation and returns its code. Every exception stops here and becomes a code.
#include <cstdarg>
#include <cstring>
#include <new>

#include <SRTransaction.h>

#include "sr_api_deferred.h"
#include "sr_handles.h"

using sr_api::ForkLock;
using sr_api::Handles;
using sr_api::TableHandle;
using sr_api::TreeHandle;

namespace {

// Runs an engine call and turns whatever it throws into a code, with *out (when given)
// set to 0: the engine's exceptions give their own code, except its cache misses, which
// carry 0 and would read as success; the caches reached from here hold tables.
template <typename F> int Run(F &&call, sr_opaque_handle_t *out = nullptr) noexcept
{
    int code;
    try {
        return call();
    } catch (const SRException &e) {
        code = e.code() != 0 ? e.code() : SR_NO_TABLE;
    } catch (const std::bad_alloc &) {
        code = SR_CANNOT_MALLOC;
    } catch (...) {
        code = sr_code::kInternal;
    }
    if (out)
        *out = 0;
    return code;
}

// Runs `call` with the live tree handle, or gives SR_INVALID_HANDLE.
template <typename F> int WithTree(sr_opaque_handle_t id, F &&call) noexcept
{
    return Run([&] {
        std::shared_ptr<TreeHandle> tree = Handles::Tree(id);
        return tree ? call(*tree) : SR_INVALID_HANDLE;
    });
}

template <typename F> int WithTable(sr_opaque_handle_t id, F &&call) noexcept
{
    return Run([&] {
        std::shared_ptr<TableHandle> table = Handles::Table(id);
        return table ? call(*table) : SR_INVALID_HANDLE;
    });
}

// The mounted tree that holds an absolute path, and the path inside it; throws when no
// mount covers it. The mount list is read under the tree's lock.
SRReference<SRTree> MountedTree(SRTree &tree, const SRString &path, SRString &rest)
{
    SRResource::ReadOperation read(&tree);
    return tree.nestedTree(path, rest);
}

int Split(const char *path, SRString &parent, SRString &last)
{
    SRPath parsed{SRString(path)};
    parsed.parse();
    parent = parsed.parent();
    last = parsed.last();
    return 0;
}

int Mount(sr_opaque_handle_t tree, const char *directory_name, const char *fs_directory_name)
{
    return WithTree(tree, [&](TreeHandle &t) {
        SRString parent, last;
        Split(directory_name, parent, last);
        return t.tree()->nestPersistentTree(parent, last, SRString(fs_directory_name), 1);
    });
}

int CopyEntry(sr_opaque_handle_t tree, const char *source, const char *target, unsigned char move,
              zt_uint8_t overwrite)
{
    ForkLock lock;
    return WithTree(tree, [&](TreeHandle &t) {
        if (!source || !target)
            return SR_INVALID_PATHNAME;
        return t.tree()->copyResources(SRString(source), SRString(target), move, overwrite);
    });
}

int CopyTable(sr_opaque_handle_t table, const char *target, unsigned char move, zt_uint8_t overwrite)
{
    ForkLock lock;
    return WithTable(table, [&](TableHandle &t) {
        if (!target)
            return SR_INVALID_PATHNAME;
        return t.tree()->copyTable(t.table(), SRString(target), move, overwrite);
    });
}

struct EntryKind {
    sr_entry_t type;
    sr_storage_t storage;
};

EntryKind KindOf(sr_entry_list_t answer)
{
    switch (answer) {
    case SR_PERSISTENT_TABLE:
        return {SR_TABLE, SR_PERSISTENT};
    case SR_TRANSIENT_TABLE:
        return {SR_TABLE, SR_TRANSIENT};
    case SR_PERSISTENT_DIRECTORY:
        return {SR_DIRECTORY, SR_PERSISTENT};
    case SR_TRANSIENT_DIRECTORY:
        return {SR_DIRECTORY, SR_TRANSIENT};
    default:
        return {SR_UNKNOWN_ENTRY, SR_UNKNOWN_STORAGE};
    }
}

void Clear(sr_opaque_handle_t *out)
{
    if (out)
        *out = 0;
}

} // namespace

// ---- Trees ------------------------------------------------------------------------------

extern "C" int sr_open_tree(sr_opaque_handle_t *tree_handle, zt_uint32_t, zt_uint64_t)
{
    if (!tree_handle)
        return SR_NULL_POINTER;
    return Run(
        [&] {
            SRReference<SRTree> tree = Handles::NestedTree(Handles::TreeName());
            *tree_handle = Handles::Add(std::make_shared<TreeHandle>(tree), 0);
            return SR_SUCCESS;
        },
        tree_handle);
}

extern "C" int sr_close_tree(sr_opaque_handle_t tree_handle)
{
    Run([&] {
        if (Handles::Tree(tree_handle))
            Handles::Remove(tree_handle);
        return SR_SUCCESS;
    });
    return SR_SUCCESS;
}

extern "C" int sr_mount_transient(sr_opaque_handle_t tree_handle, const char *directory_name)
{
    return WithTree(tree_handle, [&](TreeHandle &t) {
        SRString parent, last;
        Split(directory_name, parent, last);
        return t.tree()->nestTransientTree(parent, last);
    });
}

extern "C" int sr_mount_persistent(sr_opaque_handle_t tree_handle, const char *directory_name,
                                   const char *fs_directory_name)
{
    return Mount(tree_handle, directory_name, fs_directory_name);
}

extern "C" int sr_mount_local(sr_opaque_handle_t tree_handle, const char *directory_name,
                              const char *fs_directory_name)
{
    return Mount(tree_handle, directory_name, fs_directory_name);
}

extern "C" int sr_mount_local_tree(sr_opaque_handle_t tree_handle, const char *directory_name,
                                   const char *fs_directory_name, int)
{
    return Mount(tree_handle, directory_name, fs_directory_name);
}

extern "C" int sr_unmount_directory(sr_opaque_handle_t tree_handle, const char *directory_name)
{
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!directory_name)
            return SR_INVALID_PATHNAME;
        return t.tree()->unnestTree(SRString(directory_name));
    });
}

// ---- Directories ------------------------------------------------------------------------

extern "C" int sr_create_directory(sr_opaque_handle_t tree_handle, const char *directory_name, sr_storage_t,
                                   int force)
{
    ForkLock lock;
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!directory_name)
            return SR_INVALID_PATHNAME;
        return t.tree()->createDirectory(SRString(directory_name), force);
    });
}

extern "C" int sr_delete_directory(sr_opaque_handle_t tree_handle, const char *directory_name, int recursive)
{
    ForkLock lock;
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!directory_name)
            return SR_INVALID_PATHNAME;
        return t.tree()->deleteDirectory(SRString(directory_name), recursive);
    });
}

extern "C" int sr_change_current_directory(sr_opaque_handle_t tree_handle, const char *directory_name)
{
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!directory_name)
            return SR_NULL_POINTER;
        return t.tree()->changeCurrentDirectory(SRString(directory_name));
    });
}

extern "C" int sr_get_current_directory(sr_opaque_handle_t tree_handle, char **directory_name)
{
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!directory_name)
            return SR_NULL_POINTER;
        SRString current = t.tree()->getCurrentDirectory();
        char *copy = strdup(current);
        if (!copy)
            return SR_CANNOT_MALLOC;
        *directory_name = copy;
        return SR_SUCCESS;
    });
}

extern "C" int sr_is_in_directory(sr_opaque_handle_t tree_handle, const char *directory_name,
                                  const char *entry_name, sr_entry_t *entry_type, sr_storage_t *entry_storage)
{
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!directory_name || !entry_type || !entry_storage)
            return SR_NULL_POINTER;
        sr_entry_list_t answer = SR_UNKNOWN_ENTRY_LIST;
        int rc = t.tree()->isInDirectory(SRString(directory_name), SRString(entry_name), &answer);
        if (rc != 0)
            return rc;
        const EntryKind kind = KindOf(answer);
        *entry_type = kind.type;
        *entry_storage = kind.storage;
        return SR_SUCCESS;
    });
}

extern "C" int sr_get_directory_list(sr_opaque_handle_t tree_handle, const char *directory_name, int recursive,
                                     sr_entry_metadata_t **entries, zt_int32_t *count)
{
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!directory_name || !entries || !count)
            return SR_NULL_POINTER;
        sr_directory_list_t listing{0, nullptr};
        int rc = t.tree()->listDirectory(SRString(directory_name), &listing, static_cast<unsigned int>(recursive));
        if (rc != 0)
            return rc;
        *entries = listing.list;
        *count = static_cast<zt_int32_t>(listing.length);
        return SR_SUCCESS;
    });
}

extern "C" int sr_free_directory_list(sr_entry_metadata_t *entries, zt_int32_t count)
{
    if (!entries)
        return SR_NULL_POINTER;
    // A negative count frees the array alone rather than reading past it.
    sr_directory_list_t listing{count > 0 ? static_cast<zt_uint32_t>(count) : 0, entries};
    return SRLocalTree::FreeDirectoryList(&listing, 0);
}

extern "C" int sr_move_entry(sr_opaque_handle_t tree_handle, const char *source_entry_name,
                             const char *target_entry_name, zt_uint8_t overwrite)
{
    return CopyEntry(tree_handle, source_entry_name, target_entry_name, 1, overwrite);
}

extern "C" int sr_copy_entry(sr_opaque_handle_t tree_handle, const char *source_entry_name,
                             const char *target_entry_name, zt_uint8_t overwrite)
{
    return CopyEntry(tree_handle, source_entry_name, target_entry_name, 0, overwrite);
}

// ---- Tables -----------------------------------------------------------------------------

extern "C" int sr_open_table(sr_opaque_handle_t tree_handle, const char *table_name, int mode,
                             sr_opaque_handle_t *result_table_handle)
{
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!table_name)
            return SR_INVALID_PATHNAME;
        if (!result_table_handle)
            return SR_NULL_POINTER;
        if (mode < 0 || mode > 7)
            return SR_INVALID_MODE;
        return Run(
            [&] {
                SRReference<SRTable> table = t.tree()->tableReference(SRString(table_name));
                *result_table_handle = Handles::Add(std::make_shared<TableHandle>(table, t.tree()), t.id_);
                return SR_SUCCESS;
            },
            result_table_handle);
    });
}

extern "C" int sr_close_table(sr_opaque_handle_t table_handle)
{
    Run([&] {
        if (Handles::Table(table_handle))
            Handles::Remove(table_handle);
        return SR_SUCCESS;
    });
    return SR_SUCCESS;
}

extern "C" int sr_create_table(sr_opaque_handle_t tree_handle, const char *table_name, sr_column_t *columns,
                               zt_uint32_t count, sr_opaque_handle_t *result_table_handle)
{
    ForkLock lock;
    std::shared_ptr<TreeHandle> t = Handles::Tree(tree_handle);
    if (!t || !table_name) {
        Clear(result_table_handle);
        return t ? SR_INVALID_PATHNAME : SR_INVALID_HANDLE;
    }
    if (!result_table_handle)
        return SR_NULL_POINTER;
    return Run(
        [&] {
            SRReference<SRTable> table = t->tree()->createTable(SRString(table_name), columns, count);
            *result_table_handle = Handles::Add(std::make_shared<TableHandle>(table, t->tree()), t->id_);
            return SR_SUCCESS;
        },
        result_table_handle);
}

extern "C" int sr_delete_table(sr_opaque_handle_t tree_handle, const char *table_name)
{
    ForkLock lock;
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!table_name)
            return SR_INVALID_PATHNAME;
        SRTree &tree = *t.tree();
        int rc = tree.deleteTable(SRString(table_name));
        if (rc != 0)
            return rc;
        // The handles on the deleted table opened through this tree handle go with it;
        // a table of that name in another tree keeps its handles.
        SRString path = tree.absolutePath(SRString(table_name)), rest;
        SRReference<SRTree> mounted;
        try {
            mounted = MountedTree(tree, path, rest);
        } catch (...) {
            mounted = SRReference<SRTree>();
        }
        if (mounted)
            Handles::RemoveTables(t.id_, rest, mounted.object());
        else
            Handles::RemoveTables(t.id_, path, &tree);
        return SR_SUCCESS;
    });
}

extern "C" int sr_move_table(sr_opaque_handle_t table_handle, const char *target_table_name, zt_uint8_t overwrite)
{
    return CopyTable(table_handle, target_table_name, 1, overwrite);
}

extern "C" int sr_copy_table(sr_opaque_handle_t table_handle, const char *target_table_name, zt_uint8_t overwrite)
{
    return CopyTable(table_handle, target_table_name, 0, overwrite);
}

extern "C" int sr_merge_table(sr_opaque_handle_t table_handle, const char *source_table_name)
{
    ForkLock lock;
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!source_table_name)
            return SR_INVALID_PATHNAME;
        SRTree &tree = *t.tree();
        try {
            SRString path = tree.absolutePath(SRString(source_table_name));
            SRReference<SRTable> source;
            try {
                SRString rest;
                source = MountedTree(tree, path, rest)->tableReference(rest);
            } catch (...) {
                source = tree.tableReference(path);
            }
            // The engine merges the table it is called on into the one it is given.
            return source->mergeTable(t.table());
        } catch (const SRException &) {
            return SR_NO_TABLE;
        }
    });
}

extern "C" int sr_add_columns(sr_opaque_handle_t table_handle, sr_column_t *new_columns, zt_uint32_t count)
{
    ForkLock lock;
    return WithTable(table_handle, [&](TableHandle &t) { return t.table()->addColumns(new_columns, count); });
}

extern "C" int sr_delete_columns(sr_opaque_handle_t table_handle, char **column_names, zt_uint32_t array_count)
{
    ForkLock lock;
    return WithTable(table_handle,
                     [&](TableHandle &t) { return t.table()->deleteColumns(column_names, array_count); });
}

extern "C" int sr_change_default_value(sr_opaque_handle_t table_handle, const char *column_name,
                                       zt_value_t new_value, zt_data_type_t type)
{
    ForkLock lock;
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!column_name)
            return SR_NULL_POINTER;
        return t.table()->setColumnDefaultValue(SRString(column_name), new_value, type);
    });
}

extern "C" int sr_change_column_name(sr_opaque_handle_t table_handle, const char *column_name, const char *new_name)
{
    ForkLock lock;
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!column_name || !new_name)
            return SR_NULL_POINTER;
        return t.table()->changeColumnName(SRString(column_name), SRString(new_name));
    });
}

extern "C" int sr_add_row(sr_opaque_handle_t table_handle, char **column_names, zt_value_t **values,
                          zt_data_type_t *types, zt_uint32_t count)
{
    ForkLock lock;
    return WithTable(table_handle,
                     [&](TableHandle &t) { return t.table()->addRow(column_names, values, count, types); });
}

extern "C" int sr_delete_rows(sr_opaque_handle_t table_handle, const char *selection_string, ...)
{
    ForkLock lock;
    va_list args;
    va_start(args, selection_string);
    int rc = WithTable(table_handle, [&](TableHandle &t) {
        return t.table()->deleteRowsVaList(const_cast<char *>(selection_string), &args);
    });
    va_end(args);
    return rc;
}

extern "C" int sr_get_table_metadata(sr_opaque_handle_t table_handle, int all_metadata,
                                     sr_table_metadata_t **metadata)
{
    return WithTable(table_handle,
                     [&](TableHandle &t) { return t.table()->getTableMetadata(all_metadata, metadata); });
}

extern "C" int sr_free_table_metadata(sr_table_metadata_t *metadata)
{
    if (!metadata)
        return SR_NULL_POINTER;
    SRTable::FreeTableMetadata(metadata);
    return SR_SUCCESS;
}

extern "C" int sr_select(sr_opaque_handle_t table_handle, char **column_names, zt_uint32_t array_count,
                         sr_opaque_handle_t *result_table_handle, const char *selection_string, ...)
{
    std::shared_ptr<TableHandle> t = Handles::Table(table_handle);
    if (!t) {
        Clear(result_table_handle);
        return SR_INVALID_HANDLE;
    }
    if (!result_table_handle)
        return SR_NULL_POINTER;
    *result_table_handle = 0;
    va_list args;
    va_start(args, selection_string);
    int rc = Run(
        [&] {
            SRReference<SRTable> result = t->table()->selectVaList(column_names, array_count,
                                                                   const_cast<char *>(selection_string), &args);
            // The result belongs to the registry handle: it outlives the tree's closing.
            *result_table_handle = Handles::Add(std::make_shared<TableHandle>(result, t->tree()), 0);
            return SR_SUCCESS;
        },
        result_table_handle);
    va_end(args);
    return rc;
}

// ---- Fields -----------------------------------------------------------------------------

extern "C" int sr_get_field_by_key(sr_opaque_handle_t table_handle, zt_value_t row_key, zt_data_type_t key_type,
                                   const char *column_name, zt_value_t *result)
{
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!column_name)
            return SR_NULL_POINTER;
        return t.table()->getFieldByKey(row_key, SRString(column_name), result, key_type);
    });
}

extern "C" int sr_get_fields_by_key(sr_opaque_handle_t table_handle, zt_value_t row_key, zt_data_type_t key_type,
                                    char **column_names, zt_value_t **result, zt_uint32_t count)
{
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!column_names)
            return SR_NULL_POINTER;
        return t.table()->getFieldsByKey(row_key, column_names, count, result, key_type);
    });
}

extern "C" int sr_get_field_by_index(sr_opaque_handle_t table_handle, int row_index, const char *column_name,
                                     zt_value_t *result)
{
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!column_name)
            return SR_NULL_POINTER;
        return t.table()->getFieldByIndex(row_index, SRString(column_name), result);
    });
}

extern "C" int sr_get_fields_by_index(sr_opaque_handle_t table_handle, int row_index, char **column_names,
                                      zt_value_t **result, zt_uint32_t count)
{
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!column_names)
            return SR_NULL_POINTER;
        return t.table()->getFieldsByIndex(row_index, column_names, count, result);
    });
}

extern "C" int sr_set_field_by_key(sr_opaque_handle_t table_handle, zt_value_t row_key, zt_data_type_t key_type,
                                   const char *column_name, zt_value_t *new_field, zt_data_type_t type)
{
    ForkLock lock;
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!column_name)
            return SR_NULL_POINTER;
        return t.table()->setFieldByKey(row_key, SRString(column_name), new_field, key_type, type);
    });
}

extern "C" int sr_set_fields_by_key(sr_opaque_handle_t table_handle, zt_value_t row_key, zt_data_type_t key_type,
                                    char **column_names, zt_value_t **values, zt_data_type_t *types,
                                    zt_uint32_t count)
{
    ForkLock lock;
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!column_names)
            return SR_NULL_POINTER;
        return t.table()->setFieldsByKey(row_key, column_names, count, values, key_type, types);
    });
}

extern "C" int sr_set_field_by_index(sr_opaque_handle_t table_handle, int row_index, const char *column_name,
                                     zt_value_t *new_field, zt_data_type_t type)
{
    ForkLock lock;
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!column_name)
            return SR_NULL_POINTER;
        return t.table()->setFieldByIndex(row_index, SRString(column_name), new_field, type);
    });
}

extern "C" int sr_set_fields_by_index(sr_opaque_handle_t table_handle, int row_index, char **column_names,
                                      zt_value_t **values, zt_data_type_t *types, zt_uint32_t count)
{
    ForkLock lock;
    return WithTable(table_handle, [&](TableHandle &t) {
        if (!column_names)
            return SR_NULL_POINTER;
        return t.table()->setFieldsByIndex(row_index, column_names, count, values, types);
    });
}

// ---- Diagnostics ------------------------------------------------------------------------

extern "C" int sr_dump_table(sr_opaque_handle_t table_handle)
{
    return WithTable(table_handle, [&](TableHandle &t) { return t.table()->dump(); });
}

extern "C" int sr_dump_tree(sr_opaque_handle_t tree_handle)
{
    return WithTree(tree_handle, [&](TreeHandle &t) { return t.tree()->dump(); });
}

extern "C" int sr_dump_nested_tree(sr_opaque_handle_t tree_handle, const char *path)
{
    constexpr int kNotNested = 36;
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!path)
            return SR_NULL_POINTER;
        try {
            SRString rest;
            MountedTree(*t.tree(), t.tree()->absolutePath(SRString(path)), rest)->dump();
        } catch (...) {
            return kNotNested;
        }
        return SR_SUCCESS;
    });
}

// ---- Not implemented --------------------------------------------------------------------

extern "C" int sr_begin_transaction(sr_opaque_handle_t) { return SR_NOT_IMPLEMENTED; }
extern "C" int sr_commit_transaction(sr_opaque_handle_t) { return SR_NOT_IMPLEMENTED; }
extern "C" int sr_cancel_transaction(sr_opaque_handle_t) { return SR_NOT_IMPLEMENTED; }

extern "C" int sr_mount_directory(sr_opaque_handle_t, const char *, const char *) { return SR_NOT_IMPLEMENTED; }
extern "C" int sr_mount_global_tree(sr_opaque_handle_t, const char *, const char *) { return SR_NOT_IMPLEMENTED; }

extern "C" int sr_lock_tables(int, zt_uint64_t, zt_uint64_t *, sr_opaque_handle_t *, zt_uint32_t)
{
    return SR_NOT_IMPLEMENTED;
}
extern "C" int sr_unlock_tables(zt_uint64_t) { return SR_NOT_IMPLEMENTED; }
extern "C" int sr_who_has_lock(sr_opaque_handle_t, const char *, sr_owner_list_t **) { return SR_NOT_IMPLEMENTED; }
extern "C" int sr_free_owner_list(sr_owner_list_t *) { return SR_NOT_IMPLEMENTED; }
extern "C" int sr_server_acknowledge(sr_opaque_handle_t) { return SR_NOT_IMPLEMENTED; }

extern "C" int sr_join(sr_opaque_handle_t, const char *, char **, zt_uint32_t, sr_opaque_handle_t, const char *,
                       char **, zt_uint32_t, const char *, sr_opaque_handle_t *, const char *)
{
    ForkLock lock; // a join would change a tree: it serialises with the changes
    return SR_NOT_IMPLEMENTED;
}

// ---- Deferred durability (sr_api_deferred.h) -------------------------------------------

namespace {

// The file set of a table handle's table, under the table's write lock; f gets null for
// a table without one.
template <typename F> int WithFileSet(sr_opaque_handle_t table_handle, F &&f) noexcept
{
    return WithTable(table_handle, [&](TableHandle &t) {
        SRTable *table = t.table().object();
        auto *local = dynamic_cast<SRLocalTable *>(table);
        int rc = table->lockWrite(0);
        if (rc != 0)
            return rc;
        try {
            rc = f(local ? local->tableData()->tableMaps() : nullptr);
        } catch (...) {
            table->unlockWrite();
            throw;
        }
        table->unlockWrite();
        return rc;
    });
}

} // namespace

extern "C" int zt_sr_defer_table_syncs(sr_opaque_handle_t table_handle, int defer)
{
    return WithFileSet(table_handle, [&](SRTableMaps *maps) {
        if (maps)
            maps->deferSyncs(defer != 0);
        return 0;
    });
}

extern "C" int zt_sr_write_table_in_place(sr_opaque_handle_t table_handle)
{
    return WithFileSet(table_handle,
                       [&](SRTableMaps *maps) { return maps && maps->writeInPlace() ? 0 : SR_INVALID_OP; });
}

extern "C" int zt_sr_copy_entry_deferred(sr_opaque_handle_t tree_handle, const char *source_entry_name,
                                         const char *target_entry_name, zt_uint8_t overwrite)
{
    SRTableMaps::DeferredCreation deferred;
    return CopyEntry(tree_handle, source_entry_name, target_entry_name, 0, overwrite);
}

extern "C" int zt_sr_create_table_deferred(sr_opaque_handle_t tree_handle, const char *table_name,
                                           sr_column_t *columns, zt_uint32_t number_of_columns,
                                           sr_opaque_handle_t *table_handle)
{
    SRTableMaps::DeferredCreation deferred;
    return sr_create_table(tree_handle, table_name, columns, number_of_columns, table_handle);
}

extern "C" int zt_sr_remove_unnamed_files(sr_opaque_handle_t tree_handle, const char *entry_name)
{
    ForkLock lock;
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!entry_name)
            return SR_INVALID_PATHNAME;
        SRTree *tree = t.tree().object();
        SRReference<SRTree> mounted;
        if (dynamic_cast<SRNestedTree *>(tree)) {
            try {
                SRString rest;
                mounted = MountedTree(*tree, entry_name, rest);
            } catch (const SRNestedTree::PathNotNested &) {
                return SR_ILLEGAL_OPERATION;
            }
            tree = mounted.object();
        }
        auto *local = dynamic_cast<SRLocalTree *>(tree);
        return local ? local->removeUnnamedFiles() : SR_ILLEGAL_OPERATION;
    });
}

extern "C" int zt_sr_install_table_files(sr_opaque_handle_t tree_handle, const char *source_entry_name,
                                         const char *target_entry_name)
{
    ForkLock lock;
    return WithTree(tree_handle, [&](TreeHandle &t) {
        if (!source_entry_name || !target_entry_name)
            return SR_INVALID_PATHNAME;
        SRTree *tree = t.tree().object();
        SRString from(source_entry_name), to(target_entry_name);
        SRReference<SRTree> fromTree, toTree;
        if (dynamic_cast<SRNestedTree *>(tree)) {
            try {
                SRString fromRest, toRest;
                fromTree = MountedTree(*tree, from, fromRest);
                toTree = MountedTree(*tree, to, toRest);
                from = fromRest;
                to = toRest;
            } catch (const SRNestedTree::PathNotNested &) {
                return SR_ILLEGAL_OPERATION;
            }
            if (fromTree.object() != toTree.object())
                return SR_ILLEGAL_OPERATION;
            tree = fromTree.object();
        }
        auto *local = dynamic_cast<SRLocalTree *>(tree);
        return local ? local->installTableFiles(from, to) : SR_ILLEGAL_OPERATION;
    });
}

namespace {
thread_local SRHeldChanges *heldChanges = nullptr;
}

extern "C" int zt_sr_run_held(int (*fn)(void *), void *arg)
{
    SRHeldChanges held;
    SRHeldChanges *outer = heldChanges;
    heldChanges = &held;
    int rc;
    try {
        rc = fn(arg);
    } catch (...) {
        heldChanges = outer;
        throw; // the held tables roll back with the scope
    }
    heldChanges = outer;
    if (rc != 0) {
        held.end(false);
        return rc;
    }
    return held.end(true);
}

extern "C" int zt_sr_hold_table(sr_opaque_handle_t table_handle)
{
    if (!heldChanges)
        return SR_INVALID_OP;
    return WithTable(table_handle, [&](TableHandle &t) { return heldChanges->hold(t.table()); });
}

extern "C" int zt_sr_sync_table(sr_opaque_handle_t table_handle)
{
    return WithFileSet(table_handle, [&](SRTableMaps *maps) { return maps ? maps->syncDeferred() : 0; });
}

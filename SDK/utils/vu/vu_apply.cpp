// Applying an update buffer to temporary copies, then committing or aborting it.
//
// Apply decodes and checks the whole buffer before it touches anything, so a damaged
// or hostile buffer fails with nothing written; any later failure discards the copies
// (settling) and leaves the committed objects and the version file alone. The changes
// to a temporary table are not synced one by one: the table is made durable once, when
// the apply has made all of them. Commit writes its intent record, moves the copies into
// place object by object, then replaces the version file and removes the record; a
// process killed in between is rolled forward by the next vu_init_1 (vu_intent.cpp), or
// back when the record was not yet whole.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include <cu_error.h>
#include <sr_api_deferred.h>

#include "vu_internal.h"

using namespace zt::vu;

namespace {

// Callback id of each record kind.
int callback_id(uint32_t kind)
{
    switch (kind) {
    case kReplaceFile: return VU_CB_REPLACE_FILE;
    case kAddRow: return VU_CB_ADD_ROW;
    case kSetByKey: return VU_CB_SET_ROW_KEY;
    case kSetByIndex: return VU_CB_SET_ROW_INDEX;
    case kDeleteRows: return VU_CB_DELETE_ROWS;
    case kReplaceTable: return VU_CB_REPLACE_TABLE;
    default: return 0;
    }
}

int set_callbacks(vu_handle_t h, Phase phase, zt_uint32_t count, va_list ap)
{
    if (!h)
        return null_handle();
    for (zt_uint32_t k = 0; k < count; ++k) {
        int id = va_arg(ap, int);
        vu_callback_t fn = va_arg(ap, vu_callback_t);
        void *arg = va_arg(ap, void *);
        if (id < 1 || id > 6)
            return raise(VU_E_CALLBACK_ID, M_CALLBACK_ID, id);
        h->callbacks[phase][id] = {fn, arg};
    }
    return ok();
}

int call(const Callback &cb, Phase phase, vu_context *h, Change &c, sr_opaque_handle_t temporary)
{
    const char *name = h->image.entries[c.object].path.c_str();
    Columns &cols = c.columns;
    auto count = static_cast<zt_uint32_t>(cols.names.size());
    switch (c.kind) {
    case kReplaceFile:
        return reinterpret_cast<vu_rep_file_cb_t>(cb.fn)(cb.arg, name, c.contents, c.size, c.saved);
    case kAddRow:
        return reinterpret_cast<vu_add_row_cb_t>(cb.fn)(cb.arg, name, cols.names.data(),
                                                         c.row.pointers.data(), cols.types.data(),
                                                         count, c.saved);
    case kSetByKey:
        return reinterpret_cast<vu_set_row_key_cb_t>(cb.fn)(cb.arg, name, c.key, c.key_type,
                                                             cols.names.data(), c.row.pointers.data(),
                                                             cols.types.data(), count, c.saved);
    case kSetByIndex:
        return reinterpret_cast<vu_set_row_index_cb_t>(cb.fn)(cb.arg, name, c.row_index,
                                                               cols.names.data(), c.row.pointers.data(),
                                                               cols.types.data(), count, c.saved);
    case kDeleteRows:
        return reinterpret_cast<vu_del_row_cb_t>(cb.fn)(cb.arg, name, c.selection, c.saved);
    case kReplaceTable:
        if (phase == kApply)
            return reinterpret_cast<vu_apply_rep_table_cb_t>(cb.fn)(cb.arg, temporary, c.saved);
        return reinterpret_cast<vu_rep_table_cb_t>(cb.fn)(cb.arg, name, c.saved);
    default:
        return 0;
    }
}

// Runs the commit or abort callbacks of the applied changes in order; the first
// non-zero result ends them and is returned.
int run_callbacks(vu_context *h, Phase phase)
{
    for (auto &c : h->applied_changes) {
        const Callback &cb = h->callbacks[phase][callback_id(c->kind)];
        if (!cb.fn)
            continue;
        if (int r = call(cb, phase, h, *c, 0))
            return r;
    }
    return 0;
}

void back_to_idle(vu_context *h)
{
    std::fill(h->applied.begin(), h->applied.end(), 0);
    h->applied_set = 0;
    h->applied_changes.clear();
    h->applied_buffer = nullptr;
}

// The object's table again, empty, with its own columns (not the engine's), written
// without syncs like every temporary: apply makes it durable once it is filled.
int fresh_temporary(const std::string &name, const std::string &tmp, sr_opaque_handle_t tree,
                    sr_opaque_handle_t &out)
{
    OpenTable t;
    if (int rc = t.open(tree, name.c_str()))
        return rc;
    int rc = sr_delete_table(tree, tmp.c_str());
    if (rc != 0 && rc != SR_NO_TABLE)
        return registry_error(rc, "sr_delete_table", tmp.c_str());
    std::vector<sr_column_t> columns;
    for (uint32_t j = 0; j < t.metadata->number_of_columns; ++j)
        if (t.metadata->column_definitions[j].qualifier != SR_SYSTEM)
            columns.push_back(t.metadata->column_definitions[j]);
    rc = zt_sr_create_table_deferred(tree, tmp.c_str(), columns.data(), static_cast<zt_uint32_t>(columns.size()),
                                     &out);
    if (rc != 0) {
        out = 0;
        return registry_error(rc, "sr_create_table", name.c_str());
    }
    return 0;
}

int add_row(sr_opaque_handle_t table, const std::string &tmp, Columns &cols, Row &row)
{
    int rc = sr_add_row(table, cols.names.data(), row.pointers.data(), cols.types.data(),
                        static_cast<zt_uint32_t>(cols.names.size()));
    if (rc != 0 && rc != SR_DUPLICATE_HANDLE)
        return registry_error(rc, "sr_add_row", tmp.c_str());
    return 0;
}

// A temporary table's changes are not synced, and are made in memory until the whole
// buffer is applied (zt_sr_run_held). Nothing durable depends on the copy before apply
// syncs it, and any failure or kill discards it: its commit writes in place, instead of
// first copying the whole table into its other generation.
int hold(sr_opaque_handle_t temp, const std::string &tmp)
{
    zt_sr_defer_table_syncs(temp, 1);
    zt_sr_write_table_in_place(temp); // a table that cannot is written the usual way
    if (int rc = zt_sr_hold_table(temp))
        return registry_error(rc, "sr_open_table", tmp.c_str());
    return 0;
}

// Carries one change out on the object's temporary copy.
int execute(vu_context *h, Change &c, sr_opaque_handle_t tree, std::vector<sr_opaque_handle_t> &temps)
{
    const std::string &name = h->image.entries[c.object].path;
    sr_opaque_handle_t &temp = temps[c.object];
    if (c.kind == kReplaceFile)
        return write_whole_file(name + ".tmp", c.contents, c.size, nullptr);
    const std::string tmp = name + "__tmp";
    if (c.kind == kReplaceTable) {
        if (temp)
            sr_close_table(temp);
        temp = 0;
        if (int rc = fresh_temporary(name, tmp, tree, temp))
            return rc;
        if (int rc = hold(temp, tmp))
            return rc;
        uint32_t at = c.rows_offset;
        DecodeError err;
        Row row;
        for (uint32_t i = 0; i < c.columns.rows; ++i) {
            if (!unpack_row(h->applied_buffer, at, c.rows_end, c.columns, row, err))
                return raise(VU_E_DECODE, M_DECODE, err.code, err.routine);
            if (int rc = add_row(temp, tmp, c.columns, row))
                return rc;
        }
        return 0;
    }
    if (!temp) {
        if (int rc = zt_sr_copy_entry_deferred(tree, name.c_str(), tmp.c_str(), 1))
            return registry_error(rc, "sr_copy_entry", name.c_str());
        if (int rc = sr_open_table(tree, tmp.c_str(), 2, &temp)) {
            temp = 0;
            return registry_error(rc, "sr_open_table", name.c_str());
        }
        if (int rc = hold(temp, tmp))
            return rc;
    }
    const auto count = static_cast<zt_uint32_t>(c.columns.names.size());
    int rc = 0;
    const char *function = "";
    switch (c.kind) {
    case kAddRow:
        return add_row(temp, tmp, c.columns, c.row);
    case kSetByKey:
        function = "sr_set_fields_by_key";
        rc = sr_set_fields_by_key(temp, c.key, c.key_type, c.columns.names.data(), c.row.pointers.data(),
                                  c.columns.types.data(), count);
        break;
    case kSetByIndex:
        function = "sr_set_fields_by_index";
        rc = sr_set_fields_by_index(temp, static_cast<int>(c.row_index), c.columns.names.data(),
                                    c.row.pointers.data(), c.columns.types.data(), count);
        break;
    case kDeleteRows:
        function = "sr_delete_rows";
        // Checked before: the text holds no "$", so no argument is ever read.
        rc = sr_delete_rows(temp, *c.selection ? c.selection : nullptr);
        break;
    }
    return rc ? registry_error(rc, function, tmp.c_str()) : 0;
}

// What can be refused before anything is written: records of the other object type,
// and selections that would make the engine read arguments that were never passed.
int check(vu_context *h, Change &c)
{
    if (c.kind < kReplaceFile || c.kind > kDeleteRows)
        return 0;
    c.object = h->find(c.id);
    if (c.object < 0)
        return 0;
    const uint32_t want = c.kind == kReplaceFile ? VU_OBJ_FILE : VU_OBJ_TABLE;
    if (h->image.entries[c.object].type != want)
        return bad_object(c.id);
    if (c.kind == kDeleteRows && strchr(c.selection, '$'))
        return registry_error(SR_SE_INVALID_TYPE_VARIABLE, "sr_delete_rows",
                              (h->image.entries[c.object].path + "__tmp").c_str());
    return 0;
}

// Carries the changes out in order, with their apply callbacks.
int apply_changes(vu_context *h, std::vector<std::unique_ptr<Change>> &changes, sr_opaque_handle_t tree,
                  std::vector<sr_opaque_handle_t> &temps)
{
    for (auto &c : changes) {
        if (c->kind == kVersionHeader) {
            h->applied_set = c->set_version;
            for (auto &[id, version] : c->versions) {
                const long i = h->find(id);
                if (i >= 0)
                    h->applied[i] = version;
            }
            continue;
        }
        if (c->object < 0)
            continue; // an object this node does not have
        if (int rc = execute(h, *c, tree, temps))
            return rc;
        const int id = callback_id(c->kind);
        const Callback &cb = h->callbacks[kApply][id];
        if (cb.fn)
            if (int r = call(cb, kApply, h, *c, temps[c->object]))
                return raise(VU_E_CALLBACK, M_APPLY_CB, r);
        if (cb.fn || h->callbacks[kCommit][id].fn || h->callbacks[kAbort][id].fn)
            h->applied_changes.push_back(std::move(c));
    }
    return 0;
}

int apply(vu_context *h, uint8_t *buffer, sr_opaque_handle_t tree)
{
    std::vector<std::unique_ptr<Change>> changes;
    DecodeError err;
    if (!parse_buffer(buffer, changes, err))
        return raise(VU_E_DECODE, M_DECODE, err.code, err.routine);
    for (auto &c : changes)
        if (int rc = check(h, *c))
            return rc;
    h->applied_buffer = buffer;
    // The temporary tables this call opened, closed on every way out.
    struct Temps {
        std::vector<sr_opaque_handle_t> handles;
        ~Temps()
        {
            for (sr_opaque_handle_t t : handles)
                if (t)
                    sr_close_table(t);
        }
    } open;
    open.handles.assign(h->image.entries.size(), 0);
    std::vector<sr_opaque_handle_t> &temps = open.handles;
    // Each temporary table takes all its changes in memory and commits once.
    struct Run {
        vu_context *h;
        std::vector<std::unique_ptr<Change>> &changes;
        sr_opaque_handle_t tree;
        std::vector<sr_opaque_handle_t> &temps;
        int result;
    } run{h, changes, tree, temps, 0};
    int rc = zt_sr_run_held(
        [](void *arg) {
            Run &r = *static_cast<Run *>(arg);
            return r.result = apply_changes(r.h, r.changes, r.tree, r.temps);
        },
        &run);
    if (rc != 0 && run.result == 0)
        rc = registry_error(rc, "zt_sr_run_held", "");
    // Every temporary table durable before commit may move it into place.
    for (size_t i = 0; i < temps.size() && rc == 0; ++i) {
        if (!temps[i])
            continue;
        if (int r = zt_sr_sync_table(temps[i]))
            rc = registry_error(r, "sr_sync_table", (h->image.entries[i].path + "__tmp").c_str());
        else
            zt_sr_defer_table_syncs(temps[i], 0);
    }
    return rc;
}

int commit(vu_context *h, sr_opaque_handle_t tree)
{
    if (h->applied_set == 0)
        return 0;
    Intent intent;
    intent.set_version = h->applied_set;
    for (size_t i = 0; i < h->image.entries.size(); ++i) {
        const Entry &e = h->image.entries[i];
        const bool moved = h->applied[i] != 0;
        intent.entries.push_back({e.id, e.type, moved, moved ? h->applied[i] : e.version});
    }
    if (int rc = write_intent(h, intent))
        return rc;
    int rc = 0;
    for (size_t i = 0; i < h->image.entries.size() && rc == 0; ++i) {
        if (h->applied[i] == 0)
            continue;
        Entry &e = h->image.entries[i];
        if (e.type == VU_OBJ_FILE) {
            // The copy's data were synced when it was written; the rename is made
            // durable with its directory.
            const std::string tmp = e.path + ".tmp";
            if (rename(tmp.c_str(), e.path.c_str()) != 0)
                rc = raise(VU_E_RENAME, M_RENAME, errno, e.path.c_str());
            else if (int err = sync_directory_of(e.path))
                rc = raise(VU_E_WRITE, M_WRITE, err, e.path.c_str());
        } else {
            rc = install_table_copy(tree, e.path);
        }
        if (rc == 0)
            e.version = h->applied[i];
    }
    if (rc != 0) {
        // The objects moved so far keep their new contents: the version file says so
        // now (the set version stays), and nothing is left to roll forward. The move's
        // failure stays the thread's error.
        cu_error_t *failure = nullptr;
        cu_get_error_1(&failure);
        write_version_file(h);
        remove_intent(h);
        cu_pset_error_1(failure);
        cu_rel_error_1(failure);
        return rc;
    }
    h->image.set_version = h->applied_set;
    rc = write_version_file(h);
    // A version file that could not be written is written from the record by the next
    // vu_init_1 (or by the next commit here).
    if (rc == 0)
        remove_intent(h);
    // The objects are in place whatever the version file says: the callbacks follow,
    // and a version file that could not be written stays the result.
    if (int r = run_callbacks(h, kCommit))
        if (rc == 0)
            rc = raise(VU_E_CALLBACK, M_COMMIT_CB, r);
    return rc;
}

} // namespace

extern "C" {

ZT_EXPORT int vu_set_apply_callbacks_1(vu_handle_t h, zt_uint32_t count, ...)
{
    va_list ap;
    va_start(ap, count);
    int rc = set_callbacks(h, kApply, count, ap);
    va_end(ap);
    return rc;
}

ZT_EXPORT int vu_set_commit_callbacks_1(vu_handle_t h, zt_uint32_t count, ...)
{
    va_list ap;
    va_start(ap, count);
    int rc = set_callbacks(h, kCommit, count, ap);
    va_end(ap);
    return rc;
}

ZT_EXPORT int vu_set_abort_callbacks_1(vu_handle_t h, zt_uint32_t count, ...)
{
    va_list ap;
    va_start(ap, count);
    int rc = set_callbacks(h, kAbort, count, ap);
    va_end(ap);
    return rc;
}

ZT_EXPORT int vu_apply_updates_1(vu_handle_t h, void *buffer, sr_opaque_handle_t tree)
{
    TraceCall trace(31, 32);
    if (!h)
        return trace.done(null_handle());
    if (!buffer)
        return trace.done(raise(VU_E_NO_BUFFER, M_NO_BUFFER));
    int rc;
    try {
        rc = apply(h, static_cast<uint8_t *>(buffer), tree);
    } catch (const std::bad_alloc &) {
        rc = no_memory(0);
    }
    if (rc != 0) {
        back_to_idle(h);
        settle_copies(h, tree);
        return trace.done(rc);
    }
    return trace.done(ok());
}

ZT_EXPORT int vu_commit_updates_1(vu_handle_t h, sr_opaque_handle_t tree)
{
    TraceCall trace(33, 34);
    if (!h)
        return trace.done(null_handle());
    int rc;
    try {
        rc = commit(h, tree);
    } catch (const std::bad_alloc &) {
        rc = no_memory(0);
    }
    if (rc != 0)
        settle_copies(h, tree);
    back_to_idle(h);
    return trace.done(rc ? rc : ok());
}

ZT_EXPORT int vu_abort_updates_1(vu_handle_t h, sr_opaque_handle_t tree)
{
    TraceCall trace(35, 36);
    if (!h)
        return trace.done(null_handle());
    int rc = 0;
    if (int r = run_callbacks(h, kAbort))
        rc = raise(VU_E_CALLBACK, M_COMMIT_CB, r);
    settle_copies(h, tree);
    back_to_idle(h);
    return trace.done(rc ? rc : ok());
}

} // extern "C"

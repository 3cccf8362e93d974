// The cached table: the base's handle is an in-memory result table of the registry
// holding the server table's rows that match the selection string. Reads use it alone;
// each write goes to it first and then, with the tree mounted for the call, to the
// server table; a failed server write drops the copy, so no row the server refused
// stays in memory and the next access reloads the server's rows.
#include <RMTables.h>

#include <stdlib.h>
#include <string.h>

#include <new>

#include <RMExceptions.h>

#include "rmf_tables_internal.h"

namespace kestiv_rmf {

struct RMCachedTable::RMCachedTableData {
    RMTable *pItsServerTable = nullptr;
    char *pItsSelectString = nullptr;
    zt_uint32_t itsModified = 0;
    zt_uint32_t itsTransactionFlag = 0;
};

RMCachedTable::RMCachedTable(RMTree *tree, const char *serverTableName, unsigned int mode,
                             const char *selection)
    : RMBaseTable(tree, serverTableName, mode, RM_TABLE_CACHED, 0), pItsData(nullptr)
{
    auto *d = new (std::nothrow) RMCachedTableData;
    if (!d)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    if (selection && !(d->pItsSelectString = strdup(selection))) {
        delete d;
        throw RMOperError(__func__, __LINE__, RMF_FILE, "strdup", 0);
    }
    pItsData = d;
}

RMCachedTable::~RMCachedTable()
{
    auto *base = static_cast<rmfi::BaseTableData *>(getDataPtr());
    if (base->itsHandle) {
        sr_close_table(base->itsHandle);
        base->itsHandle = 0;
    }
    if (pItsData) {
        if (pItsData->pItsServerTable)
            getTree()->closeTable(pItsData->pItsServerTable);
        free(pItsData->pItsSelectString);
        delete pItsData;
    }
}

// Opens the server table for one operation, taking one mount of the tree while open.
struct ServerTable {
    RMTree *tree;
    RMTable *table;
    ServerTable(RMTree *t, const char *name, unsigned int mode) : tree(t), table(nullptr)
    {
        table = tree->openServerTable(name, mode);
    }
    ~ServerTable()
    {
        try {
            tree->closeTable(table);
        } catch (...) {
        }
    }
};

void RMCachedTable::reloadCache()
{
    rmfi::info(1, 541);
    auto *base = static_cast<rmfi::BaseTableData *>(getDataPtr());
    mutexLock();
    auto unlockMutex = rmfi::finally([this] { mutexUnlock(); });
    if (base->itsHandle != 0)
        return;
    const char *select = pItsData->pItsSelectString;
    if (select && strchr(select, '$'))
        throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_select",
                          rmfi::SELECTION_NEEDS_ARGUMENT);
    sr_opaque_handle_t cache = 0;
    {
        ServerTable server(getTree(), getTableName(), getMode());
        pItsData->pItsServerTable = server.table;
        int rc = sr_select(server.table->getHandle(), nullptr, 0, &cache, select);
        pItsData->pItsServerTable = nullptr;
        if (rc != 0)
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "sr_select", rc);
    }
    base->itsHandle = cache;
    try {
        loadMetadata(1);
    } catch (...) {
        sr_close_table(cache);
        base->itsHandle = 0;
        throw;
    }
    rmfi::info(1, 543);
}

RMTableMetadata *RMCachedTable::getMetadata(int bAll)
{
    if (static_cast<rmfi::BaseTableData *>(getDataPtr())->itsHandle == 0)
        reloadCache();
    return RMBaseTable::getMetadata(bAll);
}

void RMCachedTable::invalidateCache(unsigned int bForce)
{
    rmfi::info(1, 538);
    auto *base = static_cast<rmfi::BaseTableData *>(getDataPtr());
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    if ((bForce == 1 || pItsData->itsModified) && base->itsHandle != 0) {
        if (int rc = sr_close_table(base->itsHandle); rc != 0)
            RMTraceError(__func__, __LINE__, RMF_FILE, rmfi::RMF_TRACE_ID_OTHER, 0x18001, nullptr,
                         RMF_MSG_CATALOG, RMF_MSG_SET, 9, rmfi::rmfText(9), "sr_close_table", rc);
        base->itsHandle = 0;
        pItsData->itsModified = 0;
    }
    rmfi::info(1, 540);
}

// The write-through of one registry call: on the copy first, then on the server table
// with the tree mounted; a server failure drops the copy and throws naming the call.
template <class Write>
static void writeThrough(RMCachedTable *table, RMTree *tree, rmfi::BaseTableData *base,
                         const char *function, const char *call, Write write,
                         void (RMCachedTable::*drop)(unsigned int))
{
    if (int rc = write(base->itsHandle); rc != 0)
        throw RMOperError(function, __LINE__, RMF_FILE, call, rc);
    try {
        tree->mountTree();
        auto unmount = rmfi::finally([tree] { tree->unmountTree(); });
        ServerTable server(tree, table->getTableName(), 3);
        if (int rc = write(server.table->getHandle()); rc != 0)
            throw RMOperError(function, __LINE__, RMF_FILE, call, rc);
    } catch (...) {
        (table->*drop)(1); // the copy holds what the server refused
        throw;
    }
}

void RMCachedTable::setFieldsByKey(zt_value_t key, zt_data_type_t keyType, char **names,
                                   zt_value_t **values, zt_data_type_t *types, unsigned int n)
{
    rmfi::info(1, 544);
    auto *base = static_cast<rmfi::BaseTableData *>(getDataPtr());
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    if (base->itsHandle == 0)
        reloadCache();
    int concerned = base->itsCMNumSet ? checkChangeByKey(key, keyType, names, n) : 0;
    rmfi::checkedWrite(
        concerned,
        [&] {
            writeThrough(
                this, getTree(), base, "setFieldsByKey", "sr_set_fields_by_key",
                [&](sr_opaque_handle_t h) {
                    return sr_set_fields_by_key(h, key, keyType, names, values, types, n);
                },
                &RMCachedTable::invalidateCache);
        },
        [&] { evaluateChange(nullptr, 0); }, [&] { evaluateChange(values, n); });
    rmfi::info(1, 546);
}

void RMCachedTable::setFieldsByIndex(int index, char **names, zt_value_t **values,
                                     zt_data_type_t *types, unsigned int n)
{
    rmfi::info(1, 547);
    auto *base = static_cast<rmfi::BaseTableData *>(getDataPtr());
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    if (base->itsHandle == 0)
        reloadCache();
    int concerned =
        base->itsCMNumSet ? checkChangeByIndex(static_cast<unsigned int>(index), names, n) : 0;
    rmfi::checkedWrite(
        concerned,
        [&] {
            writeThrough(
                this, getTree(), base, "setFieldsByIndex", "sr_set_fields_by_index",
                [&](sr_opaque_handle_t h) {
                    return sr_set_fields_by_index(h, index, names, values, types, n);
                },
                &RMCachedTable::invalidateCache);
        },
        [&] { evaluateChange(nullptr, 0); }, [&] { evaluateChange(values, n); });
    rmfi::info(1, 549);
}

void RMCachedTable::addRow(char **names, zt_value_t **values, zt_data_type_t *types, unsigned int n)
{
    rmfi::info(1, 550);
    auto *base = static_cast<rmfi::BaseTableData *>(getDataPtr());
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    if (base->itsHandle == 0)
        reloadCache();
    writeThrough(
        this, getTree(), base, __func__, "sr_add_row",
        [&](sr_opaque_handle_t h) { return sr_add_row(h, names, values, types, n); },
        &RMCachedTable::invalidateCache);
    if (base->itsCMNumAdd)
        evaluateAdd(names, values, n);
    rmfi::info(1, 552);
}

void RMCachedTable::deleteRows(const char *selection, ...)
{
    rmfi::infoPair(553, 554, selection);
    va_list args;
    va_start(args, selection);
    char *expanded = nullptr;
    try {
        expandSelectParms(selection, &args, &expanded);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    auto freeExpanded = rmfi::finally([&] {
        if (expanded != selection)
            free(expanded);
    });
    if (expanded && strchr(expanded, '$'))
        throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_delete_rows",
                          rmfi::SELECTION_NEEDS_ARGUMENT);
    auto *base = static_cast<rmfi::BaseTableData *>(getDataPtr());
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    if (base->itsHandle == 0)
        reloadCache();
    writeThrough(
        this, getTree(), base, __func__, "sr_delete_rows",
        [&](sr_opaque_handle_t h) { return sr_delete_rows(h, expanded); },
        &RMCachedTable::invalidateCache);
    rmfi::info(1, 555);
}

// Transactions are never started (the tree refuses them); the hooks keep their state.
void RMCachedTable::begin()
{
    pItsData->itsModified = 0;
    pItsData->itsTransactionFlag = 1;
}

void RMCachedTable::commit()
{
    pItsData->itsModified = 0;
    pItsData->itsTransactionFlag = 0;
}

void RMCachedTable::cancel()
{
    invalidateCache(0);
    pItsData->itsTransactionFlag = 0;
}

} // namespace kestiv_rmf

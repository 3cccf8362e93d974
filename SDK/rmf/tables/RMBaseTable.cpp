// The table objects of a registry tree. Every read holds the table's reader-writer
// lock shared and every write exclusive; the holders are counted per thread (under the
// table's recursive mutex) so that a thread nests its own holds. The single-field and
// "V" forms only repack their arguments and call the array forms through the virtual
// table, so a subclass's override serves them too.
#include <RMTables.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include <RMExceptions.h>

#include "rmf_tables_internal.h"

char *rmfi::serverPath(const char *name)
{
    const char *n = name ? name : "";
    size_t len = strlen(kestiv_rmf::pRegistryMountPoint) + 1 + strlen(n) + 1;
    char *path = static_cast<char *>(malloc(len));
    if (path)
        snprintf(path, len, "%s%s%s", kestiv_rmf::pRegistryMountPoint, n[0] == '/' ? "" : "/", n);
    return path;
}

namespace kestiv_rmf {

struct RMBaseTable::RMBaseTableData : rmfi::BaseTableData {};

namespace {

// Every selection helper below frees the expanded text when it is a new string.
struct Expanded {
    const char *original;
    char *text = nullptr;
    Expanded(const char *selection, va_list *args) : original(selection)
    {
        expandSelectParms(selection, args, &text);
    }
    ~Expanded()
    {
        if (text && text != original)
            free(text);
    }
    Expanded(const Expanded &) = delete;
    Expanded &operator=(const Expanded &) = delete;
};

} // namespace

RMBaseTable::RMBaseTable(RMTree *tree, const char *name, unsigned int mode, RMTableType_t type,
                         sr_opaque_handle_t handle)
    : pItsData(nullptr)
{
    RMBaseTableData *d = new (std::nothrow) RMBaseTableData;
    if (!d)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    d->itsType = type;
    d->pItsTree = tree;
    d->itsMode = mode;
    d->itsHandle = handle;
    d->itsKeyType = ZT_UNKNOWN;
    d->itsKeyCol = 0;
    d->itsCMNumAdd = d->itsCMNumSet = 0;
    d->itsLockMode = RM_LOCK_NONE;
    d->pItsMetadata = nullptr;
    d->pItsFullPath = name ? rmfi::serverPath(name) : strdup("");
    if (!d->pItsFullPath) {
        delete d;
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    }
    d->pItsTableName = name ? d->pItsFullPath + lenRegistryMountPoint : d->pItsFullPath;
    try {
        RMInitMutex(&d->itsMutex);
    } catch (...) {
        free(d->pItsFullPath);
        delete d;
        throw;
    }
    if (int rc = pthread_rwlock_init(&d->itsLock, nullptr); rc != 0) {
        pthread_mutex_destroy(&d->itsMutex);
        free(d->pItsFullPath);
        delete d;
        throw RMOperError(__func__, __LINE__, RMF_FILE, "pthread_rwlock_init", rc);
    }
    pItsData = d;
}

RMBaseTable::~RMBaseTable()
{
    RMBaseTableData *d = pItsData;
    if (!d)
        return;
    rmfi::freeChangeMonitors(d, this);
    freeMetadata(d->pItsMetadata);
    pthread_rwlock_destroy(&d->itsLock);
    pthread_mutex_destroy(&d->itsMutex);
    free(d->pItsFullPath);
    delete d;
    pItsData = nullptr;
}

char *RMBaseTable::getTableName()
{
    return pItsData->pItsTableName;
}
RMTree *RMBaseTable::getTree()
{
    return pItsData->pItsTree;
}
RMTableType_t RMBaseTable::getType()
{
    return pItsData->itsType;
}
sr_opaque_handle_t RMBaseTable::getHandle()
{
    return pItsData->itsHandle;
}
unsigned int RMBaseTable::getMode()
{
    return pItsData->itsMode;
}
void *RMBaseTable::getDataPtr()
{
    return static_cast<rmfi::BaseTableData *>(pItsData);
}

void RMBaseTable::mutexLock()
{
    if (int rc = pthread_mutex_lock(&pItsData->itsMutex); rc != 0)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "pthread_mutex_lock", rc);
}

void RMBaseTable::mutexUnlock()
{
    if (int rc = pthread_mutex_unlock(&pItsData->itsMutex); rc != 0)
        RMTraceError(__func__, __LINE__, RMF_FILE, rmfi::RMF_TRACE_ID_OTHER, 0x18001, nullptr,
                     RMF_MSG_CATALOG, RMF_MSG_SET, 9, rmfi::rmfText(9), "pthread_mutex_unlock", rc);
}

void RMBaseTable::lock(RMLockMode_t mode)
{
    rmfi::info(3, 505);
    if (mode != RM_LOCK_SHARED && mode != RM_LOCK_EXCLUSIVE)
        throw RMInternalError(__func__, __LINE__, RMF_FILE, 29);
    RMBaseTableData *d = pItsData;
    pthread_t self = pthread_self();
    mutexLock();
    if (d->itsLockMode != RM_LOCK_NONE) {
        for (rmfi::LockHolder &h : d->holders) {
            if (!pthread_equal(h.thread_id, self))
                continue;
            if (d->itsLockMode == RM_LOCK_SHARED && mode == RM_LOCK_EXCLUSIVE) {
                mutexUnlock();
                throw RMTablesLockedShared(__func__, __LINE__, RMF_FILE);
            }
            ++h.count; // shared in shared, anything in the thread's own exclusive hold
            mutexUnlock();
            return;
        }
    }
    mutexUnlock();
    int rc = mode == RM_LOCK_SHARED ? pthread_rwlock_rdlock(&d->itsLock)
                                    : pthread_rwlock_wrlock(&d->itsLock);
    if (rc != 0)
        throw RMOperError(
            __func__, __LINE__, RMF_FILE,
            mode == RM_LOCK_SHARED ? "pthread_rwlock_rdlock" : "pthread_rwlock_wrlock", rc);
    mutexLock();
    try {
        d->holders.push_back(rmfi::LockHolder{self, 1});
    } catch (const std::bad_alloc &) {
        mutexUnlock();
        pthread_rwlock_unlock(&d->itsLock);
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    }
    d->itsLockMode = mode;
    mutexUnlock();
    rmfi::info(3, 506);
}

void RMBaseTable::unlock()
{
    rmfi::info(3, 508);
    RMBaseTableData *d = pItsData;
    pthread_t self = pthread_self();
    mutexLock();
    for (size_t i = 0; i < d->holders.size(); ++i) {
        rmfi::LockHolder &h = d->holders[i];
        if (!pthread_equal(h.thread_id, self))
            continue;
        if (--h.count == 0) {
            int rc = pthread_rwlock_unlock(&d->itsLock);
            d->holders[i] = d->holders.back(); // the last holder moves into its place
            d->holders.pop_back();
            if (d->holders.empty())
                d->itsLockMode = RM_LOCK_NONE;
            if (rc != 0) {
                mutexUnlock();
                throw RMOperError(__func__, __LINE__, RMF_FILE, "pthread_rwlock_unlock", rc);
            }
        }
        mutexUnlock();
        rmfi::info(3, 509);
        return;
    }
    mutexUnlock();
    throw RMInternalError(__func__, __LINE__, RMF_FILE, 31);
}

void RMBaseTable::reloadCache() {}

void RMBaseTable::loadMetadata(int all)
{
    RMBaseTableData *d = pItsData;
    if (d->itsHandle == 0)
        throw RMInternalError(__func__, __LINE__, RMF_FILE, 26);
    if (d->itsCMNumAdd || d->itsCMNumSet)
        all = 1;
    sr_table_metadata_t *sr = nullptr;
    if (int rc = sr_get_table_metadata(d->itsHandle, all, &sr); rc != 0)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_get_metadata", rc);
    unsigned int ncols = all && sr->column_definitions ? sr->number_of_columns : 0;
    size_t size = sizeof(rmfi::InternalMetadata) + sizeof(RMColumn) * ncols;
    auto *m = static_cast<rmfi::InternalMetadata *>(calloc(1, size));
    if (!m) {
        sr_free_table_metadata(sr);
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    }
    m->pub.name = sr->name;
    m->pub.number_of_rows = static_cast<zt_int32_t>(sr->number_of_rows);
    m->pub.number_columns = static_cast<zt_int32_t>(sr->number_of_columns);
    m->pub.table_change_counter = static_cast<zt_int64_t>(sr->table_change_counter);
    m->pub.properties = sr->properties;
    m->pSrMetadata = sr;
    m->refCount = 1;
    if (ncols) {
        RMColumn *cols = reinterpret_cast<RMColumn *>(m + 1);
        m->pub.column_definitions = cols;
        for (unsigned int i = 0; i < ncols; ++i) {
            sr_column_struct_t &c = sr->column_definitions[i];
            cols[i].name = c.name;
            cols[i].type = c.type;
            cols[i].qualifier = c.qualifier;
            cols[i].properties = c.properties;
            cols[i].sd_defn = c.sd_defn;
            bool pointer = c.type <= ZT_SD_PTR_ARRAY && (cu_dtc_table_1[c.type] & CU_DTC_POINTER);
            cols[i].default_value_p = pointer ? static_cast<void *>(c.default_value.ptr_char)
                                              : static_cast<void *>(&c.default_value);
            if (c.qualifier == SR_PRIMARY_KEY) {
                d->itsKeyCol = i;
                d->itsKeyType = c.type;
            }
        }
    }
    mutexLock();
    RMTableMetadata *old = d->pItsMetadata;
    d->pItsMetadata = &m->pub;
    mutexUnlock();
    freeMetadata(old);
}

RMTableMetadata *RMBaseTable::getMetadata(int bAll)
{
    rmfi::info(1, 510);
    RMF_HOLD(RM_LOCK_SHARED);
    mutexLock();
    try {
        loadMetadata(bAll);
    } catch (...) {
        mutexUnlock();
        throw;
    }
    RMTableMetadata *m = pItsData->pItsMetadata;
    __atomic_add_fetch(&reinterpret_cast<rmfi::InternalMetadata *>(m)->refCount, 1,
                       __ATOMIC_ACQ_REL);
    mutexUnlock();
    rmfi::info(1, 512);
    return m;
}

void RMBaseTable::freeMetadata(RMTableMetadata *metadata)
{
    rmfi::info(3, 514);
    if (!metadata)
        return;
    auto *m = reinterpret_cast<rmfi::InternalMetadata *>(metadata);
    if (__atomic_sub_fetch(&m->refCount, 1, __ATOMIC_ACQ_REL) == 0) {
        sr_free_table_metadata(m->pSrMetadata);
        free(m);
    }
    rmfi::info(3, 515);
}

zt_data_type_t RMBaseTable::getDataType(const char *column)
{
    RMTableMetadata *m = pItsData->pItsMetadata;
    if (!m || !m->column_definitions) {
        loadMetadata(1);
        m = pItsData->pItsMetadata;
    }
    for (int i = 0; m->column_definitions && i < m->number_columns; ++i) {
        const char *n = m->column_definitions[i].name;
        if (n && n[0] == column[0] && strcmp(n, column) == 0)
            return m->column_definitions[i].type;
    }
    return ZT_UNKNOWN;
}

// The registry would read a "$" still in a selection as a conversion with an argument;
// a caller's text that holds one is refused instead (see rmf_tables_internal.h).
static void checkNoConversion(const char *function, int line, const char *call,
                              const char *selection)
{
    if (selection && strchr(selection, '$'))
        throw RMOperError(function, static_cast<unsigned int>(line), RMF_FILE, call,
                          rmfi::SELECTION_NEEDS_ARGUMENT);
}

RMTable *RMBaseTable::select(char **names, unsigned int n, const char *selection, ...)
{
    rmfi::infoPair(516, 517, selection);
    va_list args;
    va_start(args, selection);
    Expanded expanded(selection, &args);
    va_end(args);
    checkNoConversion(__func__, __LINE__, "sr_select", expanded.text);
    sr_opaque_handle_t result = 0;
    {
        RMF_HOLD(RM_LOCK_SHARED);
        if (pItsData->itsHandle == 0)
            reloadCache();
        if (int rc = sr_select(pItsData->itsHandle, names, names ? n : 0, &result, expanded.text);
            rc != 0)
            throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_select", rc);
    }
    RMTable *table = nullptr;
    try {
        table = new RMTable(pItsData->pItsTree, nullptr, 3, RM_TABLE_LOCAL, result);
    } catch (...) {
        sr_close_table(result);
        throw;
    }
    try {
        pItsData->pItsTree->addTableToList(table);
    } catch (...) {
        delete table;
        throw;
    }
    rmfi::info(1, 518);
    return table;
}

void RMBaseTable::getFieldsByKey(zt_value_t key, zt_data_type_t keyType, char **names,
                                 zt_value_t **values, unsigned int n)
{
    rmfi::info(1, 520);
    RMF_HOLD(RM_LOCK_SHARED);
    if (pItsData->itsHandle == 0)
        reloadCache();
    if (int rc = sr_get_fields_by_key(pItsData->itsHandle, key, keyType, names, values, n); rc != 0)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_get_fields_by_key", rc);
    rmfi::info(1, 522);
}

void RMBaseTable::getFieldsByIndex(int index, char **names, zt_value_t **values, unsigned int n)
{
    rmfi::info(1, 523);
    RMF_HOLD(RM_LOCK_SHARED);
    if (pItsData->itsHandle == 0)
        reloadCache();
    if (int rc = sr_get_fields_by_index(pItsData->itsHandle, index, names, values, n); rc != 0)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_get_fields_by_index", rc);
    rmfi::info(1, 525);
}

// Pairs of (name, value place) and triples of (name, value pointer, type) out of a
// va_list.
#define RMF_PAIRS(ap, n)                                                                           \
    for (unsigned int i = 0; i < (n); ++i) {                                                       \
        names[i] = va_arg(ap, char *);                                                             \
        values[i] = va_arg(ap, zt_value_t *);                                                      \
    }

#define RMF_TRIPLES(ap, n)                                                                         \
    char *names[MAX_V];                                                                            \
    zt_value_t *values[MAX_V];                                                                     \
    zt_data_type_t types[MAX_V];                                                                   \
    for (unsigned int i = 0; i < (n); ++i) {                                                       \
        names[i] = va_arg(ap, char *);                                                             \
        values[i] = va_arg(ap, zt_value_t *);                                                      \
        types[i] = static_cast<zt_data_type_t>(va_arg(ap, int));                                   \
    }

// At most this many pairs or triples in a "V" form: the arrays live on the stack.
static constexpr unsigned int MAX_V = 256;

static void checkV(const char *function, unsigned int n)
{
    if (n > MAX_V)
        throw RMTooManyParms(function, __LINE__, RMF_FILE);
}

void RMBaseTable::getFieldByKey(zt_value_t key, zt_data_type_t keyType, const char *name,
                                zt_value_t *value)
{
    getFieldsByKeyV(key, keyType, 1, name, value);
}

void RMBaseTable::getFieldsByKeyV(zt_value_t key, zt_data_type_t keyType, unsigned int n, ...)
{
    checkV(__func__, n);
    char *names[MAX_V];
    zt_value_t *values[MAX_V];
    va_list ap;
    va_start(ap, n);
    RMF_PAIRS(ap, n)
    va_end(ap);
    getFieldsByKey(key, keyType, names, values, n);
}

void RMBaseTable::getFieldByIndex(int index, const char *name, zt_value_t *value)
{
    getFieldsByIndexV(index, 1, name, value);
}

void RMBaseTable::getFieldsByIndexV(int index, unsigned int n, ...)
{
    checkV(__func__, n);
    char *names[MAX_V];
    zt_value_t *values[MAX_V];
    va_list ap;
    va_start(ap, n);
    RMF_PAIRS(ap, n)
    va_end(ap);
    getFieldsByIndex(index, names, values, n);
}

void RMBaseTable::setFieldByKey(zt_value_t key, zt_data_type_t keyType, const char *name,
                                zt_value_t *value, zt_data_type_t type)
{
    setFieldsByKeyV(key, keyType, 1, name, value, static_cast<int>(type));
}

void RMBaseTable::setFieldsByKeyV(zt_value_t key, zt_data_type_t keyType, unsigned int n, ...)
{
    checkV(__func__, n);
    va_list ap;
    va_start(ap, n);
    RMF_TRIPLES(ap, n)
    va_end(ap);
    setFieldsByKey(key, keyType, names, values, types, n);
}

void RMBaseTable::setFieldByIndex(unsigned int index, const char *name, zt_value_t *value,
                                  zt_data_type_t type)
{
    setFieldsByIndexV(static_cast<int>(index), 1, name, value, static_cast<int>(type));
}

void RMBaseTable::setFieldsByIndexV(int index, unsigned int n, ...)
{
    checkV(__func__, n);
    va_list ap;
    va_start(ap, n);
    RMF_TRIPLES(ap, n)
    va_end(ap);
    setFieldsByIndex(index, names, values, types, n);
}

void RMBaseTable::addRowV(unsigned int n, ...)
{
    checkV(__func__, n);
    va_list ap;
    va_start(ap, n);
    RMF_TRIPLES(ap, n)
    va_end(ap);
    addRow(names, values, types, n);
}

void RMBaseTable::setFieldsByKey(zt_value_t key, zt_data_type_t keyType, char **names,
                                 zt_value_t **values, zt_data_type_t *types, unsigned int n)
{
    rmfi::info(1, 526);
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    int concerned = pItsData->itsCMNumSet ? checkChangeByKey(key, keyType, names, n) : 0;
    rmfi::checkedWrite(
        concerned,
        [&] {
            if (int rc = sr_set_fields_by_key(pItsData->itsHandle, key, keyType, names, values,
                                              types, n);
                rc != 0)
                throw RMOperError("setFieldsByKey", __LINE__, RMF_FILE, "sr_set_fields_by_key", rc);
        },
        [&] { evaluateChange(nullptr, 0); }, [&] { evaluateChange(values, n); });
    rmfi::info(1, 528);
}

void RMBaseTable::setFieldsByIndex(int index, char **names, zt_value_t **values,
                                   zt_data_type_t *types, unsigned int n)
{
    rmfi::info(1, 529);
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    int concerned =
        pItsData->itsCMNumSet ? checkChangeByIndex(static_cast<unsigned int>(index), names, n) : 0;
    rmfi::checkedWrite(
        concerned,
        [&] {
            if (int rc =
                    sr_set_fields_by_index(pItsData->itsHandle, index, names, values, types, n);
                rc != 0)
                throw RMOperError("setFieldsByIndex", __LINE__, RMF_FILE, "sr_set_fields_by_index",
                                  rc);
        },
        [&] { evaluateChange(nullptr, 0); }, [&] { evaluateChange(values, n); });
    rmfi::info(1, 531);
}

void RMBaseTable::addRow(char **names, zt_value_t **values, zt_data_type_t *types, unsigned int n)
{
    rmfi::info(1, 532);
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    if (int rc = sr_add_row(pItsData->itsHandle, names, values, types, n); rc != 0)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_add_row", rc);
    if (pItsData->itsCMNumAdd)
        evaluateAdd(names, values, n);
    rmfi::info(1, 534);
}

void RMBaseTable::deleteRows(const char *selection, ...)
{
    rmfi::infoPair(535, 536, selection);
    va_list args;
    va_start(args, selection);
    Expanded expanded(selection, &args);
    va_end(args);
    checkNoConversion(__func__, __LINE__, "sr_delete_rows", expanded.text);
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    if (int rc = sr_delete_rows(pItsData->itsHandle, expanded.text); rc != 0)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_delete_rows", rc);
    rmfi::info(1, 537);
}

RMTable::RMTable(RMTree *tree, const char *name, unsigned int mode, RMTableType_t type,
                 sr_opaque_handle_t handle)
    : RMBaseTable(tree, name, mode, type, handle)
{
    if (handle != 0)
        return; // adopted, with its creator's mount
    rmfi::BaseTableData *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    bool mounted = false;
    try {
        if (type == RM_TABLE_GLOBAL) {
            tree->mountTree();
            mounted = true;
        }
        int rc = sr_open_table(tree->getRegistryTree(), d->pItsFullPath, static_cast<int>(mode),
                               &d->itsHandle);
        if (rc == SR_NO_TABLE)
            throw RMNoTable(__func__, __LINE__, RMF_FILE);
        if (rc != 0)
            throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_open_table", rc);
    } catch (...) {
        if (d->itsHandle)
            sr_close_table(d->itsHandle);
        d->itsHandle = 0;
        if (mounted) {
            try {
                tree->unmountTree();
            } catch (...) {
            }
        }
        throw;
    }
}

RMTable::~RMTable()
{
    rmfi::BaseTableData *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    if (d && d->itsHandle) {
        sr_close_table(d->itsHandle);
        d->itsHandle = 0;
        if (d->itsType == RM_TABLE_GLOBAL) {
            try {
                d->pItsTree->unmountTree();
            } catch (...) {
                // traced by the tree; a destructor goes on
            }
        }
    }
}

} // namespace kestiv_rmf

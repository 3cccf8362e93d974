// The change monitors of a table: each a selection compiled once and kept under its
// match-set id, evaluated around every write through the table object, so that a row
// entering or leaving the set reaches the table's one change callback.
//
// All monitor state lives in the table's private record and is touched only under the
// table's exclusive lock. The per-column counts decide before anything is read whether a
// write concerns a monitor at all, and only the watched columns are ever read.
#include <RMTables.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <RMExceptions.h>

#include "rmf_tables_internal.h"

using rmfi::CM_NO_INPUT;

namespace {

// Trace id of an expression evaluation that failed (Errors, with its code and the id).
constexpr unsigned int kTrEvalFailed = 614;
// Trace id of an addition whose new row could not be read (Errors).
constexpr unsigned int kTrAddReadFailed = 615;

bool isPointer(zt_data_type_t t)
{
    return t <= ZT_SD_PTR_ARRAY && (cu_dtc_table_1[t] & CU_DTC_POINTER);
}

bool refersTo(const rmfi::ChangeMonitor *m, unsigned int col)
{
    return col < m->numColumns && (m->pColsRefd[col / 8] & (1u << (col % 8)));
}

unsigned int findName(char **names, unsigned int n, const char *name)
{
    for (unsigned int i = 0; i < n; ++i)
        if (names[i] && strcmp(names[i], name) == 0)
            return i;
    return CM_NO_INPUT;
}

kestiv_rmf::RMColumn &column(rmfi::BaseTableData *d, unsigned int i)
{
    return d->pItsCMMetadata->column_definitions[i];
}

void takeReference(kestiv_rmf::RMTableMetadata *m)
{
    __atomic_add_fetch(&reinterpret_cast<rmfi::InternalMetadata *>(m)->refCount, 1,
                       __ATOMIC_ACQ_REL);
}

void freeValue(rmfi::BaseTableData *d, unsigned int col)
{
    zt_value_t &v = d->pItsCMCtValues[col];
    if (isPointer(column(d, col).type) && v.ptr_char)
        free(v.ptr_char);
    v = zt_value_t{};
}

// Evaluates m on the values now in the arrays: 1 or 0, or -1 after tracing a failure
// (kept in errorCode).
int evaluate(rmfi::BaseTableData *d, rmfi::ChangeMonitor *m)
{
    int truth = 0;
    int rc = cu_exec_expr_1(m->pCompExpr, CU_EXPR_CLIENT_FORM, d->pItsCMCtValues, d->itsCMNumCols,
                            &truth);
    m->errorCode = rc;
    if (rc != 0) {
        if (kestiv_rmf::pRmfTrace)
            kestiv_rmf::pRmfTrace->recordData(kestiv_rmf::RM_TRACE_ERRORS, 1, kTrEvalFailed, 2,
                                              static_cast<const void *>(&rc),
                                              static_cast<int>(sizeof rc),
                                              static_cast<const void *>(&m->id),
                                              static_cast<int>(sizeof m->id));
        return -1;
    }
    return truth ? 1 : 0;
}

void beforeAll(rmfi::BaseTableData *d)
{
    for (rmfi::ChangeMonitor *m = d->pItsChangeMonitors; m; m = m->pNext)
        if (m->options & RM_MATCH_SET_REMOVE) {
            int r = evaluate(d, m);
            if (r >= 0)
                m->matchBefore = static_cast<zt_uint32_t>(r);
        }
}

// The second evaluation of the change-watching monitors: the changes of match state,
// newest monitor first.
unsigned int afterAll(rmfi::BaseTableData *d)
{
    unsigned int count = 0;
    for (rmfi::ChangeMonitor *m = d->pItsChangeMonitors; m; m = m->pNext) {
        if (!(m->options & RM_MATCH_SET_REMOVE) || m->errorCode != 0)
            continue;
        int after = evaluate(d, m);
        if (after < 0 || static_cast<zt_uint32_t>(after) == m->matchBefore)
            continue;
        d->pItsCMChanges[count++] = rm_match_set_change_t{
            m->id, after ? RM_MATCH_SET_CHANGE_ADD_ATTR_CHG : RM_MATCH_SET_CHANGE_REMOVE};
    }
    return count;
}

void report(rmfi::BaseTableData *d, unsigned int count)
{
    if (count && d->pItsChangeCallback)
        d->pItsChangeCallback(d->pItsChangeToken, &d->pItsCMCtValues[d->itsKeyCol],
                              d->pItsCMChanges, count);
}

// Drops what the change path captured: the values read from the table (all of them, or
// only those the write did not replace by the caller's) and the input positions.
void releaseChange(rmfi::BaseTableData *d, bool all)
{
    for (unsigned int i = 0; i < d->itsCMNumCols; ++i) {
        if (d->pItsCMUseCntsSet[i] && (i != d->itsKeyCol || d->itsFreeKeyData) &&
            (all || d->pItsCMInputNdx[i] == CM_NO_INPUT))
            freeValue(d, i);
        d->pItsCMInputNdx[i] = CM_NO_INPUT;
    }
    d->itsCMNumToGet = 0;
}

void putOnReadList(rmfi::BaseTableData *d, unsigned int col)
{
    d->pItsCMCtValues[col] = zt_value_t{};
    d->pItsCMColPtrs[d->itsCMNumToGet] = column(d, col).name;
    d->pItsCMCtValuePtrs[d->itsCMNumToGet] = &d->pItsCMCtValues[col];
    ++d->itsCMNumToGet;
}

// The watched columns a write names (positions noted) and the read list of every
// watched column but, with keyShortcut, the key, which takes key. The number of hits.
unsigned int prepareChange(rmfi::BaseTableData *d, bool keyShortcut, zt_value_t key, char **names,
                           unsigned int n)
{
    unsigned int hits = 0;
    d->itsCMNumToGet = 0;
    d->itsFreeKeyData = keyShortcut ? 0 : 1;
    for (unsigned int i = 0; i < d->itsCMNumCols; ++i) {
        if (!d->pItsCMUseCntsSet[i])
            continue;
        if (keyShortcut && i == d->itsKeyCol) {
            d->pItsCMCtValues[i] = key;
            continue;
        }
        unsigned int pos = findName(names, n, column(d, i).name);
        if (pos != CM_NO_INPUT) {
            d->pItsCMInputNdx[i] = pos;
            ++hits;
        }
        putOnReadList(d, i);
    }
    if (!hits)
        releaseChange(d, true);
    return hits;
}

} // namespace

namespace rmfi {

void freeChangeMonitors(BaseTableData *d, kestiv_rmf::RMBaseTable *table)
{
    while (ChangeMonitor *m = d->pItsChangeMonitors) {
        d->pItsChangeMonitors = m->pNext;
        cu_free_expr_1(m->pCompExpr, 0);
        table->freeMetadata(m->pMetadata);
        free(m);
    }
    free(d->pItsCMCtValues);
    free(d->pItsCMChanges);
    table->freeMetadata(d->pItsCMMetadata);
    d->pItsCMMetadata = nullptr;
    d->pItsCMCtValues = nullptr;
    d->pItsCMCtValuePtrs = nullptr;
    d->pItsCMColPtrs = nullptr;
    d->pItsCMUseCntsAdd = d->pItsCMUseCntsSet = d->pItsCMInputNdx = nullptr;
    d->pItsCMChanges = nullptr;
    d->itsCMNumEntries = d->itsCMNum = d->itsCMNumCols = d->itsCMNumToGet = 0;
    d->itsCMNumAdd = d->itsCMNumSet = 0;
}

} // namespace rmfi

namespace kestiv_rmf {

int RMResolveNameCB(void *token, char *name, unsigned int, unsigned int parentId,
                    cu_validate_data_t *result)
{
    auto *m = static_cast<rmfi::ChangeMonitor *>(token);
    if (parentId == 0xFFFFFFFFu) {
        for (unsigned int i = 0; i < m->numColumns; ++i) {
            if (m->pColumns[i].name && strcmp(m->pColumns[i].name, name) == 0) {
                result->type = m->pColumns[i].type;
                result->id = i;
                m->pColsRefd[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
                return 0;
            }
        }
        return -1;
    }
    if (parentId >= m->numColumns)
        return -1;
    const RMColumn &c = m->pColumns[parentId];
    if ((c.type != ZT_SD_PTR && c.type != ZT_SD_PTR_ARRAY) || !c.sd_defn)
        return -1;
    for (zt_uint32_t f = 0; f < c.sd_defn->number_of_fields; ++f) {
        if (c.sd_defn->fields[f].field && strcmp(c.sd_defn->fields[f].field, name) == 0) {
            result->type = c.sd_defn->fields[f].type;
            result->id = f;
            return 0;
        }
    }
    return -1;
}

void RMBaseTable::setChangeCallback(RMChangeCallback cb, void *token)
{
    auto *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    d->pItsChangeCallback = cb;
    d->pItsChangeToken = token;
}

void RMBaseTable::addChangeMonitor(const char *selection, zt_uint64_t id,
                                   rm_match_set_monitor_opts_t opts)
{
    auto *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    if (d->itsHandle == 0)
        reloadCache();
    if (!d->pItsMetadata || !d->pItsMetadata->column_definitions)
        loadMetadata(1);
    for (rmfi::ChangeMonitor *m = d->pItsChangeMonitors; m; m = m->pNext)
        if (m->id == id) // a match-set id comes from outside: refused, never asserted
            throw RMOperError(__func__, __LINE__, RMF_FILE, "addChangeMonitor", EEXIST);

    if (selection && selection[strspn(selection, " ")] == '\0')
        selection = nullptr;
    RMTableMetadata *meta = d->pItsMetadata;
    unsigned int ncols = static_cast<unsigned int>(meta->number_columns);
    size_t bitmap = (ncols + 7) / 8;
    size_t size = sizeof(rmfi::ChangeMonitor) + bitmap + (selection ? strlen(selection) + 1 : 0);
    auto *m = static_cast<rmfi::ChangeMonitor *>(calloc(1, size));
    if (!m)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    m->id = id;
    m->options = selection ? opts : opts & ~static_cast<unsigned int>(RM_MATCH_SET_REMOVE);
    m->pColsRefd = reinterpret_cast<unsigned char *>(m + 1);
    if (selection) {
        m->pSelectString = reinterpret_cast<char *>(m->pColsRefd + bitmap);
        strcpy(m->pSelectString, selection);
    }
    m->numColumns = ncols;
    m->pColumns = meta->column_definitions;
    m->pMetadata = meta;
    takeReference(meta);
    if (d->itsKeyCol < ncols)
        m->pColsRefd[d->itsKeyCol / 8] |= static_cast<unsigned char>(1u << (d->itsKeyCol % 8));
    auto discard = [&] {
        cu_free_expr_1(m->pCompExpr, 0);
        freeMetadata(m->pMetadata);
        free(m);
    };

    if (selection) {
        if (int rc = cu_comp_expr_1(m->pSelectString, CU_EXPR_CLIENT_FORM, RMResolveNameCB, m,
                                    &m->pCompExpr);
            rc != 0) {
            discard();
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "cu_comp_expr", rc);
        }
    }

    // The evaluation arrays, one block, grown (counts kept) when the table has more
    // columns than when they were made.
    if (ncols > d->itsCMNumCols || !d->pItsCMCtValues) {
        size_t block = ncols * (sizeof(zt_value_t) + 2 * sizeof(void *) + 3 * sizeof(unsigned int));
        char *p = static_cast<char *>(calloc(1, block ? block : 1));
        if (!p) {
            discard();
            throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
        }
        auto *values = reinterpret_cast<zt_value_t *>(p);
        auto *valuePtrs = reinterpret_cast<zt_value_t **>(values + ncols);
        auto *colPtrs = reinterpret_cast<char **>(valuePtrs + ncols);
        auto *useAdd = reinterpret_cast<unsigned int *>(colPtrs + ncols);
        auto *useSet = useAdd + ncols;
        auto *inputNdx = useSet + ncols;
        for (unsigned int i = 0; i < ncols; ++i) {
            inputNdx[i] = CM_NO_INPUT;
            if (i < d->itsCMNumCols) {
                useAdd[i] = d->pItsCMUseCntsAdd[i];
                useSet[i] = d->pItsCMUseCntsSet[i];
            }
        }
        free(d->pItsCMCtValues);
        d->pItsCMCtValues = values;
        d->pItsCMCtValuePtrs = valuePtrs;
        d->pItsCMColPtrs = colPtrs;
        d->pItsCMUseCntsAdd = useAdd;
        d->pItsCMUseCntsSet = useSet;
        d->pItsCMInputNdx = inputNdx;
        d->itsCMNumCols = ncols;
        takeReference(meta);
        freeMetadata(d->pItsCMMetadata);
        d->pItsCMMetadata = meta;
    }

    // Room for one change per monitor.
    if (d->itsCMNumEntries < d->itsCMNum + 1) {
        unsigned int entries = d->itsCMNumEntries == 0 ? 16 : 2 * d->itsCMNum;
        auto *changes =
            static_cast<rm_match_set_change_t *>(malloc(entries * sizeof(rm_match_set_change_t)));
        if (!changes) {
            discard();
            throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
        }
        free(d->pItsCMChanges);
        d->pItsCMChanges = changes;
        d->itsCMNumEntries = entries;
    }

    for (unsigned int i = 0; i < ncols; ++i) {
        if (!refersTo(m, i))
            continue;
        if ((m->options & RM_MATCH_SET_REMOVE) && ++d->pItsCMUseCntsSet[i] == 1)
            ++d->itsCMNumSet;
        if ((m->options & RM_MATCH_SET_ADD) && ++d->pItsCMUseCntsAdd[i] == 1)
            ++d->itsCMNumAdd;
    }
    ++d->itsCMNum;
    m->pNext = d->pItsChangeMonitors;
    d->pItsChangeMonitors = m;
}

void RMBaseTable::removeChangeMonitor(zt_uint64_t id)
{
    auto *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    rmfi::ChangeMonitor **link = &d->pItsChangeMonitors;
    while (*link && (*link)->id != id)
        link = &(*link)->pNext;
    rmfi::ChangeMonitor *m = *link;
    if (!m)
        return; // an id never added, or removed already
    *link = m->pNext;
    --d->itsCMNum;
    for (unsigned int i = 0; i < m->numColumns && i < d->itsCMNumCols; ++i) {
        if (!refersTo(m, i))
            continue;
        if ((m->options & RM_MATCH_SET_REMOVE) && --d->pItsCMUseCntsSet[i] == 0)
            --d->itsCMNumSet;
        if ((m->options & RM_MATCH_SET_ADD) && --d->pItsCMUseCntsAdd[i] == 0)
            --d->itsCMNumAdd;
    }
    cu_free_expr_1(m->pCompExpr, 0);
    freeMetadata(m->pMetadata);
    free(m);
    if (d->itsCMNum == 0)
        rmfi::freeChangeMonitors(d, this);
}

int RMBaseTable::checkChangeByKey(zt_value_t key, zt_data_type_t keyType, char **names,
                                  unsigned int n)
{
    auto *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    if (d->itsCMNumSet == 0 || !prepareChange(d, true, key, names, n))
        return 0;
    try {
        if (d->itsCMNumToGet)
            getFieldsByKey(key, keyType, d->pItsCMColPtrs, d->pItsCMCtValuePtrs, d->itsCMNumToGet);
    } catch (...) {
        releaseChange(d, true);
        throw;
    }
    return 1;
}

int RMBaseTable::checkChangeByIndex(unsigned int index, char **names, unsigned int n)
{
    auto *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    if (d->itsCMNumSet == 0 || !prepareChange(d, false, zt_value_t{}, names, n))
        return 0;
    try {
        getFieldsByIndex(static_cast<int>(index), d->pItsCMColPtrs, d->pItsCMCtValuePtrs,
                         d->itsCMNumToGet);
    } catch (...) {
        releaseChange(d, true);
        throw;
    }
    return 1;
}

int RMBaseTable::evaluateChange(zt_value_t **values, unsigned int)
{
    auto *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    if (!values) {
        releaseChange(d, true);
        return 0;
    }
    auto release = rmfi::finally([d] { releaseChange(d, false); });
    beforeAll(d);
    for (unsigned int i = 0; i < d->itsCMNumCols; ++i) {
        unsigned int pos = d->pItsCMInputNdx[i];
        if (!d->pItsCMUseCntsSet[i] || pos == CM_NO_INPUT)
            continue;
        if (i != d->itsKeyCol || d->itsFreeKeyData)
            freeValue(d, i);
        d->pItsCMCtValues[i] = *values[pos];
    }
    report(d, afterAll(d));
    return 0;
}

int RMBaseTable::evaluateAdd(char **names, zt_value_t **values, unsigned int n)
{
    auto *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    if (d->itsCMNumAdd == 0)
        return 0;
    d->itsCMNumToGet = 0;
    for (unsigned int i = 0; i < d->itsCMNumCols; ++i) {
        if (!d->pItsCMUseCntsAdd[i])
            continue;
        unsigned int pos = findName(names, n, column(d, i).name);
        if (pos != CM_NO_INPUT) {
            d->pItsCMInputNdx[i] = pos;
            d->pItsCMCtValues[i] = *values[pos];
        } else {
            putOnReadList(d, i);
        }
    }
    auto release = rmfi::finally([d] {
        for (unsigned int i = 0; i < d->itsCMNumCols; ++i) {
            if (d->pItsCMUseCntsAdd[i] && d->pItsCMInputNdx[i] == CM_NO_INPUT)
                freeValue(d, i);
            d->pItsCMInputNdx[i] = CM_NO_INPUT;
        }
        d->itsCMNumToGet = 0;
    });
    if (d->itsCMNumToGet) {
        try {
            getFieldsByKey(d->pItsCMCtValues[d->itsKeyCol], d->itsKeyType, d->pItsCMColPtrs,
                           d->pItsCMCtValuePtrs, d->itsCMNumToGet);
        } catch (const std::exception &e) {
            // The row is added; only its report is lost.
            cu_error_t *err = RMMapExceptionToError(e);
            if (pRmfTrace)
                pRmfTrace->recordError(RM_TRACE_ERRORS, 1, kTrAddReadFailed, __func__, __LINE__,
                                       RMF_FILE, &err);
            cu_rel_error_1(err);
            return 0;
        }
    }
    unsigned int count = 0;
    for (rmfi::ChangeMonitor *m = d->pItsChangeMonitors; m; m = m->pNext) {
        if (!(m->options & RM_MATCH_SET_ADD))
            continue;
        if (!m->pCompExpr || evaluate(d, m) == 1)
            d->pItsCMChanges[count++] = rm_match_set_change_t{m->id, RM_MATCH_SET_CHANGE_ADD_NEW_RSRC};
    }
    report(d, count);
    return 0;
}

void RMBaseTable::procCMChangeByKey(zt_value_t key, zt_data_type_t keyType, char **names,
                                    zt_value_t *oldValues, unsigned int n)
{
    auto *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    if (d->itsCMNumSet == 0)
        return;
    // The named columns take their old values; a watched column the caller did not name
    // did not change, so the table's value serves before and after.
    unsigned int found = 0;
    d->itsFreeKeyData = 0;
    d->itsCMNumToGet = 0;
    for (unsigned int i = 0; i < d->itsCMNumCols; ++i) {
        if (!d->pItsCMUseCntsSet[i])
            continue;
        if (i == d->itsKeyCol) {
            d->pItsCMCtValues[i] = key;
            continue;
        }
        unsigned int pos = findName(names, n, column(d, i).name);
        d->pItsCMInputNdx[i] = pos;
        if (pos == CM_NO_INPUT) {
            putOnReadList(d, i);
        } else {
            d->pItsCMCtValues[i] = oldValues[pos];
            ++found;
        }
    }
    bool namedRead = false; // the named columns hold the table's values, not the caller's
    auto release = rmfi::finally([d, &namedRead] {
        for (unsigned int i = 0; i < d->itsCMNumCols; ++i) {
            if (d->pItsCMUseCntsSet[i] && i != d->itsKeyCol &&
                (namedRead || d->pItsCMInputNdx[i] == CM_NO_INPUT))
                freeValue(d, i);
            d->pItsCMInputNdx[i] = CM_NO_INPUT;
        }
        d->itsCMNumToGet = 0;
    });
    if (!found) {
        d->itsCMNumToGet = 0; // nothing watched changed: nothing read, nothing to report
        return;
    }
    if (d->itsCMNumToGet)
        getFieldsByKey(key, keyType, d->pItsCMColPtrs, d->pItsCMCtValuePtrs, d->itsCMNumToGet);
    beforeAll(d);
    d->itsCMNumToGet = 0;
    for (unsigned int i = 0; i < d->itsCMNumCols; ++i)
        if (d->pItsCMUseCntsSet[i] && i != d->itsKeyCol && d->pItsCMInputNdx[i] != CM_NO_INPUT)
            putOnReadList(d, i);
    namedRead = true;
    getFieldsByKey(key, keyType, d->pItsCMColPtrs, d->pItsCMCtValuePtrs, d->itsCMNumToGet);
    report(d, afterAll(d));
}

void RMBaseTable::procCMAddRow(char **names, zt_value_t **values, unsigned int n)
{
    RMF_HOLD(RM_LOCK_EXCLUSIVE);
    if (static_cast<rmfi::BaseTableData *>(getDataPtr())->itsCMNumAdd)
        evaluateAdd(names, values, n);
}

void RMBaseTable::getCMAttrNames(char ***names, zt_data_type_t **types, unsigned int *count)
{
    auto *d = static_cast<rmfi::BaseTableData *>(getDataPtr());
    // Only reads the monitors' counts, which change under the exclusive lock alone.
    RMF_HOLD(RM_LOCK_SHARED);
    *names = nullptr;
    *types = nullptr;
    *count = 0;
    if (d->itsCMNumSet == 0)
        return;
    size_t bytes = d->itsCMNumSet * sizeof(char *);
    for (unsigned int i = 0; i < d->itsCMNumCols; ++i)
        if (d->pItsCMUseCntsSet[i])
            bytes += strlen(column(d, i).name) + 1;
    auto **list = static_cast<char **>(malloc(bytes));
    auto *typeList = static_cast<zt_data_type_t *>(malloc(d->itsCMNumSet * sizeof(zt_data_type_t)));
    if (!list || !typeList) {
        free(list);
        free(typeList);
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    }
    char *text = reinterpret_cast<char *>(list + d->itsCMNumSet);
    unsigned int k = 0;
    for (unsigned int i = 0; i < d->itsCMNumCols; ++i) {
        if (!d->pItsCMUseCntsSet[i])
            continue;
        size_t len = strlen(column(d, i).name) + 1;
        memcpy(text, column(d, i).name, len);
        list[k] = text;
        typeList[k] = column(d, i).type;
        text += len;
        ++k;
    }
    *names = list;
    *types = typeList;
    *count = k;
}

} // namespace kestiv_rmf

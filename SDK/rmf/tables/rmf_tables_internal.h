// What the tree and the table sources share: the tables' private record, the trace
// helpers of both, and the check that keeps the registry from reading arguments that
// are not there.
#pragma once

#include <pthread.h>

#include <vector>

#include <RMTables.h>
#include <RMTrace.h>

#include "rmf_internal.h"

namespace rmfi {

// The registry formats every "$" of a selection (any case) as a conversion that takes an
// argument; the framework hands it expanded texts without arguments, so a text that
// still holds a "$" is refused here with the registry's own code for it instead.
constexpr int SELECTION_NEEDS_ARGUMENT = 552; // SR_SE_INVALID_TYPE_VARIABLE

constexpr unsigned int CM_NO_INPUT = 0xFFFFFFFFu;

// One change monitor: the record, its column bitmap and its selection in one block.
struct ChangeMonitor {
    ChangeMonitor *pNext;
    zt_uint64_t id;
    rm_match_set_monitor_opts_t options;
    char *pSelectString; // null: every row
    void *pCompExpr;     // null without a selection
    unsigned char *pColsRefd; // bit i%8 of byte i/8: column i referenced (the key always)
    zt_uint32_t matchBefore;
    zt_int32_t errorCode;
    zt_uint32_t numColumns;
    kestiv_rmf::RMColumn *pColumns;
    kestiv_rmf::RMTableMetadata *pMetadata; // keeps pColumns alive (one reference)
};

struct LockHolder {
    pthread_t thread_id;
    int count;
};

struct BaseTableData {
    kestiv_rmf::RMTableType_t itsType;
    kestiv_rmf::RMTree *pItsTree;
    char *pItsTableName; // into pItsFullPath, after "/Server"; "" for a result table
    char *pItsFullPath;
    unsigned int itsMode;
    sr_opaque_handle_t itsHandle;
    zt_data_type_t itsKeyType;
    unsigned int itsKeyCol;
    // Change monitors (RMChangeMonitors.cpp); all under the exclusive table lock.
    // Positions and counts are 32-bit, so a write of many columns or many monitors
    // stays exact.
    unsigned int itsCMNumAdd; // columns an add-watching monitor references
    unsigned int itsCMNumSet; // columns a change-watching monitor references (watched)
    ChangeMonitor *pItsChangeMonitors = nullptr;
    kestiv_rmf::RMChangeCallback pItsChangeCallback = nullptr;
    void *pItsChangeToken = nullptr;
    // The per-column evaluation arrays, one block, itsCMNumCols entries each.
    unsigned int itsCMNumCols = 0;
    zt_value_t *pItsCMCtValues = nullptr;     // values by column index
    zt_value_t **pItsCMCtValuePtrs = nullptr; // read list: value places
    char **pItsCMColPtrs = nullptr;           // read list: column names
    unsigned int *pItsCMUseCntsAdd = nullptr;
    unsigned int *pItsCMUseCntsSet = nullptr;
    unsigned int *pItsCMInputNdx = nullptr;   // position among the write's names, CM_NO_INPUT for none
    kestiv_rmf::RMTableMetadata *pItsCMMetadata = nullptr; // the columns of the arrays (one reference)
    rm_match_set_change_t *pItsCMChanges = nullptr;
    unsigned int itsCMNumEntries = 0;
    unsigned int itsCMNum = 0; // monitors
    unsigned int itsCMNumToGet = 0; // read list length
    int itsFreeKeyData = 0;         // the key column's value was read from the table
    pthread_rwlock_t itsLock;
    pthread_mutex_t itsMutex;
    kestiv_rmf::RMLockMode_t itsLockMode;
    std::vector<LockHolder> holders;
    kestiv_rmf::RMTableMetadata *pItsMetadata;
};

// The metadata record behind an RMTableMetadata.
struct InternalMetadata {
    kestiv_rmf::RMTableMetadata pub;
    sr_table_metadata_t *pSrMetadata;
    unsigned int refCount;
    // column_definitions follow in the same allocation
};

// Runs a function when the scope ends (never throwing out of a destructor).
template <class F> struct Finally {
    F f;
    ~Finally()
    {
        try {
            f();
        } catch (...) {
        }
    }
};
template <class F> Finally<F> finally(F f)
{
    return Finally<F>{f};
}

// A field write that change monitors may watch: when concerned, the captured state is
// reported after the write, or discarded when the write throws.
template <class Write, class Discard, class Report>
void checkedWrite(int concerned, Write write, Discard discard, Report report)
{
    try {
        write();
    } catch (...) {
        if (concerned)
            discard();
        throw;
    }
    if (concerned)
        report();
}

// Holds this table's lock for the rest of the scope (inside a table's member function).
#define RMF_HOLD(mode)                                                                             \
    lock(mode);                                                                                    \
    auto rmfHeld_ = rmfi::finally([this] { unlock(); })

// Removes every change monitor of the table and frees the evaluation arrays and the
// change buffer (the table's destruction, and the removal of its last monitor).
void freeChangeMonitors(BaseTableData *d, kestiv_rmf::RMBaseTable *table);

// The full path "/Server" + ("/" unless name has one) + name, malloc'd.
char *serverPath(const char *name);

} // namespace rmfi

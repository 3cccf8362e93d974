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
    unsigned short itsKeyCol;
    unsigned short itsCMNumAdd;
    unsigned short itsCMNumSet;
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

// The full path "/Server" + ("/" unless name has one) + name, malloc'd.
char *serverPath(const char *name);

} // namespace rmfi

// The pid lists of one program resource: CurrentList, the pids that run the program now,
// and ChangeList, the pids added or removed since the last report of Processes, both
// sorted ascending, with the kind of the pending change. Additions and removals are never
// pending together: a change of the other kind reports the pending ones first, so one
// report of Processes holds only additions or only removals.
//
// Not locked: the program class changes the lists under its class lock.
#ifndef HOSTRM_PROGRAM_PIDS_H
#define HOSTRM_PROGRAM_PIDS_H

#include <zt.h>

namespace hostrm {

// Sorted arrays of ZT_INT64 values (element count, then the values), *capacity elements
// allocated. Insert: binary search, a value already present is refused (0), else 1; a full
// (or absent) array is replaced by one of twice the capacity (8 from 0); a failed
// allocation throws RMOperError "malloc" and leaves the array as it was. Remove: 1, or 0
// when the value is absent or there is no array.
int insertInt64ArrayElm(zt_array_t **array, int *capacity, zt_int64_t value);
int removeInt64ArrayElm(zt_array_t *array, int capacity, zt_int64_t value);

// The four elements of Processes, in this order.
struct ProcessesValue {
    zt_int32_t curPidCount;
    zt_int32_t prevPidCount;
    const zt_array_t *currentList; // never null: the shared empty array when no list
    const zt_array_t *changeList;
};

// Processes as structured data, pointing into the lists (valid until they change).
struct ProcessesSD {
    zt_uint32_t element_count;
    zt_uint32_t pad;
    zt_structured_data_element_t elements[4];
    zt_structured_data_t *sd() { return reinterpret_cast<zt_structured_data_t *>(this); }
};
static_assert(__builtin_offsetof(ProcessesSD, elements) == __builtin_offsetof(zt_structured_data_t, elements),
              "laid out as structured data");

class ProgramPids {
public:
    enum ChangeKind : int { kNone = 0, kAdded = 1, kRemoved = 2 };

    ProgramPids() = default;
    ProgramPids(const ProgramPids &) = delete;
    ProgramPids &operator=(const ProgramPids &) = delete;
    virtual ~ProgramPids();

    // 1 when the list changed (the pid goes into ChangeList), else 0. Pending changes of
    // the other kind are reported first when the list changes.
    int addPid(zt_int64_t pid);
    int removePid(zt_int64_t pid);
    // Reports Processes when a change is pending.
    void flushPidChanges();

    // Both lists emptied, nothing pending (monitoring begins or ends).
    void clearPids();
    // ChangeList emptied, nothing pending: after the first scan of a monitor, whose
    // report shows every current pid with PrevPidCount 0.
    void clearChanges();

    int changeKind() const { return itsChangeKind; }
    const zt_array_t *currentList() const { return itsCurrent; }
    const zt_array_t *changeList() const { return itsChange; }

    // The value to report now; PrevPidCount from the pending kind (0 when none).
    ProcessesValue processes() const;
    void fillProcesses(ProcessesSD *out) const;
    // After a report has handed the value over: nothing pending, ChangeList empty.
    void processesReported();

protected:
    // Reports Processes (the resource's own report, with no response); called by
    // flushPidChanges, which then marks the value reported.
    virtual void reportProcesses() = 0;

private:
    bool listed(zt_int64_t pid) const;

    int itsChangeKind = kNone;
    zt_array_t *itsCurrent = nullptr;
    int itsCurrentCap = 0;
    zt_array_t *itsChange = nullptr;
    int itsChangeCap = 0;
};

} // namespace hostrm

#endif

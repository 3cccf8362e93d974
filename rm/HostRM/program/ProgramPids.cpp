/*
 * Keeps two sorted pid arrays for a program, the current pids and the pending change, in step with
 * each other. addPid and removePid search the current list, flush a pending change of the other
 * kind, then alter both arrays and record the kind. That kind and the length of the change list
 * later yield the previous count, so they belong together. fillProcesses hands out pointers into
 * the arrays, not copies, so a report must be delivered before processesReported empties the
 * change list.
 */
#include "ProgramPids.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <RMExceptions.h>

namespace hostrm {

namespace {

size_t arrayBytes(int capacity)
{
    return __builtin_offsetof(zt_array_t, elements) + sizeof(zt_value_t) * static_cast<size_t>(capacity);
}

// The first index whose value is not below value.
zt_uint32_t lowerBound(const zt_array_t *array, zt_int64_t value)
{
    // With 10, 20, 30 and value 25, mid 1 holds 20, so lo becomes 2; mid 2 holds 30, so hi becomes
    // 2 and 2 is returned. A value above all others gives element_count, so callers must test the
    // index before reading there.
    zt_uint32_t lo = 0, hi = array->element_count;
    while (lo < hi) {
        zt_uint32_t mid = lo + (hi - lo) / 2;
        if (array->elements[mid].val_int64 < value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

int insertInt64ArrayElm(zt_array_t **array, int *capacity, zt_int64_t value)
{
    zt_array_t *a = *array;
    zt_uint32_t at = 0;
    if (a) {
        at = lowerBound(a, value);
        if (at < a->element_count && a->elements[at].val_int64 == value)
            return 0;
    }
    zt_uint32_t count = a ? a->element_count : 0;
    if (!a || static_cast<int>(count) >= *capacity) {
        // An absent array starts at 8 whatever *capacity says; a ninth value then takes it to 16.
        int grown = *capacity > 0 && a ? 2 * *capacity : 8;
        auto *n = static_cast<zt_array_t *>(malloc(arrayBytes(grown)));
        if (!n)
            throw kestiv_rmf::RMOperError("insertInt64ArrayElm", __LINE__, __FILE__, "malloc", ENOMEM);
        n->element_count = count;
        n->pad = 0;
        if (a) {
            // The copy leaves the gap for the new value: with 8 values and at 3, indexes 0 to 2
            // stay and 3 to 7 land on 4 to 8. The old block is freed only after both copies.
            memcpy(n->elements, a->elements, sizeof(zt_value_t) * at);
            memcpy(n->elements + at + 1, a->elements + at, sizeof(zt_value_t) * (count - at));
            free(a);
        }
        a = n;
        *array = n;
        *capacity = grown;
    } else {
        // The ranges overlap by all but one element, hence memmove.
        memmove(a->elements + at + 1, a->elements + at, sizeof(zt_value_t) * (count - at));
    }
    a->elements[at].val_int64 = value;
    a->element_count = count + 1;
    return 1;
}

int removeInt64ArrayElm(zt_array_t *array, int capacity, zt_int64_t value)
{
    if (!array || capacity <= 0)
        return 0;
    zt_uint32_t at = lowerBound(array, value);
    if (at >= array->element_count || array->elements[at].val_int64 != value)
        return 0;
    memmove(array->elements + at, array->elements + at + 1,
            sizeof(zt_value_t) * (array->element_count - at - 1));
    --array->element_count;
    return 1;
}

ProgramPids::~ProgramPids()
{
    free(itsCurrent);
    free(itsChange);
}

bool ProgramPids::listed(zt_int64_t pid) const
{
    if (!itsCurrent)
        return false;
    zt_uint32_t at = lowerBound(itsCurrent, pid);
    return at < itsCurrent->element_count && itsCurrent->elements[at].val_int64 == pid;
}

// A change of the other kind reports the pending ones first, but only when the list does
// change: the scan removes every process of a bucket's other names from each program,
// and a flush for those would split one batch of additions into many reports.
int ProgramPids::addPid(zt_int64_t pid)
{
    if (listed(pid))
        return 0;
    if (itsChangeKind == kRemoved)
        flushPidChanges();
    if (!insertInt64ArrayElm(&itsCurrent, &itsCurrentCap, pid))
        return 0;
    insertInt64ArrayElm(&itsChange, &itsChangeCap, pid);
    itsChangeKind = kAdded;
    return 1;
}

int ProgramPids::removePid(zt_int64_t pid)
{
    if (!listed(pid))
        return 0;
    if (itsChangeKind == kAdded)
        flushPidChanges();
    if (!removeInt64ArrayElm(itsCurrent, itsCurrentCap, pid))
        return 0;
    insertInt64ArrayElm(&itsChange, &itsChangeCap, pid);
    itsChangeKind = kRemoved;
    return 1;
}

void ProgramPids::flushPidChanges()
{
    if (itsChangeKind == kNone)
        return;
    reportProcesses();
    processesReported();
}

void ProgramPids::clearPids()
{
    // Only the count is reset; the block and its capacity stay for the next monitor.
    if (itsCurrent)
        itsCurrent->element_count = 0;
    clearChanges();
}

void ProgramPids::clearChanges()
{
    if (itsChange)
        itsChange->element_count = 0;
    itsChangeKind = kNone;
}

ProcessesValue ProgramPids::processes() const
{
    ProcessesValue v{};
    v.currentList = itsCurrent ? itsCurrent : cu_ptr_empty_array_1;
    v.changeList = itsChange ? itsChange : cu_ptr_empty_array_1;
    v.curPidCount = static_cast<zt_int32_t>(v.currentList->element_count);
    zt_int32_t changes = static_cast<zt_int32_t>(v.changeList->element_count);
    // With 5 pids now, 2 pending additions give 3 before, and 2 pending removals give 7.
    switch (itsChangeKind) {
    case kAdded: v.prevPidCount = v.curPidCount - changes; break;
    case kRemoved: v.prevPidCount = v.curPidCount + changes; break;
    default: v.prevPidCount = 0; break;
    }
    return v;
}

void ProgramPids::fillProcesses(ProcessesSD *out) const
{
    ProcessesValue v = processes();
    memset(out, 0, sizeof *out);
    out->element_count = 4;
    out->elements[0].data_type = ZT_INT32;
    out->elements[0].value.val_int32 = v.curPidCount;
    out->elements[1].data_type = ZT_INT32;
    out->elements[1].value.val_int32 = v.prevPidCount;
    out->elements[2].data_type = ZT_INT64_ARRAY;
    // The cast only satisfies the field's type; the lists stay owned by this object.
    out->elements[2].value.ptr_array = const_cast<zt_array_t *>(v.currentList);
    out->elements[3].data_type = ZT_INT64_ARRAY;
    out->elements[3].value.ptr_array = const_cast<zt_array_t *>(v.changeList);
}

void ProgramPids::processesReported()
{
    clearChanges();
}

} // namespace hostrm

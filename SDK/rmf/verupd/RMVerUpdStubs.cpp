// The library's callbacks of a versioned-update object and its default notifications.
// A stub sends a change either to the framework's handling (its change record leads
// the structured data) or to the object's own virtual operation; an apply stub turns an
// exception into the thread's error and -1, commit and abort stubs never fail. While the
// local cycle applies, each change whose apply stub succeeded is copied, so that a
// later failure in the same apply can still give it its abort.
#include <RMVerUpd.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <RMExceptions.h>
#include <RMTrace.h>
#include <RMValue.h>

#include "rmf_internal.h"
#include "rmf_verupd_internal.h"

using namespace kestiv_rmf;

namespace rmfi {

// Carries a versioned-update change from the library's stub call to its handler, and replays
// aborts for the local cycle. A stub names its phase and enters the helper for its kind of change,
// which runs the notification inside phased and supplies a lambda that can copy the arguments. Row
// changes pass through route, where this test picks the handler; file replacements skip it. Copies
// gather in the pApplied list of the object's RMVerData until abortApplied replays them through
// the abort stubs or dropApplied discards them. The count and type are tested before the first
// element's value is read.
bool isFrameworkChange(const zt_structured_data_t *sd)
{
    return sd && sd->element_count >= 2 && sd->elements[0].data_type == ZT_UINT32 &&
           sd->elements[0].value.val_uint32 == 0x80808080u;
}

namespace {

// Selects the abort stub in abortApplied. Unlike VuKind it has an entry for replaced files, which
// never become a VuChange.
enum class Kind { RepFile, AddRow, ChgByKey, ChgByIndex, DelRows };

// A deep copy of one applied change's arguments.
struct Applied {
    // Has no default, so each keep lambda must set it before the record joins the list.
    Kind kind;
    // Holds the file path for RepFile and the table name for the other kinds.
    std::string path;
    std::vector<unsigned char> contents;
    // Tells a null selection from an empty one, because the string alone cannot hold that
    // difference and the abort must receive what the apply got.
    bool hasSelection = false;
    std::string selection;
    zt_value_t key{};
    zt_data_type_t keyType = ZT_UNKNOWN;
    zt_uint32_t index = 0;
    // names, values and types run in parallel: entry i of each describes the same column, and
    // copyColumns adds to all three in each pass.
    std::vector<std::string> names;
    std::vector<zt_value_t> values;
    std::vector<zt_data_type_t> types;
    zt_structured_data_t *sd = nullptr;
    // Owns the memory that the copied key, column values and structured data point into. Each
    // block is a separate allocation, so growth of this vector moves only the owning pointers and
    // the addresses already stored in values stay valid.
    std::vector<std::unique_ptr<zt_uint64_t[]>> blocks; // the values' data, 8-aligned

    // Returns a value that no longer depends on the caller's memory. The data behind it goes into
    // a new block that lives as long as this record.
    zt_value_t copy(zt_data_type_t type, zt_value_t v)
    {
        // A size of zero or less means there is no separate data to copy, so the value itself is
        // enough.
        const int size = RMSizeValue(type, &v, nullptr);
        if (size <= 0)
            return v;
        // Rounds the byte size up to whole 8-byte words: 13 bytes give (13 + 7) / 8 = 2 words, 16
        // bytes also give 2, and 17 give 3. Allocating as 64-bit integers provides the alignment.
        const size_t words = (static_cast<size_t>(size) + 7) / 8;
        blocks.emplace_back(new zt_uint64_t[words]());
        // The copy routine takes the address of this pointer as the place to put the data, so it
        // must start at the beginning of the new block.
        char *at = reinterpret_cast<char *>(blocks.back().get());
        zt_value_t out{};
        RMCopyValue(type, &v, &out, &at, nullptr);
        return out;
    }
    // Appends count columns in their original order. Each value is copied by the type at its own
    // index, so the type array must match the value array entry for entry.
    void copyColumns(char **n, zt_value_t **v, zt_data_type_t *t, zt_uint32_t count)
    {
        for (zt_uint32_t i = 0; i < count; ++i) {
            // A std::string cannot be built from a null pointer, so a null name is kept as an
            // empty one and reaches the abort that way.
            names.emplace_back(n[i] ? n[i] : "");
            types.push_back(t[i]);
            values.push_back(copy(t[i], *v[i]));
        }
    }
    // Wraps the pointer in a value of type ZT_SD_PTR so that copy can size and duplicate it like
    // any other value. A null pointer leaves sd null, and the abort then receives null too.
    void copySd(zt_structured_data_t *s)
    {
        if (!s)
            return;
        zt_value_t v{};
        v.ptr_sd = s;
        sd = copy(ZT_SD_PTR, v).ptr_sd;
    }
};

using AppliedList = std::vector<std::unique_ptr<Applied>>;

// Gives the typed view of pApplied, which is a void pointer because the list type is local to this
// source. With make false the result is null when nothing has been collected, and callers must
// allow for that.
AppliedList *listOf(RMVerData *d, bool make)
{
    if (!d->pApplied && make)
        d->pApplied = new AppliedList;
    return static_cast<AppliedList *>(d->pApplied);
}

// Creates the list on the first kept change and appends, so the list order is the order in which
// the applies succeeded.
void keep(RMVerData *d, std::unique_ptr<Applied> a)
{
    listOf(d, true)->push_back(std::move(a));
}

} // namespace

// Forgets the copies without notifying anyone. It may be called when no list exists, since
// deleting null does nothing, and clearing the pointer lets the next cycle start a fresh list.
void dropApplied(RMVerData *d)
{
    delete listOf(d, false);
    d->pApplied = nullptr;
}

// Sends each kept change to its abort stub, oldest first, with arguments rebuilt from the copy.
// Since the abort stubs return 0 even when a handler throws, one failing abort does not keep the
// later changes from theirs.
void abortApplied(RMVerUpd *object, RMVerData *d)
{
    AppliedList *list = listOf(d, false);
    // The list is detached before any handler runs, so during the aborts the object no longer
    // refers to it and this function alone deletes it.
    d->pApplied = nullptr;
    if (!list)
        return;
    for (auto &a : *list) {
        std::vector<char *> names;
        std::vector<zt_value_t *> values;
        // Rebuilds the pointer arrays that the stubs expect. They point straight into the record,
        // which is not modified again before the call. RepFile and DelRows records have no
        // columns, so their arrays stay empty and count is 0.
        for (size_t i = 0; i < a->names.size(); ++i) {
            names.push_back(a->names[i].data());
            values.push_back(&a->values[i]);
        }
        const auto count = static_cast<zt_uint32_t>(names.size());
        switch (a->kind) {
        case Kind::RepFile:
            stubRepFileAbort(object, a->path.c_str(), a->contents.data(),
                             static_cast<zt_uint32_t>(a->contents.size()), a->sd);
            break;
        case Kind::AddRow:
            stubAddRowAbort(object, a->path.c_str(), names.data(), values.data(), a->types.data(), count,
                            a->sd);
            break;
        case Kind::ChgByKey:
            stubChgRowKeyAbort(object, a->path.c_str(), a->key, a->keyType, names.data(), values.data(),
                               a->types.data(), count, a->sd);
            break;
        case Kind::ChgByIndex:
            stubChgRowNdxAbort(object, a->path.c_str(), a->index, names.data(), values.data(),
                               a->types.data(), count, a->sd);
            break;
        case Kind::DelRows:
            // Turns the flag back into a null pointer, so a deletion that came without a selection
            // is aborted without one.
            stubDelRowAbort(object, a->path.c_str(), a->hasSelection ? a->selection.c_str() : nullptr,
                            a->sd);
            break;
        }
    }
    delete list;
}

} // namespace rmfi

namespace {

using rmfi::VuPhase;

// The cast from void is only valid if arg was a pointer to RMVerUpd itself when it was converted;
// a pointer to a derived class with another address would not do.
RMVerData *dataOf(void *arg)
{
    return RMVerUpdAccess::data(static_cast<RMVerUpd *>(arg));
}

// One stub's work for a change in a phase. An apply turns an exception into the thread's
// error and -1 (the library fails the apply) and, while the local cycle collects them,
// keeps a copy of the change it succeeded for; a commit or abort records what its step
// threw and passes over it.
template <class Run, class Keep> int phased(const char *stub, void *arg, VuPhase phase, Run run, Keep keep)
{
    try {
        // The handler runs before anything is kept, so a change whose handler threw never enters
        // the list and gets no abort from it.
        run();
        if (phase == VuPhase::Apply && dataOf(arg)->collectApplied) {
            // The record is filled in completely before it is appended, so abortApplied never
            // meets a half-copied change.
            auto a = std::make_unique<rmfi::Applied>();
            keep(*a);
            rmfi::keep(dataOf(arg), std::move(a));
        }
        return 0;
    } catch (const std::exception &e) {
        if (phase != VuPhase::Apply) {
            rmfi::traceNonFatal(stub, __LINE__, RMF_FILE, e.what(), 0);
            return 0;
        }
        // The error object is handed to the thread first and the local hold on it is released
        // after that; the other order could release it before the thread has it.
        cu_error_t *err = RMMapExceptionToError(e);
        cu_pset_error_1(err);
        cu_rel_error_1(err);
    } catch (...) {
        // Something that is not a std::exception carries no message, so a fixed word stands in for
        // it in the trace.
        if (phase != VuPhase::Apply) {
            rmfi::traceNonFatal(stub, __LINE__, RMF_FILE, "notification", 0);
            return 0;
        }
        // Wraps the unknown exception in an internal error, so the caller finds a thread error
        // behind the -1 here as well.
        RMInternalError e(stub, __LINE__, RMF_FILE, 45);
        cu_error_t *err = RMMapExceptionToError(e);
        cu_pset_error_1(err);
        cu_rel_error_1(err);
    }
    return -1;
}

// Sends a change to the framework's handling when its record says so, else to the
// object's own operation of the phase.
template <class Op, class... A>
void route(void *arg, VuPhase phase, const Op (&ops)[3], const rmfi::VuChange &change, A... args)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    if (rmfi::isFrameworkChange(change.sd))
        rmfi::frameworkChange(object, dataOf(arg), phase, change);
    else
        (object->*ops[static_cast<int>(phase)])(args...);
}

// Builds the part that the row changes have in common. The rest of the record is zeroed, so key,
// keyType, index and selection are zero or null unless the caller fills them in afterwards.
rmfi::VuChange rowChange(rmfi::VuKind kind, const char *table, char **names, zt_value_t **values,
                         zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *sd)
{
    rmfi::VuChange c{};
    c.kind = kind;
    c.table = table;
    c.names = names;
    c.values = values;
    c.types = types;
    c.count = count;
    c.sd = sd;
    return c;
}

using FileOp = void (RMVerUpd::*)(const char *, const void *, zt_uint32_t, zt_structured_data_t *);
using RowOp = void (RMVerUpd::*)(const char *, char **, zt_value_t **, zt_data_type_t *, zt_uint32_t,
                                 zt_structured_data_t *);
using DelOp = void (RMVerUpd::*)(const char *, const char *, zt_structured_data_t *);
using KeyOp = void (RMVerUpd::*)(const char *, zt_value_t, zt_data_type_t, char **, zt_value_t **,
                                 zt_data_type_t *, zt_uint32_t, zt_structured_data_t *);
using IndexOp = void (RMVerUpd::*)(const char *, zt_uint32_t, char **, zt_value_t **, zt_data_type_t *,
                                   zt_uint32_t, zt_structured_data_t *);
// This table and the four below list their operations in the order of VuPhase. Reordering either
// side would send, for example, a commit to the abort operation.
constexpr FileOp kFileOps[3] = {&RMVerUpd::repFileApplied, &RMVerUpd::repFileCommitted, &RMVerUpd::repFileAborted};
constexpr RowOp kRowOps[3] = {&RMVerUpd::addRowApplied, &RMVerUpd::addRowCommitted, &RMVerUpd::addRowAborted};
constexpr DelOp kDelOps[3] = {&RMVerUpd::delRowApplied, &RMVerUpd::delRowCommitted, &RMVerUpd::delRowAborted};
constexpr KeyOp kKeyOps[3] = {&RMVerUpd::chgRowByKeyApplied, &RMVerUpd::chgRowByKeyCommitted,
                              &RMVerUpd::chgRowByKeyAborted};
constexpr IndexOp kIndexOps[3] = {&RMVerUpd::chgRowByIndexApplied, &RMVerUpd::chgRowByIndexCommitted,
                                  &RMVerUpd::chgRowByIndexAborted};

// A replaced file is always the manager's own: its record is never looked at.
int repFile(const char *stub, void *arg, VuPhase phase, const char *path, const void *contents, zt_uint32_t size,
            zt_structured_data_t *saved)
{
    // The lambdas here and in the helpers below capture by reference, which works because phased
    // calls them before it returns and does not store them.
    return phased(
        stub, arg, phase,
        [&] { (static_cast<RMVerUpd *>(arg)->*kFileOps[static_cast<int>(phase)])(path, contents, size, saved); },
        [&](rmfi::Applied &a) {
            a.kind = rmfi::Kind::RepFile;
            a.path = path;
            const auto *bytes = static_cast<const unsigned char *>(contents);
            // Copies exactly size bytes, so contents with embedded zero bytes come through whole.
            a.contents.assign(bytes, bytes + size);
            // The record plays no part in choosing the handler, but the abort is still given a
            // copy of it.
            a.copySd(saved);
        });
}

// Both uses of the columns, the packed change and the separate arguments, share the caller's
// arrays; only the keep step duplicates them.
int addRow(const char *stub, void *arg, VuPhase phase, const char *table, char **names, zt_value_t **values,
           zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    return phased(
        stub, arg, phase,
        [&] {
            route(arg, phase, kRowOps, rowChange(rmfi::VuKind::AddRow, table, names, values, types, count, saved),
                  table, names, values, types, count, saved);
        },
        [&](rmfi::Applied &a) {
            a.kind = rmfi::Kind::AddRow;
            a.path = table;
            a.copyColumns(names, values, types, count);
            a.copySd(saved);
        });
}

int delRows(const char *stub, void *arg, VuPhase phase, const char *table, const char *selection,
            zt_structured_data_t *saved)
{
    // A deletion has no columns, hence the null arrays and the zero count.
    rmfi::VuChange c = rowChange(rmfi::VuKind::DeleteRows, table, nullptr, nullptr, nullptr, 0, saved);
    c.selection = selection;
    return phased(
        stub, arg, phase, [&] { route(arg, phase, kDelOps, c, table, selection, saved); },
        [&](rmfi::Applied &a) {
            a.kind = rmfi::Kind::DelRows;
            a.path = table;
            a.hasSelection = selection != nullptr;
            a.selection = selection ? selection : "";
            a.copySd(saved);
        });
}

int chgByKey(const char *stub, void *arg, VuPhase phase, const char *table, zt_value_t key, zt_data_type_t keyType,
             char **names, zt_value_t **values, zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    rmfi::VuChange c = rowChange(rmfi::VuKind::ChgByKey, table, names, values, types, count, saved);
    c.key = key;
    c.keyType = keyType;
    return phased(
        stub, arg, phase,
        [&] { route(arg, phase, kKeyOps, c, table, key, keyType, names, values, types, count, saved); },
        [&](rmfi::Applied &a) {
            a.kind = rmfi::Kind::ChgByKey;
            a.path = table;
            a.keyType = keyType;
            // The key is copied by its own type, so a key that points to data, such as a string,
            // outlives the caller's buffer.
            a.key = a.copy(keyType, key);
            a.copyColumns(names, values, types, count);
            a.copySd(saved);
        });
}

int chgByIndex(const char *stub, void *arg, VuPhase phase, const char *table, zt_uint32_t index, char **names,
               zt_value_t **values, zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    rmfi::VuChange c = rowChange(rmfi::VuKind::ChgByIndex, table, names, values, types, count, saved);
    // The index is a plain number, so unlike a key it needs no block of its own when the change is
    // kept.
    c.index = index;
    return phased(
        stub, arg, phase, [&] { route(arg, phase, kIndexOps, c, table, index, names, values, types, count, saved); },
        [&](rmfi::Applied &a) {
            a.kind = rmfi::Kind::ChgByIndex;
            a.path = table;
            a.index = index;
            a.copyColumns(names, values, types, count);
            a.copySd(saved);
        });
}

} // namespace

namespace kestiv_rmf {

// ---- The default notifications: entry and exit in the trace -------------------------------

#define RMF_VU_TRACE_PAIR(id) rmfi::info(1, id); rmfi::info(1, (id) + 1)

// The default operations only trace and do not throw, so an object that overrides none of them
// accepts each change that is routed to it.
void RMVerUpd::repFileApplied(const char *, const void *, zt_uint32_t, zt_structured_data_t *)
{
    // Each operation owns two consecutive ids, here 1000 on entry and 1001 on exit. The fifteen
    // operations step by two and end at 1028 and 1029. The macro expands to two statements, so it
    // needs a braced body.
    RMF_VU_TRACE_PAIR(1000);
}
void RMVerUpd::repFileCommitted(const char *, const void *, zt_uint32_t, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1002);
}
void RMVerUpd::repFileAborted(const char *, const void *, zt_uint32_t, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1004);
}
void RMVerUpd::addRowApplied(const char *, char **, zt_value_t **, zt_data_type_t *, zt_uint32_t,
                             zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1006);
}
void RMVerUpd::addRowCommitted(const char *, char **, zt_value_t **, zt_data_type_t *, zt_uint32_t,
                               zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1008);
}
void RMVerUpd::addRowAborted(const char *, char **, zt_value_t **, zt_data_type_t *, zt_uint32_t,
                             zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1010);
}
void RMVerUpd::delRowApplied(const char *, const char *, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1012);
}
void RMVerUpd::delRowCommitted(const char *, const char *, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1014);
}
void RMVerUpd::delRowAborted(const char *, const char *, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1016);
}
void RMVerUpd::chgRowByKeyApplied(const char *, zt_value_t, zt_data_type_t, char **, zt_value_t **,
                                  zt_data_type_t *, zt_uint32_t, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1018);
}
void RMVerUpd::chgRowByKeyCommitted(const char *, zt_value_t, zt_data_type_t, char **, zt_value_t **,
                                    zt_data_type_t *, zt_uint32_t, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1020);
}
void RMVerUpd::chgRowByKeyAborted(const char *, zt_value_t, zt_data_type_t, char **, zt_value_t **,
                                  zt_data_type_t *, zt_uint32_t, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1022);
}
void RMVerUpd::chgRowByIndexApplied(const char *, zt_uint32_t, char **, zt_value_t **, zt_data_type_t *,
                                    zt_uint32_t, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1024);
}
void RMVerUpd::chgRowByIndexCommitted(const char *, zt_uint32_t, char **, zt_value_t **,
                                      zt_data_type_t *, zt_uint32_t, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1026);
}
void RMVerUpd::chgRowByIndexAborted(const char *, zt_uint32_t, char **, zt_value_t **, zt_data_type_t *,
                                    zt_uint32_t, zt_structured_data_t *)
{
    RMF_VU_TRACE_PAIR(1028);
}

#undef RMF_VU_TRACE_PAIR

// ---- The stubs -----------------------------------------------------------------------------

int stubRepFileApply(void *arg, const char *path, const void *contents, zt_uint32_t size,
                     zt_structured_data_t *saved)
{
    // The function name is passed down so that a trace entry or internal error names the stub
    // rather than the shared helper.
    return repFile(__func__, arg, VuPhase::Apply, path, contents, size, saved);
}
int stubRepFileCommit(void *arg, const char *path, const void *contents, zt_uint32_t size,
                      zt_structured_data_t *saved)
{
    return repFile(__func__, arg, VuPhase::Commit, path, contents, size, saved);
}
int stubRepFileAbort(void *arg, const char *path, const void *contents, zt_uint32_t size,
                     zt_structured_data_t *saved)
{
    // Reached from abortApplied as well as through the stub's own callback signature; the Abort
    // phase keeps such a replay from being collected again.
    return repFile(__func__, arg, VuPhase::Abort, path, contents, size, saved);
}

int stubAddRowApply(void *arg, const char *table, char **names, zt_value_t **values,
                    zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    return addRow(__func__, arg, VuPhase::Apply, table, names, values, types, count, saved);
}
int stubAddRowCommit(void *arg, const char *table, char **names, zt_value_t **values,
                     zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    return addRow(__func__, arg, VuPhase::Commit, table, names, values, types, count, saved);
}
int stubAddRowAbort(void *arg, const char *table, char **names, zt_value_t **values,
                    zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    return addRow(__func__, arg, VuPhase::Abort, table, names, values, types, count, saved);
}

int stubDelRowApply(void *arg, const char *table, const char *selection, zt_structured_data_t *saved)
{
    // The selection may be null; it is passed on unchanged and kept as null for a later abort.
    return delRows(__func__, arg, VuPhase::Apply, table, selection, saved);
}
int stubDelRowCommit(void *arg, const char *table, const char *selection, zt_structured_data_t *saved)
{
    return delRows(__func__, arg, VuPhase::Commit, table, selection, saved);
}
int stubDelRowAbort(void *arg, const char *table, const char *selection, zt_structured_data_t *saved)
{
    return delRows(__func__, arg, VuPhase::Abort, table, selection, saved);
}

int stubChgRowKeyApply(void *arg, const char *table, zt_value_t key, zt_data_type_t keyType,
                       char **names, zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                       zt_structured_data_t *saved)
{
    return chgByKey(__func__, arg, VuPhase::Apply, table, key, keyType, names, values, types, count, saved);
}
int stubChgRowKeyCommit(void *arg, const char *table, zt_value_t key, zt_data_type_t keyType,
                        char **names, zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                        zt_structured_data_t *saved)
{
    return chgByKey(__func__, arg, VuPhase::Commit, table, key, keyType, names, values, types, count, saved);
}
int stubChgRowKeyAbort(void *arg, const char *table, zt_value_t key, zt_data_type_t keyType,
                       char **names, zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                       zt_structured_data_t *saved)
{
    // In a replay, the key and columns seen here belong to the kept record and are freed once all
    // the aborts have run.
    return chgByKey(__func__, arg, VuPhase::Abort, table, key, keyType, names, values, types, count, saved);
}

int stubChgRowNdxApply(void *arg, const char *table, zt_uint32_t index, char **names,
                       zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                       zt_structured_data_t *saved)
{
    return chgByIndex(__func__, arg, VuPhase::Apply, table, index, names, values, types, count, saved);
}
int stubChgRowNdxCommit(void *arg, const char *table, zt_uint32_t index, char **names,
                        zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                        zt_structured_data_t *saved)
{
    return chgByIndex(__func__, arg, VuPhase::Commit, table, index, names, values, types, count, saved);
}
int stubChgRowNdxAbort(void *arg, const char *table, zt_uint32_t index, char **names,
                       zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                       zt_structured_data_t *saved)
{
    return chgByIndex(__func__, arg, VuPhase::Abort, table, index, names, values, types, count, saved);
}

// Replaced tables get no notification: these are never installed.
int stubRepTableApply(void *, sr_opaque_handle_t, zt_structured_data_t *)
{
    // Reports success without touching the object or keeping a copy, so a replaced table would
    // never appear among the changes to abort.
    return 0;
}
int stubRepTableCommit(void *, const char *, zt_structured_data_t *)
{
    return 0;
}
int stubRepTableAbort(void *, const char *, zt_structured_data_t *)
{
    return 0;
}

} // namespace kestiv_rmf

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

bool isFrameworkChange(const zt_structured_data_t *sd)
{
    return sd && sd->element_count >= 2 && sd->elements[0].data_type == ZT_UINT32 &&
           sd->elements[0].value.val_uint32 == 0x80808080u;
}

namespace {

enum class Kind { RepFile, AddRow, ChgByKey, ChgByIndex, DelRows };

// A deep copy of one applied change's arguments.
struct Applied {
    Kind kind;
    std::string path;
    std::vector<unsigned char> contents;
    bool hasSelection = false;
    std::string selection;
    zt_value_t key{};
    zt_data_type_t keyType = ZT_UNKNOWN;
    zt_uint32_t index = 0;
    std::vector<std::string> names;
    std::vector<zt_value_t> values;
    std::vector<zt_data_type_t> types;
    zt_structured_data_t *sd = nullptr;
    std::vector<std::unique_ptr<zt_uint64_t[]>> blocks; // the values' data, 8-aligned

    zt_value_t copy(zt_data_type_t type, zt_value_t v)
    {
        const int size = RMSizeValue(type, &v, nullptr);
        if (size <= 0)
            return v;
        const size_t words = (static_cast<size_t>(size) + 7) / 8;
        blocks.emplace_back(new zt_uint64_t[words]());
        char *at = reinterpret_cast<char *>(blocks.back().get());
        zt_value_t out{};
        RMCopyValue(type, &v, &out, &at, nullptr);
        return out;
    }
    void copyColumns(char **n, zt_value_t **v, zt_data_type_t *t, zt_uint32_t count)
    {
        for (zt_uint32_t i = 0; i < count; ++i) {
            names.emplace_back(n[i] ? n[i] : "");
            types.push_back(t[i]);
            values.push_back(copy(t[i], *v[i]));
        }
    }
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

AppliedList *listOf(RMVerData *d, bool make)
{
    if (!d->pApplied && make)
        d->pApplied = new AppliedList;
    return static_cast<AppliedList *>(d->pApplied);
}

void keep(RMVerData *d, std::unique_ptr<Applied> a)
{
    listOf(d, true)->push_back(std::move(a));
}

} // namespace

void dropApplied(RMVerData *d)
{
    delete listOf(d, false);
    d->pApplied = nullptr;
}

void abortApplied(RMVerUpd *object, RMVerData *d)
{
    AppliedList *list = listOf(d, false);
    d->pApplied = nullptr;
    if (!list)
        return;
    for (auto &a : *list) {
        std::vector<char *> names;
        std::vector<zt_value_t *> values;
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
            stubDelRowAbort(object, a->path.c_str(), a->hasSelection ? a->selection.c_str() : nullptr,
                            a->sd);
            break;
        }
    }
    delete list;
}

} // namespace rmfi

namespace {

// An apply stub's end: success, or the failure as the thread's error and -1.
template <class Fn> int applied(Fn fn)
{
    try {
        fn();
        return 0;
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        cu_pset_error_1(err);
        cu_rel_error_1(err);
    } catch (...) {
        RMInternalError e("RMVerUpd apply", __LINE__, RMF_FILE, 45);
        cu_error_t *err = RMMapExceptionToError(e);
        cu_pset_error_1(err);
        cu_rel_error_1(err);
    }
    return -1;
}

// A commit or abort stub's step: whatever it throws is recorded and passed over.
template <class Fn> int settled(const char *stub, Fn fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        rmfi::traceNonFatal(stub, __LINE__, RMF_FILE, e.what(), 0);
    } catch (...) {
        rmfi::traceNonFatal(stub, __LINE__, RMF_FILE, "notification", 0);
    }
    return 0;
}

RMVerData *dataOf(void *arg)
{
    return RMVerUpdAccess::data(static_cast<RMVerUpd *>(arg));
}

rmfi::VuChange change(rmfi::VuKind kind, const char *table, zt_structured_data_t *sd)
{
    rmfi::VuChange c{};
    c.kind = kind;
    c.table = table;
    c.sd = sd;
    return c;
}

rmfi::VuChange rowChange(rmfi::VuKind kind, const char *table, char **names, zt_value_t **values,
                         zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *sd)
{
    rmfi::VuChange c = change(kind, table, sd);
    c.names = names;
    c.values = values;
    c.types = types;
    c.count = count;
    return c;
}

// Copies an applied change when the local cycle collects them.
template <class Fill> void keepIfCollecting(RMVerData *d, rmfi::Kind kind, const char *path, Fill fill)
{
    if (!d->collectApplied)
        return;
    auto a = std::make_unique<rmfi::Applied>();
    a->kind = kind;
    a->path = path ? path : "";
    fill(*a);
    rmfi::keep(d, std::move(a));
}

} // namespace

namespace kestiv_rmf {

// ---- The default notifications: entry and exit in the trace -------------------------------

#define RMF_VU_TRACE_PAIR(id) rmfi::info(1, id); rmfi::info(1, (id) + 1)

void RMVerUpd::repFileApplied(const char *, const void *, zt_uint32_t, zt_structured_data_t *)
{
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

// A replaced file is always the manager's own: its record is never looked at.
int stubRepFileApply(void *arg, const char *path, const void *contents, zt_uint32_t size,
                     zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    const int rc = applied([&] { object->repFileApplied(path, contents, size, saved); });
    if (rc == 0)
        keepIfCollecting(dataOf(arg), rmfi::Kind::RepFile, path, [&](rmfi::Applied &a) {
            const auto *bytes = static_cast<const unsigned char *>(contents);
            a.contents.assign(bytes, bytes + size);
            a.copySd(saved);
        });
    return rc;
}
int stubRepFileCommit(void *arg, const char *path, const void *contents, zt_uint32_t size,
                      zt_structured_data_t *saved)
{
    return settled(__func__, [&] { static_cast<RMVerUpd *>(arg)->repFileCommitted(path, contents, size, saved); });
}
int stubRepFileAbort(void *arg, const char *path, const void *contents, zt_uint32_t size,
                     zt_structured_data_t *saved)
{
    return settled(__func__, [&] { static_cast<RMVerUpd *>(arg)->repFileAborted(path, contents, size, saved); });
}

int stubAddRowApply(void *arg, const char *table, char **names, zt_value_t **values,
                    zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    RMVerData *d = dataOf(arg);
    const int rc = applied([&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, d, rmfi::VuPhase::Apply,
                                  rowChange(rmfi::VuKind::AddRow, table, names, values, types, count, saved));
        else
            object->addRowApplied(table, names, values, types, count, saved);
    });
    if (rc == 0)
        keepIfCollecting(d, rmfi::Kind::AddRow, table, [&](rmfi::Applied &a) {
            a.copyColumns(names, values, types, count);
            a.copySd(saved);
        });
    return rc;
}
int stubAddRowCommit(void *arg, const char *table, char **names, zt_value_t **values,
                     zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    return settled(__func__, [&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, dataOf(arg), rmfi::VuPhase::Commit,
                                  rowChange(rmfi::VuKind::AddRow, table, names, values, types, count, saved));
        else
            object->addRowCommitted(table, names, values, types, count, saved);
    });
}
int stubAddRowAbort(void *arg, const char *table, char **names, zt_value_t **values,
                    zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    return settled(__func__, [&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, dataOf(arg), rmfi::VuPhase::Abort,
                                  rowChange(rmfi::VuKind::AddRow, table, names, values, types, count, saved));
        else
            object->addRowAborted(table, names, values, types, count, saved);
    });
}

namespace {

rmfi::VuChange deletion(const char *table, const char *selection, zt_structured_data_t *saved)
{
    rmfi::VuChange c = change(rmfi::VuKind::DeleteRows, table, saved);
    c.selection = selection;
    return c;
}

rmfi::VuChange byKey(const char *table, zt_value_t key, zt_data_type_t keyType, char **names,
                     zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                     zt_structured_data_t *saved)
{
    rmfi::VuChange c = rowChange(rmfi::VuKind::ChgByKey, table, names, values, types, count, saved);
    c.key = key;
    c.keyType = keyType;
    return c;
}

rmfi::VuChange byIndex(const char *table, zt_uint32_t index, char **names, zt_value_t **values,
                       zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    rmfi::VuChange c = rowChange(rmfi::VuKind::ChgByIndex, table, names, values, types, count, saved);
    c.index = index;
    return c;
}

} // namespace

int stubDelRowApply(void *arg, const char *table, const char *selection, zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    RMVerData *d = dataOf(arg);
    const int rc = applied([&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, d, rmfi::VuPhase::Apply, deletion(table, selection, saved));
        else
            object->delRowApplied(table, selection, saved);
    });
    if (rc == 0)
        keepIfCollecting(d, rmfi::Kind::DelRows, table, [&](rmfi::Applied &a) {
            a.hasSelection = selection != nullptr;
            a.selection = selection ? selection : "";
            a.copySd(saved);
        });
    return rc;
}
int stubDelRowCommit(void *arg, const char *table, const char *selection, zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    return settled(__func__, [&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, dataOf(arg), rmfi::VuPhase::Commit, deletion(table, selection, saved));
        else
            object->delRowCommitted(table, selection, saved);
    });
}
int stubDelRowAbort(void *arg, const char *table, const char *selection, zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    return settled(__func__, [&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, dataOf(arg), rmfi::VuPhase::Abort, deletion(table, selection, saved));
        else
            object->delRowAborted(table, selection, saved);
    });
}

int stubChgRowKeyApply(void *arg, const char *table, zt_value_t key, zt_data_type_t keyType,
                       char **names, zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                       zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    RMVerData *d = dataOf(arg);
    const int rc = applied([&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, d, rmfi::VuPhase::Apply,
                                  byKey(table, key, keyType, names, values, types, count, saved));
        else
            object->chgRowByKeyApplied(table, key, keyType, names, values, types, count, saved);
    });
    if (rc == 0)
        keepIfCollecting(d, rmfi::Kind::ChgByKey, table, [&](rmfi::Applied &a) {
            a.keyType = keyType;
            a.key = a.copy(keyType, key);
            a.copyColumns(names, values, types, count);
            a.copySd(saved);
        });
    return rc;
}
int stubChgRowKeyCommit(void *arg, const char *table, zt_value_t key, zt_data_type_t keyType,
                        char **names, zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                        zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    return settled(__func__, [&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, dataOf(arg), rmfi::VuPhase::Commit,
                                  byKey(table, key, keyType, names, values, types, count, saved));
        else
            object->chgRowByKeyCommitted(table, key, keyType, names, values, types, count, saved);
    });
}
int stubChgRowKeyAbort(void *arg, const char *table, zt_value_t key, zt_data_type_t keyType,
                       char **names, zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                       zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    return settled(__func__, [&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, dataOf(arg), rmfi::VuPhase::Abort,
                                  byKey(table, key, keyType, names, values, types, count, saved));
        else
            object->chgRowByKeyAborted(table, key, keyType, names, values, types, count, saved);
    });
}

int stubChgRowNdxApply(void *arg, const char *table, zt_uint32_t index, char **names,
                       zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                       zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    RMVerData *d = dataOf(arg);
    const int rc = applied([&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, d, rmfi::VuPhase::Apply,
                                  byIndex(table, index, names, values, types, count, saved));
        else
            object->chgRowByIndexApplied(table, index, names, values, types, count, saved);
    });
    if (rc == 0)
        keepIfCollecting(d, rmfi::Kind::ChgByIndex, table, [&](rmfi::Applied &a) {
            a.index = index;
            a.copyColumns(names, values, types, count);
            a.copySd(saved);
        });
    return rc;
}
int stubChgRowNdxCommit(void *arg, const char *table, zt_uint32_t index, char **names,
                        zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                        zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    return settled(__func__, [&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, dataOf(arg), rmfi::VuPhase::Commit,
                                  byIndex(table, index, names, values, types, count, saved));
        else
            object->chgRowByIndexCommitted(table, index, names, values, types, count, saved);
    });
}
int stubChgRowNdxAbort(void *arg, const char *table, zt_uint32_t index, char **names,
                       zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                       zt_structured_data_t *saved)
{
    auto *object = static_cast<RMVerUpd *>(arg);
    return settled(__func__, [&] {
        if (rmfi::isFrameworkChange(saved))
            rmfi::frameworkChange(object, dataOf(arg), rmfi::VuPhase::Abort,
                                  byIndex(table, index, names, values, types, count, saved));
        else
            object->chgRowByIndexAborted(table, index, names, values, types, count, saved);
    });
}

// Replaced tables get no notification: these are never installed.
int stubRepTableApply(void *, sr_opaque_handle_t, zt_structured_data_t *)
{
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

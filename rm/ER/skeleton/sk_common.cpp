// The skeleton's small shared pieces: the daemon's trace component, the catalog's error
// objects, the id sets and the end of the process.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <rm_skeleton.h>

#include "sk_internal.h"

namespace rmsk {

namespace {
std::atomic<kestiv_base::CTraceComponent *> g_trace{nullptr};
}

void setTrace(kestiv_base::CTraceComponent *component)
{
    g_trace.store(component);
}

kestiv_base::CTraceComponent *trace()
{
    return g_trace.load();
}

void traceText(unsigned int id, const char *format, ...)
{
    kestiv_base::CTraceComponent *t = trace();
    if (!t || !t->isTraced(1, 1))
        return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    t->recordString(1, 1, id, text);
}

void traceError(unsigned int id, const char *what, unsigned int line, const char *file, cu_error_t *error)
{
    kestiv_base::CTraceComponent *t = trace();
    if (!t || !error)
        return;
    cu_error_t *e = error;
    t->recordError(0, 1, id, what, line, file, &e);
}

const char *defaultText(const Catalog &catalog, int number)
{
    if (number >= 1 && static_cast<unsigned int>(number) < catalog.count && catalog.texts[number])
        return catalog.texts[number];
    return catalog.badId;
}

cu_error_t *makeError(const Catalog &catalog, int code, int message, ...)
{
    cu_error_t *err = nullptr;
    va_list ap;
    va_start(ap, message);
    cu_vpkg_error_1(&err, code, nullptr, catalog.name, catalog.set, message, defaultText(catalog, message), ap);
    va_end(ap);
    return err;
}

void endProcess()
{
    // No core and no destructors: the state is not to be trusted any more, and the
    // controller starts the daemon again where its definition says so.
    fflush(stderr);
    _exit(1);
}

IdSet::IdSet(unsigned int size) : itsBits(size)
{
    for (auto &b : itsBits)
        b.store(false);
    pthread_mutex_init(&itsMutex, nullptr);
}

bool IdSet::set(int id)
{
    if (id < 0 || static_cast<size_t>(id) >= itsBits.size())
        return false;
    pthread_mutex_lock(&itsMutex);
    const bool was = itsBits[static_cast<size_t>(id)].exchange(true);
    pthread_mutex_unlock(&itsMutex);
    return was;
}

void IdSet::clear(int id)
{
    if (id < 0 || static_cast<size_t>(id) >= itsBits.size())
        return;
    pthread_mutex_lock(&itsMutex);
    itsBits[static_cast<size_t>(id)].store(false);
    pthread_mutex_unlock(&itsMutex);
}

void IdSet::clearAll()
{
    pthread_mutex_lock(&itsMutex);
    for (auto &b : itsBits)
        b.store(false);
    pthread_mutex_unlock(&itsMutex);
}

bool IdSet::test(int id) const
{
    return id >= 0 && static_cast<size_t>(id) < itsBits.size() && itsBits[static_cast<size_t>(id)].load();
}

const ErrorCode *setFault(const kestiv_rmf::RMPersAttrDef *defs, unsigned int count, const ErrorTable &errors,
                          const rm_attribute_value_t &value, std::vector<bool> &seen, const char **name)
{
    *name = nullptr;
    const int id = value.rm_attribute_id;
    if (id < 0 || static_cast<unsigned int>(id) >= count)
        return &errors.invalidId;
    if (seen.size() < count)
        seen.resize(count, false);
    const kestiv_rmf::RMPersAttrDef &d = defs[id];
    *name = d.pName;
    const bool repeated = seen[static_cast<size_t>(id)];
    seen[static_cast<size_t>(id)] = true;
    if (repeated)
        return &errors.repeated;
    if (d.properties & 0x20)
        return &errors.readOnly;
    if (value.rm_data_type != d.dataType)
        return &errors.wrongType;
    return nullptr;
}

cu_error_t *defineValueFault(const ClassValues &values, const Catalog &catalog, const rm_attribute_value_t &value,
                             const bool *given)
{
    const int id = value.rm_attribute_id;
    const ErrorTable &e = values.errors;
    if (id < 0 || static_cast<unsigned int>(id) >= values.persResCount)
        return makeError(catalog, e.invalidId.code, e.invalidId.message);
    const kestiv_rmf::RMPersAttrDef &d = values.persResAttrs[id];
    if (given[id])
        return makeError(catalog, e.repeated.code, e.repeated.message, d.pName);
    if (value.rm_data_type != d.dataType)
        return makeError(catalog, e.wrongType.code, e.wrongType.message, d.pName);
    if (id == 0 || strcmp(d.pName, "Variety") == 0)
        return makeError(catalog, e.invalidId.code, 3, d.pName);
    return nullptr;
}

std::string tablePath(const char *className, const char *table)
{
    const std::string name = className;
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
        return "/" + name + "/" + table;
    return "/" + name.substr(0, dot) + "/" + name.substr(dot + 1) + "/" + table;
}

} // namespace rmsk

namespace rmsk::detail {

std::vector<int> takenIds(const int *ids, unsigned int count, unsigned int defs, const IdSet *bits)
{
    std::vector<int> taken;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (!validId(id, defs) || (bits && !bits->test(id)))
            continue;
        bool seen = false;
        for (int t : taken)
            seen = seen || t == id;
        if (!seen)
            taken.push_back(id);
    }
    return taken;
}

void enableIds(IdSet &bits, unsigned int defs, int *ids, unsigned int count,
               kestiv_rmf::RMAttributeValueResponse *response, const MakeError &invalid, const Report &report)
{
    std::vector<int> collected;
    for (unsigned int i = 0; i < count; ++i) {
        if (!validId(ids[i], defs)) {
            Owned err(invalid());
            response->attributeValueErrorResponse(ids[i], err.e);
            continue;
        }
        if (!bits.set(ids[i]))
            collected.push_back(ids[i]);
    }
    if (!collected.empty())
        report(collected.data(), static_cast<unsigned int>(collected.size()));
    response->responseComplete();
}

void disableIds(IdSet &bits, unsigned int defs, int *ids, unsigned int count,
                kestiv_rmf::RMAttributeIdResponse *response, const MakeError &invalid)
{
    stopIds(bits, defs, ids, count, response, invalid, nullptr);
}

void startIds(IdSet &bits, unsigned int defs, rm_monitoring_data_t *items, unsigned int count,
              kestiv_rmf::RMAttributeValueResponse *response, const MakeError &invalid, const Report &report)
{
    std::vector<int> collected;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = items[i].rm_attribute_id;
        if (!validId(id, defs)) {
            Owned err(invalid());
            response->attributeValueErrorResponse(id, err.e);
            continue;
        }
        bits.set(id);
        collected.push_back(id);
    }
    if (!collected.empty())
        report(collected.data(), static_cast<unsigned int>(collected.size()));
    response->responseComplete();
}

void stopIds(IdSet &bits, unsigned int defs, int *ids, unsigned int count,
             kestiv_rmf::RMAttributeIdResponse *response, const MakeError &invalid, const char *what)
{
    for (unsigned int i = 0; i < count; ++i) {
        if (!validId(ids[i], defs)) {
            Owned err(invalid());
            if (what)
                traceError(103, what, __LINE__, __FILE__, err.e);
            response->attributeIdResponse(ids[i], err.e);
            continue;
        }
        bits.clear(ids[i]);
        response->attributeIdResponse(ids[i], nullptr);
    }
    response->responseComplete();
}

void freeValues(const kestiv_rmf::RMPersAttrDef *defs, const std::vector<int> &ids, std::vector<zt_value_t> &values)
{
    for (size_t i = 0; i < ids.size() && i < values.size(); ++i)
        Rccp::freeValue(defs[ids[i]].dataType, values[i]);
}

} // namespace rmsk::detail

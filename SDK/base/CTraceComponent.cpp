// Trace components and their registry. The registry is one process-wide table of 32
// slots in registration order, each a component and its count of users; a mutex guards
// every lookup and release, and a slot given back closes the gap so that the order of
// the others stays.
#include <CException.h>
#include <CTraceComponent.h>

#include <pthread.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace kestiv_base {

// ---- CTraceComponent -----------------------------------------------------------------

namespace {

// Results of tr_register_component_1 that come before the trace library has taken the
// component (bad arguments, its lock, memory); any other failure comes after.
bool refusedBeforeRegistration(int rc)
{
    return rc >= 1 && rc <= 14;
}

constexpr int kNoSpaceForTraceFile = 35;

} // namespace

CTraceComponent::CTraceComponent(const char *name, tr_category_description_t *categories,
                                 unsigned int count)
    : itsName{}, itsTraceDetail(nullptr), itsCount(0)
{
    if (name)
        std::strncpy(itsName, name, sizeof itsName - 1);
    // A count outside 1 to 255 is refused by the trace library; it never sizes the array.
    std::unique_ptr<tr_detail_level_t[]> levels;
    try {
        levels.reset(new tr_detail_level_t[count >= 1 && count <= 255 ? count : 1]());
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
    int rc = tr_register_component_1(itsName, levels.get(), categories, count);
    if (rc != 0 && rc != kNoSpaceForTraceFile) {
        if (!refusedBeforeRegistration(rc))
            tr_unregister_component_1(itsName);
        throw CTraceLibError(rc);
    }
    itsTraceDetail = levels.release();
    itsCount = count;
}

CTraceComponent::~CTraceComponent()
{
    tr_unregister_component_1(itsName);
    delete[] itsTraceDetail;
}

void CTraceComponent::recordFmtString(unsigned int category, unsigned int level,
                                      unsigned int id, const char *format, ...)
{
    if (!isTraced(category, level))
        return;
    va_list ap;
    va_start(ap, format);
    tr_record_vfmt_string_1(itsName, id, format, ap);
    va_end(ap);
}

// ---- CTraceManager -------------------------------------------------------------------

namespace {

constexpr int kSlots = 32;

tr_category_description_t g_defaultCategories[] = {
    {0, const_cast<char *>("Errors"), 1, 0},
    {1, const_cast<char *>("Info"), 1, 0},
    {2, const_cast<char *>("Exceptions"), 1, 0},
};
constexpr unsigned int kDefaultCategoryCount = 3;

struct Registry {
    int count = 0;
    std::mutex mutex;
    CTraceComponent *components[kSlots] = {};
    unsigned short references[kSlots] = {};
};

Registry &registry()
{
    // Never destroyed: components live until the process ends, also past static
    // destructors that may still trace.
    static Registry *r = new Registry;
    return *r;
}

// Compared as the component keeps it: its first 4 characters.
bool sameName(const CTraceComponent *c, const char *name)
{
    return std::strncmp(c->getName(), name, 4) == 0;
}

} // namespace

CTraceComponent *CTraceManager::addComponentReference(const char *name)
{
    Registry &r = registry();
    for (int i = 0; i < r.count; ++i) {
        if (sameName(r.components[i], name)) {
            // A count that would wrap to 0 would free the component under its users.
            if (r.references[i] == 0xFFFF)
                throw CNoResources();
            ++r.references[i];
            return r.components[i];
        }
    }
    return nullptr;
}

int CTraceManager::delComponentReference(CTraceComponent *component)
{
    Registry &r = registry();
    for (int i = 0; i < r.count; ++i) {
        if (r.components[i] != component)
            continue;
        if (--r.references[i] != 0)
            return r.references[i];
        for (int j = i + 1; j < r.count; ++j) {
            r.components[j - 1] = r.components[j];
            r.references[j - 1] = r.references[j];
        }
        --r.count;
        r.components[r.count] = nullptr;
        r.references[r.count] = 0;
        return 0;
    }
    return 0;
}

CTraceComponent *CTraceManager::newComponent(const char *name,
                                             tr_category_description_t *categories,
                                             unsigned int count)
{
    if (!categories) {
        categories = g_defaultCategories;
        count = kDefaultCategoryCount;
    }
    if (!name)
        name = "";
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (CTraceComponent *c = addComponentReference(name))
        return c;
    if (r.count == kSlots)
        throw CNoResources();
    CTraceComponent *c = nullptr;
    try {
        c = new CTraceComponent(name, categories, count);
    } catch (const std::bad_alloc &) {
        throw CNoResources();
    } catch (const CNoMemory &) {
        throw CNoResources();
    }
    r.components[r.count] = c;
    r.references[r.count] = 1;
    ++r.count;
    return c;
}

void CTraceManager::deleteComponent(CTraceComponent *component)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (delComponentReference(component) == 0)
        delete component;
}

} // namespace kestiv_base

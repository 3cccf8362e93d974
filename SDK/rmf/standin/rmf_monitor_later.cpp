// Stand-in for the dynamic attribute monitor until it is built: it keeps the entries it
// is given (one per object and attribute id, the last period winning) and reports
// nothing; it starts no thread, so a class that samples its attributes is monitored
// only by what the manager reports itself.
#include <stdint.h>

#include <mutex>
#include <vector>

#include <RMMonitor.h>

namespace kestiv_rmf {

struct RMMonitor::RMMonitorData {
    struct Entry {
        void *object;
        zt_uint32_t isClass;
        int period;
        int id;
        zt_uint32_t useThread;
    };
    std::recursive_mutex mutex;
    std::vector<Entry> entries;
};

RMMonitor::RMMonitor() : kestiv_base::CRunnable(0, 0, 1, 1), pItsData(new RMMonitorData) {}

RMMonitor::~RMMonitor()
{
    delete pItsData;
}

void *RMMonitor::run(void *)
{
    return nullptr;
}

void RMMonitor::addAttribute(void *object, zt_uint32_t isClass, int period, int id, zt_uint32_t useThread)
{
    std::lock_guard<std::recursive_mutex> hold(pItsData->mutex);
    for (auto &e : pItsData->entries)
        if (e.object == object && e.id == id) {
            e.period = period;
            e.useThread = useThread;
            return;
        }
    pItsData->entries.push_back({object, isClass, period, id, useThread});
}

void RMMonitor::removeAttribute(void *object, int id)
{
    std::lock_guard<std::recursive_mutex> hold(pItsData->mutex);
    auto &v = pItsData->entries;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->object == object && it->id == id) {
            v.erase(it);
            return;
        }
}

void RMMonitor::addRcpAttribute(RMRcp *rcp, int period, int id, zt_uint32_t useThread)
{
    addAttribute(rcp, 0, period, id, useThread);
}
void RMMonitor::addRccpAttribute(RMRccp *rccp, int period, int id, zt_uint32_t useThread)
{
    addAttribute(rccp, 1, period, id, useThread);
}
void RMMonitor::removeRcpAttribute(RMRcp *rcp, int id)
{
    removeAttribute(rcp, id);
}
void RMMonitor::removeRccpAttribute(RMRccp *rccp, int id)
{
    removeAttribute(rccp, id);
}
void RMMonitor::mutexLock()
{
    pItsData->mutex.lock();
}
void RMMonitor::mutexUnlock()
{
    pItsData->mutex.unlock();
}

} // namespace kestiv_rmf

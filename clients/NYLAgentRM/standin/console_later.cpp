// Until the console side of the class is built: this platform has no partition firmware,
// so the firmware check ends the periodic one at once and no console ("DKT") resource is
// ever made; the class-wide queries are plain selections of the resource table and the
// code level is asked of the server once per resource.
#include <string.h>

#include <rm_pkgerr.h>

#include "ManagementServerRccp.h"

using namespace kestiv_rmf;

namespace nylagent {

void ManagementServerRccp::_RTASCallBack(void *arg)
{
    rmsk::traceText(1, "%s called: no partition firmware on this platform", "_RTASCallBack");
    static_cast<ManagementServerRccp *>(arg)->_setRTASPollingInterval(0);
}

int ManagementServerRccp::_getMSCount(const char *host, int type)
{
    char *names[] = {const_cast<char *>("ResourceHandle")};
    try {
        // The texts go in as values of the selection, never as its text.
        return rowsOf(getTable()->select(names, 1, "Hostname==$S && ManagerType==$S", host,
                                         msTypeNames[type == DKT_TYPE ? 0 : 1]));
    } catch (const std::exception &) {
        return -1;
    }
}

int ManagementServerRccp::_forEachResource(const char *host, const char *type,
                                           void (*fn)(ManagementServerRcp *, void *), void *arg)
{
    char *names[] = {const_cast<char *>("ResourceHandle")};
    std::vector<zt_resource_handle_t> handles;
    try {
        // The texts go in as values of the selection, never as its text.
        RMTable *rows = host ? getTable()->select(names, 1, "Hostname==$S && ManagerType==$S", host, type)
                             : getTable()->select(names, 1, "Variety>=0");
        try {
            RMTableMetadata *meta = rows->getMetadata(0);
            const int n = meta ? meta->number_of_rows : 0;
            rows->freeMetadata(meta);
            for (int i = 0; i < n; ++i) {
                zt_value_t h;
                h.ptr_rsrc_handle = nullptr;
                rows->getFieldsByIndexV(i, 1, "ResourceHandle", &h);
                if (h.ptr_rsrc_handle) {
                    handles.push_back(*h.ptr_rsrc_handle);
                    free(h.ptr_rsrc_handle);
                }
            }
        } catch (...) {
            getSkRmcp()->getTree()->closeTable(rows);
            throw;
        }
        getSkRmcp()->getTree()->closeTable(rows);
    } catch (const std::exception &) {
        return -1;
    }
    // The rows are read first: fn may write the table.
    for (zt_resource_handle_t &h : handles)
        fn(static_cast<ManagementServerRcp *>(findRcpByHandle(&h)), arg);
    return static_cast<int>(handles.size());
}

int ManagementServerRcp::_getMSLevel(cu_error_t **error)
{
    const int known = _MSCodeLevel.load();
    if (known == 0 || known == 1)
        return known;
    std::string host;
    textAttr(MS_ATTR_HOSTNAME, host);
    cu_error_t *e = nullptr;
    const int level = getRccp()->determineMSLevel(host.c_str(), &e);
    if (level == 0 || level == 1)
        _MSCodeLevel.store(level);
    if (error)
        *error = e;
    else if (e)
        cu_rel_error_1(e);
    return level;
}

int ManagementServerRcp::VSKUndefine()
{
    return 0; // no console resource exists on this platform
}

} // namespace nylagent

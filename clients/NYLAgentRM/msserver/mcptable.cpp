// The management control point table upkeep: look-ups, table writes and the delayed
// operations of the class.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <RMTree.h>

#include "ManagementServerRccp.h"
#include "mcptable.h"

using namespace kestiv_rmf;

namespace nylagent {

namespace {

constexpr unsigned int kTrace = 1;

// Every table write of the process: the library holds one handle per process. Recursive:
// a rebuild holds it over its whole table, whose entries notifyDDIZ writes.
pthread_mutex_t ddizMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct Hold {
    Hold() { pthread_mutex_lock(&ddizMutex); }
    ~Hold() { pthread_mutex_unlock(&ddizMutex); }
};

// The calling thread's current error as text (traces only).
std::string currentError()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    std::string text = msg ? msg : "";
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(e);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

int getNameAndIpAddrList(const char *host, HostIdList &list)
{
    list = HostIdList();
    // The name becomes a look-up; an entry's names become access identities elsewhere.
    if (!validHostName(host))
        return -1;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return -1;
    const char *canonical = res->ai_canonname && validHostName(res->ai_canonname) ? res->ai_canonname : host;
    list.hostNames.emplace_back(canonical);
    if (strcmp(canonical, host) != 0)
        list.hostNames.emplace_back(host);
    for (addrinfo *a = res; a && list.ipAddrs.size() < kMaxHostIds; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr)
            continue;
        char dotted[INET_ADDRSTRLEN];
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted))
            continue;
        if (std::find(list.ipAddrs.begin(), list.ipAddrs.end(), dotted) == list.ipAddrs.end())
            list.ipAddrs.emplace_back(dotted);
    }
    freeaddrinfo(res);
    if (list.ipAddrs.empty()) {
        list = HostIdList();
        return -1;
    }
    return 0;
}

int notifyDDIZ(di_table_op_t operation, zt_uint64_t nodeId, const char *host, const char *nodeName,
               di_table_handle_t table)
{
    rmsk::traceText(kTrace, "%s(op==%d, hostname=%s, nodeid==0x%016llx ) called", "notifyDDIZ",
                    static_cast<int>(operation), host ? host : "(null)", static_cast<unsigned long long>(nodeId));
    Hold hold;
    HostIdList ids;
    if (host) {
        if (getNameAndIpAddrList(host, ids) != 0)
            rmsk::traceText(kTrace, "unable to look up %s: no addresses", host);
    } else {
        rmsk::traceText(kTrace, "no hostname passed - using NULL");
    }
    di_table_handle_t own = nullptr;
    if (!table) {
        const int rc = di_init_table_1(operation, &own);
        if (rc != 0) {
            rmsk::traceText(kTrace, "di_init_table() failed with code %d, aborting", rc);
            rmsk::traceText(kTrace, "DIZ error is [%s", currentError().c_str());
            return rc;
        }
        table = own;
    }
    std::vector<const char *> addrs;
    for (const std::string &a : ids.ipAddrs)
        addrs.push_back(a.c_str());
    int rc = di_mcp_table_entry_1(table, nodeId, host, host ? nodeName : nullptr, addrs.data(),
                                  static_cast<zt_uint32_t>(addrs.size()));
    if (rc != 0) {
        rmsk::traceText(kTrace, "di_mcp_table_entry() failed with code %d, aborting", rc);
        rmsk::traceText(kTrace, "DIZ error is [%s", currentError().c_str());
        if (own) {
            rmsk::traceText(kTrace, "Freeing table via di_free_table(hndl)");
            di_free_table_1(own);
        }
        return rc;
    }
    if (own) {
        rc = di_refresh_table_1(own);
        if (rc != 0)
            rmsk::traceText(kTrace, "di_refresh_table() returned an error code of %d", rc);
        di_free_table_1(own);
    }
    return rc;
}

McpTable::McpTable(rmsk::Rccp *rccp, zt_uint64_t localNodeId, unsigned int delaySeconds)
    : McpTable([rccp](std::vector<McpServer> &servers) { return readStoredServers(rccp, servers); }, localNodeId,
               delaySeconds)
{
}

McpTable::McpTable(McpLister lister, zt_uint64_t localNodeId, unsigned int delaySeconds)
    : itsLister(std::move(lister)), itsNodeId(localNodeId), itsDelay(delaySeconds)
{
}

bool readStoredServers(rmsk::Rccp *rccp, std::vector<McpServer> &servers)
{
    char *names[] = {const_cast<char *>("MgmtSvrNodeID"), const_cast<char *>("Hostname"),
                     const_cast<char *>("LocalHostname")};
    RMTree *tree = rccp->getSkRmcp()->getTree();
    RMTable *rows = nullptr;
    try {
        rows = rccp->getTable()->select(names, 3, "Variety>=0");
        RMTableMetadata *meta = rows->getMetadata(0);
        const int n = meta ? static_cast<int>(meta->number_of_rows) : 0;
        rows->freeMetadata(meta);
        for (int i = 0; i < n; ++i) {
            zt_value_t id = {}, host = {}, local = {};
            zt_value_t *places[] = {&id, &host, &local};
            rows->getFieldsByIndex(i, names, places, 3);
            servers.push_back({id.val_uint64, host.ptr_char ? host.ptr_char : "", local.ptr_char ? local.ptr_char : ""});
            rmsk::Rccp::freeValue(ZT_CHAR_PTR, host);
            rmsk::Rccp::freeValue(ZT_CHAR_PTR, local);
        }
    } catch (const std::exception &ex) {
        rmsk::traceText(kTrace, "the resources could not be read: %s", ex.what());
        if (rows)
            tree->closeTable(rows);
        return false;
    }
    tree->closeTable(rows);
    return true;
}

int McpTable::rebuild()
{
    std::vector<McpServer> servers;
    if (!itsLister(servers))
        return -1;
    Hold hold; // no other write may open the process's handle meanwhile
    di_table_handle_t table = nullptr;
    int rc = di_init_table_1(DI_TABLE_SET, &table);
    if (rc != 0) {
        rmsk::traceText(kTrace, "di_init_table() returned an error code of %d", rc);
        rmsk::traceText(kTrace, "DIZ error is [%s", currentError().c_str());
        return -1;
    }
    int written = 0;
    for (const McpServer &s : servers) {
        if (s.nodeId == itsNodeId || s.nodeId == 0) {
            rmsk::traceText(kTrace, "%s called, but ManagmentServer == this node: taking no action", "_DDIZ_Callback");
            continue;
        }
        rmsk::traceText(kTrace, "%s called, notifying DDIZ for Management Server at %s", "_DDIZ_Callback",
                        s.host.c_str());
        if (notifyDDIZ(DI_TABLE_SET, s.nodeId, s.host.c_str(), s.localHost.c_str(), table) == 0)
            ++written;
    }
    if (!servers.empty()) {
        rc = di_refresh_table_1(table);
        if (rc != 0 && rc != DI_NO_ENTRIES)
            rmsk::traceText(kTrace, "di_refresh_table() returned an error code of %d", rc);
    }
    rc = di_free_table_1(table);
    if (rc != 0)
        rmsk::traceText(kTrace, "di_free_table() returned an error code of %d", rc);
    return written;
}

struct timespec McpTable::dueTime() const
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += itsDelay;
    return t;
}

void McpTable::rebuildCB(void *arg)
{
    static_cast<McpTable *>(arg)->rebuild();
}

void McpTable::scheduleRebuild()
{
    rmsk::traceText(kTrace, "sceduling DDIZ table SET in %d seconds", static_cast<int>(itsDelay));
    struct timespec due = dueTime();
    try {
        deleteDDIZInfoScheduler.addOperation("_SetDDIZTable2AllManagementServerResourcesCB", rebuildCB, this, &due);
    } catch (const std::exception &ex) {
        rmsk::traceText(kTrace, "the table rebuild could not be scheduled: %s", ex.what());
    }
}

void McpTable::deleteDDIZCB(void *arg)
{
    auto *id = static_cast<zt_uint64_t *>(arg);
    notifyDDIZ(DI_TABLE_DELETE, *id, nullptr, nullptr, nullptr);
    delete id;
}

void McpTable::scheduleDelete(zt_uint64_t nodeId)
{
    struct timespec due = dueTime();
    auto *id = new zt_uint64_t(nodeId);
    try {
        deleteDDIZInfoScheduler.addOperation("DeleteDDIZInfo", deleteDDIZCB, id, &due);
    } catch (const std::exception &ex) {
        rmsk::traceText(kTrace, "the table deletion could not be scheduled: %s", ex.what());
        delete id;
    }
}

namespace {

std::mutex g_classesMutex;
std::map<rmsk::Rccp *, std::shared_ptr<McpTable>> g_classes;

std::shared_ptr<McpTable> upkeepOf(rmsk::Rccp *rccp)
{
    std::lock_guard<std::mutex> hold(g_classesMutex);
    auto it = g_classes.find(rccp);
    return it == g_classes.end() ? nullptr : it->second;
}

} // namespace

void mcpClassStart(rmsk::Rccp *rccp, zt_uint64_t localNodeId)
{
    std::shared_ptr<McpTable> upkeep;
    try {
        upkeep = std::make_shared<McpTable>(rccp, localNodeId);
    } catch (const std::exception &ex) {
        rmsk::traceText(kTrace, "no table upkeep: %s", ex.what());
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_classesMutex);
        g_classes[rccp] = upkeep;
    }
    upkeep->rebuild();
}

void mcpClassEnd(rmsk::Rccp *rccp)
{
    std::shared_ptr<McpTable> upkeep;
    {
        std::lock_guard<std::mutex> hold(g_classesMutex);
        auto it = g_classes.find(rccp);
        if (it == g_classes.end())
            return;
        upkeep = std::move(it->second);
        g_classes.erase(it);
    }
    upkeep.reset(); // the last reference: its thread ends here, before the class's tables
}

void mcpScheduleRebuild(rmsk::Rccp *rccp)
{
    if (std::shared_ptr<McpTable> upkeep = upkeepOf(rccp))
        upkeep->scheduleRebuild();
}

void mcpScheduleDelete(rmsk::Rccp *rccp, zt_uint64_t nodeId)
{
    if (std::shared_ptr<McpTable> upkeep = upkeepOf(rccp))
        upkeep->scheduleDelete(nodeId);
}

} // namespace nylagent

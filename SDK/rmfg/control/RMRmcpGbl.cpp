// The peer-domain control point: the framework's control point with a shared DIZ session,
// a shared group services controller and the peer node table, read once from the
// "QOR.PeerNode" resources through the local DIZ daemon.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include <CException.h>
#include <RMACRequest.h>
#include <RMACTrace.h>
#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMRmcpGbl.h>

// Shares one DIZ session and one group services controller among callers by counting users, and
// answers node lookups from a table held in memory. The first lookup goes through loadNodeTable to
// getNodeTable, which borrows the session, submits a query and lets RMNodeTableResponse turn the
// reply into an array. Later lookups scan that array without another query. Connects, disconnects
// and the load take the control point's lock, and each successful connect needs one matching
// disconnect.
#define RMFG_FILE __FILE_NAME__

namespace kestiv_rmf {

namespace {
constexpr unsigned int kDizPort = 657;    // used only with a host
constexpr int kErrDizResponse = 0x18028;  // 2645-045
constexpr int kErrNoMemory = 0x10001;     // the RM API's common error
// These names are matched again as literals in processResponse, and getNodeTable passes their
// number as 2, so a change here must be made in all three places.
const char *const kNodeAttrs[] = {"NodeList", "NodeIDs"};
} // namespace

// The session and controller exist while their user counts are above zero. The table is allocated
// with calloc and belongs to this record once loaded is set.
struct RMRmcpGbl::RMRmcpGblData {
    RMACSessionV1 *session = nullptr;
    unsigned int sessionUsers = 0;
    RMController *controller = nullptr;
    unsigned int controllerUsers = 0;
    RMNodeTable *table = nullptr;
    unsigned int nodeCount = 0;
    bool loaded = false;
};

// ---- the node table's response ----------------------------------------------------------

RMNodeTableResponse::RMNodeTableResponse(unsigned int *count, RMNodeTable **table, cu_error_t **error)
    : pItsCount(count), pItsTable(table), pItsError(error)
{
}

RMNodeTableResponse::~RMNodeTableResponse() = default;

// Checks the whole reply before building anything, so one failed resource rejects the entire
// table. On success the caller owns the array and must release it with free. Each output pointer
// may be null, and that output is then skipped.
zt_int32_t RMNodeTableResponse::processResponse()
{
    mc_query_rsp_t *rsp = getResourceQuery();
    // Without a reply the count is 0, which is treated as an empty table and not as an error.
    const unsigned int n = rsp ? getUint32() : 0;
    if (pItsError)
        *pItsError = nullptr;
    for (unsigned int i = 0; i < n; ++i) {
        const mc_errnum_t &e = rsp[i].mc_error;
        if (e.mc_errnum != 0) {
            if (pItsError)
                RMPkgCommonError(kErrDizResponse, e.mc_ffdc_id, pItsError, e.mc_errnum,
                                 e.mc_error_msg ? e.mc_error_msg : "");
            return -1;
        }
    }
    if (pItsCount)
        *pItsCount = n;
    if (!pItsTable)
        return 0;
    *pItsTable = nullptr;
    if (n == 0)
        return 0;
    // Zeroed memory matters: a resource that lacks one of the attributes, or has it with another
    // type or no elements, keeps 0 in that field.
    auto *t = static_cast<RMNodeTable *>(calloc(n, sizeof(RMNodeTable)));
    if (!t) {
        if (pItsError)
            RMPkgCommonError(kErrNoMemory, nullptr, pItsError);
        return -1;
    }
    for (unsigned int i = 0; i < n; ++i) {
        t[i].rsrcHandle = rsp[i].mc_rsrc_hndl;
        for (unsigned int a = 0; a < rsp[i].mc_attr_count; ++a) {
            const mc_attribute_t &at = rsp[i].mc_attrs[a];
            if (!at.mc_at_name)
                continue;
            // The pointer is only followed after the data type is confirmed as the expected array
            // type, because the value is a union. Just the first element is used: a NodeList of
            // {3, 5} gives node number 3.
            const zt_array_t *array = at.mc_at_value.ptr_array;
            if (strcmp(at.mc_at_name, "NodeList") == 0 && at.mc_at_dtype == ZT_UINT32_ARRAY && array &&
                array->element_count > 0)
                t[i].nodeNumber = array->elements[0].val_uint32;
            else if (strcmp(at.mc_at_name, "NodeIDs") == 0 && at.mc_at_dtype == ZT_UINT64_ARRAY && array &&
                     array->element_count > 0)
                t[i].nodeId = array->elements[0].val_uint64;
        }
    }
    *pItsTable = t;
    return 0;
}

// ---- the control point --------------------------------------------------------------

RMRmcpGbl::RMRmcpGbl(const char *rmName, int apiArg, RMClassList *classList, unsigned int classCount,
                     unsigned int flags)
    : RMRmcp(rmName, apiArg, classList, classCount, flags), pItsGblData(nullptr)
{
    pItsGblData = new (std::nothrow) RMRmcpGblData;
    if (!pItsGblData)
        throw RMOperError("RMRmcpGbl::RMRmcpGbl", __LINE__, RMFG_FILE, "malloc", ENOMEM);
}

RMRmcpGbl::~RMRmcpGbl()
{
    // The session and the controller are deleted whatever their user counts, so pointers obtained
    // from the connect methods must not be used after this.
    RMRmcpGblData *d = pItsGblData;
    if (d->session) {
        delete d->session;
        d->session = nullptr;
    }
    termRMapi();
    delAllVerObj();
    if (d->controller) {
        delete d->controller;
        d->controller = nullptr;
    }
    free(d->table);
    delete d;
    pItsGblData = nullptr;
}

RMTree *RMRmcpGbl::getTree()
{
    return RMRmcp::getTree();
}

RMRccp *RMRmcpGbl::createRCCP(char *className, cu_error_t **err)
{
    return RMRmcp::createRCCP(className, err);
}

void RMRmcpGbl::bindRCCP(RMBindRCCPResponse *response, rm_bind_RCCP_data_t *data, unsigned int count)
{
    RMRmcp::bindRCCP(response, data, count);
}

void RMRmcpGbl::unbindRCCP(RMUnbindRCCPResponse *response, RMRccp **rccps, unsigned int count)
{
    RMRmcp::unbindRCCP(response, rccps, count);
}

void RMRmcpGbl::asyncError(rm_async_error_level_t level, int code, cu_error_t *error)
{
    RMRmcp::asyncError(level, code, error);
}

void RMRmcpGbl::nodesChanged(zt_uint32_t, zt_uint32_t, zt_uint64_t) {}

// The count rises only after the session exists, so a constructor that throws leaves it unchanged.
// Two connects give 1 and then 2, and the second returns the same session.
RMACSessionV1 *RMRmcpGbl::connectDIZ()
{
    lockRmcp hold(this);
    RMRmcpGblData *d = pItsGblData;
    if (!d->session)
        d->session = new RMACSessionV1(static_cast<unsigned char>(RMACTrace::RMAC_TRACE_LEVEL_FYI), nullptr,
                                       kDizPort, static_cast<mc_session_opts_t>(0));
    ++d->sessionUsers;
    return d->session;
}

void RMRmcpGbl::disconnectDIZ()
{
    lockRmcp hold(this);
    RMRmcpGblData *d = pItsGblData;
    // An extra disconnect is ignored; decrementing the unsigned count from 0 would wrap it to a
    // huge value and the session would not be released.
    if (d->sessionUsers == 0)
        return;
    if (--d->sessionUsers == 0) {
        delete d->session;
        d->session = nullptr;
    }
}

// Follows the same counting as the DIZ session, with a count of its own, so either can be released
// while the other stays in use.
RMController *RMRmcpGbl::connectGS()
{
    lockRmcp hold(this);
    RMRmcpGblData *d = pItsGblData;
    if (!d->controller)
        d->controller = new RMController(0);
    ++d->controllerUsers;
    return d->controller;
}

void RMRmcpGbl::disconnectGS()
{
    lockRmcp hold(this);
    RMRmcpGblData *d = pItsGblData;
    if (d->controllerUsers == 0)
        return;
    if (--d->controllerUsers == 0) {
        delete d->controller;
        d->controller = nullptr;
    }
}

void RMRmcpGbl::getNodeTable(unsigned int *count, RMNodeTable **table)
{
    RMACSessionV1 *session = connectDIZ();
    // Gives the session back on each way out, including the throw below and any exception from the
    // request.
    struct Leave {
        RMRmcpGbl *self;
        ~Leave() { self->disconnectDIZ(); }
    } leave{this};
    cu_error_t *err = nullptr;
    RMACQueryPersistentResAttrsRequestV1 request("QOR.PeerNode", kNodeAttrs, 2);
    RMNodeTableResponse response(count, table, &err);
    session->submitRequest(&request, &response);
    // An error found while the reply was processed arrives through err, since the response object
    // holds its address, and is raised here as an exception.
    if (err)
        throw kestiv_base::CErrorException(err);
}

void RMRmcpGbl::freeNodeTable(RMNodeTable *table)
{
    free(table);
}

void RMRmcpGbl::loadNodeTable()
{
    // The lock is held across the query so that two threads cannot both load the table. The
    // connect and disconnect inside take it again on the same thread, so it has to allow re-entry.
    lockRmcp hold(this);
    RMRmcpGblData *d = pItsGblData;
    if (d->loaded)
        return;
    unsigned int n = 0;
    RMNodeTable *t = nullptr;
    getNodeTable(&n, &t);
    d->table = t;
    d->nodeCount = t ? n : 0;
    // Set last: if the query throws, the flag stays false and the next lookup tries again. An
    // empty result does count as loaded and is not queried again.
    d->loaded = true;
}

int RMRmcpGbl::getNumNodes()
{
    loadNodeTable();
    return static_cast<int>(pItsGblData->nodeCount);
}

// Returns the number of the first entry with this id, or -1 when there is none. The lookups may
// throw if the table still has to be loaded and the query fails.
int RMRmcpGbl::getNodeNumber(zt_uint64_t nodeId)
{
    loadNodeTable();
    const RMRmcpGblData *d = pItsGblData;
    for (unsigned int i = 0; i < d->nodeCount; ++i)
        if (d->table[i].nodeId == nodeId)
            return static_cast<int>(d->table[i].nodeNumber);
    return -1;
}

zt_uint64_t RMRmcpGbl::getNodeId(int nodeNumber)
{
    loadNodeTable();
    const RMRmcpGblData *d = pItsGblData;
    for (unsigned int i = 0; i < d->nodeCount; ++i)
        if (static_cast<int>(d->table[i].nodeNumber) == nodeNumber)
            return d->table[i].nodeId;
    // 0 means not found, but an entry whose id was missing from the reply also yields 0.
    return 0;
}

} // namespace kestiv_rmf

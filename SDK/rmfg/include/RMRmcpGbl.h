// The control point of a resource manager that runs in a peer domain, where every node
// runs the same manager and its definitions must stay alike: the framework's control
// point plus one DIZ client session and one group services controller shared by all
// their users in the process (counted; made by the first user, deleted after the last),
// and the peer node table, which maps the domain's node numbers to node identifiers. The
// table is read once, from the persistent attributes "NodeList" and "NodeIDs" of the
// resources of "QOR.PeerNode" through the local DIZ daemon, and kept.
//
// Threads: the counts and the making and deleting of the shared session and controller
// happen under the control point's lock (RMRmcp::lock), so that concurrent users share
// one of each; the table is loaded under the same lock, at most once. Failures throw the
// framework's exceptions (RMOperError naming the failing call) or a CErrorException
// carrying the DIZ daemon's error.
#ifndef KESTIV_RMF_RMRMCPGBL_H
#define KESTIV_RMF_RMRMCPGBL_H

#include <RMACResponse.h>
#include <RMACSession.h>
#include <RMController.h>
#include <RMRmcp.h>
#include <cu_error.h>
#include <zt.h>

namespace kestiv_rmf {

// One peer node: its number in the domain, its identifier and its "QOR.PeerNode"
// resource.
struct RMNodeTable {
    zt_uint32_t nodeNumber;
    zt_uint64_t nodeId;
    zt_resource_handle_t rsrcHandle;
};

// The response of the node table's query: fills the caller's count and table (malloc'd,
// released with RMRmcpGbl::freeNodeTable) or, when a resource's answer carries an error of
// the DIZ daemon, its error slot (2645-045, framework error 0x18028) and nothing else.
// A resource whose "NodeList" or "NodeIDs" is empty keeps 0 in that field.
class ZT_EXPORT RMNodeTableResponse : public RMACQueryResourcesResponseV1 {
public:
    // table may be null: then only the count is stored.
    RMNodeTableResponse(unsigned int *count, RMNodeTable **table, cu_error_t **error);
    ~RMNodeTableResponse() override;
    zt_int32_t processResponse() override;

private:
    unsigned int *pItsCount;
    RMNodeTable **pItsTable;
    cu_error_t **pItsError;
};

class ZT_EXPORT RMRmcpGbl : public RMRmcp {
public:
    // The arguments of RMRmcp's constructor, passed on unchanged. RMOperError ("malloc")
    // when the private data cannot be had.
    RMRmcpGbl(const char *rmName, int apiArg, RMClassList *classList, unsigned int classCount,
              unsigned int flags);
    // Deletes the session if it is in use, ends the RM API connection, deletes the
    // versioned-update objects, deletes the controller if it is in use, then RMRmcp's
    // destructor. Not virtual: delete through the derived type.
    ~RMRmcpGbl();

    // Passed on to RMRmcp's.
    RMTree *getTree() override;
    RMRccp *createRCCP(char *className, cu_error_t **err) override;
    void bindRCCP(RMBindRCCPResponse *response, rm_bind_RCCP_data_t *data, unsigned int count) override;
    void unbindRCCP(RMUnbindRCCPResponse *response, RMRccp **rccps, unsigned int count) override;
    void asyncError(rm_async_error_level_t level, int code, cu_error_t *error) override;
    // A hook for derived control points that follow the domain's membership; the default
    // does nothing.
    virtual void nodesChanged(zt_uint32_t first, zt_uint32_t second, zt_uint64_t third);

    // The shared session with the local DIZ daemon: each call counts one more user, the
    // first makes it (RMACSessionV1: trace level FYI, no host, port 657, no options; its
    // exceptions pass, no user counted then). disconnectDIZ counts one user less; the
    // last deletes the session.
    RMACSessionV1 *connectDIZ();
    void disconnectDIZ();
    // The shared group services controller, counted the same way (RMController(0) on
    // first use, which waits for group services).
    RMController *connectGS();
    void disconnectGS();

    // Reads the node table from DIZ into *count and *table (freeNodeTable releases it).
    // Throws CErrorException with the DIZ daemon's error, or the session's exceptions.
    void getNodeTable(unsigned int *count, RMNodeTable **table);
    static void freeNodeTable(RMNodeTable *table);
    // The kept table's size, the number of the node with an identifier (-1 when none), the
    // identifier of the node with a number (0 when none); the table is loaded by the
    // first of them (their failure then throws as getNodeTable's). Linear searches, the
    // first entry that matches wins.
    int getNumNodes();
    int getNodeNumber(zt_uint64_t nodeId);
    zt_uint64_t getNodeId(int nodeNumber);
    // This node's own, as RMRmcp gives them.
    using RMRmcp::getNodeId;
    using RMRmcp::getNodeNumber;

private:
    struct RMRmcpGblData;
    RMRmcpGblData *pItsGblData;
    void loadNodeTable();
};

} // namespace kestiv_rmf

#endif

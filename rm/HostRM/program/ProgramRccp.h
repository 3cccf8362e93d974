// The program class "QOR.Program": one resource per program of the node (a command name
// and an optional filter over its processes' users, arguments and exec state), defined by
// a client or implicitly by a match set of one of the fixed selection shapes, whose
// Processes attribute reports the pids that run the program while it is monitored.
//
// Locks: the class lock (lockRccp, recursive) over the match-set list, the begin and end
// of monitoring, the scan and its hashes; a resource's reference count under its own lock
// too. The scheduler's thread enters through callback, dispatch threads through the
// requests.
#ifndef HOSTRM_PROGRAM_RCCP_H
#define HOSTRM_PROGRAM_RCCP_H

#include <string>

#include <RMSchedule.h>
#include <rm_skeleton.h>

#include "HostRMMessages.h"
#include "ProgramMatch.h"
#include "ProgramScan.h"

namespace hostrm {

class ProgramRccp;

class ProgramRcp : public rmsk::Rcp, public ScanProgram {
public:
    // program and filter in UTF-8 (filter null: none given); RMOperError
    // ("convUtf8ToSys") when either cannot be converted, CErrorException with the
    // utility library's error when the filter does not compile.
    ProgramRcp(const zt_resource_handle_t *handle, ProgramRccp *rccp, const char *program, const char *filter,
               zt_uint32_t origin);
    ~ProgramRcp() override;

    const char *scanName() const override { return itsSysName.c_str(); }
    void *scanFilter() const override { return itsFilter; }
    zt_uint32_t scanFilterMask() const override { return itsFilterMask; }

    const std::string &programName() const { return itsName; }
    bool hasFilter() const { return itsHasFilter; }
    const std::string &filter() const { return itsFilterText; }
    zt_uint32_t origin() const { return itsOrigin; }
    int incRefCnt();
    int decRefCnt(); // never below 0
    int refCnt() const { return itsRefCnt; }

    void startMonitoringResourceAttrs(kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                      unsigned int count) override;
    void stopMonitoringResourceAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                     unsigned int count) override;
    void reportDynAttributeValues(int *ids, unsigned int count,
                                  kestiv_rmf::RMAttributeValueResponse *response) override;

protected:
    void reportProcesses() override;

private:
    ProgramRccp *itsRccp;
    std::string itsName;
    std::string itsSysName;
    bool itsHasFilter;
    std::string itsFilterText;
    void *itsFilter = nullptr;
    zt_uint32_t itsFilterMask = 0;
    zt_uint32_t itsOrigin;
    int itsRefCnt = 0;
};

class ProgramRccp : public rmsk::Rccp, public kestiv_rmf::RMCallback {
public:
    ProgramRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    ~ProgramRccp() override;

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;

    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;
    void startMonitoringMatchSet(kestiv_rmf::RMEnumResourcesResponse *response, char *select,
                                 zt_uint64_t matchSetId, rm_match_set_monitor_opts_t opts) override;
    void stopMonitoringMatchSet(kestiv_rmf::RMSimpleResponse *response, zt_uint64_t matchSetId) override;
    void connectionChanged(rm_conn_changed_t state) override;

    // The scheduler's entry: 1 the scan, 2 the dead-process check.
    void callback(void *arg) override;

    // The define's checks and the new resource (its row added): 0, or 1 with *err (the
    // caller's). origin 1 for a client's define, 0 for an implicit one.
    int defineResourceInt(const rm_attribute_value_t *values, unsigned int count, zt_uint32_t origin,
                          ProgramRcp **out, cu_error_t **err);
    // The row deleted and the resource gone: 0, or 1 with *err.
    int undefineResourcesInt(ProgramRcp *rcp, cu_error_t **err);
    // Every implicit resource no match set refers to, undefined without notification.
    void removeUnused();

    void beginMonitoringProgram(ProgramRcp *rcp);
    void endMonitoringProgram(ProgramRcp *rcp);

    ProgramScan &scan() { return itsScan; }
    HostRMServices *services() { return itsServices; }

private:
    struct MatchSet {
        MatchSet *next;
        zt_uint64_t key;
        ProgramRcp *rcp;
    };

    void schedule(int which); // 1 or 2, 10 s from now

    HostRMServices *itsServices;
    ProgramPatterns itsPatterns;
    ProgramScan itsScan;
    void *itsOps[3] = {}; // [1] "ProgramCheckNewProc", [2] "ProgramDetectDeadProc"
    MatchSet *itsMatchSets = nullptr;
    rm_conn_changed_t itsConnState = RM_DIZ_DISCONNECTED;
};

extern ProgramRccp *pProgramRccp;

} // namespace hostrm

#endif

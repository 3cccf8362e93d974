// The resource class "QOR.Sensor": client-defined commands whose output becomes dynamic
// attribute values. A sensor's command runs only while one of its command attributes is
// monitored: every RefreshInterval seconds on a reporter thread of the class's monitor,
// and once when a monitoring request starts, each run as the sensor's user (or "guest")
// through that user's login shell, under the resource's lock. The output's item syntax
// and the update of the values are sensor_parse's; this file runs, captures and reports.
#ifndef SENSORRM_SENSORRCCP_H
#define SENSORRM_SENSORRCCP_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <CCommand.h>
#include <RMMonitor.h>
#include <rm_skeleton.h>

#include "sensor_output.h"

namespace sensorrm {

// Persistent resource attribute ids.
enum : int {
    SN_RESOURCE_HANDLE = 0,
    SN_NAME = 1,
    SN_VARIETY = 2,
    SN_NODEIDS = 3,
    SN_COMMAND = 4,
    SN_USER_NAME = 5,
    SN_REFRESH_INTERVAL = 6,
    SN_DESCRIPTION = 7,
    SN_ERROR_EXIT_VALUE = 8,
    SN_PERS_COUNT = 9,
};

constexpr zt_uint32_t kMinRefreshInterval = 10;
constexpr zt_uint32_t kDefErrorExitValue = 1; // 0 none, 1 non-zero, 2 zero is an error
constexpr const char kDefaultUser[] = "guest";
// Between the SIGTERM and the SIGKILL that end a command's process group: at an
// undefine, at the daemon's stop, and for what an ended command left holding its pipes.
constexpr int kCommandGraceMs = 2000;

const rmsk::ClassValues &sensorValues();

// True when text has a character below 0x20 or 0x7f.
bool containsCtrlChars(const char *text);
// True when text is null, empty or has no character but blanks and control characters.
bool isBlank(const char *text);
// Whether the exit status of a run counts as an error under errorExitValue.
bool isErrorStatus(zt_uint32_t errorExitValue, int status);

// What a sensor object copies of its row.
struct SensorSpec {
    std::string name, command, userName;
    zt_uint32_t refreshInterval = kMinRefreshInterval;
    zt_uint32_t errorExitValue = kDefErrorExitValue;
};

class SensorRcp;

// Retires the sensors (no run starts any more) and ends their running commands: SIGTERM
// to each command's process group, SIGKILL after kCommandGraceMs; returns when no run
// holds any of them.
void endRuns(std::vector<SensorRcp *> &sensors);

class SensorRccp : public rmsk::Rccp {
public:
    // The tables, one object per stored row, the monitor and the user look-up buffer.
    // Throws what rmsk::Rccp throws, RMOperError "malloc".
    SensorRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    // The commands still running are ended (endRuns), then the monitor is deleted.
    ~SensorRccp();

    kestiv_rmf::RMMonitor *getMonitor() override { return itsMonitor; }
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    cu_error_t *errorOf(const rmsk::ErrorCode &which, const char *name = nullptr) override;

    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;

    // 0, or the error code of the user database (0 with *known false: no such user).
    int validateUserName(const char *name, bool *known);
    // The live sensor named name, other than except, or null.
    SensorRcp *findRcpByName(const char *name, const SensorRcp *except = nullptr);
    // A Name's define rules (control characters, blank, in use): null, or the error.
    cu_error_t *nameFault(const char *name, const SensorRcp *except);

private:
    cu_error_t *defineFault(const rm_attribute_value_t *values, unsigned int count, bool *given);

    kestiv_rmf::RMMonitor *itsMonitor;
    std::vector<char> itsPwBuffer;
    const SensorSpec *itsPending; // a define's values while its object is made
};

class SensorRcp : public rmsk::Rcp, public kestiv_base::CCommand {
public:
    SensorRcp(const zt_resource_handle_t *handle, SensorRccp *rccp, const SensorSpec &spec);
    // Kills a running command and leaves the monitor (waiting for a running report).
    ~SensorRcp();

    void startMonitoringResourceAttrs(kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                      unsigned int count) override;
    void stopMonitoringResourceAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                     unsigned int count) override;
    // The run and report: with a response every requested value, without one (the
    // monitor's sampling) only what the run changed.
    void reportDynAttributeValues(int *ids, unsigned int count,
                                  kestiv_rmf::RMAttributeValueResponse *response) override;
    cu_error_t *checkSetValue(rm_attribute_value_t *value) override;
    void setWritten(const rm_attribute_value_t *values, unsigned int count) override;

    // The command runner's pieces of output (both streams kept to 65536 bytes a run).
    void outputCapture(char *output, int outputLength, char *error, int errorLength) override;

    std::string getName();
    // Before an undefine: no run starts from now on, the running one is ended (endRuns)
    // and waited for, the monitor is left. Safe to repeat.
    void retire();
    // True when no run holds the sensor.
    bool idle();

    void freeStdout() { itsStdout.clear(); }
    void freeStderr() { itsStderr.clear(); }

private:
    void runAndReport(int *ids, unsigned int count, kestiv_rmf::RMAttributeValueResponse *response);
    void leaveMonitor();
    rm_attribute_value_t valueOf(int id);

    friend void RcpCleanupHandler(void *rcp);
    friend void endRuns(std::vector<SensorRcp *> &sensors);

    SensorRccp *itsRccp;
    std::mutex itsNameLock;
    std::string itsName;
    const std::string itsCommand, itsUserName;
    const zt_uint32_t itsRefreshInterval, itsErrorExitValue;
    std::atomic<int> itsCmdAttrs; // monitored attributes that need a run
    std::atomic<bool> itsRetired;
    bool itsCaptureFailed;
    LastValues itsValues;
    OutputBuffer itsStdout, itsStderr;
};

// The cancellation clean-up of a run: frees both output buffers and unlocks the resource.
void RcpCleanupHandler(void *rcp);

} // namespace sensorrm

#endif

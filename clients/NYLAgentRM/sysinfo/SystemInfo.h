// The machine and operating system identity strings that the managed-node agent tells
// its management servers. Built once (uname is taken then); each getter answers from
// that record or reads the release file at the moment of the call. Immutable after
// construction: the getters may run in any thread at once.
#pragma once

#include <sys/utsname.h>

#include <string>

class SystemInfo {
public:
    // QOR: the ORX operating system on firmware-equipped hardware; REDHAT: Linux.
    enum MachineType { QOR = 0, REDHAT = 1 };

    // REDHAT when uname's sysname is exactly "Linux", else QOR.
    SystemInfo();

    // Each getter replaces out by its item and returns 0, or returns 1 with out empty
    // where the item cannot be had (and 1, out untouched, for a machine type that is
    // neither). On Linux the four hardware items and the MTMS are empty with 0. This
    // platform has no firmware interface: on a QOR machine they are empty with 1, the
    // MTMS empty with 0.
    int getLPARId(std::string &out) const;
    int getMachineType(std::string &out) const;
    int getMachineModel(std::string &out) const;
    int getSerialNumber(std::string &out) const;
    int getMTMS(std::string &out) const;       // model, "*", serial
    int getOSType(std::string &out) const;     // sysname
    int getOSVersion(std::string &out) const;  // Linux: words 5 and 6 of /etc/redhat-release
    int getOSDistribution(std::string &out) const; // "RedHat" or "QOR"
    int getOSKernel(std::string &out) const;   // Linux: the kernel release
    int getNYL_ClientVersion(std::string &out) const; // "1.2.0.0"
    int getNYL_CoreVersion(std::string &out) const;   // "1.2.0.0"

private:
    bool known() const { return _machine_type == QOR || _machine_type == REDHAT; }

    struct utsname _machine_info;
    MachineType _machine_type;
};

// The peer's side of the query benchmark: net-snmp's agent, started by the benchmark with
// a configuration of its own, and a client of its library that GETs one scalar.
#pragma once

#include <sys/types.h>

#include <string>

namespace mcbench {

// The value the agent gives for the scalar read (sysName.0), set in its configuration,
// and the community every request carries.
inline constexpr const char *kSnmpValue = "node1";
inline constexpr const char *kSnmpCommunity = "bench";

// Starts `snmpd -f` on 127.0.0.1 at a free UDP port, every file of it in `dir` (none of
// /etc), and readies the client library to read nothing but `dir` either. The agent's pid
// once it answers, or -1 (the reason on standard error); *port its port.
pid_t start_agent(const std::string &dir, int *port);

// One client: its own session (socket) to an agent on 127.0.0.1 at `port` (snmpd, or the
// canned responder); GETs are synchronous.
class SnmpClient {
public:
    explicit SnmpClient(int port);
    ~SnmpClient();
    SnmpClient(const SnmpClient &) = delete;
    SnmpClient &operator=(const SnmpClient &) = delete;
    bool ok() const { return session_ != nullptr; }
    // One GET of sysName.0; true when the agent's answer is the configured string.
    bool call();

private:
    void *session_ = nullptr;
};

} // namespace mcbench

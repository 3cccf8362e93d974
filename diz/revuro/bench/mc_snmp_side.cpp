// net-snmp's side of the query benchmark. The agent is Debian's snmpd in the foreground,
// told by -C to read no configuration but the file written here; the client library is
// pointed at the same directory and loads no MIB (the scalar is named by its numbers).
// Sessions are opened with the single-session calls, which keep no state shared between
// threads once init_snmp has run.
#include "mc_snmp_side.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace mcbench {
namespace {

const oid kSysName[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
constexpr const char *kCommunity = kSnmpCommunity;

// A UDP port nobody on 127.0.0.1 holds now (the node's network is the benchmark's own).
int free_port()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

} // namespace

pid_t start_agent(const std::string &dir, int *port)
{
    *port = free_port();
    if (*port < 0)
        return -1;
    const std::string agent = dir + "/agent", client = dir + "/client", mibs = dir + "/mibs";
    for (const std::string &d : {agent, client, mibs})
        mkdir(d.c_str(), 0700);
    const std::string conf = agent + "/snmpd.conf";
    std::ofstream(conf) << "agentAddress udp:127.0.0.1:" << *port << "\n"
                        << "rocommunity " << kCommunity << " 127.0.0.1\n"
                        << "sysName " << kSnmpValue << "\n"
                        << "sysLocation bench\n"
                        << "sysContact bench\n"
                        // Else every request is logged (its check against the host lists).
                        << "dontLogTCPWrappersConnects yes\n";
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setenv("SNMP_PERSISTENT_DIR", agent.c_str(), 1);
        setenv("SNMPCONFPATH", agent.c_str(), 1);
        setenv("MIBDIRS", mibs.c_str(), 1);
        setenv("MIBS", "", 1);
        const std::string log = agent + "/snmpd.log", pidfile = agent + "/snmpd.pid";
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl("/usr/sbin/snmpd", "snmpd", "-f", "-C", "-c", conf.c_str(), "-Lf", log.c_str(), "-p",
              pidfile.c_str(), static_cast<char *>(nullptr));
        fprintf(stderr, "mc_bench: cannot run /usr/sbin/snmpd: %s\n", strerror(errno));
        _exit(127);
    }
    // The client library reads its files from the directory too, keeps no state and logs
    // to a file there.
    setenv("SNMP_PERSISTENT_DIR", client.c_str(), 1);
    setenv("SNMPCONFPATH", client.c_str(), 1);
    setenv("MIBDIRS", mibs.c_str(), 1);
    setenv("MIBS", "", 1);
    snmp_enable_filelog((client + "/snmp.log").c_str(), 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    init_snmp("mc_bench");
    // Up when it answers (a GET times out until it listens).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            fprintf(stderr, "mc_bench: snmpd ended at its start (its log: %s/snmpd.log)\n", agent.c_str());
            return -1;
        }
        SnmpClient probe(*port);
        if (probe.ok() && probe.call())
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fprintf(stderr, "mc_bench: snmpd did not answer (its log: %s/snmpd.log)\n", agent.c_str());
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

SnmpClient::SnmpClient(int port)
{
    netsnmp_session s;
    snmp_sess_init(&s);
    const std::string peer = "udp:127.0.0.1:" + std::to_string(port);
    s.peername = const_cast<char *>(peer.c_str());
    s.version = SNMP_VERSION_2c;
    s.community = reinterpret_cast<u_char *>(const_cast<char *>(kCommunity));
    s.community_len = strlen(kCommunity);
    s.timeout = 1000000; // µs: a lost datagram costs a second and counts as a failure
    s.retries = 0;
    session_ = snmp_sess_open(&s);
}

SnmpClient::~SnmpClient()
{
    if (session_ != nullptr)
        snmp_sess_close(session_);
}

bool SnmpClient::call()
{
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(pdu, kSysName, sizeof kSysName / sizeof kSysName[0]);
    netsnmp_pdu *answer = nullptr;
    const int status = snmp_sess_synch_response(session_, pdu, &answer);
    const size_t n = strlen(kSnmpValue);
    const bool ok = status == STAT_SUCCESS && answer != nullptr && answer->errstat == SNMP_ERR_NOERROR &&
                    answer->variables != nullptr && answer->variables->type == ASN_OCTET_STR &&
                    answer->variables->val_len == n && memcmp(answer->variables->val.string, kSnmpValue, n) == 0;
    if (answer != nullptr)
        snmp_free_pdu(answer);
    return ok;
}

} // namespace mcbench

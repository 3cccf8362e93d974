// The host resource manager's reads beside procps's libproc2, in alternating rounds:
//   host     one report of every dynamic attribute the host resource supports (the
//            class's report over a real rm_init: sysinfo, /proc/stat with /proc/vmstat,
//            utmp and /proc/loadavg read once each, the percentages computed), beside
//            libproc2 reading the same figures (meminfo, stat and vmstat through their
//            select calls, which read the files each time, procps_loadavg and
//            procps_uptime) with the C library's utmpx reader for the users, and the
//            same percentages computed;
//   devices  the counters of 64 network devices read afresh (libsysstat as a harvest
//            reads them: /proc/net/dev read, the header and the 64 lines parsed, a new
//            device list), beside the C library's getifaddrs (one netlink dump of the
//            links with their statistics; libproc2 has no network reader).
// Each row prints min/median/max operations per second, the processor time each side
// spends an operation, and the load. It writes the system's paths and makes devices: run
// it in the harness with a network of its own, as root:
//   testhost/zt-testhost --net --stage build/default/stage -- build/default/rm/HostRM/bench/hostrm_bench
//   [--rounds N] [--seconds S]; under taskset -c LIST for a few processors.
#include <ifaddrs.h>
#include <sched.h>
#include <linux/if_link.h>
#include <netpacket/packet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <utmpx.h>

#include <string>
#include <vector>

#include <libproc2/meminfo.h>
#include <libproc2/misc.h>
#include <libproc2/stat.h>
#include <libproc2/vmstat.h>

#include <zt_bench.h>

#include "HostRMRmcp.h"
#include "HostRccp.h"
#include "hostrm_inproc.h"

using namespace kestiv_rmf;

namespace {

// A response that keeps nothing: the report's values are counted and dropped.
class Discard final : public RMAttributeValueResponse {
public:
    Discard() : RMAttributeValueResponse(nullptr) {}
    ~Discard() = default;
    int attributeValueResponse(rm_attribute_value_t *, unsigned int count) override
    {
        values += count;
        return 0;
    }
    int attributeValueErrorResponse(int, cu_error_t *) override
    {
        ++errors;
        return 0;
    }
    int responseComplete() override { return 0; }
    int redirectResponse(zt_uint64_t) override { return 0; }
    int getClientLocale(rm_get_locale_type_t, int, char **) override { return -1; }
    unsigned long values = 0, errors = 0;
};

// libproc2's side of the host report: the same figures from the same files, the same
// arithmetic.
class Procps {
public:
    Procps()
    {
        if (procps_meminfo_new(&mem) < 0 || procps_stat_new(&stat) < 0 || procps_vmstat_new(&vm) < 0) {
            fprintf(stderr, "hostrm_bench: libproc2 cannot start\n");
            exit(1);
        }
    }
    ~Procps()
    {
        procps_meminfo_unref(&mem);
        procps_stat_unref(&stat);
        procps_vmstat_unref(&vm);
    }
    // 18 values, as the host's report has them.
    double report()
    {
        enum meminfo_item mi[] = {MEMINFO_MEM_TOTAL, MEMINFO_MEM_FREE, MEMINFO_SWAP_TOTAL, MEMINFO_SWAP_FREE};
        meminfo_stack *m = procps_meminfo_select(mem, mi, 4);
        enum stat_item si[] = {STAT_TIC_USER,   STAT_TIC_NICE, STAT_TIC_SYSTEM, STAT_TIC_IDLE,
                               STAT_TIC_IOWAIT, STAT_TIC_IRQ,  STAT_TIC_SOFTIRQ};
        stat_stack *s = procps_stat_select(stat, si, 7);
        enum vmstat_item vi[] = {VMSTAT_PGPGIN, VMSTAT_PGPGOUT, VMSTAT_PSWPIN, VMSTAT_PSWPOUT};
        vmstat_stack *v = procps_vmstat_select(vm, vi, 4);
        double a1, a5, a15, up, idle;
        procps_loadavg(&a1, &a5, &a15);
        procps_uptime(&up, &idle);
        unsigned users = 0;
        setutxent();
        while (const utmpx *u = getutxent())
            users += u->ut_type == USER_PROCESS && u->ut_user[0] != '\0';
        endutxent();
        if (!m || !s || !v)
            return 0;
        const double page = static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
        const unsigned long total = m->head[0].result.ul_int, freeRam = m->head[1].result.ul_int,
                            swap = m->head[2].result.ul_int, swapFree = m->head[3].result.ul_int;
        const unsigned long long t[7] = {s->head[0].result.ull_int, s->head[1].result.ull_int,
                                         s->head[2].result.ull_int, s->head[3].result.ull_int,
                                         s->head[4].result.ull_int, s->head[5].result.ull_int,
                                         s->head[6].result.ull_int};
        const unsigned long long cpu[4] = {t[3], t[0] + t[1], t[2] + t[5] + t[6], t[4]}; // idle user kernel wait
        unsigned long long d[4], sum = 0;
        for (int i = 0; i < 4; ++i) {
            d[i] = cpu[i] > previous[i] ? cpu[i] - previous[i] : 0;
            previous[i] = cpu[i];
            sum += d[i];
        }
        const double user = sum ? d[1] * 100.0 / sum : 0, kernel = sum ? d[2] * 100.0 / sum : 0,
                     wait = sum ? d[3] * 100.0 / sum : 0, idlePct = sum ? 100 - user - kernel - wait : 100;
        const double used = swap ? (swap - swapFree) * 100.0 / swap : 0;
        const double values[18] = {0, swap / page, swapFree / page, used, 100 - used, idlePct, wait, user, kernel,
                                   total ? freeRam * 100.0 / total : 0, v->head[0].result.ul_int / page,
                                   v->head[1].result.ul_int / page, static_cast<double>(v->head[2].result.ul_int),
                                   static_cast<double>(v->head[3].result.ul_int), a1 + a5 + a15,
                                   static_cast<double>(users), up, 1};
        double sumAll = 0;
        for (double x : values)
            sumAll += x;
        return sumAll;
    }

private:
    meminfo_info *mem = nullptr;
    stat_info *stat = nullptr;
    vmstat_info *vm = nullptr;
    unsigned long long previous[4] = {};
};

double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Row {
    std::vector<double> rate[2], cpu[2];
};

// One side's round: operations per second, and processor microseconds an operation.
template <class Op>
void measure(Row &row, int side, Op &&op, double seconds)
{
    long ops = 0;
    const double c0 = cpuSeconds();
    const double r = zt::bench::rate(
        [&] {
            op();
            ++ops;
        },
        seconds);
    row.rate[side].push_back(r);
    row.cpu[side].push_back((cpuSeconds() - c0) / static_cast<double>(ops) * 1e6);
}

void print(const char *name, Row &row)
{
    const zt::bench::Stats o = zt::bench::stats(row.rate[0]), t = zt::bench::stats(row.rate[1]);
    const zt::bench::Stats oc = zt::bench::stats(row.cpu[0]), tc = zt::bench::stats(row.cpu[1]);
    printf("%-8s ours %9.0f/%9.0f/%9.0f per s, %7.2f us cpu | peer %9.0f/%9.0f/%9.0f per s, %7.2f us cpu | "
           "ratio %.2f\n",
           name, o.min, o.median, o.max, oc.median, t.min, t.median, t.max, tc.median,
           t.median > 0 ? o.median / t.median : 0);
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    double seconds = 1.0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = atof(argv[++i]);
        else {
            fprintf(stderr, "usage: hostrm_bench [--rounds N] [--seconds S]\n");
            return 2;
        }
    }
    if (!getenv("ZT_TESTHOST")) {
        fprintf(stderr, "hostrm_bench: runs only inside the harness (it writes the system's paths)\n");
        return 3;
    }
    if (hostrmtest::node_setup("/tmp/hostrm_bench.trace") != 0 || hostrmtest::fresh_tree() != 0) {
        fprintf(stderr, "hostrm_bench: the node cannot be set up\n");
        return 1;
    }
    // 64 devices: 32 veth pairs, eth0 with eth32 and so on.
    if (hostrmtest::shell("for i in $(seq 0 31); do ip link add eth$i type veth peer name eth$((i + 32)) && "
                          "ip link set eth$i up && ip link set eth$((i + 32)) up || exit 1; done") != 0) {
        fprintf(stderr, "hostrm_bench: the devices cannot be made (a network of its own: --net)\n");
        return 1;
    }
    hostrm::bindErrors();
    auto *rmcp = new hostrm::HostRMRmcp("QOR.SysResRM", 1);
    cu_error_t *err = nullptr;
    RMRccp *hostClass = rmcp->createRCCP(const_cast<char *>("QOR.Host"), &err);
    if (!hostClass) {
        fprintf(stderr, "hostrm_bench: no host class: %s\n", hostrmtest::errorText(err).c_str());
        return 1;
    }
    hostrm::HostRcp *host = nullptr;
    hostClass->enumerateRcps(
        [](void *arg, RMRcp *r, int) {
            *static_cast<hostrm::HostRcp **>(arg) = dynamic_cast<hostrm::HostRcp *>(r);
            return 0;
        },
        &host);
    std::vector<int> ids;
    for (int id = 0; id < hostrm::HOST_DYN_COUNT; ++id)
        if (hostrm::hostDynVarieties(id) & (1u << 2))
            ids.push_back(id);
    // Monitored (the monitor's interval far beyond the run), then reported on demand.
    auto monitoring = hostrmtest::monitored(ids, 86400);
    hostrmtest::Answers first;
    host->startMonitoringResourceAttrs(new hostrmtest::Values(&first), monitoring.data(),
                                       static_cast<unsigned int>(monitoring.size()));
    if (first.errors() != 0) {
        fprintf(stderr, "hostrm_bench: %s", first.text().c_str());
        return 1;
    }
    Discard discard;
    Procps procps;
    std::vector<mt_nddstat> records(80);

    const std::string loadBefore = zt::bench::load_average();
    Row hostRow, devRow;
    unsigned long devicesSeen = 0, linksSeen = 0;
    for (int r = 0; r < rounds; ++r) {
        const int firstSide = r % 2;
        for (int side : {firstSide, 1 - firstSide}) {
            if (side == 0)
                measure(hostRow, 0, [&] { host->reportDynAttributeValues(ids.data(), static_cast<unsigned>(ids.size()), &discard); }, seconds);
            else
                measure(hostRow, 1, [&] { procps.report(); }, seconds);
        }
        for (int side : {firstSide, 1 - firstSide}) {
            if (side == 0)
                measure(devRow, 0,
                        [&] {
                            mt_term();
                            mt_init();
                            int count = 0;
                            mt_get_nddstats(records.data(), 80, &count);
                            devicesSeen = static_cast<unsigned long>(count);
                        },
                        seconds);
            else
                measure(devRow, 1,
                        [&] {
                            ifaddrs *all = nullptr;
                            getifaddrs(&all);
                            unsigned long n = 0;
                            for (ifaddrs *a = all; a; a = a->ifa_next)
                                n += a->ifa_addr && a->ifa_addr->sa_family == AF_PACKET && a->ifa_data;
                            linksSeen = n;
                            freeifaddrs(all);
                        },
                        seconds);
        }
    }
    // The processors this process may run on (taskset narrows them).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    printf("hostrm_bench: %d alternating rounds of %.1f s a side; load average %s; %d of %ld processors\n", rounds,
           seconds, loadBefore.c_str(), processors, sysconf(_SC_NPROCESSORS_ONLN));
    printf("host: %zu attributes a report (%lu values answered); devices: %lu lines (ours), %lu links (peer)\n",
           ids.size(), discard.values, devicesSeen, linksSeen);
    print("host", hostRow);
    print("devices", devRow);
    printf("load average at the end %s\n", zt::bench::load_average().c_str());
    hostrmtest::Answers stopped;
    host->stopMonitoringResourceAttrs(new hostrmtest::Ids(&stopped), ids.data(), static_cast<unsigned>(ids.size()));
    delete rmcp;
    return 0;
}

// A sensor's run beside the floor of the same run, in alternating rounds:
//   run  one report of a sensor's Int32, Float64 and String on demand (the class over a
//        real rm_init: the Command run as the sensor's user through that user's login
//        shell with "-c", both streams captured, the exit status checked, the output's
//        items parsed into the values), beside a C loop that forks, takes the same user
//        (initgroups, setgid, setuid), execs the same shell with "-c" and the same
//        Command, reads both pipes to their end, waits and parses the same output with
//        the same parser. Both sides run Debian's /bin/sh: the shell's start bounds both.
// Each row prints min/median/max runs per second, the processor time each side spends a
// run (its own and its children's), and the load. It adds a user to the node: run it in
// the harness as root:
//   testhost/zt-testhost --stage build/default/stage -- build/default/rm/SensorRM/bench/sensorrm_bench
//   [--rounds N] [--seconds S]; under taskset -c LIST for a few processors.
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zt_bench.h>

#include "SensorRMMessages.h"
#include "SensorRMRmcp.h"
#include "SensorRccp.h"
#include "hostrm_inproc.h"
#include "rmf_test_records.h"
#include "sensor_output.h"

using namespace kestiv_rmf;

namespace {

constexpr const char kUser[] = "zsbench";
constexpr const char kCommand[] = "echo Int32=0x10 Float64=2.5 String=\\'a b\\'";

// Keeps the Int32 of a report and nothing else.
class LastInt final : public RMAttributeValueResponse {
public:
    LastInt() : RMAttributeValueResponse(nullptr) {}
    int attributeValueResponse(rm_attribute_value_t *values, unsigned int count) override
    {
        for (unsigned int i = 0; i < count; ++i)
            if (values[i].rm_attribute_id == sensorrm::kInt32)
                int32 = values[i].rm_value.val_int32;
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
    int int32 = -1;
    int errors = 0;
};

// The floor: the same user, shell and Command, both streams read, the same parse.
bool cRun(const struct passwd &pw, sensorrm::LastValues *values)
{
    int out[2], err[2];
    if (pipe(out) != 0)
        return false;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        if (initgroups(pw.pw_name, pw.pw_gid) != 0 || setgid(pw.pw_gid) != 0 || setuid(pw.pw_uid) != 0)
            _exit(127);
        execl(pw.pw_shell, pw.pw_shell, "-c", kCommand, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    std::string text, errors;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0 && poll(fds, 2, -1) > 0)
        for (pollfd &f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = read(f.fd, buf, sizeof buf);
            if (n > 0) {
                (f.fd == out[0] ? text : errors).append(buf, static_cast<size_t>(n));
            } else {
                close(f.fd);
                f.fd = -1;
                --open;
            }
        }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return false;
    const uint32_t exitValue = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 0;
    if (sensorrm::isErrorStatus(sensorrm::kDefErrorExitValue, static_cast<int>(exitValue)))
        return false;
    sensorrm::updateValues(values, exitValue, text.c_str(), text.size(), !text.empty());
    return true;
}

// Processor seconds of this process and its waited-for children.
double cpuNow()
{
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto s = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(self.ru_utime) + s(self.ru_stime) + s(children.ru_utime) + s(children.ru_stime);
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    double seconds = 1.0;
    // Pairs of "--rounds N" and "--seconds S".
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value && option == "--rounds") {
            rounds = atoi(value);
        } else if (value && option == "--seconds") {
            seconds = atof(value);
        } else {
            fprintf(stderr, "usage: sensorrm_bench [--rounds N] [--seconds S]\n");
            return 2;
        }
    }
    if (!getenv("ZT_TESTHOST") || getuid() != 0) {
        fprintf(stderr, "sensorrm_bench: runs only inside the harness, as root (it adds a user)\n");
        return 3;
    }
    if (hostrmtest::node_setup("/tmp/sensorrm_bench.trace") != 0 || hostrmtest::fresh_tree() != 0 ||
        hostrmtest::shell(std::string("id ") + kUser + " >/dev/null 2>&1 || useradd -m -s /bin/sh " + kUser) != 0) {
        fprintf(stderr, "sensorrm_bench: the node or its user cannot be set up\n");
        return 1;
    }
    struct passwd *found = getpwnam(kUser);
    if (!found) {
        fprintf(stderr, "sensorrm_bench: no user %s\n", kUser);
        return 1;
    }
    const struct passwd pw = *found;

    sensorrm::bindErrors();
    auto *rmcp = new sensorrm::SensorRMRmcp("QOR.ProbeRM", 1);
    cu_error_t *err = nullptr;
    RMRccp *c = rmcp->createRCCP(const_cast<char *>("QOR.Sensor"), &err);
    if (!c) {
        fprintf(stderr, "sensorrm_bench: no sensor class: %s\n", hostrmtest::errorText(err).c_str());
        return 1;
    }
    rmftest::Records records;
    rm_attribute_value_t row[4] = {{sensorrm::SN_NAME, ZT_CHAR_PTR, {}},
                                   {sensorrm::SN_COMMAND, ZT_CHAR_PTR, {}},
                                   {sensorrm::SN_USER_NAME, ZT_CHAR_PTR, {}},
                                   {sensorrm::SN_REFRESH_INTERVAL, ZT_UINT32, {}}};
    row[0].rm_value.ptr_char = const_cast<char *>("bench");
    row[1].rm_value.ptr_char = const_cast<char *>(kCommand);
    row[2].rm_value.ptr_char = const_cast<char *>(kUser);
    row[3].rm_value.val_uint32 = 86400;
    c->defineResource(records.defineResponse(), nullptr, row, 4);
    RMRcp *resource = nullptr;
    c->enumerateRcps(
        [](void *arg, RMRcp *r, int) {
            *static_cast<RMRcp **>(arg) = r;
            return 0;
        },
        &resource);
    std::vector<int> ids = {sensorrm::kInt32, sensorrm::kFloat64, sensorrm::kString};
    // Monitored (the refresh far beyond the run), then reported on demand.
    auto monitoring = hostrmtest::monitored(ids, 86400);
    hostrmtest::Answers first;
    if (resource)
        resource->startMonitoringResourceAttrs(new hostrmtest::Values(&first), monitoring.data(),
                                               static_cast<unsigned>(ids.size()));
    LastInt ours;
    sensorrm::LastValues theirs;
    if (!resource || first.errors() != 0 || !cRun(pw, &theirs)) {
        fprintf(stderr, "sensorrm_bench: no sensor to run: %s", first.text().c_str());
        return 1;
    }

    std::vector<double> cpu[2];
    const std::string loadBefore = zt::bench::load_average();
    const zt::bench::Pair run = zt::bench::alternate(
        [&](int side, double s) {
            long ops = 0;
            const double c0 = cpuNow();
            const double r = zt::bench::rate(
                [&] {
                    if (side == 0)
                        resource->reportDynAttributeValues(ids.data(), static_cast<unsigned>(ids.size()), &ours);
                    else
                        cRun(pw, &theirs);
                    ++ops;
                },
                s);
            cpu[side].push_back((cpuNow() - c0) / static_cast<double>(ops) * 1e6);
            return r;
        },
        rounds, seconds);
    printf("sensorrm_bench: %d alternating rounds of %.1f s; load average before %s\n", rounds, seconds,
           loadBefore.c_str());
    printf("run      ours %7.0f/%7.0f/%7.0f per s, %7.1f us cpu | C loop %7.0f/%7.0f/%7.0f per s, %7.1f us cpu | "
           "ratio %.2f\n",
           run.ours.min, run.ours.median, run.ours.max, zt::bench::stats(cpu[0]).median, run.theirs.min,
           run.theirs.median, run.theirs.max, zt::bench::stats(cpu[1]).median, run.ratio());
    printf("         Int32: ours %d (%d errors), C loop %d\n", ours.int32, ours.errors, theirs.i32);
    zt::bench::print_footer();
    delete rmcp;
    return ours.int32 == 16 && ours.errors == 0 && theirs.i32 == 16 ? 0 : 1;
}

// The file system class's usage report beside the C library's, in alternating rounds:
//   usage  one report of PercentTotUsed and PercentINodeUsed of a mounted ext2 resource
//          (the class's report over a real rm_init: /etc/mtab read for a root line,
//          /proc/mounts read and searched for the device, statfs of its directory, the
//          percentages rounded up), beside getmntent_r over /proc/mounts finding the same
//          device's line and statvfs of its directory with the same arithmetic (what df
//          does for one file system through the C library).
// Each row prints min/median/max operations per second, the processor time each side
// spends an operation, and the load. It mounts a loop device and writes the system's
// paths: run it in the harness as root:
//   testhost/zt-testhost --stage build/default/stage -- build/default/rm/FS/bench/fsrm_bench
//   [--rounds N] [--seconds S]; under taskset -c LIST for a few processors.
#include <math.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <zt_bench.h>

#include "FSrmMessages.h"
#include "FSrmRmcp.h"
#include "FileSystemRccp.h"
#include "fsrm_loop.h"
#include "hostrm_inproc.h"

using namespace kestiv_rmf;

namespace {

// Keeps the last two figures of a report and nothing else.
class LastFigures final : public RMAttributeValueResponse {
public:
    LastFigures() : RMAttributeValueResponse(nullptr) {}
    int attributeValueResponse(rm_attribute_value_t *values, unsigned int count) override
    {
        for (unsigned int i = 0; i < count && i < 2; ++i)
            figure[i] = values[i].rm_value.val_int32;
        return 0;
    }
    int attributeValueErrorResponse(int, cu_error_t *) override { return 0; }
    int responseComplete() override { return 0; }
    int redirectResponse(zt_uint64_t) override { return 0; }
    int getClientLocale(rm_get_locale_type_t, int, char **) override { return -1; }
    int figure[2] = {-1, -1};
};

int roundedUp(double used, double total)
{
    return total <= 0 ? 0 : static_cast<int>(ceil(used * 100 / total));
}

// The C library's side: the device's line of /proc/mounts, statvfs of its directory.
bool libcUsage(const std::string &dev, int out[2])
{
    FILE *f = setmntent("/proc/mounts", "r");
    if (!f)
        return false;
    struct mntent m;
    char buf[8192];
    std::string dir;
    while (getmntent_r(f, &m, buf, sizeof buf))
        if (dev == m.mnt_fsname && (!strcmp(m.mnt_type, "ext2") || !strcmp(m.mnt_type, "ext3"))) {
            dir = m.mnt_dir;
            break;
        }
    endmntent(f);
    struct statvfs s;
    if (dir.empty() || statvfs(dir.c_str(), &s) != 0)
        return false;
    const double used = static_cast<double>(s.f_blocks - s.f_bfree);
    out[0] = roundedUp(used, used + static_cast<double>(s.f_bavail));
    out[1] = roundedUp(static_cast<double>(s.f_files - s.f_ffree), static_cast<double>(s.f_files));
    return true;
}

double cpuNow()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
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
            fprintf(stderr, "usage: fsrm_bench [--rounds N] [--seconds S]\n");
            return 2;
        }
    }
    if (!getenv("ZT_TESTHOST") || getuid() != 0) {
        fprintf(stderr, "fsrm_bench: runs only inside the harness, as root (it mounts a loop device)\n");
        return 3;
    }
    fsrmtest::Loop loop;
    loop.image = "/tmp/fsrm_bench.img";
    if (hostrmtest::node_setup("/tmp/fsrm_bench.trace") != 0 || hostrmtest::fresh_tree() != 0 ||
        !fsrmtest::makeLoopControl() ||
        hostrmtest::shell("truncate -s 16M " + loop.image + " && mkfs.ext2 -q -F " + loop.image) != 0 ||
        !fsrmtest::attach(&loop)) {
        fprintf(stderr, "fsrm_bench: the node or its loop device cannot be set up\n");
        return 1;
    }
    std::ofstream("/etc/fstab") << loop.dev << " /mnt/b2 ext2 nosuid,nodev 0 2\n";
    if (hostrmtest::shell("mkdir -p /mnt/b2 && mount " + loop.dev + " /mnt/b2 && "
                          "dd if=/dev/zero of=/mnt/b2/fill bs=1M count=4 status=none") != 0) {
        fprintf(stderr, "fsrm_bench: %s cannot be mounted\n", loop.dev.c_str());
        return 1;
    }
    fsrm::bindErrors();
    auto *rmcp = new fsrm::FSrmRmcp("QOR.FileSysRM", 1);
    cu_error_t *err = nullptr;
    RMRccp *c = rmcp->createRCCP(const_cast<char *>("QOR.FileSystem"), &err);
    if (!c) {
        fprintf(stderr, "fsrm_bench: no file system class: %s\n", hostrmtest::errorText(err).c_str());
        return 1;
    }
    RMRcp *resource = nullptr;
    c->enumerateRcps(
        [](void *arg, RMRcp *r, int) {
            *static_cast<RMRcp **>(arg) = r;
            return 0;
        },
        &resource);
    std::vector<int> ids = {fsrm::FS_PCT_TOT_USED, fsrm::FS_PCT_INODE_USED};
    // Monitored (the monitor's interval far beyond the run), then reported on demand.
    auto monitoring = hostrmtest::monitored(ids, 86400);
    hostrmtest::Answers first;
    if (resource)
        resource->startMonitoringResourceAttrs(new hostrmtest::Values(&first), monitoring.data(), 2);
    LastFigures ours;
    int theirs[2] = {-1, -1};
    if (!resource || first.errors() != 0 || !libcUsage(loop.dev, theirs)) {
        fprintf(stderr, "fsrm_bench: no usage to report: %s", first.text().c_str());
        return 1;
    }

    std::vector<double> cpu[2];
    const std::string loadBefore = zt::bench::load_average();
    const zt::bench::Pair usage = zt::bench::alternate(
        [&](int side, double s) {
            long ops = 0;
            const double c0 = cpuNow();
            const double r = zt::bench::rate(
                [&] {
                    if (side == 0)
                        resource->reportDynAttributeValues(ids.data(), 2, &ours);
                    else
                        libcUsage(loop.dev, theirs);
                    ++ops;
                },
                s);
            cpu[side].push_back((cpuNow() - c0) / static_cast<double>(ops) * 1e6);
            return r;
        },
        rounds, seconds);
    printf("fsrm_bench: %d alternating rounds of %.1f s; load average before %s\n", rounds, seconds,
           loadBefore.c_str());
    printf("usage    ours %9.0f/%9.0f/%9.0f per s, %7.2f us cpu | libc %9.0f/%9.0f/%9.0f per s, %7.2f us cpu | "
           "ratio %.2f\n",
           usage.ours.min, usage.ours.median, usage.ours.max, zt::bench::stats(cpu[0]).median, usage.theirs.min,
           usage.theirs.median, usage.theirs.max, zt::bench::stats(cpu[1]).median, usage.ratio());
    printf("         figures: ours %d%% %d%%, libc %d%% %d%%\n", ours.figure[0], ours.figure[1], theirs[0], theirs[1]);
    zt::bench::print_footer();
    delete rmcp;
    hostrmtest::shell("umount /mnt/b2");
    close(loop.fd);
    return ours.figure[0] == theirs[0] && ours.figure[1] == theirs[1] ? 0 : 1;
}

// resmond_bench observe: the daemon's observation run over 10,000 Counter cells of one
// manager's segment (obsv_vars: the segment attached read-only, each cell read with a
// relaxed load, its rate from the previous sample) beside a C loop that attaches the
// same segment with shmat, reads the same cells and detaches (the floor: the reads
// alone). Both sides in CPU time of this process per run, alternating rounds.
#include "resmond_observe.h"

#include <stdio.h>
#include <string.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "resmond_globals.h"
#include "resmond_obsv.h"
#include "zt_bench.h"

namespace {

constexpr uint32_t kCells = 10000;
constexpr int kRunsPerRound = 200;

double cpu_now()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int resmond_observe(int rounds)
{
    using namespace zt::bench;
    resmond_pagesize = sysconf(_SC_PAGESIZE);
    const uint32_t page = static_cast<uint32_t>(resmond_pagesize);
    const size_t size = page + 8ull * kCells;
    const int seg = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (seg < 0) {
        perror("resmond_bench observe: shmget");
        return 1;
    }
    auto *writer = static_cast<uint64_t *>(shmat(seg, nullptr, 0));
    shmctl(seg, IPC_RMID, nullptr); // gone with the last detach
    if (writer == reinterpret_cast<uint64_t *>(-1)) {
        perror("resmond_bench observe: shmat");
        return 1;
    }
    for (uint32_t i = 0; i < kCells; ++i)
        writer[page / 8 + i] = 1000ull * i;

    // One manager, one class, one Counter attribute, 10,000 resources: what obsv_vars
    // reads of them.
    static rsrc_mgr_ctrl_t rm = {};
    rm.rm_shm_id = seg;
    static rsrc_class_ctrl_t klass = {};
    klass.rm = &rm;
    static rsm_dattr_def def = {};
    def.name = "Count";
    def.data_type = ZT_UINT64;
    def.var_type = DIZ_COUNTER;
    std::vector<rsrc_inst_t> insts(kCells);
    std::vector<uint32_t> bits(kCells);
    std::vector<var_inst_t> vars(kCells);
    obsv_vlist list;
    for (uint32_t i = 0; i < kCells; ++i) {
        insts[i].eye = RSM_RI_EYE;
        insts[i].klass = &klass;
        insts[i].level = 'd';
        insts[i].n_vars = 1;
        insts[i].wait.avail_bytes = 4;
        insts[i].wait.avail = &bits[i];
        vars[i].eye = RSM_VI_EYE;
        vars[i].def = &def;
        vars[i].inst = &insts[i];
        vars[i].level = 'd';
        vars[i].cell = page + 8 * i;
        vars[i].flags = VI_STARTED_R;
        list.append(&vars[i]);
    }
    obsv_vars(list, 1000.0f); // the first samples

    uint64_t sink = 0;
    const auto floor_run = [&] {
        const auto *base = static_cast<const uint8_t *>(shmat(seg, nullptr, SHM_RDONLY));
        if (base == reinterpret_cast<const uint8_t *>(-1))
            return;
        for (uint32_t i = 0; i < kCells; ++i)
            sink += __atomic_load_n(reinterpret_cast<const uint64_t *>(base + page + 8 * i), __ATOMIC_RELAXED);
        shmdt(base);
    };
    std::vector<double> ours, theirs;
    const std::string load_before = load_average();
    for (int r = 0; r < rounds; ++r) {
        for (int side : {r % 2, 1 - r % 2}) {
            const double t0 = cpu_now();
            for (int k = 0; k < kRunsPerRound; ++k) {
                if (side == 0) {
                    writer[page / 8 + static_cast<uint32_t>(k) % kCells] += 1;
                    obsv_vars(list, 1000.0f);
                } else {
                    floor_run();
                }
            }
            (side == 0 ? ours : theirs).push_back((cpu_now() - t0) / kRunsPerRound * 1e6);
        }
    }
    printf("observation run over %u Counter cells of one segment, CPU time per run; %d alternating rounds of "
           "%d runs; load average %s\n",
           kCells, rounds, kRunsPerRound, load_before.c_str());
    print_heading(40);
    print_stats(40, "resmond obsv_vars (rates)", stats(ours), "us/run");
    print_stats(40, "floor: shmat, read the cells, shmdt", stats(theirs), "us/run");
    std::vector<double> ratio;
    for (size_t i = 0; i < ours.size(); ++i)
        ratio.push_back(theirs[i] > 0 ? ours[i] / theirs[i] : 0);
    print_stats(40, "resmond / floor, round by round", stats(ratio), "x");
    print_footer();
    if (vars[kCells - 1].raw != 1000ull * (kCells - 1) || sink == 0)
        puts("the rates were not read");
    shmdt(writer);
    return 0;
}

// What the trace stream costs the daemon beside fprintf with fflush, in one run: one
// request handler's worth of tracing (a function block, a TRACE_DEBUG line with two
// numbers, a TRACE_FYI line with a text and two numbers) at the default level 0x61F,
// where only the TRACE_FYI line is written, and at 0xFFFFFFFF, where all four lines are.
// The peer writes the very lines that reach the log (same bytes: time stamp, header,
// text), each with fprintf and then fflush, so both sides hand every line to the kernel
// before the next, as the daemon's log must. Both write to a file in a fresh directory
// under /tmp, emptied before each round; the sides alternate over the rounds. Figures:
// lines written per second, min/median/max.
//   grsv_trace_bench [rounds]   (default 7, at least 5)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <zt_bench.h>

#include <grsv_current_time.h>
#include <grsv_trace.h>

namespace {

constexpr int kCalls = 100000; // handler calls a round
const char *const kName = "PBRebroadcastTimer::main()";

void empty(int fd)
{
    ftruncate(fd, 0);
    lseek(fd, 0, SEEK_SET);
}

// Ours: what a handler traces, into the trace log (descriptor 1).
double ours(uint32_t level, int lines_per_call)
{
    empty(1);
    _traceStream.SetGlobalTraceLevel(TraceLevel(level));
    const double t = zt::bench::seconds([] {
        for (int i = 0; i < kCalls; ++i) {
            TraceBlock block(TRACE_BLOCK, kName);
            _traceStream << TRACE_DEBUG << "sequence " << i << " window " << 64 << endl;
            _traceStream << TRACE_FYI << "rebroadcast to node " << (i & 1023) << " of group " << 7 << endl;
        }
    });
    return kCalls * static_cast<double>(lines_per_call) / t;
}

// The peer: the lines ours writes at that level, with fprintf and fflush each.
double peer(FILE *file, bool all)
{
    empty(fileno(file));
    rewind(file);
    char stamp[16];
    grsv_date_text(grsv_current_time().sec, stamp);
    const double t = zt::bench::seconds([&] {
        for (int i = 0; i < kCalls; ++i) {
            if (all) {
                fprintf(file, "Entering: %s\n", kName);
                fflush(file);
                fprintf(file, " TRACE_DEBUG : in %s: sequence %d window %d\n", kName, i, 64);
                fflush(file);
            }
            fprintf(file, "%s TRACE_FYI : in %s: rebroadcast to node %d of group %d\n", stamp, kName, i & 1023, 7);
            fflush(file);
            if (all) {
                fprintf(file, "Exiting:  %s\n", kName);
                fflush(file);
            }
        }
    });
    return kCalls * (all ? 4.0 : 1.0) / t;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 7;
    char dir[] = "/tmp/grsv_trace_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string ours_path = std::string(dir) + "/trace.log", peer_path = std::string(dir) + "/peer.log";
    const int log_fd = open(ours_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    FILE *file = fopen(peer_path.c_str(), "w+");
    if (log_fd < 0 || file == nullptr) {
        perror("open");
        return 1;
    }
    // The trace log is standard output: our file for the measurement, the terminal again
    // for the report.
    zt::bench::StdoutAside aside(log_fd);
    grsv_set_current_time(TimeClass(1766900000, 0));
    const zt::bench::Pair at_default =
        zt::bench::alternate([&](int side, double) { return side == 0 ? ours(0x61F, 1) : peer(file, false); }, rounds);
    const zt::bench::Pair at_all = zt::bench::alternate(
        [&](int side, double) { return side == 0 ? ours(0xFFFFFFFF, 4) : peer(file, true); }, rounds);
    aside.restore();

    printf("trace lines written per second; load average before %s\n", aside.load_before.c_str());
    zt::bench::print_header("trace", "fprintf+fflush", rounds);
    zt::bench::print_row("0x61F (1 of 4 lines written)", at_default, "lines/s");
    zt::bench::print_row("0xFFFFFFFF (4 of 4 written)", at_all, "lines/s");
    zt::bench::print_footer();
    fclose(file);
    close(log_fd);
    unlink(ours_path.c_str());
    unlink(peer_path.c_str());
    rmdir(dir);
    return 0;
}

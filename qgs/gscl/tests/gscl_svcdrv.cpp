// gscl_svcdrv: a daemon on the resource controller driver, for the tests. Every handler
// appends a line of what it got to the report file; as the daemon ends it appends its
// stop code and stop message. Request 256 with the data "hold-read" or "hold-write"
// holds the stop lock while it waits (at most 60 s) for a signal, SIGTERM above all.
// With -7 its forced stop sets a code of its own: 7 "forced by the handler".
//
//   gscl_svcdrv -r REPORT [-x LOCKPATH] [-i LOCKID] [-7]
//
// Report lines: "init RC pid PID fd FD key 0xKEY detail TEXT", "stopNormal",
// "stopForced", "stopCancel SIG", "traceBegin LONG", "traceEnd", "refresh",
// "longStatus", "otherReq CODE PARM1 PARM2 LENGTH DATA", "holding read|write",
// "released", and last "stop CODE MESSAGE".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "gscl.h"

namespace {

const char *report_path = nullptr;

// One write per line with O_APPEND, so that a reader never sees half a line.
void record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0 || report_path == nullptr)
        return;
    if (n > static_cast<int>(sizeof line) - 2)
        n = sizeof line - 2;
    line[n++] = '\n';
    const int fd = open(report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line, n) != n)
        perror("gscl_svcdrv: report");
    close(fd);
}

sigset_t run_mask; // the mask while the daemon waits: SIGTERM let through
bool own_forced_code = false;

class Driver : public kestiv_gscl_V1::SVCDriver {
public:
    void stopNormal() override { record("stopNormal"); }
    void stopForced() override
    {
        record("stopForced");
        if (own_forced_code)
            setStopCode(7, "forced by the handler");
    }
    void stopCancel(int sig) override { record("stopCancel %d", sig); }
    void traceBegin(int long_trace) override { record("traceBegin %d", long_trace); }
    void traceEnd() override { record("traceEnd"); }
    void refresh() override { record("refresh"); }
    void longStatus() override
    {
        record("longStatus");
        print_short_status();
    }
    int otherReq(short code, short parm1, short parm2, char *data, int length) override
    {
        const char *text = data ? data : "";
        record("otherReq %d %d %d %d %s", code, parm1, parm2, length, text);
        const bool read = strcmp(text, "hold-read") == 0;
        if (read || strcmp(text, "hold-write") == 0) {
            if (read)
                _stopLocker.ReadLock();
            else
                _stopLocker.WriteLock();
            record("holding %s", read ? "read" : "write");
            const timespec limit = {60, 0};
            ppoll(nullptr, 0, &limit, &run_mask); // a signal's handler runs in here
            if (read)
                _stopLocker.ReadUnlock();
            else
                _stopLocker.WriteUnlock();
            record("released");
        }
        inform_printf("otherReq %d %d %d %s\n", code, parm1, parm2, text);
        return 0;
    }
    kestiv_gscl_V1::dae_error_detail_t detail() const { return err_detail; }
    key_t key() const { return sema_key; }
};

} // namespace

int main(int argc, char **argv)
{
    const char *lock_path = nullptr;
    int lock_id = 0, c;
    while ((c = getopt(argc, argv, "r:x:i:7")) != -1) {
        switch (c) {
        case 'r': report_path = optarg; break;
        case 'x': lock_path = optarg; break;
        case 'i': lock_id = atoi(optarg); break;
        case '7': own_forced_code = true; break;
        default: fprintf(stderr, "usage: gscl_svcdrv -r REPORT [-x LOCKPATH] [-i LOCKID] [-7]\n"); return 2;
        }
    }
    Driver driver;
    const int rc = driver.InitSVC(1, lock_path, lock_id);
    record("init %d pid %d fd %d key 0x%x detail %s", rc, static_cast<int>(getpid()), driver.getSVCDescriptor(),
           static_cast<unsigned>(driver.key()), driver.detail().dae_error_string);
    if (rc != 0)
        return 1;

    // SIGTERM only while the loop waits: one that comes between the check of the stop
    // code and the wait is held until the wait, which it then ends.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &old);
    run_mask = old;
    sigdelset(&run_mask, SIGTERM);
    while (driver.getStopCode() == 0) {
        pollfd p = {driver.getSVCDescriptor(), POLLIN, 0};
        if (ppoll(&p, 1, nullptr, &run_mask) > 0)
            kestiv_gscl_V1::SVCDriver::doSVCreq();
    }
    const kestiv_gscl_V1::GSString msg = driver.getStopMsg();
    record("stop %d %s", driver.getStopCode(), static_cast<char *>(msg) ? static_cast<char *>(msg) : "(none)");
    return 0;
}

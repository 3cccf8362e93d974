/* daedemo: the test fixture daemon of the start-up library, in socket mode. It writes
 * what dae_init gave it to a report file and, under the controller, serves every
 * request kind: long status (the controller's entry, then its own lines), trace,
 * refresh (its subsystem name), and the other requests 256 (echo) and 257 (the data as
 * an error line). Built with DAEDEMO_NO_OTHER_REQ it has no other-request handler.
 *
 *   daedemo [-P report] [-x lockpath] [-m mask] [-l lines] [-S] [-k] [-o]
 *   -m allowed parent kinds (default 5); -l status lines (default 2); -S no short
 *   status from the controller; -k keep inherited files; -o end after start-up. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <dae.h>

static int status_lines = 2;
static int short_status = 1;

static void long_status(void)
{
    if (short_status)
        dae_status_short();
    for (int i = 1; i <= status_lines; ++i)
        dae_status_printf("daedemo line %d of %d\n", i, status_lines);
}

static void trace_begin(int long_trace) { dae_inform_printf("trace on, long %d\n", long_trace); }

static void trace_end(void) { dae_inform_puts("trace off\n"); }

static void refresh(void)
{
    char *name = dae_subsysname();
    dae_inform_printf("refreshed, subsystem %s\n", name ? name : "(unknown)");
    free(name);
}

#ifndef DAEDEMO_NO_OTHER_REQ
static int other_req(int action, int parm1, int parm2, char *data, int length)
{
    switch (action) {
    case 256:
        dae_inform_printf("action %d parm1 %d parm2 %d\n", action, parm1, parm2);
        dae_inform_printf("data %s\n", data ? data : "(none)");
        dae_inform_printf("length %d terminated %s\n", length, data && data[length] == '\0' ? "yes" : "no");
        return 0;
    case 257:
        dae_error_puts(data ? data : "no data");
        return 0;
    default:
        return 1;
    }
}
#endif

/* The report appears whole under its name (written aside, then renamed). */
static void report(const char *path, const char *text)
{
    char tmp[4096];
    if (path == NULL || snprintf(tmp, sizeof tmp, "%s.tmp", path) >= (int)sizeof tmp)
        return;
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    size_t n = strlen(text);
    int ok = write(fd, text, n) == (ssize_t)n;
    if (close(fd) != 0 || !ok || rename(tmp, path) != 0)
        unlink(tmp);
}

int main(int argc, char **argv)
{
    const char *report_path = NULL, *lock_path = NULL;
    dae_parent_t mask = DAE_MASK_SVC | DAE_MASK_OTHER;
    int once = 0, keep = 0, c;
    while ((c = getopt(argc, argv, "P:x:m:l:Sko")) != -1) {
        switch (c) {
        case 'P': report_path = optarg; break;
        case 'x': lock_path = optarg; break;
        case 'm': mask = atoi(optarg); break;
        case 'l': status_lines = atoi(optarg); break;
        case 'S': short_status = 0; break;
        case 'k': keep = 1; break;
        case 'o': once = 1; break;
        default:
            fprintf(stderr, "usage: daedemo [-P report] [-x lockpath] [-m mask] [-l lines] [-S] [-k] [-o]\n");
            return 2;
        }
    }
    if (getenv("DAE_DEBUG") && strcmp(getenv("DAE_DEBUG"), "stop") == 0)
        dae_pause_for_debugger();

    dae_req_sock_t table = {0};
    table.dae_trace_begin = trace_begin;
    table.dae_trace_end = trace_end;
    table.dae_refresh = refresh;
    table.dae_long_status = long_status;
#ifndef DAEDEMO_NO_OTHER_REQ
    table.dae_other_req = other_req;
#endif
    int sock = -1;
    dae_init_SVC_sock(&sock, &table, 0);
    if (lock_path)
        dae_init_exclusive(DAE_MASK_SVC | DAE_MASK_INETD | DAE_MASK_OTHER, lock_path, 'd');
    if (keep)
        dae_init_keep_files_open(DAE_MASK_INETD | DAE_MASK_OTHER);
    dae_init_prevent_zombies(DAE_MASK_SVC | DAE_MASK_INETD | DAE_MASK_OTHER, 1);

    dae_error_detail_t d;
    const int rc = dae_init(&mask, &d);
    char text[512];
    snprintf(text, sizeof text, "rc %d\nmask %d\npid %d\nsocket %d\ndetail %s: \"%s\", detected in %s,%s at line %d\n",
             rc, mask, (int)getpid(), sock, d.dae_routine, d.dae_error_string, d.dae_filename, d.dae_fileversion,
             d.dae_fileline);
    report(report_path, text);
    if (rc != 0) {
        fprintf(stderr, "%s: \"%s\", detected in %s,%s at line %d\n", d.dae_routine, d.dae_error_string,
                d.dae_filename, d.dae_fileversion, d.dae_fileline);
        return rc;
    }
    if (once)
        return 0;
    if (sock < 0) {
        for (;;)
            pause();
    }
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sock, &readable);
        if (select(sock + 1, &readable, NULL, NULL, NULL) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        dae_SVC_req();
    }
}

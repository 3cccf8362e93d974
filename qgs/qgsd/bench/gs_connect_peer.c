/* The connect benchmark's client of grsvd (gs_bench connect), and its floor: each
 * connection timed on its own with CLOCK_MONOTONIC, so that what happens between two
 * (a refresh of the daemon's caches, a change of user) is left out of the rate.
 *   gs_connect_peer lib COUNT [--user NAME] [--refresh]
 *        COUNT times gr_sv_setup (connect to the daemon's socket, bind the client's own
 *        0600 socket file, send init, wait for the node-number notice) then gr_sv_quit;
 *        --user: as NAME (effective ids and its groups; the program starts as root);
 *        --refresh: before each connection, untimed, tpsvrefresh grsv as root (the
 *        daemon empties its user check's caches: every connection a first contact)
 *   gs_connect_peer floor COUNT
 *        the least any such connection costs: a child process serves a Unix socket
 *        (accept, SO_PEERCRED, a 1-byte answer, close), the parent connects, reads the
 *        byte and closes, COUNT times
 * Output: "TAG count=N rate=R mean_us=M p50_us=P max_us=X" (TAG grsv or floor); exit 1
 * when a connection fails, 2 on a usage error. */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gr_sv.h>

static const char *refresh_program = "/usr/lib/zt-test/tpsvrefresh";

static double now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static int cmp(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static void report(const char *tag, double *t, int count)
{
    double sum = 0;
    for (int i = 0; i < count; i++)
        sum += t[i];
    qsort(t, (size_t)count, sizeof *t, cmp);
    printf("%s count=%d rate=%.1f mean_us=%.1f p50_us=%.1f max_us=%.1f\n", tag, count, count / (sum / 1e6),
           sum / count, t[count / 2], t[count - 1]);
    fflush(stdout);
}

static void delayed(gr_sv_delayed_error_notification_t *n) { (void)n; }

/* The effective ids and groups of user, the real and saved ids staying root's, so that
 * the refresh can run as root between two connections. */
static int become(const struct passwd *pw)
{
    gid_t groups[256];
    int n = 256;
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups, &n) < 0 || setgroups((size_t)n, groups) != 0 ||
        setegid(pw->pw_gid) != 0 || seteuid(pw->pw_uid) != 0) {
        perror("gs_connect_peer: becoming the user");
        return -1;
    }
    return 0;
}

static int refresh(uid_t back)
{
    if (seteuid(0) != 0)
        return -1;
    const pid_t p = fork();
    if (p == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 1);
        execl(refresh_program, refresh_program, "grsv", (char *)NULL);
        _exit(127);
    }
    int status = -1;
    if (p > 0)
        waitpid(p, &status, 0);
    if (seteuid(back) != 0)
        return -1;
    return p > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

static int lib_loop(int count, const char *user, int with_refresh)
{
    const struct passwd *pw = user ? getpwnam(user) : NULL;
    /* the init carries the working directory, which the user must be able to name */
    if (user && (pw == NULL || chdir("/") != 0 || become(pw) != 0)) {
        fprintf(stderr, "gs_connect_peer: no user %s\n", user);
        return 1;
    }
    double *t = calloc((size_t)count, sizeof *t);
    if (t == NULL)
        return 1;
    for (int i = 0; i < count; i++) {
        if (with_refresh && refresh(geteuid()) != 0) {
            fprintf(stderr, "gs_connect_peer: %s grsv failed\n", refresh_program);
            return 1;
        }
        gr_sv_responsiveness_t r;
        memset(&r, 0, sizeof r);
        gr_sv_descriptor_t fd = -1;
        const double t0 = now_us();
        const gr_sv_rc_t rc = gr_sv_setup(10, 7, &fd, GR_SV_SOCKET_NO_SIGNAL, &r, NULL, NULL, delayed, NULL);
        if (rc != GR_SV_OK) {
            fprintf(stderr, "gs_connect_peer: connection %d: gr_sv_setup %d (errno %d)\n", i + 1, (int)rc, errno);
            return 1;
        }
        gr_sv_quit();
        t[i] = now_us() - t0;
    }
    report("grsv", t, count);
    free(t);
    return 0;
}

static int floor_loop(int count)
{
    /* The socket goes in a directory of its own: a name in the shared /tmp could be
     * anybody's. */
    char dir[] = "/tmp/gs_connect_floor.XXXXXX";
    if (mkdtemp(dir) == NULL) {
        perror("gs_connect_peer: floor directory");
        return 1;
    }
    char path[108];
    snprintf(path, sizeof path, "%s/s", dir);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path, strlen(path));
    const int ls = socket(AF_UNIX, SOCK_STREAM, 0);
    if (ls < 0 || bind(ls, (struct sockaddr *)&a, sizeof a) != 0 || listen(ls, 128) != 0) {
        perror("gs_connect_peer: floor socket");
        unlink(path);
        rmdir(dir);
        return 1;
    }
    const pid_t server = fork();
    if (server == 0) {
        for (;;) {
            const int c = accept(ls, NULL, NULL);
            if (c < 0)
                continue;
            struct ucred cred;
            socklen_t len = sizeof cred;
            const char answer = getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? 'y' : 'n';
            if (write(c, &answer, 1) != 1)
                perror("gs_connect_peer: floor answer");
            close(c);
        }
    }
    close(ls);
    double *t = calloc((size_t)count, sizeof *t);
    int rc = t == NULL || server < 0;
    for (int i = 0; i < count && !rc; i++) {
        const double t0 = now_us();
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        char answer = 0;
        if (s < 0 || connect(s, (struct sockaddr *)&a, sizeof a) != 0 || read(s, &answer, 1) != 1 || answer != 'y') {
            perror("gs_connect_peer: floor connection");
            rc = 1;
        }
        if (s >= 0)
            close(s);
        t[i] = now_us() - t0;
    }
    if (server > 0) {
        kill(server, SIGKILL);
        waitpid(server, NULL, 0);
    }
    unlink(path);
    rmdir(dir);
    if (!rc)
        report("floor", t, count);
    free(t);
    return rc;
}

int main(int argc, char **argv)
{
    const int count = argc >= 3 ? atoi(argv[2]) : 0;
    if (argc >= 3 && count > 0 && strcmp(argv[1], "floor") == 0 && argc == 3)
        return floor_loop(count);
    if (argc >= 3 && count > 0 && strcmp(argv[1], "lib") == 0) {
        const char *user = NULL;
        int with_refresh = 0, ok = 1;
        for (int i = 3; i < argc && ok; i++) {
            if (strcmp(argv[i], "--user") == 0 && i + 1 < argc)
                user = argv[++i];
            else if (strcmp(argv[i], "--refresh") == 0)
                with_refresh = 1;
            else
                ok = 0;
        }
        if (ok)
            return lib_loop(count, user, with_refresh);
    }
    fprintf(stderr, "usage: gs_connect_peer lib COUNT [--user NAME] [--refresh] | gs_connect_peer floor COUNT\n");
    return 2;
}

// The daemon's environment: its names, its UDP port, its run directory and client
// socket. Every value goes into a fixed field and is refused whole when it does not fit,
// and the subsystem name, which later names the control command, may not name a path.
#include <tpsv_directories.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_startup.h>

#include <errno.h>
#include <locale.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

int domain_flag = 0;
char ERROR_PREFIX[140] = "";
char HB_SERVER_SOCKET[108] = "/var/ha/soc/tpsv/server_socket";
int should_discard_stale_messages = 0;

namespace {

const char *set_value(const char *name)
{
    return getenv(name);
}

const char *nonempty(const char *name)
{
    const char *v = getenv(name);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// A value that does not fit its field ends start-up (on standard error, which is the
// service log once the logs are open).
[[noreturn]] void refuse(const char *what, const char *why)
{
    fprintf(stderr, "%s: %s: %s; start-up ends.\n", progname, what, why);
    fflush(stderr);
    exit(5);
}

void put(char *field, size_t size, const char *what, const char *value)
{
    if (strlen(value) >= size) {
        char why[64];
        snprintf(why, sizeof why, "longer than %zu characters", size - 1);
        refuse(what, why);
    }
    strcpy(field, value);
}

// The port of HB_SOCKET: a whole decimal number in the daemons' range, else -1.
long port_of(const char *text)
{
    if (*text < '0' || *text > '9')
        return -1;
    errno = 0;
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 4880 || v > 4899)
        return -1;
    return v;
}

} // namespace

void get_environment_variables()
{
    const long cur = CurAdap;
    if (const char *g = nonempty("HB_SUBSYS_NAME")) {
        if (strchr(g, '/') != nullptr)
            refuse("HB_SUBSYS_NAME", "a subsystem name may not hold \"/\"");
        put(group_name, sizeof group_name, "HB_SUBSYS_NAME", g);
    } else {
        const size_t n = strlen(progname);
        snprintf(group_name, sizeof group_name, "%.*s", static_cast<int>(n > 0 ? n - 1 : 0), progname);
    }
    domain_flag = 0;
    qvname[0] = '\0';
    const char *domain_from = nonempty("HA_DOMAIN_NAME") != nullptr ? "HA_DOMAIN_NAME" : "HA_SYSPAR_NAME";
    if (const char *d = nonempty(domain_from)) {
        put(qvname, 128, domain_from, d);
        domain_flag = 1;
    }
    // Names and paths are made in room for any of their parts, then fitted.
    char path[1024];
    if (const char *sv = set_value("HB_SERVICE_NAME")) {
        put(service_name, sizeof service_name, "HB_SERVICE_NAME", sv);
    } else {
        if (domain_flag)
            snprintf(path, sizeof path, "%s.%s", group_name, qvname);
        else
            snprintf(path, sizeof path, "%s", group_name);
        put(service_name, sizeof service_name, "HB_SERVICE_NAME", path);
    }

    // The daemon's directories: each a real directory, root's and writable by nobody else
    // (a missing one is made), else start-up ends with status 5.
    const char *log_dir = nonempty("HB_LOGDIR") != nullptr ? nonempty("HB_LOGDIR") : "/var/ha/log";
    tpsv_check_directories(&log_dir, 1);
    log_open(group_name, domain_flag, qvname, setlocale(LC_MESSAGES, nullptr));

    if (const char *s = set_value("HB_SOCKET")) {
        const long port = port_of(s);
        if (port > 0)
            HB_SOCKET = static_cast<int>(port);
        else
            print_error("get_environment_variables", 14, progname, cur, s, 4880L, 4899L);
    } else {
        print_imsg(585, progname, cur, "HB_SOCKET");
        const servent *e = getservbyname(service_name, "udp");
        if (e == nullptr) {
            char detail[40];
            copy_to_field(detail, sizeof detail, service_name);
            fc_eid_t eid;
            print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SERVICE_ER, FFDC_ERROR, &eid, nullptr, 1, 40, detail);
            print_error("get_environment_variables", 13, progname, cur, eid);
            endservent();
            exit(5);
        }
        HB_SOCKET = ntohs(static_cast<uint16_t>(e->s_port));
        endservent();
    }
    print_imsg(597, progname, cur, static_cast<long>(HB_SOCKET));

    if (const char *s = set_value("HB_SERVER_SOCKET"))
        put(HB_SERVER_SOCKET, sizeof HB_SERVER_SOCKET, "HB_SERVER_SOCKET", s);
    else
        print_imsg(585, progname, cur, "HB_SERVER_SOCKET");

    constexpr size_t kPath = 108; // a socket or directory path: 107 characters
    if (const char *r = set_value("HB_RUNDIR"))
        snprintf(path, sizeof path, "%s", r); // set but empty: no run directory
    else if (domain_flag)
        snprintf(path, sizeof path, "%s%s.%s", "/var/ha/run/", group_name, qvname);
    else
        snprintf(path, sizeof path, "%s%s", "/var/ha/run/", group_name);
    put(RUNDIR, kPath, "HB_RUNDIR", path);

    if (domain_flag) {
        snprintf(path, sizeof path, "%s.%s", HB_SERVER_SOCKET, qvname);
        snprintf(ERROR_PREFIX, sizeof ERROR_PREFIX, "(%.127s) ", qvname);
    } else {
        snprintf(path, sizeof path, "%s", HB_SERVER_SOCKET);
        ERROR_PREFIX[0] = '\0';
    }
    put(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "HB_SERVER_SOCKET", path);
    print_imsg(598, progname, cur, SERVER_SOCK_FNAME);

    std::string socket_dir = SERVER_SOCK_FNAME;
    socket_dir.resize(socket_dir.rfind('/') == std::string::npos ? 0 : socket_dir.rfind('/'));
    const char *dirs[2] = {RUNDIR, socket_dir.c_str()};
    for (const char *d : dirs)
        if (d[0] != '\0')
            tpsv_check_directories(&d, 1);

    const char *stale = getenv("HB_DISCARD_STALE_MSGS");
    should_discard_stale_messages = stale != nullptr && strcmp(stale, "YES") == 0;
}

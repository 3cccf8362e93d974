// A test double of the daemon start-up library: dae_init hands the daemon one end of a
// local datagram socket pair (the "controller socket") and installs the cancel handler
// on SIGTERM, as the library does under the controller; dae_SVC_req reads one request
// of the double's own simple form from it, calls the handler the real library would
// call, and answers with the result code and the informational text printed meanwhile.
#include "dae_double.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// The initialiser follows the field order, so the -1 is peer: no descriptor yet, which
// dae_double_reset checks before closing.
struct dae_double_state dae_double = {0, 0, 0, 0, -1, 0, 0};

namespace {

// dae_init_SVC_sock keeps the address of the daemon's own variable here and dae_init writes
// through it later, so that variable must still exist then.
int *g_fdOut = nullptr;
dae_req_sock_t g_table = {};
int g_fd = -1;
// Set only while dae_SVC_req handles a request; outside that time dae_inform_vprintf returns -1
// and adds nothing to g_inform.
bool g_serving = false;
bool g_servingStatus = false;
std::string g_inform;

// Sends one datagram: the int in host byte order, then the text without a terminating null. With a
// 4-byte int, "refreshed 1" makes 4 + 11 = 15 bytes.
void reply(int code)
{
    std::string packet(reinterpret_cast<const char *>(&code), sizeof code);
    packet += g_inform;
    send(g_fd, packet.data(), packet.size(), 0);
}

// An empty handler, because pause returns only for a signal that is caught; an ignored one would
// not end it.
void noop(int) {}

} // namespace

extern "C" {

void dae_init_keep_files_open(dae_parent_t mask)
{
    dae_double.keep_open_masks |= mask;
}

void dae_init_SVC_sock(int *fd, dae_req_sock_t *table, int)
{
    g_fdOut = fd;
    // The table is copied, so the caller's need not outlive the call; a null table leaves each
    // handler null.
    g_table = table ? *table : dae_req_sock_t{};
}

int dae_init(dae_parent_t *mask, dae_error_detail_t *detail)
{
    // The count rises before anything can fail, so after a failed call too the next one returns 1
    // until dae_double_reset.
    if (dae_double.init_calls++ > 0)
        return 1;
    // The mask goes both ways: the accepted parents on entry, the actual parent on return, and 0
    // if the call fails before that is set.
    dae_double.allowed_mask = *mask;
    *mask = 0;
    if (g_fdOut)
        *g_fdOut = -1;
    // InitFailures compares these strings and the number 42 with the daemon's error message, so
    // both must change together.
    if (dae_double.fail_with) {
        if (detail) {
            std::memset(detail, 0, sizeof *detail);
            std::strcpy(detail->dae_routine, "dae_init");
            std::strcpy(detail->dae_error_string, "DAE_EM_EXCLBUSY");
            std::strcpy(detail->dae_filename, "dae_double.cpp");
            std::strcpy(detail->dae_fileversion, "1.1");
            detail->dae_fileline = 42;
        }
        return dae_double.fail_with;
    }
    if (dae_double.no_socket) {
        *mask = 4; // another parent: no controller socket
        return chdir("/") == 0 ? 0 : 10;
    }
    int s[2];
    // Datagrams keep request boundaries, so one recv takes exactly one request; non-blocking, it
    // returns at once when none is waiting.
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s) != 0)
        return 11;
    g_fd = s[0];
    dae_double.peer = s[1];
    if (g_fdOut)
        *g_fdOut = g_fd;
    struct sigaction sa = {};
    sa.sa_handler = g_table.dae_stop_cancel ? g_table.dae_stop_cancel : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    // The daemon is left in / with a umask of 0, so its base has to set both again;
    // InitSetsTheDaemonUp checks for the run directory and 022.
    if (chdir("/") != 0)
        return 10;
    umask(0);
    *mask = 1; // the controller master
    return 0;
}

void dae_SVC_req(void)
{
    char buf[2001];
    ssize_t n = recv(g_fd, buf, sizeof buf - 1, 0);
    // This also covers the -1 of a failed recv; such a call is neither answered nor counted.
    if (n < 6)
        return;
    buf[n] = '\0';
    int16_t f[3];
    // The fields are signed 16-bit values, so a parm2 of -2 arrives as -2.
    std::memcpy(f, buf, sizeof f);
    const int action = f[0], parm1 = f[1], parm2 = f[2];
    // A 9-byte request carries 3 bytes of data, such as "abc"; one of exactly 6 gives a null
    // pointer and length 0, not an empty string.
    char *data = n > 6 ? buf + 6 : nullptr;
    const int length = n > 6 ? static_cast<int>(n - 6) : 0;
    ++dae_double.requests;
    g_inform.clear();
    g_serving = true;
    int code = 0;
    if (action == 1) {
        if (parm1 == 0 || parm1 == 1) {
            // The answer goes out first because the stop may not return: without a handler the
            // process exits here.
            reply(0);
            g_serving = false;
            void (*stop)(void) = parm1 == 0 ? g_table.dae_stop_normal : g_table.dae_stop_forced;
            if (!stop)
                _exit(0);
            stop();
            return;
        }
        code = -9087;
    } else if (action == 2) {
        if (parm1 == 1 && g_table.dae_long_status) {
            g_servingStatus = true;
            g_table.dae_long_status();
            g_servingStatus = false;
        } else {
            code = -9129;
        }
    } else if (action == 4) {
        // parm2 chooses on (1) or off (0) and parm1 the long trace; a valid parm2 without a
        // handler gives -9129, another parm2 -9087.
        if (parm2 == 1 && g_table.dae_trace_begin)
            g_table.dae_trace_begin(parm1 == 1 ? 1 : 0);
        else if (parm2 == 0 && g_table.dae_trace_end)
            g_table.dae_trace_end();
        else
            code = parm2 == 0 || parm2 == 1 ? -9129 : -9087;
    } else if (action == 5) {
        if (g_table.dae_refresh)
            g_table.dae_refresh();
        else
            code = -9129;
    } else if (action >= 256) {
        // The handler's own nonzero result is not passed on; the sender sees -9129 for each
        // refusal.
        if (!g_table.dae_other_req || g_table.dae_other_req(action, parm1, parm2, data, length) != 0)
            code = -9129;
    } else {
        code = -9087;
    }
    reply(code);
    g_serving = false;
}

void dae_pause_for_debugger(void)
{
    struct sigaction sa = {}, old;
    sa.sa_handler = noop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCONT, &sa, &old);
    pause();
    sigaction(SIGCONT, &old, nullptr);
}

int dae_inform_vprintf(const char *format, va_list ap)
{
    if (!g_serving)
        return -1;
    char text[4096];
    int n = vsnprintf(text, sizeof text, format, ap);
    if (n < 0)
        return -1;
    g_inform += text;
    return n;
}

int dae_status_short(void)
{
    if (!g_servingStatus)
        return -1;
    g_inform += "[short status]";
    return 0;
}

void dae_double_reset(void)
{
    // Both ends are closed before the assignments below overwrite their numbers, which would leak
    // them.
    if (g_fd >= 0)
        close(g_fd);
    if (dae_double.peer >= 0)
        close(dae_double.peer);
    g_fd = -1;
    g_fdOut = nullptr;
    g_table = {};
    dae_double = {0, 0, 0, 0, -1, 0, 0};
    // Keeps a later SIGTERM from calling the previous daemon's cancel handler.
    signal(SIGTERM, SIG_DFL);
}

void dae_double_send(int action, int parm1, int parm2, const char *data)
{
    int16_t f[3] = {static_cast<int16_t>(action), static_cast<int16_t>(parm1),
                    static_cast<int16_t>(parm2)};
    std::string packet(reinterpret_cast<const char *>(f), sizeof f);
    if (data)
        packet += data;
    send(dae_double.peer, packet.data(), packet.size(), 0);
}

int dae_double_reply(int *code, char *text, int size, int timeout_ms)
{
    pollfd p = {dae_double.peer, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1)
        return -1;
    char buf[4096];
    ssize_t n = recv(dae_double.peer, buf, sizeof buf, 0);
    if (n < static_cast<ssize_t>(sizeof(int)))
        return -1;
    std::memcpy(code, buf, sizeof(int));
    int len = static_cast<int>(n) - static_cast<int>(sizeof(int));
    // Longer text is cut to size - 1 characters to leave room for the null, so size must be at
    // least 1.
    if (len >= size)
        len = size - 1;
    std::memcpy(text, buf + sizeof(int), static_cast<size_t>(len));
    text[len] = '\0';
    return 0;
}

} // extern "C"

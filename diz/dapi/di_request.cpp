// The daemon-information library's request to the DIZ daemon, and its error objects and
// log. A request is one controller packet to the subsystem "ztdiz"; its answer is a
// number in the reply's message text, read as decimal.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <cu_error.h>
#include <svcctl.h>
#include <svcpkt.h>

#include "di_internal.h"

namespace dil {

namespace {

constexpr const char *kCatalog = "zt_diz.cat";
constexpr int kSet = 5;
constexpr const char *kRevision = "1.1";

int message_index(int code)
{
    static const int index[] = {0, 1, 3, 4, 2, 28, 9, 18, 19, 10, 11, 12, 13, 14, 15, 16, 17, 23, 24, 20, 22, 26, 27};
    return code > 0 && code < static_cast<int>(sizeof index / sizeof index[0]) ? index[code] : 1;
}

} // namespace

int set_error(int code, const char *insert)
{
    const int index = message_index(code);
    if (insert)
        cu_set_error_1(code, nullptr, kCatalog, kSet, index, di_mesgtbl_di_set[index], insert);
    else
        cu_set_error_1(code, nullptr, kCatalog, kSet, index, di_mesgtbl_di_set[index]);
    return code;
}

bool log_enabled = true;

void log_message(const char *source, int line, int index, ...)
{
    if (!log_enabled)
        return;
    char head[256];
    snprintf(head, sizeof head, "%s/%05d/%s  ", source, line, kRevision);
    std::string text = head;
    if (index < 0 || index >= 32) {
        text += di_badid_di_set;
        text += '\n';
    } else {
        va_list ap;
        va_start(ap, index);
        char *msg = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (vasprintf(&msg, di_mesgtbl_di_set[index], ap) >= 0) {
#pragma GCC diagnostic pop
            text += msg;
            free(msg);
        }
        va_end(ap);
    }
    // In the caller's directory, appended whole in one write; never through a link.
    const int fd = open("di_log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
}

int send_request_to_daemon(int code, const char *text)
{
    char req[sizeof(subreq) + 101] = {};
    subreq r{};
    r.object = 17;
    r.action = 261;
    r.parm1 = static_cast<int16_t>(code);
    r.parm2 = 0;
    strncpy(r.objname, "ztdiz", sizeof r.objname);
    memcpy(req, &r, sizeof r);
    short len = sizeof(subreq);
    if (text) {
        const size_t n = strnlen(text, 100);
        memcpy(req + sizeof r, text, n);
        req[sizeof r + n] = '\0';
        len = static_cast<short>(sizeof r + n + 1);
    }
    svcrep reply{};
    short replen = sizeof reply;
    int cont = NEWREQUEST;
    svc_socket *handle = nullptr;
    const int rc = svcsrqt_r("", "ztdiz", 0, len, req, &replen, reinterpret_cast<char *>(&reply), 0, &cont, &handle);
    // Further reply packets are read and dropped while the answer was one.
    for (int more = rc; cont == STATUS_CONTINUED && more >= -1;) {
        svcrep extra{};
        short extra_len = sizeof extra;
        more = svcsrqt_r("", "ztdiz", 0, len, req, &extra_len, reinterpret_cast<char *>(&extra), 0, &cont, &handle);
    }
    if (rc >= 0)
        return 0;
    // The daemon does not run, or it is stopping and takes no more requests: either
    // way it loads the table at its next start.
    if (rc == -9036 || rc == -9006)
        return -1;
    if (rc == -9056)
        return set_error(DI_DAEMON_NOT_RESPONDING);
    if (rc < -1) {
        DIL_LOG(8, static_cast<unsigned>(rc), static_cast<unsigned>(code), "svcsrqt_r", "controller failure");
        return set_error(DI_INTERNAL_ERROR);
    }
    char msg[sizeof reply.svrreply.rtnmsg + 1];
    memcpy(msg, reply.svrreply.rtnmsg, sizeof reply.svrreply.rtnmsg);
    msg[sizeof msg - 1] = '\0';
    const long answer = strtol(msg, nullptr, 10);
    if (answer == 2)
        return set_error(DI_DAEMON_BUSY);
    if (answer == 5)
        return set_error(DI_NOT_DISTINGUISHED);
    DIL_LOG(8, static_cast<unsigned>(answer), static_cast<unsigned>(code), "svcsrqt_r", "ztdiz error response");
    return set_error(DI_INTERNAL_ERROR);
}

} // namespace dil

// The message trace file: a copy of every message sent or received while the "msgs"
// category is on, each behind a 32-byte header. The file is the owner's alone (0600):
// messages carry client identities; and the session commands that carry security tokens
// (authenticate 2, reconcile methods 45) and their answers are kept to their first 56
// bytes, enough to see the message without its token.
#include <initializer_list>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_trace.h"
#include "resmond_xcb.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_msgtrace");

int trace_msg_fd = -1;
uint32_t msgtrace_seqno;

namespace {

constexpr int kBatch = 1024;
constexpr uint32_t kFirstOffset = 28; // of a command or response group: the first member's offset
constexpr uint32_t kSessionAuthenticate = 2, kSessionReconcile = 45;

// Bytes [0, n) of a message given as pieces.
uint32_t gather(const iovec *pieces, int count, unsigned char *out, uint32_t n)
{
    uint32_t got = 0;
    for (int i = 0; i < count && got < n; ++i) {
        const uint32_t take = std::min<uint32_t>(n - got, static_cast<uint32_t>(pieces[i].iov_len));
        memcpy(out + got, pieces[i].iov_base, take);
        got += take;
    }
    return got;
}

// How many bytes of a client message go into the record: all, or the first 56 of a
// message whose first member is a session command that carries a token.
uint32_t recorded_length(const iovec *pieces, int count, uint32_t length, int kind)
{
    if (kind != XCB_CLIENT_CMD && kind != XCB_CLIENT_RSP)
        return length;
    unsigned char head[64] = {};
    const uint32_t got = gather(pieces, count, head, std::min<uint32_t>(length, sizeof head));
    if (got < kFirstOffset + 4)
        return length;
    uint32_t first, code;
    memcpy(&first, head + kFirstOffset, 4);
    if (first > got - 8 || first < kFirstOffset + 4)
        return length;
    memcpy(&code, head + first + 4, 4);
    code &= 0xFFFF;
    if (code == kSessionAuthenticate || code == kSessionReconcile)
        return std::min(length, RSM_MSGTRACE_SECRET_CUT);
    return length;
}

void record(const iovec *pieces, int count, uint32_t length, int kind, uint8_t flags, uint32_t label)
{
    if (trace_msg_fd < 0)
        return;
    msgtrace_seqno += 1;
    tr_record_values_32_1(RSM_TRACE_COMPONENT, 326, 2, msgtrace_seqno, kind);
    const uint32_t keep = recorded_length(pieces, count, length, kind);
    timeval now;
    gettimeofday(&now, nullptr);
    rsm_msgtrace_hdr h = {RSM_MSGTRACE_MAGIC, msgtrace_seqno, keep + 32, static_cast<uint32_t>(kind), flags, label,
                          static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_usec)};
    std::vector<iovec> vec;
    vec.push_back({&h, sizeof h});
    uint32_t left = keep;
    for (int i = 0; i < count && left > 0; ++i) {
        const uint32_t take = std::min<uint32_t>(left, static_cast<uint32_t>(pieces[i].iov_len));
        if (take > 0)
            vec.push_back({pieces[i].iov_base, take});
        left -= take;
    }
    size_t total = 0;
    for (size_t at = 0; at < vec.size(); at += kBatch) {
        const int n = static_cast<int>(std::min<size_t>(kBatch, vec.size() - at));
        size_t want = 0;
        for (int i = 0; i < n; ++i)
            want += vec[at + i].iov_len;
        const ssize_t w = writev(trace_msg_fd, &vec[at], n);
        if (w < 0 || static_cast<size_t>(w) != want)
            return;
        total += want;
    }
    if (total != h.length)
        LOG_ASSERT(static_cast<uint32_t>(total), h.length, "dump_msg");
}

} // namespace

void open_trace_msg_file()
{
    if (trace_msg_fd >= 0)
        return;
    const std::string path = rsm_cluster_path("log/mc/msgtrace");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && fchmod(fd, 0600) == 0) {
        trace_msg_fd = fd;
        tr_record_printf_1(RSM_TRACE_COMPONENT, "Open msg trc file %s\n", path.c_str());
        return;
    }
    const int error = fd >= 0 ? EPERM : errno;
    if (fd >= 0)
        close(fd);
    RSM_RECORD(RSM_ER_115, static_cast<unsigned>(error), path.c_str());
    const std::string off = std::string(RSM_TRACE_COMPONENT) + ":msgs=0";
    if (const int rc = tr_set_trace_levels_1(off.c_str()))
        LOG_TRACE_ERR(rc, off.c_str());
}

void trc_suspend()
{
    if (trace_msg_fd < 0)
        return;
    tr_record_printf_1(RSM_TRACE_COMPONENT, "Close msg trc file\n");
    close(trace_msg_fd);
    trace_msg_fd = -1;
}

void trc_restore()
{
    if (rsm_trc(TRC_MSGS))
        open_trace_msg_file();
}

void dump_msg(rsm_xcb *chain, uint32_t label)
{
    if (trace_msg_fd < 0)
        return;
    std::vector<iovec> pieces(chain->used);
    for (unsigned i = 0; i < chain->used; ++i)
        pieces[i] = {chain->pieces[i].addr, chain->pieces[i].len};
    record(pieces.data(), static_cast<int>(pieces.size()), chain->total, chain->kind, chain->flags, label);
}

void dump_msg_bytes(const void *message, uint32_t length, int kind, uint8_t flags, uint32_t label)
{
    iovec one = {const_cast<void *>(message), length};
    record(&one, 1, length, kind, flags, label);
}

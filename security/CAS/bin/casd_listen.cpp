// The accept loop: every connection is read by this one thread, non-blocking, in one poll
// set, until its request frame is whole, and only then queued; so a worker only ever gets
// a whole request, and a silent or slow client holds nothing but its descriptor until its
// frame deadline. Whole requests that find the ring full wait in the order they became
// whole, the oldest queued first, and each gets the busy reply after 30 s of waiting; one
// whose client hangs up is dropped. Connections are bounded per peer user (root exempt)
// and in total by the descriptor limit; a connection beyond either is closed at once, and
// a log record says so at most once a minute.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <tr_trace.h>
#include <ztcas_sock.h>

#include "../common/cas_internal.h"
#include "casd.h"
#include "casd_errlog.h"

namespace zt::casd {

namespace {

// Descriptors kept free for everything else the daemon opens (key files, the trusted
// host list, logs, the trace, the clients' replies).
constexpr int kDescriptorMargin = 64;
constexpr int64_t kLogEveryMs = 60000;

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One connection on its way to the ring.
struct Pending {
    int fd = -1;
    uid_t uid = 0;
    size_t index = 0;          // its place in the listener's list
    int64_t deadline = 0;      // the frame's, then the wait for room in the ring
    cas__frame_t frame;
    bool whole = false;        // read; waits for room in the ring
    bool noted = false;        // its wait for room was traced
};

class Listener {
public:
    Listener() : limit_(total_limit()) {}

    [[noreturn]] void run();

private:
    static int total_limit()
    {
        rlimit r = {};
        if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
            return 4096;
        const long room = long(r.rlim_cur) - kDescriptorMargin;
        return int(std::clamp(room, 16L, 1L << 20));
    }

    void accept_one();
    void refuse(int fd, uid_t uid, bool per_user);
    // Reads what the connection has; false when it is to be closed.
    bool read_some(Pending &p);
    void close_pending(size_t i);
    // Queues the whole frames, oldest first; those left wait for room until their deadline.
    void queue_whole();
    void expire(int64_t now);
    [[noreturn]] void stop();
    int poll_timeout(int64_t now) const;

    const int limit_;
    std::vector<std::unique_ptr<Pending>> pending_;
    std::deque<Pending *> waiting_; // the whole ones, in the order they became whole
    std::map<uid_t, int> per_user_;
    int64_t last_log_ = -kLogEveryMs;
    long refused_ = 0;      // since the last record
};

void Listener::refuse(int fd, uid_t uid, bool per_user)
{
    close(fd);
    ++refused_;
    const int64_t now = now_ms();
    if (now - last_log_ < kLogEveryMs)
        return;
    last_log_ = now;
    fc_eid_t eid = {};
    if (per_user)
        cas__log_failure(&eid, fid, __FILE_NAME__, __LINE__, "1.1",
                         "authd: %ld connections refused; uid %u had %d pending", refused_,
                         unsigned(uid), kMaxPendingPerUser);
    else
        cas__log_failure(&eid, fid, __FILE_NAME__, __LINE__, "1.1",
                         "authd: %ld connections refused; %d pending in all", refused_, limit_);
    refused_ = 0;
}

void Listener::accept_one()
{
    const int fd = accept4(cas__unix_server_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    ucred cred = {};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
        close(fd);
        return;
    }
    if (int(pending_.size()) >= limit_) {
        refuse(fd, cred.uid, false);
        return;
    }
    if (cred.uid != 0 && per_user_[cred.uid] >= kMaxPendingPerUser) {
        refuse(fd, cred.uid, true);
        return;
    }
    auto p = std::make_unique<Pending>();
    p->fd = fd;
    p->uid = cred.uid;
    p->index = pending_.size();
    p->deadline = now_ms() + cas::io_timeout_ms;
    ++per_user_[cred.uid];
    pending_.push_back(std::move(p));
}

bool Listener::read_some(Pending &p)
{
    // No more than the frame still needs: a client sends one frame, and what follows it
    // stays unread.
    unsigned char buf[4096];
    for (;;) {
        const size_t head = sizeof p.frame.head;
        const size_t need = p.frame.got < head ? head - p.frame.got
                                                : head + size_t(p.frame.body.length) - p.frame.got;
        const ssize_t r = recv(p.fd, buf, std::min(need, sizeof buf), MSG_DONTWAIT);
        if (r == 0)
            return false; // the client went before its frame was whole
        if (r < 0)
            return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        size_t used = 0;
        const cas__frame_state st = cas__frame_take(&p.frame, buf, size_t(r), &used);
        explicit_bzero(buf, size_t(r));
        if (st == cas__frame_state::refused)
            return false; // no worker would take it: closed unanswered
        if (st == cas__frame_state::whole) {
            p.whole = true;
            waiting_.push_back(&p);
            // The frame bound is over; the wait for room in the ring has its own.
            p.deadline = now_ms() + kRingWaitMs;
            return true;
        }
    }
}

void Listener::close_pending(size_t i)
{
    Pending &p = *pending_[i];
    if (p.whole) // mostly the oldest: the one queued or the first to time out
        waiting_.erase(waiting_.front() == &p ? waiting_.begin()
                                              : std::find(waiting_.begin(), waiting_.end(), &p));
    if (p.fd >= 0)
        close(p.fd);
    auto u = per_user_.find(p.uid);
    if (u != per_user_.end() && --u->second <= 0)
        per_user_.erase(u);
    cas__frame_release(&p.frame);
    pending_[i] = std::move(pending_.back());
    pending_.pop_back();
    if (i < pending_.size())
        pending_[i]->index = i;
}

void Listener::queue_whole()
{
    while (!waiting_.empty()) {
        Pending &p = *waiting_.front();
        const int rc = cas__queue_request(p.fd, 1, &p.frame.body);
        if (rc == kNoRoom) { // the oldest waits, and so do those after it
            for (Pending *w : waiting_)
                if (!w->noted) {
                    w->noted = true;
                    cas__trace_ring_full();
                }
            return;
        }
        if (rc == 0) { // the ring has the connection and the frame now
            p.fd = -1;
            p.frame.body = {0, nullptr};
        }
        close_pending(p.index);
        cu_set_no_error_1();
    }
}

void Listener::expire(int64_t now)
{
    for (size_t i = 0; i < pending_.size();) {
        Pending &p = *pending_[i];
        if (p.deadline > now) {
            ++i;
            continue;
        }
        if (p.whole) // waited for room in vain: the busy reply
            cas__busy_reply(p.fd);
        close_pending(i);
    }
}

int Listener::poll_timeout(int64_t now) const
{
    int64_t next = INT64_MAX;
    for (const auto &p : pending_)
        next = std::min(next, p->deadline);
    if (next == INT64_MAX)
        return -1;
    return int(std::clamp<int64_t>(next - now, 0, 60000));
}

void Listener::stop()
{
    // Connections not yet queued go unanswered, as those waiting in the ring do.
    while (!pending_.empty()) {
        shutdown(pending_.back()->fd, SHUT_RDWR);
        close_pending(pending_.size() - 1);
    }
    close(cas__unix_server_fd);
    if (cas__tcp_server_fd >= 0)
        close(cas__tcp_server_fd);
    pthread_mutex_lock(&CAS_RQUEUE.mutex);
    cas__thread_cleanup(&main_thread);
    pthread_mutex_unlock(&CAS_RQUEUE.mutex);
    pthread_exit(nullptr);
}

void Listener::run()
{
    std::vector<pollfd> fds;
    for (;;) {
        cu_set_no_error_1();
        fds.clear();
        fds.push_back({cas__unix_server_fd, POLLIN | POLLPRI, 0});
        fds.push_back({cas__wake_fd[0], POLLIN, 0});
        for (const auto &p : pending_)
            fds.push_back({p->fd, short(p->whole ? 0 : POLLIN), 0});
        const int n = poll(fds.data(), nfds_t(fds.size()), poll_timeout(now_ms()));
        pthread_mutex_lock(&CAS_RQUEUE.mutex);
        const bool stopping = CAS_RQUEUE.stopping;
        pthread_mutex_unlock(&CAS_RQUEUE.mutex);
        if (stopping)
            stop();
        if (n < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (read(cas__wake_fd[0], drain, sizeof drain) > 0) {
            }
        }
        // Back to front: closing moves the last connection into the closed one's place.
        // A whole request is watched for nothing but its client's hang-up (always
        // reported): nobody is left to answer, so it is dropped before a worker spends
        // anything on it, and the loop does not wake for it again and again.
        for (size_t i = fds.size(); i-- > 2;) {
            const size_t at = i - 2;
            if (fds[i].revents == 0)
                continue;
            Pending &p = *pending_[at];
            const bool hung_up = (fds[i].revents & (POLLHUP | POLLERR)) != 0;
            if ((!p.whole && !read_some(p)) || (p.whole && hung_up))
                close_pending(at);
        }
        if (!(fds[0].revents & POLLPRI) && (fds[0].revents & POLLIN))
            accept_one();
        queue_whole();
        expire(now_ms());
    }
}

} // namespace

cas__frame_state cas__frame_take(cas__frame_t *f, const unsigned char *data, size_t n, size_t *used)
{
    const size_t head = sizeof f->head;
    *used = 0;
    while (*used < n || (f->got >= head && f->got == head + size_t(f->body.length))) {
        if (f->got >= head && f->got == head + size_t(f->body.length))
            return cas__frame_state::whole;
        if (f->got < head) {
            f->head[f->got++] = data[(*used)++];
            if (f->got < head)
                continue;
            // At most CAS_MAX_PAYLOAD per connection, and the connections are bounded.
            const uint32_t length = cas::load_be32(f->head);
            if (length > CAS_MAX_PAYLOAD)
                return cas__frame_state::refused;
            if (length > 0 && (f->body.value = malloc(length)) == nullptr)
                return cas__frame_state::refused;
            f->body.length = int32_t(length);
            continue;
        }
        const size_t have = f->got - head, want = size_t(f->body.length) - have;
        const size_t take = std::min(want, n - *used);
        memcpy(static_cast<unsigned char *>(f->body.value) + have, data + *used, take);
        *used += take;
        f->got += take;
    }
    return cas__frame_state::more;
}

void cas__frame_release(cas__frame_t *f)
{
    cas__safe_free(f->body.value, size_t(f->body.length > 0 ? f->body.length : 0));
    f->body = {0, nullptr};
    f->got = 0;
}

void cas__listen_for_requests()
{
    static Listener listener; // the main thread's, until the process ends
    listener.run();
}

} // namespace zt::casd

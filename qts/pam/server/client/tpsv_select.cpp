// The daemon's wait: a list of pollfd entries, one per descriptor, its events the union
// of the sets it is in. poll takes descriptors of any value (a daemon whose descriptor
// limit was raised gets connections past 1023) and does not rewrite the list, so a wait
// that timed out leaves every descriptor watched for the next one.
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_sockets.h>

#include <errno.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr short kRead = POLLIN;
constexpr short kWrite = POLLOUT;
constexpr short kExcept = POLLPRI;

// What each set's isset reports ready after poll.
short ready_mask(short bit)
{
    switch (bit) {
    case kRead:
        return POLLIN | POLLHUP | POLLERR | POLLRDHUP;
    case kWrite:
        return POLLOUT | POLLHUP | POLLERR;
    default:
        return POLLPRI;
    }
}

int poll_milliseconds(const timeval *t)
{
    if (t == nullptr)
        return -1;
    if (t->tv_sec < 0 || (t->tv_sec == 0 && t->tv_usec <= 0))
        return 0;
    const long long ms = static_cast<long long>(t->tv_sec) * 1000 + (t->tv_usec + 999) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

} // namespace

Hb_Select::Hb_Select()
{
    FD_ZERO(&rd_fds);
    FD_ZERO(&wr_fds);
    FD_ZERO(&ex_fds);
    non_blocking_timeout();
    myError = 0;
}

Hb_Select::~Hb_Select() = default;

void Hb_Select::zero(Set s, short bit)
{
    set_zero(s);
    for (pollfd &p : watched)
        p.events = static_cast<short>(p.events & ~bit);
    watched.erase(std::remove_if(watched.begin(), watched.end(), [](const pollfd &p) { return p.events == 0; }),
                  watched.end());
}

void Hb_Select::add(Set s, short bit, int fd)
{
    if (fd < 0) {
        myError = 4;
        return;
    }
    auto it = std::find_if(watched.begin(), watched.end(), [fd](const pollfd &p) { return p.fd == fd; });
    if (it == watched.end()) {
        watched.push_back(pollfd{fd, 0, 0});
        it = watched.end() - 1;
    }
    if (it->events & bit)
        return;
    it->events = static_cast<short>(it->events | bit);
    it->revents = 0;
    ++*s.count;
    *s.ptr = s.fds;
    if (in_range(fd))
        FD_SET(fd, s.fds);
}

void Hb_Select::remove(Set s, short bit, int fd)
{
    auto it = std::find_if(watched.begin(), watched.end(), [fd](const pollfd &p) { return p.fd == fd; });
    if (it == watched.end() || !(it->events & bit))
        return;
    it->events = static_cast<short>(it->events & ~bit);
    if (it->events == 0)
        watched.erase(it);
    if (in_range(fd))
        FD_CLR(fd, s.fds);
    if (--*s.count <= 0) {
        *s.count = 0;
        *s.ptr = nullptr;
    }
}

int Hb_Select::has(short bit, int fd) const
{
    for (const pollfd &p : watched)
        if (p.fd == fd)
            return (p.events & bit) && (p.revents & ready_mask(bit)) ? 1 : 0;
    return 0;
}

void Hb_Select::rd_zero() { zero(rd(), kRead); }
void Hb_Select::rd_clr(int fd) { remove(rd(), kRead, fd); }
void Hb_Select::rd_set(int fd) { add(rd(), kRead, fd); }
int Hb_Select::rd_isset(int fd) const { return has(kRead, fd); }
void Hb_Select::wr_zero() { zero(wr(), kWrite); }
void Hb_Select::wr_clr(int fd) { remove(wr(), kWrite, fd); }
void Hb_Select::wr_set(int fd) { add(wr(), kWrite, fd); }
int Hb_Select::wr_isset(int fd) const { return has(kWrite, fd); }
void Hb_Select::ex_zero() { zero(ex(), kExcept); }
void Hb_Select::ex_clr(int fd) { remove(ex(), kExcept, fd); }
void Hb_Select::ex_set(int fd) { add(ex(), kExcept, fd); }
int Hb_Select::ex_isset(int fd) const { return has(kExcept, fd); }

Hb_Rc Hb_Select::wait()
{
    for (;;) {
        for (pollfd &p : watched)
            p.revents = 0;
        const int rc = poll(watched.data(), watched.size(), poll_milliseconds(wait_time_ptr));
        int err = errno;
        if (rc >= 0) {
            const bool closed = std::any_of(watched.begin(), watched.end(),
                                            [](const pollfd &p) { return (p.revents & POLLNVAL) != 0; });
            if (!closed)
                return Hb_Success;
            err = EBADF; // what select reports for a descriptor that is not open
        } else if (err == EINTR) {
            continue;
        }
        switch (err) {
        case EBADF:
            myError = 1;
            break;
        case EINVAL:
            myError = 4;
            break;
        case EFAULT:
            myError = 5;
            break;
        case EAGAIN:
            break;
        default:
            myError = 6;
            break;
        }
        print_imsg(739, progname, CurAdap, __FILE_NAME__, static_cast<long>(__LINE__), "Hb_Select::wait(): poll()",
                   static_cast<long>(rc), static_cast<long>(err));
        sleep(1);
        if (err != EAGAIN)
            return Hb_Failure;
    }
}

Hb_Rc Hb_Select::wait(Hb_Boolean &ready)
{
    const Hb_Rc rc = wait();
    ready = Hb_False;
    if (rc == Hb_Success)
        for (const pollfd &p : watched)
            if (p.revents & (ready_mask(kRead) | ready_mask(kWrite) | ready_mask(kExcept))) {
                ready = Hb_True;
                break;
            }
    return rc;
}

long Hb_Select::Error()
{
    if (myError >= 1 && myError <= 6)
        print_error("Hb_Select::Error", static_cast<int>(45 + myError), progname, CurAdap);
    return myError;
}

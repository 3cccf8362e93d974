// The connection and wait bases, and the poll wait. The bases' one idea is the range
// check: FD_SET of a descriptor at or above FD_SETSIZE writes past the set, so such a
// descriptor is refused with myError 4 and the set is left alone. The poll wait keeps
// its own list instead, which takes any descriptor.
#include <hb_sock_base.h>

#include <errno.h>

#include <algorithm>

Hb_Csock_Base::~Hb_Csock_Base() = default;

long Hb_Csock_Base::Error()
{
    return myError;
}

Hb_Select_Base::Hb_Select_Base()
{
    FD_ZERO(&rd_fds);
    FD_ZERO(&wr_fds);
    FD_ZERO(&ex_fds);
    wait_time = {10, 0};
    wait_time_ptr = &wait_time;
}

Hb_Select_Base::~Hb_Select_Base() = default;

long Hb_Select_Base::Error()
{
    return myError;
}

void Hb_Select_Base::set_zero(Set s)
{
    FD_ZERO(s.fds);
    *s.count = 0;
    *s.ptr = nullptr;
}

void Hb_Select_Base::set_add(Set s, int fd)
{
    if (!in_range(fd)) {
        myError = 4;
        return;
    }
    if (FD_ISSET(fd, s.fds))
        return;
    FD_SET(fd, s.fds);
    ++*s.count;
    *s.ptr = s.fds;
}

void Hb_Select_Base::set_remove(Set s, int fd)
{
    if (!in_range(fd)) {
        myError = 4;
        return;
    }
    if (!FD_ISSET(fd, s.fds))
        return;
    FD_CLR(fd, s.fds);
    if (--*s.count <= 0) {
        *s.count = 0;
        *s.ptr = nullptr;
    }
}

int Hb_Select_Base::set_has(const fd_set &fds, int fd) const
{
    if (!in_range(fd)) {
        myError = 4;
        return 0;
    }
    return FD_ISSET(fd, &fds) ? 1 : 0;
}

void Hb_Select_Base::rd_zero() { set_zero(rd()); }
void Hb_Select_Base::rd_clr(int fd) { set_remove(rd(), fd); }
void Hb_Select_Base::rd_set(int fd) { set_add(rd(), fd); }
int Hb_Select_Base::rd_isset(int fd) const { return set_has(rd_fds, fd); }
void Hb_Select_Base::wr_zero() { set_zero(wr()); }
void Hb_Select_Base::wr_clr(int fd) { set_remove(wr(), fd); }
void Hb_Select_Base::wr_set(int fd) { set_add(wr(), fd); }
int Hb_Select_Base::wr_isset(int fd) const { return set_has(wr_fds, fd); }
void Hb_Select_Base::ex_zero() { set_zero(ex()); }
void Hb_Select_Base::ex_clr(int fd) { set_remove(ex(), fd); }
void Hb_Select_Base::ex_set(int fd) { set_add(ex(), fd); }
int Hb_Select_Base::ex_isset(int fd) const { return set_has(ex_fds, fd); }

void Hb_Select_Base::timeout(const timeval &t)
{
    wait_time = t;
    wait_time_ptr = &wait_time;
}

void Hb_Select_Base::blocking_timeout()
{
    wait_time_ptr = nullptr;
}

void Hb_Select_Base::non_blocking_timeout()
{
    wait_time = {0, 0};
    wait_time_ptr = &wait_time;
}

// ---- the poll wait -------------------------------------------------------------------------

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

void Hb_Poll_Select::zero(Set s, short bit)
{
    set_zero(s);
    for (pollfd &p : watched)
        p.events = static_cast<short>(p.events & ~bit);
    watched.erase(std::remove_if(watched.begin(), watched.end(), [](const pollfd &p) { return p.events == 0; }),
                  watched.end());
}

void Hb_Poll_Select::add(Set s, short bit, int fd)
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

void Hb_Poll_Select::remove(Set s, short bit, int fd)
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

int Hb_Poll_Select::has(short bit, int fd) const
{
    for (const pollfd &p : watched)
        if (p.fd == fd)
            return (p.events & bit) && (p.revents & ready_mask(bit)) ? 1 : 0;
    return 0;
}

void Hb_Poll_Select::rd_zero() { zero(rd(), kRead); }
void Hb_Poll_Select::rd_clr(int fd) { remove(rd(), kRead, fd); }
void Hb_Poll_Select::rd_set(int fd) { add(rd(), kRead, fd); }
int Hb_Poll_Select::rd_isset(int fd) const { return has(kRead, fd); }
void Hb_Poll_Select::wr_zero() { zero(wr(), kWrite); }
void Hb_Poll_Select::wr_clr(int fd) { remove(wr(), kWrite, fd); }
void Hb_Poll_Select::wr_set(int fd) { add(wr(), kWrite, fd); }
int Hb_Poll_Select::wr_isset(int fd) const { return has(kWrite, fd); }
void Hb_Poll_Select::ex_zero() { zero(ex(), kExcept); }
void Hb_Poll_Select::ex_clr(int fd) { remove(ex(), kExcept, fd); }
void Hb_Poll_Select::ex_set(int fd) { add(ex(), kExcept, fd); }
int Hb_Poll_Select::ex_isset(int fd) const { return has(kExcept, fd); }

int Hb_Poll_Select::poll_once()
{
    for (pollfd &p : watched)
        p.revents = 0;
    if (poll(watched.data(), watched.size(), poll_milliseconds(wait_time_ptr)) < 0)
        return errno;
    const bool closed =
        std::any_of(watched.begin(), watched.end(), [](const pollfd &p) { return (p.revents & POLLNVAL) != 0; });
    return closed ? EBADF : 0; // what select reports for a descriptor that is not open
}

bool Hb_Poll_Select::any_ready() const
{
    return std::any_of(watched.begin(), watched.end(), [](const pollfd &p) {
        return (p.revents & (ready_mask(kRead) | ready_mask(kWrite) | ready_mask(kExcept))) != 0;
    });
}

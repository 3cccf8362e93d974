// The connection and wait bases. The only idea here is the range check: FD_SET of a
// descriptor at or above FD_SETSIZE writes past the set, so such a descriptor is refused
// with myError 4 and the set is left alone.
#include <hb_sock_base.h>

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

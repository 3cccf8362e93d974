// The daemon's wait: the shared poll wait (hb_sock_base.h), which takes descriptors of
// any value (a daemon whose descriptor limit was raised gets connections past 1023),
// with the daemon's report of a failed wait.
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_sockets.h>

#include <errno.h>
#include <unistd.h>

Hb_Select::Hb_Select()
{
    FD_ZERO(&rd_fds);
    FD_ZERO(&wr_fds);
    FD_ZERO(&ex_fds);
    non_blocking_timeout();
    myError = 0;
}

Hb_Select::~Hb_Select() = default;

Hb_Rc Hb_Select::wait()
{
    for (;;) {
        const int err = poll_once();
        if (err == 0)
            return Hb_Success;
        if (err == EINTR)
            continue;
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
                   -1L, static_cast<long>(err));
        sleep(1);
        if (err != EAGAIN)
            return Hb_Failure;
    }
}

Hb_Rc Hb_Select::wait(Hb_Boolean &ready)
{
    const Hb_Rc rc = wait();
    ready = rc == Hb_Success && any_ready() ? Hb_True : Hb_False;
    return rc;
}

long Hb_Select::Error()
{
    if (myError >= 1 && myError <= 6)
        print_error("Hb_Select::Error", static_cast<int>(45 + myError), progname, CurAdap);
    return myError;
}

// The session descriptor pipe. It holds at most one byte, so the read end is readable
// exactly while the byte is there; once the library cannot keep that promise (a write or
// a read-back that does not move exactly one byte) it closes the write end, which makes
// the read end readable for good (end of file), and fails the session, so that the
// program wakes up and learns the error from mc_dispatch_1.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "mc_sess_pipe.h"

namespace {

// The pipe failed: close the write end for good and store error 1 in the session.
int fail(imc_sess_pipe_t *p, imc_sess_error_t *owner, mc_sess_hndl_t hndl)
{
    {
        ImcNoCancel no_cancel;
        close(p->ses_pipe_write_fd); // not retried: the descriptor is gone after EINTR too
    }
    p->ses_pipe_write_fd = -1;
    p->ses_pipe_write_closed = 1;
    p->ses_pipe_ready = 0;
    IMC_SESS_SET_ERROR(owner, hndl, 1, __FILE_NAME__, IMC_SRC_VERSION, __LINE__);
    return 1;
}

} // namespace

void imc_ses_pipe_init(imc_sess_pipe_t *p)
{
    p->ses_pipe_read_fd = -1;
    p->ses_pipe_write_fd = -1;
    p->ses_pipe_exists = 0;
    p->ses_pipe_ready = 0;
    p->ses_pipe_write_closed = 0;
}

int imc_ses_pipe_create(imc_sess_pipe_t *p)
{
    if (p->ses_pipe_exists)
        return IMC_SET_ERROR(17);
    int fds[2];
    int rc;
    {
        ImcNoCancel no_cancel;
        rc = pipe2(fds, O_CLOEXEC | O_NONBLOCK);
    }
    if (rc != 0) {
        if (errno == EMFILE || errno == ENFILE)
            return IMC_SET_ERROR(6);
        return IMC_INTERNAL_ERROR();
    }
    p->ses_pipe_read_fd = fds[0];
    p->ses_pipe_write_fd = fds[1];
    p->ses_pipe_exists = 1;
    p->ses_pipe_ready = 0;
    p->ses_pipe_write_closed = 0;
    return 0;
}

int imc_ses_pipe_ready(imc_sess_pipe_t *p, imc_sess_error_t *owner, mc_sess_hndl_t hndl)
{
    if (!p->ses_pipe_exists || p->ses_pipe_ready || p->ses_pipe_write_closed)
        return 0;
    ssize_t n;
    {
        ImcNoCancel no_cancel;
        do
            n = write(p->ses_pipe_write_fd, "x", 1);
        while (n < 0 && errno == EINTR);
    }
    if (n != 1)
        return fail(p, owner, hndl);
    p->ses_pipe_ready = 1;
    return 0;
}

int imc_ses_pipe_notready(imc_sess_pipe_t *p, imc_sess_error_t *owner, mc_sess_hndl_t hndl)
{
    if (!p->ses_pipe_exists || !p->ses_pipe_ready || p->ses_pipe_write_closed)
        return 0;
    char byte;
    ssize_t n;
    {
        ImcNoCancel no_cancel;
        do
            n = read(p->ses_pipe_read_fd, &byte, 1);
        while (n < 0 && errno == EINTR);
    }
    if (n != 1)
        return fail(p, owner, hndl);
    p->ses_pipe_ready = 0;
    return 0;
}

void imc_ses_pipe_destroy(imc_sess_pipe_t *p)
{
    if (!p->ses_pipe_exists)
        return;
    ImcNoCancel no_cancel;
    if (!p->ses_pipe_write_closed)
        close(p->ses_pipe_write_fd);
    close(p->ses_pipe_read_fd);
    imc_ses_pipe_init(p);
}

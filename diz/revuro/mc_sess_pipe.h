// The session descriptor: a pipe whose read end the program selects on, holding one byte
// exactly while dispatch work waits and nobody dispatches. The session embeds it and
// calls every routine here with its mutex held.
#pragma once

#include "mc_sess_error.h"

struct imc_sess_pipe_t {
    int ses_pipe_read_fd;
    int ses_pipe_write_fd;
    unsigned ses_pipe_exists : 1;
    unsigned ses_pipe_ready : 1;        // the byte sits in the pipe
    unsigned ses_pipe_write_closed : 1; // the write end was closed after a failure
};

// The counts of the session that decide readiness.
struct imc_ses_pipe_counts {
    int dispatching_thread_cnt; // threads inside mc_dispatch_1
    int recv_queue_only_cnt;    // queued entries that only mc_dispatch_1 takes
    zt_uint32_t ses_flags;      // 0 while the session is usable
    int cmdgrp_active_cnt;
    int events_active_cnt;
};

// The readiness rule: ready when nobody dispatches and either something waits that only
// a dispatcher takes, or the session has stopped with no group active and no event
// queued (the program then learns why from mc_dispatch_1).
inline bool imc_ses_pipe_should_be_ready(const imc_ses_pipe_counts &c)
{
    return c.dispatching_thread_cnt == 0 &&
           (c.recv_queue_only_cnt > 0 ||
            (c.ses_flags != 0 && c.cmdgrp_active_cnt == 0 && c.events_active_cnt == 0));
}

// No pipe: both descriptors -1, every bit clear.
void imc_ses_pipe_init(imc_sess_pipe_t *pipe);
// Makes the pipe, neither ready nor closed: 0, 17 when it exists, 6 when the process or
// the system has no descriptor left, 1 on any other failure (the thread's error set).
// Both ends are close-on-exec and non-blocking, so that a program that reads the byte
// itself cannot make the library wait.
int imc_ses_pipe_create(imc_sess_pipe_t *pipe);
// Writes the byte, when the pipe exists, is not ready and its write end is open. Returns
// 0, or 1 when the byte could not be written: then the write end is closed for good (the
// read end reports end of file from then on) and the session's error is error 1; the
// owner marks the session failed and has its threads cancelled.
int imc_ses_pipe_ready(imc_sess_pipe_t *pipe, imc_sess_error_t *owner, mc_sess_hndl_t hndl);
// Reads the byte back, when the pipe exists, is ready and its write end is open; a byte
// that is not there fails the session as imc_ses_pipe_ready does.
int imc_ses_pipe_notready(imc_sess_pipe_t *pipe, imc_sess_error_t *owner, mc_sess_hndl_t hndl);
// Closes both ends (the write end unless closed already): no pipe afterwards.
void imc_ses_pipe_destroy(imc_sess_pipe_t *pipe);

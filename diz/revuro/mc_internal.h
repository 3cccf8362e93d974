// Inside the DIZ client library: what every source file shares: where an error or a
// trace record comes from, and the guard that keeps a thread from being cancelled in
// the middle of a system call whose result the library must see.
#pragma once

#include <pthread.h>

#include <mc_api.h>

// The version text that error 1 and the error and completion trace records carry beside
// the source file's name and line.
#define IMC_SRC_VERSION "1.1"
#define IMC_HERE __FILE_NAME__, IMC_SRC_VERSION, __LINE__

// Disables cancellation of the calling thread for its lifetime, restoring the state it
// found; every blocking system call of the library but the session threads' socket I/O
// runs under one.
class ImcNoCancel {
public:
    ImcNoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~ImcNoCancel() { pthread_setcancelstate(old_, nullptr); }
    ImcNoCancel(const ImcNoCancel &) = delete;
    ImcNoCancel &operator=(const ImcNoCancel &) = delete;

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

// The resource controller driver: hands the process to the start-up library and turns
// each controller request into a call of the registered driver's virtual handler. The
// one handler that runs in signal context (SIGTERM's) only records the signal; the
// stop it means is made on the application's thread at its next doSVCreq or
// getStopCode, so no lock is ever taken inside a signal handler.
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>
#include <sys/ipc.h>
#include <unistd.h>

#include <dae.h>

#include "gscl.h"

namespace kestiv_gscl_V1 {

// The public mirror of the start-up library's record must stay byte for byte the same:
// dae_init fills the library's own and it is copied over whole.
static_assert(sizeof(dae_error_detail_t) == sizeof(::dae_error_detail_t));
static_assert(offsetof(dae_error_detail_t, dae_error_string) == offsetof(::dae_error_detail_t, dae_error_string));
static_assert(offsetof(dae_error_detail_t, dae_filename) == offsetof(::dae_error_detail_t, dae_filename));
static_assert(offsetof(dae_error_detail_t, dae_fileversion) == offsetof(::dae_error_detail_t, dae_fileversion));
static_assert(offsetof(dae_error_detail_t, dae_fileline) == offsetof(::dae_error_detail_t, dae_fileline));

namespace {

// The signal of a SIGTERM not yet taken; written only by the handler, cleared by an
// atomic exchange on the application's side so that two threads never both take it.
volatile sig_atomic_t cancel_signal = 0;
static_assert(sizeof(sig_atomic_t) == sizeof(int));

// Where the start-up library writes the socket descriptor. It keeps the address after
// InitSVC returns (a second dae_init writes -1 there), so it cannot be a local.
int init_fd = -1;

// The stop code is read without the lock (one int); its writes are made under the lock.
int load_code(const int &code) { return __atomic_load_n(&code, __ATOMIC_ACQUIRE); }
void store_code(int &code, int value) { __atomic_store_n(&code, value, __ATOMIC_RELEASE); }

} // namespace

SVCDriver *SVCDriver::_theSVCDriver = nullptr;

key_t derive_sem_key(const char *path, int id)
{
    if (path == nullptr || id == 0)
        return -1;
    return ftok(path, id);
}

SVCDriver::SVCDriver() : _svc_fd(-1), _stopCode(0), sema_key(-1), err_detail(), _stopMsg("")
{
    _theSVCDriver = this;
}

SVCDriver::~SVCDriver()
{
    if (_svc_fd >= 0)
        close(_svc_fd);
    // A request or a pending SIGTERM after this must not reach a driver that is gone.
    if (_theSVCDriver == this)
        _theSVCDriver = nullptr;
}

int SVCDriver::InitSVC(int restart, const char *path, int id, void (*lowps)(int))
{
    // Started by the master or by any other process, not by the internet super-server.
    dae_parent_t mask = DAE_MASK_SVC | DAE_MASK_OTHER;
    if (lowps)
        dae_init_lowps(mask, lowps, restart);
    if (path)
        dae_init_exclusive(mask, path, static_cast<char>(id & 0xff));
    dae_init_prevent_zombies(mask, restart);
    dae_init_keep_files_open(DAE_MASK_SVC);
    static dae_req_sock_t stubs = {stub_stopNormal, stub_stopForced, stub_stopCancel, stub_traceBegin,
                                   stub_traceEnd,   stub_refresh,    stub_longStatus, stub_otherReq};
    init_fd = -1;
    dae_init_SVC_sock(&init_fd, &stubs, restart);
    ::dae_error_detail_t detail = {};
    const int r = dae_init(&mask, &detail);
    memcpy(&err_detail, &detail, sizeof err_detail);
    if (r != 0) {
        sema_key = derive_sem_key(path, id);
        kestiv_gscl::GSdebugf(kestiv_gscl::GSCL_TRC_WARNING, "dae_init failed with sema_key=%x\n",
                              static_cast<unsigned>(sema_key));
        return r + 1000;
    }
    _svc_fd = init_fd;
    kestiv_gscl::GSdebugf(kestiv_gscl::GSCL_TRC_WARNING, "dae_init inited fd=%d, sema_key=%x\n", _svc_fd,
                          static_cast<unsigned>(sema_key));
    return 0;
}

void SVCDriver::take_cancel()
{
    const int sig = __atomic_exchange_n(&cancel_signal, 0, __ATOMIC_ACQ_REL);
    SVCDriver *d = _theSVCDriver;
    if (sig == 0 || d == nullptr)
        return;
    d->stopCancel(sig);
    if (load_code(d->_stopCode) == 0)
        d->setStopCode(-3, "stopCancel");
}

int SVCDriver::doSVCreq()
{
    take_cancel();
    dae_SVC_req();
    take_cancel();
    return 0;
}

int SVCDriver::getStopCode()
{
    take_cancel();
    return load_code(_stopCode);
}

GSString SVCDriver::getStopMsg()
{
    _stopLocker.ReadLock();
    GSString text(_stopMsg);
    _stopLocker.ReadUnlock();
    return text;
}

void SVCDriver::setStopCode(int code, const char *text)
{
    _stopLocker.WriteLock();
    if (load_code(_stopCode) == 0) {
        // A set stop never reads as running.
        store_code(_stopCode, code != 0 ? code : 1);
        _stopMsg.set_string(text, 0);
    }
    _stopLocker.WriteUnlock();
}

void SVCDriver::clearStopCode()
{
    _stopLocker.WriteLock();
    store_code(_stopCode, 0);
    _stopMsg.set_string(nullptr, 0);
    _stopLocker.WriteUnlock();
}

void SVCDriver::stopNormal() {}
void SVCDriver::stopForced() {}
void SVCDriver::stopCancel(int) {}
void SVCDriver::traceBegin(int) {}
void SVCDriver::traceEnd() {}
void SVCDriver::refresh() {}
void SVCDriver::longStatus() {}
int SVCDriver::otherReq(short, short, short, char *, int) { return 0; }

int SVCDriver::error_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = dae_error_vprintf(fmt, ap);
    va_end(ap);
    return n;
}

int SVCDriver::inform_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = dae_inform_vprintf(fmt, ap);
    va_end(ap);
    return n;
}

void SVCDriver::print_short_status()
{
    dae_status_short();
    dae_status_flush();
}

void SVCDriver::inform_flush() { dae_inform_flush(); }

void SVCDriver::stub_stopNormal()
{
    if (SVCDriver *d = _theSVCDriver) {
        d->stopNormal();
        if (load_code(d->_stopCode) == 0)
            d->setStopCode(-1, "stopNormal");
    }
}

void SVCDriver::stub_stopForced()
{
    if (SVCDriver *d = _theSVCDriver) {
        d->stopForced();
        if (load_code(d->_stopCode) == 0)
            d->setStopCode(-2, "stopForced");
    }
}

// Signal context: one store, nothing else.
void SVCDriver::stub_stopCancel(int sig) { cancel_signal = sig != 0 ? sig : SIGTERM; }

void SVCDriver::stub_traceBegin(int long_trace)
{
    if (SVCDriver *d = _theSVCDriver)
        d->traceBegin(long_trace);
}

void SVCDriver::stub_traceEnd()
{
    if (SVCDriver *d = _theSVCDriver)
        d->traceEnd();
}

void SVCDriver::stub_refresh()
{
    if (SVCDriver *d = _theSVCDriver)
        d->refresh();
}

void SVCDriver::stub_longStatus()
{
    if (SVCDriver *d = _theSVCDriver)
        d->longStatus();
}

int SVCDriver::stub_otherReq(int code, int parm1, int parm2, char *data, int length)
{
    SVCDriver *d = _theSVCDriver;
    // Without a driver nobody can serve it: the requester gets an error.
    return d != nullptr ? d->otherReq(static_cast<short>(code), static_cast<short>(parm1),
                                      static_cast<short>(parm2), data, length)
                        : 1;
}

} // namespace kestiv_gscl_V1

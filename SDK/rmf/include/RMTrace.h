// rmf-area: base
// The framework's trace component "_RMF" and its mutex helper. Every part of the
// resource manager framework records through pRmfTrace: category 0 "Errors" (error
// records at level 1 or more) and category 1 "Info" (entry and exit ids at level 1,
// arguments too at 2 or more); both default to 1. A manager changes the levels with its
// trace specification ("_RMF:Info=2") or ZT_TR_TRACE_LEVELS.
#ifndef KESTIV_RMF_RMTRACE_H
#define KESTIV_RMF_RMTRACE_H

#include <pthread.h>

#include <CTraceComponent.h>
#include <zt.h>

namespace kestiv_rmf {

// The categories of "_RMF".
enum RMTraceCategory : unsigned int { RM_TRACE_ERRORS = 0, RM_TRACE_INFO = 1 };

// The framework's component; null until RMTraceInit made it. Written only by
// RMTraceInit and RMTraceTerm, on the thread that builds or tears down the daemon base,
// the control point or a registry tree while no other framework thread runs; recording
// through it is safe from any thread.
ZT_EXPORT extern kestiv_base::CTraceComponent *pRmfTrace;

// Registers "_RMF" with the toolkit's trace manager (one more reference when it exists)
// and stores it in pRmfTrace. Throws RMNoTrace when no component can be had (32 in use,
// or the trace library refuses it); pRmfTrace is then left as it was.
ZT_EXPORT void RMTraceInit();
// Gives pRmfTrace's reference back to the trace manager and sets it to null; the last
// reference unregisters the component. Nothing happens while pRmfTrace is null.
ZT_EXPORT void RMTraceTerm();

// Initialises *mutex as a recursive mutex. Throws RMOperError (function "RMInitMutex",
// operation "pthread_mutexattr_init" or "pthread_mutex_init", the thread library's
// code); the attribute object never outlives the call.
ZT_EXPORT void RMInitMutex(pthread_mutex_t *mutex);

} // namespace kestiv_rmf

#endif

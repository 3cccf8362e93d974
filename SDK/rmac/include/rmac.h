// The resource client object library (libresclient): sessions with the DIZ daemon,
// command groups, requests with response or callback objects, and their exceptions,
// utilities and trace.
#ifndef RMAC_H
#define RMAC_H

#include <RMACCallback.h>
#include <RMACCommandGroup.h>
#include <RMACEventRegRequest.h>
#include <RMACExceptions.h>
#include <RMACRequest.h>
#include <RMACRequestClasses.h>
#include <RMACResponse.h>
#include <RMACSession.h>
#include <RMACTrace.h>
#include <RMACUtils.h>

#endif

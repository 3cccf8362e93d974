// The resource manager framework (libresmgr, namespace kestiv_rmf): everything a
// resource manager includes.
#ifndef KESTIV_RMF_RMF_H
#define KESTIV_RMF_RMF_H

#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMTrace.h>
#include <RMValue.h>

#endif

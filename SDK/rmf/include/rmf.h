// The resource manager framework (libresmgr, namespace kestiv_rmf): everything a
// resource manager includes. Each header names the area (folder of SDK/rmf/) that
// builds it on its first line.
#ifndef KESTIV_RMF_RMF_H
#define KESTIV_RMF_RMF_H

#include <RMAttrDefs.h>
#include <RMDaemon.h>
#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMMonitor.h>
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMResponse.h>
#include <RMRmcp.h>
#include <RMSchedule.h>
#include <RMStubs.h>
#include <RMTables.h>
#include <RMTrace.h>
#include <RMTree.h>
#include <RMValue.h>
#include <RMVerUpd.h>

#endif

// The host resource manager's texts and what its classes take from the control point:
// the catalog "QOR.SysResRM.cat" (set 1, HostRM_set) with the built-in default texts
// generated from msg/QOR.SysResRM.msg, the binding of rm_pkgerr to them, and
// HostRMServices, the scheduler, the DIZ daemon mode and the code-set converters that
// the control point gives its classes (the classes reach it only through this
// interface).
#ifndef HOSTRM_MESSAGES_H
#define HOSTRM_MESSAGES_H

#include <RMSchedule.h>
#include <rm_skeleton.h>

extern "C" {
// Index = message number 0..16; entry 0 is reserved.
extern const char *const cu_mesgtbl_HostRM_set[17];
extern const char cu_badid_HostRM_set[];
}

namespace hostrm {

constexpr const char kCatalogName[] = "QOR.SysResRM.cat";
constexpr int kMessageCount = 16; // N: messages 1..16

// The catalog's description for the skeleton's error objects.
const rmsk::Catalog &catalog();

// What every class of the daemon has: the persistent class attribute "Variety" (default
// 1, read-only; the device classes add DeviceFamily after it) and the dynamic class
// attributes ResourceDefined, ResourceUndefined and ConfigChanged (ids 0, 1, 2). The
// framework only reads them.
extern kestiv_rmf::RMPersAttrDef classVariety[1];
extern kestiv_rmf::RMDynAttrDef classEvents[3];

// Binds rm_pkgerr to the catalog, the table, the daemon's trace component (the
// skeleton's, "_HOD") and the source name "HostRM"; main does it first, a test too.
void bindErrors();

class HostRMServices {
public:
    virtual ~HostRMServices();
    // An operation on the daemon's one scheduler, once at *due (wall clock), and its
    // handle; null once the control point stops (nothing is scheduled any more) or when
    // the scheduler refuses it (traced). removeOperation of a handle it gave; a stopped
    // control point's scheduler has none left. Any thread, also the scheduler's own.
    virtual void *addOperation(const char *name, kestiv_rmf::RMCallback *callback, void *arg,
                               struct timespec *due) = 0;
    virtual void removeOperation(void *handle) = 0;
    // The DIZ daemon's mode (the low four bits of its last informational code), 0 at start.
    virtual zt_uint32_t getDizMode() = 0;
    // *out = a new conversion of in (the caller frees it), null first: 0, the converter's
    // code, or 17 without converting when that direction's converter could not be opened.
    // Any thread.
    virtual int convUtf8ToSys(const char *in, char **out) = 0;
    virtual int convSysToUtf8(const char *in, char **out) = 0;
};

// Deletes an object of exactly the framework's type (a monitor, a scheduler, which the
// daemon makes with new of that type and whose destructors are not virtual).
template <class T>
void deleteExact(T *object)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete object;
#pragma GCC diagnostic pop
}

// The services of a control point; RMOperError ("HostRMServices", code 0) when it has none.
HostRMServices *servicesOf(rmsk::Rmcp *rmcp);

} // namespace hostrm

#endif

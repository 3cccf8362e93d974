// guiderm: the resource manager of the guide docs/rm-guide.md, on the resource manager
// framework (libresmgr). It serves one resource class, Guide.Counter, whose resources
// an administrator defines and removes through the DIZ daemon (resdefine, resremove):
// each has one persistent attribute of its own, Step (how much it counts a second),
// beside those the framework keeps (Name, ResourceHandle, NodeIDs), and one dynamic
// attribute, Count, a quantity: Step times the seconds since the manager first served
// the resource. The framework keeps the resources in its registry tables, answers the
// queries from them and samples Count through the class's monitor.
//
// Run as the controller's subsystem GuideRM (svcadd -s GuideRM -p PROGRAM -u root), which
// its definition's StartCommand starts when a command first reaches Guide.Counter.
// Build: c++ guide_rm.cpp $(pkg-config --cflags --libs resmgr) -o guiderm
#include <stdio.h>
#include <time.h>

#include <cu_locale.h>
#include <rmf.h>

using namespace kestiv_rmf;

namespace {

// The class as its description (Guide.Counter.json) declares it: an attribute's id is
// its index, the same in both.
enum PersistentAttribute { kName, kResourceHandle, kNodeIds, kStep };
enum DynamicAttribute { kCount };

RMClassDef *counterClass()
{
    static zt_int32_t oneStep = 1; // a number's default is given by its address
    static zt_uint32_t oneVariety = 1;
    // The class's own attribute: Variety, the key of the class's table.
    static RMPersAttrDefs classPersistent[] = {
        {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &oneVariety, 0, 0x20, 1}, // read-only
    };
    static RMPersAttrDefs persistent[] = {
        {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, const_cast<char *>(""), 0, 0, 1},
        {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x20, 1}, // read-only
        {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0, 1},
        {const_cast<char *>("Step"), ZT_INT32, nullptr, &oneStep, 0, 0, 1},
    };
    static RMDynAttrDefs dynamic[] = {
        {const_cast<char *>("Count"), ZT_INT32, nullptr, DIZ_QUANTITY, 0, 1}, // sampled
    };
    // 0x01: a Name is unique among the class's resources.
    static RMClassDef def = {const_cast<char *>("Guide.Counter"), 0x01, nullptr, nullptr, nullptr, classPersistent, 1,
                             persistent, 4, nullptr, 0, dynamic, 1, nullptr, 0, nullptr, 0};
    return &def;
}

// One resource: the framework makes it when the daemon first names the resource.
class Counter final : public RMRcp {
public:
    Counter(zt_resource_handle_t *h, RMRccp *c, rm_attribute_value_t *v, unsigned n)
        : RMRcp(h, c, v, n), since_(time(nullptr))
    {
    }

    // Asked by the framework for the dynamic attributes a client watches or queries:
    // with a response when a client's start of monitoring waits for the first values,
    // without one when the class's monitor samples them.
    void reportDynAttributeValues(int *ids, unsigned count, RMAttributeValueResponse *response) override
    {
        for (unsigned i = 0; i < count; ++i) {
            if (ids[i] != kCount)
                continue;
            rm_attribute_value_t v{kCount, ZT_INT32, {}};
            v.rm_value.val_int32 = step() * static_cast<zt_int32_t>(time(nullptr) - since_);
            if (response)
                response->attributeValueResponse(&v, 1);
            else
                notifyDynamicResourceAttrsModified(&v, 1);
        }
    }

private:
    // Step as the resource table holds it now (a change through reschange is seen at once).
    zt_int32_t step()
    {
        zt_value_t key, value;
        key.ptr_rsrc_handle = const_cast<zt_resource_handle_t *>(getResourceHandle());
        value.val_int32 = 1;
        getRccp()->getResourceTable()->getFieldByKey(key, ZT_RSRC_HANDLE_PTR, "Step", &value);
        return value.val_int32;
    }

    time_t since_;
};

// The class: its tables, definitions, queries and monitoring are the framework's; the
// manager makes its resource objects.
class Counters final : public RMRccp {
public:
    explicit Counters(RMRmcp *rmcp) : RMRccp(counterClass(), rmcp, 0) {}
    RMRcp *createRCP(zt_resource_handle_t *h, rm_attribute_value_t *values, unsigned count) override
    {
        return new Counter(h, this, values, count);
    }
};

RMRccp *makeCounters(char *, RMRmcp *rmcp) { return new Counters(rmcp); }

RMClassList g_classes[] = {{const_cast<char *>("Guide.Counter"), nullptr, makeCounters}};

// The manager: its name and class key, as GuideRM.mdef gives them, and its classes.
class GuideRmcp final : public RMRmcp {
public:
    GuideRmcp() : RMRmcp("GuideRM", 3, g_classes, 1, 0) {}
};

// The process: the framework's daemon base as it is ("_RMF" traced at level 1 into
// /var/zt/IW/log/mc/GuideRM/trace, everything when the controller turns tracing on).
class GuideDaemon final : public RMDaemon {
public:
    GuideDaemon() : RMDaemon("GuideRM", 1u << 20, 8u << 20, "_RMF:Errors=1,_RMF:Info=1", "*:*=255", 0) {}
};

} // namespace

int main()
{
    cu_assume_utf8_1();
    try {
        GuideDaemon daemon; // first: the trace, the controller, the run directory
        GuideRmcp rmcp;     // the manager's connection to the DIZ daemon
        rmcp.start(nullptr); // one dispatch thread serves the daemon's requests
        int code;
        while ((code = daemon.handleSVC(0)) < 0) {
        }
        return code; // the controller's stop: rmcp, then daemon, end in that order
    } catch (const std::exception &e) {
        fprintf(stderr, "guiderm: %s\n", e.what());
        return 1;
    }
}

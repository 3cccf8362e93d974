// The pre-managed nodes (see PreManagedNodeRccp.h): define, undefine and set kept in step
// with the node's hardware control resource, and the conversion to a managed node.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <RMValue.h>

#include "ManagedNodeRccp.h"
#include "PreManagedNodeRccp.h"
#include "dmsrm_errors.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

// Shorthand for the string attributes that share the flag value 0x0b; "Hostname" and "Name" are
// strings too but carry other flags, so they are written out in full.
#define STR(name) {const_cast<char *>(name), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b}
// The position of an entry is its attribute id: the code below indexes this table with PMN_ ids
// and with ids taken from requests. "Hostname" is entry 2, "Name" entry 8 and "PowerMethod" entry
// 22, so an entry inserted in the middle would shift the ids after it and break both the PMN_
// constants and kHwIds.
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Hostname"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    STR("InstallAdapterMacaddr"),
    STR("HWType"),
    STR("HWModel"),
    STR("HWSerialNum"),
    STR("LParID"),
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
    STR("ConsolePortNum"),
    STR("ConsoleServerName"),
    STR("HWControlPoint"),
    STR("HWControlNodeId"),
    STR("InstallOSName"),
    STR("InstallDistributionVersion"),
    STR("InstallDistributionName"),
    STR("InstallKernelVersion"),
    STR("InstallDiskType"),
    STR("InstallDisk"),
    STR("InstallMethod"),
    STR("ConsoleMethod"),
    STR("ConsoleServerNumber"),
    STR("PowerMethod"),
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    STR("InstallNYLVersion"),
    STR("ManagementServer"),
    STR("InstallAdapterType"),
    STR("InstallAdapterSpeed"),
    STR("InstallAdapterDuplex"),
    STR("InstallPkgArchitecture"),
};
#undef STR
// Catches an entry added without moving PMN_LAST, or the reverse. It compares the count only; two
// entries swapped by mistake would still compile.
static_assert(sizeof(persResAttrs) / sizeof(persResAttrs[0]) == PMN_LAST + 1);

// The fields are positional. The persistent attribute count given here is what setAttributeValues
// uses to size its table of ids already seen.
const rmsk::ClassValues kValues = {
    "QOR.PreManagedNode", classVariety, 1, persResAttrs, PMN_LAST + 1, classDynAttrs, 3, resConfigChanged, 1,
    kClassConfigChanged, 0, true, false, kCommonErrors,
};

// The method name put into the errors that defineResource makes.
const char kDefine[] = "PreManagedNodeRccp::defineResource";

// The hardware attributes, which feed the node hardware control resource.
constexpr int kHwIds[] = {2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 20, 21, 22};

// Tells whether a changed attribute has to be passed on to the hardware control resource. "Name"
// (8) is not among the ids, although it changes together with "Hostname" (2); callers that save or
// restore the host name must handle "Name" themselves.
bool isHwId(int id)
{
    for (int h : kHwIds)
        if (h == id)
            return true;
    return false;
}

// Tells whether the value union holds a pointer, so that a null one can be read as "no value". The
// test is needed before looking at ptr_char: a ZT_UINT32 of 0 is a real value and must not be
// taken for a missing one.
bool isPointer(zt_data_type_t t)
{
    return t == ZT_CHAR_PTR || t == ZT_RSRC_HANDLE_PTR || t == ZT_UINT64_ARRAY || t == ZT_BINARY_PTR ||
           t == ZT_SD_PTR || t == ZT_CHAR_PTR_ARRAY;
}

// Values read without a value are left out (the other side keeps its own).
std::vector<rm_attribute_value_t> present(const rm_attribute_value_t *attrs, unsigned int count)
{
    // The copies are shallow: strings and arrays still belong to attrs, so the result may be used
    // only until the caller frees attrs, and must not be freed itself.
    std::vector<rm_attribute_value_t> v;
    for (unsigned int i = 0; i < count; ++i)
        if (!isPointer(attrs[i].rm_data_type) || attrs[i].rm_value.ptr_char)
            v.push_back(attrs[i]);
    return v;
}

// A row written back from values read before (those with a value).
void addRowOf(RMBaseTable *table, const rm_attribute_value_t *attrs, unsigned int count)
{
    // Three parallel lists, one entry per column, in the form addRow takes. The places point into
    // the local copy of the attributes, which has its full size before the loop and so never
    // moves.
    std::vector<char *> names;
    std::vector<zt_value_t *> places;
    std::vector<zt_data_type_t> types;
    std::vector<rm_attribute_value_t> kept(attrs, attrs + count);
    for (rm_attribute_value_t &a : kept) {
        if (isPointer(a.rm_data_type) && !a.rm_value.ptr_char)
            continue;
        names.push_back(persResAttrs[a.rm_attribute_id].pName);
        places.push_back(&a.rm_value);
        types.push_back(a.rm_data_type);
    }
    table->addRow(names.data(), places.data(), types.data(), static_cast<unsigned int>(names.size()));
}

} // namespace

const rmsk::ClassValues &preManagedNodeValues()
{
    return kValues;
}

// The order matters: the resources must be loaded and itsHw made before
// initializeNodeHwCtrlResources, which enumerates the resources and calls through itsHw for each.
PreManagedNodeRccp::PreManagedNodeRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp) : DmsRccp(&kValues, rmcp)
{
    loadResources();
    notification().clearAll();
    monitoring().clearAll();
    itsHw = std::make_unique<NodeHwCtrlIface>(getRmcp());
    initializeNodeHwCtrlResources();
}

rmsk::Rcp *PreManagedNodeRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new PreManagedNodeRcp(handle, this);
}

// Brings the hardware control resource of each loaded node in step at start. The nodes are first
// gathered into a list and handled after the enumeration has ended, so the attribute reads and
// resource updates do not run inside the callback.
void PreManagedNodeRccp::initializeNodeHwCtrlResources()
{
    std::vector<PreManagedNodeRcp *> all;
    enumerateRcps(
        [](void *arg, RMRcp *rcp, int) {
            static_cast<std::vector<PreManagedNodeRcp *> *>(arg)->push_back(static_cast<PreManagedNodeRcp *>(rcp));
            return 1;
        },
        &all);
    constexpr unsigned int n = sizeof(kHwIds) / sizeof(kHwIds[0]);
    for (PreManagedNodeRcp *rcp : all) {
        // Only the ids are filled in; readAttrs supplies the types and values.
        rm_attribute_value_t attrs[n];
        for (unsigned int i = 0; i < n; ++i)
            attrs[i].rm_attribute_id = kHwIds[i];
        cu_error_t *err = nullptr;
        int rc = rcp->readAttrs(attrs, n, &err);
        if (rc == 0) {
            std::vector<rm_attribute_value_t> given = present(attrs, n);
            std::vector<rm_attribute_value_t> data =
                itsHw->createNodeHwCtrlData(given.data(), static_cast<unsigned int>(given.size()), kFromPreManagedNode);
            // attrs[0] is the host name only because kHwIds begins with 2, so that id must stay
            // first. An empty data list counts as a failure, just like a failed update.
            rc = data.empty() ? -1 : itsHw->createOrUpdateNodeHwCtrlRsrc(attrs[0].rm_value.ptr_char, data);
        }
        // One node whose hardware resource cannot be made does not stop every class of the
        // daemon: it is traced and logged, and left for a later set to bring in step.
        if (rc != 0) {
            // Only readAttrs sets err. When the hardware resource was what failed, err is null and
            // just the general error below is made.
            if (err) {
                rmsk::traceError(395, "PreManagedNodeRccp::initializeNodeHwCtrlResource", __LINE__, __FILE__, err);
                cu_rel_error_1(err);
            }
            // There is no request to answer at this point, so the error object is released as soon
            // as it has been made.
            cu_rel_error_1(pkg_error(256, 7, "PreManagedNodeRccp::initializeNodeHwCtrlResource", nullptr));
            dmsrminfo_trace("initializeNodeHwCtrlResources: pre-managed node %s skipped",
                            attrs[0].rm_value.ptr_char ? attrs[0].rm_value.ptr_char : "");
        }
        rmsk::Rccp::freeAttrs(attrs, n);
    }
}

// Looks for a row with this host name: 1 when there is one, 0 when there is none, -1 with *err
// when the selection failed. Callers must tell 1 from -1, since both are true in a plain test, and
// must pass a valid err. A null name is looked up as the empty string.
int PreManagedNodeRccp::hostnameExists(const char *hostname, cu_error_t **err)
{
    RMTree *tree = getSkRmcp()->getTree();
    RMBaseTable *sel = nullptr;
    try {
        char *names[] = {const_cast<char *>("Hostname")};
        sel = getTable()->select(names, 1, "Hostname==$S", hostname ? hostname : "");
        RMTableMetadata *meta = sel->getMetadata(0);
        const int rows = meta ? static_cast<int>(meta->number_of_rows) : 0;
        sel->freeMetadata(meta);
        // The selection is a table of its own and has to be closed once the row count is known;
        // the handler below closes it when an exception comes after the select.
        tree->closeTable(sel);
        return rows > 0 ? 1 : 0;
    } catch (const std::exception &e) {
        if (sel)
            tree->closeTable(sel);
        *err = RMMapExceptionToError(e);
        dmsrmlog_error("PreManagedNodeRccp::pMNodeExists", *err);
        rmsk::traceError(396, "PreManagedNodeRccp::pMNodeExists", __LINE__, __FILE__, *err);
        return -1;
    }
}

// Works in three stages: check every value with nothing stored, then write the row and make the
// object, then make the hardware control resource. A failure reported by the last stage takes the
// first two back. The column lists are built up along the way and handed to addRow in one call.
void PreManagedNodeRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                        rm_attribute_value_t *values, unsigned int count)
{
    Operation op("defineResource");
    bool seen[PMN_LAST + 1] = {};
    const char *hostname = nullptr;
    cu_error_t *err = nullptr;
    std::vector<char *> names;
    std::vector<zt_value_t *> places;
    std::vector<zt_data_type_t> types;
    zt_resource_handle_t handle{};
    zt_value_t handleValue;
    // The column is listed before the handle exists. That works because the list keeps an address:
    // makeResourceHandles fills in handle later, and addRow comes after that.
    handleValue.ptr_rsrc_handle = &handle;
    names.push_back(persResAttrs[PMN_RESOURCE_HANDLE].pName);
    places.push_back(&handleValue);
    types.push_back(ZT_RSRC_HANDLE_PTR);
    // The first faulty value ends the loop, as a define is accepted or refused as a whole.
    for (unsigned int i = 0; i < count && !err; ++i) {
        rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        // Must come first, because the id is used as an index into seen and persResAttrs in the
        // tests that follow.
        if (id < 0 || id > PMN_LAST) {
            err = pkg_common_error(0x10006, kDefine, nullptr);
        } else if (seen[id]) {
            err = pkg_error(0x18004, 2, kDefine, nullptr, persResAttrs[id].pName);
        } else if (v.rm_data_type != persResAttrs[id].dataType) {
            err = pkg_common_error(0x10014, kDefine, nullptr);
        } else if (id == PMN_RESOURCE_HANDLE || id == PMN_VARIETY || id == PMN_NAME) {
            // These three are set by this method and may not be given by the client: a fresh
            // handle, variety 1, and a name equal to the host name.
            err = pkg_error(0x10006, 1, kDefine, nullptr, persResAttrs[id].pName);
        } else {
            if (id == PMN_HOSTNAME) {
                const char *h = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
                // A result of 1 means the name is taken. With -1 the look-up has already set err,
                // which ends the loop in the same way.
                const int exists = hostnameExists(h, &err);
                if (exists == 1)
                    err = pkg_error(0x10006, 6, kDefine, nullptr, h);
                // Points into the caller's values or at a literal, so it is not freed here; it is
                // used again for "Name" and for the hardware resource.
                hostname = h;
            }
            seen[id] = true;
            names.push_back(persResAttrs[id].pName);
            places.push_back(&v.rm_value);
            types.push_back(v.rm_data_type);
        }
    }
    if (!err && !seen[PMN_HOSTNAME])
        err = pkg_error(0x18006, 5, kDefine, nullptr, "Hostname");
    if (err) {
        answerDefine(response, nullptr, err);
        return;
    }
    PreManagedNodeRcp *rcp = nullptr;
    bool undoing = false;
    try {
        makeResourceHandles(0, 1, 1, &handle);
        // addRow reads these through the addresses kept in places, so they must live in the same
        // block as that call and not in a narrower one.
        zt_value_t variety, nodeIds, name;
        // Clears the whole 64 bits of the union before the 32-bit member is set, so no part of the
        // value is left undefined.
        variety.val_uint64 = 0;
        variety.val_uint32 = 1;
        names.push_back(persResAttrs[PMN_VARIETY].pName);
        places.push_back(&variety);
        types.push_back(ZT_UINT32);
        std::unique_ptr<zt_array_t, decltype(&free)> node(
            RMMakeArrayImm(ZT_UINT64, 1, static_cast<zt_uint64_t>(getRmcp()->getNodeId())), free);
        // Without "NodeIDs" in the request, the row gets an array of one element, this daemon's
        // own node id. A list given by the client is already among the columns and is kept.
        if (!seen[PMN_NODE_IDS]) {
            nodeIds.ptr_array = node.get();
            names.push_back(persResAttrs[PMN_NODE_IDS].pName);
            places.push_back(&nodeIds);
            types.push_back(ZT_UINT64_ARRAY);
        }
        name.ptr_char = const_cast<char *>(hostname);
        names.push_back(persResAttrs[PMN_NAME].pName);
        places.push_back(&name);
        types.push_back(ZT_CHAR_PTR);
        try {
            rcp = new PreManagedNodeRcp(&handle, this);
        } catch (const std::bad_alloc &) {
            // rcp is still null at this point, so the outer handler has no object to delete.
            throw RMOperError("PreManagedNodeRccp::DefineResource", __LINE__, __FILE__, "new PreManagedNodeRcp", 0);
        }
        getTable()->addRow(names.data(), places.data(), types.data(), static_cast<unsigned int>(names.size()));
        std::vector<rm_attribute_value_t> data = itsHw->createNodeHwCtrlData(values, count, kFromPreManagedNode);
        if (data.empty() || itsHw->createOrUpdateNodeHwCtrlRsrc(hostname, data) != 0) {
            // Set before the undo starts, so that an exception from the undo itself can be told
            // from an earlier one: a completed undo answers 256 with message 7, an interrupted one
            // 257 with message 8.
            undoing = true;
            rcp->deleteRcp();
            // Cleared so that the handler does not delete the object a second time if deleting the
            // row throws.
            rcp = nullptr;
            getTable()->deleteRows("ResourceHandle == $RH", &handle);
            err = pkg_error(256, 7, kDefine, nullptr);
        }
    } catch (const std::exception &e) {
        if (rcp)
            rcp->deleteRcp();
        err = RMMapExceptionToError(e);
        dmsrmlog_error(kDefine, err);
        if (undoing) {
            // The cause of the failed undo goes to the trace and is released; the client gets the
            // more general error in its place.
            rmsk::traceError(397, kDefine, __LINE__, __FILE__, err);
            cu_rel_error_1(err);
            err = pkg_error(257, 8, kDefine, nullptr);
        }
    }
    answerDefine(response, &handle, err);
}

// Each handle is handled and answered on its own, so one failure does not stop the rest. The
// node's row goes first and its hardware control resource second; if the second step fails, the
// row is written back from the values read beforehand.
void PreManagedNodeRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                           zt_resource_handle_t *handles, unsigned int count)
{
    Operation op("undefineResources");
    UndefineAnswers answers(this, response);
    for (unsigned int i = 0; i < count; ++i) {
        auto *rcp = static_cast<PreManagedNodeRcp *>(findAndReserveRcp(&handles[i]));
        if (!rcp) {
            answers.missing(&handles[i]);
            continue;
        }
        // The full row, read before the delete because it is needed twice afterwards: for the host
        // name that finds the hardware resource, and for writing the row back.
        rm_attribute_value_t kept[PMN_LAST + 1];
        for (int a = 0; a <= PMN_LAST; ++a)
            kept[a].rm_attribute_id = a;
        cu_error_t *err = nullptr;
        bool deleted = false, restoring = false;
        try {
            if (rcp->readAttrs(kept, PMN_LAST + 1, &err) == 0) {
                getTable()->deleteRows("ResourceHandle == $RH", &handles[i]);
                deleted = true;
                if (itsHw->removeNodeHwCtrlRsrc(kept[PMN_HOSTNAME].rm_value.ptr_char) != 0) {
                    // Set before the row is written back, so that an exception from addRowOf is
                    // answered with 257 (not restored) and not with the plain cause.
                    restoring = true;
                    addRowOf(getTable(), kept, PMN_LAST + 1);
                    err = pkg_error(256, 9, "PreManagedNodeRccp::UndefineResource", nullptr);
                }
            }
        } catch (const std::exception &e) {
            err = RMMapExceptionToError(e);
            dmsrmlog_error("PreManagedNodeRccp::undefineResources", err);
            if (restoring) {
                rmsk::traceError(398, "PreManagedNodeRccp::undefineResources", __LINE__, __FILE__, err);
                cu_rel_error_1(err);
                err = pkg_error(257, 8, "PreManagedNodeRccp::undefineResources", nullptr);
            }
        }
        // Has to wait until here: both the removal by host name and addRowOf use the strings that
        // kept owns.
        rmsk::Rccp::freeAttrs(kept, PMN_LAST + 1);
        // After a write-back deleted is still true, so err is tested first. The other case, no
        // error but nothing deleted, is a read that failed without giving one; it is answered with
        // 0x10008.
        if (err || !deleted)
            answers.failed(&handles[i], err ? err : pkg_common_error(0x10008, "undefineResource", nullptr), rcp);
        else
            answers.removed(&handles[i], rcp);
    }
    answers.complete();
}

PreManagedNodeRcp::PreManagedNodeRcp(const zt_resource_handle_t *handle, PreManagedNodeRccp *rccp)
    : DmsRcp(handle, rccp)
{
}

// Values are judged one by one: a refused one is answered with its own error and the others go on.
// The accepted ones are written in a single call, then those the hardware resource follows are
// passed on to it; if that fails, the values saved before the write are put back and only the
// hardware attributes are answered with an error.
void PreManagedNodeRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                           unsigned int count)
{
    Operation op("setAttributeValues");
    if (refuseIfDeleted(response, values, count))
        return;
    PreManagedNodeRccp *cls = getPreRccp();
    const rmsk::ClassValues &cv = cls->values();
    std::vector<bool> seen(cv.persResCount, false);
    std::vector<rm_attribute_value_t> ok, hw;
    std::string newHost;
    bool hostGiven = false;
    for (unsigned int i = 0; i < count; ++i) {
        rm_attribute_value_t &v = values[i];
        const char *name = nullptr;
        cu_error_t *err = nullptr;
        if (const rmsk::ErrorCode *fault = rmsk::setFault(cv.persResAttrs, cv.persResCount, cv.errors, v, seen, &name))
            err = cls->errorOf(*fault, name);
        if (!err && v.rm_attribute_id == PMN_HOSTNAME) {
            const char *h = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
            std::unique_ptr<char, decltype(&free)> stored(stringAttr(PMN_HOSTNAME), free);
            // Setting a node to the name it already has is allowed. Without this comparison, "n1"
            // set to "n1" would find the node's own row and be refused as a duplicate.
            if (!stored || strcmp(stored.get(), h) != 0) {
                if (cls->hostnameExists(h, &err) == 1)
                    err = pkg_error(0x10006, 6, "PreManagedNodeRccp::defineResource", nullptr, h);
            }
            if (!err) {
                hostGiven = true;
                newHost = h;
            }
        }
        if (err) {
            response->attributeIdResponse(v.rm_attribute_id, err);
            cu_rel_error_1(err);
            continue;
        }
        // hw is a subset of ok, and both hold shallow copies whose strings belong to the caller.
        ok.push_back(v);
        if (isHwId(v.rm_attribute_id))
            hw.push_back(v);
    }
    bool written = false;
    bool hwFailed = false;
    if (!ok.empty()) {
        std::vector<rm_attribute_value_t> toWrite = ok;
        if (hostGiven) {
            // "Name" is written with "Hostname" so that the two stay equal. Its value points into
            // newHost, which must therefore stay unchanged until the notifications have been sent.
            rm_attribute_value_t n{PMN_NAME, ZT_CHAR_PTR, {}};
            n.rm_value.ptr_char = const_cast<char *>(newHost.c_str());
            toWrite.push_back(n);
        }
        // Before the write: the stored values of what the hardware resource follows, and
        // the host name it is found by.
        std::vector<rm_attribute_value_t> saved;
        std::unique_ptr<char, decltype(&free)> oldHost(hw.empty() ? nullptr : stringAttr(PMN_HOSTNAME), free);
        if (!hw.empty()) {
            for (const rm_attribute_value_t &h : hw)
                saved.push_back({h.rm_attribute_id, ZT_UNKNOWN, {}});
            // "Name" is not a hardware id but is written along with the host name, so it has to be
            // saved as well for a write-back to return both.
            if (hostGiven)
                saved.push_back({PMN_NAME, ZT_UNKNOWN, {}});
        }
        cu_error_t *err = nullptr;
        // The write is tried only if the old values could be read, because without them there
        // would be nothing to go back to. Either failure is answered for each accepted attribute
        // with the same error object, released after the loop.
        if ((!saved.empty() && readAttrs(saved.data(), static_cast<unsigned int>(saved.size()), &err) != 0) ||
            writeAttrs(toWrite.data(), static_cast<unsigned int>(toWrite.size()), &err) != 0) {
            for (const rm_attribute_value_t &v : ok)
                response->attributeIdResponse(v.rm_attribute_id, err);
            cu_rel_error_1(err);
        } else {
            // Stays true even when the hardware attributes are put back below, since the other
            // attributes remain written. With "Hostname" (2) and "InstallDisk" (18) in one request
            // and a failing hardware resource, 2 is answered with an error and 18 keeps its new
            // value.
            written = true;
            if (!hw.empty()) {
                std::vector<rm_attribute_value_t> data = cls->getNodeHwCtrlIface().createNodeHwCtrlData(
                    hw.data(), static_cast<unsigned int>(hw.size()), kFromPreManagedNode);
                // The old host name finds the resource while the data carries the new one.
                // Renaming "n1" to "n2" looks up "n1"; a look-up by "n2" would miss the existing
                // resource.
                if (data.empty() ||
                    cls->getNodeHwCtrlIface().createOrUpdateNodeHwCtrlRsrc(oldHost ? oldHost.get() : "", data) != 0) {
                    hwFailed = true;
                    std::vector<rm_attribute_value_t> back = present(saved.data(), static_cast<unsigned int>(saved.size()));
                    cu_error_t *backErr = nullptr;
                    const bool restored =
                        writeAttrs(back.data(), static_cast<unsigned int>(back.size()), &backErr) == 0;
                    if (backErr)
                        cu_rel_error_1(backErr);
                    // 256 tells the client that the write-back succeeded, 257 that it failed too
                    // and the node may differ from its hardware resource.
                    cu_error_t *e = restored ? pkg_error(256, 10, "setAttributeValues", nullptr)
                                             : pkg_error(257, 8, "setAttributeValues", nullptr);
                    for (const rm_attribute_value_t &h : hw)
                        response->attributeIdResponse(h.rm_attribute_id, e);
                    cu_rel_error_1(e);
                }
            }
        }
        // The values in back share their strings with saved, so this may only run after the
        // write-back.
        rmsk::Rccp::freeAttrs(saved.data(), static_cast<unsigned int>(saved.size()));
        if (written) {
            // Notifications: the other attributes first, then the hardware ones (dropped
            // when they were written back).
            std::vector<rm_attribute_value_t> notify;
            for (const rm_attribute_value_t &v : toWrite)
                if (!isHwId(v.rm_attribute_id) && notification().test(v.rm_attribute_id) &&
                    !(hwFailed && v.rm_attribute_id == PMN_NAME))
                    notify.push_back(v);
            if (!hwFailed)
                for (const rm_attribute_value_t &v : hw)
                    if (notification().test(v.rm_attribute_id))
                        notify.push_back(v);
            // The response is completed before the notifications and the dynamic attribute report
            // are sent.
            response->responseComplete();
            if (!notify.empty())
                notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned int>(notify.size()));
            if (monitoring().test(0)) {
                markConfigChanged();
                int id = 0;
                reportDynAttributeValues(&id, 1, nullptr);
            }
            // The response has been completed above; going on to the end of the method would
            // complete it twice.
            return;
        }
    }
    response->responseComplete();
}

// Completes the response once, after success, refusal and exception alike, so convertToManagedNode
// must answer but never complete it.
void PreManagedNodeRcp::invokeAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    Operation op("invokeAction");
    if (action != 0) {
        cu_error_t *err = pkg_common_error(0x1000E, "invokeAction", nullptr);
        response->actionErrorResponse(action, err);
        cu_rel_error_1(err);
    } else {
        try {
            convertToManagedNode(response, action, input);
        } catch (const std::exception &e) {
            cu_error_t *err = RMMapExceptionToError(e);
            response->actionErrorResponse(action, err);
            cu_rel_error_1(err);
        }
    }
    response->responseComplete();
}

// Makes or updates the managed node of the same host name from this node's stored values and
// answers with its handle. This method itself does not remove the pre-managed resource.
void PreManagedNodeRcp::convertToManagedNode(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    cu_error_t *err = nullptr;
    zt_uint64_t universalId = 0;
    if (input) {
        // The input is optional; without it the universal id is 0. When given, it must be exactly
        // one ZT_UINT64. The type of the first element is tested before the count: a single string
        // gives 0x10014, while no elements at all, or two with a ZT_UINT64 first, give 258.
        if (input->element_count >= 1 && input->elements[0].data_type != ZT_UINT64)
            err = pkg_error(0x10014, 12, "convertToManagedNode", nullptr);
        else if (input->element_count != 1)
            err = pkg_error(258, 11, "convertToManagedNode", nullptr);
        else
            universalId = input->elements[0].value.val_uint64;
    }
    // The cast yields null both when no such class is found and when it is of another type, so the
    // one test below covers both.
    auto *nodes = dynamic_cast<ManagedNodeRccp *>(getRccp()->getRmcp()->findRccpByName("QOR.ManagedNode"));
    if (!err && !nodes)
        err = pkg_common_error(0x10001, "convertToManagedNode", nullptr);
    if (err) {
        response->actionErrorResponse(action, err);
        cu_rel_error_1(err);
        return;
    }
    rm_attribute_value_t attrs[PMN_LAST + 1];
    for (int a = 0; a <= PMN_LAST; ++a)
        attrs[a].rm_attribute_id = a;
    if (readAttrs(attrs, PMN_LAST + 1, &err) != 0) {
        response->actionErrorResponse(action, err);
        cu_rel_error_1(err);
        return;
    }
    // Frees the attribute values on every way out from here on, exceptions included. The entries
    // in values share these strings, so they must not be freed separately.
    struct Free {
        rm_attribute_value_t *a;
        ~Free() { rmsk::Rccp::freeAttrs(a, PMN_LAST + 1); }
    } freeAttrs{attrs};
    // Each attribute under the managed node's id of the same name, "UniversalId" last.
    const rmsk::ClassValues &mn = managedNodeValues();
    std::vector<rm_attribute_value_t> values;
    for (const rm_attribute_value_t &a : attrs) {
        const int id = a.rm_attribute_id;
        if (id == PMN_RESOURCE_HANDLE || id == PMN_VARIETY || id == PMN_NAME || id == PMN_NODE_IDS)
            continue;
        if (isPointer(a.rm_data_type) && !a.rm_value.ptr_char)
            continue;
        // The two classes number their attributes differently, so they are matched by name and the
        // position in the managed node's table becomes the new id. An attribute without a namesake
        // there is left out.
        for (unsigned int m = 0; m < mn.persResCount; ++m)
            if (strcmp(mn.persResAttrs[m].pName, persResAttrs[id].pName) == 0) {
                rm_attribute_value_t v = a;
                v.rm_attribute_id = static_cast<int>(m);
                values.push_back(v);
            }
    }
    rm_attribute_value_t uid{MN_UNIVERSAL_ID, ZT_UINT64, {}};
    uid.rm_value.val_uint64 = universalId;
    values.push_back(uid);
    // The handle comes back as allocated memory owned here. Success is judged by err and not by
    // the handle; freeing a null handle does no harm.
    std::unique_ptr<zt_resource_handle_t, decltype(&free)> handle(
        nodes->createOrUpdateResource(attrs[PMN_HOSTNAME].rm_value.ptr_char, universalId, values.data(),
                                      static_cast<unsigned int>(values.size()), &err),
        free);
    if (err) {
        response->actionErrorResponse(action, err);
        cu_rel_error_1(err);
        return;
    }
    // Room for the header and one element, aligned so that it can be used as structured data. The
    // element only points at the handle, which must stay allocated until actionResponse has
    // returned.
    alignas(zt_structured_data_t) unsigned char buf[8 + sizeof(zt_structured_data_element_t)] = {};
    auto *sd = reinterpret_cast<zt_structured_data_t *>(buf);
    sd->element_count = 1;
    sd->elements[0].data_type = ZT_RSRC_HANDLE_PTR;
    sd->elements[0].value.ptr_rsrc_handle = handle.get();
    response->actionResponse(action, sd);
}

} // namespace dmsrm

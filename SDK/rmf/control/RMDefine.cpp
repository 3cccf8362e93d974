// The class control point's definition requests: defining a resource (an aggregate
// with one fixed constituent per node of its NodeIDs), undefining resources (an
// aggregate with its constituents), and reading and setting the persistent class
// attributes. No request writes a table itself: each records its changes in the
// class's versioned-update object and runs one cycle, whose notifications reach the
// class and resource objects; every answer follows that cycle.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include <RMAttrDefs.h>
#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMRccp.h>
#include <RMResponse.h>
#include <RMRmcp.h>
#include <RMTables.h>
#include <RMTree.h>
#include <RMValue.h>
#include <RMVerUpd.h>
#include <cu_rsrc_hndl.h>

#include "rmf_control_internal.h"
#include "rmf_internal.h"

namespace kestiv_rmf {

namespace {

constexpr diz_resource_type_t kNoNodes = 4; // a resource of a class without NodeIDs, in a cluster
constexpr zt_resource_class_id_t kInvalidClass = 0x1FFF;

// Takes the pointer by reference and nulls it after the release, so a second call on the same
// variable does nothing. Callers use this to drop an error before storing another in its place.
void release(cu_error_t *&err)
{
    if (err)
        cu_rel_error_1(err);
    err = nullptr;
}

// Reads the first 32 bits of an attribute's default, or returns the fallback when the class
// defines no default. The memcpy avoids reading the default through a pointer of another type.
zt_uint32_t firstWord(const RMPersAttrDefs &d, zt_uint32_t otherwise)
{
    if (!d.pDefaultValue)
        return otherwise;
    zt_uint32_t w;
    memcpy(&w, d.pDefaultValue, sizeof w);
    return w;
}

// A one-element NodeIDs value, freed with its owner.
struct OneNode {
    // The deleter is free, so the array goes when the OneNode goes. A row that holds the raw
    // pointer from get() must not be used after that.
    std::unique_ptr<zt_array_t, decltype(&free)> array{nullptr, &free};
    explicit OneNode(zt_uint64_t node)
    {
        array.reset(RMMakeArray(ZT_UINT64_ARRAY, 1, &node));
        if (!array)
            throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", ENOMEM);
    }
};

// Whether a row's AggregateResource names an aggregate: neither the invalid handle
// (class id 0x1fff: an aggregate or a resource of its own) nor the empty one a row
// written without the column holds.
bool isAggregateHandle(const zt_resource_handle_t *h)
{
    if (!h || cu_get_resource_class_id_1(h) == kInvalidClass)
        return false;
    // A handle whose header and four id words are all zero counts as empty. One nonzero word is
    // enough to make the row a constituent.
    return h->header != 0 || h->id.id1 != 0 || h->id.id2 != 0 || h->id.id3 != 0 || h->id.id4 != 0;
}

// The position of id among values, or -1.
int positionOf(const std::vector<rm_attribute_value_t> &values, int id)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i].rm_attribute_id == id)
            return static_cast<int>(i);
    return -1;
}

// Sets (or appends) the value of attribute id.
void put(std::vector<rm_attribute_value_t> &row, int id, zt_data_type_t type, zt_value_t value)
{
    // An entry already present keeps its recorded data type and only its value changes; the type
    // argument matters only when a new entry is appended. Pointer values are stored as they are,
    // so what they point to must outlive the use of the row.
    const int at = positionOf(row, id);
    if (at >= 0) {
        row[static_cast<size_t>(at)].rm_value = value;
    } else {
        rm_attribute_value_t v{};
        v.rm_attribute_id = id;
        v.rm_data_type = type;
        v.rm_value = value;
        row.push_back(v);
    }
}

} // namespace

// ---- define ----

void RMRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *options,
                            rm_attribute_value_t *values, unsigned int count)
{
    cu_error_t *err = nullptr;
    // Stays all zero until makeResourceHandles fills it. The response is given this handle on
    // failure too, so a request refused by the checks answers with a zero handle beside its error.
    zt_resource_handle_t handle{};
    RMClassDef *def = getClassDef();
    RMVerUpd *vu = getVerUpd();
    if (!def || !vu) {
        err = rmfi::commonError(0x1000C);
    } else {
        try {
            const rmfi::RccpRecord *r = rmfi::record(this);
            // Each id is also the index into pPersResAttrs, and a negative one means the class has
            // no such attribute. That is why every use below is guarded by a test for >= 0.
            const short varietyId = r->ids[rmfi::VARIETY], nodesId = r->ids[rmfi::NODE_IDS],
                        typeId = r->ids[rmfi::TYPE], aggId = r->ids[rmfi::AGGREGATE],
                        handleId = r->ids[rmfi::HANDLE];
            const char *cluster = getRmcp()->getClusterName();
            // Either property bit 0x02 or a cluster named IW limits the class to fixed resources.
            // A null cluster name is tolerated and leaves the decision to the property bit.
            const bool fixedOnly = (def->properties & 0x02) || (cluster && strcmp(cluster, "IW") == 0);
            validateDefineParmsCommon(def, options, values, count, &err);

            unsigned int variety = 1;
            int nodesAt = -1, typeAt = -1;
            if (!err && varietyId >= 0) {
                // The class default, or 1 without one, stands unless the caller passed a variety.
                // The result is held apart from the values because validateDefineParms is given
                // its address and may change it.
                variety = firstWord(def->pPersResAttrs[varietyId], 1);
                for (unsigned int i = 0; i < count; ++i)
                    if (values[i].rm_attribute_id == varietyId) {
                        variety = values[i].rm_value.val_uint32;
                    }
            }
            for (unsigned int i = 0; !err && nodesId >= 0 && i < count; ++i)
                if (values[i].rm_attribute_id == nodesId)
                    nodesAt = static_cast<int>(i);

            unsigned int type = 0;
            if (!err) {
                // The starting type is settled in order: fixed when nothing else is allowed, then
                // the class's own default, then a choice by NodeIDs. A class without NodeIDs and
                // without a default thus starts at 4, and one with NodeIDs starts as floating. A
                // type given by the caller replaces this below.
                if (fixedOnly)
                    type = DIZ_TYPE_FIXED;
                else if (typeId >= 0 && def->pPersResAttrs[typeId].pDefaultValue)
                    type = firstWord(def->pPersResAttrs[typeId], 0);
                else
                    type = nodesId < 0 ? kNoNodes : DIZ_TYPE_FLOATING;
                for (unsigned int i = 0; typeId >= 0 && i < count; ++i)
                    if (values[i].rm_attribute_id == typeId) {
                        type = values[i].rm_value.val_uint32;
                        typeAt = static_cast<int>(i);
                    }
                // Only a type the caller gave is checked here. For example, type 4 for a class
                // that has NodeIDs compares true with false and is refused with 0x18029, as is a
                // floating type for a class that has none.
                if (typeAt >= 0 && (fixedOnly ? type != DIZ_TYPE_FIXED : (type == kNoNodes) != (nodesId < 0)))
                    err = rmfi::commonError(0x18029);
            }
            // Called only when the common checks passed. Variety and type go in by address, so the
            // type is tested again afterwards and the row is later built from these variables, not
            // from the caller's entries.
            if (!err)
                validateDefineParms(values, count, options, &err, &variety, &type);

            // The final type against the class and the node.
            if (!err && ((fixedOnly && type != DIZ_TYPE_FIXED) ||
                         ((def->properties & 0x04) && (type == kNoNodes) != (nodesId < 0))))
                err = rmfi::commonError(0x18029);
            std::unique_ptr<OneNode> thisNode;
            // A fixed resource needs exactly one node: a given list of any other length is
            // refused, and a missing list is replaced by the local node. Every other type that has
            // nodes needs a non-empty list from the caller, which the constituent loop below
            // depends on.
            if (!err && type != kNoNodes) {
                const zt_array_t *given = nodesAt >= 0 ? values[nodesAt].rm_value.ptr_array : nullptr;
                if (type == DIZ_TYPE_FIXED) {
                    if (nodesAt >= 0 && (!given || given->element_count != 1))
                        err = rmfi::commonError(0x1802A);
                    else if (nodesAt < 0)
                        thisNode = std::make_unique<OneNode>(getRmcp()->getNodeId());
                } else if (!given || given->element_count == 0) {
                    err = rmfi::commonError(0x1802A);
                }
            }

            if (!err) {
                makeResourceHandles(static_cast<unsigned int>(getRmcp()->getNodeNumber()),
                                    type == DIZ_TYPE_FIXED ? 1 : 0, 1, &handle);
                // The copy lets entries be replaced and added without touching the caller's array.
                // It is shallow, so strings, arrays and handles inside it still belong to the
                // caller.
                std::vector<rm_attribute_value_t> row(values, values + count);
                zt_value_t v{};
                v.ptr_rsrc_handle = &handle;
                put(row, handleId, ZT_RSRC_HANDLE_PTR, v);
                // The union still holds the handle pointer from the step before. Clearing all 64
                // bits before writing the 32-bit word keeps half of that pointer out of the value.
                if (varietyId >= 0) {
                    v.val_uint64 = 0;
                    v.val_uint32 = variety;
                    put(row, varietyId, def->pPersResAttrs[varietyId].dataType, v);
                }
                if (typeId >= 0) {
                    v.val_uint64 = 0;
                    v.val_uint32 = type;
                    put(row, typeId, def->pPersResAttrs[typeId].dataType, v);
                }
                // A fixed resource of a class without NodeIDs also gets a thisNode array above,
                // but there is no column to put it in, so nodesId is tested again here.
                if (type != kNoNodes && nodesId >= 0 && nodesAt < 0 && thisNode) {
                    v.ptr_array = thisNode->array.get();
                    put(row, nodesId, ZT_UINT64_ARRAY, v);
                }
                const bool aggregate = aggId >= 0 && (type == DIZ_TYPE_FLOATING || type == DIZ_TYPE_CONCURRENT);
                // Every row of a class with AggregateResource says what it is: the invalid
                // handle marks an aggregate and a resource of its own alike (the column's
                // default would read as a constituent of an unknown aggregate).
                if (aggregate || (aggId >= 0 && positionOf(row, aggId) < 0)) {
                    v.ptr_rsrc_handle = const_cast<zt_resource_handle_t *>(cu_ptr_invld_rsrc_hndl_1);
                    put(row, aggId, ZT_RSRC_HANDLE_PTR, v);
                }
                vu->addResource(getObjectId(), &handle, row.data(), static_cast<zt_uint32_t>(row.size()), options);

                if (aggregate) {
                    // nodesAt is valid here, because a floating or concurrent type without a node
                    // list was refused earlier. A list of three nodes records four rows in all:
                    // the aggregate and three constituents.
                    const zt_array_t *nodes = values[nodesAt].rm_value.ptr_array;
                    for (zt_uint32_t k = 0; k < nodes->element_count; ++k) {
                        const zt_uint64_t node = nodes->elements[k].val_uint64;
                        zt_resource_handle_t constituent = rmfi::fixedHandleOn(this, node);
                        OneNode one(node);
                        // Starts from the finished aggregate row, so the constituent inherits the
                        // variety and all the caller's attributes. Only its type (written as 0),
                        // handle, aggregate and node list are then replaced.
                        std::vector<rm_attribute_value_t> crow = row;
                        if (typeId >= 0) {
                            v.val_uint64 = 0;
                            put(crow, typeId, def->pPersResAttrs[typeId].dataType, v);
                        }
                        v.ptr_rsrc_handle = &constituent;
                        put(crow, handleId, ZT_RSRC_HANDLE_PTR, v);
                        v.ptr_rsrc_handle = &handle;
                        put(crow, aggId, ZT_RSRC_HANDLE_PTR, v);
                        v.ptr_array = one.array.get();
                        put(crow, nodesId, ZT_UINT64_ARRAY, v);
                        vu->addResource(getObjectId(), &constituent, crow.data(),
                                        static_cast<zt_uint32_t>(crow.size()), options);
                    }
                }
                // Runs once, after the aggregate and all its constituents are recorded, so that
                // they go into the same update cycle.
                vu->doUpdates();
            }
        } catch (...) {
            // A validation step may have set an error before something threw. It is released
            // first, since the exception's error takes its place.
            release(err);
            err = rmfi::mapCurrentException();
        }
    }
    response->defineResourceResponse(&handle, err);
    release(err);
}

// ---- undefine ----

void RMRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                               zt_resource_handle_t *handles, unsigned int count)
{
    RMVerUpd *vu = getVerUpd();
    RMBaseTable *table = getResourceTable();
    const short aggId = rmfi::record(this)->ids[rmfi::AGGREGATE];
    // Marks the handles refused in the first pass. The others wait for the shared update and are
    // all answered with its one result.
    std::vector<bool> answered(count, false);
    unsigned int pending = 0;
    for (unsigned int i = 0; i < count; ++i) {
        cu_error_t *err = nullptr;
        if (!vu || !table) {
            err = rmfi::commonError(0x1000D);
        } else {
            try {
                char *cols[2] = {const_cast<char *>(rhAttrName), const_cast<char *>(aggregateResourceAttrName)};
                zt_value_t read[2];
                // Both start null because a class without AggregateResource reads only the first
                // column. The second is then still null for the constituent test and for free.
                read[0].ptr_rsrc_handle = read[1].ptr_rsrc_handle = nullptr;
                zt_value_t *places[2] = {&read[0], &read[1]};
                zt_value_t key;
                key.ptr_rsrc_handle = &handles[i];
                table->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, cols, places, aggId >= 0 ? 2 : 1);
                const bool constituent = aggId >= 0 && isAggregateHandle(read[1].ptr_rsrc_handle);
                free(read[0].ptr_rsrc_handle);
                free(read[1].ptr_rsrc_handle);
                // A constituent can't be undefined by itself; it goes only with its aggregate.
                if (constituent)
                    err = rmfi::commonError(0x1802B);
            } catch (...) {
                // Only the registry's "no row holds the key" makes the handle invalid;
                // any other failure of the read is answered as what it is.
                err = rmfi::currentIsNoRow() ? rmfi::commonError(0x10008) : rmfi::mapCurrentException();
            }
            if (!err) {
                RMBaseTable *result = nullptr;
                try {
                    if (aggId >= 0) {
                        // Finds the constituents by the aggregate handle stored in their rows. A
                        // resource of its own matches no row, so only its own deletion is
                        // recorded.
                        result = table->select(rmfi::handleColumn, 1, "AggregateResource == $RH", &handles[i]);
                        RMTableMetadata *md = result->getMetadata(0);
                        try {
                            for (int r = 0; r < md->number_of_rows; ++r) {
                                zt_value_t c;
                                c.ptr_rsrc_handle = nullptr;
                                result->getFieldsByIndexV(r, 1, rhAttrName, &c);
                                // Frees the handle read from the row at the end of each pass, also
                                // when delResource throws.
                                std::unique_ptr<zt_resource_handle_t, decltype(&free)> hold(c.ptr_rsrc_handle, &free);
                                vu->delResource(getObjectId(), c.ptr_rsrc_handle, options);
                            }
                        } catch (...) {
                            result->freeMetadata(md);
                            throw;
                        }
                        result->freeMetadata(md);
                        RMBaseTable *done = result;
                        // Cleared before the close, so that if closeTable itself throws, the
                        // handler below does not close the same table again.
                        result = nullptr;
                        getRmcp()->getTree()->closeTable(done);
                    }
                    vu->delResource(getObjectId(), &handles[i], options);
                } catch (...) {
                    err = rmfi::mapCurrentException();
                    if (result) {
                        // A failure while closing is dropped here, so the caller gets the error
                        // that stopped the work.
                        try {
                            getRmcp()->getTree()->closeTable(result);
                        } catch (...) {
                        }
                    }
                }
            }
        }
        if (err) {
            response->undefineResourcesResponse(&handles[i], err);
            release(err);
            answered[i] = true;
        } else {
            ++pending;
        }
    }
    // Skipped when every handle was refused or none was given. A pending handle also implies that
    // vu is not null, since a null one fails each handle above.
    if (pending > 0) {
        cu_error_t *err = nullptr;
        try {
            vu->doUpdates();
        } catch (...) {
            err = rmfi::mapCurrentException();
        }
        for (unsigned int i = 0; i < count; ++i)
            if (!answered[i])
                response->undefineResourcesResponse(&handles[i], err);
        release(err);
    }
    response->responseComplete();
}

// ---- class attributes ----

void RMRccp::getClassAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    RMClassDef *def = getClassDef();
    RMBaseTable *table = getClassTable();
    std::vector<int> collected;
    // Bad ids are answered at once and good ones are gathered for a single read, so answers may
    // come out of request order. With five attributes, ids 2, 9, 2 give 0x10006 for the 9, 0x18004
    // for the second 2, and a value for the first.
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        cu_error_t *err = nullptr;
        if (!def || !table)
            err = rmfi::commonError(0x10000);
        else if (id < 0 || static_cast<unsigned int>(id) >= def->persClassAttrCount)
            err = rmfi::commonError(0x10006);
        else if (std::find(ids, ids + i, id) != ids + i)
            RMPkgCommonError(0x18004, nullptr, &err, def->pPersClassAttrs[id].pName);
        else
            collected.push_back(id);
        if (err) {
            response->attributeValueErrorResponse(id, err);
            release(err);
        }
    }
    if (!collected.empty()) {
        std::vector<char *> names;
        std::vector<zt_value_t> got(collected.size());
        std::vector<zt_value_t *> places;
        for (size_t k = 0; k < collected.size(); ++k) {
            names.push_back(def->pPersClassAttrs[collected[k]].pName);
            got[k].val_uint64 = 0;
            places.push_back(&got[k]);
        }
        cu_error_t *err = nullptr;
        try {
            // One call reads all the gathered attributes from row 0 of the class table. If it
            // throws, each of them is answered with the same error.
            table->getFieldsByIndex(0, names.data(), places.data(), static_cast<unsigned int>(names.size()));
        } catch (...) {
            err = rmfi::mapCurrentException();
        }
        for (size_t k = 0; k < collected.size(); ++k) {
            if (err) {
                response->attributeValueErrorResponse(collected[k], err);
                continue;
            }
            rm_attribute_value_t v;
            v.rm_attribute_id = collected[k];
            v.rm_data_type = def->pPersClassAttrs[collected[k]].dataType;
            v.rm_value = got[k];
            response->attributeValueResponse(&v, 1);
            // The response was given a copy of the union that shares any pointer with got, so the
            // value can be freed only after that call.
            rmfi::freeValue(v.rm_data_type, &got[k]);
        }
        release(err);
    }
    response->responseComplete();
}

void RMRccp::setClassAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                     unsigned int count)
{
    RMClassDef *def = getClassDef();
    RMVerUpd *vu = getVerUpd();
    std::vector<cu_error_t *> errs(count, nullptr);
    cu_error_t *requestErr = nullptr;
    auto anySet = [&] { return std::any_of(errs.begin(), errs.end(), [](cu_error_t *e) { return e != nullptr; }); };
    bool wholeFails = false;
    if (!def || !vu) {
        requestErr = rmfi::commonError(0x1000C);
    } else {
        // The class's own validation runs only when the common checks found nothing, so it can
        // count on values that passed them.
        validateSetClassParmsCommon(def, values, errs.data(), count);
        if (!anySet())
            validateSetClassParms(values, errs.data(), count);
        if (anySet()) {
            wholeFails = true;
        } else {
            try {
                vu->chgClass(getObjectId(), values, count, nullptr);
                vu->doUpdates();
            } catch (...) {
                requestErr = rmfi::mapCurrentException();
            }
        }
    }
    // One bad value stops the whole request, and nothing is recorded. Values that had no error of
    // their own get 0x18026, so no answer looks like a success. The range test guards the lookup
    // of the attribute's name.
    if (wholeFails)
        for (unsigned int i = 0; i < count; ++i) {
            const int id = values[i].rm_attribute_id;
            if (!errs[i] && id >= 0 && static_cast<unsigned int>(id) < def->persClassAttrCount)
                RMPkgCommonError(0x18026, nullptr, &errs[i], def->pPersClassAttrs[id].pName);
        }
    for (unsigned int i = 0; i < count; ++i) {
        response->attributeIdResponse(values[i].rm_attribute_id, errs[i] ? errs[i] : requestErr);
        release(errs[i]);
    }
    response->responseComplete();
    // Every answer without an error of its own shares this one, so it is released only after the
    // loop.
    release(requestErr);
}

} // namespace kestiv_rmf

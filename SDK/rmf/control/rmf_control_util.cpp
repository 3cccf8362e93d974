// The helpers the class and resource control points share.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>

#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMResponse.h>
#include <RMTables.h>
#include <cu_rsrc_hndl.h>
#include <cu_rsrc_ids.h>

#include "rmf_control_internal.h"
#include "rmf_internal.h"
#include "rmf_node_seam.h"

namespace kestiv_rmf {
// Gives control points what they combine to answer a request: column names, new handles,
// per-attribute flag bits, error conversion, row selection, and the reading and checking of
// persistent attributes. The error helpers rethrow the exception in flight, so they belong inside
// a catch block. FlagBits keeps its state between calls; the other helpers work on what the caller
// passes in. reportPersistent reads values through one callback, hands them to a response or a
// second callback, and then frees them.
const char *rhAttrName = "ResourceHandle";
const char *varietyAttrName = "Variety";
const char *aggregateResourceAttrName = "AggregateResource";
const char *nodeIDsAttrName = "NodeIDs";
const char *resourceTypeAttrName = "ResourceType";
} // namespace kestiv_rmf

using namespace kestiv_rmf;

char *rmfi::handleColumn[1] = {const_cast<char *>("ResourceHandle")};

// The four ids come from newResourceIds for the given node; a non-zero code from it is thrown, so
// a handle is never built from the empty ids.
zt_resource_handle_t rmfi::fixedHandleOn(RMRccp *rccp, zt_uint64_t node)
{
    zt_resource_id_t ids{};
    if (int rc = rmfi::newResourceIds(node, &ids, 1); rc != 0)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "cu_gen_rsrc_ids_for_specified_node_1", rc);
    return cu_mk_resource_handle_1(ids.id1, ids.id2, ids.id3, ids.id4, rccp->getResourceClassId(), 1);
}

bool rmfi::sampled(const RMDynAttrDefs &d)
{
    return d.varType == DIZ_COUNTER || d.varType == DIZ_QUANTITY || (d.properties & 0x100) != 0;
}


// One buffer holds both sets: monCap / 8 bytes of monitoring bits, then noteCap / 8 bytes of the
// others. Growing one set therefore moves the second. With both at 32, id 40 for monitoring makes
// mon 64, allocates 12 bytes and copies the second set from offset 4 to offset 8.
void rmfi::FlagBits::grow(bool monitoring, int id)
{
    unsigned int mon = monCap, note = noteCap;
    unsigned int &which = monitoring ? mon : note;
    if (which == 0) {
        mon = mon ? mon : 32;
        note = note ? note : 32;
    }
    while (static_cast<unsigned int>(id) >= which)
        which *= 2;
    // The capacities are stored as unsigned short. Doubling from 32 gives at most 32768, so an id
    // above 32767 ends here, before anything is changed.
    if (mon > 0xFFFF || note > 0xFFFF)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", ENOMEM);
    unsigned char *b = static_cast<unsigned char *>(calloc((mon + note) / 8, 1));
    if (!b)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", ENOMEM);
    if (bits) {
        memcpy(b, bits, monCap / 8);
        memcpy(b + mon / 8, bits + monCap / 8, noteCap / 8);
        free(bits);
    }
    bits = b;
    monCap = static_cast<unsigned short>(mon);
    noteCap = static_cast<unsigned short>(note);
}

void rmfi::FlagBits::set(bool monitoring, int id)
{
    if (id < 0)
        return;
    if (static_cast<unsigned int>(id) >= (monitoring ? monCap : noteCap))
        grow(monitoring, id);
    // Computed only after grow, which may have replaced the buffer and moved the second set.
    unsigned char *base = monitoring ? bits : bits + monCap / 8;
    base[id / 8] |= static_cast<unsigned char>(1u << (id % 8));
}

int rmfi::FlagBits::test(bool monitoring, int id) const
{
    // This range check also covers the state before the first set: both capacities are 0, so the
    // null buffer is never read.
    if (id < 0 || static_cast<unsigned int>(id) >= (monitoring ? monCap : noteCap))
        return 0;
    const unsigned char *base = monitoring ? bits : bits + monCap / 8;
    return (base[id / 8] >> (id % 8)) & 1;
}

void rmfi::FlagBits::clear(bool monitoring, int id)
{
    if (id < 0 || static_cast<unsigned int>(id) >= (monitoring ? monCap : noteCap))
        return;
    unsigned char *base = monitoring ? bits : bits + monCap / 8;
    base[id / 8] &= static_cast<unsigned char>(~(1u << (id % 8)));
}

rmfi::FlagBits::~FlagBits()
{
    free(bits);
}

cu_error_t *rmfi::commonError(int number)
{
    cu_error_t *err = nullptr;
    RMPkgCommonError(number, nullptr, &err);
    return err;
}

// Call it only while an exception is being handled, since a bare throw with none in flight
// terminates the process. Exceptions not derived from std::exception become the common error
// 0x10001.
cu_error_t *rmfi::mapCurrentException()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return RMMapExceptionToError(e);
    } catch (...) {
        return commonError(0x10001);
    }
}

// True only for an RMOperError whose first argument is the integer 405. Like mapCurrentException,
// it needs an exception in flight; the caller's handler still has that exception afterwards and
// can rethrow it.
bool rmfi::currentIsNoRow()
{
    constexpr int kKeyNotFound = 405; // SR_KEY_NOT_FOUND
    try {
        throw;
    } catch (const RMOperError &e) {
        cu_error_t *err = e.getError();
        const bool noRow = err && err->cu_arg_cnt >= 1 && err->cu_args[0].cu_arg_type == CU_ERROR_ARG_INT &&
                           err->cu_args[0].cu_arg_value.cu_arg_int == kKeyNotFound;
        // getError gives an error that has to be released here, which is why the answer is worked
        // out first.
        if (err)
            cu_rel_error_1(err);
        return noRow;
    } catch (...) {
        return false;
    }
}

void rmfi::freeValue(zt_data_type_t type, zt_value_t *value)
{
    if (cu_dtc_has(type, CU_DTC_POINTER) && value->ptr_char) {
        free(value->ptr_char);
        // Clearing the pointer makes a second call on the same value harmless.
        value->ptr_char = nullptr;
    }
}

RMBaseTable *rmfi::selectVerbatim(RMBaseTable *table, const char *select)
{
    // The client's text is handed over as written: a "$" in it is no marker of ours, and
    // the registry refuses what still holds one.
    if (select && strchr(select, '$'))
        throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_select", 552);
    return table->select(handleColumn, 1, select);
}

void rmfi::reportPersistent(RMPersAttrDefs *defs, unsigned int defCount, const std::vector<int> &wanted,
                            const std::function<void(char **, zt_value_t **, unsigned int)> &read,
                            RMAttributeValueResponse *response,
                            const std::function<void(rm_attribute_value_t *, unsigned int)> &notify)
{
    // Keeps the first occurrence of each valid id, in the order asked. With defCount 4, {3, -1, 3,
    // 0, 9} becomes {3, 0}. If nothing remains, neither the read nor an answer takes place.
    std::vector<int> ids;
    for (int id : wanted)
        if (id >= 0 && static_cast<unsigned int>(id) < defCount &&
            std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    if (ids.empty())
        return;
    std::vector<char *> names;
    std::vector<zt_value_t> values(ids.size());
    std::vector<zt_value_t *> places;
    for (size_t i = 0; i < ids.size(); ++i) {
        names.push_back(defs[ids[i]].pName);
        // Zeroed so that release finds a null pointer, not garbage, if read fails before filling
        // this place.
        values[i].val_uint64 = 0;
        places.push_back(&values[i]);
    }
    auto release = [&] {
        for (size_t i = 0; i < ids.size(); ++i)
            freeValue(defs[ids[i]].dataType, &values[i]);
    };
    try {
        read(names.data(), places.data(), static_cast<unsigned int>(ids.size()));
        std::vector<rm_attribute_value_t> a(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            a[i].rm_attribute_id = ids[i];
            a[i].rm_data_type = defs[ids[i]].dataType;
            // Only the union is copied, so pointers in it still refer to memory owned by values.
            // The release must therefore wait until the answer has been given.
            a[i].rm_value = values[i];
        }
        if (response)
            response->attributeValueResponse(a.data(), static_cast<unsigned int>(a.size()));
        else
            notify(a.data(), static_cast<unsigned int>(a.size()));
    } catch (...) {
        release();
        throw;
    }
    release();
}

void rmfi::validateValues(RMPersAttrDefs *defs, unsigned int defCount, rm_attribute_value_t *values,
                          cu_error_t **errs, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        const int id = values[i].rm_attribute_id;
        auto put = [&](cu_error_t *e) {
            if (errs[i])
                cu_rel_error_1(errs[i]);
            // Each slot holds one error: a later finding releases and replaces the earlier one. On
            // entry the slots must be null or hold an error that may be released.
            errs[i] = e;
        };
        if (id < 0 || static_cast<unsigned int>(id) >= defCount) {
            put(rmfi::commonError(0x10006));
            // The checks below index defs by id, so an id out of range must stop here.
            continue;
        }
        // Only earlier entries are compared, so the first of two equal ids gets no duplicate
        // error. The second does, unless the property or type check below then replaces it.
        for (unsigned int j = 0; j < i; ++j)
            if (values[j].rm_attribute_id == id) {
                cu_error_t *e = nullptr;
                RMPkgCommonError(0x18004, nullptr, &e, defs[id].pName);
                put(e);
                break;
            }
        if (defs[id].properties & 0x20)
            put(rmfi::commonError(0x10005));
        else if (values[i].rm_data_type != defs[id].dataType)
            put(rmfi::commonError(0x10014));
    }
}

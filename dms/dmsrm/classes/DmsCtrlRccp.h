// The domain settings, class "QOR.DmsCtrl": one resource the class makes itself at the
// first start, whose "AddUnrecognizedNodes" clients set (0 or 1) and whose
// "MaxNumNodesInDomain" is read again from the row by refreshConfig. The other classes
// read both from the class control point (found by name), without a lock: each is one
// word, written whole.
#ifndef DMSRM_DMSCTRLRCCP_H
#define DMSRM_DMSCTRLRCCP_H

#include <atomic>

#include "dmsrm_class.h"

namespace dmsrm {

// The resource attributes' ids.
enum : int {
    DMSCTRL_RESOURCE_HANDLE = 0,
    DMSCTRL_VARIETY = 1,
    DMSCTRL_NODE_IDS = 2,
    DMSCTRL_ADD_UNRECOGNIZED_NODES = 3,
    DMSCTRL_MAX_NUM_NODES = 4,
};

const rmsk::ClassValues &dmsCtrlValues();

class DmsCtrlRccp final : public DmsRccp {
public:
    // The tables; with no row, the resource made (a new handle, "AddUnrecognizedNodes" 0,
    // "MaxNumNodesInDomain" -1, "NodeIDs" this node); else row 0's values read. Throws
    // the registry's exceptions, and RMOperError ("new DmsCtrlRccp") when the resource
    // object cannot be made.
    DmsCtrlRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    // The maximum read again from row 0 (kept as it was when the row cannot be read).
    void refreshConfig(kestiv_rmf::RMSimpleResponse *response) override;

    // The settings, for the other classes: the greatest number of managed nodes (-1: no
    // limit); 1 when manage requests of unknown nodes are accepted, else 0.
    int getMaxNumNodesInDomain() const { return itsMaxNodes.load(); }
    int isAddUnrecognizedNodeSet() const { return itsAddUnrecognized.load() != 0 ? 1 : 0; }
    void setAddUnrecognizedFlag(zt_uint32_t value) { itsAddUnrecognized.store(value); }
    // The maximum back to -1, the value used until the row is read.
    void setMaxNumNodesInDomain() { itsMaxNodes.store(-1); }

private:
    std::atomic<int> itsMaxNodes;
    std::atomic<zt_uint32_t> itsAddUnrecognized;
};

class DmsCtrlRcp final : public DmsRcp {
public:
    DmsCtrlRcp(const zt_resource_handle_t *handle, DmsCtrlRccp *rccp);
    // "AddUnrecognizedNodes" above 1: error 267, message 54 (the caller releases it); null
    // for a value the class accepts. The value has passed the common checks.
    static cu_error_t *checkValue(const rm_attribute_value_t &value);
    cu_error_t *checkSetValue(rm_attribute_value_t *value) override { return checkValue(*value); }
    // An accepted "AddUnrecognizedNodes" becomes the class's flag.
    void setWritten(const rm_attribute_value_t *values, unsigned int count) override;
};

} // namespace dmsrm

#endif

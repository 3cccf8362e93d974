// This platform's firmware: no run-time services and no device tree, so the slot reader
// answers "not supported" and every property reader nothing.
#include "NYL_COMMON.h"
#include "RTASSentry.h"

namespace {

class NoFirmware final : public SlotReader {
public:
    int readSlot(const char *, char *) override
    {
        NYL_COMMON::trace("RTAS not supported on this machine, returning -1");
        return -1;
    }
};

} // namespace

SlotReader &platformSlotReader()
{
    static NoFirmware reader;
    return reader;
}

const char *RTASSentry::diag_get_system_mt()
{
    return nullptr;
}

const char *RTASSentry::diag_get_system_sn()
{
    return nullptr;
}

const char *RTASSentry::diag_get_partition_name()
{
    return nullptr;
}

const char *RTASSentry::diag_get_partition_number()
{
    return nullptr;
}

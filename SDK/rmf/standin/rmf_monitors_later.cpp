// Stand-in for the tables' change monitors until they are built: no table ever has a
// monitor, so the counts that make the writes call the checks stay 0 and a monitor
// cannot be added. Removed when the change monitors land.
#include <RMExceptions.h>
#include <RMTables.h>

#include "rmf_internal.h"

namespace kestiv_rmf {

int RMBaseTable::checkChangeByKey(zt_value_t, zt_data_type_t, char **, unsigned int)
{
    return 0;
}
int RMBaseTable::checkChangeByIndex(unsigned int, char **, unsigned int)
{
    return 0;
}
int RMBaseTable::evaluateChange(zt_value_t **, unsigned int)
{
    return 0;
}
int RMBaseTable::evaluateAdd(char **, zt_value_t **, unsigned int)
{
    return 0;
}

void RMBaseTable::addChangeMonitor(const char *, zt_uint64_t, rm_match_set_monitor_opts_t)
{
    throw RMOperError(__func__, __LINE__, RMF_FILE, "addChangeMonitor", 0);
}

void RMBaseTable::removeChangeMonitor(zt_uint64_t) {}
void RMBaseTable::setChangeCallback(RMChangeCallback, void *) {}
void RMBaseTable::procCMChangeByKey(zt_value_t, zt_data_type_t, char **, zt_value_t *, unsigned int)
{
}
void RMBaseTable::procCMAddRow(char **, zt_value_t **, unsigned int) {}

void RMBaseTable::getCMAttrNames(char ***names, zt_data_type_t **types, unsigned int *count)
{
    *names = nullptr;
    *types = nullptr;
    *count = 0;
}

int RMResolveNameCB(void *, char *, unsigned int, unsigned int, cu_validate_data_t *)
{
    return -1;
}

} // namespace kestiv_rmf

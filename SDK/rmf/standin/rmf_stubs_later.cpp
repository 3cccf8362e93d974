// Stand-in for the class and resource method-table stubs until they are built: the
// tables keep the library's defaults, so the daemon's class and resource requests are
// answered by the library, not yet by the class and resource objects.
#include <RMStubs.h>

namespace kestiv_rmf {

rm_RCCP_methods_t *setRCCPStubAddresses(rm_RCCP_methods_t *table)
{
    return table;
}

rm_RCP_methods_t *setRCPStubAddresses(rm_RCP_methods_t *table)
{
    return table;
}

} // namespace kestiv_rmf

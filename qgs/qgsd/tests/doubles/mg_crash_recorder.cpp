// The meta-group protocols' step for a crashed node (MGDealWithCrashedNode), recorded
// instead of taken where the messages' builders hand it on: the messages' test links it
// with -Wl,--wrap=_Z21MGDealWithCrashedNodet, so their calls come here and the protocols'
// own stay theirs.
#include <string>

#include <grsv_mg_messages.h>
#include <grsv_recorder.h>

extern "C" void __wrap__Z21MGDealWithCrashedNodet(NodeNum node)
{
    grsv_recorded_calls().push_back("MGDealWithCrashedNode(" + std::to_string(node) + ")");
}

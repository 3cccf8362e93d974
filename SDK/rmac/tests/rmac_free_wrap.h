// The releases of records counted, for a test linked with -Wl,--wrap=mc_free_response_1:
// the wrap keeps every pointer it is given and hands nothing to the client library, the
// records being the test's own. Included by one source of the test.
#pragma once

#include <vector>

namespace rmactest {
inline std::vector<void *> freed;
} // namespace rmactest

extern "C" int __wrap_mc_free_response_1(void *response)
{
    rmactest::freed.push_back(response);
    return 0;
}

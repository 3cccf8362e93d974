// The releases of records counted, for a test linked with -Wl,--wrap=mc_free_response_1:
// the wrap keeps every pointer it is given; it hands them on to the client library only
// while the records are the library's own (library_records), never the test's. Included
// by one source of the test.
#pragma once

#include <vector>

namespace rmactest {
inline std::vector<void *> freed;
inline bool library_records = false;
} // namespace rmactest

extern "C" int __real_mc_free_response_1(void *response);

extern "C" int __wrap_mc_free_response_1(void *response)
{
    rmactest::freed.push_back(response);
    return rmactest::library_records ? __real_mc_free_response_1(response) : 0;
}

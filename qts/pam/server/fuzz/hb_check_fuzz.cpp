// libFuzzer target over the modules' heartbeat check: datagrams from the watched address
// against a key segment the daemon's own code publishes (realm mode, a key of version 5,
// in a private IPC namespace), and without one. The first byte picks the watch: its
// group from the datagram's own header or another, signed or not, the clock's second;
// the rest is the datagram, in a block of exactly its size.
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <nim_hb_check.h>
#include <tpsv_globals.h>
#include <tpsv_refresh.h>
#include <tpsv_security.h>

#include <cu_test_clock.h>

#include "tpsv_sec_fixture.h"
#include "tpsv_test_util.h"

namespace {

constexpr uint32_t kWatched = 0x0300fa0a; // 10.250.0.3
std::string socket_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (unshare(CLONE_NEWIPC) != 0)
        return 0; // no private namespace: the target checks unsigned rules only
    char dir[] = "/tmp/hbcheck.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    socket_path = std::string(dir) + "/server_socket";
    tpsvtest::write_file(socket_path, "");
    snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", socket_path.c_str());
    if (!tpsvtest::write_keys(std::string(dir) + "/key", {tpsvtest::aes_key(5, 'a')}))
        abort();
    print_info_level = -1;
    tpsvtest::security_on(std::string(dir) + "/key", TS_REALM_CLUSTER);
    secInitSharedMem();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t how = data[0];
    const size_t n = size - 1;
    std::unique_ptr<unsigned char[]> datagram(new unsigned char[n == 0 ? 1 : n]);
    memcpy(datagram.get(), data + 1, n);
    NIM_heartbeat_check check((how & 1) && !socket_path.empty() ? socket_path.c_str() : "/nonexistent/socket");
    uint32_t group[2] = {0x0300fa0a, 7};
    if ((how & 2) && n >= 36)
        memcpy(group, datagram.get() + 28, 8); // the datagram's own from_group
    check.watch(kWatched, group[0], group[1], 8000);
    const long long wall = 1800000000LL + (how >> 4);
    for (int i = 0; i < 1 + ((how >> 2) & 3); ++i)
        (void)check.shows_life(datagram.get(), n, kWatched, 1000LL * i, wall);
    return 0;
}

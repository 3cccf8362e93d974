// libFuzzer target over the check of a received packet's signature (secMesgAuthent),
// with one fixed AES key (version 7) in force. The first input byte sets bit 0 realm
// CLUSTER (else WOLQ), bit 1 security on, bit 2 quiescing, bit 3 a refresh under way,
// bit 4 a grace period, bits 5-6 the last security event; the rest is the packet, whose
// len the caller has checked against the bytes received, as the module path does.
#include <cu_clock.h>
#include <tpsv_globals.h>
#include <tpsv_packet.h>
#include <tpsv_refresh.h>
#include <tpsv_security.h>
#include <tpsv_timers.h>
#include <cu_test_clock.h>

#include <ztmss.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

namespace {

constexpr int64_t kNow = 1700000000;

void set_up_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    print_info_level = -1; // no informational lines per input
    tpsv_test_clock::set(kNow);
    // The key as libmsgsec marshals it: type, version, length (big-endian), value.
    unsigned char m[12 + 32] = {0x00, 0x03, 0x02, 0x04, 0, 0, 0, 7, 0, 0, 0, 32};
    for (int i = 0; i < 32; ++i)
        m[12 + i] = static_cast<unsigned char>('c' + i);
    sec_buffer_desc b = {static_cast<int32_t>(sizeof m), m};
    if (sec_unmarshal_typed_key(&b, &currentSecStatus.key) != 0)
        abort();
    if (sec_unmarshal_typed_key(&b, &secKeyCache.keyCache[0]) != 0)
        abort();
    secKeyCache.keyCacheCount = 1;
    currentSecStatus.keyCount = 1;
    currentSecStatus.signatureLen = 16;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    set_up_once();
    if (size < 1)
        return 0;
    const uint8_t state = data[0];
    ++data;
    --size;
    tsRealm = (state & 1) ? TS_REALM_CLUSTER : TS_REALM_WOLQ;
    use_full_msg = tsRealm != TS_REALM_WOLQ;
    currentSecStatus.WOLQ_compatible = tsRealm == TS_REALM_WOLQ;
    currentSecStatus.securityOn = (state & 2) ? 1 : 0;
    is_in_quiesce_state = (state & 4) ? 1 : 0;
    is_executing_refresh = (state & 8) ? 1 : 0;
    if (state & 16)
        GET_TIME_OF_DAY(Tgrace_period);
    else
        timer_off(Tgrace_period);
    static const int events[4] = {SEC_EVENT_NONE, SEC_EVENT_OFF, SEC_EVENT_ON, SEC_EVENT_KEY_CHANGED};
    secEvent = events[(state >> 5) & 3];

    if (size < static_cast<size_t>(TPSV_PACKET_HEADER_SIZE) || size > sizeof(packet_str))
        return 0;
    auto p = std::make_unique<packet_str>();
    memset(p.get(), 0, sizeof *p);
    memcpy(p.get(), data, size);
    if (p->len < 0 || p->len > static_cast<int>(size) - TPSV_PACKET_HEADER_SIZE)
        return 0;
    const int before = p->len;
    int delay = 0;
    if (secMesgAuthent(p.get(), delay) == 1 && (p->len < 0 || p->len > before))
        abort(); // an accepted packet never grows
    return 0;
}

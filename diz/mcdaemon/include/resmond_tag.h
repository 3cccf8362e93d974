// Eye-catchers: every long-lived block of the daemon starts with a 32-bit tag whose four
// characters, read from the most significant byte down, name the block, so that a dump
// shows what each block is (stored little-endian, the command tracking block's "CTB0"
// reads "0BTC" in memory). A freed block has its tag cleared first.
#ifndef RESMOND_TAG_H
#define RESMOND_TAG_H

#include <stdint.h>

constexpr uint32_t rsm_tag(const char (&n)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(n[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(n[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(n[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(n[3]));
}

constexpr uint32_t kTagLCCB = rsm_tag("LCCB");
constexpr uint32_t kTagCTB0 = rsm_tag("CTB0");
constexpr uint32_t kTagSMB0 = rsm_tag("SMB0");
constexpr uint32_t kTagRHCL = rsm_tag("RHCL");
constexpr uint32_t kTagXCB0 = rsm_tag("XCB0");
static_assert(kTagCTB0 == 0x43544230 && kTagXCB0 == 0x58434230 && kTagRHCL == 0x5248434C);

#endif

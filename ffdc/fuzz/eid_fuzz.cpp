// Failure identifiers from outside (command lines, records, peers), through both
// decoders and the field decoders they are made of. Any text must decode or be refused
// without a crash or a read past its end.
#include <cstdint>
#include <cstring>
#include <string>

#include "fc_utils_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64)
        return 0;
    const std::string id(reinterpret_cast<const char *>(data), size);
    const char *text = id.c_str();

    int local = 0, version = 0, location = 0, facility = 0, priority = 0, ipv6 = 0;
    zt_uint32_t templ = 0;
    struct timeval when = {};
    unsigned char addr[16] = {};
    char names[4 * FC_NAME_SLOT] = {};
    fc_decode_eid_2(0, nullptr, text, &local, &version, &location, names, 4, &templ, &facility,
                    &priority, &when, addr, &ipv6);
    char name[FC_NAME_SLOT] = {};
    fc_decode_eid(0, nullptr, text, &local, &version, &location, name, &templ, &when, addr, &ipv6);

    // The fields one by one, as the decoders cut them (and on whatever else is there).
    fc_conv_base_64_hdr(0, nullptr, text, &version, &location);
    if (size >= 7) {
        const std::string entry = id.substr(1, 6);
        fc_conv_base_64_selector(0, nullptr, entry.c_str(), &facility, &priority);
        fc_conv_base_64_templ(0, nullptr, entry.c_str(), &templ);
    }
    if (size >= 17)
        fc_conv_base_64_time(0, nullptr, id.substr(7, 10).c_str(), &when);
    if (size >= 42)
        fc_conv_ipaddr(0, nullptr, id.substr(17, 24).c_str(), id[41], addr);
    fc_conv_base_64_time(0, nullptr, text, &when);
    fc_conv_ipaddr(0, nullptr, text, '/', addr);
    fc_a64l(0, nullptr, text);
    return 0;
}

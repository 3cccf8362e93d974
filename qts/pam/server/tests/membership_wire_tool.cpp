// membership_wire_tool: the JOIN_REQUEST body and the adapter record of a proclaim through
// the daemon's own conversions, for membership_wire_test.py to set beside the independent
// Python reading.
//   build IDS [CONFIG]   IDS "addr:inst,..." and CONFIG "type:adapter:network:defined:address;..."
//                        (hex words; "-" an empty configuration): prints the body in hex
//   read HEX             prints "ids N config C" (C -1 when absent or empty) and the ids
//                        and entries one a line, or "invalid"
//   record-out NUMBER TYPE NAME DEFINED ADDRESS DEVNAME   a node record's 112 wire bytes in hex
//   record-in HEX        the node record made of 112 wire bytes: "number|type|name|defined|
//                        address|devName" (hex words), the texts as the record holds them
#include <tpsv_proclaim.h>
#include <tpsv_state.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> v;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, sep);)
        if (!item.empty())
            v.push_back(item);
    return v;
}

uint32_t hex_word(const std::string &s)
{
    return static_cast<uint32_t>(strtoul(s.c_str(), nullptr, 16));
}

} // namespace

int main(int argc, char **argv)
{
    static GSid_array ids;
    static config_array config;
    static char body[TPSV_JOIN_BODY_MAX];
    if (argc >= 3 && strcmp(argv[1], "build") == 0) {
        clear_GSid_array(ids);
        for (const std::string &p : split(argv[2], ',')) {
            const auto w = split(p, ':');
            add_id_to_GSid_array(ids, {hex_word(w[0]), hex_word(w[1])});
        }
        config.last_node = -1;
        if (argc >= 4 && strcmp(argv[3], "-") != 0)
            for (const std::string &e : split(argv[3], ';')) {
                const auto f = split(e, ':');
                config_entry &c = config.node[++config.last_node];
                memset(&c, 0, sizeof c);
                strncpy(c.type, f[0].c_str(), sizeof c.type);
                c.adapter = static_cast<uint16_t>(hex_word(f[1]));
                c.network = static_cast<int16_t>(hex_word(f[2]));
                c.defined = hex_word(f[3]);
                c.address = hex_word(f[4]);
            }
        const size_t n = build_join_request_body(body, ids, argc >= 4 ? &config : nullptr);
        for (size_t i = 0; i < n; ++i)
            printf("%02x", static_cast<unsigned char>(body[i]));
        printf("\n");
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "read") == 0) {
        const size_t hex = strlen(argv[2]);
        if (hex % 2 != 0 || hex / 2 > sizeof body)
            return 2;
        for (size_t i = 0; i < hex / 2; ++i) {
            const char byte[3] = {argv[2][2 * i], argv[2][2 * i + 1], 0};
            body[i] = static_cast<char>(strtoul(byte, nullptr, 16));
        }
        if (!read_join_request_body(body, static_cast<int>(hex / 2), ids, config)) {
            printf("invalid\n");
            return 0;
        }
        printf("ids %d config %d\n", ids.last_id + 1, config.last_node);
        for (int i = 0; i <= ids.last_id; ++i)
            printf("%x:%x\n", ids.id[i].address, ids.id[i].instance);
        for (int i = 0; i <= config.last_node; ++i) {
            const config_entry &c = config.node[i];
            printf("%.8s:%x:%x:%x:%x\n", c.type, c.adapter, static_cast<uint16_t>(c.network), c.defined, c.address);
        }
        return 0;
    }
    if (argc == 8 && strcmp(argv[1], "record-out") == 0) {
        node_t in;
        memset(&in, 0x55, sizeof in); // what the record holds beyond its texts must not travel
        in.number = atoi(argv[2]);
        snprintf(in.type, sizeof in.type, "%s", argv[3]);
        snprintf(in.name, sizeof in.name, "%s", argv[4]);
        in.defined = hex_word(argv[5]);
        in.address = hex_word(argv[6]);
        snprintf(in.devName, sizeof in.devName, "%s", argv[7]);
        external_ccst_node out;
        node_t_internal_to_external(&in, &out);
        for (size_t i = 0; i < sizeof out; ++i)
            printf("%02x", reinterpret_cast<const unsigned char *>(&out)[i]);
        printf("\n");
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "record-in") == 0 && strlen(argv[2]) == 2 * sizeof(external_ccst_node)) {
        external_ccst_node in;
        for (size_t i = 0; i < sizeof in; ++i) {
            const char byte[3] = {argv[2][2 * i], argv[2][2 * i + 1], 0};
            reinterpret_cast<unsigned char *>(&in)[i] = static_cast<unsigned char>(strtoul(byte, nullptr, 16));
        }
        node_t out;
        memset(&out, 0x55, sizeof out);
        node_t_external_to_internal(&out, &in);
        // Each text must end inside its field.
        if (memchr(out.type, 0, sizeof out.type) == nullptr || memchr(out.name, 0, sizeof out.name) == nullptr ||
            memchr(out.devName, 0, sizeof out.devName) == nullptr)
            return 3;
        printf("%d|%s|%s|%x|%x|%s\n", out.number, out.type, out.name, out.defined, out.address, out.devName);
        return 0;
    }
    return 2;
}

// containers_dump OUT IDS NODES CONFIG: builds a GSid_array, a node_bitmap and a
// config_array through the daemon's own operations and writes their bytes as they
// travel (the used part of each array, the whole bitmap) to OUT, one after the other, for
// containers_wire_test.py to read with the independent Python reading.
//   IDS "addr:inst,..." (hex words)  NODES "n,n,..."  CONFIG "type:adapter:network:defined:address;..."
#include <tpsv_ids.h>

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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    static GSid_array ids;
    clear_GSid_array(ids);
    for (const std::string &p : split(argv[2], ',')) {
        const auto w = split(p, ':');
        add_id_to_GSid_array(ids, {static_cast<uint32_t>(strtoul(w[0].c_str(), nullptr, 16)),
                                   static_cast<uint32_t>(strtoul(w[1].c_str(), nullptr, 16))});
    }
    node_bitmap nodes;
    clear_bitmap(nodes);
    for (const std::string &n : split(argv[3], ','))
        add_node_to_bitmap(atoi(n.c_str()), nodes);
    static config_array config;
    config.last_node = -1;
    for (const std::string &e : split(argv[4], ';')) {
        const auto f = split(e, ':');
        config_entry &c = config.node[++config.last_node];
        memset(&c, 0, sizeof c);
        strncpy(c.type, f[0].c_str(), sizeof c.type);
        c.adapter = static_cast<uint16_t>(atoi(f[1].c_str()));
        c.network = static_cast<int16_t>(atoi(f[2].c_str()));
        c.defined = static_cast<uint32_t>(strtoul(f[3].c_str(), nullptr, 16));
        c.address = static_cast<uint32_t>(strtoul(f[4].c_str(), nullptr, 16));
    }
    static config_array copy;
    copy_config_array(config, copy); // what travels is what a copy holds
    FILE *out = fopen(argv[1], "wb");
    if (out == nullptr)
        return 1;
    fwrite(&ids, GSid_array_used_size(ids), 1, out);
    fwrite(&nodes, sizeof nodes, 1, out);
    fwrite(&copy, config_array_used_size(copy), 1, out);
    return fclose(out) == 0 ? 0 : 1;
}

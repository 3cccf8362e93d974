// The configuration record the fuzz targets over the topology library start from (the
// daemon's client service fixture): node 1 of nodes 1-3, adapters 16 17 32 33 48 49 (eth0
// and eth1 at 10.0.NET.NODE), networks ring_0 and ring_1 of the given type.
#ifndef TOPOAPI_FIXTURE_CONFIGURATION_H
#define TOPOAPI_FIXTURE_CONFIGURATION_H

#include <arpa/inet.h>
#include <stdio.h>

#include <string>

#include <hb_client_records.h>

inline std::string fixture_configuration(const char *networkType)
{
    Hb_Configuration_header h = {1, 0, TPSV_MAX_NODES, 16, 6, 16};
    std::string body(reinterpret_cast<const char *>(&h), sizeof h);
    for (int node = 1; node <= 3; ++node)
        for (int net = 0; net < 2; ++net) {
            Hb_Adapter a = {};
            const std::string text = "10.0." + std::to_string(net) + "." + std::to_string(node);
            inet_pton(AF_INET, text.c_str(), &a.Hb_ip_address);
            a.Hb_network = static_cast<int16_t>(net);
            snprintf(a.Hb_adapter_type, sizeof a.Hb_adapter_type, "eth%d", net);
            a.Hb_adapter_num = static_cast<uint16_t>(16 * node + net);
            body.append(reinterpret_cast<const char *>(&a), sizeof a);
        }
    for (int net = 0; net < 16; ++net) {
        Hb_Network n = {};
        if (net < 2) {
            snprintf(n.Hb_network_name, sizeof n.Hb_network_name, "ring_%d", net);
            snprintf(n.Hb_network_type, sizeof n.Hb_network_type, "%s", networkType);
        }
        body.append(reinterpret_cast<const char *>(&n), sizeof n);
    }
    return body;
}

#endif

// Doubles of daemon routing and the adapter configuration exchange.
// The body size follows the message's layout: 36 + 20 x last_node, last_node at 12.
#include <tpsv_forward.h>

#include <string.h>

#include "doubles.h"

using tpsv_doubles::record;

int important_client_died = 0;

void send_daemon_routing_message(char *body, int len)
{
    record({"send_daemon_routing_message", {}, {}, len, body != nullptr});
}

void handle_adapter_configuration_msg(char *body, int len)
{
    record({"handle_adapter_configuration_msg", {}, {}, len, body != nullptr});
}

void build_adapter_configuration_msg(adapter_configuration_hdr *hdr, const config_array &config, const GSid_t &gid,
                                     uint32_t serial_number)
{
    // Lays out the id at 0, the serial number at 8 and the used part of config from 12, so hdr
    // needs room for 12 bytes plus config_array_used_size.
    char *b = reinterpret_cast<char *>(hdr);
    memcpy(b, &gid, 8);
    memcpy(b + 8, &serial_number, 4);
    memcpy(b + 12, &config, config_array_used_size(config));
    record({"build_adapter_configuration_msg", gid, {}, static_cast<int>(serial_number)});
}

void send_adapter_configuration_msg(adapter_configuration_hdr *)
{
    record({"send_adapter_configuration_msg"});
}

int sizeof_adapter_configuration_msg(const char *hdr, int len)
{
    // last_node fills bytes 12 to 15, so a shorter message cannot be read that far.
    if (len < 16)
        return -1;
    int32_t last;
    memcpy(&last, hdr + 12, 4);
    // Bounding last keeps the size between 16 (last -1, no nodes) and 1296 (last 63); last 2 gives
    // 36 + 40 = 76.
    if (last < -1 || last > 63)
        return -1;
    return 36 + 20 * last;
}

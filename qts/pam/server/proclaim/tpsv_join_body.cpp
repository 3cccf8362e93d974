// The JOIN_REQUEST body: the joining group's used ids, then its configuration's used
// entries. The reader measures every count against the bytes received before it copies
// a byte, without arithmetic that could wrap.
#include <tpsv_proclaim.h>

#include <string.h>

size_t build_join_request_body(char *out, const GSid_array &group, const config_array *config)
{
    const size_t ids = GSid_array_used_size(group);
    memcpy(out, &group, ids);
    if (config == nullptr)
        return ids;
    const size_t entries = config_array_used_size(*config);
    memcpy(out + ids, config, entries);
    return ids + entries;
}

bool read_join_request_body(const char *body, int len, GSid_array &group, config_array &config)
{
    config.last_node = -1;
    if (body == nullptr || len < 4)
        return false;
    const size_t size = static_cast<size_t>(len);
    int32_t last_id = 0;
    memcpy(&last_id, body, 4);
    if (last_id < 0 || last_id >= TPSV_MAX_GROUP)
        return false;
    const size_t ids_end = 4 + 8 * (static_cast<size_t>(last_id) + 1);
    if (ids_end > size)
        return false;
    memcpy(&group, body, ids_end);
    if (ids_end == size)
        return true;
    if (size - ids_end < 4)
        return false;
    int32_t last_node = 0;
    memcpy(&last_node, body + ids_end, 4);
    if (last_node < -1 || last_node >= TPSV_MAX_CONFIG)
        return false;
    const size_t entries = 4 + 20 * static_cast<size_t>(last_node + 1);
    if (entries > size - ids_end)
        return false;
    memcpy(&config, body + ids_end, entries);
    return true;
}

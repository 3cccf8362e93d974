// Resource handles: the header word packs class id, flags and location; identity is the
// low half of the header and the 16-byte id, plus the location for fixed handles that
// carry no node id (those are told apart only by where they live).
#include <cu_rsrc_hndl.h>

namespace {

zt_uint32_t low_half(const zt_resource_handle_t *h) { return h->header & 0xFFFFu; }

bool location_matters(zt_uint32_t low)
{
    return (low & (CU_RSRC_FIXED | CU_RSRC_HAS_NODE_ID)) == CU_RSRC_FIXED;
}

int order(zt_uint32_t a, zt_uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

zt_uint64_t words(zt_uint32_t high, zt_uint32_t low)
{
    return (static_cast<zt_uint64_t>(high) << 32) | low;
}

} // namespace

extern "C" {

ZT_EXPORT int cu_rsrc_is_fixed_1(const zt_resource_handle_t *h)
{
    return (h->header & CU_RSRC_FIXED) != 0;
}

ZT_EXPORT int cu_rsrc_hndl_has_node_id_1(const zt_resource_handle_t *h)
{
    return (h->header & CU_RSRC_HAS_NODE_ID) != 0;
}

ZT_EXPORT zt_uint16_t cu_get_resource_location_1(const zt_resource_handle_t *h)
{
    return static_cast<zt_uint16_t>(h->header >> 16);
}

ZT_EXPORT void cu_set_resource_location_1(zt_resource_handle_t *h, zt_uint32_t location)
{
    h->header = (h->header & 0xFFFFu) | ((location & 0xFFFFu) << 16);
}

ZT_EXPORT zt_uint64_t cu_get_resource_node_id_1(const zt_resource_handle_t *h)
{
    return words(h->id.id1, h->id.id2);
}

ZT_EXPORT void cu_set_resource_node_id_1(zt_resource_handle_t *h, zt_uint64_t node_id)
{
    h->id.id1 = static_cast<zt_uint32_t>(node_id >> 32);
    h->id.id2 = static_cast<zt_uint32_t>(node_id);
}

ZT_EXPORT zt_uint64_t cu_get_resource_id_1(const zt_resource_handle_t *h)
{
    return cu_get_resource_node_id_1(h);
}

ZT_EXPORT zt_resource_id_t cu_get_resource_id_ext_1(const zt_resource_handle_t *h)
{
    return h->id;
}

ZT_EXPORT zt_resource_class_id_t cu_get_resource_class_id_1(const zt_resource_handle_t *h)
{
    return static_cast<zt_resource_class_id_t>(h->header & CU_RSRC_CLASS_MASK);
}

ZT_EXPORT zt_resource_handle_t cu_gen_resource_handle_1(zt_uint64_t id, zt_uint16_t location,
                                                         zt_resource_class_id_t class_id,
                                                         int fixed)
{
    zt_resource_handle_t h;
    h.header = (class_id & CU_RSRC_CLASS_MASK) | (fixed ? CU_RSRC_FIXED : 0u) |
               (static_cast<zt_uint32_t>(location) << 16);
    h.id.id1 = 0;
    h.id.id2 = 0;
    h.id.id3 = static_cast<zt_uint32_t>(id);
    h.id.id4 = static_cast<zt_uint32_t>(id >> 32);
    return h;
}

ZT_EXPORT zt_resource_handle_t cu_gen_resource_handle_ext_1(zt_resource_id_t id,
                                                             zt_uint16_t /*location*/,
                                                             zt_resource_class_id_t class_id,
                                                             int fixed)
{
    return cu_mk_resource_handle_1(id.id1, id.id2, id.id3, id.id4, class_id, fixed);
}

ZT_EXPORT zt_resource_handle_t cu_mk_resource_handle_1(zt_uint32_t id1, zt_uint32_t id2,
                                                        zt_uint32_t id3, zt_uint32_t id4,
                                                        zt_resource_class_id_t class_id,
                                                        int fixed)
{
    zt_resource_handle_t h;
    h.header = (CU_RSRC_ANY_LOCATION << 16) | (class_id & CU_RSRC_CLASS_MASK) |
               CU_RSRC_HAS_NODE_ID | (fixed ? CU_RSRC_FIXED : 0u);
    h.id = {id1, id2, id3, id4};
    return h;
}

ZT_EXPORT int cu_rsrcs_are_same_1(const zt_resource_handle_t *a, const zt_resource_handle_t *b)
{
    return cu_rsrc_hndl_cmp_1(a, b) == 0;
}

ZT_EXPORT int cu_rsrc_hndl_cmp_1(const zt_resource_handle_t *a, const zt_resource_handle_t *b)
{
    zt_uint32_t low = low_half(a);
    if (int c = order(low, low_half(b)))
        return c;
    if (location_matters(low))
        if (int c = order(a->header >> 16, b->header >> 16))
            return c;
    if (int c = order(a->id.id1, b->id.id1))
        return c;
    if (int c = order(a->id.id2, b->id.id2))
        return c;
    if (int c = order(a->id.id3, b->id.id3))
        return c;
    return order(a->id.id4, b->id.id4);
}

ZT_EXPORT zt_resource_handle_t cu_get_canon_hndl_1(const zt_resource_handle_t *h)
{
    zt_resource_handle_t c = *h;
    cu_set_resource_location_1(&c, CU_RSRC_ANY_LOCATION);
    return c;
}

} // extern "C"

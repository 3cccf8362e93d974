// Resource handles: the header bits of built handles (values worked out by hand from the
// bit layout), and the identity rules and order over a set of handles chosen to differ
// in one part at a time.
#include <cu_rsrc_hndl.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

zt_resource_handle_t handle(zt_uint32_t header, zt_uint32_t a, zt_uint32_t b, zt_uint32_t c,
                            zt_uint32_t d)
{
    return zt_resource_handle_t{header, {a, b, c, d}};
}

void expect_handle(const zt_resource_handle_t &h, zt_uint32_t header, zt_uint32_t a,
                   zt_uint32_t b, zt_uint32_t c, zt_uint32_t d)
{
    EXPECT_EQ(h.header, header);
    EXPECT_EQ(h.id.id1, a);
    EXPECT_EQ(h.id.id2, b);
    EXPECT_EQ(h.id.id3, c);
    EXPECT_EQ(h.id.id4, d);
}

TEST(ResourceHandle, BuiltHandlesHaveTheirHeaderBits)
{
    // The class id is cut to 13 bits (0x3234 -> 0x1234); the id's halves go to id3 (low)
    // and id4 (high).
    expect_handle(cu_gen_resource_handle_1(0x0000000100000002ULL, 5, 0x3234, 1), 0x00055234u, 0,
                  0, 2, 1);
    expect_handle(cu_gen_resource_handle_1(0xAABBCCDD11223344ULL, 0xFFFF, 0x1FFF, 0),
                  0xFFFF1FFFu, 0, 0, 0x11223344u, 0xAABBCCDDu);
    expect_handle(cu_mk_resource_handle_1(1, 2, 3, 4, 7, 1), 0xFFFF6007u, 1, 2, 3, 4);
    expect_handle(cu_mk_resource_handle_1(1, 2, 3, 4, 7, 0), 0xFFFF2007u, 1, 2, 3, 4);
    expect_handle(cu_mk_resource_handle_1(0, 0, 0, 0, 0xE001, 42), 0xFFFF6001u, 0, 0, 0, 0);
    // The location argument of the _ext form is not used.
    expect_handle(cu_gen_resource_handle_ext_1(zt_resource_id_t{9, 8, 7, 6}, 12, 3, 1),
                  0xFFFF6003u, 9, 8, 7, 6);
}

TEST(ResourceHandle, AccessorsTakeTheHandleApart)
{
    zt_resource_handle_t h = handle(0x12346ABCu, 0x01020304u, 0x05060708u, 9, 10);
    EXPECT_EQ(cu_get_resource_class_id_1(&h), 0x0ABC);
    EXPECT_EQ(cu_rsrc_is_fixed_1(&h), 1);
    EXPECT_EQ(cu_rsrc_hndl_has_node_id_1(&h), 1);
    EXPECT_EQ(cu_get_resource_location_1(&h), 0x1234);
    EXPECT_EQ(cu_get_resource_node_id_1(&h), 0x0102030405060708ULL);
    EXPECT_EQ(cu_get_resource_id_1(&h), 0x0102030405060708ULL);
    zt_resource_id_t id = cu_get_resource_id_ext_1(&h);
    EXPECT_EQ(id.id3, 9u);
    EXPECT_EQ(id.id4, 10u);

    zt_resource_handle_t plain = handle(0x00001ABCu, 0, 0, 0, 0);
    EXPECT_EQ(cu_rsrc_is_fixed_1(&plain), 0);
    EXPECT_EQ(cu_rsrc_hndl_has_node_id_1(&plain), 0);

    cu_set_resource_location_1(&h, 0xABCD5678u); // only the low 16 bits are stored
    expect_handle(h, 0x56786ABCu, 0x01020304u, 0x05060708u, 9, 10);
    cu_set_resource_node_id_1(&h, 0xFFEEDDCCBBAA9988ULL);
    expect_handle(h, 0x56786ABCu, 0xFFEEDDCCu, 0xBBAA9988u, 9, 10);

    // A handle built from a 64-bit id keeps it in id3:id4, so its node id is 0.
    zt_resource_handle_t g = cu_gen_resource_handle_1(0x0000000100000002ULL, 5, 1, 0);
    EXPECT_EQ(cu_get_resource_id_1(&g), 0u);

    zt_resource_handle_t c = cu_get_canon_hndl_1(&h);
    expect_handle(c, 0xFFFF6ABCu, 0xFFEEDDCCu, 0xBBAA9988u, 9, 10);
}

struct SameCase {
    zt_resource_handle_t a, b;
    bool same;
    const char *why;
};

TEST(ResourceHandle, SameResourceRule)
{
    const SameCase cases[] = {
        {handle(0x00056001u, 1, 2, 3, 4), handle(0x00096001u, 1, 2, 3, 4), true,
         "fixed with node id: location ignored"},
        {handle(0x00052001u, 1, 2, 3, 4), handle(0xFFFF2001u, 1, 2, 3, 4), true,
         "node id, not fixed: location ignored"},
        {handle(0x00050001u, 1, 2, 3, 4), handle(0x00090001u, 1, 2, 3, 4), true,
         "no flags: location ignored"},
        {handle(0x00054001u, 1, 2, 3, 4), handle(0x00094001u, 1, 2, 3, 4), false,
         "fixed without node id: location decides"},
        {handle(0x00054001u, 1, 2, 3, 4), handle(0x00054001u, 1, 2, 3, 4), true,
         "fixed without node id, same location"},
        {handle(0x00056001u, 1, 2, 3, 4), handle(0x00056002u, 1, 2, 3, 4), false, "class differs"},
        {handle(0x00056001u, 1, 2, 3, 4), handle(0x00054001u, 1, 2, 3, 4), false, "flags differ"},
        {handle(0x00056001u, 1, 2, 3, 4), handle(0x00056001u, 1, 2, 3, 5), false, "id4 differs"},
        {handle(0x00056001u, 1, 2, 3, 4), handle(0x00056001u, 0, 2, 3, 4), false, "id1 differs"},
    };
    for (const SameCase &c : cases) {
        EXPECT_EQ(cu_rsrcs_are_same_1(&c.a, &c.b), c.same ? 1 : 0) << c.why;
        EXPECT_EQ(cu_rsrcs_are_same_1(&c.b, &c.a), c.same ? 1 : 0) << c.why;
        EXPECT_EQ(cu_rsrc_hndl_cmp_1(&c.a, &c.b) == 0, c.same) << c.why;
        zt_resource_handle_t ca = cu_get_canon_hndl_1(&c.a);
        EXPECT_EQ(cu_get_resource_location_1(&ca), 0xFFFF) << c.why;
    }
}

TEST(ResourceHandle, OrderIsTotalAndUnsigned)
{
    // Listed in ascending order: low header half first, then the location for fixed
    // handles without node id, then id1..id4, every word compared unsigned.
    const std::vector<zt_resource_handle_t> ascending = {
        handle(0xFFFF0001u, 0xFFFFFFFFu, 0, 0, 0),
        handle(0x00000002u, 0, 0, 0, 0),
        handle(0x00002001u, 0, 0, 0, 0),
        handle(0x00002001u, 0, 0, 0, 0x80000000u),
        handle(0x00002001u, 0, 0, 1, 0),
        handle(0x00002001u, 0, 1, 0, 0),
        handle(0x00002001u, 0x80000000u, 0, 0, 0),
        handle(0x00014001u, 5, 0, 0, 0),
        handle(0x00024001u, 0, 0, 0, 0),
        handle(0x80004001u, 0, 0, 0, 0),
        handle(0x00006001u, 0, 0, 0, 0),
        handle(0x00008001u, 0, 0, 0, 0),
    };
    for (size_t i = 0; i < ascending.size(); ++i)
        for (size_t j = 0; j < ascending.size(); ++j) {
            int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(cu_rsrc_hndl_cmp_1(&ascending[i], &ascending[j]), expected)
                << "handles " << i << " and " << j;
        }
}

} // namespace

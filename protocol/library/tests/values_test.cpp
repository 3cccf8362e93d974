// Protocol values against an independent encoder (pmsg_values_ref.py, Python struct from
// the field list): every value type is sized and built byte for byte as the reference
// builds it, alone and as one record array; the message then turns back into the same
// client values, in place and packed. Failures of building come from hand-made values,
// with the codes and the progress that the callers rely on.
#include "pm_test_util.h"

#include <cu_iconv.h>

#include <malloc.h>

#include <climits>

using namespace pmtest;

namespace {

struct RefCase {
    std::string name, description;
    uint32_t size1, size3;
    Bytes slot, data;
};

struct Reference {
    std::vector<RefCase> cases;
    Bytes all_slots, all_data;
};

const Reference &reference()
{
    static Reference ref = [] {
        Reference r;
        std::string cmd = std::string(PM_PYTHON) + " " + PM_TEST_DIR + "/pmsg_values_ref.py";
        for (const auto &f : run_script(cmd)) {
            if (f[0] == "value" && f.size() == 7)
                r.cases.push_back({f[1], f[2], static_cast<uint32_t>(std::stoul(f[3])),
                                   static_cast<uint32_t>(std::stoul(f[4])), unhex(f[5]), unhex(f[6])});
            else if (f[0] == "all" && f.size() == 3)
                r.all_slots = unhex(f[1]), r.all_data = unhex(f[2]);
            else
                ADD_FAILURE() << "unexpected reference line " << f[0];
        }
        return r;
    }();
    return ref;
}

TEST(ProtocolValues, ReferenceTableIsComplete)
{
    const Reference &ref = reference();
    ASSERT_GE(ref.cases.size(), 30u);
    std::vector<bool> seen(ZT_DATA_TYPE_COUNT);
    ClientBuilder b;
    for (const RefCase &c : ref.cases)
        seen[b.parse(c.description).type] = true;
    for (int t = ZT_NONE; t <= ZT_DATA_TYPE_MAX; ++t)
        EXPECT_TRUE(seen[t]) << "no case of type " << t;
}

// Each value alone: sized at multipliers 1 and 3, built into a message of exactly its
// size, then read back in place and packed.
TEST(ProtocolValues, EachValueAsTheReferenceBuildsIt)
{
    for (const RefCase &c : reference().cases) {
        SCOPED_TRACE(c.name + ": " + c.description);
        ClientBuilder b;
        ClientBuilder::Value v = b.parse(c.description);

        uint32_t size = 99;
        ASSERT_EQ(zt_pmsg_size_conv_protocol_value_1(1, 0, v.type, &v.value, &size), 0);
        EXPECT_EQ(size, c.size1);
        ASSERT_EQ(zt_pmsg_size_conv_protocol_value_1(3, 0, v.type, &v.value, &size), 0);
        EXPECT_EQ(size, c.size3);

        Bytes msg(c.size1);
        zt_pmsg_value_t slot;
        memset(&slot, 0xAA, sizeof slot);
        uint32_t next = 0;
        ASSERT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, v.type, &v.value, &slot, msg.data(),
                                                      static_cast<uint32_t>(msg.size()), &next),
                  0);
        EXPECT_EQ(next, c.size1);
        EXPECT_EQ(hex(&slot, 8), hex(c.slot));
        EXPECT_EQ(hex(msg), hex(c.data));

        // Back to a client value whose pointers lie in the message.
        Bytes copy = msg;
        zt_value_t back;
        ASSERT_EQ(zt_pmsg_build_conv_client_value_1(nullptr, 0, v.type, &back, &slot, copy.data(),
                                                    static_cast<uint32_t>(copy.size())),
                  0);
        EXPECT_TRUE(same_value(v.type, v.value, back));
        if (cu_dtc_table_1[v.type] & CU_DTC_POINTER) {
            auto *p = reinterpret_cast<unsigned char *>(back.ptr_char);
            EXPECT_GE(p, copy.data());
            EXPECT_LT(p, copy.data() + copy.size());
        }
        zt_value_t kept = back;
        EXPECT_EQ(zt_pmsg_free_client_value_1(0, v.type, &back, copy.data(),
                                              static_cast<uint32_t>(copy.size())),
                  0);
        EXPECT_EQ(memcmp(&kept, &back, 8), 0) << "a pointer into the message was released";

        // Packed into one block that one free releases (ASan reports any leak).
        zt_value_t packed;
        ASSERT_EQ(zt_pmsg_build_conv_packed_client_value_1(nullptr, 0, v.type, &packed, &slot,
                                                           msg.data(),
                                                           static_cast<uint32_t>(msg.size())),
                  0);
        EXPECT_TRUE(same_value(v.type, v.value, packed));
        if (cu_dtc_table_1[v.type] & CU_DTC_POINTER) {
            // The packed form is the protocol form with pointers: as large, never larger.
            EXPECT_LE(malloc_usable_size(packed.ptr_char), c.size1 + 24);
            free(packed.ptr_char);
        }
    }
}

// Every case as one record array (type at 0, value at 8 of 16-byte records) into one
// message: the anchors follow the next free offset. Then the records are rebuilt in
// place from the slots written into the same records.
TEST(ProtocolValues, RecordArrayIntoOneMessage)
{
    const Reference &ref = reference();
    ClientBuilder b;
    std::vector<ClientBuilder::Value> values;
    for (const RefCase &c : ref.cases)
        values.push_back(b.parse(c.description));
    uint32_t n = static_cast<uint32_t>(values.size());
    Bytes records(16 * n);
    for (uint32_t i = 0; i < n; ++i) {
        memcpy(&records[16 * i], &values[i].type, 4);
        memcpy(&records[16 * i + 8], &values[i].value, 8);
    }

    uint32_t size = 0, done = 0;
    ASSERT_EQ(zt_pmsg_size_conv_protocol_values_1(1, 0, ZT_UNKNOWN, n, records.data(), 16, 8, 0, &size,
                                                  &done),
              0);
    EXPECT_EQ(done, n);
    ASSERT_EQ(size, ref.all_data.size());

    Bytes msg(size);
    Bytes slots(8 * n);
    uint32_t next = 0;
    ASSERT_EQ(zt_pmsg_build_conv_protocol_values_1(nullptr, 0, ZT_UNKNOWN, n, records.data(), 16, 8, 0,
                                                   slots.data(), 8, 0, msg.data(), size, &next, &done),
              0);
    EXPECT_EQ(done, n);
    EXPECT_EQ(next, size);
    EXPECT_EQ(hex(slots), hex(ref.all_slots));
    EXPECT_EQ(hex(msg), hex(ref.all_data));

    // In place: the records hold the slots where their values were.
    for (uint32_t i = 0; i < n; ++i)
        memcpy(&records[16 * i + 8], &slots[8 * i], 8);
    ASSERT_EQ(zt_pmsg_build_conv_client_values_1(nullptr, 0, ZT_UNKNOWN, n, records.data(), 16, 8,
                                                 records.data(), 16, 8, 0, msg.data(), size, &done),
              0);
    EXPECT_EQ(done, n);
    for (uint32_t i = 0; i < n; ++i) {
        zt_value_t v;
        memcpy(&v, &records[16 * i + 8], 8);
        EXPECT_TRUE(same_value(values[i].type, values[i].value, v)) << ref.cases[i].name;
    }
    Bytes before = records;
    EXPECT_EQ(zt_pmsg_free_client_values_1(0, ZT_UNKNOWN, n, records.data(), 16, 8, 0, msg.data(), size,
                                           &done),
              0);
    EXPECT_EQ(done, n);
    EXPECT_EQ(records, before) << "freeing values that lie in the message changed them";
}

TEST(ProtocolValues, NextFreeOffsetAndRoom)
{
    ClientBuilder b;
    auto v = b.parse("str:616263");
    zt_pmsg_value_t slot;
    Bytes msg(64, 0xEE);

    // Appended after what is there, padding zeroed.
    uint32_t next = 16;
    ASSERT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, v.type, &v.value, &slot, msg.data(), 64,
                                                  &next),
              0);
    EXPECT_EQ(next, 24u);
    EXPECT_EQ(slot.val_anchor.offset, 16u);
    EXPECT_EQ(slot.val_anchor.length, 8u);
    EXPECT_EQ(hex(&msg[16], 8), "6162630000000000");
    EXPECT_EQ(msg[15], 0xEE);
    EXPECT_EQ(msg[24], 0xEE);

    // Exactly enough room, one byte too little, and a next free offset beyond the size.
    next = 56;
    EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, v.type, &v.value, &slot, msg.data(), 64,
                                                  &next),
              0);
    next = 57;
    EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, v.type, &v.value, &slot, msg.data(), 64,
                                                  &next),
              ZT_PMSG_NO_ROOM);
    EXPECT_EQ(next, 57u);
    next = 65;
    EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, v.type, &v.value, &slot, msg.data(), 64,
                                                  &next),
              ZT_PMSG_FAILED);

    // The fixed part of structured data must fit before its elements are looked at.
    auto sd = b.parse("sd(i32:1,i32:2)");
    next = 32;
    EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, sd.type, &sd.value, &slot, msg.data(), 64,
                                                  &next),
              ZT_PMSG_NO_ROOM);
}

// Failures of sizing and building, with the failing record's index. Expected codes come
// from the library's table of codes.
TEST(ProtocolValues, RefusedClientValues)
{
    ClientBuilder b;
    struct Case {
        const char *why;
        std::vector<std::string> values; // one record each
        uint32_t type_override;          // 0: the parsed type
        int nested;
        int code;
        uint32_t failing;
    };
    const Case cases[] = {
        {"data type outside 1..22 at the top level", {"i32:1", "i32:2"}, 23, 0, 1, 0},
        {"the same inside structured data", {"i32:1"}, 23, 1, 4, 0},
        {"data type 0 per record", {"i32:1"}, 0xFFFF, 0, 1, 0},
        {"structured data holding structured data", {"i32:1", "sd(i32:1,sd(i32:2))"}, 0, 0, 4, 1},
        {"structured data holding a structured byte string", {"sd(sbs:)"}, 0, 0, 4, 0},
        {"structured data holding ZT_NONE", {"sd(i32:1,none)"}, 0, 0, 4, 0},
        {"structured data holding a structured data array", {"sd(a22())"}, 0, 0, 4, 0},
        {"nested structured data", {"sd(i32:1)"}, 0, 1, 4, 0},
        {"nested ZT_NONE", {"none"}, 0, 1, 4, 0},
        {"nested structured data array", {"a22()"}, 0, 1, 4, 0},
        {"structured byte string inside structured data", {"sbs:00"}, 0, 1, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        uint32_t n = static_cast<uint32_t>(c.values.size());
        Bytes records(16 * n);
        for (uint32_t i = 0; i < n; ++i) {
            auto v = b.parse(c.values[i]);
            uint32_t t = c.type_override == 0xFFFF ? 0u
                         : c.type_override != 0 ? c.type_override
                                                : static_cast<uint32_t>(v.type);
            memcpy(&records[16 * i], &t, 4);
            memcpy(&records[16 * i + 8], &v.value, 8);
        }
        uint32_t size = 77, done = 77;
        EXPECT_EQ(zt_pmsg_size_conv_protocol_values_1(1, c.nested, ZT_UNKNOWN, n, records.data(), 16, 8, 0,
                                                      &size, &done),
                  c.code);
        EXPECT_EQ(done, c.failing);
        Bytes msg(4096), slots(8 * n);
        uint32_t next = 0;
        EXPECT_EQ(zt_pmsg_build_conv_protocol_values_1(nullptr, c.nested, ZT_UNKNOWN, n, records.data(), 16,
                                                       8, 0, slots.data(), 8, 0, msg.data(), 4096, &next,
                                                       &done),
                  c.code);
        EXPECT_EQ(done, c.failing);
    }

    // A null pointer and a negative structured byte string: 2 and 3, sized and built.
    zt_value_t null_value;
    null_value.ptr_char = nullptr;
    zt_sbs_t negative = {-1, {0}};
    zt_value_t neg;
    neg.ptr_sbs = &negative;
    uint32_t size, next = 0;
    zt_pmsg_value_t slot;
    Bytes msg(64);
    for (zt_data_type_t t : {ZT_CHAR_PTR, ZT_BINARY_PTR, ZT_SD_PTR, ZT_INT32_ARRAY}) {
        EXPECT_EQ(zt_pmsg_size_conv_protocol_value_1(1, 0, t, &null_value, &size), 2) << t;
        EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, t, &null_value, &slot, msg.data(), 64,
                                                      &next),
                  2)
            << t;
    }
    EXPECT_EQ(zt_pmsg_size_conv_protocol_value_1(1, 0, ZT_SBS_PTR, &neg, &size), 3);
    EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, ZT_SBS_PTR, &neg, &slot, msg.data(), 64,
                                                  &next),
              3);
    // Data type 0 given to a single-value function.
    EXPECT_EQ(zt_pmsg_size_conv_protocol_value_1(1, 0, ZT_UNKNOWN, &null_value, &size), 1);
    EXPECT_EQ(zt_pmsg_size_conv_protocol_value_1(1, 1, ZT_UNKNOWN, &null_value, &size), 4);
    EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, ZT_UNKNOWN, &null_value, &slot, msg.data(),
                                                  64, &next),
              1);
}

// Sizing stops at the first failure and still reports the total reached before it.
TEST(ProtocolValues, SizingReportsProgress)
{
    ClientBuilder b;
    std::vector<std::string> texts = {"str:6162636465666768", "bin:0102030405", "str:", "sd(sd())", "str:62"};
    Bytes records(16 * texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        auto v = b.parse(texts[i]);
        memcpy(&records[16 * i], &v.type, 4);
        memcpy(&records[16 * i + 8], &v.value, 8);
    }
    uint32_t size = 0, done = 0;
    EXPECT_EQ(zt_pmsg_size_conv_protocol_values_1(1, 0, ZT_UNKNOWN, 5, records.data(), 16, 8, 0, &size,
                                                  &done),
              4);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(size, 16u + 16u + 8u);
    // Multiplier 0 counts as 1 (else the 8 characters would be sized as none).
    EXPECT_EQ(zt_pmsg_size_conv_protocol_values_1(0, 0, ZT_UNKNOWN, 3, records.data(), 16, 8, 0, &size,
                                                  &done),
              0);
    EXPECT_EQ(size, 40u);
}

TEST(ProtocolValues, NullStructuredData)
{
    zt_pmsg_value_t slot;
    Bytes msg(16);
    uint32_t next = 0, size = 5;
    EXPECT_EQ(zt_pmsg_size_conv_protocol_sd_1(1, nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(zt_pmsg_build_conv_protocol_sd_1(nullptr, nullptr, &slot, msg.data(), 16, &next), 0);
    EXPECT_EQ(slot.val_anchor.offset, 0xFFFFFFFFu);
    EXPECT_EQ(slot.val_anchor.length, 0u);
    EXPECT_EQ(next, 0u);

    zt_value_t null_sd;
    null_sd.ptr_sd = nullptr;
    EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, ZT_SD_PTR, &null_sd, &slot, msg.data(), 16,
                                                  &next),
              ZT_PMSG_NULL_POINTER);

    zt_pmsg_value_t none;
    none.val_anchor = {0xFFFFFFFFu, 0};
    zt_structured_data_t *sd = reinterpret_cast<zt_structured_data_t *>(&msg);
    EXPECT_EQ(zt_pmsg_build_conv_client_sd_1(nullptr, &sd, &none, msg.data(), 16), 0);
    EXPECT_EQ(sd, nullptr);
    sd = reinterpret_cast<zt_structured_data_t *>(&msg);
    EXPECT_EQ(zt_pmsg_build_conv_packed_client_sd_1(nullptr, &sd, &none, msg.data(), 16), 0);
    EXPECT_EQ(sd, nullptr);
    EXPECT_EQ(zt_pmsg_free_client_sd_1(&sd, msg.data(), 16), 0);
    // The same anchor through the value functions is a null pointer: 2.
    zt_value_t v;
    EXPECT_EQ(zt_pmsg_build_conv_client_value_1(nullptr, 0, ZT_SD_PTR, &v, &none, msg.data(), 16),
              ZT_PMSG_NULL_POINTER);
}

TEST(ProtocolValues, CompatibilityConstants)
{
    EXPECT_EQ(zt_pmsg_value_compat, 1);
    EXPECT_EQ(zt_pmsg_binary_compat, 1);
    EXPECT_EQ(zt_pmsg_sbs_compat, 1);
    EXPECT_EQ(zt_pmsg_sd_compat, 1);
    EXPECT_EQ(zt_pmsg_array_compat, 1);
    EXPECT_EQ(zt_pmsg_client_values_built_conv_without_alloc_1(0), 1);
    EXPECT_EQ(zt_pmsg_client_values_built_conv_without_alloc_1(1), 0);
}

} // namespace

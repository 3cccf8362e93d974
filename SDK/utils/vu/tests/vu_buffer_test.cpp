// Update buffers as bytes: records compared with layouts built by hand from the field
// lists, the independent Python reader walking real buffers, every value type through
// pack and decode, changes that do not fit the 16-bit fields, and a table of damaged
// buffers that the apply reader refuses before it writes anything.
#include <string.h>
#include <time.h>

#include "vu_internal.h"
#include "vu_test_util.h"

using namespace vutest;

namespace {

// Little-endian bytes built field by field, as the layout lists them.
struct Bytes {
    // Plain string storage, so a finished layout can be compared with a slice of a real buffer in
    // a single EXPECT. Each method returns the object, so one record reads as one chain of fields.
    std::string b;
    Bytes &u8(uint8_t v) { b.push_back(static_cast<char>(v)); return *this; }
    // Wider fields are built from narrower ones, low part first: u32(0x01020304) ends up as the
    // bytes 04 03 02 01. Buffers are written in host order, so comparisons with these bytes hold
    // on a little-endian host.
    Bytes &u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes &u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes &u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Bytes &text(const char *s, size_t n) { b.append(s, n); return *this; }
    Bytes &zeros(size_t n) { b.append(n, '\0'); return *this; }
};

// memcpy instead of a cast, because a field inside the copied buffer need not sit at an address
// aligned for its type.
uint32_t u32at(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }
uint64_t u64at(const uint8_t *p) { uint64_t v; memcpy(&v, p, 8); return v; }

// A context over one file object (id 1) and one table object (id 2); recording needs
// no registry.
class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file path takes the directory as its "%s", while the table name has no conversion
        // and stays as written. The tree handle is 0, and the fresh directory has no version file,
        // so both objects start at version 0.
        vu_object_t objects[] = {{VU_OBJ_FILE, 1, "%s/obj"}, {VU_OBJ_TABLE, 2, "/vu/people"}};
        ASSERT_EQ(vu_init_1(objects, 2, "%s/versions", 0, &h, dir.path().c_str()), 0) << errorText();
    }
    // Also runs when SetUp fails; h is then NULL, which vu_term_1 accepts.
    void TearDown() override { vu_term_1(h); }
    std::string updates()
    {
        // The buffer belongs to the context and lasts only until the next recording, clearing or
        // getting call, so its bytes are copied out. A NULL buffer becomes the empty string, which
        // the tests use to mean that nothing is pending.
        void *buf = nullptr;
        zt_uint32_t len = 0;
        EXPECT_EQ(vu_get_updates_1(h, &buf, &len), 0);
        return buf ? std::string(static_cast<char *>(buf), len) : std::string();
    }
    // The reader's JSON lines, one per record.
    std::vector<std::string> readByPython(const std::string &bytes)
    {
        writeFile(dir / "buffer", bytes);
        std::vector<std::string> out;
        std::string text = pythonReader(dir / "buffer");
        size_t at = 0;
        // Splits at newlines. A final newline adds no empty entry, and a last line without one is
        // still kept, because substr stops at the end of the text.
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            out.push_back(text.substr(at, nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return out;
    }
    TempDir dir;
    vu_handle_t h = nullptr;
};

TEST_F(Recording, NothingRecordedGivesNoBuffer)
{
    // Starts with a non-null pointer and a non-zero length, so the test passes only if the call
    // really writes NULL and 0.
    void *buf = &buf;
    zt_uint32_t len = 7;
    EXPECT_EQ(vu_get_updates_1(h, &buf, &len), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
}

TEST_F(Recording, OneAddRowMatchesTheLayoutByHand)
{
    zt_value_t a{}, b{};
    a.val_int32 = 1;
    b.val_int32 = -2;
    char *names[] = {const_cast<char *>("a"), const_cast<char *>("b")};
    zt_value_t *values[] = {&a, &b};
    zt_data_type_t types[] = {ZT_INT32, ZT_INT32};
    ASSERT_EQ(vu_add_row_1(h, 2, names, values, types, 2, nullptr), 0);
    // The version takes its low 32 bits from the clock, so the call is bracketed by two readings
    // instead of being compared with one exact second.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    std::string got = updates();
    const uint32_t after = static_cast<uint32_t>(time(nullptr));
    // 8 bytes of buffer header, 48 for the add-row record and 40 for the version header.
    ASSERT_EQ(got.size(), 96u);

    Bytes want;
    want.u32(96).u8(0).u8(1).zeros(2);
    // kind 3: header, names block (2 columns, 1 row, names area 4), values part of 12
    want.u32(48).u32(3).u32(2).u32(0);
    // Names block of 20 bytes: 8 of counts, two 4-byte column entries, 4 of names. Name offsets
    // count from the start of the block, so "a" is at 8 + 2 * 4 = 16 and "b" at 18.
    want.u16(2).u16(1).u16(4).zeros(2).u16(16).u16(ZT_INT32).u16(18).u16(ZT_INT32).text("a\0b\0", 4);
    // The values part counts its own length word: 4 + 4 + 4 = 12. The last word is -2 in two's
    // complement. With the 16-byte header and the names block, the record comes to 16 + 20 + 12 =
    // 48.
    want.u32(12).u32(1).u32(0xFFFFFFFEu);
    // Only the first 56 bytes are fixed; the version header after them holds the time and is
    // checked field by field.
    ASSERT_EQ(got.substr(0, 56), want.b);
    // The version header: 40 bytes for one object, versions 1:t.
    auto *v = reinterpret_cast<const uint8_t *>(got.data()) + 56;
    EXPECT_EQ(u32at(v), 40u);
    EXPECT_EQ(u32at(v + 4), 7u);
    EXPECT_EQ(u32at(v + 8), 0u);
    const uint64_t set = u64at(v + 16);
    // The set was never updated, so the upper half goes from 0 to 1.
    EXPECT_EQ(set >> 32, 1u);
    EXPECT_GE(static_cast<uint32_t>(set), before);
    EXPECT_LE(static_cast<uint32_t>(set), after);
    EXPECT_EQ(u32at(v + 24), 1u);
    EXPECT_EQ(u32at(v + 28), 2u);
    // The changed object gets the same version as the set, so a single update carries a single
    // number.
    EXPECT_EQ(u64at(v + 32), set);

    // Asked again without clearing: the same changes under a new header.
    EXPECT_EQ(updates().substr(0, 56), want.b);
    EXPECT_EQ(vu_clear_updates_1(h), 0);
    EXPECT_EQ(updates(), "");
}

TEST_F(Recording, EmptyStringsAndNullSelectionsBySizingRule)
{
    // "" and NULL both pack as a 32-bit 0; the rule sizes "" at 8 and NULL at 4.
    zt_value_t empty{}, none{};
    // Only this pointer is set. The zero-initialised `none` keeps a NULL pointer, which makes the
    // second column the NULL string.
    empty.ptr_char = const_cast<char *>("");
    char *names[] = {const_cast<char *>("s"), const_cast<char *>("t")};
    zt_value_t *values[] = {&empty, &none};
    zt_data_type_t types[] = {ZT_CHAR_PTR, ZT_CHAR_PTR};
    ASSERT_EQ(vu_add_row_1(h, 2, names, values, types, 2, nullptr), 0);
    ASSERT_EQ(vu_delete_rows_1(h, 2, nullptr, nullptr), 0);
    std::string got = updates();
    auto *p = reinterpret_cast<const uint8_t *>(got.data());
    // Record 1 at 8: 16 header + names block 8 + 8 + 4 = 36, values part at 44.
    EXPECT_EQ(u32at(p + 8 + 36), 4u + 8u + 4u);
    // Both values read as 0, so "" and NULL cannot be told apart in the buffer.
    EXPECT_EQ(u32at(p + 8 + 40), 0u);
    EXPECT_EQ(u32at(p + 8 + 44), 0u);
    // The rule reserved 12 bytes for the two values but packing used 8. The 4 bytes left over must
    // be zero and still count in the record length: 16 + 20 + 16 = 52.
    for (int i = 48; i < 52; ++i)
        EXPECT_EQ(p[8 + i], 0) << "slack byte " << i;
    const uint32_t first = u32at(p + 8);
    EXPECT_EQ(first, 52u);
    // The empty selection: record length 20 + L with L = 0.
    EXPECT_EQ(u32at(p + 8 + first), 20u);
    EXPECT_EQ(u32at(p + 8 + first + 4), 6u);
}

TEST_F(Recording, ThePythonReaderWalksEveryKind)
{
    writeFile(dir / "contents", std::string("\x01\x02\x03", 3));
    // One saved element, attached to the first change only. It must come back with record 1 as a
    // type and value pair.
    zt_structured_data_t saved{};
    saved.element_count = 1;
    saved.elements[0].data_type = ZT_UINT32;
    saved.elements[0].value.val_uint32 = 77;
    PersonRow r1(1, "ann", 10), r2(2, "bob", 20), r3(3, "", 30);
    ASSERT_EQ(vu_add_row_1(h, 2, r1.names, r1.values, r1.types, 3, &saved), 0);
    ASSERT_EQ(vu_add_row_1(h, 2, r2.names, r2.values, r2.types, 3, nullptr), 0);
    ASSERT_EQ(vu_add_row_1(h, 2, r3.names, r3.values, r3.types, 3, nullptr), 0);
    zt_value_t key{}, n{};
    key.val_uint64 = 2;
    n.val_int32 = 21;
    char *nname[] = {const_cast<char *>("n")};
    zt_value_t *nval[] = {&n};
    zt_data_type_t ntype[] = {ZT_INT32};
    ASSERT_EQ(vu_set_fields_by_key_1(h, 2, key, ZT_UINT64, nname, nval, ntype, 1, nullptr), 0);
    ASSERT_EQ(vu_set_fields_by_index_1(h, 2, 0, nname, nval, ntype, 1, nullptr), 0);
    ASSERT_EQ(vu_delete_rows_1(h, 2, "k == 3", nullptr), 0);
    ASSERT_EQ(vu_replace_file_1(h, 1, (dir / "contents").c_str(), nullptr), 0);
    std::string got = updates();

    auto recs = readByPython(got);
    // One line for the buffer header, seven for the changes in recording order, one for the
    // version header and one for the end. The indexes passed to has() below follow this order.
    ASSERT_EQ(recs.size(), 10u) << pythonReader(dir / "buffer");
    auto has = [&](size_t i, const std::string &part) {
        EXPECT_NE(recs[i].find(part), std::string::npos) << recs[i] << " lacks " << part;
    };
    has(0, "\"total\": " + std::to_string(got.size()));
    has(0, "\"b4\": 0, \"b5\": 1");
    has(1, "\"kind\": 3");
    // Packed size of the saved data: 4 for the count, 4 for the element's type and 4 for its
    // 32-bit value.
    has(1, "\"L\": 12");
    has(1, "\"saved\": {\"sd\": [[3, 77]]}");
    has(1, "\"values\": [1, \"ann\", 10]");
    has(1, "\"columns\": [[\"k\", 5], [\"name\", 8], [\"n\", 2]]");
    has(3, "\"values\": [3, \"\", 30]");
    has(4, "\"kind\": 4");
    // The key travels with its type: 5 is the number also shown for the uint64 column k, and 2 is
    // the key's value.
    has(4, "\"key\": [5, 2]");
    has(5, "\"index\": 0");
    has(6, "\"selection\": \"k == 3\"");
    has(7, "\"kind\": 1");
    has(7, "\"contents\": \"010203\"");
    has(7, "\"length\": 28");
    // Two objects changed: a version header of 28 + 12 * 2 bytes, the file first (image order).
    has(8, "\"kind\": 7");
    has(8, "\"length\": 52");
    has(8, "\"versions\": [[1, ");
    has(8, "], [2, ");
    // The reader must finish exactly at the buffer's length, so no stray bytes follow the version
    // header.
    has(9, "\"end\": " + std::to_string(got.size()));
}

TEST_F(Recording, WrongObjectsAndUnfitChangesLeaveTheBufferAlone)
{
    PersonRow r(1, "x", 1);
    // Id 1 exists but is a file, and id 9 below does not exist; both give the same error number.
    EXPECT_EQ(vu_add_row_1(h, 1, r.names, r.values, r.types, 3, nullptr), VU_E_OBJECT);
    EXPECT_NE(errorText().find("2641-201"), std::string::npos);
    EXPECT_EQ(vu_add_row_1(h, 9, r.names, r.values, r.types, 3, nullptr), VU_E_OBJECT);
    EXPECT_EQ(vu_replace_file_1(h, 2, "/dev/null", nullptr), VU_E_OBJECT);
    EXPECT_EQ(vu_add_row_1(nullptr, 2, r.names, r.values, r.types, 3, nullptr), VU_E_HANDLE);
    // The contents file is opened when the change is recorded, so a missing one fails here and not
    // at apply. Error 2 is ENOENT.
    EXPECT_EQ(vu_replace_file_1(h, 1, (dir / "missing").c_str(), nullptr), VU_E_OPEN);
    EXPECT_NE(errorText().find("2641-205 Error 2 was returned from open() for file"), std::string::npos);

    // 65536 columns: refused, not cut to 16 bits.
    const uint32_t many = 65536;
    // All vectors get their full size up front. The name pointers point into the strings, and
    // growing the vector later could move them.
    std::vector<std::string> text(many);
    std::vector<char *> names(many);
    std::vector<zt_value_t> values(many);
    std::vector<zt_value_t *> pointers(many);
    std::vector<zt_data_type_t> types(many, ZT_INT32);
    for (uint32_t j = 0; j < many; ++j) {
        // The column count 65536 would become 0 if cut to 16 bits, and the record would look like
        // one without columns.
        text[j] = "c";
        names[j] = text[j].data();
        pointers[j] = &values[j];
    }
    EXPECT_EQ(vu_add_row_1(h, 2, names.data(), pointers.data(), types.data(), many, nullptr), VU_E_REGISTRY);
    // Names past the 16-bit offsets: 3000 names of 30 bytes.
    std::vector<std::string> long_names(3000, std::string(29, 'n'));
    std::vector<char *> lnames(3000);
    for (size_t j = 0; j < 3000; ++j)
        lnames[j] = long_names[j].data();
    // The names alone take 3000 * 30 = 90000 bytes, more than a 16-bit offset can reach, although
    // 3000 columns is an acceptable count. The values and types are the first 3000 of the arrays
    // above.
    EXPECT_EQ(vu_add_row_1(h, 2, lnames.data(), pointers.data(), types.data(), 3000, nullptr), VU_E_REGISTRY);
    // Structured data inside structured data.
    zt_structured_data_t inner{}, outer{};
    outer.element_count = 1;
    outer.elements[0].data_type = ZT_SD_PTR;
    outer.elements[0].value.ptr_sd = &inner;
    EXPECT_EQ(vu_delete_rows_1(h, 2, "", &outer), VU_E_REGISTRY);
    // Checked once after all the refusals: had any of them left part of a record behind, this
    // buffer would not be empty.
    EXPECT_EQ(updates(), "");
}

// ---- Pack and decode -------------------------------------------------------------------

struct Packed {
    std::vector<uint8_t> bytes;
    // Size given by the sizing rule, an upper bound for bytes.size(); the two may differ, as they
    // do for "".
    uint64_t rule;
};

Packed packOne(zt_data_type_t type, const zt_value_t &v)
{
    zt::vu::Writer w;
    zt::vu::pack_value(w, type, v);
    bool nested = false;
    return {w.bytes, zt::vu::value_size(type, v, &nested)};
}

TEST(Codec, EveryTypeRoundTripsAndFitsItsRuleSize)
{
    // 4 bytes for the length and 4 for the data. The same block serves as a value of its own and
    // as an element of the structured data, so it is freed only after the last case.
    zt_binary_t *bin = static_cast<zt_binary_t *>(malloc(8));
    bin->length = 4;
    memcpy(bin->data, "\x00\xff\x10\x20", 4);
    zt_resource_handle_t handle{0x1234, {1, 2, 3, 4}};
    // These types end in an element array that runs past the declared struct, so the storage is a
    // raw byte array: 8 bytes up to the first element, then 8 per value. Structured data needs 16
    // per element, since each carries its type too.
    alignas(8) uint8_t array_bytes[8 + 3 * 8];
    auto *ints = reinterpret_cast<zt_array_t *>(array_bytes);
    ints->element_count = 3;
    ints->elements[0].val_int64 = -1;
    ints->elements[1].val_int64 = 1LL << 40;
    ints->elements[2].val_int64 = 7;
    alignas(8) uint8_t str_bytes[8 + 3 * 8];
    auto *strs = reinterpret_cast<zt_array_t *>(str_bytes);
    strs->element_count = 3;
    strs->elements[0].ptr_char = const_cast<char *>("abc");
    strs->elements[1].ptr_char = nullptr;
    strs->elements[2].ptr_char = const_cast<char *>("defgh");
    alignas(8) uint8_t sd_bytes[8 + 2 * 16];
    auto *sd = reinterpret_cast<zt_structured_data_t *>(sd_bytes);
    sd->element_count = 2;
    sd->elements[0].data_type = ZT_CHAR_PTR;
    sd->elements[0].value.ptr_char = const_cast<char *>("in sd");
    sd->elements[1].data_type = ZT_BINARY_PTR;
    sd->elements[1].value.ptr_binary = bin;

    struct Case {
        zt_data_type_t type;
        zt_value_t value;
        uint64_t rule; // by the sizing rule, worked out by hand
        std::string check;
    };
    zt_value_t v32{}, v64{}, text{}, vbin{}, vh{}, va{}, vs{}, vsd{}, vnull{};
    v32.val_int32 = -5;
    v64.val_float64 = 2.5;
    text.ptr_char = const_cast<char *>("hello");
    vbin.ptr_binary = bin;
    vh.ptr_rsrc_handle = &handle;
    va.ptr_array = ints;
    vs.ptr_array = strs;
    vsd.ptr_sd = sd;
    std::vector<Case> cases = {
        {ZT_INT32, v32, 4, "int32"},
        {ZT_FLOAT64, v64, 8, "float64"},
        {ZT_CHAR_PTR, text, 4 + 8, "string of 5"},
        {ZT_CHAR_PTR, vnull, 4, "NULL string"},
        {ZT_BINARY_PTR, vbin, 12, "4-byte binary: m + 8 rounded down"},
        {ZT_BINARY_PTR, vnull, 4, "NULL binary"},
        {ZT_RSRC_HANDLE_PTR, vh, 20, "handle"},
        {ZT_INT64_ARRAY, va, 4 + 24, "three int64"},
        {ZT_CHAR_PTR_ARRAY, vs, 4 + (4 + 4) + 4 + (4 + 8), "strings with a NULL"},
        {ZT_SD_PTR, vsd, 4 + (4 + 4 + 8) + (4 + 12), "sd of a string and a binary"},
        {ZT_SD_PTR, vnull, 4, "NULL sd"},
        {ZT_SBS_PTR, text, 0, "structured byte strings pack nothing"},
    };
    for (const Case &c : cases) {
        Packed p = packOne(c.type, c.value);
        EXPECT_EQ(p.rule, c.rule) << c.check;
        // At most, not equal: space is reserved by the rule, so a value packing to more would
        // overrun its record, while one packing to less only leaves slack.
        EXPECT_LE(p.bytes.size(), p.rule) << c.check;
        // Whole 32-bit words keep the next packed value on a 4-byte boundary.
        EXPECT_EQ(p.bytes.size() % 4, 0u) << c.check;
        // The reader gets exactly the packed bytes, so left() being 0 below shows that decoding
        // consumes just what packing wrote.
        zt::vu::Reader r(p.bytes.data(), p.bytes.size());
        zt::vu::Owned owned;
        zt::vu::DecodeError err;
        zt_value_t out{};
        ASSERT_TRUE(zt::vu::unpack_value(r, c.type, out, owned, err, false)) << c.check;
        EXPECT_EQ(r.left(), 0u) << c.check;
        switch (c.type) {
        case ZT_INT32: EXPECT_EQ(out.val_int32, -5); break;
        case ZT_FLOAT64: EXPECT_EQ(out.val_float64, 2.5); break;
        // NULL does not survive the trip: it packs as length 0 and comes back as "". A NULL binary
        // likewise returns as a block of length 0, and a NULL string inside an array as "".
        case ZT_CHAR_PTR: EXPECT_STREQ(out.ptr_char, c.value.ptr_char ? "hello" : ""); break;
        case ZT_BINARY_PTR:
            ASSERT_NE(out.ptr_binary, nullptr);
            EXPECT_EQ(out.ptr_binary->length, c.value.ptr_binary ? 4u : 0u);
            if (c.value.ptr_binary) {
                EXPECT_EQ(memcmp(out.ptr_binary->data, "\x00\xff\x10\x20", 4), 0);
            }
            break;
        case ZT_RSRC_HANDLE_PTR: EXPECT_EQ(memcmp(out.ptr_rsrc_handle, &handle, 20), 0); break;
        case ZT_INT64_ARRAY:
            ASSERT_EQ(out.ptr_array->element_count, 3u);
            EXPECT_EQ(out.ptr_array->elements[1].val_int64, 1LL << 40);
            break;
        case ZT_CHAR_PTR_ARRAY:
            ASSERT_EQ(out.ptr_array->element_count, 3u);
            EXPECT_STREQ(out.ptr_array->elements[0].ptr_char, "abc");
            EXPECT_STREQ(out.ptr_array->elements[1].ptr_char, "");
            EXPECT_STREQ(out.ptr_array->elements[2].ptr_char, "defgh");
            break;
        case ZT_SD_PTR:
            // Even a NULL input decodes to a non-null pointer, so the elements are compared only
            // when the case had some.
            ASSERT_NE(out.ptr_sd, nullptr);
            if (c.value.ptr_sd) {
                ASSERT_EQ(out.ptr_sd->element_count, 2u);
                EXPECT_STREQ(out.ptr_sd->elements[0].value.ptr_char, "in sd");
                EXPECT_EQ(out.ptr_sd->elements[1].value.ptr_binary->length, 4u);
            }
            break;
        default: break;
        }
    }
    free(bin);
}

// ---- Damaged buffers -------------------------------------------------------------------

// A well-formed buffer of one add-row record (two int32 columns) and a version header,
// with offsets of its parts for the cases to break.
struct Sample {
    // Words rather than bytes, so the buffer handed to parse_buffer is aligned for 32-bit fields.
    std::vector<uint32_t> words;
    // Each offset is the previous one plus the size of the part between: 8 + 16 of record header =
    // 24, + 20 of names block = 44, + 12 of values = 56.
    static constexpr size_t kRecord = 8, kNames = 24, kValues = 44, kVersion = 56;
    Sample()
    {
        Bytes b;
        b.u32(96).u8(0).u8(1).zeros(2);
        b.u32(48).u32(3).u32(2).u32(0);
        b.u16(2).u16(1).u16(4).zeros(2).u16(16).u16(ZT_INT32).u16(18).u16(ZT_INT32).text("a\0b\0", 4);
        b.u32(12).u32(1).u32(2);
        // Version record: 16 bytes of header, the 8-byte set version, a count of 1, then one id
        // with its version, 40 in all. The count is therefore at kVersion + 24.
        b.u32(40).u32(7).u32(0).u32(0).u64((1ull << 32) | 5).u32(1).u32(2).u64((1ull << 32) | 5);
        words.resize(b.b.size() / 4);
        memcpy(words.data(), b.b.data(), b.b.size());
    }
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(words.data()); }
    void put32(size_t at, uint32_t v) { memcpy(bytes() + at, &v, 4); }
    void put16(size_t at, uint16_t v) { memcpy(bytes() + at, &v, 2); }
};

TEST(ApplyReader, DamagedBuffersAreRefusedWhole)
{
    struct Case {
        const char *why;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*damage)(Sample &);
    };
    // Each case breaks one rule and leaves the rest of the sample intact. Saved length 48 fails
    // because only 32 bytes follow the header of a 48-byte record. Values length 16 fails because
    // the part starts at byte 36 of the record and 36 + 16 = 52. Values length 8 holds the first
    // integer but not the second. At kNames, +4 is the size of the names area, +8 the first
    // column's name offset and +10 its type.
    const Case cases[] = {
        {"record length 0", [](Sample &s) { s.put32(Sample::kRecord, 0); }},
        {"record under 16 bytes", [](Sample &s) { s.put32(Sample::kRecord, 12); }},
        {"record past the total", [](Sample &s) { s.put32(Sample::kRecord, 1000); }},
        {"total cuts a record", [](Sample &s) { s.put32(0, 60); }},
        {"saved values past the record", [](Sample &s) { s.put32(Sample::kRecord + 12, 48); }},
        {"name offset outside the names area", [](Sample &s) { s.put16(Sample::kNames + 8, 40); }},
        {"name offset inside the column table", [](Sample &s) { s.put16(Sample::kNames + 8, 4); }},
        {"names area past the record", [](Sample &s) { s.put16(Sample::kNames + 4, 400); }},
        {"values part length 0", [](Sample &s) { s.put32(Sample::kValues, 0); }},
        {"values part past the record", [](Sample &s) { s.put32(Sample::kValues, 16); }},
        {"a value past its values part", [](Sample &s) { s.put32(Sample::kValues, 8); }},
        {"column type beyond the data types", [](Sample &s) { s.put16(Sample::kNames + 10, 1794); }},
        {"version list past its record", [](Sample &s) { s.put32(Sample::kVersion + 24, 2); }},
        {"string longer than its values part",
         [](Sample &s) {
             // With the type changed to string, the first value word is read as a length: 100
             // bytes claimed in a part of 12.
             s.put16(Sample::kNames + 10, ZT_CHAR_PTR);
             s.put32(Sample::kValues + 4, 100);
         }},
        {"array count beyond the bytes",
         [](Sample &s) {
             s.put16(Sample::kNames + 10, ZT_INT32_ARRAY);
             // Chosen so that count * 4 is 2 to the 32nd, which wraps to 0 in 32-bit arithmetic; a
             // bound computed that way would let the count through.
             s.put32(Sample::kValues + 4, 0x40000000);
         }},
    };
    {
        // The undamaged sample has to parse first, otherwise the cases below could be refused for
        // a reason other than their damage.
        Sample good;
        std::vector<std::unique_ptr<zt::vu::Change>> changes;
        zt::vu::DecodeError err;
        ASSERT_TRUE(zt::vu::parse_buffer(good.bytes(), changes, err));
        // The version header is returned as a change too, after the add-row record.
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0]->row.values[1].val_int32, 2);
        EXPECT_EQ(changes[1]->versions.size(), 1u);
    }
    for (const Case &c : cases) {
        Sample s;
        c.damage(s);
        std::vector<std::unique_ptr<zt::vu::Change>> changes;
        zt::vu::DecodeError err;
        EXPECT_FALSE(zt::vu::parse_buffer(s.bytes(), changes, err)) << c.why;
        // Nothing may remain from records decoded before the bad one: in the version list case the
        // add-row record ahead of it is intact.
        EXPECT_TRUE(changes.empty()) << c.why;
    }
}

} // namespace

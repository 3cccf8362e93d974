// The event record's RIRU environment, against lines written out by hand: the whole list of
// one event in order, then a table of values and their RIRU_DATA_TYPE / RIRU_VALUE lines,
// the names, flags and severities, the list's growth, and RIruCtValueToSD's copies. The
// texts come from a stand-in of the daemon's texts that gives the built-in catalog texts.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Event.h"
#include "RIruMessages.h"

using namespace riru;

namespace {

// The conversions here copy the text unchanged with strdup, so system text and UTF-8 are the same
// bytes and the expected lines can be written as plain literals. Setting failConversion makes both
// directions fail, since convUtf8ToSys forwards to convSysToUtf8.
class Texts : public RIruTexts {
public:
    bool failConversion = false;
    int convSysToUtf8(const char *text, char **result) override
    {
        *result = nullptr;
        // The result was set to null before this return, so a failed conversion leaves the caller
        // a null pointer and a nonzero code, with nothing to free.
        if (failConversion)
            return 17;
        *result = strdup(text);
        return 0;
    }
    int convUtf8ToSys(const char *text, char **result) override { return convSysToUtf8(text, result); }
    // Unlike the conversions, this hands out defaultText's own pointer with the const cast away
    // and makes no copy.
    int getSysMsg(int number, char **text) override
    {
        *text = const_cast<char *>(rmsk::defaultText(catalog(), number));
        return 0;
    }
};

// The header holds two 16-bit halves, and the environment prints the low half first: 0x0001000c is
// expected as "0x000c 0x0001", followed by the four id words in order.
zt_resource_handle_t h(zt_uint32_t header, zt_uint32_t a, zt_uint32_t b, zt_uint32_t c, zt_uint32_t d)
{
    zt_resource_handle_t x;
    x.header = header;
    x.id = {a, b, c, d};
    return x;
}

// The event's inputs, with defaults a test changes one at a time.
struct Inputs {
    zt_resource_handle_t cond = h(0x0001000c, 1, 2, 3, 4);
    zt_resource_handle_t er = h(0x0000000a, 5, 6, 7, 8);
    zt_resource_handle_t rsrc = h(0x00020014, 9, 10, 11, 12);
    const char *condName = "c1";
    const char *node = "node1";
    // A null list is a case of its own: it is expected to print as "{}", just as an array with no
    // elements does.
    const zt_array_t *nodes = nullptr;
    zt_uint32_t severity = 0;
    const char *rsrcName = "/var";
    const char *classDisplay = "File System";
    const char *className = "QOR.FileSystem";
    struct timeval time = {1700000000, 5};
    mc_event_flags_t flags = 0;
    const char *expr = "PercentUsed > 90";
    const char *attrDisplay = "Percent used";
    const char *attrName = "PercentUsed";
    zt_data_type_t type = ZT_INT32;
    zt_value_t value{};
};

// Builds one Event and copies its entries into strings, because the pointers from getEnvList
// belong to the event, which ends with this function. The inputs and texts are the caller's and
// outlive it.
std::vector<std::string> envOf(const Inputs &in, Texts &texts)
{
    Event e(&in.cond, in.condName, in.node, in.nodes, in.severity, &in.rsrc, in.rsrcName, in.classDisplay, in.className,
            &in.time, in.flags, in.expr, in.attrDisplay, in.attrName, in.type, &in.value, &in.er, &texts);
    std::vector<std::string> out;
    for (zt_int32_t i = 0; i < e.getEnvCount(); ++i)
        out.push_back(e.getEnvList()[i]);
    // The count leaves out the closing null pointer, so index getEnvCount() must hold it. Code
    // that walks the list as a C environment array stops there.
    EXPECT_EQ(e.getEnvList()[e.getEnvCount()], nullptr);
    return out;
}

std::vector<std::string> envOf(const Inputs &in)
{
    Texts t;
    return envOf(in, t);
}

// The entries that begin with prefix, in order.
std::vector<std::string> withPrefix(const std::vector<std::string> &env, const std::string &prefix)
{
    // rfind with position 0 can match at the start alone, so this is a prefix test. "RIRU_TYPE"
    // picks up both RIRU_TYPE= and RIRU_TYPEID= but not RIRU_RSRC_TYPE=, while a prefix ending in
    // "=" selects a single name.
    std::vector<std::string> out;
    for (const std::string &e : env)
        if (e.rfind(prefix, 0) == 0)
            out.push_back(e);
    return out;
}

// An array of count elements in one block (freed by the test's holder).
struct Array {
    // Room for 8 bytes ahead of the elements and 8 for each value: two elements take 24 bytes. A
    // count of 0 still gets room for one, 16 bytes. The vector fills them with zeros, so an
    // element that a test leaves unset reads as a null pointer.
    std::vector<unsigned char> bytes;
    explicit Array(zt_uint32_t count) : bytes(8 + 8 * (count ? count : 1))
    {
        get()->element_count = count;
    }
    // The pointer leads into the vector's storage, so it is good only while this Array lives. A
    // copy of the Array has its own storage, and pointers taken from the first one do not follow
    // it.
    zt_array_t *get() { return reinterpret_cast<zt_array_t *>(bytes.data()); }
};
// The same one-block layout as Array, but with 16 bytes for an element, since it carries a type
// beside its value: five fields take 8 + 80 = 88 bytes.
struct Sd {
    std::vector<unsigned char> bytes;
    explicit Sd(zt_uint32_t count) : bytes(8 + 16 * (count ? count : 1)) { get()->element_count = count; }
    zt_structured_data_t *get() { return reinterpret_cast<zt_structured_data_t *>(bytes.data()); }
    // The index is not checked against the count, so i must be below the count given to the
    // constructor. The value is copied, but what a pointer in it leads to is not, and must outlive
    // the use of the structure.
    void set(zt_uint32_t i, zt_data_type_t t, zt_value_t v)
    {
        get()->elements[i].data_type = t;
        get()->elements[i].value = v;
    }
};

// Comparing whole vectors pins the order and the number of lines as well as their texts: an
// additional, missing or moved entry fails. These defaults give 20 entries, a number the growth
// test below also builds on.
TEST(EventEnvironment, OneEventInOrder)
{
    Inputs in;
    in.value.val_int32 = 95;
    const std::vector<std::string> want = {
        "RIRU_COND_HANDLE=0x000c 0x0001 0x00000001 0x00000002 0x00000003 0x00000004",
        "RIRU_COND_NAME=c1",
        "RIRU_NODE_NAME=node1",
        "RIRU_NODE_NAMELIST={}",
        "RIRU_COND_SEVERITY=Informational",
        "RIRU_COND_SEVERITYID=0",
        "RIRU_ER_HANDLE=0x000a 0x0000 0x00000005 0x00000006 0x00000007 0x00000008",
        "RIRU_RSRC_HANDLE=0x0014 0x0002 0x00000009 0x0000000a 0x0000000b 0x0000000c",
        "RIRU_RSRC_NAME=/var",
        "RIRU_RSRC_CLASS_NAME=File System",
        "RIRU_RSRC_CLASS_PNAME=QOR.FileSystem",
        "RIRU_TIME=1700000000,5",
        "RIRU_TYPE=Event",
        "RIRU_TYPEID=0",
        "RIRU_RSRC_TYPE=0",
        "RIRU_EXPR=PercentUsed > 90",
        "RIRU_ATTR_NAME=Percent used",
        "RIRU_ATTR_PNAME=PercentUsed",
        "RIRU_DATA_TYPE=ZT_INT32",
        "RIRU_VALUE=95",
    };
    EXPECT_EQ(envOf(in), want);
}

// Names, lists, severities, flags and times, each case the lines it changes.
TEST(EventEnvironment, NamesSeveritiesFlagsAndTimes)
{
    // The array holds pointers to n1 and n2, so the names have to stay in scope until the last
    // case has run.
    Array nodes(2);
    char n1[] = "n1", n2[] = "n2";
    nodes.get()->elements[0].ptr_char = n1;
    nodes.get()->elements[1].ptr_char = n2;
    Array none(0);
    // A writable array rather than a literal, so that an Event that replaced the quote in place
    // would change it and be caught by the check after the loop.
    char quoted[] = "a\"b";
    // The changes are lambdas without captures, which convert to plain function pointers; whatever
    // they need from the test comes in through arg. The severity row with 7 shows that the two
    // lines part ways: the name falls back to the number itself, "7", while the id is held at 3.
    struct Case {
        const char *why;
        void (*change)(Inputs &, void *);
        void *arg;
        std::string prefix;
        std::vector<std::string> want;
    } cases[] = {
        {"quotes become blanks", [](Inputs &i, void *a) { i.rsrcName = static_cast<char *>(a); }, quoted,
         "RIRU_RSRC_NAME=", {"RIRU_RSRC_NAME=a b"}},
        {"two nodes, unquoted", [](Inputs &i, void *a) { i.nodes = static_cast<Array *>(a)->get(); }, &nodes,
         "RIRU_NODE_NAMELIST=", {"RIRU_NODE_NAMELIST={n1,n2}"}},
        {"an empty node list", [](Inputs &i, void *a) { i.nodes = static_cast<Array *>(a)->get(); }, &none,
         "RIRU_NODE_NAMELIST=", {"RIRU_NODE_NAMELIST={}"}},
        {"warning", [](Inputs &i, void *) { i.severity = 1; }, nullptr, "RIRU_COND_SEVERITY",
         {"RIRU_COND_SEVERITY=Warning", "RIRU_COND_SEVERITYID=1"}},
        {"critical", [](Inputs &i, void *) { i.severity = 2; }, nullptr, "RIRU_COND_SEVERITY",
         {"RIRU_COND_SEVERITY=Critical", "RIRU_COND_SEVERITYID=2"}},
        {"a severity past the names", [](Inputs &i, void *) { i.severity = 7; }, nullptr, "RIRU_COND_SEVERITY",
         {"RIRU_COND_SEVERITY=7", "RIRU_COND_SEVERITYID=3"}},
        {"re-arm of a new resource", [](Inputs &i, void *) { i.flags = MC_EVENT_RE_ARM | MC_EVENT_ASSIGN_NEW_RESOURCE; },
         nullptr, "RIRU_", {}},
        {"new and undefined: new wins",
         [](Inputs &i, void *) { i.flags = MC_EVENT_ASSIGN_NEW_RESOURCE | MC_EVENT_UNASSIGN_UNDEF; }, nullptr,
         "RIRU_RSRC_TYPE=", {"RIRU_RSRC_TYPE=1"}},
        {"undefined", [](Inputs &i, void *) { i.flags = MC_EVENT_UNASSIGN_UNDEF; }, nullptr, "RIRU_RSRC_TYPE=",
         {"RIRU_RSRC_TYPE=2"}},
        {"seconds past 2038 as 64 bits", [](Inputs &i, void *) { i.time = {4102444800LL, 999999}; }, nullptr,
         "RIRU_TIME=", {"RIRU_TIME=4102444800,999999"}},
        {"no display names", [](Inputs &i, void *) { i.classDisplay = i.attrDisplay = nullptr; }, nullptr,
         "RIRU_RSRC_CLASS_NAME=", {"RIRU_RSRC_CLASS_NAME="}},
    };
    for (const Case &c : cases) {
        // Fresh defaults for every row, so one row's change cannot reach the next.
        Inputs in;
        c.change(in, c.arg);
        const std::vector<std::string> env = envOf(in);
        if (c.want.empty()) { // the re-arm row: its four lines
            EXPECT_EQ(withPrefix(env, "RIRU_TYPE"), (std::vector<std::string>{"RIRU_TYPE=Rearm event", "RIRU_TYPEID=1"}))
                << c.why;
            EXPECT_EQ(withPrefix(env, "RIRU_RSRC_TYPE="), (std::vector<std::string>{"RIRU_RSRC_TYPE=1"})) << c.why;
            continue;
        }
        EXPECT_EQ(withPrefix(env, c.prefix), c.want) << c.why;
    }
    // The caller's name keeps its quote: the events made after it from the same event
    // data read what DIZ gave.
    EXPECT_STREQ(quoted, "a\"b");
}

// Each type and what it gives: RIRU_DATA_TYPE and RIRU_VALUE (none where a line is "").
TEST(EventEnvironment, ValuesByType)
{
    // The first four bytes are the length in little-endian order and the data follows, so the
    // table expects a little-endian host. The text groups the data by four bytes: six bytes give
    // "0x01020304 0x0506", with a shorter last group, and three give the single group "0xabcdef".
    static unsigned char six[4 + 6] = {6, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    static unsigned char three[4 + 3] = {3, 0, 0, 0, 0xab, 0xcd, 0xef};
    static unsigned char four[4 + 4] = {4, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef};
    static unsigned char zero[8] = {0};
    // These are static so that the lambdas in the table can name them without capturing them.
    static zt_resource_handle_t handle = h(0x00030014, 0x11, 0x22, 0x33, 0x44);
    static Array strings(2), empty(0), floats(2);
    static char a[] = "a", b[] = "b c";
    strings.get()->elements[0].ptr_char = a;
    strings.get()->elements[1].ptr_char = b;
    // 0.5 and -2 have exact binary forms, as do 1.5 and -0.25 in the table, so the six decimals
    // expected do not depend on rounding.
    floats.get()->elements[0].val_float32 = 0.5f;
    floats.get()->elements[1].val_float32 = -2.0f;
    // Makes a value inside a table row: the setter fills the one member that fits the row's type,
    // and the value is returned by copy.
    auto val = [](auto setter) {
        zt_value_t v{};
        setter(v);
        return v;
    };
    // The rows show where type and value lines come apart. ZT_NONE and ZT_SBS_PTR give neither,
    // while ZT_UNKNOWN and a binary of length 0 give the type alone. An empty ZT_INT32_ARRAY still
    // has the value "{}", but an empty ZT_SD_PTR_ARRAY has none. A string at this level keeps its
    // quotes, unlike the resource name above.
    struct Case {
        zt_data_type_t type;
        zt_value_t value;
        std::string dataType, value_line;
    } cases[] = {
        {ZT_INT32, val([](zt_value_t &v) { v.val_int32 = -5; }), "ZT_INT32", "-5"},
        {ZT_UINT32, val([](zt_value_t &v) { v.val_uint32 = 4000000000u; }), "ZT_UINT32", "4000000000"},
        {ZT_INT64, val([](zt_value_t &v) { v.val_int64 = -9000000000LL; }), "ZT_INT64", "-9000000000"},
        {ZT_UINT64, val([](zt_value_t &v) { v.val_uint64 = 18446744073709551615ULL; }), "ZT_UINT64",
         "18446744073709551615"},
        {ZT_FLOAT32, val([](zt_value_t &v) { v.val_float32 = 1.5f; }), "ZT_FLOAT32", "1.500000"},
        {ZT_FLOAT64, val([](zt_value_t &v) { v.val_float64 = -0.25; }), "ZT_FLOAT64", "-0.250000"},
        {ZT_CHAR_PTR, val([](zt_value_t &v) { v.ptr_char = const_cast<char *>("x \"y\""); }), "ZT_CHAR_PTR",
         "x \"y\""},
        {ZT_BINARY_PTR, val([](zt_value_t &v) { v.ptr_binary = reinterpret_cast<zt_binary_t *>(six); }),
         "ZT_BINARY_PTR", "0x01020304 0x0506"},
        {ZT_BINARY_PTR, val([](zt_value_t &v) { v.ptr_binary = reinterpret_cast<zt_binary_t *>(three); }),
         "ZT_BINARY_PTR", "0xabcdef"},
        {ZT_BINARY_PTR, val([](zt_value_t &v) { v.ptr_binary = reinterpret_cast<zt_binary_t *>(four); }),
         "ZT_BINARY_PTR", "0xdeadbeef"},
        {ZT_BINARY_PTR, val([](zt_value_t &v) { v.ptr_binary = reinterpret_cast<zt_binary_t *>(zero); }),
         "ZT_BINARY_PTR", ""},
        {ZT_RSRC_HANDLE_PTR, val([](zt_value_t &v) { v.ptr_rsrc_handle = &handle; }), "ZT_RSRC_HANDLE_PTR",
         "0x0014 0x0003 0x00000011 0x00000022 0x00000033 0x00000044"},
        {ZT_CHAR_PTR_ARRAY, val([](zt_value_t &v) { v.ptr_array = strings.get(); }), "ZT_CHAR_PTR_ARRAY",
         "{\"a\",\"b c\"}"},
        {ZT_INT32_ARRAY, val([](zt_value_t &v) { v.ptr_array = empty.get(); }), "ZT_INT32_ARRAY", "{}"},
        {ZT_FLOAT32_ARRAY, val([](zt_value_t &v) { v.ptr_array = floats.get(); }), "ZT_FLOAT32_ARRAY",
         "{0.500000,-2.000000}"},
        {ZT_UNKNOWN, zt_value_t{}, "ZT_UNKNOWN", ""},
        {ZT_NONE, zt_value_t{}, "", ""},
        {ZT_SBS_PTR, zt_value_t{}, "", ""},
        {ZT_SD_PTR_ARRAY, val([](zt_value_t &v) { v.ptr_array = empty.get(); }), "ZT_SD_PTR_ARRAY", ""},
        {ZT_BINARY_PTR_ARRAY, val([](zt_value_t &v) { v.ptr_array = empty.get(); }), "ZT_BINARY_PTR_ARRAY", ""},
    };
    for (const Case &c : cases) {
        Inputs in;
        in.type = c.type;
        in.value = c.value;
        const std::vector<std::string> env = envOf(in);
        const std::vector<std::string> wantType =
            c.dataType.empty() ? std::vector<std::string>{} : std::vector<std::string>{"RIRU_DATA_TYPE=" + c.dataType};
        // An empty value_line asks for no entry at all: an entry reading "RIRU_VALUE=" with
        // nothing after it would make the lists differ and fail the row.
        const std::vector<std::string> wantValue =
            c.value_line.empty() ? std::vector<std::string>{} : std::vector<std::string>{"RIRU_VALUE=" + c.value_line};
        EXPECT_EQ(withPrefix(env, "RIRU_DATA_TYPE="), wantType) << c.type;
        EXPECT_EQ(withPrefix(env, "RIRU_VALUE="), wantValue) << c.type;
        // The line of field types belongs to ZT_SD_PTR; the array type ZT_SD_PTR_ARRAY, which is
        // in the table, must not produce it.
        EXPECT_TRUE(withPrefix(env, "RIRU_SD_DATA_TYPES").empty()) << c.type;
    }
}

// Structured data: the fields' texts within brackets and their type names.
TEST(EventEnvironment, StructuredDataFields)
{
    Array pair(2);
    pair.get()->elements[0].val_uint32 = 1;
    pair.get()->elements[1].val_uint32 = 2;
    Sd five(2);
    // One variable serves for all the fields because set copies it. The arrays, bytes and handle
    // it points to are locals or statics of this test, and so are still there when envOf reads
    // them.
    zt_value_t v{};
    v.val_int32 = 5;
    five.set(0, ZT_INT32, v);
    v.ptr_array = pair.get();
    five.set(1, ZT_UINT32_ARRAY, v);

    static unsigned char bytes[4 + 5] = {5, 0, 0, 0, 1, 2, 3, 4, 5};
    // A handle prints in two ways here. As a field its header is split, "0x0002 0x0001", but
    // inside an array it stays one number, "0x00010002".
    static zt_resource_handle_t hd = h(0x00010002, 3, 4, 5, 6);
    // The element of sds is left unset and is therefore a null pointer; the expected text for that
    // array is "{}", although its count is 1.
    Array handles(1), bins(2), sds(1);
    handles.get()->elements[0].ptr_rsrc_handle = &hd;
    bins.get()->elements[0].ptr_binary = reinterpret_cast<zt_binary_t *>(bytes);
    bins.get()->elements[1].ptr_binary = reinterpret_cast<zt_binary_t *>(bytes);
    Sd mixed(8);
    // Within a structure a string is put in quotes, "[\"abc\",...", which it is not when it is the
    // event's own value.
    v.ptr_char = const_cast<char *>("abc");
    mixed.set(0, ZT_CHAR_PTR, v);
    v.ptr_binary = reinterpret_cast<zt_binary_t *>(bytes);
    mixed.set(1, ZT_BINARY_PTR, v);
    v.ptr_rsrc_handle = &hd;
    mixed.set(2, ZT_RSRC_HANDLE_PTR, v);
    v.ptr_array = handles.get();
    mixed.set(3, ZT_RSRC_HANDLE_PTR_ARRAY, v);
    v.ptr_array = bins.get();
    mixed.set(4, ZT_BINARY_PTR_ARRAY, v);
    v.ptr_array = sds.get();
    mixed.set(5, ZT_SD_PTR_ARRAY, v);
    // The unknown type contributes no text but keeps its place: the expected value has two commas
    // in a row before 2.500000, so the fields still line up with the type names.
    v.val_uint64 = 0;
    mixed.set(6, ZT_UNKNOWN, v);
    v.val_float64 = 2.5;
    mixed.set(7, ZT_FLOAT64, v);
    // With no fields the value is "[]", and the RIRU_SD_DATA_TYPES= entry is still expected, with
    // nothing after the equals sign.
    Sd empty(0);

    struct Case {
        zt_structured_data_t *sd;
        std::string value, types;
    } cases[] = {
        {five.get(), "[5,{1,2}]", "ZT_INT32,ZT_UINT32_ARRAY"},
        {mixed.get(),
         "[\"abc\",0x01020304 0x05,0x0002 0x0001 0x00000003 0x00000004 0x00000005 0x00000006,"
         "{0x00010002 0x00000003 0x00000004 0x00000005 0x00000006},{0x01020304 0x05,0x01020304 0x05},{},,"
         "2.500000]",
         "ZT_CHAR_PTR,ZT_BINARY_PTR,ZT_RSRC_HANDLE_PTR,ZT_RSRC_HANDLE_PTR_ARRAY,ZT_BINARY_PTR_ARRAY,ZT_SD_PTR_ARRAY,"
         "ZT_UNKNOWN,ZT_FLOAT64"},
        {empty.get(), "[]", ""},
    };
    for (const Case &c : cases) {
        Inputs in;
        in.type = ZT_SD_PTR;
        in.value.ptr_sd = c.sd;
        const std::vector<std::string> env = envOf(in);
        // Structured data puts its three lines at the very end of the list, in this order.
        // Stepping back three is within bounds because the lines for the condition, resource and
        // time come before them.
        const std::vector<std::string> tail(env.end() - 3, env.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"RIRU_DATA_TYPE=ZT_SD_PTR", "RIRU_VALUE=" + c.value,
                                                  "RIRU_SD_DATA_TYPES=" + c.types}));
    }
}

TEST(EventEnvironment, TheListGrowsAndKeepsItsEnd)
{
    // Declared before the event that holds its address, so it is destroyed after it.
    Texts t;
    Inputs in;
    Event e(&in.cond, in.condName, in.node, in.nodes, in.severity, &in.rsrc, in.rsrcName, in.classDisplay, in.className,
            &in.time, in.flags, in.expr, in.attrDisplay, in.attrName, in.type, &in.value, &in.er, &t);
    const zt_int32_t built = e.getEnvCount();
    EXPECT_EQ(e.getEnvCapacity(), 37);
    // An empty text and a null one are both ignored: the count must stay as built.
    e.addToEnvList("");
    e.addToEnvList(nullptr);
    EXPECT_EQ(e.getEnvCount(), built);
    int added = 0;
    // The slot for the closing null counts towards the capacity. From 20 entries the loop adds 16
    // and stops at 36, where 36 + 1 fills the 37 slots. One more entry needs 38, which is why the
    // capacity goes to 2 * 37 = 74.
    while (e.getEnvCount() + 1 < 37) {
        e.addToEnvList(("X" + std::to_string(added++) + "=1").c_str());
        EXPECT_EQ(e.getEnvCapacity(), 37);
    }
    e.addToEnvList("LAST=1"); // one free slot left: the list doubles first
    EXPECT_EQ(e.getEnvCapacity(), 74);
    EXPECT_STREQ(e.getEnvList()[e.getEnvCount() - 1], "LAST=1");
    EXPECT_EQ(e.getEnvList()[e.getEnvCount()], nullptr);
    // The getter gives the latest name, but the list is appended to: both RIRU_ER_NAME entries
    // remain, in the order of the calls.
    e.setEventResponseName("r1", nullptr);
    e.setEventResponseName("r2", nullptr);
    EXPECT_STREQ(e.getEventResponseName(), "r2");
    EXPECT_STREQ(e.getEnvList()[e.getEnvCount() - 2], "RIRU_ER_NAME=r1");
    EXPECT_STREQ(e.getEnvList()[e.getEnvCount() - 1], "RIRU_ER_NAME=r2");
}

TEST(EventEnvironment, TheEventTypeText)
{
    Inputs in;
    in.flags = MC_EVENT_RE_ARM;
    for (bool fail : {false, true}) {
        Texts t;
        // Set before the Event is made, so that conversions done in its constructor fail too. The
        // type then reads as one blank, not as null, and callers can still treat it as a string.
        t.failConversion = fail;
        Event e(&in.cond, in.condName, in.node, in.nodes, in.severity, &in.rsrc, in.rsrcName, in.classDisplay,
                in.className, &in.time, in.flags, in.expr, in.attrDisplay, in.attrName, in.type, &in.value, &in.er, &t);
        EXPECT_STREQ(e.getEventType(), fail ? " " : "Rearm event");
    }
}

// RIruCtValueToSD: copies that outlive their source, one block per string array, a
// handle's text in place of the handle, and no value for the types it does not copy.
TEST(ValueToSd, CopiesByType)
{
    Array ints(2);
    ints.get()->elements[0].val_int32 = 7;
    ints.get()->elements[1].val_int32 = -7;
    Array strings(2);
    char s0[] = "first", s1[] = "second";
    strings.get()->elements[0].ptr_char = s0;
    strings.get()->elements[1].ptr_char = s1;
    zt_resource_handle_t hd = h(0x00010002, 3, 4, 5, 6);
    char text[] = "abc";
    // Five fields, for five ways of copying: a string, an array of numbers, an array of strings, a
    // handle turned into text, and a nested structure.
    Sd in(5);
    zt_value_t v{};
    v.ptr_char = text;
    in.set(0, ZT_CHAR_PTR, v);
    v.ptr_array = ints.get();
    in.set(1, ZT_INT32_ARRAY, v);
    v.ptr_array = strings.get();
    in.set(2, ZT_CHAR_PTR_ARRAY, v);
    v.ptr_rsrc_handle = &hd;
    in.set(3, ZT_RSRC_HANDLE_PTR, v);
    // The structure contains itself. A copy that followed nested structures would not come to an
    // end; the expected result keeps the type ZT_SD_PTR with a null value.
    v.ptr_sd = in.get();
    in.set(4, ZT_SD_PTR, v);

    zt_value_t whole{};
    whole.ptr_sd = in.get();
    // A structure comes back with its own five elements, whereas a single value, as in the table
    // further down, is wrapped as the one element of a new structure.
    zt_structured_data_t *out = RIruCtValueToSD(ZT_SD_PTR, &whole);
    // The source changes; the copy does not.
    text[0] = 'X';
    ints.get()->elements[0].val_int32 = 0;
    s0[0] = 'X';
    // ASSERT rather than EXPECT, since the lines below index up to element 4 and must not run on a
    // shorter result.
    ASSERT_EQ(out->element_count, 5u);
    EXPECT_EQ(out->elements[0].data_type, ZT_CHAR_PTR);
    EXPECT_STREQ(out->elements[0].value.ptr_char, "abc");
    EXPECT_EQ(out->elements[1].value.ptr_array->elements[0].val_int32, 7);
    EXPECT_EQ(out->elements[1].value.ptr_array->elements[1].val_int32, -7);
    EXPECT_STREQ(out->elements[2].value.ptr_array->elements[0].ptr_char, "first");
    EXPECT_STREQ(out->elements[2].value.ptr_array->elements[1].ptr_char, "second");
    // The element's type changes along with its value, from a handle to a string, so that a reader
    // of the copy takes the pointer for text.
    EXPECT_EQ(out->elements[3].data_type, ZT_CHAR_PTR);
    EXPECT_STREQ(out->elements[3].value.ptr_char, "0x0002 0x0001 0x00000003 0x00000004 0x00000005 0x00000006");
    EXPECT_EQ(out->elements[4].data_type, ZT_SD_PTR);
    EXPECT_EQ(out->elements[4].value.ptr_sd, nullptr);
    RIruFreeSD(out);

    // The type is kept in every row, even where the value is dropped and must read as 0. The
    // comparison goes through val_uint64 and so covers eight bytes: 1 << 40 has no bits in its low
    // 32, and a copy cut to that width would show up as 0.
    struct Single {
        zt_data_type_t type;
        zt_value_t value;
        bool keepsValue;
    } singles[] = {
        {ZT_UINT64, [] { zt_value_t x; x.val_uint64 = 1ULL << 40; return x; }(), true},
        {ZT_FLOAT32, [] { zt_value_t x{}; x.val_float32 = 0.5f; return x; }(), true},
        {ZT_BINARY_PTR, [] { zt_value_t x{}; x.ptr_binary = nullptr; return x; }(), false},
        {ZT_NONE, zt_value_t{}, false},
        {ZT_SBS_PTR, zt_value_t{}, false},
    };
    for (Single &s : singles) {
        zt_structured_data_t *one = RIruCtValueToSD(s.type, &s.value);
        ASSERT_EQ(one->element_count, 1u);
        EXPECT_EQ(one->elements[0].data_type, s.type);
        if (s.keepsValue)
            EXPECT_EQ(one->elements[0].value.val_uint64, s.value.val_uint64) << s.type;
        else
            EXPECT_EQ(one->elements[0].value.val_uint64, 0u) << s.type;
        RIruFreeSD(one);
    }
}

} // namespace

// The six definition query families on the test session: their bodies as dizwire reads
// them, the records built from definitions dizwire lays out, the length rules (counts
// that wrap 32 bits among them), the argument refusals, and the twelve unsupported
// definition queries and four integrity checks.
#include <gtest/gtest.h>

#include <zt_pmsg.h>

#include "mc_family_util.h"

using namespace mctest;

namespace {

// Casts away const because the calls under test take non-const strings. The pointer still refers
// to the literal, so a call must not write through it, and it stays valid for the whole run.
zt_char_t *T(const char *s) { return reinterpret_cast<zt_char_t *>(const_cast<char *>(s)); }
// Maps a null pointer to the text "(null)", so an absent string can be compared like any other and
// std::string is not built from null. A field that really held "(null)" would look the same, which
// is why some checks below compare the pointer with nullptr instead.
std::string S(const zt_char_t *s) { return s != nullptr ? reinterpret_cast<const char *>(s) : "(null)"; }

// A definition description of dizwire.definitions answering the command `id`.
std::string def(const std::string &kind, zt_uint32_t id, const std::string &fields = "")
{
    return "{\"kind\": \"qdef-" + kind + "\", \"cmd\": " + std::to_string(id) + (fields.empty() ? "" : ", ") + fields +
           "}";
}

using QCall = std::function<int(FamilySession &, void **, zt_uint32_t *)>;

// One call answered by the descriptions `answer` makes of its command id.
int answered(FamilySession &fs, const QCall &call, const std::function<std::string(zt_uint32_t)> &answer, void **rsp,
             zt_uint32_t *count, std::vector<std::string> *lines = nullptr)
{
    // Starts at a value none of the tests expects, so a call whose result is never stored cannot
    // pass for success.
    int rc = -1;
    // The answer is built from the command id at run time because a definition must name the
    // command it answers, and that id is not known until the call has been sent.
    auto l = run_answered(
        fs, [&] { return call(fs, rsp, count); }, answer, &rc);
    if (lines != nullptr)
        *lines = l;
    return rc;
}

QCall pattr(zt_char_t **names, zt_uint32_t n, zt_int32_t cls = 0)
{
    // Copies the pointer `names`, not the strings or the array behind it, so the array must
    // outlive the returned call. The class is fixed to "C" and the options to 0; the tests that
    // use this helper vary the answer, not the request.
    return [=](FamilySession &fs, void **r, zt_uint32_t *c) {
        return mc_qdef_p_attribute_bp_1(fs.hndl, (mc_qdef_pattr_rsp_t **)r, c, 0, T("C"), cls, names, n);
    };
}
QCall dattr()
{
    return [](FamilySession &fs, void **r, zt_uint32_t *c) {
        return mc_qdef_d_attribute_bp_1(fs.hndl, (mc_qdef_dattr_rsp_t **)r, c, 0, T("C"), 0, nullptr, 0);
    };
}
QCall rclass()
{
    return [](FamilySession &fs, void **r, zt_uint32_t *c) {
        return mc_qdef_resource_class_bp_1(fs.hndl, (mc_qdef_rsrc_class_rsp_t **)r, c, 0, T("C"));
    };
}
QCall sd()
{
    return [](FamilySession &fs, void **r, zt_uint32_t *c) {
        // Uses the define-argument usage, which appears as 9 in the request bodies and in the
        // answers below.
        return mc_qdef_sd_bp_1(fs.hndl, (mc_qdef_sd_rsp_t **)r, c, 0, T("C"), MC_SD_USAGE_DEFINE_ARG, nullptr, 0);
    };
}
QCall vv()
{
    return [](FamilySession &fs, void **r, zt_uint32_t *c) {
        return mc_qdef_valid_values_bp_1(fs.hndl, (mc_qdef_valid_vals_rsp_t **)r, c, 0, T("C"), 0, nullptr, 0);
    };
}
QCall actions()
{
    return [](FamilySession &fs, void **r, zt_uint32_t *c) {
        return mc_qdef_actions_bp_1(fs.hndl, (mc_qdef_actions_rsp_t **)r, c, 0, T("C"), 0, nullptr, 0);
    };
}

} // namespace

// Worked layout of a request with names: the 4-byte name offsets start at 52, the strings follow
// the last offset, the class comes after the names, and the total is rounded up to 8. Three names
// put the strings at 52 + 12 = 64: "a" at 64, "bb" at 66, "c" at 69, the class at 71, ending at 73
// and so a length of 80. With no names the slot at 52 is still there and the class starts at 56.
// The class definition request has no such slots and puts its class at 40.
TEST(Qdef, Bodies)
{
    zt_char_t *one[] = {T("Stop")};
    // A null entry still counts and keeps its offset slot, so two names start the strings at 52 +
    // 8 = 60. "a" ends at 62, where the class goes; counting the null out would move everything by
    // 4.
    zt_char_t *second_null[] = {T("a"), nullptr};
    zt_char_t *three[] = {T("a"), T("bb"), T("c")};
    // `line` is the whole expected body in dizwire's notation, strings being given as offset:hex,
    // so 56:53746f70 is "Stop" at 56. Its first word also selects the kind of the answer, so it
    // must begin with "qdef-" and a kind dizwire can build.
    struct Row {
        const char *what;
        QCall call;
        const char *line;
    } rows[] = {
        {"class definition",
         [](FamilySession &fs, void **r, zt_uint32_t *c) {
             return mc_qdef_resource_class_bp_1(fs.hndl, (mc_qdef_rsrc_class_rsp_t **)r, c, 1, T("Cls"));
         },
         "qdef-class code=0x10 len=48 area=0xffffffff/0 options=1 class=40:436c73"},
        {"class definition of a null class",
         [](FamilySession &fs, void **r, zt_uint32_t *c) {
             return mc_qdef_resource_class_bp_1(fs.hndl, (mc_qdef_rsrc_class_rsp_t **)r, c, 0, nullptr);
         },
         "qdef-class code=0x10 len=40 area=0xffffffff/0 options=0 class=none"},
        {"count 0 with an array: no names, the slot 0, the class at 56",
         [&](FamilySession &fs, void **r, zt_uint32_t *c) {
             return mc_qdef_p_attribute_bp_1(fs.hndl, (mc_qdef_pattr_rsp_t **)r, c, 0, T("C"), 1, three, 0);
         },
         "qdef-pattr code=0x11 len=64 area=0xffffffff/0 options=0 class=56:43 selector=1 word44=0 count=0 "
         "slot52=0x0 names="},
        {"a null second name takes no room: the class follows the first",
         [&](FamilySession &fs, void **r, zt_uint32_t *c) {
             return mc_qdef_p_attribute_bp_1(fs.hndl, (mc_qdef_pattr_rsp_t **)r, c, 0, T("C"), 0, second_null, 2);
         },
         "qdef-pattr code=0x11 len=64 area=0xffffffff/0 options=0 class=62:43 selector=0 word44=0 count=2 "
         "slot52=0x3c names=60:61,none"},
        {"options the client does not know reach the daemon",
         [&](FamilySession &fs, void **r, zt_uint32_t *c) {
             return mc_qdef_d_attribute_bp_1(fs.hndl, (mc_qdef_dattr_rsp_t **)r, c, 7, T("C"), 5, three, 3);
         },
         "qdef-dattr code=0x12 len=80 area=0xffffffff/0 options=7 class=71:43 selector=5 word44=0 count=3 "
         "slot52=0x40 names=64:61,66:6262,69:63"},
        {"structured data for a define, no names",
         [](FamilySession &fs, void **r, zt_uint32_t *c) {
             return mc_qdef_sd_bp_1(fs.hndl, (mc_qdef_sd_rsp_t **)r, c, 0, T("C"), MC_SD_USAGE_DEFINE_ARG, nullptr, 0);
         },
         "qdef-sd code=0x14 len=64 area=0xffffffff/0 options=0 class=56:43 selector=9 word44=0 count=0 "
         "slot52=0x0 names="},
        {"valid values, a usage beyond the known ones",
         [&](FamilySession &fs, void **r, zt_uint32_t *c) {
             return mc_qdef_valid_values_bp_1(fs.hndl, (mc_qdef_valid_vals_rsp_t **)r, c, 0, T("C"), 99, one, 1);
         },
         "qdef-vv code=0x15 len=64 area=0xffffffff/0 options=0 class=61:43 selector=99 word44=0 count=1 "
         "slot52=0x38 names=56:53746f70"},
        {"class actions, one name at 56 then the class",
         [&](FamilySession &fs, void **r, zt_uint32_t *c) {
             return mc_qdef_actions_bp_1(fs.hndl, (mc_qdef_actions_rsp_t **)r, c, 0, T("Cls"), 1, one, 1);
         },
         "qdef-actions code=0x16 len=72 area=0xffffffff/0 options=0 class=61:436c73 selector=1 word44=0 count=1 "
         "slot52=0x38 names=56:53746f70"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new session for each row keeps the number of reported lines at two and stops one row's
        // outcome from reaching the next.
        FamilySession fs;
        void *rsp = nullptr;
        zt_uint32_t n = 0;
        std::vector<std::string> lines;
        // The answer of the command's own kind: the word after "qdef-" in its line.
        const std::string line = r.line, kind = line.substr(5, line.find(' ') - 5);
        const int rc = answered(
            fs, r.call, [&](zt_uint32_t id) { return group_json({def(kind, id)}); }, &rsp, &n, &lines);
        // Must stop the test on failure, since the next check indexes the second line.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(body_of(lines[1]), r.line);
        EXPECT_EQ(rc, 0) << errmsg();
        EXPECT_EQ(n, 1u);
        // One free through the untyped pointer is enough for every family, which is what makes the
        // shared table possible.
        EXPECT_EQ(mc_free_response_1(rsp), 0);
    }
}

// Two definitions answer one command and arrive as one array of two records. Here and in the other
// tests, each definition before the last carries flags 0 and the last leaves the member out. The
// first record fills most fields and the second leaves them out, so both the mapping and the empty
// case are covered.
TEST(Qdef, ClassDefinitionRecords)
{
    // The session's code set is not UTF-8, so that text conversion can be seen: the two accented
    // letters of the display name take two bytes each in UTF-8 and one byte each in ISO-8859-1.
    FamilySession fs("ISO-8859-1");
    mc_qdef_rsrc_class_rsp_t *r = nullptr;
    zt_uint32_t n = 0;
    const int rc = answered(
        fs, rclass(),
        [](zt_uint32_t id) {
            return group_json(
                {def("class", id,
                     "\"props\": 8194, \"class\": \"Cls\", \"class_id\": 4660, \"display\": \"Gr\\u00f6\\u00dfe\", "
                     "\"locator\": \"L\", \"counts\": [1, 2, 3, 4, 5, 6, 7], "
                     "\"mgrs\": [[\"RM\\u00e4\", 1, 2], [\"RMb\", 3, 4]], \"flags\": 0"),
                 def("class", id, "\"class\": \"Empty\"")});
        },
        (void **)&r, &n);
    ASSERT_EQ(rc, 0) << errmsg();
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(r[0].mc_properties, 8194u);
    EXPECT_EQ(S(r[0].mc_class_name), "Cls");
    // 4660 is 0x1234. Its two bytes differ, so a swapped read would give 0x3412 and fail.
    EXPECT_EQ(r[0].mc_class_id, 0x1234);
    // The literal is split before the "e" because a hex escape takes every hex digit that follows:
    // "\xdfe" would be read as one escape, not as 0xdf and the letter.
    EXPECT_EQ(S(r[0].mc_display_name), "Gr\xf6\xdf"
                                       "e")
        << "converted to the client's code set";
    EXPECT_EQ(S(r[0].mc_description), "(null)");
    EXPECT_EQ(S(r[0].mc_locator), "L");
    // The seven counts are sent as 1 to 7, so each value tells its own position; reading a
    // neighbouring count would give a different number. The first, fifth and seventh are checked.
    EXPECT_EQ(r[0].mc_class_pattr_count, 1u);
    EXPECT_EQ(r[0].mc_action_count, 5u);
    EXPECT_EQ(r[0].mc_error_count, 7u);
    ASSERT_EQ(r[0].mc_rsrc_mgr_count, 2u);
    // Strings inside the nested manager array go through the same conversion as those of the
    // record itself.
    EXPECT_EQ(S(r[0].mc_rsrc_mgrs[0].mc_mgr_name), "RM\xe4");
    EXPECT_EQ(S(r[0].mc_rsrc_mgrs[1].mc_mgr_name), "RMb");
    EXPECT_EQ(r[0].mc_rsrc_mgrs[1].mc_first_key, 3u);
    EXPECT_EQ(r[0].mc_rsrc_mgrs[1].mc_last_key, 4u);
    // With no managers the pointer is null, not an empty array, so a caller has to go by the count
    // before looking at it.
    EXPECT_EQ(r[1].mc_rsrc_mgrs, nullptr);
    EXPECT_EQ(r[1].mc_rsrc_mgr_count, 0u);
    EXPECT_EQ(S(r[1].mc_class_name), "Empty");
    EXPECT_EQ(mc_free_response_1(r), 0);
}

// The first block covers persistent attributes, whose default value is read according to the data
// type: a pointer for a string, the number itself for an integer. The second covers dynamic
// attributes, where the data type also decides whether minimum and maximum are read at all.
TEST(Qdef, AttributeRecords)
{
    {
        FamilySession fs;
        mc_qdef_pattr_rsp_t *p = nullptr;
        zt_uint32_t n = 0;
        ASSERT_EQ(
            answered(
                fs, pattr(nullptr, 0),
                [](zt_uint32_t id) {
                    return group_json(
                        {def("pattr", id,
                             "\"props\": 17, \"program\": \"Size\", \"group\": \"G\", \"attr_id\": -3, "
                             "\"group_id\": 9, \"dtype\": 8, \"varieties\": [[1, 2], [5, 9]], \"default\": \"none\", "
                             "\"flags\": 0"),
                         def("pattr", id, "\"program\": \"N\", \"dtype\": 4, \"default\": -1099511627776")});
                },
                (void **)&p, &n),
            0)
            << errmsg();
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(p[0].mc_properties, 17u);
        EXPECT_EQ(S(p[0].mc_program_name), "Size");
        // The display name is not in the description, and an absent string comes out as null, not
        // as empty text.
        EXPECT_EQ(S(p[0].mc_display_name), "(null)");
        EXPECT_EQ(S(p[0].mc_group_name), "G");
        // A negative id shows that the field is taken as signed.
        EXPECT_EQ(p[0].mc_attribute_id, -3);
        EXPECT_EQ(p[0].mc_group_id, 9u);
        EXPECT_EQ(p[0].mc_data_type, ZT_CHAR_PTR);
        ASSERT_EQ(p[0].mc_variety_count, 2u);
        EXPECT_EQ(p[0].mc_variety_list[1].mc_first_variety, 5u);
        EXPECT_EQ(p[0].mc_variety_list[1].mc_last_variety, 9u);
        EXPECT_EQ(S(p[0].mc_default_value.ptr_char), "none");
        EXPECT_EQ(p[1].mc_variety_list, nullptr);
        // The value is -2^40, whose low 32 bits are all zero, so reading half of it would give 0
        // and not pass unnoticed.
        EXPECT_EQ(p[1].mc_default_value.val_int64, -(zt_int64_t(1) << 40));
        EXPECT_EQ(mc_free_response_1(p), 0);
    }
    // Minimum and maximum only for a numeric scalar: for a string whatever lies at 112
    // and 120 is not read.
    struct Row {
        const char *what, *fields;
        zt_data_type_t type;
        zt_int32_t init, min, max;
    } rows[] = {
        {"ZT_INT32", "\"dtype\": 2, \"init\": -1, \"min\": -5, \"max\": 9, \"vartype\": 2", ZT_INT32, -1, -5, 9},
        {"ZT_CHAR_PTR with bytes at 112 and 120",
         "\"dtype\": 8, \"init\": \"x\", \"raw\": {\"112\": \"ffffffffffffffffffffffffffffffff\"}, \"vartype\": 2",
         ZT_CHAR_PTR, 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        FamilySession fs;
        mc_qdef_dattr_rsp_t *d = nullptr;
        zt_uint32_t n = 0;
        // Five expression strings with the third null: the null must leave the rearm expression
        // null without shifting the rearm description or the last name into its place.
        const std::string fields = std::string(row.fields) +
                                   ", \"expr\": [\"Size > 5\", \"big\", null, \"rearm\", \"TKV\"], \"program\": \"P\"";
        ASSERT_EQ(
            answered(
                fs, dattr(), [&](zt_uint32_t id) { return group_json({def("dattr", id, fields)}); }, (void **)&d, &n),
            0)
            << errmsg();
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(d->mc_data_type, row.type);
        EXPECT_EQ(d->mc_variable_type, DIZ_STATE);
        // The initial value is a union, so the data type has to be checked before choosing the
        // member to read.
        if (row.type == ZT_INT32) {
            EXPECT_EQ(d->mc_init_value.val_int32, row.init);
        } else {
            EXPECT_EQ(S(d->mc_init_value.ptr_char), "x");
        }
        EXPECT_EQ(d->mc_min_value.val_int32, row.min);
        EXPECT_EQ(d->mc_max_value.val_int32, row.max);
        if (row.type == ZT_CHAR_PTR) {
            // The comparisons above look at 32 bits. The OR of both 64-bit values is zero only
            // when every bit of each is zero, so this also catches leftovers in the upper halves.
            EXPECT_EQ(d->mc_min_value.val_uint64 | d->mc_max_value.val_uint64, 0u) << "all of both zero";
        }
        EXPECT_EQ(S(d->mc_expression), "Size > 5");
        EXPECT_EQ(S(d->mc_expression_description), "big");
        EXPECT_EQ(d->mc_rearm_expression, nullptr);
        EXPECT_EQ(S(d->mc_rearm_description), "rearm");
        EXPECT_EQ(S(d->mc_TKV_name), "TKV");
        EXPECT_EQ(mc_free_response_1(d), 0);
    }
}

// The three families share one session, one after another, and reuse the same response pointer.
// Each response therefore has to be freed before the next call overwrites the pointer.
TEST(Qdef, StructuredDataValidValuesAndActions)
{
    FamilySession fs;
    void *r = nullptr;
    zt_uint32_t n = 0;
    ASSERT_EQ(answered(
                  fs, sd(),
                  [](zt_uint32_t id) {
                      return group_json({def("sd", id,
                                             "\"id\": 7, \"program\": \"Args\", \"usage\": 9, \"elements\": "
                                             "[[\"Force\", \"F\", null, 2, 0], [\"Name\", null, \"who\", 8, 1]], "
                                             "\"flags\": 0"),
                                         def("sd", id, "\"length\": 76")});
                  },
                  &r, &n),
              0)
        << errmsg();
    auto *s = static_cast<mc_qdef_sd_rsp_t *>(r);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(s[0].mc_id, 7u);
    EXPECT_EQ(s[0].mc_usage, MC_SD_USAGE_DEFINE_ARG);
    EXPECT_EQ(S(s[0].mc_program_name), "Args");
    ASSERT_EQ(s[0].mc_element_count, 2u);
    // An element is given as name, display name, description, data type and index. Each of the two
    // has a different null among its strings, so a missing one must not shift those after it.
    EXPECT_EQ(S(s[0].mc_sd_elements[0].mc_element_name), "Force");
    EXPECT_EQ(S(s[0].mc_sd_elements[0].mc_display_name), "F");
    EXPECT_EQ(S(s[0].mc_sd_elements[1].mc_description), "who");
    EXPECT_EQ(s[0].mc_sd_elements[1].mc_element_data_type, ZT_CHAR_PTR);
    EXPECT_EQ(s[0].mc_sd_elements[1].mc_element_index, 1u);
    EXPECT_EQ(s[1].mc_sd_elements, nullptr) << "a 76-byte definition without elements";
    EXPECT_EQ(mc_free_response_1(s), 0);

    ASSERT_EQ(answered(
                  fs, vv(),
                  [](zt_uint32_t id) {
                      return group_json({def("vv", id,
                                             "\"id\": 3, \"usage\": 4, \"dtype\": 3, \"action\": \"Stop\", "
                                             "\"action_type\": 1, \"values\": [{\"low\": 1, \"high\": 7, \"label\": "
                                             "\"low\"}, {\"low\": 9, \"high\": 9}], \"flags\": 0"),
                                         def("vv", id, "\"dtype\": 8")});
                  },
                  &r, &n),
              0)
        << errmsg();
    auto *v = static_cast<mc_qdef_valid_vals_rsp_t *>(r);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(v[0].mc_id, 3u);
    EXPECT_EQ(v[0].mc_usage, MC_VV_USAGE_RSRC_ACTION_INPUT);
    EXPECT_EQ(v[0].mc_data_type, ZT_UINT32);
    EXPECT_EQ(S(v[0].mc_action_name), "Stop");
    EXPECT_EQ(v[0].mc_action_type, MC_ACTION_TYPE_CLASS);
    // Two ranges of low and high value; the second has equal ends, 9 to 9, and no label. The data
    // type of the definition, 3 for ZT_UINT32, decides which union member holds the ends.
    ASSERT_EQ(v[0].mc_count, 2u);
    EXPECT_EQ(v[0].mc_valid_values[0].mc_low_value.val_uint32, 1u);
    EXPECT_EQ(v[0].mc_valid_values[0].mc_high_value.val_uint32, 7u);
    EXPECT_EQ(S(v[0].mc_valid_values[0].mc_label), "low");
    EXPECT_EQ(v[0].mc_valid_values[1].mc_label, nullptr);
    EXPECT_EQ(v[1].mc_valid_values, nullptr) << "80 bytes with a count of 0";
    EXPECT_EQ(v[1].mc_count, 0u);
    EXPECT_EQ(v[1].mc_action_name, nullptr);
    EXPECT_EQ(mc_free_response_1(v), 0);

    ASSERT_EQ(answered(
                  fs, actions(),
                  [](zt_uint32_t id) {
                      return group_json({def("actions", id,
                                             "\"class_id\": 4660, \"actions\": [{\"props\": 1, \"name\": \"Stop\", "
                                             "\"prompt\": \"Sure?\", \"id\": 3, \"varieties\": [[1, 4]], "
                                             "\"timeout\": 60, \"perms\": 2}, {\"name\": \"Go\"}]")});
                  },
                  &r, &n),
              0)
        << errmsg();
    auto *a = static_cast<mc_qdef_actions_rsp_t *>(r);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(a->mc_class_id, 0x1234);
    ASSERT_EQ(a->mc_action_count, 2u);
    // The first action sets every member that is checked and the second just its name, so the step
    // from one action to the next is tested together with the nested variety list, which hangs
    // from the action and not from the definition.
    EXPECT_EQ(S(a->mc_actions[0].mc_action_name), "Stop");
    EXPECT_EQ(S(a->mc_actions[0].mc_confirm_prompt), "Sure?");
    EXPECT_EQ(a->mc_actions[0].mc_action_id, 3);
    ASSERT_EQ(a->mc_actions[0].mc_variety_count, 1u);
    EXPECT_EQ(a->mc_actions[0].mc_variety_list[0].mc_last_variety, 4u);
    EXPECT_EQ(a->mc_actions[0].mc_timeout, 60u);
    EXPECT_EQ(a->mc_actions[0].mc_permissions, 2u);
    EXPECT_EQ(S(a->mc_actions[1].mc_action_name), "Go");
    EXPECT_EQ(mc_free_response_1(a), 0);
}

// A response shorter than its family's minimum, or than its counts need, fails the
// session with error 1. The counts are summed in 64 bits: each count here wraps the
// 32-bit sum to exactly the length sent.
TEST(Qdef, ResponsesThatBreakTheRules)
{
    // The short rows are one byte under what their count needs: one manager takes 116 + 12 = 128,
    // one element 76 + 20 = 96, one value 80 + 32 = 112, one action 64 + 40 = 104. For the
    // wrapping rows, 20 * 3435973837 is 2^36 + 4, so 76 plus that leaves 80 in 32 bits; the class
    // sum leaves 116, which is within the 120 bytes sent. A 32-bit check would accept them and
    // then walk a huge count.
    struct Row {
        const char *what;
        QCall call;
        // The members of the answer without braces or command id; both are added when the answer
        // is made, as the id is not known here.
        std::string desc;
    } rows[] = {
        {"127-byte class claiming one manager", rclass(), "\"kind\": \"qdef-class\", \"count\": 1, \"length\": 127"},
        {"103-byte persistent attribute", pattr(nullptr, 0), "\"kind\": \"qdef-pattr\", \"length\": 103"},
        {"151-byte dynamic attribute", dattr(), "\"kind\": \"qdef-dattr\", \"length\": 151"},
        {"95-byte structured data claiming one element", sd(), "\"kind\": \"qdef-sd\", \"count\": 1, \"length\": 95"},
        {"111-byte valid values claiming one", vv(), "\"kind\": \"qdef-vv\", \"count\": 1, \"length\": 111"},
        {"103-byte actions claiming one", actions(), "\"kind\": \"qdef-actions\", \"count\": 1, \"length\": 103"},
        // 116 + 12 * 2^30, 76 + 20 * 0xCCCCCCCD, 80 + 32 * 2^27, 64 + 40 * 2^29 all wrap to
        // their minimum in 32 bits
        {"class manager count that wraps", rclass(),
         "\"kind\": \"qdef-class\", \"count\": 1073741824, \"length\": 120"},
        {"element count that wraps", sd(), "\"kind\": \"qdef-sd\", \"count\": 3435973837, \"length\": 80"},
        {"value count that wraps", vv(), "\"kind\": \"qdef-vv\", \"count\": 134217728, \"length\": 80"},
        {"action count that wraps", actions(), "\"kind\": \"qdef-actions\", \"count\": 536870912, \"length\": 64"},
        {"a string offset outside", pattr(nullptr, 0), "\"kind\": \"qdef-pattr\", \"raw\": {\"60\": \"00100000\"}"},
        {"a data type no value has", pattr(nullptr, 0), "\"kind\": \"qdef-pattr\", \"dtype\": 99"},
        // no value is read, yet the word is no data type: it is never held as one
        {"valid values of no data type", vv(), "\"kind\": \"qdef-vv\", \"dtype\": 4294901760"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The session is marked failed by the answer, so each row needs one of its own.
        FamilySession fs;
        void *rsp = nullptr;
        zt_uint32_t n = 0;
        const std::string desc = r.desc;
        const int rc = answered(
            fs, r.call,
            [&](zt_uint32_t id) { return group_json({"{" + desc + ", \"cmd\": " + std::to_string(id) + "}"}); }, &rsp,
            &n);
        EXPECT_EQ(rc, 1);
        // A refused response must leave no partial result behind: the caller gets null and has
        // nothing to free.
        EXPECT_EQ(rsp, nullptr);
        // The flags are read under the session's lock, since they are state shared with the
        // library's own handling of the session.
        EXPECT_TRUE(fs.locked([&] { return (fs.s->ses_flags & IMC_SES_FAILED) != 0; }));
    }
    // The edges themselves are accepted.
    for (const char *desc : {"\"kind\": \"qdef-pattr\", \"length\": 104", "\"kind\": \"qdef-class\", \"length\": 116",
                             "\"kind\": \"qdef-actions\", \"actions\": [{\"id\": 1}]"}) {
        SCOPED_TRACE(desc);
        FamilySession fs;
        void *rsp = nullptr;
        zt_uint32_t n = 0;
        const std::string s = desc;
        // Picks the call by the kind named in the text, so that the request and the answer belong
        // to the same family. Anything that names neither of the first two is taken as actions,
        // which a new entry in the list has to allow for.
        const QCall call = s.find("pattr") != std::string::npos   ? pattr(nullptr, 0)
                          : s.find("class") != std::string::npos ? rclass()
                                                                 : actions();
        EXPECT_EQ(answered(
                      fs, call,
                      [&](zt_uint32_t id) { return group_json({"{" + s + ", \"cmd\": " + std::to_string(id) + "}"}); },
                      &rsp, &n),
                  0)
            << errmsg();
        EXPECT_EQ(mc_free_response_1(rsp), 0);
    }
}

// One callback per definition, in arrival order, each record freed on its own.
TEST(Qdef, CallbacksOnePerResponse)
{
    FamilySession fs;
    // Static because the callback is passed as a plain function pointer, and a lambda converts to
    // one only if it captures nothing. It is cleared at the start because a static keeps its
    // contents when the test is repeated in the same process.
    static std::vector<std::string> seen;
    seen.clear();
    auto cb = [](mc_sess_hndl_t, mc_qdef_pattr_rsp_t *r, void *arg) {
        // The argument is carried as an integer inside the pointer, 5 here, and never followed.
        // Recording it beside the name shows that each callback gets the caller's own value.
        seen.push_back(S(r->mc_program_name) + "/" + std::to_string(reinterpret_cast<uintptr_t>(arg)));
        // The record belongs to the callback once it is called. Freeing it here, before the later
        // ones are delivered, shows that no record depends on another.
        EXPECT_EQ(mc_free_response_1(r), 0);
    };
    int rc = -1;
    run_answered(
        fs, [&] { return mc_qdef_p_attribute_bc_1(fs.hndl, cb, (void *)5, 0, T("C"), 0, nullptr, 0); },
        [](zt_uint32_t id) {
            return group_json({def("pattr", id, "\"program\": \"A\", \"flags\": 0"),
                               def("pattr", id, "\"program\": \"B\", \"flags\": 0"),
                               def("pattr", id, "\"program\": \"C\"")});
        },
        &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"A/5", "B/5", "C/5"}));
}

// A big-endian daemon's definitions: the protocol library's conversion of each gives the
// little-endian layout dizwire makes, so the mappings read the same bytes (the u16
// class identifiers among them).
TEST(Qdef, BigEndianDefinitionsConvertToTheLittleEndianOnes)
{
    // No session is involved, so the command id is a fixed 65536. Both byte orders are generated
    // from the same description, and the list covers all six kinds; valid values appear twice
    // because their entries hold either numbers or, with data type 11, typed elements.
    const std::vector<std::string> descs = {
        def("class", 65536,
            "\"class\": \"Cls\", \"class_id\": 4660, \"counts\": [1, 2, 3, 4, 5, 6, 7], "
            "\"mgrs\": [[\"RMa\", 1, 2]]"),
        def("pattr", 65536, "\"program\": \"P\", \"dtype\": 8, \"default\": \"d\", \"varieties\": [[1, 2]]"),
        def("dattr", 65536,
            "\"dtype\": 4, \"init\": -2, \"min\": -3, \"max\": 4, \"vartype\": 1, "
            "\"expr\": [\"e\", null, null, null, \"t\"]"),
        def("sd", 65536, "\"id\": 1, \"usage\": 2, \"elements\": [[\"a\", \"b\", \"c\", 8, 1]]"),
        def("vv", 65536, "\"dtype\": 3, \"action\": \"A\", \"values\": [{\"low\": 1, \"high\": 2, \"label\": \"x\"}]"),
        def("vv", 65536, "\"dtype\": 11, \"values\": [{\"low\": \"s\", \"etype\": 8, \"index\": 2}]"),
        def("actions", 65536, "\"class_id\": 4660, \"actions\": [{\"name\": \"Go\", \"varieties\": [[3, 4]]}]"),
    };
    for (const std::string &desc : descs) {
        SCOPED_TRACE(desc);
        // The outer brace is left open on purpose: the little-endian request closes it directly,
        // while the big-endian one first adds the byte order.
        const std::string one = "{\"group\": 0, \"responses\": [" + desc + "]";
        const Bytes little = unhex_bytes(run_python("mc_cmds.py", "rsp '" + one + "}'"));
        const Bytes big = unhex_bytes(run_python("mc_cmds.py", "rsp '" + one + ", \"order\": \"big\"}'"));
        ASSERT_EQ(little.size(), big.size());
        // Skips the 32 bytes ahead of the response in both messages, since the conversion takes
        // the response alone. It works in place, so it is given a copy.
        Bytes rsp(big.begin() + 32, big.end());
        ASSERT_EQ(zt_pmsg_convert_dizcp_response_1(rsp.data()), 0);
        // Compared as hex text so that a failure shows the differing bytes. Equality over the
        // whole rest also covers padding and strings, which the conversion must leave as they are.
        EXPECT_EQ(hex(rsp), hex(Bytes(little.begin() + 32, little.end())));
    }
}

TEST(Qdef, ArgumentRefusalsAndOrderedGroups)
{
    FamilySession fs;
    void *r = nullptr;
    zt_uint32_t n = 0;
    // Above the name limit: 24 before anything is looked at or allocated; at the limit
    // the null array is the refusal.
    EXPECT_EQ(mc_qdef_p_attribute_bp_1(fs.hndl, (mc_qdef_pattr_rsp_t **)&r, &n, 0, T("C"), 0, nullptr, 1073741811), 24);
    EXPECT_EQ(mc_qdef_p_attribute_bp_1(fs.hndl, (mc_qdef_pattr_rsp_t **)&r, &n, 0, T("C"), 0, nullptr, 1073741810), 29);
    // The response pointer is null in each row as well, yet the error is about the names, so the
    // names are checked first. `arg` is the parameter name in the message, which differs between
    // families.
    struct Row {
        const char *what;
        std::function<int()> call;
        const char *arg;
    } rows[] = {
        {"p-attribute", [&] { return mc_qdef_p_attribute_bp_1(fs.hndl, nullptr, &n, 0, T("C"), 0, nullptr, 2); },
         "attr_names"},
        {"d-attribute", [&] { return mc_qdef_d_attribute_bp_1(fs.hndl, nullptr, &n, 0, T("C"), 0, nullptr, 1); },
         "attr_names"},
        {"structured data", [&] { return mc_qdef_sd_bp_1(fs.hndl, nullptr, &n, 0, T("C"), 0, nullptr, 1); },
         "attr_names"},
        {"valid values", [&] { return mc_qdef_valid_values_bp_1(fs.hndl, nullptr, &n, 0, T("C"), 0, nullptr, 3); },
         "names"},
        {"actions", [&] { return mc_qdef_actions_bp_1(fs.hndl, nullptr, &n, 0, T("C"), 1, nullptr, 1); },
         "action_names"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.call(), 29);
        EXPECT_EQ(errmsg(),
                  std::string("2610-629 The pointer specified for \"") + row.arg + "\", data type 19, is not valid.");
    }
    // A null count pointer is the machinery's 22.
    EXPECT_EQ(mc_qdef_resource_class_bp_1(fs.hndl, (mc_qdef_rsrc_class_rsp_t **)&r, nullptr, 0, T("C")), 22);
    // Covers all the refusals above at once: each must happen before a command goes out.
    EXPECT_TRUE(fs.nothing_sent());

    mc_cmdgrp_hndl_t grp = 0;
    // The group is valid, so the 26 from the next three calls comes from its being ordered and not
    // from a bad handle. Both the callback and the pointer forms are tried.
    ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, MC_CMD_GRP_OPTS_ORDERED, &grp), 0);
    auto pcb = [](mc_sess_hndl_t, mc_qdef_pattr_rsp_t *, void *) {};
    auto ccb = [](mc_sess_hndl_t, mc_qdef_rsrc_class_rsp_t *, void *) {};
    EXPECT_EQ(mc_qdef_resource_class_ac_1(grp, ccb, nullptr, 0, T("C")), 26);
    EXPECT_EQ(mc_qdef_p_attribute_ac_1(grp, pcb, nullptr, 0, T("C"), 0, nullptr, 0), 26);
    EXPECT_EQ(mc_qdef_actions_ap_1(grp, (mc_qdef_actions_rsp_t **)&r, &n, 0, T("C"), 0, nullptr, 0), 26);
    EXPECT_EQ(mc_cancel_cmd_grp_1(grp), 0);
    // None of the refused calls in this test, blocking or grouped, may have stored a response.
    EXPECT_EQ(r, nullptr);
}

// Every unsupported routine: 33 naming itself without its version, whatever the handle,
// nothing sent, nothing written through its pointers, no callback called.
TEST(Qdef, UnsupportedRoutines)
{
    FamilySession fs;
    const zt_uint32_t bogus = 0x12345600;
    // Not a usable address; it is compared and never followed. Starting from a value other than
    // null lets the test tell "left alone" from "set to null", and the count of 77 does the same
    // for zero.
    void *const sentinel = reinterpret_cast<void *>(0x5A5A);
    void *rsp = sentinel;
    zt_uint32_t count = 77;
    // Static for the callbacks, which capture nothing so that they convert to function pointers,
    // and reset below in case the test runs more than once.
    static int called;
    called = 0;
    auto sbs_cb = [](mc_sess_hndl_t, mc_qdef_sbs_rsp_t *, void *) { ++called; };
    auto inj_cb = [](mc_sess_hndl_t, mc_qdef_err_inject_rsp_t *, void *) { ++called; };
    auto dep_cb = [](mc_sess_hndl_t, mc_qdef_rsrc_deps_rsp_t *, void *) { ++called; };
    auto chk_cb = [](mc_sess_hndl_t, mc_integrity_chk_rsp_t *, void *) { ++called; };
    zt_char_t *names[] = {T("a")};
    // The rows mix valid and bogus handles, null callbacks, null output pointers and, in one case,
    // five names with a null array. That last one would be 29 in a supported family; here 33 must
    // win over every argument check.
    struct Row {
        const char *routine;
        std::function<int()> call;
    } rows[] = {
        {"mc_qdef_sbs_bp",
         [&] { return mc_qdef_sbs_bp_1(fs.hndl, (mc_qdef_sbs_rsp_t **)&rsp, &count, 0, T("C"), 1, names, 1); }},
        {"mc_qdef_sbs_ap",
         [&] { return mc_qdef_sbs_ap_1(bogus, (mc_qdef_sbs_rsp_t **)&rsp, &count, 0, T("C"), 1, names, 1); }},
        {"mc_qdef_sbs_bc", [&] { return mc_qdef_sbs_bc_1(fs.hndl, sbs_cb, nullptr, 0, T("C"), 1, nullptr, 5); }},
        {"mc_qdef_sbs_ac", [&] { return mc_qdef_sbs_ac_1(bogus, sbs_cb, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"mc_qdef_err_inject_bp",
         [&] { return mc_qdef_err_inject_bp_1(bogus, (mc_qdef_err_inject_rsp_t **)&rsp, &count, 0, T("C")); }},
        {"mc_qdef_err_inject_ap", [&] { return mc_qdef_err_inject_ap_1(bogus, nullptr, nullptr, 0, T("C")); }},
        {"mc_qdef_err_inject_bc", [&] { return mc_qdef_err_inject_bc_1(fs.hndl, nullptr, nullptr, 0, T("C")); }},
        {"mc_qdef_err_inject_ac", [&] { return mc_qdef_err_inject_ac_1(bogus, inj_cb, nullptr, 1, T("C")); }},
        {"mc_qdef_dependencies_bp",
         [&] { return mc_qdef_dependencies_bp_1(fs.hndl, (mc_qdef_rsrc_deps_rsp_t **)&rsp, &count, T("C")); }},
        {"mc_qdef_dependencies_ap",
         [&] { return mc_qdef_dependencies_ap_1(bogus, (mc_qdef_rsrc_deps_rsp_t **)&rsp, &count, T("C")); }},
        {"mc_qdef_dependencies_bc", [&] { return mc_qdef_dependencies_bc_1(bogus, dep_cb, nullptr, T("C")); }},
        {"mc_qdef_dependencies_ac", [&] { return mc_qdef_dependencies_ac_1(bogus, dep_cb, nullptr, nullptr); }},
        {"mc_do_integrity_check_bp",
         [&] { return mc_do_integrity_check_bp_1(fs.hndl, (mc_integrity_chk_rsp_t **)&rsp, &count, 1, 1, T("C")); }},
        {"mc_do_integrity_check_ap",
         [&] { return mc_do_integrity_check_ap_1(bogus, (mc_integrity_chk_rsp_t **)&rsp, &count, 0, 0, T("C")); }},
        {"mc_do_integrity_check_bc",
         [&] { return mc_do_integrity_check_bc_1(fs.hndl, chk_cb, nullptr, 0, 0, T("C")); }},
        {"mc_do_integrity_check_ac", [&] { return mc_do_integrity_check_ac_1(bogus, chk_cb, nullptr, 1, 1, nullptr); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.routine);
        EXPECT_EQ(row.call(), 33);
        // The routine names in the table leave out the _1 suffix of the function called, as the
        // message does.
        EXPECT_EQ(errmsg(), std::string("2610-633 ") + row.routine + "() is not a supported routine.");
    }
    EXPECT_EQ(rsp, sentinel);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(called, 0);
    EXPECT_TRUE(fs.nothing_sent());
}

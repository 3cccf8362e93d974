// Validation and the intake in process, over the class database of tests/cdb/test.json
// (TestClass: Name, NodeIDs and Value selectable; dynamic Status, Count, Level and
// the quantum Tick; the action Bump): a table per shared check and per validator through
// the command table's validate column, then whole groups through the intake on a socket
// pair, their answers read back byte by byte as a client reads them, with the stand-in
// router double answering what it queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resmond_intake_util.h"
#include "resmond_answer_router.h"

using rsmtest::Cmd;
using rsmtest::get32;

namespace {

// The all-ones word that the refused answers below carry in fields with nothing to report, such as
// word 76 behind an invalid handle. Word 28 holds it under protocol 17 but zero under protocol 16.
constexpr uint32_t kNone = 0xFFFFFFFF;

// A local session of protocol 17 for the validators.
struct Fixture {
    // Value-initialised, so whatever the constructor leaves out starts as zero or null. The domain
    // pointer in particular stays null until a test sets it.
    rsm_lccb c{};
    Fixture()
    {
        c.flags = LCCB_SCOPE_LOCAL;
        c.version = 17;
        c.msg_locale = "C";
    }
    // The validator's error number (0: valid), its data released.
    uint32_t validate(const std::vector<unsigned char> &bytes, uint16_t class_id = RSM_NO_CLASS)
    {
        // The command is a pointer and a length over the caller's bytes, so the vector has to
        // outlive the whole validator call.
        const rsm_cmd cmd{bytes.data(), static_cast<uint32_t>(bytes.size())};
        EXPECT_TRUE(rsmtest::group({bytes}).size() > 0);
        // The low 25 bits of the code word at offset 4 pick the row and the flag bits above them
        // are dropped: 0x48000003 gives row 3, 0x8000000C row 12. The row is called directly, past
        // the framing check, so a command that mcp_group_framed refuses can still come back as 0
        // here.
        const rsm_cmd_row &row = cmd_vgf_funcs[cmd.u32(4) & 0x1FFFFFF];
        void *out = nullptr;
        // A fresh target for each call, so nothing a validator stores in it reaches the next one.
        // Tests that name no class id start from RSM_NO_CLASS.
        rsm_target t{class_id, 0};
        const uint32_t e = row.validate(&c, cmd, &out, &t);
        // What out points to depends on the result. On an error it is an rsm_ced block, released
        // with free; on success it is the row's own data, which only row.release knows how to take
        // apart. Swapping the two would release the wrong kind of object.
        if (e != 0) {
            auto *ced = static_cast<rsm_ced *>(out);
            // The strings are copied before the block is freed, and a null block gives empty ones.
            // The text is the bare message format, its %1$s places not filled in, because the
            // inserts travel separately in the body.
            text = ced != nullptr ? reinterpret_cast<const char *>(ced->body + ced->text_offset) : "";
            inserts = ced != nullptr ? ced->count : 0;
            // Built with an explicit length because the body holds several NUL-terminated strings;
            // a plain C string copy would stop at the first one.
            body = ced != nullptr ? std::string(reinterpret_cast<const char *>(ced->body), ced->length) : "";
            free(out);
        } else {
            // Only text is reset on success. The inserts count and body keep the values of the
            // last failing call, so read those two straight after a failure.
            text.clear();
            row.release(out);
        }
        return e;
    }
    std::string text;
    uint32_t inserts = 0;
    std::string body; // the inserts and the text
};

// The intake area and the answer router are set up once for the suite, while the class database is
// loaded and unloaded around each test. A test may therefore load an edited database without
// disturbing the next one, and since gtest builds a new fixture object per test, changes to f end
// with the test too.
class Validate : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rsmtest::start_intake_area();
        rsmtest_register_answer_router();
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a database
    // that did not load.
    void SetUp() override { ASSERT_EQ(rsmtest::load_test_cdb(), 0); }
    void TearDown() override { rsm_cdb_unload(); }
    Fixture f;
};

std::vector<unsigned char> enumerate(const char *cls, const char *sel)
{
    // Words 32 and 36 hold offsets of the strings, not the strings themselves; the malformed cases
    // further down damage the class offset at 32 directly.
    return Cmd(0x9, 40).s(32, cls).s(36, sel).done();
}

// Register by selection on TestClass: options, expression, re-arm.
std::vector<unsigned char> reg(uint32_t options, const char *expr, const char *rearm, const char *cls = "TestClass")
{
    // A null re-arm and an empty one are different requests: null means there is none and is
    // accepted, while "" is refused with 0x30022.
    return Cmd(0x48000003, 68).s(32, cls).s(36, nullptr).w(52, options).s(56, expr).s(60, rearm).w(64, 0).done();
}

std::vector<unsigned char> query_by_handle(uint32_t code, std::vector<const char *> names, uint32_t id = 0)
{
    // Word 56 is the name count and the offsets follow from 60, four bytes each, so two names make
    // a fixed part of 68 bytes. An empty list asks for all attributes. The id comes back in word 8
    // of the answer, and handle(1) is a handle of TestClass.
    return Cmd(code, static_cast<uint32_t>(60 + 4 * names.size()), id).handle(1).names(56, names).done();
}

// One row of a table: why is printed when the check fails, and an error of 0 means that the
// command has to be accepted.
struct Case {
    const char *why;
    std::vector<unsigned char> cmd;
    uint32_t error;
};

TEST_F(Validate, TargetsAndSelections)
{
    // An absent class name and an empty one give the same number, while a name that is not in the
    // database gives another. A compile error keeps the compiler's own number in the low half: 2
    // with 0x60000 for a selection is 0x60002, and the event expressions below use 0x50000 the
    // same way.
    const Case cases[] = {
        {"unknown class", enumerate("Foo", nullptr), 0x30002},
        {"empty class name", enumerate("", nullptr), 0x30018},
        {"no class name", enumerate(nullptr, nullptr), 0x30018},
        {"a selectable attribute", enumerate("TestClass", "Name == 'a'"), 0},
        {"a selectable number", enumerate("TestClass", "Value > 6 && Name |< {'R1', 'R3'}"), 0},
        {"the synthesized NodeNameList", enumerate("TestClass", "NodeNameList |< {'n1'}"), 0},
        {"unknown name: the compiler's number with 0x60000", enumerate("TestClass", "Nope == 1"), 0x60002},
        {"no selection", Cmd(0x9, 40).s(32, "TestClass").s(36, nullptr).done(), 0},
        {"a class without resources", enumerate("OrphanClass", nullptr), 0},
        {"a handle of TestClass, all attributes", query_by_handle(0x8000000C, {}), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.validate(c.cmd), c.error) << c.why;
    EXPECT_EQ(f.validate(Cmd(0x8000000C, 60).w(32, 77).w(56, 0).done()), 0x3002Cu) << "handle of class 77";
}

// An attribute of the class that may not select fails the compile as an unknown name
// does (the compiler's number), but its text says which attribute and why.
TEST_F(Validate, AttributeNotSelectable)
{
    // The script edits the parsed database before it is loaded. Its assert pins index 2 to Value,
    // so reordering the attributes in the JSON fails the load instead of quietly changing a
    // different attribute.
    ASSERT_EQ(rsmtest::load_test_cdb("p = d['classes'][0]['pattrs'][2]\n"
                                     "assert p['name'] == 'Value'\n"
                                     "p['properties'].remove('MC_RSRC_PATTR_SELECTABLE')\n"),
              0);
    EXPECT_EQ(f.validate(enumerate("TestClass", "Name == 'a' || Value == 1")), 0x60002u);
    EXPECT_EQ(f.text, "2610-302 The following select string names the attribute %1$s, which is not selectable in "
                      "the resource class %2$s:\n%3$s\n");
    EXPECT_EQ(f.inserts, 3u);
    // The added NUL makes the search match the end of a whole insert. "Value" inside the select
    // string is followed by a space and so cannot stand in for the insert naming the attribute.
    for (const char *insert : {"Value", "TestClass", "Name == 'a' || Value == 1"})
        EXPECT_NE(f.body.find(std::string(insert) + '\0'), std::string::npos) << insert;
    EXPECT_EQ(f.validate(enumerate("TestClass", "Nope == 1")), 0x60002u);
    EXPECT_EQ(f.text, "2641-005 The variable name \"%1$s\" is not recognized.\n") << "an unknown name: the compiler's";
    EXPECT_EQ(f.validate(enumerate("TestClass", "Name == 'a'")), 0u);
}

TEST_F(Validate, VarietiesOfASelection)
{
    // Name is limited to variety 1 and the added attribute Other to variety 2, so no variety has
    // both. An expression over the two is refused with 0x30042, while either attribute on its own,
    // or one used twice, still has a variety to apply to.
    ASSERT_EQ(rsmtest::load_test_cdb("p = d['classes'][0]['pattrs']\n"
                                     "p[0]['varieties'] = [[1, 1]]\n"
                                     "p.append({'name': 'Other', 'type': 'ZT_INT32', 'default': 0, "
                                     "'properties': ['MC_RSRC_PATTR_SELECTABLE'], 'varieties': [[2, 2]]})\n"),
              0);
    EXPECT_EQ(f.validate(enumerate("TestClass", "Name == 'a' && Other == 1")), 0x30042u);
    EXPECT_NE(f.text.find("2610-375"), std::string::npos) << f.text;
    EXPECT_EQ(f.validate(enumerate("TestClass", "Other == 1")), 0u) << "one attribute alone";
    EXPECT_EQ(f.validate(enumerate("TestClass", "Name == 'a' && Name != 'b'")), 0u);
}

TEST_F(Validate, EventExpressions)
{
    // The order of checks shows in the first two rows: with MC_REG_OPTS_NO_REG a good expression
    // ends in 0x30026, but a broken one reports its compile error 0x50004 instead. A quantum
    // attribute is accepted only bare and without a re-arm, and a re-arm has to use the attribute
    // of the expression, so Level cannot re-arm Status.
    const Case cases[] = {
        {"only a validity check", reg(MC_REG_OPTS_NO_REG, "Status > 0", nullptr), 0x30026},
        {"the check's own error first", reg(MC_REG_OPTS_NO_REG, "Status >", nullptr), 0x50004},
        {"valid with its re-arm", reg(0, "Status > 0", "Status == 0"), 0},
        {"re-arm on another attribute", reg(0, "Status > 0", "Level > 0"), 0x30023},
        {"quantum with a re-arm", reg(0, "Tick", "Tick == 0"), 0x30031},
        {"quantum alone", reg(0, "Tick", nullptr), 0},
        {"quantum in an expression", reg(0, "Tick > 1", nullptr), 0x30030},
        {"no expression", reg(0, nullptr, nullptr), 0x30021},
        {"empty expression", reg(0, "", nullptr), 0x30021},
        {"no dynamic attribute", reg(0, "1 > 0", nullptr), 0x30020},
        {"an empty re-arm", reg(0, "Status > 0", ""), 0x30022},
        {"a persistent name", reg(0, "Name == 'a'", nullptr), 0x50002},
        {"suffix @P", reg(0, "Status@P > 0", nullptr), 0},
        {"suffix @PP", reg(0, "Status@PP > 0", nullptr), 0x50002},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.validate(c.cmd), c.error) << c.why;
}

TEST_F(Validate, AttributeNamesAndValues)
{
    // The duplicate check counts NodeIDs and NodeNameList apart, so one of each passes in either
    // order, but a second copy of either fails even with the other between them.
    const Case cases[] = {
        {"undefined at index 1", query_by_handle(0x8000000C, {"Name", "Nope"}), 0x30025},
        {"named twice", query_by_handle(0x8000000C, {"Name", "Name"}), 0x3001F},
        // NodeNameList is answered from NodeIDs: asking for both is no duplicate.
        {"NodeIDs and NodeNameList", query_by_handle(0x8000000C, {"NodeIDs", "Name", "NodeNameList"}), 0},
        {"NodeNameList and NodeIDs", query_by_handle(0x8000000C, {"NodeNameList", "NodeIDs"}), 0},
        {"NodeNameList twice", query_by_handle(0x8000000C, {"NodeNameList", "NodeIDs", "NodeNameList"}), 0x3001F},
        {"NodeIDs twice beside NodeNameList", query_by_handle(0x8000000C, {"NodeIDs", "NodeNameList", "NodeIDs"}),
         0x3001F},
        {"missing name", query_by_handle(0x8000000C, {"Name", nullptr}), 0x30024},
        {"a quantum attribute in a query", query_by_handle(0x0000000D, {"Tick"}), 0x30032},
        {"all dynamic attributes, one not quantum", query_by_handle(0x0000000D, {}), 0},
        {"class persistent attributes: none defined", Cmd(0x0400000E, 60).s(32, "TestClass").w(56, 0).done(),
         0x3002A},
        {"set without values", Cmd(0x8000001F, 56).handle(1).w(52, 0).done(), 0x30034},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.validate(c.cmd), c.error) << c.why;
    // Run again because text holds only the last call's message, and the table above ended on a
    // different error.
    f.validate(query_by_handle(0x8000000C, {"Name", "Nope"}));
    EXPECT_EQ(f.text, "2610-343 The attribute array contains an undefined attribute name at index %1$d: %2$s.\n");

    // Values: an entry {name, -, type, -, value}.
    auto set_one = [](const char *name, uint32_t type) {
        // One 24-byte entry behind the 56-byte fixed part makes 80 bytes: the name at 56, the type
        // at 64 and the value 5 at 72. The value 5 fits both integer types, so the 0x3002E below
        // comes from the declared type alone.
        Cmd c(0x8000001F, 80);
        c.handle(1).w(52, 1).s(56, name).w(64, type).w(72, 5);
        return c.done();
    };
    EXPECT_EQ(f.validate(set_one("Value", ZT_INT32)), 0u);
    EXPECT_EQ(f.validate(set_one("Value", ZT_UINT32)), 0x3002Eu);
    EXPECT_EQ(f.validate(set_one("Nope", ZT_INT32)), 0x30025u);
}

TEST_F(Validate, AllDynamicAttributesQuantum)
{
    // Keeps just the quantum dynamic attributes. A query naming none then has nothing left it
    // could answer and gets 0x30033, whereas with the normal database the same query passes
    // because one non-quantum attribute is enough.
    ASSERT_EQ(rsmtest::load_test_cdb("c = d['classes'][0]\n"
                                     "c['dattrs'] = [a for a in c['dattrs'] if a['var_type'] == 'DIZ_QUANTUM']\n"
                                     "d['var_classes'] = []\n"),
              0);
    EXPECT_EQ(f.validate(query_by_handle(0x0000000D, {})), 0x30033u);
    EXPECT_NE(f.text.find("2610-357"), std::string::npos);
}

TEST_F(Validate, DefinitionQueriesAndDefine)
{
    // The name count sits at 48 and the offsets start at 52, which is why the fixed part grows by
    // four bytes per name.
    auto qdef_sd = [](uint32_t usage, std::vector<const char *> names = {}) {
        return Cmd(0x14, static_cast<uint32_t>(52 + 4 * names.size())).w(32, 0).s(36, "TestClass").w(40, usage).names(48, names).done();
    };
    // Entries of 24 bytes start at 48, so the second has its name at 72 and its type at 80. The
    // value words are not set, which is why a string value built here points at nothing.
    auto define = [](std::vector<std::pair<const char *, uint32_t>> values) {
        Cmd c(0x1A, static_cast<uint32_t>(48 + 24 * values.size()));
        c.s(40, "TestClass").w(44, static_cast<uint32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            c.s(static_cast<uint32_t>(48 + 24 * i), values[i].first).w(static_cast<uint32_t>(56 + 24 * i), values[i].second);
        return c.done();
    };
    // Usage 9 appears twice to show the order of checks: TestClass has no define argument
    // (0x30039), yet once names are given the answer is 0x30038, so the names are judged before
    // the definition is looked for.
    const Case cases[] = {
        {"structured data usage 8", qdef_sd(8), 0x30037},
        {"usage 14", qdef_sd(14), 0x30037},
        {"usage 9 without a define argument", qdef_sd(9), 0x30039},
        {"names for a command argument", qdef_sd(9, {"x"}), 0x30038},
        {"resource action inputs", qdef_sd(4), 0},
        {"no structured data attributes", qdef_sd(1), 0x30039},
        {"valid values usage 6", Cmd(0x15, 52).s(36, "TestClass").w(40, 6).w(48, 0).done(), 0x3003F},
        {"definition of all classes", Cmd(0x10, 40).w(32, 0).s(36, nullptr).done(), 0},
        {"definition of an unknown class", Cmd(0x10, 40).w(32, 0).s(36, "Foo").done(), 0x30002},
        {"actions, an unknown name", Cmd(0x16, 56).s(36, "TestClass").w(40, 0).names(48, {"Nope"}).done(),
         0x3003C},
        {"define without the locator, local session", define({{"Name", ZT_CHAR_PTR}}), 0},
        {"define naming a value twice", define({{"Value", ZT_INT32}, {"Value", ZT_INT32}}), 0x3001F},
        {"define of a class that cannot", Cmd(0x1A, 48).s(40, "OrphanClass").w(44, 0).done(), 0x3001E},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.validate(c.cmd), c.error) << c.why;
    // Define's Name value points at nothing: its value is a string pointer with no value
    // area, which the framing check refuses before any validator runs.
    EXPECT_FALSE(mcp_group_framed(rsmtest::group({define({{"Name", ZT_CHAR_PTR}})}).data(),
                                  static_cast<uint32_t>(rsmtest::group({define({{"Name", ZT_CHAR_PTR}})}).size())));
    // The locator may be left out in a local session, as the table above shows. With the scope
    // changed and a domain attached, the same kind of define is refused.
    f.c.flags = LCCB_SCOPE_SR;
    static domain_info_t empty{};
    f.c.domain = &empty;
    EXPECT_EQ(f.validate(define({{"Value", ZT_INT32}})), 0x3002Du) << "the locator is needed in a domain";
}

// ---- Whole groups through the intake.

uint32_t w(const std::vector<unsigned char> &r, size_t at) { return get32(r, at); }

TEST_F(Validate, OrderedGroupWithAWrongCommand)
{
    // One wrong command refuses the whole ordered group. The wrong one reports its own error, the
    // one before it gets 0x30001 and the one after it 0x30036, and all three answers arrive in a
    // single message.
    rsmtest::Session s;
    ASSERT_EQ(s.send(rsmtest::group({query_by_handle(0x8000000C, {"Name"}, 1),
                                     query_by_handle(0x8000000C, {"Nope"}, 2),
                                     query_by_handle(0x8000000C, {"Name"}, 3)},
                                    true)),
              0);
    const rsmtest::Message m = s.receive();
    ASSERT_FALSE(m.closed);
    ASSERT_EQ(m.records.size(), 3u);
    // Behind the 28-byte header comes one four-byte offset per record: three records take 12
    // bytes, so the first record starts at 40 and the second right after it.
    EXPECT_EQ(w(m.bytes, 20), 40u) << "header 28 + 12";
    EXPECT_EQ(w(m.bytes, 28), 40u);
    EXPECT_EQ(w(m.bytes, 32), 40 + m.records[0].size());
    const uint32_t expected[3][2] = {{1, 0x30001}, {2, 0x30025}, {3, 0x30036}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w(m.records[i], 8), expected[i][0]);
        EXPECT_EQ(w(m.records[i], 32), expected[i][1]) << i;
        EXPECT_EQ(w(m.records[i], 12), 1u) << "last";
    }
    EXPECT_TRUE(s.nothing_more()) << "nothing of it runs";
}

TEST_F(Validate, UnorderedGroupAnswersAtOnceAndRoutesTheRest)
{
    // Unlike an ordered group, the refusal of one command does not hold back the others, and the
    // client has to expect more than one message for a single group.
    rsmtest::Session s;
    ASSERT_EQ(s.send(rsmtest::group({enumerate("Foo", nullptr), query_by_handle(0x8000000C, {"Name"}, 7),
                                     enumerate("TestClass", nullptr)})),
              0);
    // The error first in a message of its own, then both stand-in answers.
    const rsmtest::Message first = s.receive();
    ASSERT_EQ(first.records.size(), 1u);
    EXPECT_EQ(w(first.records[0], 32), 0x30002u);
    const rsmtest::Message rest = s.receive();
    ASSERT_EQ(rest.records.size(), 2u);
    for (const auto &r : rest.records) {
        EXPECT_EQ(w(r, 32), 0x4000Au);
        EXPECT_EQ(w(r, 12), 1u);
    }
    // The routed answers keep the order of their commands, and code and id come back in words 4
    // and 8 so that a client can match them.
    EXPECT_EQ(w(rest.records[0], 4), 0x8000000Cu);
    EXPECT_EQ(w(rest.records[0], 8), 7u);
    EXPECT_EQ(w(rest.records[1], 4), 0x9u);
    // The text names the class's manager.
    const auto &q = rest.records[0];
    // Offsets in a record count from the record's own start, not from the message's. Word 40 leads
    // to the text and word 44 to the error data, where the word 8 bytes in is the offset of the
    // first insert's string.
    const std::string text(reinterpret_cast<const char *>(&q[w(q, 40)]));
    EXPECT_EQ(text, "2610-415 Cannot execute the command. The resource manager %1$s is not available.\n");
    const uint32_t ins = w(q, 44);
    ASSERT_EQ(w(q, 48), 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&q[w(q, ins + 8)]), "TestRM");
}

TEST_F(Validate, MalformedGroupsCloseWithoutAnswer)
{
    auto past_end = Cmd(0x9, 40).s(36, nullptr).done();
    // Each of these damages one field of an otherwise well-formed command. Here the offset points
    // 8 bytes beyond the end of the command.
    rsmtest::put32(past_end, 32, static_cast<uint32_t>(past_end.size()) + 8);
    auto unterminated = Cmd(0x9, 40).done();
    // The offset stays inside the command, on its very last byte, and that byte is made a letter,
    // so no NUL follows before the command ends.
    rsmtest::put32(unterminated, 32, static_cast<uint32_t>(unterminated.size()) - 1);
    unterminated.back() = 'x';
    auto names = query_by_handle(0x8000000C, {"Name"});
    // The command has room for one name offset, while a million of them would need 4,000,000
    // bytes.
    rsmtest::put32(names, 56, 1000000);
    // One tracking block, one command group: at most 32764 commands.
    const std::vector<std::vector<unsigned char>> many(32765, query_by_handle(0x8000000C, {"Name"}));
    // The version column matters for the two protocol cases: each sends a code that the session's
    // protocol does not take, so the same bytes have to be judged by the session. The code
    // 0x0000000A shows that the whole code word is checked and not just the number in its low
    // bits.
    const struct {
        const char *why;
        std::vector<unsigned char> m;
        uint16_t version;
    } cases[] = {
        {"an ordered group with an enumerate", rsmtest::group({enumerate("TestClass", nullptr)}, true), 17},
        {"an ordered group of 32765 commands", rsmtest::group(many, true), 17},
        {"query event from protocol 16", rsmtest::group({Cmd(0x02000032, 40).done()}), 16},
        {"protocol-16 online from protocol 17", rsmtest::group({Cmd(0x80000026, 64).handle(1).done()}), 17},
        {"a code without its high bits", rsmtest::group({Cmd(0x0000000A, 60).done()}), 17},
        {"a reserved number", rsmtest::group({Cmd(0x13, 40).done()}), 17},
        {"a number above 54", rsmtest::group({Cmd(55, 40).done()}), 17},
        {"a class name offset past the command", rsmtest::group({past_end}), 17},
        {"a class name without its end", rsmtest::group({unterminated}), 17},
        {"a name count past the command", rsmtest::group({names}), 17},
        // A manager's library drops a command whose options it cannot build, leaving it
        // unanswered: the daemon builds them first.
        {"online options of no bytes", rsmtest::group({Cmd(0x80000035, 72).handle(1).w(56, 0).w(60, 0).done()}), 17},
        {"action options past the area", rsmtest::group({Cmd(0x80000033, 64).handle(1).s(52, "Bump").w(56, 64).done()}),
         17},
        {"define options with no area", rsmtest::group({Cmd(0x1A, 48).s(40, "TestClass").w(32, 0).w(44, 0).done()}), 17},
    };
    for (const auto &c : cases) {
        // A new session for each case, because a refused group ends its connection. The client
        // sees a close and not an error record, which is what sets a framing failure apart from a
        // validation failure.
        rsmtest::Session s(c.version);
        EXPECT_EQ(s.send(c.m), -1) << c.why;
        EXPECT_TRUE(s.receive().closed) << c.why;
    }
    // A command that claims more bytes than the message has.
    auto m = rsmtest::group({enumerate("TestClass", nullptr)});
    // 4096 is far more than a message with a single enumerate holds.
    rsmtest::put32(m, 32, 4096);
    rsmtest::Session s;
    EXPECT_EQ(s.send(m), -1);
}

TEST_F(Validate, TheDaemonsAnswersByteByByte)
{
    rsmtest::Session s;
    // Kept as a builder instead of finished bytes so that the registration identifier can be set
    // at 16 afterwards. The refusal has to echo it for the client to know which registration
    // failed.
    auto r = Cmd(0x48000003, 68).s(32, "Foo").s(36, nullptr).w(52, 0).s(56, "Status > 0").s(60, nullptr).w(64, 0);
    r.w(16, 0xABCD);
    ASSERT_EQ(s.send(rsmtest::group({enumerate("Foo", nullptr), r.done(), Cmd(0x8800000A, 60).s(32, "Foo").s(36, nullptr).w(56, 0).done()})),
              0);
    const rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 3u);
    const auto &e = m.records[0];
    // The handle fills bytes 56 to 75, so word 76 is the first field behind it.
    EXPECT_EQ(memcmp(&e[56], &invalid_resource_handle, 20), 0) << "refused enumerate: the invalid handle at 56";
    EXPECT_EQ(w(e, 76), kNone);
    EXPECT_EQ(w(e, 28), kNone) << "protocol 17";
    EXPECT_EQ(w(m.records[1], 16), 0xABCDu) << "refused register: its registration identifier";
    const auto &q = m.records[2];
    EXPECT_EQ(memcmp(&q[56], &invalid_resource_handle, 20), 0);
    EXPECT_EQ(w(q, 76), kNone);
    EXPECT_EQ(w(q, 88), kNone);
    EXPECT_EQ(w(q, 96), 0u);

    // The stand-in's answer to a query of the class: 112 + "TestClass" + NUL, rounded,
    // the class's own handle and its name at 112.
    ASSERT_EQ(s.send(rsmtest::group({Cmd(0x0400000E, 60).s(32, "TestClass").w(56, 0).done()})), 0);
    // Loaded between two identical queries: the first found no class attributes, and the second
    // now finds CP and reaches the router. The first answer has to be received before the second
    // query is sent, or the next receive would return the wrong one.
    ASSERT_EQ(rsmtest::load_test_cdb("d['classes'][0]['class_pattrs'] = [{'name': 'CP', 'type': 'ZT_INT32', "
                                     "'default': 0, 'properties': []}]\n"),
              0);
    (void)s.receive(); // 0x3002A: TestClass had no class attributes
    ASSERT_EQ(s.send(rsmtest::group({Cmd(0x0400000E, 60).s(32, "TestClass").w(56, 0).done()})), 0);
    const rsmtest::Message a = s.receive();
    ASSERT_EQ(a.records.size(), 1u);
    const auto &rec = a.records[0];
    EXPECT_EQ(w(rec, 32), 0x4000Au);
    // "TestClass" and its NUL take 10 bytes from 112, ending at 122; adding 7 and clearing the low
    // three bits rounds that up to 128.
    const uint32_t fixed = (112 + 10 + 7) & ~7u;
    EXPECT_EQ(w(rec, 76), 112u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&rec[112]), "TestClass");
    EXPECT_EQ(w(rec, 44), fixed) << "the error data (its inserts first) right behind the fixed part";
    EXPECT_EQ(memcmp(&rec[56], &rsm_class(1)->handle, 20), 0);

    // The protocol is set on the session and again in the group. The same refused enumerate as
    // above then carries 0 in word 28 instead of all ones.
    rsmtest::Session old(16);
    ASSERT_EQ(old.send(rsmtest::group({enumerate("Foo", nullptr)}, false, 16)), 0);
    const rsmtest::Message o = old.receive();
    ASSERT_EQ(o.records.size(), 1u);
    EXPECT_EQ(w(o.records[0], 28), 0u) << "protocol 16";
}

TEST_F(Validate, OrderedSelectionsTakeTheFirstClass)
{
    // The library's ordered group: the later command's class and selection all ones.
    rsmtest::Session s;
    // Only the first command names the class and selection; the second relies on them. Both
    // answers being the router's 0x4000A shows that the second passed validation, though an
    // enumerate without a class name is refused with 0x30018.
    auto first = Cmd(0x8800000A, 60, 1).s(32, "TestClass").s(36, "Name == 'a'").w(56, 0).done();
    auto second = Cmd(0x8800000A, 60, 2).s(32, nullptr).s(36, nullptr).w(56, 0).done();
    ASSERT_EQ(s.send(rsmtest::group({first, second}, true)), 0);
    const rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 2u);
    for (const auto &r : m.records)
        EXPECT_EQ(w(r, 32), 0x4000Au);
}

} // namespace

// Composite errors and error lists: texts composed from hand-written entries, node
// prefixes, placeholders renumbered past earlier entries' arguments, entry texts and
// node names that would read other entries' arguments, catalogs chosen by locale (a
// catalog of our own, compiled with gencat, found through NLSPATH), and the list's
// ownership of records and names.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <rmf.h>

#include "rmf_test_util.h"

using namespace kestiv_rmf;
using rmftest::text_of;

namespace {

// A record with the given default text and string arguments (catalog optional).
cu_error_t *record(const char *text, std::vector<const char *> args = {},
                   const char *catalog = nullptr, int msgnum = 1)
{
    // The spare element keeps the request non-zero for a record without arguments, where calloc
    // could otherwise return null. It is never counted: the size passed below is args.size().
    auto a = static_cast<cu_error_arg_t *>(calloc(args.size() + 1, sizeof(cu_error_arg_t)));
    for (size_t i = 0; i < args.size(); ++i) {
        a[i].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
        a[i].cu_arg_value.cu_arg_char_str = strdup(args[i]);
    }
    cu_error_t *e = nullptr;
    // The array, its strings, the text and the catalog name are all heap copies that nothing here
    // frees, so the record has to take them over. Set 1 and the default message number 1 match the
    // one message of the catalog compiled below.
    cu_apkg_owned_error_1(&e, 0x18001, nullptr, catalog ? strdup(catalog) : nullptr, 1, msgnum,
                          strdup(text), a, static_cast<unsigned int>(args.size()));
    return e;
}

RMErrorListEntry byNumber(zt_uint32_t node, cu_error_t *e)
{
    // Value-initialisation zeroes the fields a helper does not set, so no entry carries stray
    // identity data.
    RMErrorListEntry x{};
    x.identityType = RM_ERROR_NODE_NUMBER;
    x.nodeIdentity.number = node;
    x.pError = e;
    return x;
}

RMErrorListEntry byName(char *name, cu_error_t *e)
{
    // The entry stores the pointer and not a copy, so the caller's name buffer must outlive every
    // use of the entry.
    RMErrorListEntry x{};
    x.identityType = RM_ERROR_NODE_NAME;
    x.nodeIdentity.pName = name;
    x.pError = e;
    return x;
}

RMErrorListEntry plain(cu_error_t *e)
{
    // identityType stays zero here, which composes as an entry without any node prefix.
    RMErrorListEntry x{};
    x.pError = e;
    return x;
}

// Composes the entries, formats the result and releases the composite alone. The records inside
// the entries stay the caller's to release, which the table-driven tests do after each comparison.
std::string composite(std::vector<RMErrorListEntry> entries, const char *locale = nullptr)
{
    cu_error_t *c = nullptr;
    RMConcatErrors(&c, 0x18027, "fid", locale, static_cast<unsigned int>(entries.size()),
                   entries.data());
    std::string s = text_of(c);
    cu_rel_error_1(c);
    return s;
}

TEST(RmfConcat, TwoNodesGiveTwoLinesWithRenumberedPlaceholders)
{
    // The first text ends in a newline and the second does not; the composite must end each line
    // with exactly one.
    cu_error_t *a = record("%1$s failed\n", {"a"});
    cu_error_t *b = record("%1$s bad", {"b"});
    std::vector<RMErrorListEntry> entries = {byNumber(1, a), byNumber(12, b)};
    cu_error_t *c = nullptr;
    RMConcatErrors(&c, 0x18027, "fid", nullptr, 2, entries.data());
    EXPECT_EQ(c->cu_error_id, 0x18027);
    EXPECT_STREQ(c->cu_ffdc_id, "fid");
    EXPECT_STREQ(c->cu_msg_cat, "dummy");
    EXPECT_EQ(c->cu_msg_set, 1);
    EXPECT_EQ(c->cu_msg_num, 1);
    // The first entry uses up argument 1, so the second entry's %1$s becomes %2$s. Node numbers
    // are padded to four places after "Node ", giving four spaces before 1 and three before 12.
    EXPECT_STREQ(c->cu_msg_default, "Node    1: %1$s failed\nNode   12: %2$s bad\n");
    ASSERT_EQ(c->cu_arg_cnt, 2u);
    EXPECT_STREQ(c->cu_args[0].cu_arg_value.cu_arg_char_str, "a");
    EXPECT_STREQ(c->cu_args[1].cu_arg_value.cu_arg_char_str, "b");
    // The entries' records stay the caller's, and the composite its own.
    cu_rel_error_1(a);
    cu_rel_error_1(b);
    // Formatting only after both source records are released shows that the composite does not
    // depend on the caller's references.
    EXPECT_EQ(text_of(c), "Node    1: a failed\nNode   12: b bad\n");
    cu_rel_error_1(c);
}

TEST(RmfConcat, PrefixesAndHostileTexts)
{
    char percentName[] = "n%s";
    char node7[] = "node7";
    // A placeholder with no argument in its own entry must come out literally. In the row with
    // "%2$s and %1$s" the entry owns one argument, so %1$s gives "own" while %2$s stays as text.
    // In the last row [%1$-4s] becomes [%2$-4s], and "b" is padded to "[b   ]".
    const struct {
        const char *name;
        std::vector<RMErrorListEntry> entries;
        const char *want;
    } rows[] = {
        {"node number -1: no prefix", {byNumber(0xFFFFFFFFu, record("x\n"))}, "x\n"},
        {"a null node name: no prefix", {byName(nullptr, record("x"))}, "x\n"},
        {"a node name", {byName(node7, record("x"))}, "node7: x\n"},
        {"no identity", {plain(record("x"))}, "x\n"},
        {"five-digit node number", {byNumber(12345, record("x"))}, "Node 12345: x\n"},
        {"an entry without a record gives its prefix only",
         {byNumber(3, nullptr), byNumber(4, record("y"))}, "Node    3: Node    4: y\n"},
        // Peers' names and texts are data, never formats.
        {"a percent in a node name", {byName(percentName, record("x"))}, "n%s: x\n"},
        {"a placeholder beyond the entry's own arguments",
         {plain(record("%1$s")), plain(record("%2$s and %1$s", {"own"}))},
         "%1$s\n%2$s and own\n"},
        {"an unnumbered conversion reads its own entry's argument",
         {plain(record("%1$s", {"first"})), plain(record("%s then %s", {"second"}))},
         "first\nsecond then %s\n"},
        {"a star width is not taken from anyone", {plain(record("%*d|%1$s", {"v"}))}, "%*d|v\n"},
        {"a huge number", {plain(record("%99999999999999999999$s", {"v"}))},
         "%99999999999999999999$s\n"},
        {"a literal percent and a lone one at the end", {plain(record("100%% of %1$s %", {"z"}))},
         "100% of z %\n"},
        {"flags and width survive renumbering",
         {plain(record("%1$s", {"a"})), plain(record("[%1$-4s]", {"b"}))}, "a\n[b   ]\n"},
    };
    // The row whose entry has no record passes null to cu_rel_error_1 as well, so this loop relies
    // on that call accepting null.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(composite(r.entries), r.want);
        for (const auto &e : r.entries)
            cu_rel_error_1(e.pError);
    }
}

// A catalog of our own: message 1 of set 1 speaks differently from its default text.
class RmfConcatCatalog : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id in the name keeps simultaneous runs from sharing or deleting one
        // another's catalog.
        dir = std::string(getenv("ZT_BINARY_DIR") ? getenv("ZT_BINARY_DIR") : ".") +
              "/rmf_concat_catalog." + std::to_string(getpid());
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before gencat reads it.
        std::ofstream(dir + "/rmf_own.msg") << "$set 1\n1 from the catalog: %1$s\n";
        ASSERT_EQ(system(("gencat '" + dir + "/rmf_own.cat' '" + dir + "/rmf_own.msg'").c_str()), 0);
        // The library reads NLSPATH once, at its first catalog: before any here.
        setenv("NLSPATH", (dir + "/%N").c_str(), 1);
    }
    static void TearDownTestSuite() { system(("rm -rf '" + dir + "'").c_str()); }
    static std::string dir;
};
std::string RmfConcatCatalog::dir;

TEST_F(RmfConcatCatalog, EntriesSpeakTheirCatalogInTheLocaleGiven)
{
    // Default and catalog texts differ on purpose, so the output shows which one was used. The
    // catalog is consulted only when a locale is given, and failure to open it falls back to the
    // default text.
    const struct {
        const char *name;
        const char *locale;
        const char *catalog;
        const char *want;
    } rows[] = {
        {"a locale: the catalog's text", "C", "rmf_own.cat", "Node    2: from the catalog: arg\n"},
        {"no locale: the default text", nullptr, "rmf_own.cat", "Node    2: default arg\n"},
        {"a catalog that cannot be opened", "C", "rmf_missing.cat", "Node    2: default arg\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        cu_error_t *e = record("default %1$s\n", {"arg"}, r.catalog);
        EXPECT_EQ(composite({byNumber(2, e)}, r.locale), r.want);
        cu_rel_error_1(e);
    }
    // Several entries of one catalog, mixed with one that cannot be opened.
    cu_error_t *x = record("dx %1$s", {"1"}, "rmf_own.cat");
    // The missing catalog sits between two uses of the good one, so its fallback must affect
    // neither neighbour. Catalog texts are renumbered too: the third entry's %1$s has to read
    // argument 3.
    cu_error_t *y = record("dy %1$s", {"2"}, "rmf_missing.cat");
    cu_error_t *z = record("dz %1$s", {"3"}, "rmf_own.cat");
    EXPECT_EQ(composite({plain(x), plain(y), plain(z)}, "C"),
              "from the catalog: 1\ndy 2\nfrom the catalog: 3\n");
    cu_rel_error_1(x);
    cu_rel_error_1(y);
    cu_rel_error_1(z);
}

// The pointer starts as a non-null junk value, and later holds composites already released, so
// each call must overwrite it without reading or releasing what it held.
TEST(RmfConcat, TakingFormsReleaseTheRecordsGiven)
{
    // Each record's only reference goes in; the leak checkers of the sanitizer and
    // valgrind builds see any left behind.
    cu_error_t *c = reinterpret_cast<cu_error_t *>(0x1);
    char name[] = "peer";
    // The value after the count of 3 tells how the rest is read: 1u means pairs of node number and
    // record, 2u pairs of name and record, 0u records alone. Node -1 gives no prefix, and "c"
    // becomes argument 2 because the second record has none.
    RMConcatErrors(&c, 0x18027, nullptr, nullptr, 3, 1u, 1, record("%1$s one", {"a"}), 2,
                   record("two"), -1, record("%1$s three", {"c"}));
    EXPECT_EQ(c->cu_ffdc_id, nullptr);
    EXPECT_EQ(text_of(c), "Node    1: a one\nNode    2: two\nc three\n");
    cu_rel_error_1(c);
    RMConcatErrors(&c, 0x18027, nullptr, nullptr, 2, 2u, name, record("x"), nullptr, record("y"));
    EXPECT_EQ(text_of(c), "peer: x\ny\n");
    cu_rel_error_1(c);
    RMConcatErrors(&c, 0x18027, nullptr, nullptr, 2, 0u, record("x"), record("y"));
    EXPECT_EQ(text_of(c), "x\ny\n");
    cu_rel_error_1(c);
    // The array form needs no kind value and takes over the records in the same way; only the
    // composite is released afterwards.
    cu_error_t *array[] = {record("%1$s", {"p"}), record("%1$s", {"q"})};
    RMConcatErrors(&c, 0x18027, "id", nullptr, 2, array);
    EXPECT_EQ(text_of(c), "p\nq\n");
    EXPECT_STREQ(c->cu_ffdc_id, "id");
    cu_rel_error_1(c);
}

TEST(RmfErrorList, CompositeOfTheListWithItsLeadingError)
{
    RMErrorList list(0);
    // The leading error remains the caller's through both calls below and is released once, at the
    // end.
    cu_error_t *lead = record("lead %1$s", {"L"});
    EXPECT_EQ(list.getCompositeError(lead, 0x18027, nullptr, nullptr), nullptr)
        << "an empty list gives no composite, even with a leading error";
    char name[] = "nodeB";
    cu_error_t *a = record("%1$s first", {"A"});
    cu_error_t *b = record("second");
    list.addError(5, a);
    list.addError(name, b);
    strcpy(name, "xxxxx"); // the list keeps its own copy
    // The same record goes in a second time, now without a node, so the list must hold a separate
    // reference for each entry.
    list.addError(a);
    cu_rel_error_1(a); // the list holds references of its own
    cu_rel_error_1(b);
    cu_error_t *c = list.getCompositeError(lead, 0x18027, "fid", nullptr);
    ASSERT_NE(c, nullptr);
    // The leading error comes first and without a prefix. Its "L" is argument 1, so the two
    // entries made from the same record read arguments 2 and 3.
    EXPECT_EQ(text_of(c), "lead L\nNode    5: A first\nnodeB: second\nA first\n");
    EXPECT_STREQ(c->cu_ffdc_id, "fid");
    cu_rel_error_1(c);
    cu_rel_error_1(lead);
    // Composing reads the list without consuming it.
    EXPECT_EQ(list.getNumErrors(), 3u);
}

TEST(RmfErrorList, GetErrorShiftsAndCopyMoveAndEmpty)
{
    RMErrorList list(2);
    cu_error_t *e[3] = {record("one"), record("two"), record("three")};
    for (int i = 0; i < 3; ++i) {
        list.addError(i + 1, e[i]);
        // From here the list's reference is the only one keeping the record alive.
        cu_rel_error_1(e[i]);
    }
    // getError takes the first entry out and hands its reference to the caller, who must release
    // it.
    cu_error_t *first = list.getError();
    EXPECT_EQ(first, e[0]);
    cu_rel_error_1(first);
    EXPECT_EQ(list.getNumErrors(), 2u);
    cu_error_t *c = list.getCompositeError(nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(text_of(c), "Node    2: two\nNode    3: three\n") << "the former second is first";
    cu_rel_error_1(c);

    RMErrorList copy, moved;
    list.copyErrors(&copy);
    EXPECT_EQ(copy.getNumErrors(), 2u);
    // Moving returns the number of entries moved and leaves the source empty, after which getError
    // gives null. The node numbers travel with the records, as the composite below shows.
    EXPECT_EQ(list.moveErrors(&moved), 2u);
    EXPECT_EQ(list.getNumErrors(), 0u);
    EXPECT_EQ(list.getError(), nullptr);
    EXPECT_EQ(moved.getNumErrors(), 2u);
    c = moved.getCompositeError(nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(text_of(c), "Node    2: two\nNode    3: three\n");
    cu_rel_error_1(c);
    // The copy is emptied on its own, although its entries came from the same list as the moved
    // ones.
    copy.emptyList();
    EXPECT_EQ(copy.getNumErrors(), 0u);

    // Growth from no room at all, past several doublings; names freed as entries go.
    RMErrorList grown;
    cu_error_t *x = record("x");
    char name[] = "n";
    // Even steps add by name and odd ones by number, so both identity kinds pass through each
    // growth. All 40 entries share one record.
    for (int i = 0; i < 40; ++i)
        i % 2 ? grown.addError(i, x) : grown.addError(name, x);
    cu_rel_error_1(x);
    EXPECT_EQ(grown.getNumErrors(), 40u);
    // These five removals cover entries 0 to 4, three named and two numbered. The remaining 35 are
    // left for the list's destructor to release.
    for (int i = 0; i < 5; ++i)
        cu_rel_error_1(grown.getError());
    EXPECT_EQ(grown.getNumErrors(), 35u);
}

} // namespace

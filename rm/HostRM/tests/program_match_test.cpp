// What the program class compiles: which match-set selections are implicit definitions
// (the eight shapes, with the program name and filter probed out of them), and filters
// over the four variables of one process, evaluated as the scan evaluates them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ProgramMatch.h"

using namespace hostrm;

namespace {

// The patterns are compiled anew for each test. A failed compile is a fatal assertion in SetUp, so
// the test body never runs on patterns that are not ready.
class ProgramMatch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(patterns.compile(), 0); }
    ProgramPatterns patterns;
};

// Runs classify over a table of selections and checks the outcome, the strings it probed out and
// the failure pointer. A new selection form needs only a new row.
TEST_F(ProgramMatch, WhichSelectionsAreImplicitDefinitions)
{
    // The rows that are not implicit carry null for program and filter. Those nulls must not reach
    // a comparison with std::string, so the loop reads the two fields only for kImplicit.
    struct Case {
        const char *selection;
        ProgramPatterns::Outcome outcome;
        const char *program;
        const char *filter;
    };
    using P = ProgramPatterns;
    // For example, the NodeIDs row with {7} must yield program "cat" and filter "exec == 1": the
    // node list decides the shape but appears in neither result. A shape without a Filter term
    // yields an empty filter string.
    const Case cases[] = {
        // The eight shapes.
        {"ProgramName == \"sleep\"", P::kImplicit, "sleep", ""},
        {"ProgramName == 'sleep'", P::kImplicit, "sleep", ""},
        {"ProgramName == \"sleep\" && Filter == \"ruser == 'nobody'\"", P::kImplicit, "sleep", "ruser == 'nobody'"},
        {"(NodeIDs |< {1}) && (ProgramName == \"cat\")", P::kImplicit, "cat", ""},
        {"(NodeIDs |< {7}) && (ProgramName == \"cat\" && Filter == \"exec == 1\")", P::kImplicit, "cat", "exec == 1"},
        {"(Variety |< {1}) && (ProgramName == \"a b\")", P::kImplicit, "a b", ""},
        {"(Variety |< {1}) && (ProgramName == \"x\" && Filter == \"user == 'root'\")", P::kImplicit, "x",
         "user == 'root'"},
        {"(Variety |< {1}) && (NodeIDs |< {1}) && (ProgramName == \"sshd\")", P::kImplicit, "sshd", ""},
        {"(Variety |< {1}) && (NodeIDs |< {1}) && (ProgramName == \"sshd\" && Filter == \"exec == 0\")",
         P::kImplicit, "sshd", "exec == 0"},
        // An empty string is not a program or a filter to define.
        {"ProgramName == \"sleep\" && Filter == \"\"", P::kNotImplicit, nullptr, nullptr},
        {"ProgramName == \"\"", P::kNotImplicit, nullptr, nullptr},
        // Other forms over the same attributes.
        {"ProgramName != \"sleep\"", P::kNotImplicit, nullptr, nullptr},
        {"ProgramName =? \"sl%\"", P::kNotImplicit, nullptr, nullptr},
        {"ProgramName |< {\"sleep\", \"cat\"}", P::kNotImplicit, nullptr, nullptr},
        {"ProgramName == \"sleep\" || Filter == \"x\"", P::kNotImplicit, nullptr, nullptr},
        {"ProgramName == \"sleep\" && Variety == 1", P::kNotImplicit, nullptr, nullptr},
        {"(NodeIDs |< {1}) || (ProgramName == \"cat\")", P::kNotImplicit, nullptr, nullptr},
        // A name twice, an attribute no selection may name, no expression at all.
        {"ProgramName == \"a\" || ProgramName == \"b\"", P::kNotImplicit, nullptr, nullptr},
        {"ProgramName == \"a\" && Origin == 0", P::kNotImplicit, nullptr, nullptr},
        {"Name == \"ProgramName == 'sleep'\"", P::kNotImplicit, nullptr, nullptr},
        {"ProgramName ==", P::kNotImplicit, nullptr, nullptr},
        {"", P::kNotImplicit, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selection);
        // The "unset" marks tell a written result from an untouched one: an implicit shape without
        // a filter must replace the mark with "", while a selection that is not implicit must
        // leave program as it was.
        std::string program = "unset", filter = "unset";
        int rc = -1;
        // Starts non-null so that the check at the end of the round proves classify stored null
        // there, even for text that does not parse, such as "ProgramName ==".
        const char *failed = "unset";
        EXPECT_EQ(patterns.classify(c.selection, &program, &filter, &rc, &failed), c.outcome);
        if (c.outcome == P::kImplicit) {
            EXPECT_EQ(program, c.program);
            EXPECT_EQ(filter, c.filter);
        } else {
            EXPECT_EQ(program, "unset");
        }
        EXPECT_EQ(failed, nullptr);
    }
}

// Compiles each filter, compares the mask of variables it uses, then evaluates it against one
// hand-built process. The mask has bit 1 << id for each variable: ruser 0x1, user 0x2, args 0x4,
// exec 0x8.
TEST(ProgramFilter, CompilesOverTheFourVariablesAndEvaluates)
{
    // One process: ruser nobody, user root, args {sleep, 600}, exec 1.
    char a0[] = "sleep", a1[] = "600";
    // Raw storage for an array of two elements: 8 bytes for the count and pad, then two 8-byte
    // values, 24 bytes in all. The alignment is needed because the elements hold pointers.
    alignas(8) unsigned char argsBlock[8 + 2 * 8];
    auto *args = reinterpret_cast<zt_array_t *>(argsBlock);
    args->element_count = 2;
    args->pad = 0;
    args->elements[0].ptr_char = a0;
    args->elements[1].ptr_char = a1;
    char ruser[] = "nobody", user[] = "root";
    // Indexed by the PROP_ constants, the same numbering the mask bits follow. The slots only
    // point at the locals above, which must outlive every evaluation below.
    zt_value_t values[4];
    values[PROP_RUSER].ptr_char = ruser;
    values[PROP_USER].ptr_char = user;
    values[PROP_ARGS].ptr_array = args;
    values[PROP_EXEC].val_int32 = 1;

    struct Case {
        const char *filter;
        int rc;
        zt_uint32_t mask;
        int truth;
    };
    // In the row with args[0] and ruser, the mask is 0x4 | 0x1 = 0x5, and the result is 1 through
    // ruser alone, since args[0] is "sleep" and not "cat".
    const Case cases[] = {
        {"ruser == \"nobody\"", 0, 0x1, 1},
        {"ruser == \"root\"", 0, 0x1, 0},
        {"user == 'root' && exec == 1", 0, 0xa, 1},
        {"exec == 0", 0, 0x8, 0},
        {"args[1] == \"600\"", 0, 0x4, 1},
        {"\"600\" |< args", 0, 0x4, 1},
        {"args[0] == \"cat\" || ruser == \"nobody\"", 0, 0x5, 1},
        // Names of the resource, of a field, of nothing: unknown variables.
        {"ProgramName == \"sleep\"", 2, 0, -1},
        {"ruser.name == \"x\"", 4, 0, -1}, // a field of no structured data
        {"pid == 1", 2, 0, -1},
        {"exec == \"one\"", 22, 0, -1},
        {"ruser ==", 4, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        void *compiled = nullptr;
        zt_uint32_t mask = 0;
        int rc = compileFilter(c.filter, &compiled, &mask);
        EXPECT_EQ(rc, c.rc);
        // A refused filter must leave no expression behind, so there is nothing to evaluate or
        // free, and the row's mask and truth go unread.
        if (rc != 0) {
            EXPECT_EQ(compiled, nullptr);
            continue;
        }
        EXPECT_EQ(mask, c.mask);
        // Neither truth value, so the evaluation has to store its own 0 or 1. Its return code is
        // separate: "exec == 0" succeeds with 0 and is false.
        int truth = -1;
        EXPECT_EQ(cu_exec_expr_1(compiled, CU_EXPR_CLIENT_FORM, values, 4, &truth), 0);
        EXPECT_EQ(truth, c.truth);
        cu_free_expr_1(compiled, 0);
    }
    // An empty or absent filter compiles to nothing.
    for (const char *none : {"", static_cast<const char *>(nullptr)}) {
        // Both outputs start with values that must be overwritten. The pointer is only compared,
        // never followed.
        void *compiled = reinterpret_cast<void *>(1);
        zt_uint32_t mask = 7;
        EXPECT_EQ(compileFilter(none, &compiled, &mask), 0);
        EXPECT_EQ(compiled, nullptr);
        EXPECT_EQ(mask, 0u);
    }
}

// Calls the two name callbacks directly, without the expression compiler. Each accepted name adds
// bit 1 << id to the mask and reports its type and id; a refused one returns -1 and leaves the
// mask alone.
TEST(ProgramValidate, CallbacksSetTheirBitsAndRefuseTheRest)
{
    struct Case {
        int (*cb)(void *, char *, unsigned int, unsigned int, cu_validate_data_t *);
        const char *name;
        unsigned int structId;
        zt_uint32_t maskBefore;
        int result;
        zt_uint32_t maskAfter;
        zt_data_type_t type;
        zt_uint32_t id;
    };
    // For example, "user" with 0x1 already set gives 0x3. A repeated "exec" keeps 0x8 and
    // succeeds, while a repeated "ProgramName" is refused with the mask still 0x10.
    const Case cases[] = {
        {validate, "ruser", 0xFFFFFFFFu, 0, 0, 0x1, ZT_CHAR_PTR, 0},
        {validate, "user", 0xFFFFFFFFu, 0x1, 0, 0x3, ZT_CHAR_PTR, 1},
        {validate, "args", 0xFFFFFFFFu, 0, 0, 0x4, ZT_CHAR_PTR_ARRAY, 2},
        {validate, "exec", 0xFFFFFFFFu, 0x8, 0, 0x8, ZT_INT32, 3}, // a filter may use one twice
        {validate, "exec", 3, 0, -1, 0, ZT_UNKNOWN, 0},
        {validate, "Filter", 0xFFFFFFFFu, 0, -1, 0, ZT_UNKNOWN, 0},
        {validate2, "ProgramName", 0xFFFFFFFFu, 0, 0, 0x10, ZT_CHAR_PTR, 4},
        {validate2, "Filter", 0xFFFFFFFFu, 0x10, 0, 0x30, ZT_CHAR_PTR, 5},
        {validate2, "Variety", 0xFFFFFFFFu, 0, 0, 0x4, ZT_UINT32, 2},
        {validate2, "NodeIDs", 0xFFFFFFFFu, 0, 0, 0x8, ZT_UINT64_ARRAY, 3},
        {validate2, "ProgramName", 0xFFFFFFFFu, 0x10, -1, 0x10, ZT_UNKNOWN, 0}, // once only
        {validate2, "Name", 0xFFFFFFFFu, 0, -1, 0, ZT_UNKNOWN, 0},
        {validate2, "Origin", 0xFFFFFFFFu, 0, -1, 0, ZT_UNKNOWN, 0},
        {validate2, "ruser", 0xFFFFFFFFu, 0, -1, 0, ZT_UNKNOWN, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The callback takes a mutable char pointer and a length, so the constant name is copied
        // first.
        std::string name = c.name;
        zt_uint32_t mask = c.maskBefore;
        cu_validate_data_t out{ZT_UNKNOWN, 0};
        EXPECT_EQ(c.cb(&mask, name.data(), static_cast<unsigned int>(name.size()), c.structId, &out), c.result);
        EXPECT_EQ(mask, c.maskAfter);
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.id, c.id);
    }
}

} // namespace

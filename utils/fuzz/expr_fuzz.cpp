// Selection strings from outside: compiled in both value forms with the tests' variables
// of every kind. Whatever compiles must evaluate against a fixed row to the same outcome
// in both forms and by its instruction form as by its tree, probe every variable, and
// expand to a text that compiles to the same shape, selects the same way and expands to
// itself again. The protocol form's row is read once more with its slots and data 4 bytes
// past 8-byte boundaries, as messages may place them. A refused text must be refused in
// both forms. Any difference aborts. With CU_EXPR_FUZZ_SLOW set to a directory, an input
// whose compiles take 20 ms or more (here, under the sanitizers) is kept there, for
// tools/fuzz-patterns to time natively.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "expr_test_util.h"
#include "expr_values.h"

using namespace expr_test;

namespace {

// One row with a value for every variable of the tests' table, in either placement.
std::vector<std::pair<zt_uint32_t, V>> row_values()
{
    return {
        {0, i32(3)}, {1, u32(4294967295u)}, {2, i64(-5000000000)}, {3, u64(5)}, {4, f32(0.1f)}, {5, f64(1.5)},
        {6, str("a\"b\\c")}, {7, bin("\x01\x02")}, {8, hnd(0x00020001, 3, 4, 5, 6)},
        {9, sd({i32(4), str("g"), arr(ZT_INT32_ARRAY, {i32(1), i32(2)}), sd({})})}, {10, null_of(ZT_SBS_PTR)},
        {11, arr(ZT_INT32_ARRAY, {i32(1), i32(2), i32(3)})}, {12, arr(ZT_CHAR_PTR_ARRAY, {str("a"), str("b")})},
        {13, arr(ZT_BINARY_PTR_ARRAY, {bin("\x01\x02")})}, {14, arr(ZT_RSRC_HANDLE_PTR_ARRAY, {hnd(1, 2, 3, 4, 5)})},
        {15, arr(ZT_SD_PTR_ARRAY, {sd({i32(1), str("x")}), sd({i32(2), str("y")})})},
        {16, arr(ZT_FLOAT64_ARRAY, {f64(1.0), f64(2.0)})}, {17, i32(1)}, {18, i32(0)}, {19, i32(-4)},
        {20, str("node12")}, {21, i32(9)}, {22, i32(-9)}, {23, arr(ZT_INT32_ARRAY, {})},
        {24, arr(ZT_INT64_ARRAY, {i64(-1)})}, {25, arr(ZT_FLOAT32_ARRAY, {f32(0.1f), f32(16777216.0f)})},
        {26, arr(ZT_UINT32_ARRAY, {u32(5)})}, {27, str("n.*")}};
}
const Row &row(Placement at = Placement::aligned)
{
    static const Row aligned(row_values()), off8(row_values(), Placement::off8);
    return at == Placement::off8 ? off8 : aligned;
}

const char *name_of(void *, int id, int struct_id, zt_data_type_t)
{
    if (struct_id != -1)
        return id >= 0 && id < 4 ? kFields[id].name : "?";
    return var_name(id);
}

struct Outcome {
    int rc, truth;
    bool operator==(const Outcome &o) const { return rc == o.rc && truth == o.truth; }
};

// By the instruction form when the expression has one, or by walking the tree (an
// evaluation that names overrides, here none, walks it).
Outcome evaluate(void *block, bool client, bool tree = false, Placement at = Placement::aligned)
{
    const Row &r = row(at);
    const auto *none = static_cast<const cu_variable_override_t *>(nullptr);
    int truth = -1, rc;
    if (client && tree)
        rc = cu_exec_expr_1(block, CU_EXPR_CLIENT_FORM | CU_EXPR_OVERRIDES, r.client(), r.count(), &truth, none);
    else if (client)
        rc = cu_exec_expr_1(block, CU_EXPR_CLIENT_FORM, r.client(), r.count(), &truth);
    else if (tree)
        rc = cu_exec_expr_1(block, CU_EXPR_BASE_ADDR | CU_EXPR_OVERRIDES, r.pmsg(), r.count(), &truth, r.base(), none);
    else
        rc = cu_exec_expr_1(block, CU_EXPR_BASE_ADDR, r.pmsg(), r.count(), &truth, r.base());
    return {rc, rc == 0 ? truth : -1};
}

[[noreturn]] void fail(const char *what, const std::string &text, const std::string &more = "")
{
    fprintf(stderr, "%s\n  text: %s\n  %s\n", what, text.c_str(), more.c_str());
    abort();
}

std::string expand(void *block, int form)
{
    char *out = nullptr;
    int rc = cu_expand_expr_1(block, form, &out, nullptr, 0, nullptr, name_of, nullptr, nullptr, nullptr);
    if (rc != 0)
        return "";
    std::string s = out;
    free(out);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2048)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // the text ends at its first NUL, as a C string does
    // __NodeID reads (and would repair) the node's id files: compiled, never evaluated.
    bool evaluate_it = text.find("__NodeID") == std::string::npos;
    void *blocks[2] = {nullptr, nullptr};
    int rcs[2];
    const auto t0 = std::chrono::steady_clock::now();
    for (int client = 0; client < 2; ++client)
        rcs[client] = cu_comp_expr_1(text.c_str(), client ? CU_EXPR_CLIENT_FORM : 0, validate, nullptr, &blocks[client]);
    static const char *slow = getenv("CU_EXPR_FUZZ_SLOW");
    if (slow != nullptr && std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(20)) {
        std::ofstream(std::string(slow) + "/" + std::to_string(std::hash<std::string>()(text)), std::ios::binary)
            << text;
    }
    if (rcs[0] != rcs[1])
        fail("the two forms compile differently", text, std::to_string(rcs[0]) + " / " + std::to_string(rcs[1]));
    cu_set_no_error_1(); // a refusal's error is not left current past the run
    if (rcs[0] != 0)
        return 0;

    Outcome first[2];
    for (int client = 0; client < 2; ++client) {
        int form = client ? CU_EXPR_CLIENT_FORM : 0;
        void *a = blocks[client];
        if (evaluate_it) {
            first[client] = evaluate(a, client);
            Outcome walked = evaluate(a, client, true);
            if (!(walked == first[client]))
                fail("the instruction form and the tree evaluate differently", text,
                     std::to_string(first[client].rc) + "," + std::to_string(first[client].truth) + " / " +
                         std::to_string(walked.rc) + "," + std::to_string(walked.truth));
            for (bool tree : {false, true})
                if (!client && !(evaluate(a, false, tree, Placement::off8) == first[client]))
                    fail("values 4 bytes past 8-byte boundaries evaluate differently", text,
                         tree ? "walking the tree" : "by the instruction form");
        }

        std::string once = expand(a, form);
        if (once.empty())
            fail("expansion failed", text);
        void *b = nullptr;
        if (cu_comp_expr_1(once.c_str(), form, validate, nullptr, &b) != 0)
            fail("the expansion does not compile", text, once);
        int same = -1;
        if (cu_same_expr_1(a, b, 0, &same) != 0 || same != 1)
            fail("the expansion compiles to another shape", text, once);
        if (evaluate_it && !(evaluate(b, client) == first[client]))
            fail("the expansion selects otherwise", text, once);
        std::string twice = expand(b, form);
        void *c = nullptr;
        if (cu_comp_expr_1(twice.c_str(), form, validate, nullptr, &c) != 0)
            fail("the second expansion does not compile", text, twice);
        if (expand(c, form) != twice)
            fail("the expansion does not settle", text, once + "\n  " + twice);
        cu_free_expr_1(c, 0);
        cu_free_expr_1(b, 0);

        // Probing writes lists into the nodes: after the evaluations, every variable.
        for (zt_int32_t id = 0; id < 28; ++id) {
            cu_probe_result_t *result = nullptr;
            if (cu_probe_expr_1(a, form, id, &result, nullptr) != 0)
                fail("probe failed", text, std::to_string(id));
            free(result);
        }
        if (evaluate_it && !(evaluate(a, client) == first[client]))
            fail("evaluation after probing differs", text);
    }
    if (evaluate_it && !(first[0] == first[1]))
        fail("the two forms evaluate differently", text,
             std::to_string(first[0].rc) + "," + std::to_string(first[0].truth) + " / " +
                 std::to_string(first[1].rc) + "," + std::to_string(first[1].truth));
    cu_free_expr_1(blocks[0], 0);
    cu_free_expr_1(blocks[1], 0);
    return 0;
}

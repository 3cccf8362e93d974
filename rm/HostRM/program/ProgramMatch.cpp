/*
 * Checks the attributes given for a new resource, compiles its filter, and recognises selection
 * strings that name one program and at most one filter. While an expression is compiled, a
 * callback resolves each name to an id and a type and records it as bit 1 << id in a mask.
 * ProgramPatterns::compile has to run before classify, which finds the pattern with the
 * selection's mask, compares the two expressions and then probes the strings out of the selection.
 */
#include "ProgramMatch.h"

#include <cstdlib>
#include <cstring>

namespace hostrm {

// The position is the id that validate hands out and the bit it sets, so reordering changes both:
// "args" is id 2, bit 0x4. numProps must equal the number of rows.
const ProgramProp propList[] = {
    {"ruser", ZT_CHAR_PTR},
    {"user", ZT_CHAR_PTR},
    {"args", ZT_CHAR_PTR_ARRAY},
    {"exec", ZT_INT32},
};
const int numProps = 4;

// Each mask joins the bits of the attributes in its text: ProgramName 0x10, Filter 0x20, NodeIDs
// 0x8, Variety 0x4, so 0x38 is the first three. No two rows share a mask, so a selection can fit
// one row at most.
const ProgramPattern Patterns[8] = {
    {0x10, "ProgramName == \" \""},
    {0x30, "ProgramName == \" \" && Filter == \" \""},
    {0x18, "(NodeIDs |< {1}) && (ProgramName == \" \")"},
    {0x38, "(NodeIDs |< {1}) && (ProgramName == \" \" && Filter == \" \")"},
    {0x14, "(Variety |< {1}) && (ProgramName == \" \")"},
    {0x34, "(Variety |< {1}) && (ProgramName == \" \" && Filter == \" \")"},
    {0x1c, "(Variety |< {1}) && (NodeIDs |< {1}) && (ProgramName == \" \")"},
    {0x3c, "(Variety |< {1}) && (NodeIDs |< {1}) && (ProgramName == \" \" && Filter == \" \")"},
};

namespace {

constexpr unsigned int kPlain = 0xFFFFFFFFu;

struct MatchAttr {
    const char *name;
    int id;
    zt_data_type_t type;
};
// matchAttrIds = {4, 5, 2, 3}
const MatchAttr matchAttrs[] = {
    {"ProgramName", PROGRAM_PROGRAMNAME, ZT_CHAR_PTR},
    {"Filter", PROGRAM_FILTER, ZT_CHAR_PTR},
    {"Variety", PROGRAM_VARIETY, ZT_UINT32},
    {"NodeIDs", PROGRAM_NODEIDS, ZT_UINT64_ARRAY},
};

// The one non-empty string the selection allows for the attribute, if it names one.
bool probeOneString(void *compiled, int id, std::string *out, int *rc)
{
    cu_probe_result_t *r = nullptr;
    *rc = cu_probe_expr_1(compiled, CU_EXPR_CLIENT_FORM, id, &r, nullptr);
    if (*rc != 0)
        return false;
    // A probe that works but does not yield exactly one non-empty string returns false with rc 0,
    // which classify takes as not implicit rather than as a failure.
    bool ok = r && r->list_type == INCLUSION_LIST && r->data_type == ZT_CHAR_PTR_ARRAY &&
              r->array.element_count == 1 && r->array.elements[0].ptr_char && r->array.elements[0].ptr_char[0];
    if (ok)
        *out = r->array.elements[0].ptr_char;
    free(r);
    return ok;
}

} // namespace

// Stops at the first fault in the caller's order; missing attributes are looked for last. The
// results point at the caller's own strings and may be set even when a fault is returned. A null
// filter means that none was given, while one given as a null string becomes "".
DefineFault checkDefine(const rm_attribute_value_t *values, unsigned int count, zt_uint64_t nodeId,
                        const char **program, const char **filter)
{
    static const char *const names[7] = {"Name", "ResourceHandle", "Variety", "NodeIDs", "ProgramName", "Filter",
                                         "Origin"};
    static const zt_data_type_t types[7] = {ZT_CHAR_PTR, ZT_RSRC_HANDLE_PTR, ZT_UINT32, ZT_UINT64_ARRAY,
                                            ZT_CHAR_PTR, ZT_CHAR_PTR,        ZT_UINT32};
    // ProgramInvAttrList and ProgramReqdAttrList, as bits 1 << id.
    constexpr zt_uint32_t notAllowed =
        (1u << PROGRAM_RESOURCE_HANDLE) | (1u << PROGRAM_VARIETY) | (1u << PROGRAM_ORIGIN);
    constexpr zt_uint32_t required = (1u << PROGRAM_NAME_ATTR) | (1u << PROGRAM_PROGRAMNAME);
    *program = nullptr;
    *filter = nullptr;
    zt_uint32_t given = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = values[i].rm_attribute_id;
        // Tested first because id serves below as a shift count and as an index into names and
        // types.
        if (id < 0 || id >= 7)
            return {0x18000, 1, nullptr};
        if (given & (1u << id))
            return {0x18000, 6, names[id]};
        given |= 1u << id;
        // Has to pass before the value is read, since the type decides which member of rm_value
        // holds it.
        if (values[i].rm_data_type != types[id])
            return {0x18005, 7, names[id]};
        if (notAllowed & (1u << id))
            return {0x18000, 2, names[id]};
        const zt_value_t &v = values[i].rm_value;
        if (id == PROGRAM_NODEIDS &&
            (!v.ptr_array || v.ptr_array->element_count != 1 || v.ptr_array->elements[0].val_uint64 != nodeId))
            return {0x1000f, 0, nullptr};
        if (id == PROGRAM_PROGRAMNAME)
            *program = v.ptr_char ? v.ptr_char : "";
        if (id == PROGRAM_FILTER)
            *filter = v.ptr_char ? v.ptr_char : "";
    }
    for (int id = 0; id < 7; ++id)
        if ((required & (1u << id)) && !(given & (1u << id)))
            return {0x18006, 13, names[id]};
    return {0, 0, nullptr};
}

int validate(void *arg, char *name, unsigned int, unsigned int struct_id, cu_validate_data_t *out)
{
    if (struct_id != kPlain)
        return -1;
    // A variable may occur repeatedly, unlike in validate2: a filter on user and exec gives mask
    // 0xA however often each appears.
    for (int id = 0; id < numProps; ++id) {
        if (strcmp(name, propList[id].name) == 0) {
            *static_cast<zt_uint32_t *>(arg) |= 1u << id;
            out->type = propList[id].type;
            out->id = static_cast<zt_uint32_t>(id);
            return 0;
        }
    }
    return -1;
}

int validate2(void *arg, char *name, unsigned int, unsigned int struct_id, cu_validate_data_t *out)
{
    if (struct_id != kPlain)
        return -1;
    auto *mask = static_cast<zt_uint32_t *>(arg);
    for (const MatchAttr &a : matchAttrs) {
        if (strcmp(name, a.name) == 0) {
            zt_uint32_t bit = 1u << a.id;
            // A repeated attribute fails the compile; otherwise two comparisons of ProgramName
            // would leave the same mask, 0x10, as one.
            if (*mask & bit)
                return -1;
            *mask |= bit;
            out->type = a.type;
            out->id = static_cast<zt_uint32_t>(a.id);
            return 0;
        }
    }
    return -1;
}

int compileFilter(const char *filter, void **compiled, zt_uint32_t *mask)
{
    *compiled = nullptr;
    *mask = 0;
    if (!filter || !*filter)
        return 0;
    return cu_comp_expr_1(filter, CU_EXPR_CLIENT_FORM, validate, mask, compiled);
}

int ProgramPatterns::compile()
{
    for (int i = 0; i < 8; ++i) {
        // Patterns from an earlier call are kept, so a call after a failure resumes with the one
        // that failed.
        if (itsCompiled[i])
            continue;
        zt_uint32_t mask = 0;
        int rc = cu_comp_expr_1(Patterns[i].text, CU_EXPR_CLIENT_FORM, validate2, &mask, &itsCompiled[i]);
        if (rc != 0)
            return rc;
    }
    return 0;
}

ProgramPatterns::~ProgramPatterns()
{
    for (void *c : itsCompiled)
        cu_free_expr_1(c, 0);
}

ProgramPatterns::Outcome ProgramPatterns::classify(const char *selection, std::string *program,
                                                   std::string *filter, int *rc, const char **failedCall) const
{
    *rc = 0;
    *failedCall = nullptr;
    zt_uint32_t mask = 0;
    void *compiled = nullptr;
    // A selection that does not compile is no failure here: rc stays 0 and the answer is
    // kNotImplicit.
    if (!selection || cu_comp_expr_1(selection, CU_EXPR_CLIENT_FORM, validate2, &mask, &compiled) != 0)
        return kNotImplicit;
    Outcome outcome = kNotImplicit;
    for (int i = 0; i < 8; ++i) {
        if (Patterns[i].mask != mask || !itsCompiled[i])
            continue;
        int same = 0;
        *rc = cu_same_expr_1(compiled, itsCompiled[i], 0, &same);
        if (*rc != 0) {
            *failedCall = "cu_same_expr";
            outcome = kFailed;
            break;
        }
        if (!same)
            break;
        // Probed into locals, so program and filter change only on kImplicit; without bit 0x20 the
        // filter comes back empty.
        std::string p, f;
        if (!probeOneString(compiled, PROGRAM_PROGRAMNAME, &p, rc) ||
            ((mask & 0x20) && !probeOneString(compiled, PROGRAM_FILTER, &f, rc))) {
            if (*rc != 0) {
                *failedCall = "cu_probe_expr";
                outcome = kFailed;
            }
            break;
        }
        *program = p;
        *filter = f;
        outcome = kImplicit;
        break;
    }
    cu_free_expr_1(compiled, 0);
    return outcome;
}

} // namespace hostrm

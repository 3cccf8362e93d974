// The checks the validators share: a command's target (a class by name, with or without
// a selection, or one resource by handle) and its routing, selection strings and event
// expressions through the utility library's compiler with the class's definitions
// deciding each name, and lists of attribute names, values and actions. Each returns 0 or
// an error number with its error data made in the client's locale.
#include "resmond_intake.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <cu_expr.h>

#include "resmond_domain.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"

// Turns the offsets, names and expressions of a client's command into checked identifiers,
// routing, node lists and strings for the validators. Command words and strings are read through
// the bounded readers of rsm_cmd, and names are looked up in the class's definitions, directly or
// from callbacks that the expression compiler invokes. Those callbacks also collect facts in a
// context structure, which the calling function examines once compilation has ended. Target
// validation sets class and routing before it validates a selection, which depends on both. A
// failing check returns a nonzero number and leaves its error data in *ced.
RSM_SOURCE("diz/mcdaemon/intake/resmond_checks");

namespace {

// Set 3's number of a message 2610-nnn of this area.
int msg(int nnn)
{
    // A message used anywhere in these checks needs a row here; a number without one ends in the
    // assertion below. For example, msg(375) returns 139.
    static const struct { int id, number; } table[] = {
        {300, 50}, {301, 51}, {302, 52}, {318, 68}, {330, 73}, {336, 79}, {337, 80}, {338, 81}, {339, 82},
        {340, 83}, {341, 84}, {342, 85}, {343, 86}, {344, 87}, {346, 89}, {347, 90}, {348, 91}, {349, 92},
        {350, 93}, {351, 94}, {352, 95}, {353, 96}, {354, 97}, {355, 98}, {356, 99}, {357, 100}, {358, 101},
        {359, 102}, {360, 103}, {361, 104}, {362, 105}, {363, 106}, {364, 107}, {365, 108}, {366, 109}, {367, 110},
        {368, 111}, {369, 112}, {370, 113}, {372, 115}, {374, 138}, {375, 139}, {376, 143}, {377, 144}, {378, 145},
        {379, 146}, {380, 147}, {381, 148}, {382, 149}, {383, 150}, {384, 151}, {415, 132}};
    for (const auto &e : table)
        if (e.id == nnn)
            return e.number;
    LOG_ASSERT(static_cast<uint32_t>(nnn), 0, "message of the intake");
}

bool is_sd(zt_data_type_t t) { return t == ZT_SD_PTR || t == ZT_SD_PTR_ARRAY; }

// A field of a structured data attribute for the compiler: 0, 2 when the attribute holds
// no structured data, 3 when the field is not in its definition.
int sd_field(zt_data_type_t type, const rsm_sd_def *sd, const char *name, cu_validate_data_t *out)
{
    if (!is_sd(type) || sd == nullptr)
        return 2;
    const int f = cdbi_get_sd_field_id(sd, name);
    if (f < 0)
        return 3;
    // The field's position serves twice: as the index of its type in the definition and as the
    // identifier the compiler keeps for it.
    out->type = sd->element[f].data_type;
    out->id = static_cast<zt_uint32_t>(f);
    return 0;
}

} // namespace

// Used by the validators too.
int rsm_intake_msg(int nnn) { return msg(nnn); }

uint32_t rsm_cmd::u32(uint32_t off) const
{
    // The first test must come first, because length - off would wrap around for an offset beyond
    // the end. With a length of 40, offset 36 is read, while 37 leaves three bytes and gives
    // RSM_NONE.
    if (off > length || length - off < 4)
        return RSM_NONE;
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}

const char *rsm_cmd::str(uint32_t offset) const
{
    // The terminator must lie within the command, otherwise later string functions would run past
    // it. The result points into the command and is valid just as long as the command's bytes are.
    if (offset == RSM_NONE || offset >= length || memchr(p + offset, 0, length - offset) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(p + offset);
}

// A word outside the command reads as RSM_NONE, which str turns into a null pointer, so callers
// need one null test for a missing word, a bad offset and an unterminated string.
const char *rsm_cmd::str_at(uint32_t at) const { return str(u32(at)); }

void rsm_selection::release()
{
    free(buffer);
    free(string);
    free(nodes);
    // Resetting the pointers makes a second release harmless, since free accepts null.
    buffer = string = nullptr;
    nodes = nullptr;
}

uint32_t mcp_get_routing_type(const rsm_lccb *c, uint16_t class_id, uint32_t *routing, rsm_ced **ced)
{
    // The class is dereferenced unchecked, so callers must have established that it exists. On
    // failure *routing is left unset.
    const rsrc_class_ctrl_t *k = rsm_class(class_id);
    // Subdivided is tested first and therefore wins for a class that has both properties.
    if (k->props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED) {
        *routing = RSM_ROUTE_SUBDIVIDED;
        return 0;
    }
    if (k->props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) {
        if (c->flags & LCCB_SCOPE_SR) {
            *routing = RSM_ROUTE_GLOBALIZED;
            return 0;
        }
        // A globalized class outside the SR scope is treated as subdivided, except in a DM session
        // when it has no locator (0xFFFF); that case, like a class with neither property, ends in
        // error 0x30049.
        if (!(c->flags & LCCB_SCOPE_DM) || k->locator_id != 0xFFFF) {
            *routing = RSM_ROUTE_SUBDIVIDED;
            return 0;
        }
    }
    *ced = mcp_make_ced(c->msg_locale, msg(384), "s", k->name);
    return 0x30049;
}

uint32_t check_for_nodes_in_cluster(const rsm_lccb *c, uint16_t class_id, rsm_ced **ced)
{
    // Applies to DM sessions alone; in other scopes a class without this node map passes.
    if ((c->flags & LCCB_SCOPE_DM) && rsm_class(class_id)->node_maps[1] == nullptr) {
        *ced = mcp_make_ced(c->msg_locale, msg(378), "");
        return 0x30046;
    }
    return 0;
}

namespace {

// What the selection's names told: the attributes used, their common varieties.
struct SelectCtx {
    const rsrc_class_ctrl_t *k = nullptr;
    // Distinct attribute identifiers, in order of first use. Repeating a name does not add to it,
    // so a size above 1 means that different attributes were combined.
    std::vector<int32_t> seen;
    // Bit n - 1 stands for variety n. All ones means that nothing has narrowed the set; zero means
    // the attributes seen have no variety in common.
    uint64_t varieties = ~0ull;
    bool node_name_list = false;
    // Set for the class's locator attribute and for NodeNameList alike; without it the selection
    // cannot limit the nodes and is not probed.
    bool locator_used = false;
    std::string not_selectable; // an attribute named that may not select: the refusal says so
};

uint64_t variety_set(const rsm_varieties *v)
{
    // No variety list means that the attribute exists in every variety, so it does not narrow the
    // intersection.
    if (v == nullptr)
        return ~0ull;
    uint64_t set = 0;
    // Varieties count from 1, so a range starting at 0 is raised to 1 to avoid a shift by a
    // negative amount, and numbers above 64 have no bit. The range 2 to 4 gives 0xE.
    for (uint32_t i = 0; i < v->count; ++i)
        for (uint32_t n = std::max(v->range[i].first, 1u); n <= v->range[i].last && n <= 64; ++n)
            set |= 1ull << (n - 1);
    return set;
}

const rsm_pattr_def *pattr_by_id(const rsrc_class_ctrl_t *k, uint32_t id)
{
    // NodeNameList is not an element of pattrs and has a reserved identifier, so it must be
    // recognised before the identifier is used as an index. It exists just for classes that have a
    // NodeIDs attribute.
    if (id == static_cast<uint32_t>(RSM_NODE_NAME_LIST_ID))
        return k->nodeids_id >= 0 ? &k->node_name_list : nullptr;
    return id < k->n_pattrs ? &k->pattrs[id] : nullptr;
}

int validate_select_cb(void *arg, char *name, unsigned int, unsigned int struct_id, cu_validate_data_t *out)
{
    auto *s = static_cast<SelectCtx *>(arg);
    // A real struct_id means that name is a field of an attribute this callback accepted earlier;
    // the value is the identifier it then stored in out->id.
    if (struct_id != 0xFFFFFFFF) {
        const rsm_pattr_def *a = pattr_by_id(s->k, struct_id);
        return a == nullptr ? 2 : sd_field(a->data_type, a->sd, name, out);
    }
    const rsm_pattr_def *a = cdbi_get_pattr_p(s->k->class_id, name, 'p');
    if (a == nullptr)
        return 1;
    if (!(a->props & MC_RSRC_PATTR_SELECTABLE)) {
        // Keeps the first such name, so the refusal reports the earliest offender. The compiler
        // passes on just a code, so the name has to be remembered here.
        if (s->not_selectable.empty())
            s->not_selectable = name;
        return 4;
    }
    const int32_t id = a->id;
    // NodeNameList keeps its own type (string array): its names are compared as names
    // and become node identifiers only in the selection sent on.
    const zt_data_type_t type = a->data_type;
    if (id == RSM_NODE_NAME_LIST_ID)
        s->node_name_list = true;
    if (cdbi_attr_is_locator(s->k->class_id, id) || (id == RSM_NODE_NAME_LIST_ID))
        s->locator_used = true;
    // Each attribute is counted and intersected once, however often the expression repeats it.
    if (std::find(s->seen.begin(), s->seen.end(), id) == s->seen.end()) {
        s->seen.push_back(id);
        // A class with a single variety leaves the set at all ones, so it cannot fail the
        // common-variety check later.
        if (s->k->highest_variety > 1)
            s->varieties &= variety_set(a->varieties);
    }
    out->type = type;
    out->id = static_cast<zt_uint32_t>(id);
    return 0;
}

rsm_node_ranges *ranges_of(const std::vector<uint32_t> &numbers)
{
    // The input must be in ascending order. Adjacent numbers extend the last range and repeats are
    // dropped: 1, 2, 3, 3, 7 becomes 1-3 and 7-7. Numbers must fit in 16 bits.
    std::vector<std::pair<uint16_t, uint16_t>> r;
    for (uint32_t n : numbers) {
        if (!r.empty() && r.back().second + 1u == n)
            r.back().second = static_cast<uint16_t>(n);
        else if (r.empty() || r.back().second < n)
            r.push_back({static_cast<uint16_t>(n), static_cast<uint16_t>(n)});
    }
    // No numbers gives null, not an empty list; the callers decide whether that is an error or
    // needs an empty list.
    if (r.empty())
        return nullptr;
    // Each range takes 4 bytes, two 16-bit node numbers, after the header. The caller owns the
    // list.
    auto *l = static_cast<rsm_node_ranges *>(resmond_malloc(sizeof(rsm_node_ranges) + r.size() * 4));
    l->count = static_cast<uint32_t>(r.size());
    for (size_t i = 0; i < r.size(); ++i)
        l->range[i] = {r[i].first, r[i].second};
    return l;
}

// The node numbers from 1 to M that the probe's ranges (or their complement) name.
rsm_node_ranges *make_node_list_from_node_numbers(uint32_t M, const std::vector<std::pair<uint64_t, uint64_t>> &in,
                                                  bool excluded)
{
    std::vector<uint32_t> numbers;
    for (uint32_t n = 1; n <= M; ++n) {
        bool inside = false;
        for (const auto &r : in)
            if (n >= r.first && n <= r.second) {
                inside = true;
                break;
            }
        // Keeps the inside numbers for an inclusion and the outside ones for an exclusion. With M
        // = 5 and the range 2-3 excluded, 1, 4 and 5 remain. The walk over n gives ascending
        // output even if the input ranges are unordered or overlap.
        if (inside != excluded)
            numbers.push_back(n);
    }
    return ranges_of(numbers);
}

// The table is indexed by node number and slot 0 does not count: size 5 gives 4. An empty table
// gives 0, so loops from 1 do not run and the subtraction cannot wrap.
uint32_t highest_node(const domain_info_t *d) { return d->node_tab_size > 0 ? d->node_tab_size - 1 : 0; }

// A node name's number in the domain, 0 when none.
uint32_t node_of_name(const domain_info_t *d, const char *name)
{
    if (d->cfgt == nullptr)
        return 0;
    for (uint32_t i = 0; i < d->cfgt->count; ++i) {
        const rsm_node_entry &e = d->cfgt->entries[i];
        for (uint32_t j = 0; j < e.names_count; ++j)
            if (strcmp(e.node_names[j], name) == 0)
                return e.node_number;
    }
    return 0;
}

// The node conditions of a compiled selection in a domain session.
uint32_t node_conditions(const rsm_lccb *c, void *compiled, const SelectCtx &s, const char *text,
                         rsm_node_ranges **nodes, rsm_ced **ced)
{
    // Chooses the attribute the probe asks about; NodeNameList takes precedence when the selection
    // used both it and the locator.
    const int32_t locator = s.node_name_list ? RSM_NODE_NAME_LIST_ID : s.k->locator_id;
    cu_probe_result_t *pr = nullptr;
    const int rc = cu_probe_expr_1(compiled, CU_EXPR_MEM_FUNCS, locator, &pr, &resmond_mem_funcs);
    const bool numeric = pr == nullptr || (pr->data_type != ZT_CHAR_PTR_ARRAY);
    // Numeric results come as pairs of low and high values, so an odd count cannot be read. An
    // array of names holds single values and is exempt.
    if (rc != 0 || (pr != nullptr && numeric && pr->array.element_count % 2 != 0)) {
        // The compiler gave what no selection should: answered as a selection that
        // selects nothing, never the daemon's assertion.
        free(pr);
        *ced = mcp_make_ced(c->msg_locale, msg(375), "s", text);
        return 0x30042;
    }
    // The probe found no condition on this attribute. *nodes stays untouched, which differs from a
    // list that contains no nodes.
    if (pr == nullptr)
        return 0;
    const domain_info_t *d = c->domain;
    const uint32_t M = highest_node(d);
    uint32_t error = 0;
    const bool excluded = pr->list_type == EXCLUSION_LIST;
    if (!s.node_name_list) {
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        const uint32_t n = pr->array.element_count;
        // 64-bit values are node identifiers, not node numbers, so each must be looked up in the
        // domain before a range of numbers can be formed.
        if (pr->data_type == ZT_UINT64_ARRAY || pr->data_type == ZT_INT64_ARRAY) {
            std::vector<uint32_t> numbers;
            for (uint32_t i = 0; i + 1 < n; i += 2) {
                const uint64_t lo = pr->array.elements[i].val_uint64, hi = pr->array.elements[i + 1].val_uint64;
                // Identifiers are not consecutive like node numbers, so just ranges of one or two
                // values are followed: 7-8 looks up both, 7-20 adds nothing. If hi is below lo the
                // unsigned difference is normally huge and the range is skipped.
                for (uint64_t v = lo; hi - lo <= 1 && v <= hi; ++v) {
                    const uint32_t num = get_node_num_from_ID(d, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
                    // 65535 is the lookup's answer for an identifier that belongs to no node.
                    if (num != 65535)
                        numbers.push_back(num);
                    // At the largest value ++v would wrap to 0 and the condition v <= hi would
                    // stay true for ever.
                    if (v == UINT64_MAX)
                        break;
                }
            }
            std::sort(numbers.begin(), numbers.end());
            // No identifier in the selection belongs to a node of the domain: error 0x30012,
            // raised even when the list was an exclusion.
            if (numbers.empty()) {
                *ced = mcp_make_ced(c->msg_locale, msg(382), "s", text);
                error = 0x30012;
            }
            for (uint32_t num : numbers)
                ranges.push_back({num, num});
        } else if (pr->data_type == ZT_UINT32_ARRAY) {
            // 32-bit values already are node numbers, so the pairs are taken as ranges unchanged.
            for (uint32_t i = 0; i + 1 < n; i += 2)
                ranges.push_back({pr->array.elements[i].val_uint32, pr->array.elements[i + 1].val_uint32});
        } else {
            *ced = mcp_make_ced(c->msg_locale, msg(318), "s", text);
            error = 0x30014;
        }
        if (error == 0) {
            *nodes = make_node_list_from_node_numbers(M, ranges, excluded);
            // Null means that no number from 1 to M is left. In this numeric case that is refused,
            // whereas the branch for names below answers with an empty list.
            if (*nodes == nullptr) {
                *ced = mcp_make_ced(c->msg_locale, msg(381), "iis", static_cast<int>(M), static_cast<int>(M), text);
                error = 0x30011;
            }
        }
    } else if (pr->data_type != ZT_CHAR_PTR_ARRAY) {
        *ced = mcp_make_ced(c->msg_locale, msg(376), "s", text);
        error = 0x30043;
    } else {
        // Indexed directly by node number, hence M + 1 entries with entry 0 unused.
        std::vector<bool> set(M + 1, false);
        // String elements hold offsets from the start of the array structure, not pointers, so the
        // names are readable only until pr is freed.
        const char *base = reinterpret_cast<const char *>(&pr->array);
        for (uint32_t i = 0; i < pr->array.element_count; ++i) {
            const uint32_t off = pr->array.elements[i].val_uint32;
            // A name unknown in the domain gives 0 and is passed over without an error. The bounds
            // also keep the index within set.
            if (const uint32_t num = node_of_name(d, base + off); num >= 1 && num <= M)
                set[num] = true;
        }
        std::vector<uint32_t> numbers;
        for (uint32_t num = 1; num <= M; ++num)
            if (set[num] != excluded && (d->node_tab != nullptr && d->node_tab[num] != nullptr))
                numbers.push_back(num);
        *nodes = ranges_of(numbers);
        // An empty list replaces null here, because null would read as no node condition at all.
        if (*nodes == nullptr)
            *nodes = static_cast<rsm_node_ranges *>(resmond_malloc_clear(sizeof(rsm_node_ranges)));
    }
    free(pr);
    return error;
}

} // namespace

// The compiler's codes for an unknown name and for operands of types its operator does
// not take.
constexpr int kUnknownName = 2;
constexpr int kOperandTypes = 22;

uint32_t mcp_validate_select(const rsm_lccb *c, const char *text, rsm_target *t, int, rsm_selection *sel,
                             rsm_ced **ced)
{
    // The class in t must exist, as it is used without a test. A null or empty text is valid and
    // leaves compiled null, so the checks on names below have nothing to refuse.
    const rsrc_class_ctrl_t *k = rsm_class(t->class_id);
    SelectCtx s;
    s.k = k;
    void *compiled = nullptr;
    if (text != nullptr && *text != '\0') {
        // During this call the compiler invokes validate_select_cb for the names it meets, so s is
        // complete only after a successful return.
        const int rc = cu_comp_expr_1(text, CU_EXPR_MEM_FUNCS, validate_select_cb, &s, &compiled, &resmond_mem_funcs);
        // Has to precede the general error path, which would report the compiler's own type error
        // instead of the message about node names.
        if (rc == kOperandTypes && s.node_name_list && c->domain != nullptr) {
            // NodeNameList compared with anything but names: its values must be strings.
            *ced = mcp_make_ced(c->msg_locale, msg(376), "s", text);
            return 0x30043;
        }
        if (rc != 0) {
            cu_error_t *e = nullptr;
            cu_get_error_1(&e);
            // The compiler knows only an unknown name; a name of the class that may not
            // select is told as such, under the compiler's number all the same.
            if (rc == kUnknownName && !s.not_selectable.empty())
                *ced = mcp_make_ced(c->msg_locale, msg(302), "sss", s.not_selectable.c_str(), k->name, text);
            else
                *ced = mcp_make_ced_from_cu_error(c->msg_locale, e);
            cu_rel_error_1(e);
            // Combines the compiler's code with a base for selections: an unknown name, code 2,
            // becomes 0x60002. Registration expressions use the base 0x50000.
            return 0x60000u | static_cast<uint32_t>(rc);
        }
    }
    uint32_t error = 0;
    // Two or more different attributes with no variety in common could not be found together in
    // one resource. A single attribute is not refused here even if its set is empty.
    if (s.seen.size() > 1 && s.varieties == 0) {
        *ced = mcp_make_ced(c->msg_locale, msg(375), "s", text);
        error = 0x30042;
    }
    if (error == 0 && compiled != nullptr && c->domain != nullptr && s.locator_used)
        error = node_conditions(c, compiled, s, text, &sel->nodes, ced);
    if (error == 0) {
        // In these cases the class's locator is handed to alloc_select_str_buf with the selection;
        // in others it receives null in that place.
        const bool local = (c->flags & LCCB_SCOPE_LOCAL) ||
                           ((c->flags & LCCB_SCOPE_DM) && (k->props & MC_RSRC_CLASS_MTYPE_GLOBALIZED));
        const rsm_pattr_def *locator = k->locator_id != 0xFFFF ? &k->pattrs[k->locator_id] : nullptr;
        // An unnarrowed set is passed on as 0, not as all ones.
        const uint64_t varieties = s.varieties == ~0ull ? 0 : s.varieties;
        if (compiled != nullptr) {
            // With NodeNameList the compiled form is passed for expansion, since the names have to
            // become identifiers in the string sent on. Otherwise the client's text is used as it
            // stands.
            sel->buffer = s.node_name_list
                              ? alloc_select_str_buf(c->domain, compiled, RSM_EXPAND_SELECTION, k,
                                                     local ? locator : nullptr, varieties, k->highest_variety)
                              : alloc_select_str_buf(c->domain, text, 0, k, local ? locator : nullptr, varieties,
                                                     k->highest_variety);
        } else if (local && t->routing == RSM_ROUTE_SUBDIVIDED && locator != nullptr) {
            // Even without a client selection a buffer is built around the locator. This reads
            // t->routing, so the routing must be determined before this function is called.
            sel->buffer = alloc_select_str_buf(c->domain, nullptr, 0, k, locator, 0, k->highest_variety);
        }
    }
    // Comes after the buffer is built because the expansion reads the compiled form, and is
    // reached on the variety and node errors too.
    if (compiled != nullptr)
        cu_free_expr_1(compiled, CU_EXPR_MEM_FUNCS, &resmond_mem_funcs);
    return error;
}

uint32_t mcp_val_cmd_target(const rsm_cmd &cmd, const rsm_lccb *c, rsm_target *t, rsm_selection *sel, rsm_ced **ced)
{
    const uint32_t code = cmd.u32(4);
    // Either bit means that the command names a class by string; otherwise byte 32 begins a
    // resource handle. For example, 0x48000003 has bit 0x08000000 and takes a class with a
    // selection, while 0x04000034 takes the class alone.
    if (code & 0x0C000000) {
        const char *name = cmd.str_at(32);
        if (name == nullptr || *name == '\0') {
            *ced = mcp_make_ced(c->msg_locale, msg(330), "");
            return 0x30018;
        }
        const uint16_t id = cdbi_get_class_id(name);
        if (rsm_class(id) == nullptr) {
            *ced = mcp_make_ced(c->msg_locale, msg(301), "s", name);
            return 0x30002;
        }
        // Fills in the routing first; the class identifier is stored only if the class can be
        // routed. mcp_validate_select needs both from t.
        if (const uint32_t e = mcp_get_routing_type(c, id, &t->routing, ced))
            return e;
        t->class_id = id;
        // The class itself is the target, so no selection is read and sel stays untouched.
        if (code & 0x04000000)
            return 0;
        const rsrc_class_ctrl_t *k = rsm_class(id);
        // A selection picks resources, so a class that has no resource instances is refused before
        // its text is even compiled.
        if (!(k->props & MC_RSRC_CLASS_HAS_RSRC_INSTS)) {
            *ced = mcp_make_ced(c->msg_locale, msg(353), "s", k->name);
            return 0x3002F;
        }
        const char *text = cmd.str_at(36);
        if (const uint32_t e = mcp_validate_select(c, text, t, code == 0x48000003, sel, ced))
            return e;
        // Keeps a copy of the client's own text next to the built buffer, as the original points
        // into the command. rsm_selection::release frees both.
        if (text != nullptr)
            sel->string = strdup(text);
        if (sel->buffer == nullptr)
            sel->buffer = strdup("");
        return 0;
    }
    zt_resource_handle_t h;
    memcpy(&h, cmd.p + 32, sizeof h);
    const uint32_t word0 = cmd.u32(32);
    // The class identifier is the low 13 bits of the handle's first word: 0xE005 & 0x1FFF gives
    // class 5. The upper bits must not reach the lookup.
    const uint16_t id = static_cast<uint16_t>(word0 & 0x1FFF);
    bool ok = rsm_class(id) != nullptr;
    if (ok && (c->flags & LCCB_SCOPE_DM)) {
        // The node identifier: its high word first (the handle's words at 4 and 8).
        ok = get_nodeID_info_from_ID(c->domain, h.id.id2, h.id.id1) != nullptr;
    }
    // An unknown class and, in a DM session, an unknown node give the same error, so the client
    // cannot tell from the number which part of the handle failed.
    if (!ok) {
        *ced = mcp_make_ced(c->msg_locale, msg(350), "");
        return 0x3002C;
    }
    if (const uint32_t e = mcp_get_routing_type(c, id, &t->routing, ced))
        return e;
    t->class_id = id;
    return 0;
}

namespace {

// State shared between the callback calls of one compilation. A fresh one is needed for each
// expression, because attr records which attribute the expression has settled on.
struct ExprCtx {
    rsm_expr_ctx *x;
    const rsrc_class_ctrl_t *k;
    // -1 until the first variable is accepted; still -1 after compilation means that the
    // expression has no variable.
    int32_t attr = -1;
    bool quantum = false;
    bool failed = false;
};

int mcp_validate_name_cb(void *arg, char *name, unsigned int length, unsigned int struct_id, cu_validate_data_t *out)
{
    auto *e = static_cast<ExprCtx *>(arg);
    if (struct_id != 0xFFFFFFFF) {
        // struct_id is the slot of the name on the left: its attribute is the expression's.
        const rsm_dattr_def *a = nullptr;
        const uint16_t n = e->x->level == 'D' ? e->k->n_class_dattrs : e->k->n_dattrs;
        const rsm_dattr_def *all = e->x->level == 'D' ? e->k->class_dattrs : e->k->dattrs;
        // The slots are the four suffix values stored in out->id below, so a larger one matches no
        // variable. The field is then looked up in the single attribute of the expression.
        if (struct_id < 4 && e->attr >= 0 && e->attr < n)
            a = &all[e->attr];
        return a == nullptr ? 2 : sd_field(a->data_type, a->sd, name, out);
    }
    // Takes exactly length characters, so the lookup works on a terminated copy that can be cut at
    // the suffix.
    std::string base(name, length);
    uint32_t suffix = 0;
    // Splits at the first @. For X@PR the base is X and the suffix 3, in either order of the
    // letters; an unrecognised suffix such as X@Q is reported as an unknown name.
    if (const size_t at = base.find('@'); at != std::string::npos) {
        const std::string s = base.substr(at + 1);
        if (s == "P")
            suffix = 1;
        else if (s == "R")
            suffix = 2;
        else if (s == "PR" || s == "RP")
            suffix = 3;
        else
            return 1;
        base.resize(at);
    }
    const rsm_dattr_def *a = cdbi_get_dattr_p(e->k->class_id, base.c_str(), e->x->level);
    if (a == nullptr)
        return 1;
    const bool quantum = a->var_type == DIZ_QUANTUM;
    // An expression may use one attribute only, though repeatedly: X > X@P passes, X > Y is
    // refused at Y. A quantum attribute may not appear a second time, even as itself.
    if (e->attr >= 0 && (a->id != e->attr || quantum))
        return 1;
    e->attr = a->id;
    e->quantum = quantum;
    // A quantum attribute is presented to the compiler as a 32-bit integer, whatever its declared
    // type.
    out->type = quantum ? ZT_INT32 : a->data_type;
    // The evaluation's value slots of the variable: 0 its value, 1 the previous one (@P), 2
    // and 3 the current and previous raw samples (@R, @PR).
    out->id = suffix;
    return 0;
}

// Compiles one expression: 0 with its attribute, or the error.
uint32_t compile_expr(const char *locale, const char *text, rsm_expr_ctx *x, const rsrc_class_ctrl_t *k,
                      int32_t *attr, bool *quantum, int *ops, rsm_ced **ced)
{
    ExprCtx e{x, k};
    void *compiled = nullptr;
    // The flag lets @ be part of a name, so that the callback receives the suffix together with
    // the attribute and can separate them.
    const int rc = cu_comp_expr_1(text, CU_EXPR_MEM_FUNCS | CU_EXPR_AT_IN_NAMES, mcp_validate_name_cb, &e,
                                  &compiled, &resmond_mem_funcs);
    if (rc != 0) {
        cu_error_t *err = nullptr;
        cu_get_error_1(&err);
        *ced = mcp_make_ced_from_cu_error(locale, err);
        cu_rel_error_1(err);
        return 0x50000u | static_cast<uint32_t>(rc);
    }
    int operators = 0, variables = 0, constants = 0;
    // The sum of operators and constants passed back is 0 for a bare variable, which is how the
    // caller recognises a quantum expression without a condition.
    cu_get_expr_props_1(compiled, &operators, &variables, &constants);
    *ops = operators + constants;
    // This compilation serves the checks alone, so its result is discarded at once;
    // mcp_compile_reg_expr produces the one that is kept.
    cu_free_expr_1(compiled, CU_EXPR_MEM_FUNCS, &resmond_mem_funcs);
    *attr = e.attr;
    *quantum = e.quantum;
    // An expression of constants, such as 1 > 0, compiles but has no attribute to monitor.
    if (e.attr < 0) {
        *ced = mcp_make_ced(locale, msg(338), "s", text);
        return 0x30020;
    }
    return 0;
}

} // namespace

// Compiles with the same callback and flags as the validation, so names follow the same rules. The
// caller owns the result and must release it with the compiler's function and the same memory
// functions. Null stands for an unknown class, a missing text or a failed compilation, without
// error data.
void *mcp_compile_reg_expr(uint16_t class_id, char level, const char *text)
{
    const rsrc_class_ctrl_t *k = rsm_class(class_id);
    if (k == nullptr || text == nullptr)
        return nullptr;
    rsm_expr_ctx x{};
    x.class_id = class_id;
    x.level = level;
    x.attr_id = -1;
    ExprCtx e{&x, k};
    void *compiled = nullptr;
    if (cu_comp_expr_1(text, CU_EXPR_MEM_FUNCS | CU_EXPR_AT_IN_NAMES, mcp_validate_name_cb, &e, &compiled,
                       &resmond_mem_funcs) != 0)
        return nullptr;
    return compiled;
}

namespace {

const rsm_dattr_def *dattr_of(const rsrc_class_ctrl_t *k, char level, int32_t id)
{
    // The identifier is used as an index, so it must come from an attribute accepted at the same
    // level.
    return level == 'D' ? &k->class_dattrs[id] : &k->dattrs[id];
}

} // namespace

uint32_t mcp_validate_exprs(const char *locale, const rsm_cmd &cmd, uint32_t expr_at, int64_t rearm_at,
                            rsm_expr_ctx *x, rsm_ced **ced)
{
    // The caller must have set class_id and level in x. The result fields are written only after
    // the last check, so an error leaves them unchanged.
    const rsrc_class_ctrl_t *k = rsm_class(x->class_id);
    const char *text = cmd.str_at(expr_at);
    if (text == nullptr || *text == '\0') {
        *ced = mcp_make_ced(locale, msg(339), "");
        return 0x30021;
    }
    int32_t attr;
    bool quantum;
    int extra;
    if (const uint32_t e = compile_expr(locale, text, x, k, &attr, &quantum, &extra, ced))
        return e;
    // A quantum attribute has no value to compare, so its name must stand alone; any operator or
    // constant makes the count nonzero.
    if (quantum && extra != 0) {
        *ced = mcp_make_ced(locale, msg(354), "s", text);
        return 0x30030;
    }
    // The position is signed and wide so that a negative value can mean that the command has no
    // rearm field.
    const char *rearm = rearm_at >= 0 ? cmd.str_at(static_cast<uint32_t>(rearm_at)) : nullptr;
    if (rearm != nullptr && *rearm != '\0') {
        if (quantum) {
            *ced = mcp_make_ced(locale, msg(355), "s", rearm);
            return 0x30031;
        }
        int32_t rattr;
        bool rq;
        if (const uint32_t e = compile_expr(locale, rearm, x, k, &rattr, &rq, &extra, ced))
            return e;
        // Both expressions are judged on the same attribute, so a rearm expression about another
        // one is refused with both names in the message.
        if (rattr != attr) {
            *ced = mcp_make_ced(locale, msg(341), "ss", dattr_of(k, x->level, attr)->name,
                                dattr_of(k, x->level, rattr)->name);
            return 0x30023;
        }
    } else if (rearm != nullptr && !quantum) {
        *ced = mcp_make_ced(locale, msg(340), "");
        return 0x30022;
    }
    x->attr_id = attr;
    x->quantum = quantum;
    // Copies are taken because text and rearm point into the command. They belong to x from here
    // on.
    x->expr = strdup(text);
    x->expr_len = static_cast<uint32_t>(strlen(text));
    if (rearm != nullptr && *rearm != '\0') {
        x->rearm = strdup(rearm);
        x->rearm_len = static_cast<uint32_t>(strlen(rearm));
    }
    return 0;
}

namespace {

// The attribute list of a level: count, and a name/type/quantum view of each.
struct AttrView {
    // Borrowed from the class definition, so a view must not outlive the class.
    const char *name;
    int32_t id;
    zt_data_type_t type;
    bool quantum;
};

std::vector<AttrView> attrs_of(const rsrc_class_ctrl_t *k, char level)
{
    std::vector<AttrView> v;
    switch (level) {
    case 'P':
        for (uint16_t i = 0; i < k->n_class_pattrs; ++i)
            v.push_back({k->class_pattrs[i].name, k->class_pattrs[i].id, k->class_pattrs[i].data_type, false});
        break;
    case 'p':
        for (uint16_t i = 0; i < k->n_pattrs; ++i)
            v.push_back({k->pattrs[i].name, k->pattrs[i].id, k->pattrs[i].data_type, false});
        break;
    case 'D':
    case 'Q':
        for (uint16_t i = 0; i < k->n_class_dattrs; ++i)
            v.push_back({k->class_dattrs[i].name, k->class_dattrs[i].id, k->class_dattrs[i].data_type,
                         k->class_dattrs[i].var_type == DIZ_QUANTUM});
        break;
    // Handles 'd' and 'q', the resource's dynamic attributes, and also any other letter. The
    // capital letters select the class's own attributes.
    default:
        for (uint16_t i = 0; i < k->n_dattrs; ++i)
            v.push_back({k->dattrs[i].name, k->dattrs[i].id, k->dattrs[i].data_type,
                         k->dattrs[i].var_type == DIZ_QUANTUM});
        break;
    }
    return v;
}

const AttrView *find_attr(const std::vector<AttrView> &v, const char *name)
{
    // The result points into the vector, so it is valid only while the vector exists unchanged.
    for (const AttrView &a : v)
        if (strcmp(a.name, name) == 0)
            return &a;
    return nullptr;
}

int32_t *copy_ids(const std::vector<int32_t> &ids)
{
    // Allocates at least one element, so an empty list still comes back as a real allocation for
    // the caller to free.
    auto *out = static_cast<int32_t *>(resmond_malloc(std::max<size_t>(ids.size(), 1) * sizeof(int32_t)));
    std::copy(ids.begin(), ids.end(), out);
    return out;
}

} // namespace

uint32_t mcp_validate_attrs(const rsm_lccb *c, const rsm_cmd &cmd, char level, uint16_t class_id, uint32_t count,
                            uint32_t names_at, uint8_t *node_names, uint32_t *out_count, int32_t **ids,
                            rsm_ced **ced, int sd_only, uint32_t)
{
    const rsrc_class_ctrl_t *k = rsm_class(class_id);
    const std::vector<AttrView> all = attrs_of(k, level);
    const bool query = level == 'Q' || level == 'q';
    const uint32_t code = cmd.u32(4);
    std::vector<int32_t> out;
    // Names are given as an array of 4-byte string offsets starting at names_at. A count of 0 asks
    // for all suitable attributes of the level.
    if (count > 0) {
        // A persistent query may name NodeIDs and NodeNameList both: the manager is
        // asked for NodeIDs twice and the daemon translates the first answer only.
        bool nnl_seen = false;
        // Position in out of the entry that came from NodeNameList; SIZE_MAX, which no position
        // equals, as long as there is none.
        size_t answered_nnl = SIZE_MAX;
        for (uint32_t i = 0; i < count; ++i) {
            const char *name = cmd.str_at(names_at + 4 * i);
            if (name == nullptr || *name == '\0') {
                *ced = mcp_make_ced(c->msg_locale, msg(342), "i", static_cast<int>(i));
                return 0x30024;
            }
            int32_t id;
            zt_data_type_t type;
            bool quantum = false;
            if (level == 'p' && k->nodeids_id >= 0 && strcmp(name, k->node_name_list.name) == 0) {
                id = RSM_NODE_NAME_LIST_ID;
                type = k->node_name_list.data_type;
                // For these four codes NodeIDs is requested in place of NodeNameList and the flag
                // records that names are wanted. The flag is only ever set here, so the caller
                // must clear it beforehand; other commands keep the reserved identifier.
                if (code == 0x48000003 || code == 0x40000004 || code == 0x8800000A || code == 0x8000000C) {
                    id = k->nodeids_id;
                    if (node_names != nullptr)
                        *node_names = 1;
                }
                // Naming NodeNameList twice is refused for every command, including the persistent
                // queries that allow it next to NodeIDs.
                if (nnl_seen) {
                    *ced = mcp_make_ced(c->msg_locale, msg(337), "is", static_cast<int>(i), name);
                    return 0x3001F;
                }
                nnl_seen = true;
                if (code == 0x8800000A || code == 0x8000000C)
                    answered_nnl = out.size();
            } else if (const AttrView *a = find_attr(all, name)) {
                id = a->id;
                type = a->type;
                quantum = a->quantum;
            } else {
                *ced = mcp_make_ced(c->msg_locale, msg(343), "is", static_cast<int>(i), name);
                return 0x30025;
            }
            if (sd_only && !is_sd(type)) {
                *ced = mcp_make_ced(c->msg_locale, msg(364), "is", static_cast<int>(i), name);
                return 0x3003A;
            }
            if (query && quantum) {
                *ced = mcp_make_ced(c->msg_locale, msg(356), "is", static_cast<int>(i), name);
                return 0x30032;
            }
            // Exempts the NodeNameList entry from the duplicate test, whichever comes first. For
            // code 0x8800000A, NodeIDs then NodeNameList puts the same identifier in out twice and
            // passes; another NodeIDs still matches the plain entry and fails with 0x3001F.
            const bool this_nnl = answered_nnl == out.size();
            for (size_t j = 0; j < out.size(); ++j)
                if (out[j] == id && j != answered_nnl && !this_nnl) {
                    *ced = mcp_make_ced(c->msg_locale, msg(337), "is", static_cast<int>(i), name);
                    return 0x3001F;
                }
            out.push_back(id);
        }
    } else {
        // Without names, unsuitable attributes are left out silently, whereas the same attributes
        // given by name are errors.
        for (const AttrView &a : all)
            if (!(query && a.quantum) && (!sd_only || is_sd(a.type)))
                out.push_back(a.id);
        const bool dynamic = level == 'D' || level == 'd' || query;
        // The class has attributes at this level, but the query filter removed them as quantum. A
        // level with no attributes at all gives an empty list and no error.
        if (dynamic && out.empty() && !sd_only && !all.empty()) {
            *ced = mcp_make_ced(c->msg_locale, msg(357), "s", k->name);
            return 0x30033;
        }
        // NodeNameList is not in the attribute table, so the loop above cannot find it; it is
        // appended last for this one command.
        if (level == 'p' && code == 0x11 && k->nodeids_id >= 0 && !sd_only)
            out.push_back(RSM_NODE_NAME_LIST_ID);
    }
    *out_count = static_cast<uint32_t>(out.size());
    *ids = copy_ids(out);
    return 0;
}

uint32_t mcp_validate_actions(const char *locale, const rsm_cmd &cmd, char kind, uint16_t class_id, uint32_t count,
                              uint32_t names_at, uint32_t *out_count, int32_t **ids, rsm_ced **ced, int check)
{
    const rsrc_class_ctrl_t *k = rsm_class(class_id);
    const bool class_level = kind == 'I' || kind == 'R';
    const bool input = kind == 'I' || kind == 'i';
    const rsm_action_def *all = class_level ? k->class_actions : k->actions;
    const uint16_t n = class_level ? k->n_class_actions : k->n_actions;
    std::vector<int32_t> out;
    auto has = [&](const rsm_action_def &a) { return (input ? a.input : a.response) != nullptr; };
    if (count > 0) {
        for (uint32_t i = 0; i < count; ++i) {
            const char *name = cmd.str_at(names_at + 4 * i);
            if (name == nullptr || *name == '\0') {
                *ced = mcp_make_ced(locale, msg(365), "i", static_cast<int>(i));
                return 0x3003B;
            }
            const rsm_action_def *a = cdbi_get_action_p(class_id, name, class_level ? 'c' : 'r');
            if (a == nullptr) {
                *ced = mcp_make_ced(locale, msg(366), "is", static_cast<int>(i), name);
                return 0x3003C;
            }
            // With check set, an action named explicitly must have the requested definition.
            // Without check any known action passes. Unlike attribute names, repeated action names
            // are kept.
            if (check && !has(*a)) {
                *ced = mcp_make_ced(locale, msg(input ? 367 : 368), "is", static_cast<int>(i), name);
                return input ? 0x3003D : 0x3003E;
            }
            out.push_back(a->id);
        }
    } else {
        // A count of 0 takes the actions in table order and skips those lacking the definition
        // instead of failing.
        for (uint16_t i = 0; i < n; ++i)
            if (!check || has(all[i]))
                out.push_back(all[i].id);
    }
    *out_count = static_cast<uint32_t>(out.size());
    *ids = copy_ids(out);
    return 0;
}

uint32_t mcp_validate_attrs_vals(const rsm_lccb *c, const rsm_cmd &cmd, char level, uint16_t class_id, uint32_t count,
                                 uint32_t entries_at, uint32_t *out_count, int32_t **ids, uint32_t *nid_len,
                                 void **nids, rsm_ced **ced)
{
    const rsrc_class_ctrl_t *k = rsm_class(class_id);
    const std::vector<AttrView> all = attrs_of(k, level);
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 24 bytes: the name's offset at 0, the type at 8 and the value's offset at
        // 16. A count of 0 gives an empty list here, not all attributes.
        const uint32_t e = entries_at + 24 * i;
        const char *name = cmd.str_at(e);
        if (name == nullptr || *name == '\0') {
            *ced = mcp_make_ced(c->msg_locale, msg(342), "i", static_cast<int>(i));
            return 0x30024;
        }
        const uint32_t type = cmd.u32(e + 8);
        int32_t id;
        zt_data_type_t want;
        const bool nnl = level == 'p' && k->nodeids_id >= 0 && strcmp(name, k->node_name_list.name) == 0;
        if (nnl) {
            // Uses the identifier of NodeIDs, so the duplicate test below also refuses a command
            // that sets both NodeIDs and NodeNameList.
            id = k->nodeids_id;
            want = ZT_CHAR_PTR_ARRAY;
        } else if (const AttrView *a = find_attr(all, name)) {
            id = a->id;
            want = a->type;
        } else {
            *ced = mcp_make_ced(c->msg_locale, msg(343), "is", static_cast<int>(i), name);
            return 0x30025;
        }
        if (std::find(out.begin(), out.end(), id) != out.end()) {
            *ced = mcp_make_ced(c->msg_locale, msg(337), "is", static_cast<int>(i), name);
            return 0x3001F;
        }
        // The type must match exactly, with no conversion. For NodeNameList the client has to send
        // an array of strings.
        if (type != static_cast<uint32_t>(want)) {
            *ced = mcp_make_ced(c->msg_locale, msg(352), "si", name, static_cast<int>(i));
            return 0x3002E;
        }
        if (nnl) {
            // The names of the string array (framed by the intake) become identifiers.
            const uint32_t area = cmd.u32(20), at = area + cmd.u32(e + 16);
            const uint32_t n = cmd.u32(at);
            std::vector<uint64_t> found;
            for (uint32_t j = 0; j < n; ++j) {
                const char *node = cmd.str(at + cmd.u32(at + 8 + 8 * j));
                uint64_t nid = 0;
                bool known = false;
                // Without a domain the only node that can be named is the local one; its
                // identifier comes from node_ID.
                if (node != nullptr && c->domain == nullptr) {
                    known = cmp_local_node_name(node) == 0;
                    nid = node_ID;
                } else if (node != nullptr) {
                    const uint32_t num = node_of_name(c->domain, node);
                    // A configured name is not enough: the node must also have an entry in the
                    // node table, as its identifier is taken from there.
                    if (num != 0 && num < c->domain->node_tab_size && c->domain->node_tab[num] != nullptr) {
                        known = true;
                        nid = c->domain->node_tab[num]->node_ID;
                    }
                }
                if (!known) {
                    *ced = mcp_make_ced(c->msg_locale, msg(377), "s", node != nullptr ? node : "");
                    return 0x30045;
                }
                found.push_back(nid);
            }
            // Requires *nids to be null or a heap block on entry. Once set, it stays with the
            // caller even if a later entry is refused.
            free(*nids);
            *nid_len = static_cast<uint32_t>(8 + 8 * found.size());
            // The layout is a count, a zero word and then the 8-byte identifiers from byte 8:
            // three nodes take 8 + 24 = 32 bytes.
            auto *a = static_cast<uint32_t *>(resmond_malloc(*nid_len));
            a[0] = static_cast<uint32_t>(found.size());
            a[1] = 0;
            memcpy(a + 2, found.data(), 8 * found.size());
            *nids = a;
            const uint32_t t = ZT_UINT64_ARRAY;
            // Changes the entry's type inside the command itself, to agree with the identifiers
            // that replace the names. Validating the same command again would therefore fail the
            // type test above, which still expects strings.
            memcpy(const_cast<unsigned char *>(cmd.p) + e + 8, &t, 4);
        }
        out.push_back(id);
    }
    *out_count = static_cast<uint32_t>(out.size());
    *ids = copy_ids(out);
    return 0;
}

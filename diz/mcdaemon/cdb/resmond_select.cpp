// The selection a resource manager is sent: it names only what the manager knows. A
// class with a locator attribute is narrowed to this node, a class with varieties to the
// varieties the command may touch, and a client's NodeNameList, a daemon-made attribute,
// becomes the NodeIDs attribute compared with the identifiers of the nodes named.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "resmond_cdb.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"

RSM_SOURCE("diz/mcdaemon/cdb/resmond_select");

namespace {

constexpr uint64_t kNoNode = 0xFFFFFFFFFFFFFFFFull;

bool management(const domain_info_t *record) { return record != nullptr && record->domain_index != 0; }

std::string locator_part(const domain_info_t *record, const rsm_pattr_def *locator)
{
    char buf[512];
    if (locator->data_type == ZT_UINT64_ARRAY && !management(record))
        snprintf(buf, sizeof buf, "(%s |< {0x%016llx}) && ", locator->name, static_cast<unsigned long long>(node_ID));
    else if (locator->data_type == ZT_UINT64_ARRAY)
        snprintf(buf, sizeof buf, "(%s |< {__NodeID}) && ", locator->name);
    else
        snprintf(buf, sizeof buf, "(%s |< {%d}) && ", locator->name, static_cast<int>(node_number_SR));
    return buf;
}

// "(Variety |< {" and the varieties as runs: one "%d,", two "%d,%d,", more "%d..%d,"; the
// last comma becomes "}) && ".
std::string variety_part(uint64_t mask, uint32_t highest)
{
    std::string s = "(Variety |< {";
    const uint32_t top = highest < 64 ? highest : 64;
    for (uint32_t v = 1; v <= top;) {
        if (!(mask >> (v - 1) & 1)) {
            ++v;
            continue;
        }
        uint32_t end = v;
        while (end + 1 <= top && (mask >> end & 1))
            ++end;
        if (end == v)
            s += std::to_string(v) + ",";
        else if (end == v + 1)
            s += std::to_string(v) + "," + std::to_string(end) + ",";
        else
            s += std::to_string(v) + ".." + std::to_string(end) + ",";
        v = end + 1;
    }
    if (s.back() != ',')
        LOG_ASSERT(static_cast<uint32_t>(mask), highest, "variety part without a variety");
    s.back() = '}';
    return s + ") && ";
}

// The identifiers of the nodes a name stands for in the record (a node group's members,
// else the node), or this node's for one of the host's names in local scope.
void ids_of_name(const domain_info_t *record, const char *name, std::vector<uint64_t> &out)
{
    if (record == nullptr) {
        if (cmp_local_node_name(name) == 0)
            out.push_back(node_ID);
        return;
    }
    // The trees are keyed by their objects' first and second words.
    const void *key[2] = {name, name};
    void *found = key;
    if (rst_find(const_cast<rsm_tree *>(&record->node_group_tree), &found)) {
        const auto *g = static_cast<const rsm_ngnb *>(found);
        for (uint32_t i = 0; i < g->count; ++i)
            if (g->members[i].entry != nullptr)
                out.push_back(g->members[i].entry->node_ID);
        return;
    }
    found = key;
    if (rst_find(const_cast<rsm_tree *>(&record->node_name_tree), &found))
        out.push_back(static_cast<const rsm_node_name_cb *>(found)->entry->node_ID);
}

} // namespace

const char *map_id_to_name(void *arg, int id, int struct_id, zt_data_type_t type)
{
    const auto *ctx = static_cast<const rsm_select_ctx *>(arg);
    const rsrc_class_ctrl_t *c = ctx->klass;
    const int attr = struct_id >= 0 ? struct_id : id;
    const rsm_pattr_def *d = nullptr;
    if (attr == RSM_NODE_NAME_LIST_ID && c->nodeids_id >= 0) {
        // NodeNameList is written as the NodeIDs attribute it stands for; the selection
        // compared it with names (or, typed as NodeIDs, with identifiers).
        const rsm_pattr_def *ids = &c->pattrs[c->nodeids_id];
        if (struct_id >= 0 || (type != c->node_name_list.data_type && type != ids->data_type))
            LOG_ASSERT(static_cast<uint32_t>(type), static_cast<uint32_t>(struct_id), "map_id_to_name: NodeNameList");
        return ids->name;
    }
    if (attr >= 0 && attr < c->n_pattrs)
        d = &c->pattrs[attr];
    if (d == nullptr)
        LOG_ASSERT(static_cast<uint32_t>(attr), c->class_id, "map_id_to_name: no attribute");
    if (struct_id < 0) {
        if (d->data_type != type)
            LOG_ASSERT(static_cast<uint32_t>(d->data_type), static_cast<uint32_t>(type), "map_id_to_name: type");
        return d->name;
    }
    if (d->sd == nullptr || id < 0 || static_cast<uint32_t>(id) >= d->sd->count ||
        d->sd->element[id].data_type != type)
        LOG_ASSERT(static_cast<uint32_t>(id), static_cast<uint32_t>(type), "map_id_to_name: field");
    return d->sd->element[id].name;
}

int translate_value(void *arg, const int *, int, zt_data_type_t type, const zt_value_t *literal,
                    zt_data_type_t *new_type, zt_value_t *new_value)
{
    const auto *ctx = static_cast<const rsm_select_ctx *>(arg);
    std::vector<uint64_t> ids;
    if (type == ZT_CHAR_PTR) {
        if (literal->ptr_char != nullptr)
            ids_of_name(ctx->record, literal->ptr_char, ids);
    } else if (type == ZT_CHAR_PTR_ARRAY) {
        // The daemon's expressions are in the protocol form: each element's first word is
        // its string's offset from the array (0 or all ones: none).
        const auto *a = reinterpret_cast<const uint8_t *>(literal->ptr_array);
        uint32_t count = 0;
        if (a != nullptr)
            memcpy(&count, a, 4);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t off;
            memcpy(&off, a + 8 + 8 * size_t{i}, 4);
            if (off != 0 && off != 0xFFFFFFFF)
                ids_of_name(ctx->record, reinterpret_cast<const char *>(a + off), ids);
        }
    } else {
        return 0;
    }
    // Names that match nothing: an identifier no resource has.
    if (ids.empty())
        ids.push_back(kNoNode);
    auto *a = static_cast<zt_array_t *>(resmond_malloc_clear(8 + 8 * ids.size()));
    a->element_count = static_cast<uint32_t>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        a->elements[i].val_uint64 = ids[i];
    *new_type = ZT_UINT64_ARRAY;
    new_value->ptr_array = a;
    return 1;
}

void free_value(void *, zt_data_type_t type, zt_value_t *value)
{
    if (type != ZT_UINT64_ARRAY)
        LOG_ASSERT(static_cast<uint32_t>(type), 0, "free_value");
    free(value->ptr_array);
    value->ptr_array = nullptr;
}

char *alloc_select_str_buf(const domain_info_t *record, const void *selection, uint32_t expand,
                           const rsrc_class_ctrl_t *klass, const rsm_pattr_def *locator, uint64_t varieties,
                           uint32_t highest_variety)
{
    std::string head;
    if (locator != nullptr)
        head += locator_part(record, locator);
    if (varieties != 0)
        head += variety_part(varieties, highest_variety);

    std::string expression;
    bool has_expression = false;
    if (expand == RSM_EXPAND_SELECTION) {
        rsm_select_ctx ctx = {record, klass};
        char *text = nullptr;
        const int ids[] = {RSM_NODE_NAME_LIST_ID};
        const int rc = cu_expand_expr_1(const_cast<void *>(selection), CU_EXPR_MEM_FUNCS, &text, ids, 1, &ctx,
                                        map_id_to_name, translate_value, free_value, &resmond_mem_funcs);
        if (rc != 0 || text == nullptr)
            LOG_ASSERT(static_cast<uint32_t>(rc), klass->class_id, "cu_expand_expr_1");
        expression = text;
        free(text);
        has_expression = true;
    } else if (selection != nullptr && *static_cast<const char *>(selection) != '\0') {
        expression = static_cast<const char *>(selection);
        has_expression = true;
    }

    std::string out;
    if (has_expression) {
        out = head.empty() ? expression : head + "(" + expression + ")";
    } else {
        if (locator == nullptr || varieties != 0)
            LOG_ASSERT(varieties != 0, locator == nullptr, "a selection without an expression");
        out = head.substr(0, head.size() - 4); // without its " && "
    }
    char *buf = static_cast<char *>(resmond_malloc(out.size() + 1));
    memcpy(buf, out.c_str(), out.size() + 1);
    return buf;
}

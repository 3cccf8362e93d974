// The validator and release function of each command: each checks its command against
// the class database and the session's domain with the shared checks and keeps, in one
// validation record, what the command's formatting needs; the intake answers any error
// at once. In an ordered group a target left by the previous command is kept as it is.
#include "resmond_intake.h"
#include "resmond_validate.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"

// Reads a command's words at fixed byte offsets, checks them in order and stops at the first
// error. The out pointer has two uses: on failure it receives the error's ced, on success the
// record or null, so the return code must be tested before it is read. The class found goes into
// the target, which later checks and later commands of an ordered group read. Helpers in the
// unnamed namespaces hold the checks that several commands share; a record once made is either
// handed over through out or freed by fail(). A record handed over is freed by mcpfvd_record,
// while mcpfvd_none belongs to commands that leave out null.
RSM_SOURCE("diz/mcdaemon/intake/resmond_validate");

namespace {

int msg(int nnn) { return rsm_intake_msg(nnn); }

// The record starts zeroed, so its pointers are null and free_vdata can take it at any stage of
// filling. The two fields set here are those where zero would be a valid value: 0xFFFF means no
// locator node and -1 no action.
rsm_vdata *new_vdata(uint16_t class_id)
{
    auto *v = static_cast<rsm_vdata *>(resmond_malloc_clear(sizeof(rsm_vdata)));
    v->class_id = class_id;
    v->locator_node = 0xFFFF;
    v->action_id = -1;
    return v;
}

// Frees what the record owns and then the record itself. Null is accepted because some validators
// succeed with a null record.
void free_vdata(rsm_vdata *v)
{
    if (v == nullptr)
        return;
    v->sel.release();
    free(v->ids);
    free(v->expr.expr);
    free(v->expr.rearm);
    free(v->nids);
    free(v);
}

// The failure of a validator that made a record: the record goes, the error stands.
uint32_t fail(rsm_vdata *v, uint32_t error)
{
    free_vdata(v);
    return error;
}

// A class named at the offset word `at`: 0 with its identifier, or 0x30018 / 0x30002.
uint32_t class_by_name(const rsm_lccb *c, const rsm_cmd &cmd, uint32_t at, uint16_t *id, rsm_ced **ced)
{
    // A missing string and an empty one get the same error, so the lookup below always has a name
    // to work with.
    const char *name = cmd.str_at(at);
    if (name == nullptr || *name == '\0') {
        *ced = mcp_make_ced(c->msg_locale, msg(330), "");
        return 0x30018;
    }
    *id = cdbi_get_class_id(name);
    // An unknown name is recognized by its identifier having no class entry. The identifier has
    // been stored by then, so callers may use it only after a return of 0.
    if (rsm_class(*id) == nullptr) {
        *ced = mcp_make_ced(c->msg_locale, msg(301), "s", name);
        return 0x30002;
    }
    return 0;
}

// A class by name with its routing type and managed nodes (enumerate, define, refresh).
uint32_t named_class(const rsm_lccb *c, const rsm_cmd &cmd, uint32_t at, uint16_t *id, rsm_target *t, rsm_ced **ced)
{
    // The order matters: the routing type and the node check both need an identifier that is known
    // to be valid. Only the routing goes into the target here; the callers set its class_id
    // themselves.
    if (const uint32_t e = class_by_name(c, cmd, at, id, ced))
        return e;
    if (const uint32_t e = mcp_get_routing_type(c, *id, &t->routing, ced))
        return e;
    return check_for_nodes_in_cluster(c, *id, ced);
}

uint32_t not_supported(const rsm_lccb *c, uint16_t id, rsm_ced **ced)
{
    *ced = mcp_make_ced(c->msg_locale, msg(336), "s", rsm_class(id)->name);
    return 0x3001E;
}

// The number of attributes at a level (the resource persistent ones with NodeNameList
// when `with_nnl` and the class has NodeIDs).
uint32_t attr_total(const rsrc_class_ctrl_t *k, char level, bool with_nnl = false)
{
    // Upper case letters stand for the class's own attributes and lower case for those of its
    // resources; P and p are persistent, D and d dynamic. With with_nnl, a class with 4 persistent
    // resource attributes and a nodeids_id of 0 or more counts 5.
    switch (level) {
    case 'P': return k->n_class_pattrs;
    case 'p': return k->n_pattrs + (with_nnl && k->nodeids_id >= 0 ? 1u : 0u);
    case 'D': return k->n_class_dattrs;
    default: return k->n_dattrs;
    }
}

// The "no attributes at this level" error of a class.
uint32_t no_attrs(const rsm_lccb *c, const rsrc_class_ctrl_t *k, char level, rsm_ced **ced)
{
    // The message number and the return code are chosen by the same level and must stay paired: P
    // gives 348 with 0x3002A, p 346 with 0x30028, D 349 with 0x3002B, and the rest 347 with
    // 0x30029.
    const int m = level == 'P' ? 348 : level == 'p' ? 346 : level == 'D' ? 349 : 347;
    *ced = mcp_make_ced(c->msg_locale, msg(m), "s", k->name);
    return level == 'P' ? 0x3002A : level == 'p' ? 0x30028 : level == 'D' ? 0x3002B : 0x30029;
}

// The common start of the validators that take a target unless an ordered group's
// previous command left one: the target and the managed nodes.
uint32_t target_and_nodes(rsm_lccb *c, const rsm_cmd &cmd, rsm_target *t, rsm_selection *sel, rsm_ced **ced)
{
    // RSM_NO_CLASS marks a target not yet set. When the target is already set, the selection stays
    // as the caller initialized it, but the node check still runs. On an error the caller releases
    // the selection, which may have been filled before the failure.
    if (t->class_id == RSM_NO_CLASS)
        if (const uint32_t e = mcp_val_cmd_target(cmd, c, t, sel, ced))
            return e;
    return check_for_nodes_in_cluster(c, t->class_id, ced);
}

// A node name's identifier in the session's scope: in a local session only this node's
// names; false when unknown.
bool node_id_of_name(const rsm_lccb *c, const char *name, uint64_t *id)
{
    if (name == nullptr)
        return false;
    // Without a domain there is no configuration to search, so the name is compared with the local
    // node's names. The identifier is written before the comparison and means something only when
    // the result is true.
    if (c->domain == nullptr) {
        *id = node_ID;
        return cmp_local_node_name(name) == 0;
    }
    const rsm_cfgt *t = c->domain->cfgt;
    // A node can have several names, so each name of each entry is tried and the first exact match
    // wins. A domain without a configuration table matches nothing.
    for (uint32_t i = 0; t != nullptr && i < t->count; ++i)
        for (uint32_t j = 0; j < t->entries[i].names_count; ++j)
            if (strcmp(t->entries[i].node_names[j], name) == 0) {
                *id = t->entries[i].node_ID;
                return true;
            }
    return false;
}

} // namespace

// ---- Register event.
uint32_t mcpval_register(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    const uint32_t code = cmd.u32(4);
    const bool class_event = code == 0x44000005;
    rsm_selection sel{};
    // The target is resolved on every call here, without the test for one already set that
    // target_and_nodes makes.
    if (const uint32_t e = mcp_val_cmd_target(cmd, c, t, &sel, ced)) {
        sel.release();
        return e;
    }
    rsm_vdata *v = new_vdata(t->class_id);
    // The record takes over the selection's pointers with this plain copy. From here on the
    // selection must be released through the record, by fail() or the release function, and not
    // through the local variable as well.
    v->sel = sel;
    // The expression is checked against dynamic attributes, while the attributes to be returned
    // with the event are checked further down as persistent ones. Both use the class or the
    // resource level according to the command code.
    v->level = class_event ? 'D' : 'd';
    v->expr.class_id = t->class_id;
    v->expr.level = v->level;
    // No attribute has been found for the expression yet; zero would not do, being a possible
    // identifier.
    v->expr.attr_id = -1;
    const uint32_t rearm = cmd.u32(60);
    // The rearm expression is optional: RSM_NONE in its offset word turns into -1, which tells the
    // check that there is none.
    if (const uint32_t e = mcp_validate_exprs(c->msg_locale, cmd, 56, rearm == RSM_NONE ? -1 : 60, &v->expr, ced))
        return fail(v, e);
    if (const uint32_t n = cmd.u32(64); n > 0)
        if (const uint32_t e = mcp_validate_attrs(c, cmd, class_event ? 'P' : 'p', t->class_id, n, 68, &v->node_names,
                                                  &v->count, &v->ids, ced, 0, 0))
            return fail(v, e);
    // This option is tested last, so errors in the target, expressions or attributes are reported
    // first. A command that passes them all still ends with 0x30026 and its record is freed.
    if (cmd.u32(52) & MC_REG_OPTS_NO_REG) {
        *ced = mcp_make_ced(c->msg_locale, msg(344), "");
        return fail(v, 0x30026);
    }
    *out = v;
    return 0;
}

// ---- Commands that keep nothing.
uint32_t mcpval_none(rsm_lccb *, const rsm_cmd &, void **out, rsm_target *)
{
    *out = nullptr;
    return 0;
}

void mcpfvd_none(void *data)
{
    // The matching validator stores null, so a non-null pointer here means that a command was
    // paired with the wrong release function.
    if (data != nullptr)
        LOG_ASSERT(0, 0, "validation data of a command that keeps none");
}

void mcpfvd_record(void *data) { free_vdata(static_cast<rsm_vdata *>(data)); }

// ---- Enumerate.
uint32_t mcpval_enumerate(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    uint16_t id;
    if (const uint32_t e = named_class(c, cmd, 32, &id, t, ced))
        return e;
    const rsrc_class_ctrl_t *k = rsm_class(id);
    // A class without resource instances has nothing to enumerate, so it is turned away before a
    // record is made.
    if (!(k->props & MC_RSRC_CLASS_HAS_RSRC_INSTS)) {
        *ced = mcp_make_ced(c->msg_locale, msg(353), "s", k->name);
        return 0x3002F;
    }
    t->class_id = id;
    rsm_vdata *v = new_vdata(id);
    const char *text = cmd.str_at(36);
    if (const uint32_t e = mcp_validate_select(c, text, t, 0, &v->sel, ced))
        return fail(v, e);
    // The client's selection, which the command to the manager carries (as the other
    // commands by selection keep it).
    if (text != nullptr)
        v->sel.string = strdup(text);
    // Later users of the record can then treat a command without selection text like one with an
    // empty selection, with no test for a null buffer.
    if (v->sel.buffer == nullptr)
        v->sel.buffer = strdup("");
    *out = v;
    return 0;
}

// ---- Query attributes (10 to 15).
uint32_t mcpval_query_attrs(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    rsm_selection sel{};
    if (const uint32_t e = target_and_nodes(c, cmd, t, &sel, ced)) {
        sel.release();
        return e;
    }
    const uint32_t code = cmd.u32(4);
    char level;
    // Two codes ask for persistent resource attributes and one each for the class's persistent and
    // dynamic ones; any other code routed here is taken as a query of dynamic resource attributes.
    switch (code) {
    case 0x8800000A:
    case 0x8000000C: level = 'p'; break;
    case 0x0400000E: level = 'P'; break;
    case 0x0400000F: level = 'D'; break;
    default: level = 'd'; break;
    }
    rsm_vdata *v = new_vdata(t->class_id);
    v->sel = sel;
    v->level = level;
    const rsrc_class_ctrl_t *k = rsm_class(t->class_id);
    v->total = attr_total(k, level);
    const uint32_t n = cmd.u32(56);
    // Naming no attribute is an error only when the class has none at this level. If names are
    // given, the attribute check below reports on them instead.
    if (n == 0 && v->total == 0)
        return fail(v, no_attrs(c, k, level, ced));
    // Dynamic levels go to the attribute check as Q and q, while the record keeps D and d. The
    // definition queries pass D and d unchanged, so the check can tell a value query from a
    // definition query.
    const char check_level = level == 'D' ? 'Q' : level == 'd' ? 'q' : level;
    if (const uint32_t e =
            mcp_validate_attrs(c, cmd, check_level, t->class_id, n, 60, &v->node_names, &v->count, &v->ids, ced, 0, 0))
        return fail(v, e);
    *out = v;
    return 0;
}

// ---- Definition queries.
uint32_t mcpval_qdef_class(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    uint16_t id = RSM_NO_CLASS;
    // Unlike in class_by_name, a missing or empty name is accepted here: the record and the target
    // then carry RSM_NO_CLASS, and only a name that is given but unknown is an error.
    if (const char *name = cmd.str_at(36); name != nullptr && *name != '\0') {
        id = cdbi_get_class_id(name);
        if (rsm_class(id) == nullptr) {
            *ced = mcp_make_ced(c->msg_locale, msg(301), "s", name);
            return 0x30002;
        }
    }
    t->class_id = id;
    *out = new_vdata(id);
    return 0;
}

namespace {

// Serves both the persistent and the dynamic definition query; the word at 40 chooses between
// class and resource level. The total includes NodeNameList here, so a class for which it is the
// only one counted is not refused as having no attributes.
uint32_t qdef_attr(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t, bool persistent)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    uint16_t id;
    if (const uint32_t e = class_by_name(c, cmd, 36, &id, ced))
        return e;
    t->class_id = id;
    const bool class_level = cmd.u32(40) != 0;
    const char level = persistent ? (class_level ? 'P' : 'p') : (class_level ? 'D' : 'd');
    const rsrc_class_ctrl_t *k = rsm_class(id);
    const uint32_t n = cmd.u32(48);
    if (n == 0 && attr_total(k, level, true) == 0)
        return no_attrs(c, k, level, ced);
    rsm_vdata *v = new_vdata(id);
    v->level = level;
    if (const uint32_t e = mcp_validate_attrs(c, cmd, level, id, n, 52, nullptr, &v->count, &v->ids, ced, 0, 0))
        return fail(v, e);
    *out = v;
    return 0;
}

// The structured data or valid value usages: what each names.
struct Usage {
    char kind;   // an attribute level, 'i'/'r' resource action input/response, 'I'/'R' class
                 // action input/response, 'c' a command argument
    int arg;     // rsm_sd_arg for 'c'
};

// The usage word indexes a table that says what kind of item is asked for, and the kind decides
// which check fills the identifiers. The sd flag selects the table, the messages and the return
// codes.
uint32_t qdef_usage(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t, bool sd)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    uint16_t id;
    if (const uint32_t e = class_by_name(c, cmd, 36, &id, ced))
        return e;
    t->class_id = id;
    const uint32_t usage = cmd.u32(40);
    // The position in each table is the usage number in the command, so entries must not be moved.
    // A kind of 0 marks a number with no meaning, 8 here and 6 in the second table, and gets the
    // same error as one past the end.
    static const Usage sd_usages[14] = {{'P', 0}, {'p', 0}, {'D', 0}, {'d', 0}, {'i', 0}, {'r', 0}, {'I', 0},
                                        {'R', 0}, {0, 0},   {'c', 0}, {'c', 1}, {'c', 2}, {'c', 3}, {'c', 4}};
    // This table has no response kinds, so the numbers differ from the first one from 5 on: usage
    // 9 means command argument 2 here but argument 0 there.
    static const Usage vv_usages[12] = {{'P', 0}, {'p', 0}, {'D', 0}, {'d', 0}, {'i', 0}, {'I', 0},
                                        {0, 0},   {'c', 0}, {'c', 1}, {'c', 2}, {'c', 3}, {'c', 4}};
    const Usage *u = sd ? (usage < 14 ? &sd_usages[usage] : nullptr) : (usage < 12 ? &vv_usages[usage] : nullptr);
    if (u == nullptr || u->kind == 0) {
        *ced = mcp_make_ced(c->msg_locale, msg(sd ? 361 : 369), "");
        return sd ? 0x30037 : 0x3003F;
    }
    const rsrc_class_ctrl_t *k = rsm_class(id);
    const uint32_t n = cmd.u32(48);
    rsm_vdata *v = new_vdata(id);
    // The record keeps just the family: c for a command argument, A for actions and a for
    // attributes. The exact kind is still needed for the checks below and is read from the table
    // entry.
    v->level = u->kind == 'c' ? 'c' : (u->kind == 'i' || u->kind == 'r' || u->kind == 'I' || u->kind == 'R') ? 'A' : 'a';
    uint32_t e = 0;
    if (u->kind == 'c') {
        // A command argument is named fully by the usage number, so a list of names alongside it
        // is an error.
        if (n != 0) {
            *ced = mcp_make_ced(c->msg_locale, msg(362), "");
            return fail(v, 0x30038);
        }
        // An argument that the class does not define gives a count of 0, which the common test
        // below turns into an error. The identifier array is allocated in either case and goes
        // with the record.
        v->count = k->args[u->arg] != nullptr ? 1 : 0;
        v->ids = static_cast<int32_t *>(resmond_malloc(sizeof(int32_t)));
        v->ids[0] = u->arg;
    } else if (v->level == 'A') {
        e = mcp_validate_actions(c->msg_locale, cmd, u->kind, id, n, 52, &v->count, &v->ids, ced, sd ? 1 : 0);
    } else {
        e = mcp_validate_attrs(c, cmd, u->kind, id, n, 52, nullptr, &v->count, &v->ids, ced, sd ? 1 : 0, 0);
    }
    if (e != 0)
        return fail(v, e);
    // Reached when the checks found no fault but also nothing to return; it covers arguments,
    // actions and attributes alike.
    if (v->count == 0) {
        *ced = mcp_make_ced(c->msg_locale, msg(sd ? 363 : 370), "s", k->name);
        return fail(v, sd ? 0x30039 : 0x30040);
    }
    *out = v;
    return 0;
}

} // namespace

uint32_t mcpval_qdef_pattr(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    return qdef_attr(c, cmd, out, t, true);
}

uint32_t mcpval_qdef_dattr(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    return qdef_attr(c, cmd, out, t, false);
}

uint32_t mcpval_qdef_sd(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    return qdef_usage(c, cmd, out, t, true);
}

uint32_t mcpval_qdef_vv(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    return qdef_usage(c, cmd, out, t, false);
}

uint32_t mcpval_qdef_action(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    uint16_t id;
    if (const uint32_t e = class_by_name(c, cmd, 36, &id, ced))
        return e;
    t->class_id = id;
    rsm_vdata *v = new_vdata(id);
    // A nonzero word at 40 asks for class actions, zero for resource actions.
    const char kind = cmd.u32(40) != 0 ? 'I' : 'i';
    if (const uint32_t e = mcp_validate_actions(c->msg_locale, cmd, kind, id, cmd.u32(48), 52, &v->count, &v->ids, ced, 0))
        return fail(v, e);
    *out = v;
    return 0;
}

// ---- Define and undefine resources, refresh configuration.
uint32_t mcpval_define_rsrc(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    uint16_t id;
    if (const uint32_t e = named_class(c, cmd, 40, &id, t, ced))
        return e;
    const rsrc_class_ctrl_t *k = rsm_class(id);
    if (!(k->props & MC_RSRC_CLASS_CAN_DEFINE_UNDEFINE))
        return not_supported(c, id, ced);
    t->class_id = id;
    rsm_vdata *v = new_vdata(id);
    if (const uint32_t e =
            mcp_validate_attrs_vals(c, cmd, 'p', id, cmd.u32(44), 48, &v->count, &v->ids, &v->nid_len, &v->nids, ced))
        return fail(v, e);
    // The rest works out which node the new resource belongs to. That matters only for a
    // subdivided class with a locator attribute; for others locator_node stays 0xFFFF.
    if (!(k->props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED) || k->locator_id == 0xFFFF) {
        *out = v;
        return 0;
    }
    const rsm_pattr_def &loc = k->pattrs[k->locator_id];
    uint32_t entry = RSM_NONE;
    // The identifiers are in the order of the command's attribute entries, which are 24 bytes each
    // from offset 48. A locator found at i = 2 has its entry at 96, its type word at 104 and its
    // value at 112.
    for (uint32_t i = 0; i < v->count; ++i)
        if (v->ids[i] == static_cast<int32_t>(k->locator_id))
            entry = 48 + 24 * i;
    if (entry == RSM_NONE) {
        // In a local scope the locator may be left out, and locator_node then stays 0xFFFF. In
        // other scopes the node could not be determined, so the command is refused.
        if (c->flags & LCCB_SCOPE_LOCAL) {
            *out = v;
            return 0;
        }
        *ced = mcp_make_ced(c->msg_locale, msg(351), "ss", loc.name, k->name);
        return fail(v, 0x3002D);
    }
    const uint32_t type = cmd.u32(entry + 8);
    uint64_t element;
    // Types below the first array type hold the value in the entry itself; from there on the entry
    // holds an offset to an array.
    if (type < ZT_INT32_ARRAY) {
        element = cmd.u32(entry + 16);
    } else {
        const unsigned char *arr;
        uint32_t count;
        // If the attribute check left an array in the record, it is used in place of the command's
        // own. Otherwise the array is found by adding the entry's offset to the base in the word
        // at 20. Both have the count in the first 4 bytes and the elements from byte 8.
        if (v->nids != nullptr) {
            arr = static_cast<const unsigned char *>(v->nids);
            memcpy(&count, arr, 4);
        } else {
            const uint32_t at = cmd.u32(20) + cmd.u32(entry + 16);
            arr = cmd.p + at;
            count = cmd.u32(at);
        }
        // A resource lies on one node, so the locator must name exactly one; an empty array and
        // one of two or more are both refused.
        if (count != 1) {
            *ced = mcp_make_ced(c->msg_locale, msg(374), "s", loc.name);
            return fail(v, 0x30041);
        }
        memcpy(&element, arr + 8, 8);
    }
    // If the locator is the node identifier attribute, the 64-bit identifier has to be turned into
    // a node number, with 65535 meaning not found. Without a domain only this node's identifier is
    // accepted, and it gets number 1.
    if (static_cast<int32_t>(k->locator_id) == k->nodeids_id) {
        uint32_t num = 65535;
        if (c->domain == nullptr)
            num = element == node_ID ? 1 : 65535;
        else
            num = get_node_num_from_ID(c->domain, static_cast<uint32_t>(element), static_cast<uint32_t>(element >> 32));
        if (num == 65535) {
            *ced = mcp_make_ced(c->msg_locale, msg(383), "s", loc.name);
            return fail(v, 0x30048);
        }
        v->locator_node = static_cast<uint16_t>(num);
    } else {
        // Any other locator attribute holds the node number directly, and its low 16 bits are
        // kept.
        v->locator_node = static_cast<uint16_t>(element & 0xFFFF);
    }
    *out = v;
    return 0;
}

uint32_t mcpval_undefine_rsrc(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    rsm_selection sel{};
    if (const uint32_t e = mcp_val_cmd_target(cmd, c, t, &sel, ced))
        return e;
    // The class is looked up only after the target check has succeeded, since before that class_id
    // may name no class.
    if (!(rsm_class(t->class_id)->props & MC_RSRC_CLASS_CAN_DEFINE_UNDEFINE))
        return not_supported(c, t->class_id, ced);
    if (const uint32_t e = check_for_nodes_in_cluster(c, t->class_id, ced))
        return e;
    *out = nullptr;
    return 0;
}

uint32_t mcpval_refresh_cfg(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    uint16_t id;
    if (const uint32_t e = named_class(c, cmd, 32, &id, t, ced))
        return e;
    t->class_id = id;
    *out = new_vdata(id);
    return 0;
}

// ---- Set attributes.
uint32_t mcpval_set_attrs(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    rsm_selection sel{};
    if (const uint32_t e = target_and_nodes(c, cmd, t, &sel, ced)) {
        sel.release();
        return e;
    }
    rsm_vdata *v = new_vdata(t->class_id);
    v->sel = sel;
    const bool class_level = cmd.u32(4) == 0x04000020;
    v->level = class_level ? 'P' : 'p';
    const rsrc_class_ctrl_t *k = rsm_class(t->class_id);
    // A class with nothing to set at this level is reported before an empty attribute list, so the
    // client learns the more basic reason first.
    if (attr_total(k, v->level) == 0)
        return fail(v, no_attrs(c, k, v->level, ced));
    const uint32_t n = cmd.u32(52);
    if (n == 0) {
        *ced = mcp_make_ced(c->msg_locale, msg(358), "s", k->name);
        return fail(v, 0x30034);
    }
    // A class that is subdivided and neither centralized nor globalized does not accept the
    // setting of class attributes. Resource attributes of such a class can still be set.
    if (class_level && (k->props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED) &&
        !(k->props & (MC_RSRC_CLASS_MTYPE_CENTRALIZED | MC_RSRC_CLASS_MTYPE_GLOBALIZED))) {
        *ced = mcp_make_ced(c->msg_locale, msg(359), "s", k->name);
        return fail(v, 0x30035);
    }
    if (const uint32_t e =
            mcp_validate_attrs_vals(c, cmd, v->level, t->class_id, n, 56, &v->count, &v->ids, &v->nid_len, &v->nids, ced))
        return fail(v, e);
    *out = v;
    return 0;
}

// ---- Invoke action.
uint32_t mcpval_invoke_action(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    rsm_selection sel{};
    if (const uint32_t e = target_and_nodes(c, cmd, t, &sel, ced)) {
        sel.release();
        return e;
    }
    const uint32_t code = cmd.u32(4);
    const bool class_action = code == 0x04000022 || code == 0x04000034;
    rsm_vdata *v = new_vdata(t->class_id);
    v->sel = sel;
    uint32_t count = 0;
    int32_t *ids = nullptr;
    // Exactly one action is checked, at offset 52. The check returns an array, from which the
    // single identifier is moved into the record so that the array can be freed at once.
    if (const uint32_t e =
            mcp_validate_actions(c->msg_locale, cmd, class_action ? 'I' : 'i', t->class_id, 1, 52, &count, &ids, ced, 0))
        return fail(v, e);
    v->action_id = ids[0];
    free(ids);
    // Only this class action code carries a node list: the count at 64 and the name offsets from
    // 68. A count of 0 skips the block and leaves the selection's nodes unchanged.
    if (code == 0x04000034 && cmd.u32(64) > 0) {
        const rsrc_class_ctrl_t *k = rsm_class(t->class_id);
        if (!(k->props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED)) {
            *ced = mcp_make_ced(c->msg_locale, msg(380), "");
            return fail(v, 0x30047);
        }
        const uint32_t n = cmd.u32(64);
        std::vector<uint32_t> numbers;
        for (uint32_t i = 0; i < n; ++i) {
            const char *name = cmd.str_at(68 + 4 * i);
            uint64_t nid;
            // Without a domain the list may hold just one name, and it must be this node's. It is
            // checked but adds no number, so no ranges are built in that case.
            const bool known = (c->domain != nullptr || n == 1) && node_id_of_name(c, name, &nid);
            if (!known) {
                *ced = mcp_make_ced(c->msg_locale, msg(379), "s", name != nullptr ? name : "");
                return fail(v, 0x30045);
            }
            if (c->domain != nullptr) {
                const uint32_t num = get_node_num_from_ID(c->domain, static_cast<uint32_t>(nid),
                                                          static_cast<uint32_t>(nid >> 32));
                if (num != 65535)
                    numbers.push_back(num);
            }
        }
        if (!numbers.empty()) {
            // Sorting lets the loop below build the ranges in one pass, by comparing each number
            // with the end of the last range only.
            std::sort(numbers.begin(), numbers.end());
            // Each range takes 4 bytes, two 16-bit numbers, and there are never more ranges than
            // numbers, so this size is enough even if nothing can be merged.
            auto *l = static_cast<rsm_node_ranges *>(resmond_malloc(sizeof(rsm_node_ranges) + 4 * numbers.size()));
            l->count = 0;
            for (uint32_t num : numbers) {
                // A number that repeats or directly follows the last range extends it; any other
                // opens a new one. For example, 2, 3, 3, 4, 7 becomes 2 to 4 and 7 to 7.
                if (l->count > 0 && l->range[l->count - 1].last + 1u >= num)
                    l->range[l->count - 1].last = static_cast<uint16_t>(num);
                else
                    l->range[l->count++] = {static_cast<uint16_t>(num), static_cast<uint16_t>(num)};
            }
            v->sel.nodes = l;
        }
    }
    *out = v;
    return 0;
}

// ---- Online, offline, reset.
namespace {

uint32_t control_target(rsm_lccb *c, const rsm_cmd &cmd, rsm_target *t, rsm_ced **ced)
{
    rsm_selection sel{};
    if (t->class_id == RSM_NO_CLASS)
        if (const uint32_t e = mcp_val_cmd_target(cmd, c, t, &sel, ced))
            return e;
    // This test also runs for a target left by an earlier command, because that command need not
    // have required a control interface.
    if (!(rsm_class(t->class_id)->props & MC_RSRC_CLASS_HAS_CTRL_INTERFACE))
        return not_supported(c, t->class_id, ced);
    return 0;
}

} // namespace

uint32_t mcpval_online_0(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    if (const uint32_t e = control_target(c, cmd, t, ced))
        return e;
    rsm_vdata *v = new_vdata(t->class_id);
    // Builds a node list with one entry: a count word, a zero word and one 64-bit identifier, 16
    // bytes in all. It is the same layout that mcpval_online makes from names.
    v->nid_len = 8 + 8;
    auto *a = static_cast<uint32_t *>(resmond_malloc(v->nid_len));
    a[0] = 1;
    a[1] = 0;
    // The identifier of all ones stays when there is no domain, the number is past the node table
    // or its slot is empty. These cases are not treated as errors here.
    uint64_t nid = ~0ull;
    const uint32_t num = cmd.u32(52);
    if (c->domain != nullptr && num < c->domain->node_tab_size && c->domain->node_tab[num] != nullptr)
        nid = c->domain->node_tab[num]->node_ID;
    memcpy(a + 2, &nid, 8);
    v->nids = a;
    *out = v;
    return 0;
}

uint32_t mcpval_online(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    if (const uint32_t e = control_target(c, cmd, t, ced))
        return e;
    const uint32_t n = cmd.u32(64);
    // Without node names there is nothing to keep, so the command succeeds with a null record.
    if (n == 0) {
        *out = nullptr;
        return 0;
    }
    // The identifiers are collected before the record is made, so an unknown name can return
    // directly with nothing to free.
    std::vector<uint64_t> ids;
    for (uint32_t i = 0; i < n; ++i) {
        const char *name = cmd.str_at(68 + 4 * i);
        uint64_t nid;
        if (!node_id_of_name(c, name, &nid)) {
            *ced = mcp_make_ced(c->msg_locale, msg(377), "s", name != nullptr ? name : "");
            return 0x30045;
        }
        ids.push_back(nid);
    }
    rsm_vdata *v = new_vdata(t->class_id);
    // The 8 bytes in front are the count and a zero word, which put the identifiers on an 8-byte
    // boundary within the block. Two names give 8 + 16 = 24 bytes.
    v->nid_len = static_cast<uint32_t>(8 + 8 * ids.size());
    auto *a = static_cast<uint32_t *>(resmond_malloc(v->nid_len));
    a[0] = n;
    a[1] = 0;
    memcpy(a + 2, ids.data(), 8 * ids.size());
    v->nids = a;
    *out = v;
    return 0;
}

uint32_t mcpval_offline(rsm_lccb *c, const rsm_cmd &cmd, void **out, rsm_target *t)
{
    rsm_ced **ced = reinterpret_cast<rsm_ced **>(out);
    // The target and the control interface are all that is checked; success leaves no record.
    if (const uint32_t e = control_target(c, cmd, t, ced))
        return e;
    *out = nullptr;
    return 0;
}

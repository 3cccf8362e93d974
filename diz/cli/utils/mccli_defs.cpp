// The definition cache of a command's session: every class definition from one query on
// first need, then each definition group of a class (persistent and dynamic attributes of
// the resources and of the class, actions, structured data and valid values by usage) at
// most once per session, loaded when a look-up first needs it. A group loaded without
// descriptions is loaded again, once, when a caller asks for them.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mccli_internal.h"

namespace {

// One definition group: the response array of its query.
template <class T>
struct Group {
    // The group owns this array, and look-ups hand out pointers into it. They hold until the group
    // is loaded again or released.
    T *rsp = nullptr;
    zt_uint32_t count = 0;
    // Kept apart from rsp, because an answer without definitions also counts as loaded and must
    // not be asked for again.
    bool loaded = false;
    bool described = false;

    void release()
    {
        if (rsp != nullptr)
            mc_free_response_1(rsp);
        *this = Group();
    }
    // Takes a new response array in place of the old one.
    void take(T *r, zt_uint32_t n, bool descr)
    {
        // The old array is freed here, so a definition found earlier without descriptions must not
        // be used after a call that loads the same group with them.
        release();
        rsp = r;
        // A null array counts as empty, so the loops over a group need no null test of their own.
        count = r != nullptr ? n : 0;
        loaded = true;
        described = descr;
    }
    // Whether the group must be queried for a caller that wants descriptions or not.
    bool wanted(bool descr) const { return !loaded || (descr && !described); }
};

// The usage value itself is the index into the arrays below, so the look-ups must refuse values
// from 14 or 12 on before they index.
constexpr int kSdUsages = 14, kVvUsages = 12;

} // namespace

struct mccli_class {
    // Points into the class response that the cache holds; it is not owned here.
    const mc_qdef_rsrc_class_rsp_t *def = nullptr;
    Group<mc_qdef_pattr_rsp_t> p_res, p_cls;
    Group<mc_qdef_dattr_rsp_t> d_res, d_cls;
    Group<mc_qdef_actions_rsp_t> act_res, act_cls;
    Group<mc_qdef_sd_rsp_t> sd[kSdUsages];
    Group<mc_qdef_valid_vals_rsp_t> vv[kVvUsages];
};

namespace {

struct Cache {
    mc_qdef_rsrc_class_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    bool loaded = false;
    // One record for each entry of rsp, in the same order. The vector gets its size once per load,
    // so the record pointers given to callers hold until mccli_release_class_info().
    std::vector<mccli_class> recs;
};

// One cache for the whole process. It does not record which session filled it, so it must be
// released before definitions are wanted from a different one.
Cache &cache()
{
    static Cache c;
    return c;
}

const char *prog() { return mccli_get_progname(); }

mc_qdef_opts_t opts(bool descr) { return descr ? MC_QDEF_OPTS_NONE : MC_QDEF_OPTS_NODSCRP; }

zt_char_t *name_of(const mccli_class *k) { return k->def->mc_class_name; }

// A null equals nothing, not even another null, so entries without a name cannot match a look-up.
bool same(const char *a, const char *b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// Loads a definition group unless it holds what the caller wants: query(options, &rsp,
// &count) runs the group's definition query; fn names it in messages.
template <class T, class Query>
int load(Group<T> &g, bool descr, const char *fn, Query query)
{
    if (!g.wanted(descr))
        return 0;
    T *r = nullptr;
    zt_uint32_t n = 0;
    const int rc = query(opts(descr), &r, &n);
    // The answer went to local variables, so after a failed query the group still holds what it
    // had, and a later call tries again.
    if (rc != 0)
        return doDIZError(fn, rc);
    // A group with descriptions also serves callers that want none, so it is not loaded a second
    // time for them.
    g.take(r, n, descr);
    return 0;
}

// cls picks both the group and the matching flag of the query, and the two must agree, or class
// attributes would be stored as those of the resources.
int load_pattr(mc_sess_hndl_t sess, mccli_class *k, bool cls, bool descr)
{
    return load(cls ? k->p_cls : k->p_res, descr, "mc_qdef_p_attribute_bp",
                [&](mc_qdef_opts_t o, mc_qdef_pattr_rsp_t **r, zt_uint32_t *n) {
                    return mc_qdef_p_attribute_bp_1(sess, r, n, o, name_of(k), cls ? 1 : 0, nullptr, 0);
                });
}

int load_dattr(mc_sess_hndl_t sess, mccli_class *k, bool cls, bool descr)
{
    return load(cls ? k->d_cls : k->d_res, descr, "mc_qdef_d_attribute_bp",
                [&](mc_qdef_opts_t o, mc_qdef_dattr_rsp_t **r, zt_uint32_t *n) {
                    return mc_qdef_d_attribute_bp_1(sess, r, n, o, name_of(k), cls ? 1 : 0, nullptr, 0);
                });
}

int load_actions(mc_sess_hndl_t sess, mccli_class *k, bool cls, bool descr)
{
    return load(cls ? k->act_cls : k->act_res, descr, "mc_qdef_actions_bp",
                [&](mc_qdef_opts_t o, mc_qdef_actions_rsp_t **r, zt_uint32_t *n) {
                    return mc_qdef_actions_bp_1(sess, r, n, o, name_of(k), cls ? 1 : 0, nullptr, 0);
                });
}

// Entries that carry an error number are passed over, since their other fields are not to be
// relied on. Of two entries with the same name the first is taken.
template <class T>
const T *find_attr(const Group<T> &g, const char *name)
{
    for (zt_uint32_t i = 0; i < g.count; ++i)
        if (g.rsp[i].mc_error.mc_errnum == 0 && same(g.rsp[i].mc_program_name, name))
            return &g.rsp[i];
    return nullptr;
}

// Finds a resource (cls false) or class attribute: the persistent definitions first,
// then the dynamic ones, each group loaded only when the search reaches it. The kind, 0
// when there is none, or -1 when a query failed (reported).
int find(mc_sess_hndl_t sess, mccli_class *k, bool cls, const char *name, bool descr, const void **def)
{
    if (load_pattr(sess, k, cls, descr) != 0)
        return -1;
    // A name found here ends the search, so the dynamic definitions are not queried for it, and a
    // persistent attribute wins over a dynamic one of the same name.
    if (const auto *p = find_attr(cls ? k->p_cls : k->p_res, name)) {
        if (def != nullptr)
            *def = p;
        return MCCLI_ATTR_PERSISTENT;
    }
    if (load_dattr(sess, k, cls, descr) != 0)
        return -1;
    if (const auto *d = find_attr(cls ? k->d_cls : k->d_res, name)) {
        if (def != nullptr)
            *def = d;
        return MCCLI_ATTR_DYNAMIC;
    }
    return 0;
}

int attr_kind(mc_sess_hndl_t sess, const char *class_name, bool cls, const char *name, bool descr,
              const void **def)
{
    mccli_class *k = mccli_get_class_defs_by_name_i(sess, class_name);
    if (k == nullptr)
        return -1;
    const int kind = find(sess, k, cls, name, descr, def);
    // find() is silent about an unknown name, as some callers only want to test one; the message
    // is written here.
    if (kind == 0)
        return mccli_inv_attr_name(name);
    return kind;
}

const mc_qdef_pattr_rsp_t *p_def(mc_sess_hndl_t sess, const char *class_name, bool cls, bool descr,
                                 const char *name)
{
    mccli_class *k = mccli_get_class_defs_by_name_i(sess, class_name);
    if (k == nullptr || load_pattr(sess, k, cls, descr) != 0)
        return nullptr;
    const mc_qdef_pattr_rsp_t *p = find_attr(cls ? k->p_cls : k->p_res, name);
    // Only persistent definitions are searched, so the name of a dynamic attribute gets this
    // message too.
    if (p == nullptr)
        mccli_error_line(5, MCCLI_MSG_ATTR_NAME, prog(), name);
    return p;
}

const mc_action_t *action_def(mc_sess_hndl_t sess, const char *class_name, bool cls, const char *action,
                              bool descr)
{
    mccli_class *k = mccli_get_class_defs_by_name_i(sess, class_name);
    if (k == nullptr || load_actions(sess, k, cls, descr) != 0)
        return nullptr;
    const Group<mc_qdef_actions_rsp_t> &g = cls ? k->act_cls : k->act_res;
    // The actions lie two levels deep: each entry of the response has its own array of actions,
    // and the pointer returned leads into that inner array.
    for (zt_uint32_t i = 0; i < g.count; ++i) {
        if (g.rsp[i].mc_error.mc_errnum != 0)
            continue;
        for (zt_uint32_t a = 0; a < g.rsp[i].mc_action_count; ++a)
            if (same(g.rsp[i].mc_actions[a].mc_action_name, action))
                return &g.rsp[i].mc_actions[a];
    }
    mccli_undactionname_error(class_name);
    return nullptr;
}

// One wildcard of an attribute list: which groups ('p', 'd', 'b') and the property bits
// each attribute must have. False when the text is no valid wildcard.
bool wildcard_of(const char *w, char *group, zt_uint32_t *bits)
{
    if (w[0] != '*')
        return false;
    *bits = 0;
    // A lone * means the same as *b: both groups, with no property asked for.
    if (w[1] == '\0') {
        *group = 'b';
        return true;
    }
    if (w[1] != 'p' && w[1] != 'd' && w[1] != 'b')
        return false;
    *group = w[1];
    const char *n = w + 2;
    if (*n == '\0')
        return true;
    // strtoull would accept a sign or a blank and turn -1 into a huge value, so a digit is
    // required first; this refuses *p-1.
    if (*n < '0' || *n > '9')
        return false;
    char *end = nullptr;
    const unsigned long long v = strtoull(n, &end, 0);
    // A number too long for 64 bits comes back as the highest 64-bit value, so this one test
    // refuses it as well. With base 0, *p0x20 gives 32.
    if (*end != '\0' || v > 0xffffffffull)
        return false;
    *bits = static_cast<zt_uint32_t>(v);
    return true;
}

bool listed(const std::vector<std::string> &v, const char *name)
{
    for (const std::string &s : v)
        if (s == name)
            return true;
    return false;
}

// Works in two passes: the first looks up the plain names and reports the wrong ones, the second
// builds the list. out and out_count are written only at the end, so a failure leaves them as they
// were.
int expand(mc_sess_hndl_t sess, const char *class_name, bool cls, int flags, char *const *names, zt_uint32_t count,
           char ***out, zt_uint32_t *out_count)
{
    mccli_class *k = mccli_get_class_defs_by_name_i(sess, class_name);
    if (k == nullptr)
        return -1;
    const bool wild = (flags & MCCLI_EXPAND_WILDCARDS) != 0;
    // The second pass reads both groups directly, without find(), so they must be loaded before it
    // whenever wildcards are allowed.
    if (wild && (load_pattr(sess, k, cls, false) != 0 || load_dattr(sess, k, cls, false) != 0))
        return -1;
    bool bad = false;
    for (zt_uint32_t i = 0; i < count; ++i) {
        if (wild && names[i][0] == '*')
            continue;
        const int kind = find(sess, k, cls, names[i], false, nullptr);
        if (kind < 0)
            return -1;
        if (kind == 0) {
            // The loop goes on after a wrong name, so that one run reports each of them.
            mccli_inv_attr_name(names[i]);
            bad = true;
        }
    }
    if (bad)
        return -1;
    // Keeps the order of the operands and the first place of a name: with the attributes A and B,
    // the list B::* gives B, A.
    std::vector<std::string> list;
    for (zt_uint32_t i = 0; i < count; ++i) {
        char group;
        zt_uint32_t bits;
        if (!wild || !wildcard_of(names[i], &group, &bits)) {
            if (!listed(list, names[i]))
                list.emplace_back(names[i]);
            continue;
        }
        if (group == 'p' || group == 'b') {
            const Group<mc_qdef_pattr_rsp_t> &g = cls ? k->p_cls : k->p_res;
            for (zt_uint32_t a = 0; a < g.count; ++a) {
                const mc_qdef_pattr_rsp_t &d = g.rsp[a];
                // Each bit asked for must be set: with bits 3, properties 7 pass and properties 1
                // do not. With bits 0 every property value passes.
                if (d.mc_error.mc_errnum == 0 && d.mc_program_name != nullptr && (d.mc_properties & bits) == bits &&
                    !listed(list, d.mc_program_name))
                    list.emplace_back(d.mc_program_name);
            }
        }
        if (group == 'd' || group == 'b') {
            const Group<mc_qdef_dattr_rsp_t> &g = cls ? k->d_cls : k->d_res;
            for (zt_uint32_t a = 0; a < g.count; ++a) {
                const mc_qdef_dattr_rsp_t &d = g.rsp[a];
                if (d.mc_error.mc_errnum != 0 || d.mc_program_name == nullptr || (d.mc_properties & bits) != bits)
                    continue;
                // This applies to wildcards alone; a quantum attribute given by name was added
                // above.
                if ((flags & MCCLI_EXPAND_NO_QUANTUM) && d.mc_variable_type == DIZ_QUANTUM)
                    continue;
                if (!listed(list, d.mc_program_name))
                    list.emplace_back(d.mc_program_name);
            }
        }
    }
    char **packed = mccli_pack(list);
    // mccli_pack() returns null for an empty list too, so only null with names to pack means that
    // memory ran out.
    if (packed == nullptr && !list.empty())
        return mccli_nomem_error();
    *out = packed;
    *out_count = static_cast<zt_uint32_t>(list.size());
    return 0;
}

} // namespace

// Puts the pointer table and the strings into one block, so the caller releases the list with one
// free. With 8-byte pointers, ab and c take 16 bytes for the table and 3 + 2 for the strings, 21
// in all. Null means an empty list or no memory.
char **mccli_pack(const std::vector<std::string> &strings)
{
    if (strings.empty())
        return nullptr;
    size_t size = strings.size() * sizeof(char *);
    for (const std::string &s : strings)
        size += s.size() + 1;
    auto **out = static_cast<char **>(malloc(size));
    if (out == nullptr)
        return nullptr;
    // The characters begin right behind the table, which comes first because the pointers need the
    // alignment that malloc gives.
    char *p = reinterpret_cast<char *>(out + strings.size());
    for (size_t i = 0; i < strings.size(); ++i) {
        out[i] = p;
        memcpy(p, strings[i].c_str(), strings[i].size() + 1);
        p += strings[i].size() + 1;
    }
    return out;
}

extern "C" {

int mccli_load_class_info_i(mc_sess_hndl_t sess)
{
    Cache &c = cache();
    if (c.loaded)
        return 0;
    mc_qdef_rsrc_class_rsp_t *r = nullptr;
    zt_uint32_t n = 0;
    const int rc = mc_qdef_resource_class_bp_1(sess, &r, &n, MC_QDEF_OPTS_NODSCRP, nullptr);
    // Nothing is stored before the query has succeeded, so after a failure the next look-up asks
    // again.
    if (rc != 0)
        return doDIZError("mc_qdef_resource_class_bp", rc);
    c.rsp = r;
    c.count = r != nullptr ? n : 0;
    // Gives each class a record with empty groups; these are filled later, when a look-up reaches
    // them.
    c.recs.assign(c.count, mccli_class());
    for (zt_uint32_t i = 0; i < c.count; ++i)
        c.recs[i].def = &r[i];
    c.loaded = true;
    return 0;
}

mccli_class_t *mccli_get_class_defs_by_name_i(mc_sess_hndl_t sess, const char *class_name)
{
    if (mccli_load_class_info_i(sess) != 0)
        return nullptr;
    // A class whose entry has an error number is treated as not defined.
    for (mccli_class &k : cache().recs)
        if (k.def->mc_error.mc_errnum == 0 && same(k.def->mc_class_name, class_name))
            return &k;
    mccli_class_not_defined(class_name != nullptr ? class_name : "");
    return nullptr;
}

mccli_class_t *mccli_get_class_defs_by_id_i(mc_sess_hndl_t sess, zt_uint16_t class_id)
{
    if (mccli_load_class_info_i(sess) != 0)
        return nullptr;
    // An entry without a name is passed over, so that mccli_get_class_name() can return null for
    // failure alone.
    for (mccli_class &k : cache().recs)
        if (k.def->mc_error.mc_errnum == 0 && k.def->mc_class_name != nullptr && k.def->mc_class_id == class_id)
            return &k;
    mccli_class_not_defined("");
    return nullptr;
}

// The name belongs to the cached class response and must not be freed; it holds until the cache is
// released.
const char *mccli_get_class_name(mc_sess_hndl_t sess, zt_uint16_t class_id)
{
    mccli_class *k = mccli_get_class_defs_by_id_i(sess, class_id);
    return k != nullptr ? k->def->mc_class_name : nullptr;
}

const mc_qdef_rsrc_class_rsp_t *mccli_class_def(const mccli_class_t *cls) { return cls->def; }

int mccli_load_res_attr_defs_i(mc_sess_hndl_t sess, mccli_class_t *cls, int descriptions)
{
    // The dynamic group is not queried when the persistent one has failed, so one failure gives
    // one message.
    return load_pattr(sess, cls, false, descriptions) != 0 || load_dattr(sess, cls, false, descriptions) != 0 ? -1 : 0;
}

int mccli_load_cls_attr_defs_i(mc_sess_hndl_t sess, mccli_class_t *cls, int descriptions)
{
    return load_pattr(sess, cls, true, descriptions) != 0 || load_dattr(sess, cls, true, descriptions) != 0 ? -1 : 0;
}

int mccli_load_res_action_defs(mc_sess_hndl_t sess, mccli_class_t *cls, int descriptions)
{
    return load_actions(sess, cls, false, descriptions);
}

int mccli_load_cls_action_defs_i(mc_sess_hndl_t sess, mccli_class_t *cls, int descriptions)
{
    return load_actions(sess, cls, true, descriptions);
}

int mccli_get_attr_type(mc_sess_hndl_t sess, const char *class_name, const char *name)
{
    return attr_kind(sess, class_name, false, name, false, nullptr);
}

int mccli_get_class_attr_type(mc_sess_hndl_t sess, const char *class_name, const char *name)
{
    return attr_kind(sess, class_name, true, name, false, nullptr);
}

// On success def points into the cached group. A later call for the same group that asks for
// descriptions for the first time replaces the array, and the pointer is then dead.
int mccli_get_attr_def(mc_sess_hndl_t sess, const char *class_name, const char *name, int descriptions,
                       const void **def)
{
    return attr_kind(sess, class_name, false, name, descriptions, def);
}

int mccli_get_class_attr_def(mc_sess_hndl_t sess, const char *class_name, const char *name, int descriptions,
                             const void **def)
{
    return attr_kind(sess, class_name, true, name, descriptions, def);
}

const mc_qdef_pattr_rsp_t *mccli_get_p_res_attr_def(mc_sess_hndl_t sess, const char *class_name,
                                                    int descriptions, const char *name)
{
    return p_def(sess, class_name, false, descriptions, name);
}

const mc_qdef_pattr_rsp_t *mccli_get_p_cls_attr_def(mc_sess_hndl_t sess, const char *class_name,
                                                    int descriptions, const char *name)
{
    return p_def(sess, class_name, true, descriptions, name);
}

// A failed query also gives 0 here, since find() then returns -1; a caller cannot tell that from
// an unknown name.
int isValidResAttrName(mc_sess_hndl_t sess, mccli_class_t *cls, const char *name)
{
    return find(sess, cls, false, name, false, nullptr) > 0;
}

int isValidClsAttrName(mc_sess_hndl_t sess, mccli_class_t *cls, const char *name)
{
    return find(sess, cls, true, name, false, nullptr) > 0;
}

const mc_action_t *mccli_get_resource_action_def(mc_sess_hndl_t sess, const char *class_name,
                                                 const char *action, int descriptions)
{
    return action_def(sess, class_name, false, action, descriptions);
}

const mc_action_t *mccli_get_class_action_def(mc_sess_hndl_t sess, const char *class_name, const char *action,
                                              int descriptions)
{
    return action_def(sess, class_name, true, action, descriptions);
}

// Returns 0 with a null def when the class has no such definition, and that is no error; only
// failed look-ups and queries are reported.
int mccli_get_sd_def(mc_sess_hndl_t sess, const char *class_name, mc_sd_usage_t usage, int descriptions,
                     const char *program_name, const mc_qdef_sd_rsp_t **def)
{
    (void)descriptions; // structured-data definitions are always loaded without them
    *def = nullptr;
    // Usage 8 (error input) and unknown usages are never asked for: none.
    if (usage == MC_SD_USAGE_ERROR_INPUT || usage >= static_cast<mc_sd_usage_t>(kSdUsages))
        return 0;
    mccli_class *k = mccli_get_class_defs_by_name_i(sess, class_name);
    if (k == nullptr)
        return -1;
    // usage is below kSdUsages after the test above, so the index is in range.
    Group<mc_qdef_sd_rsp_t> &g = k->sd[usage];
    if (!g.loaded) {
        mc_qdef_sd_rsp_t *r = nullptr;
        zt_uint32_t n = 0;
        const int rc = mc_qdef_sd_bp_1(sess, &r, &n, MC_QDEF_OPTS_NODSCRP, name_of(k), usage, nullptr, 0);
        if (rc != 0)
            return doDIZError("mc_qdef_sd_bp", rc);
        for (zt_uint32_t i = 0; r != nullptr && i < n; ++i) {
            const zt_uint32_t e = r[i].mc_error.mc_errnum;
            // Entries with 0x30039 are let through here and stay in the group; the search below
            // passes over them because their error number is not 0. Any other error refuses the
            // whole answer.
            if (e != 0 && e != 0x30039) {
                doDIZRspError(e, "mc_qdef_sd_bp", r[i].mc_error.mc_error_msg);
                // The group has not taken the array yet, so it must be freed here; the group stays
                // unloaded and the next call queries again.
                mc_free_response_1(r);
                return -1;
            }
        }
        g.take(r, n, false);
    }
    for (zt_uint32_t i = 0; i < g.count; ++i) {
        const mc_qdef_sd_rsp_t &d = g.rsp[i];
        if (d.mc_error.mc_errnum != 0)
            continue;
        // From MC_SD_USAGE_DEFINE_ARG on the name is not compared, and the first entry without an
        // error is the answer.
        if (usage >= MC_SD_USAGE_DEFINE_ARG || same(d.mc_program_name, program_name)) {
            *def = &d;
            break;
        }
    }
    return 0;
}

int mccli_get_vv_def(mc_sess_hndl_t sess, const char *class_name, mc_vv_usage_t usage, int descriptions,
                     zt_uint32_t id, const mc_qdef_valid_vals_rsp_t **def, zt_uint32_t *count)
{
    (void)descriptions;
    if (usage == MC_VV_USAGE_ERROR_INPUT || usage >= static_cast<mc_vv_usage_t>(kVvUsages))
        return 0;
    mccli_class *k = mccli_get_class_defs_by_name_i(sess, class_name);
    if (k == nullptr)
        return -1;
    Group<mc_qdef_valid_vals_rsp_t> &g = k->vv[usage];
    if (!g.loaded) {
        mc_qdef_valid_vals_rsp_t *r = nullptr;
        zt_uint32_t n = 0;
        const int rc =
            mc_qdef_valid_values_bp_1(sess, &r, &n, MC_QDEF_OPTS_NODSCRP, name_of(k), usage, nullptr, 0);
        if (rc != 0)
            return doDIZError("mc_qdef_valid_values_bp", rc);
        for (zt_uint32_t i = 0; r != nullptr && i < n; ++i) {
            // Stricter than for structured data: one entry with any error number refuses the whole
            // answer.
            if (r[i].mc_error.mc_errnum != 0) {
                doDIZRspError(r[i].mc_error.mc_errnum, "mc_qdef_valid_values_bp", r[i].mc_error.mc_error_msg);
                mc_free_response_1(r);
                return -1;
            }
        }
        g.take(r, n, false);
    }
    // For this usage the caller gets the whole array with its count and id is not looked at; for
    // the others it gets the one entry with that id and a count of 1.
    if (usage == MC_VV_USAGE_DEFINE_ARG) {
        *def = g.rsp;
        if (count != nullptr)
            *count = g.count;
        return 0;
    }
    for (zt_uint32_t i = 0; i < g.count; ++i) {
        if (g.rsp[i].mc_id == id) {
            *def = &g.rsp[i];
            if (count != nullptr)
                *count = 1;
            break;
        }
    }
    return 0;
}

// Ends the life of each definition, class record and class name that the look-ups have handed out.
// Afterwards the cache is as at the start, and the next look-up queries again.
void mccli_release_class_info(void)
{
    Cache &c = cache();
    // Group has no destructor that frees its array, so each group must be released before the
    // records are cleared.
    for (mccli_class &k : c.recs) {
        k.p_res.release();
        k.p_cls.release();
        k.d_res.release();
        k.d_cls.release();
        k.act_res.release();
        k.act_cls.release();
        for (auto &g : k.sd)
            g.release();
        for (auto &g : k.vv)
            g.release();
    }
    if (c.rsp != nullptr)
        mc_free_response_1(c.rsp);
    c.recs.clear();
    c.rsp = nullptr;
    c.count = 0;
    c.loaded = false;
}

int mccli_parse_name_list(const char *text, const char *separator, char ***names, zt_uint32_t *count,
                          int *wildcard)
{
    std::vector<std::string> pieces;
    bool wild = false;
    const std::string t = text != nullptr ? text : "";
    // An empty separator would be found at every position without moving on, and the loop would
    // not end, so it is replaced by the default.
    const std::string sep = separator != nullptr && *separator ? separator : "::";
    size_t at = 0;
    while (at <= t.size()) {
        const size_t next = t.find(sep, at);
        const size_t end = next == std::string::npos ? t.size() : next;
        // Name::::NodeList has an empty piece between its two separators, at position 6, which is
        // dropped here; a separator at the end adds nothing either.
        if (end > at) {
            const std::string piece = t.substr(at, end - at);
            if (piece[0] == '*') {
                // group and bits serve only to check the syntax. The wildcard is kept as text and
                // is read again when the list is expanded.
                char group;
                zt_uint32_t bits;
                if (!wildcard_of(piece.c_str(), &group, &bits)) {
                    // Prints the text from this piece to its end, later pieces included.
                    mccli_plain_error(5, MCCLI_MSG_WILDCARD, prog(), t.c_str() + at);
                    return -1;
                }
                wild = true;
            }
            pieces.push_back(piece);
        }
        if (next == std::string::npos)
            break;
        at = next + sep.size();
    }
    char **packed = mccli_pack(pieces);
    if (packed == nullptr && !pieces.empty())
        return mccli_nomem_error();
    *names = packed;
    *count = static_cast<zt_uint32_t>(pieces.size());
    if (wildcard != nullptr)
        *wildcard = wild;
    return 0;
}

// The copy is one block for a single free. Null is also the answer for a count of 0, so callers
// must look at the count before they take null for a failure.
char **mccli_copy_name_list(char *const *names, zt_uint32_t count)
{
    std::vector<std::string> v;
    for (zt_uint32_t i = 0; i < count; ++i)
        v.emplace_back(names[i]);
    char **out = mccli_pack(v);
    if (out == nullptr && count > 0)
        mccli_nomem_error();
    return out;
}

int mccli_is_name_in_list(char *const *names, zt_uint32_t count, const char *name)
{
    for (zt_uint32_t i = 0; i < count; ++i)
        if (same(names[i], name))
            return 1;
    return 0;
}

// Returns a pointer into the caller's own array, the first match if a name occurs twice, so it
// lives only as long as that array.
mc_attribute_t *mccli_get_attr_value_from_list(const char *name, mc_attribute_t *attrs, zt_uint32_t count)
{
    for (zt_uint32_t i = 0; i < count; ++i)
        if (same(attrs[i].mc_at_name, name))
            return &attrs[i];
    return nullptr;
}

// The list in out is one block from mccli_pack(), to be released with one free; it is null with a
// count of 0 when nothing matched.
int mccli_expand_res_attr_list(mc_sess_hndl_t sess, const char *class_name, int flags, char *const *names,
                               zt_uint32_t count, char ***out, zt_uint32_t *out_count)
{
    return expand(sess, class_name, false, flags, names, count, out, out_count);
}

int mccli_expand_cls_attr_list(mc_sess_hndl_t sess, const char *class_name, int flags, char *const *names,
                               zt_uint32_t count, char ***out, zt_uint32_t *out_count)
{
    return expand(sess, class_name, true, flags, names, count, out, out_count);
}

} // extern "C"

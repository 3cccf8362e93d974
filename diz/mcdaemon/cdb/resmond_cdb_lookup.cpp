// Lookups by name in the loaded class database. The tables are small and searched once
// per command at validation, so each search is linear in identifier or array order and
// takes the first match.
#include <string.h>

#include <zt_pmsg.h>

#include "resmond_cdb.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_trace.h"

// Turns the names a command carries into definitions of the loaded class database. A manager or
// class name gives an id; a class id with an attribute or action name and a level letter gives a
// definition, the letter choosing which of the class's two arrays is searched. A name that is not
// found is an ordinary result (-1, 8191 or a null pointer), while an unknown class id or letter
// goes to LOG_ASSERT. Definitions come back as pointers into the tables, so callers do not own
// them. cdbi_protocol_value stands apart and replaces a value that has no protocol form by an
// empty one.
RSM_SOURCE("diz/mcdaemon/cdb/resmond_cdb_lookup");

namespace {

// Lies within the range of uint16_t like a real id, so a caller has to compare with it before
// using the result as an index.
constexpr uint16_t kNoClass = 8191;

// Callers use the result without a null test of their own; they depend on LOG_ASSERT not coming
// back.
const rsrc_class_ctrl_t *checked_class(uint32_t class_id)
{
    const rsrc_class_ctrl_t *c = rsm_class(class_id);
    if (c == nullptr)
        LOG_ASSERT(class_id, CDB_max_class_id, "no such class");
    return c;
}

template <class Def> const Def *first(const Def *defs, uint32_t count, const char *name)
{
    for (uint32_t i = 0; i < count; ++i)
        if (strcmp(defs[i].name, name) == 0)
            return &defs[i];
    return nullptr;
}

} // namespace

int cdbi_get_rm_id(const char *name)
{
    // CDB_max_rm_id is the highest id, not a count, hence the <=. Ids may have gaps, which are
    // null slots, and before the table exists the search simply ends with -1.
    for (uint32_t id = 0; rsrc_mgr_ctrl_ptrs != nullptr && id <= CDB_max_rm_id; ++id)
        if (const rsrc_mgr_ctrl_t *m = rsrc_mgr_ctrl_ptrs[id]; m != nullptr && strcmp(m->rm_name, name) == 0)
            return static_cast<int>(id);
    return -1;
}

uint16_t cdbi_get_class_id(const char *name)
{
    for (uint32_t id = 0; rsrc_class_ctrl_ptrs != nullptr && id <= CDB_max_class_id; ++id)
        if (const rsrc_class_ctrl_t *c = rsrc_class_ctrl_ptrs[id]; c != nullptr && strcmp(c->name, name) == 0)
            return static_cast<uint16_t>(id);
    return kNoClass;
}

const rsm_pattr_def *cdbi_get_pattr_p(uint32_t class_id, const char *name, char level)
{
    const rsrc_class_ctrl_t *c = checked_class(class_id);
    if (level == 'P')
        return first(c->class_pattrs, c->n_class_pattrs, name);
    if (level != 'p')
        LOG_ASSERT(static_cast<uint32_t>(level), class_id, "cdbi_get_pattr_p level");
    // The class's own array goes first, so NodeNameList falls back to the built-in definition only
    // when the class declares none of that name and has a nodeids_id of 0 or more.
    const rsm_pattr_def *d = first(c->pattrs, c->n_pattrs, name);
    if (d == nullptr && c->nodeids_id >= 0 && strcmp(name, "NodeNameList") == 0)
        d = &c->node_name_list;
    return d;
}

const rsm_dattr_def *cdbi_get_dattr_p(uint32_t class_id, const char *name, char level)
{
    const rsrc_class_ctrl_t *c = checked_class(class_id);
    if (level == 'D')
        return first(c->class_dattrs, c->n_class_dattrs, name);
    if (level != 'd')
        LOG_ASSERT(static_cast<uint32_t>(level), class_id, "cdbi_get_dattr_p level");
    return first(c->dattrs, c->n_dattrs, name);
}

const rsm_action_def *cdbi_get_action_p(uint32_t class_id, const char *name, char level)
{
    const rsrc_class_ctrl_t *c = checked_class(class_id);
    // Actions use 'c' for the class and 'r' for the resource, not the upper and lower case pair of
    // the attributes.
    if (level == 'c')
        return first(c->class_actions, c->n_class_actions, name);
    if (level != 'r')
        LOG_ASSERT(static_cast<uint32_t>(level), class_id, "cdbi_get_action_p level");
    return first(c->actions, c->n_actions, name);
}

int cdbi_attr_is_locator(uint32_t class_id, int32_t attr_id)
{
    const rsrc_class_ctrl_t *c = checked_class(class_id);
    // 0xFFFF marks a class without a locator; without the first test an attr_id of 65535 would
    // match there.
    return c->locator_id != 0xFFFF && attr_id == c->locator_id;
}

// The result refers either to the caller's own value or to one static value shared by all calls,
// so use it before the next call and while the argument still lives.
const zt_value_t &cdbi_protocol_value(zt_data_type_t type, const zt_value_t &value)
{
    uint32_t need = 0;
    if (zt_pmsg_size_conv_protocol_value_1(0, 0, type, &value, &need) == 0)
        return value;
    static const char no_text[] = "";
    // Words rather than bytes, so that the pointers cast from these arrays are aligned for 32-bit
    // access.
    static const uint32_t no_bytes[2] = {0, 0};        // a binary or a byte string of none
    static const uint32_t no_elements[4] = {0, 0, 0, 0}; // an array or structured data of none
    static zt_value_t empty;
    switch (type) {
    case ZT_CHAR_PTR: empty.ptr_char = const_cast<char *>(no_text); break;
    case ZT_BINARY_PTR:
    case ZT_SBS_PTR: empty.ptr_binary = reinterpret_cast<zt_binary_t *>(const_cast<uint32_t *>(no_bytes)); break;
    case ZT_RSRC_HANDLE_PTR: empty.ptr_rsrc_handle = const_cast<zt_resource_handle_t *>(&invalid_resource_handle); break;
    case ZT_SD_PTR:
        empty.ptr_sd = reinterpret_cast<zt_structured_data_t *>(const_cast<uint32_t *>(no_elements));
        break;
    default: empty.ptr_array = reinterpret_cast<zt_array_t *>(const_cast<uint32_t *>(no_elements)); break;
    }
    if (rsm_trc(TRC_CONFIG))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "cfgdata: a value of type %d without a protocol form, given as empty\n",
                           static_cast<int>(type));
    return empty;
}

// The field id is the element's index in the definition; a null definition gives -1, as an unknown
// name does.
int cdbi_get_sd_field_id(const rsm_sd_def *sd, const char *name)
{
    for (uint32_t i = 0; sd != nullptr && i < sd->count; ++i)
        if (strcmp(sd->element[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

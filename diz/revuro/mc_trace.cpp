// The trace component "_MCA" and its formatters. Each formatter turns one value of the
// interface into records of the layout its identifier stands for: the value's own bytes
// first, then its strings and nested arrays through the formatters of their kind. None
// tests a level (their callers did) and none fails: a record the trace library refuses
// is simply not written.
#include <array>
#include <utility>

#include "mc_trace.h"

extern "C" {
tr_detail_level_t imc_trace_detail_levels[IMC_TR_CATEGORY_COUNT];
pthread_once_t imc_trace_register_once_ctrl = PTHREAD_ONCE_INIT;
}

namespace {

// Every category starts off, with no minimum: only a trace specification turns one on.
tr_category_description_t categories[IMC_TR_CATEGORY_COUNT] = {
    {IMC_TR_ERRORS, const_cast<char *>("Errors"), 0, 0},
    {IMC_TR_INFO, const_cast<char *>("Info"), 0, 0},
    {IMC_TR_API, const_cast<char *>("API"), 0, 0},
    {IMC_TR_CALLBACKS, const_cast<char *>("Callbacks"), 0, 0},
    {IMC_TR_RESPONSES, const_cast<char *>("Responses"), 0, 0},
    {IMC_TR_RSPPTRS, const_cast<char *>("RspPtrs"), 0, 0},
    {IMC_TR_PROTOCOL, const_cast<char *>("Protocol"), 0, 0},
    {IMC_TR_APITOPROTO, const_cast<char *>("APItoProto"), 0, 0},
    {IMC_TR_PROTOTORSP, const_cast<char *>("PrototoRsp"), 0, 0},
    {IMC_TR_COMMPATH, const_cast<char *>("CommPath"), 0, 0},
    {IMC_TR_THREAD, const_cast<char *>("Thread"), 0, 0},
    {IMC_TR_THREADCTRL, const_cast<char *>("ThreadCtrl"), 0, 0},
    {IMC_TR_RAWPROTOCOL, const_cast<char *>("RawProtocol"), 0, 0},
};

// ---- Identifiers: no two trace points share one ----------------------------------------

struct IdRange {
    zt_uint32_t first, count;
};
constexpr IdRange id_ranges[] = {
    // API functions: 4 each, command families 16.
    {IMC_TR_START_SESSION_1, 4}, {IMC_TR_END_SESSION_1, 4}, {IMC_TR_GET_DESCRIPTOR_1, 4},
    {IMC_TR_FREE_DESCRIPTOR_1, 4}, {IMC_TR_DISPATCH_1, 4}, {IMC_TR_START_CMD_GRP_1, 4},
    {IMC_TR_CANCEL_CMD_GRP_1, 4}, {IMC_TR_SEND_CMD_GRP_1, 4}, {IMC_TR_SEND_CMD_GRP_WAIT_1, 4},
    {IMC_TR_FREE_RESPONSE_1, 4}, {IMC_TR_START_SESSION_2, 4}, {IMC_TR_SESSION_STATUS_2, 4},
    {IMC_TR_REG_EVENT_SELECT_1, 16}, {IMC_TR_REG_EVENT_HANDLE_1, 16}, {IMC_TR_REG_CLASS_EVENT_1, 16},
    {IMC_TR_UNREG_EVENT_1, 16}, {IMC_TR_ENUMERATE_RESOURCES_1, 16}, {IMC_TR_QUERY_P_SELECT_1, 16},
    {IMC_TR_QUERY_D_SELECT_1, 16}, {IMC_TR_QUERY_P_HANDLE_1, 16}, {IMC_TR_QUERY_D_HANDLE_1, 16},
    {IMC_TR_CLASS_QUERY_P_1, 16}, {IMC_TR_CLASS_QUERY_D_1, 16}, {IMC_TR_QDEF_RESOURCE_CLASS_1, 16},
    {IMC_TR_QDEF_P_ATTRIBUTE_1, 16}, {IMC_TR_QDEF_D_ATTRIBUTE_1, 16}, {IMC_TR_QDEF_SBS_1, 16},
    {IMC_TR_QDEF_SD_1, 16}, {IMC_TR_QDEF_VALID_VALUES_1, 16}, {IMC_TR_QDEF_ACTIONS_1, 16},
    {IMC_TR_QDEF_ERR_INJECT_1, 16}, {IMC_TR_QDEF_DEPENDENCIES_1, 16}, {IMC_TR_DEFINE_RESOURCE_1, 16},
    {IMC_TR_UNDEFINE_RESOURCE_1, 16}, {IMC_TR_REFRESH_CONFIG_1, 16}, {IMC_TR_DO_INTEGRITY_CHECK_1, 16},
    {IMC_TR_SET_SELECT_1, 16}, {IMC_TR_SET_HANDLE_1, 16}, {IMC_TR_CLASS_SET_1, 16},
    {IMC_TR_INVOKE_ACTION_1, 16}, {IMC_TR_INVOKE_CLASS_ACTION_1, 16}, {IMC_TR_ONLINE_1, 16},
    {IMC_TR_OFFLINE_1, 16}, {IMC_TR_RESET_1, 16}, {IMC_TR_VALIDATE_RSRC_HNDL_1, 16},
    {IMC_TR_GET_CONTROL_LOG_1, 16}, {IMC_TR_REG_EVENT_SELECT_2, 16}, {IMC_TR_REG_EVENT_HANDLE_2, 16},
    {IMC_TR_ONLINE_2, 16}, {IMC_TR_OFFLINE_2, 16}, {IMC_TR_QUERY_EVENT_2, 16}, {IMC_TR_RESET_2, 16},
    {IMC_TR_INVOKE_CLASS_ACTION_2, 16},
    // Callbacks: 3 each.
    {IMC_TR_CB_REG, 3}, {IMC_TR_CB_EVENT_1, 3}, {IMC_TR_CB_CLASS_EVENT, 3}, {IMC_TR_CB_UNREG, 3},
    {IMC_TR_CB_ENUMERATE, 3}, {IMC_TR_CB_QUERY, 3}, {IMC_TR_CB_CLASS_QUERY, 3},
    {IMC_TR_CB_QDEF_RSRC_CLASS, 3}, {IMC_TR_CB_QDEF_PATTR, 3}, {IMC_TR_CB_QDEF_DATTR, 3},
    {IMC_TR_CB_QDEF_SD, 3}, {IMC_TR_CB_QDEF_VALID_VALUES, 3}, {IMC_TR_CB_QDEF_ACTIONS, 3},
    {IMC_TR_CB_VALIDATE_RSRC_HNDL, 3}, {IMC_TR_CB_DEFINE_RESOURCE, 3}, {IMC_TR_CB_UNDEFINE_RESOURCE, 3},
    {IMC_TR_CB_REFRESH_CONFIG, 3}, {IMC_TR_CB_SET, 3}, {IMC_TR_CB_CLASS_SET, 3},
    {IMC_TR_CB_INVOKE_ACTION, 3}, {IMC_TR_CB_INVOKE_CLASS_ACTION_1, 3}, {IMC_TR_CB_ONLINE_2, 3},
    {IMC_TR_CB_OFFLINE_2, 3}, {IMC_TR_CB_RESET_2, 3}, {IMC_TR_CB_EVENT_2, 3},
    {IMC_TR_CB_QUERY_EVENT, 3}, {IMC_TR_CB_INVOKE_CLASS_ACTION_2, 3},
    // Everything else.
    {IMC_TR_SESS_ERROR_HANDLE, 5}, {IMC_TR_SEND_HEADER, 8}, {IMC_TR_BUILT_COMMAND, 2},
    {IMC_TR_LOCAL_SECURE, 8}, {IMC_TR_TCP_CONNECT_EINTR, 15}, {IMC_TR_READER_START, 4},
    {IMC_TR_API_CANCEL_CLEANUP, 1}, {IMC_TR_FMT_CONTACT_IP, 67}, {IMC_TR_RSP_POINTER, 2},
    {IMC_TR_THREAD_CREATE, 10}, {IMC_TR_SHUTDOWN, 2}, {IMC_TR_SECURITY_WARNING, 1},
    {IMC_TR_FMT_SESSION_OPTIONS_2, 1}, {IMC_TR_FMT_EVENT_2, 1}, {IMC_TR_FMT_NODE_NAMES, 1},
    {IMC_TR_FMT_OFFLINE_OPTIONS, 1}, {IMC_TR_FMT_QUERY_EVENT_RSP, 1}, {IMC_TR_FMT_SESS_STATUS, 1},
    {IMC_TR_FMT_CLASS_ACTION_RSP_2, 1}, {IMC_TR_RAW_PREFIX, 5},
};

constexpr bool ids_disjoint()
{
    for (const IdRange &a : id_ranges)
        for (const IdRange &b : id_ranges)
            if (&a != &b && a.first < b.first + b.count && b.first < a.first + a.count)
                return false;
    return true;
}
static_assert(ids_disjoint(), "two trace points share an identifier");
static_assert(IMC_TR_FMT_CONTACT_IP + 66 == 783 && IMC_TR_TCP_CONNECT_EINTR + 14 == IMC_TR_READ,
              "formatter and communication path ranges");

// ---- Data records of 0 to 16 items ------------------------------------------------------
// tr_record_data_1 takes its items as (address, length) argument pairs: one instance per
// count spreads an item array into them.

template <size_t J> auto pick(const imc_tr_item *a)
{
    if constexpr (J % 2 == 0)
        return a[J / 2].ptr;
    else
        return a[J / 2].len;
}
template <size_t... J>
void emit(zt_uint32_t id, [[maybe_unused]] const imc_tr_item *a, std::index_sequence<J...>)
{
    tr_record_data_1(IMC_TR_COMPONENT, id, int(sizeof...(J) / 2), pick<J>(a)...);
}
template <size_t N> void emit_n(zt_uint32_t id, const imc_tr_item *a)
{
    emit(id, a, std::make_index_sequence<2 * N>{});
}
using Emitter = void (*)(zt_uint32_t, const imc_tr_item *);
template <size_t... N> constexpr std::array<Emitter, sizeof...(N)> emitters(std::index_sequence<N...>)
{
    return {&emit_n<N>...};
}
constexpr auto emit_by_count = emitters(std::make_index_sequence<17>{});

// ---- Shapes shared by the formatters ---------------------------------------------------

struct Bit {
    zt_uint32_t bit;
    const char *name;
};

// An option word: nothing for 0, else the value and one string per named bit.
void word(zt_uint32_t id, zt_uint32_t value, std::initializer_list<Bit> bits)
{
    if (value == 0)
        return;
    imc_tr_item items[16];
    size_t n = 0;
    items[n++] = imc_tr_value(value);
    for (const Bit &b : bits)
        items[n++] = imc_tr_string((value & b.bit) != 0 ? b.name : "");
    imc_tr_data(id, items, n);
}

// An enumeration: the value and its name, or the name of every other value.
void enumeration(zt_uint32_t id, zt_uint32_t value, std::initializer_list<const char *> names,
                 const char *other)
{
    const char *name = value < names.size() ? names.begin()[value] : other;
    imc_tr_data(id, {imc_tr_value(value), imc_tr_string(name)});
}

void pointer_and_string(zt_uint32_t id, const zt_char_t *s)
{
    const void *p = s;
    imc_tr_data(id, {imc_tr_value(p), imc_tr_string(s)});
}

void two_strings(zt_uint32_t id, const zt_char_t *a, const zt_char_t *b)
{
    const void *pa = a, *pb = b;
    imc_tr_data(id, {imc_tr_value(pa), imc_tr_string(a), imc_tr_value(pb), imc_tr_string(b)});
}

void string_array(zt_uint32_t id, zt_char_t *const *names, zt_uint32_t count)
{
    if (names == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i) {
        const void *p = names[i];
        imc_tr_data(id, {imc_tr_value(i), imc_tr_value(p), imc_tr_string(names[i])});
    }
}

// The pointer and every byte of a record; false (nothing written) for a null record.
template <class R> bool record(zt_uint32_t id, const R *r)
{
    if (r == nullptr)
        return false;
    const void *p = r;
    imc_tr_data(id, {imc_tr_value(p), imc_tr_bytes(r, sizeof *r)});
    return true;
}

void error_strings(const mc_errnum_t &e)
{
    if (e.mc_errnum != 0)
        imc_trace_mc_errnum_t_strings(&e);
}

// A response whose only strings are its error's, and one that adds its class name.
template <class R> void with_error(zt_uint32_t id, const R *r)
{
    if (record(id, r))
        error_strings(r->mc_error);
}
template <class R> void with_class_name(zt_uint32_t id, const R *r)
{
    if (!record(id, r))
        return;
    error_strings(r->mc_error);
    imc_trace_misc_string("zt_char_t *mc_class_name", r->mc_class_name);
}

// A nested array, written only when it has a pointer and a count.
template <class E> void nested(void (*fmt)(const E *, zt_uint32_t), const E *a, zt_uint32_t count)
{
    if (a != nullptr && count != 0)
        fmt(a, count);
}

// Per element its address and bytes, then what `more` adds for it.
template <class E, class More> void elements(zt_uint32_t id, const E *a, zt_uint32_t count, More &&more)
{
    if (a == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i) {
        const void *p = &a[i];
        imc_tr_data(id, {imc_tr_value(p), imc_tr_bytes(&a[i], sizeof a[i])});
        more(a[i]);
    }
}

void str(const char *label, const zt_char_t *s) { imc_trace_misc_string(label, s); }

} // namespace

void imc_tr_id(zt_uint32_t id) { tr_record_id_1(IMC_TR_COMPONENT, id); }

void imc_tr_data(zt_uint32_t id, const imc_tr_item *items, size_t count)
{
    emit_by_count[count < 16 ? count : 16](id, items);
}

extern "C" {

void imc_trace_register_component(void)
{
    tr_register_component_1(IMC_TR_COMPONENT, imc_trace_detail_levels, categories,
                            IMC_TR_CATEGORY_COUNT);
}

// ---- Options and enumerations ------------------------------------------------------------

ZT_EXPORT void imc_trace_session_option_1(mc_session_opts_t option)
{
    enumeration(721, option, {"MC_SESSION_OPTS_NONE", "MC_SESSION_OPTS_LOCAL_SCOPE"}, "unrecognized");
}

ZT_EXPORT void imc_trace_session_options_2(mc_session_opts_t options)
{
    word(IMC_TR_FMT_SESSION_OPTIONS_2, options,
         {{1, "MC_SESSION_OPTS_LOCAL_SCOPE "}, {2, "MC_SESSION_OPTS_SR_SCOPE "}, {4, "MC_SESSION_OPTS_DM_SCOPE "}});
}

ZT_EXPORT void imc_trace_sess_status(mc_sess_status_t status)
{
    word(IMC_TR_FMT_SESS_STATUS, status,
         {{1, "MC_SESS_STATUS_INTRPT "}, {2, "MC_SESS_STATUS_INTRPT_CHANGED_SCOPE "}});
}

ZT_EXPORT void imc_trace_dispatch_option(mc_dispatch_opts_t option)
{
    enumeration(722, option, {"MC_DISPATCH_OPTS_WAIT", "MC_DISPATCH_OPTS_ASSIGN"}, "unrecognized");
}

ZT_EXPORT void imc_trace_cmd_grp_options(mc_cmd_grp_opts_t options)
{
    word(723, options,
         {{4, "MC_CMD_GRP_OPTS_STOP_ON_ERROR "}, {2, "MC_CMD_GRP_OPTS_NO_INTERLEAVE "}, {1, "MC_CMD_GRP_OPTS_ORDERED "}});
}

ZT_EXPORT void imc_trace_reg_options(mc_reg_opts_t options)
{
    word(724, options,
         {{1, "MC_REG_OPTS_NO_REG "}, {2, "MC_REG_OPTS_IMMED_EVAL "}, {4, "MC_REG_OPTS_REARM_EVENT "},
          {8, "MC_REG_OPTS_KEEP_REG "}});
}

ZT_EXPORT void imc_trace_qdef_options(mc_qdef_opts_t options) { word(725, options, {{1, "MC_QDEF_OPTS_NODSCRP "}}); }

ZT_EXPORT void imc_trace_offline_options(mc_offline_opts_t options)
{
    word(IMC_TR_FMT_OFFLINE_OPTIONS, options, {{1, "MC_OFFLINE_OPTS_FAILED "}});
}

ZT_EXPORT void imc_trace_integrity_check_options(mc_integrity_check_opts_t options)
{
    word(726, options, {{1, "MC_CHK_OPTS_FIX "}});
}

ZT_EXPORT void imc_trace_check_flags(mc_check_flags_t flags) { word(728, flags, {{1, "MC_CHECK_FIXED "}}); }

ZT_EXPORT void imc_trace_action_props(mc_action_props_t props)
{
    word(733, props, {{1, "MC_RSRC_ACTION_LONG_RUNNING "}, {2, "MC_RSRC_ACTION_PUBLIC "}});
}

ZT_EXPORT void imc_trace_error_props(mc_error_props_t props) { word(734, props, {{1, "MC_RSRC_ERROR_PUBLIC "}}); }

ZT_EXPORT void imc_trace_integrity_check_type(diz_integrity_check_type_t type)
{
    enumeration(727, type, {"DIZ_QUICK_INTEGRITY_CHECK", "DIZ_THOROUGH_INTEGRITY_CHECK"}, "<unknown check type>");
}

ZT_EXPORT void imc_trace_severity(diz_severity_t severity)
{
    enumeration(729, severity, {"DIZ_SEVERITY_INFORMATION", "DIZ_SEVERITY_WARNING", "DIZ_SEVERITY_ERROR"},
                "<unknown severity type>");
}

ZT_EXPORT void imc_trace_action_type(mc_action_type_t type)
{
    enumeration(732, type, {"MC_ACTION_TYPE_RESOURCE", "MC_ACTION_TYPE_CLASS"}, "<unknown action type value>");
}

ZT_EXPORT void imc_trace_sd_usage(mc_sd_usage_t usage)
{
    enumeration(730, usage,
                {"MC_SD_USAGE_PATTR_RSRC_CLASS", "MC_SD_USAGE_PATTR_RESOURCE", "MC_SD_USAGE_DATTR_RSRC_CLASS",
                 "MC_SD_USAGE_DATTR_RESOURCE", "MC_SD_USAGE_RSRC_ACTION_INPUT", "MC_SD_USAGE_RSRC_ACTION_RESPONSE",
                 "MC_SD_USAGE_CLASS_ACTION_INPUT", "MC_SD_USAGE_CLASS_ACTION_RESPONSE", "MC_SD_USAGE_ERROR_INPUT",
                 "MC_SD_USAGE_DEFINE_ARG", "MC_SD_USAGE_UNDEFINE_ARG", "MC_SD_USAGE_ONLINE_ARG",
                 "MC_SD_USAGE_OFFLINE_ARG", "MC_SD_USAGE_RESET_ARG"},
                "<unknown SD usage value>");
}

ZT_EXPORT void imc_trace_vv_usage(mc_vv_usage_t usage)
{
    enumeration(731, usage,
                {"MC_VV_USAGE_PATTR_RSRC_CLASS", "MC_VV_USAGE_PATTR_RESOURCE", "MC_VV_USAGE_DATTR_RSRC_CLASS",
                 "MC_VV_USAGE_DATTR_RESOURCE", "MC_VV_USAGE_RSRC_ACTION_INPUT", "MC_VV_USAGE_CLASS_ACTION_INPUT",
                 "MC_VV_USAGE_ERROR_INPUT", "MC_VV_USAGE_DEFINE_ARG", "MC_VV_USAGE_UNDEFINE_ARG",
                 "MC_VV_USAGE_ONLINE_ARG", "MC_VV_USAGE_OFFLINE_ARG", "MC_VV_USAGE_RESET_ARG"},
                "<unknown valid value usage value>");
}

// ---- Names and values ----------------------------------------------------------------------

ZT_EXPORT void imc_trace_class(const zt_char_t *class_name) { pointer_and_string(735, class_name); }
ZT_EXPORT void imc_trace_action(const zt_char_t *action_name) { pointer_and_string(742, action_name); }
ZT_EXPORT void imc_trace_selection(const zt_char_t *class_name, const zt_char_t *select)
{
    two_strings(736, class_name, select);
}
ZT_EXPORT void imc_trace_reg_expr(const zt_char_t *expression, const zt_char_t *rearm)
{
    two_strings(740, expression, rearm);
}

ZT_EXPORT void imc_trace_misc_string(const zt_char_t *label, const zt_char_t *string)
{
    if (label == nullptr || string == nullptr)
        return;
    const void *p = string;
    imc_tr_data(743, {imc_tr_string(label), imc_tr_value(p), imc_tr_string(string)});
}

ZT_EXPORT void imc_trace_return_attrs(zt_char_t *const *names, zt_uint32_t count) { string_array(737, names, count); }
ZT_EXPORT void imc_trace_attr_names(zt_char_t *const *names, zt_uint32_t count) { string_array(738, names, count); }
ZT_EXPORT void imc_trace_names(zt_char_t *const *names, zt_uint32_t count) { string_array(739, names, count); }
ZT_EXPORT void imc_trace_node_names(zt_char_t *const *names, zt_uint32_t count)
{
    string_array(IMC_TR_FMT_NODE_NAMES, names, count);
}

ZT_EXPORT void imc_trace_rsrc_hndl_array(const zt_resource_handle_t *handles, zt_uint32_t count)
{
    if (handles == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i) {
        const void *p = &handles[i];
        imc_tr_data(741, {imc_tr_value(i), imc_tr_value(p), imc_tr_bytes(&handles[i], sizeof handles[i])});
    }
}

ZT_EXPORT void imc_trace_contact_array(const zt_contact_t *contacts, zt_uint32_t count)
{
    if (contacts == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i) {
        const zt_contact_t &c = contacts[i];
        if (c.type == ZT_CONTACT_IP && c.point.IP_point.name != nullptr)
            imc_tr_data(IMC_TR_FMT_CONTACT_IP, {imc_tr_value(i), imc_tr_string(c.point.IP_point.name),
                                                imc_tr_value(c.point.IP_point.port)});
        else if (c.type == ZT_CONTACT_ENV_VAR)
            imc_tr_data(IMC_TR_FMT_CONTACT_ENV_VAR, {imc_tr_value(i)});
        else if (c.type == ZT_CONTACT_LOCAL)
            imc_tr_data(IMC_TR_FMT_CONTACT_LOCAL, {imc_tr_value(i)});
        else
            imc_tr_data(IMC_TR_FMT_CONTACT_OTHER, {imc_tr_value(i), imc_tr_bytes(&c, sizeof c)});
    }
}

ZT_EXPORT void imc_trace_diz_resource_class_id_t_array(const diz_resource_class_id_t *ids, zt_uint32_t count)
{
    if (ids == nullptr || count == 0)
        return;
    const void *p = ids;
    const zt_uint32_t size = sizeof *ids;
    imc_tr_data(777, {imc_tr_value(p), imc_tr_value(count), imc_tr_value(size),
                      imc_tr_bytes(ids, size_t(count) * sizeof *ids)});
}

ZT_EXPORT void imc_trace_zt_structured_data_t(const zt_structured_data_t *sd)
{
    if (sd == nullptr)
        return;
    const void *p = sd;
    imc_tr_data(780, {imc_tr_value(p), imc_tr_value(sd->element_count)});
    for (zt_uint32_t i = 0; i < sd->element_count; ++i)
        imc_tr_data(781, {imc_tr_value(i), imc_tr_bytes(&sd->elements[i], sizeof sd->elements[i])});
}

ZT_EXPORT void imc_trace_zt_structured_data_t_ptr_array(zt_structured_data_t *const *array, zt_uint32_t count)
{
    if (array == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i) {
        const void *at = &array[i];
        const void *held = array[i];
        imc_tr_data(779, {imc_tr_value(at), imc_tr_value(held)});
        imc_trace_zt_structured_data_t(array[i]);
    }
}

// ---- Responses and events --------------------------------------------------------------------

ZT_EXPORT void imc_trace_mc_errnum_t_strings(const mc_errnum_t *error)
{
    if (error == nullptr)
        return;
    str("zt_char_t *mc_ffdc_id", error->mc_ffdc_id);
    str("zt_char_t *mc_error_msg", error->mc_error_msg);
}

ZT_EXPORT void imc_trace_mc_reg_rsp_t(const mc_reg_rsp_t *r) { with_error(744, r); }

ZT_EXPORT void imc_trace_mc_unreg_rsp_t(const mc_unreg_rsp_t *r) { with_error(747, r); }

ZT_EXPORT void imc_trace_mc_query_event_rsp_t(const mc_query_event_rsp_t *r)
{
    with_error(IMC_TR_FMT_QUERY_EVENT_RSP, r);
}

ZT_EXPORT void imc_trace_mc_rsrc_hndl_rsp_t(const mc_rsrc_hndl_rsp_t *r) { with_error(760, r); }

// Event records carry no error strings.
ZT_EXPORT void imc_trace_mc_event_1_t(const mc_event_1_t *e)
{
    if (record(745, e))
        nested(imc_trace_mc_attribute_t_array, e->mc_attrs, e->mc_attr_count);
}

ZT_EXPORT void imc_trace_mc_event_2_t(const mc_event_2_t *e)
{
    if (!record(IMC_TR_FMT_EVENT_2, e))
        return;
    nested(imc_trace_mc_attribute_t_array, e->mc_attrs, e->mc_attr_count);
    str("zt_char_t *mc_node_name", e->mc_node_name);
}

ZT_EXPORT void imc_trace_mc_class_event_t(const mc_class_event_t *e)
{
    if (!record(746, e))
        return;
    str("zt_char_t *mc_class_name", e->mc_class_name);
    nested(imc_trace_mc_attribute_t_array, e->mc_attrs, e->mc_attr_count);
}

ZT_EXPORT void imc_trace_mc_enumerate_rsp_t(const mc_enumerate_rsp_t *r)
{
    if (!record(748, r))
        return;
    error_strings(r->mc_error);
    str("zt_char_t *mc_class_name", r->mc_class_name);
    nested(imc_trace_rsrc_hndl_array, r->mc_rsrc_handles, r->mc_rsrc_handle_count);
}

ZT_EXPORT void imc_trace_mc_query_rsp_t(const mc_query_rsp_t *r)
{
    if (!record(749, r))
        return;
    error_strings(r->mc_error);
    nested(imc_trace_mc_attribute_t_array, r->mc_attrs, r->mc_attr_count);
}

ZT_EXPORT void imc_trace_mc_class_query_rsp_t(const mc_class_query_rsp_t *r)
{
    if (!record(750, r))
        return;
    error_strings(r->mc_error);
    str("zt_char_t *mc_class_name", r->mc_class_name);
    nested(imc_trace_mc_attribute_t_array, r->mc_attrs, r->mc_attr_count);
}

ZT_EXPORT void imc_trace_mc_qdef_rsrc_class_rsp_t(const mc_qdef_rsrc_class_rsp_t *r)
{
    if (!record(751, r))
        return;
    error_strings(r->mc_error);
    str("zt_char_t *mc_class_name", r->mc_class_name);
    str("zt_char_t *mc_display_name", r->mc_display_name);
    str("zt_char_t *mc_description", r->mc_description);
    str("zt_char_t *mc_locator", r->mc_locator);
    nested(imc_trace_mc_rsrc_mgr_t_array, r->mc_rsrc_mgrs, r->mc_rsrc_mgr_count);
}

ZT_EXPORT void imc_trace_mc_qdef_pattr_rsp_t(const mc_qdef_pattr_rsp_t *r)
{
    if (!record(752, r))
        return;
    error_strings(r->mc_error);
    str("zt_char_t *mc_program_name", r->mc_program_name);
    str("zt_char_t *mc_display_name", r->mc_display_name);
    str("zt_char_t *mc_group_name", r->mc_group_name);
    str("zt_char_t *mc_description", r->mc_description);
    nested(imc_trace_mc_variety_t_array, r->mc_variety_list, r->mc_variety_count);
}

ZT_EXPORT void imc_trace_mc_qdef_dattr_rsp_t(const mc_qdef_dattr_rsp_t *r)
{
    if (!record(753, r))
        return;
    error_strings(r->mc_error);
    str("zt_char_t *mc_program_name", r->mc_program_name);
    str("zt_char_t *mc_display_name", r->mc_display_name);
    str("zt_char_t *mc_group_name", r->mc_group_name);
    str("zt_char_t *mc_description", r->mc_description);
    str("zt_char_t *mc_expression", r->mc_expression);
    str("zt_char_t *mc_expression_description", r->mc_expression_description);
    str("zt_char_t *mc_rearm_expression", r->mc_rearm_expression);
    str("zt_char_t *mc_rearm_description", r->mc_rearm_description);
    str("zt_char_t *mc_TKV_name", r->mc_TKV_name);
    nested(imc_trace_mc_variety_t_array, r->mc_variety_list, r->mc_variety_count);
}

ZT_EXPORT void imc_trace_mc_qdef_sbs_rsp_t(const mc_qdef_sbs_rsp_t *r)
{
    if (!record(754, r))
        return;
    error_strings(r->mc_error);
    nested(imc_trace_mc_sbs_field_t_array, r->mc_sbs_fields, r->mc_field_count);
}

ZT_EXPORT void imc_trace_mc_qdef_sd_rsp_t(const mc_qdef_sd_rsp_t *r)
{
    if (!record(755, r))
        return;
    error_strings(r->mc_error);
    nested(imc_trace_mc_sd_element_t_array, r->mc_sd_elements, r->mc_element_count);
    str("zt_char_t *mc_program_name", r->mc_program_name);
    imc_trace_sd_usage(r->mc_usage);
}

ZT_EXPORT void imc_trace_mc_qdef_valid_vals_rsp_t(const mc_qdef_valid_vals_rsp_t *r)
{
    if (!record(756, r))
        return;
    error_strings(r->mc_error);
    nested(imc_trace_mc_valid_value_t_array, r->mc_valid_values, r->mc_count);
    imc_trace_vv_usage(r->mc_usage);
    str("zt_char_t *mc_action_name", r->mc_action_name);
    imc_trace_action_type(r->mc_action_type);
}

ZT_EXPORT void imc_trace_mc_qdef_actions_rsp_t(const mc_qdef_actions_rsp_t *r)
{
    if (!record(757, r))
        return;
    error_strings(r->mc_error);
    nested(imc_trace_mc_action_t_array, r->mc_actions, r->mc_action_count);
}

ZT_EXPORT void imc_trace_mc_qdef_err_inject_rsp_t(const mc_qdef_err_inject_rsp_t *r)
{
    if (!record(758, r))
        return;
    error_strings(r->mc_error);
    nested(imc_trace_mc_error_injection_t_array, r->mc_error_injection, r->mc_error_injection_count);
}

ZT_EXPORT void imc_trace_mc_qdef_rsrc_deps_rsp_t(const mc_qdef_rsrc_deps_rsp_t *r)
{
    if (!record(759, r))
        return;
    error_strings(r->mc_error);
    nested(imc_trace_diz_resource_class_id_t_array, r->mc_class_ids, r->mc_id_count);
}

ZT_EXPORT void imc_trace_mc_define_rsrc_rsp_t(const mc_define_rsrc_rsp_t *r) { with_class_name(761, r); }

ZT_EXPORT void imc_trace_mc_undefine_rsrc_rsp_t(const mc_undefine_rsrc_rsp_t *r) { with_class_name(762, r); }

ZT_EXPORT void imc_trace_mc_class_name_rsp_t(const mc_class_name_rsp_t *r) { with_class_name(763, r); }

// The check's flags and severity only mean something beside an error.
ZT_EXPORT void imc_trace_mc_integrity_chk_rsp_t(const mc_integrity_chk_rsp_t *r)
{
    if (!record(764, r))
        return;
    if (r->mc_error.mc_errnum != 0) {
        imc_trace_mc_errnum_t_strings(&r->mc_error);
        imc_trace_check_flags(r->mc_check_flags);
        imc_trace_severity(r->mc_check_severity);
    }
    str("zt_char_t *mc_class_name", r->mc_class_name);
}

ZT_EXPORT void imc_trace_mc_set_rsp_t(const mc_set_rsp_t *r)
{
    if (!record(765, r))
        return;
    error_strings(r->mc_error);
    nested(imc_trace_mc_error_attr_t_array, r->mc_error_attrs, r->mc_attr_count);
}

ZT_EXPORT void imc_trace_mc_class_set_rsp_t(const mc_class_set_rsp_t *r)
{
    if (!record(766, r))
        return;
    error_strings(r->mc_error);
    str("zt_char_t *mc_class_name", r->mc_class_name);
    nested(imc_trace_mc_error_attr_t_array, r->mc_error_attrs, r->mc_attr_count);
}

ZT_EXPORT void imc_trace_mc_action_rsp_t(const mc_action_rsp_t *r)
{
    if (!record(767, r))
        return;
    error_strings(r->mc_error);
    if (r->mc_data != nullptr && r->mc_count != 0)
        imc_trace_zt_structured_data_t_ptr_array(r->mc_data, r->mc_count);
}

ZT_EXPORT void imc_trace_mc_class_action_rsp_1_t(const mc_class_action_rsp_1_t *r)
{
    if (!record(768, r))
        return;
    error_strings(r->mc_error);
    str("zt_char_t *mc_class_name", r->mc_class_name);
    if (r->mc_data != nullptr && r->mc_count != 0)
        imc_trace_zt_structured_data_t_ptr_array(r->mc_data, r->mc_count);
}

ZT_EXPORT void imc_trace_mc_class_action_rsp_2_t(const mc_class_action_rsp_2_t *r)
{
    if (!record(IMC_TR_FMT_CLASS_ACTION_RSP_2, r))
        return;
    error_strings(r->mc_error);
    str("zt_char_t *mc_class_name", r->mc_class_name);
    if (r->mc_data != nullptr && r->mc_count != 0)
        imc_trace_zt_structured_data_t_ptr_array(r->mc_data, r->mc_count);
    str("zt_char_t *mc_node_name", r->mc_node_name);
}

ZT_EXPORT void imc_trace_mc_control_log_rsp_t(const mc_control_log_rsp_t *r)
{
    if (!record(769, r))
        return;
    error_strings(r->mc_error);
    nested(imc_trace_mc_control_log_entry_t_array, r->mc_log, r->mc_entry_count);
}

// ---- Arrays of elements ------------------------------------------------------------------------

ZT_EXPORT void imc_trace_mc_attribute_t_array(const mc_attribute_t *a, zt_uint32_t count)
{
    elements(770, a, count, [](const mc_attribute_t &e) { str("zt_char_t *mc_at_name", e.mc_at_name); });
}

ZT_EXPORT void imc_trace_mc_rsrc_mgr_t_array(const mc_rsrc_mgr_t *a, zt_uint32_t count)
{
    elements(771, a, count, [](const mc_rsrc_mgr_t &e) { str("zt_char_t *mc_mgr_name", e.mc_mgr_name); });
}

ZT_EXPORT void imc_trace_mc_sbs_field_t_array(const mc_sbs_field_t *a, zt_uint32_t count)
{
    elements(772, a, count, [](const mc_sbs_field_t &e) {
        str("zt_char_t *mc_field_name", e.mc_field_name);
        str("zt_char_t *mc_display_name", e.mc_display_name);
        str("zt_char_t *mc_description", e.mc_description);
    });
}

ZT_EXPORT void imc_trace_mc_sd_element_t_array(const mc_sd_element_t *a, zt_uint32_t count)
{
    elements(773, a, count, [](const mc_sd_element_t &e) {
        str("zt_char_t *mc_element_name", e.mc_element_name);
        str("zt_char_t *mc_display_name", e.mc_display_name);
        str("zt_char_t *mc_description", e.mc_description);
    });
}

ZT_EXPORT void imc_trace_mc_valid_value_t_array(const mc_valid_value_t *a, zt_uint32_t count)
{
    elements(774, a, count, [](const mc_valid_value_t &e) { str("zt_char_t *mc_label", e.mc_label); });
}

ZT_EXPORT void imc_trace_mc_action_t_array(const mc_action_t *a, zt_uint32_t count)
{
    elements(775, a, count, [](const mc_action_t &e) {
        imc_trace_action_props(e.mc_properties);
        str("zt_char_t *mc_action_name", e.mc_action_name);
        str("zt_char_t *mc_display_name", e.mc_display_name);
        str("zt_char_t *mc_description", e.mc_description);
        str("zt_char_t *mc_confirm_prompt", e.mc_confirm_prompt);
        nested(imc_trace_mc_variety_t_array, e.mc_variety_list, e.mc_variety_count);
    });
}

ZT_EXPORT void imc_trace_mc_error_injection_t_array(const mc_error_injection_t *a, zt_uint32_t count)
{
    elements(776, a, count, [](const mc_error_injection_t &e) {
        imc_trace_error_props(e.mc_properties);
        str("zt_char_t *mc_error_name", e.mc_error_name);
        str("zt_char_t *mc_display_name", e.mc_display_name);
        str("zt_char_t *mc_description", e.mc_description);
        nested(imc_trace_mc_variety_t_array, e.mc_variety_list, e.mc_variety_count);
    });
}

ZT_EXPORT void imc_trace_mc_variety_t_array(const mc_variety_t *a, zt_uint32_t count)
{
    elements(778, a, count, [](const mc_variety_t &) {});
}

ZT_EXPORT void imc_trace_mc_error_attr_t_array(const mc_error_attr_t *a, zt_uint32_t count)
{
    elements(782, a, count, [](const mc_error_attr_t &e) {
        error_strings(e.mc_error);
        str("zt_char_t *mc_at_name", e.mc_at_name);
    });
}

ZT_EXPORT void imc_trace_mc_control_log_entry_t_array(const mc_control_log_entry_t *a, zt_uint32_t count)
{
    elements(783, a, count, [](const mc_control_log_entry_t &e) { error_strings(e.mc_log_error); });
}

} // extern "C"

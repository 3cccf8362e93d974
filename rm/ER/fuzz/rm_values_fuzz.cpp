// libFuzzer target over what a client's values reach in the event response daemon's
// classes: bytes decoded into attribute values (every data type, structured data nested in
// structured data and in arrays), then, by the first byte:
//   0  the response class: the define checks, the set checks of each value, the checks of
//      an Actions value, the matching of each structured data as an action against a time
//      and flags from the bytes, and the event record's environment of each value with its
//      structured-data copy;
//   1  the condition class: the define checks short of DIZ's, the set checks of each value,
//      the watched attribute of each string as an expression, and the registration
//      selection of each string array as node names;
//   2  the association class: the define checks (the handles that name a condition or a
//      response chosen by the bytes) and the set checks;
//   3  the association class's action: the values as the elements of its input;
//   4  the host manager's program class: the define checks of the values (and the filter
//      of a define they pass compiled as the resource compiles it), each string as a
//      match-set selection (the implicit-definition shapes and the probes of the program
//      name and filter) and as a filter, evaluated when it compiles over the values of one
//      process;
//   5  the managed-node agent's management server class: the define checks, the set
//      checks and rule of each value, each structured data as the input of its two class
//      actions, the structured data together as a management server's manage answer (with
//      an error number from the values), the values as a code level query's and a node id
//      query's answers.
// Nothing here may read past what was decoded, leak or crash.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "AssociationRccp.h"
#include "ConditionRccp.h"
#include "Event.h"
#include "EventResponseRccp.h"
#include "ManagementServerRccp.h"
#include "ProgramMatch.h"
#include "RIruMessages.h"

namespace {

struct Bytes {
    const uint8_t *p;
    size_t n;
    uint8_t u8() { return n ? (--n, *p++) : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
    uint64_t u64() { return u32() | static_cast<uint64_t>(u32()) << 32; }
};

// The blocks the decoded values point into.
struct Arena {
    std::vector<std::unique_ptr<void, void (*)(void *)>> blocks;
    void *alloc(size_t n)
    {
        blocks.emplace_back(calloc(1, n ? n : 1), free);
        return blocks.back().get();
    }
};

zt_value_t value(Bytes &b, Arena &a, zt_data_type_t type, int depth);

zt_value_t scalarOf(Bytes &b, Arena &a, zt_data_type_t type, int depth)
{
    zt_value_t v{};
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_FLOAT32:
        v.val_uint32 = b.u32();
        break;
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT64:
        v.val_uint64 = b.u64();
        break;
    case ZT_CHAR_PTR: {
        const size_t len = b.u8() % 48;
        char *s = static_cast<char *>(a.alloc(len + 1));
        for (size_t i = 0; i < len; ++i)
            s[i] = static_cast<char>(b.u8());
        v.ptr_char = b.u8() % 16 == 0 ? nullptr : s;
        break;
    }
    case ZT_BINARY_PTR: {
        const uint32_t len = b.u8() % 24;
        auto *bin = static_cast<zt_binary_t *>(a.alloc(sizeof(zt_binary_t) + len));
        bin->length = len;
        for (uint32_t i = 0; i < len; ++i)
            bin->data[i] = b.u8();
        v.ptr_binary = bin;
        break;
    }
    case ZT_RSRC_HANDLE_PTR: {
        auto *h = static_cast<zt_resource_handle_t *>(a.alloc(sizeof(zt_resource_handle_t)));
        h->header = b.u32();
        h->id = {b.u32(), b.u32(), b.u32(), b.u32()};
        v.ptr_rsrc_handle = h;
        break;
    }
    case ZT_SD_PTR: {
        const uint32_t count = depth > 3 ? 0 : b.u8() % 13;
        auto *sd = static_cast<zt_structured_data_t *>(a.alloc(8 + 16 * (count ? count : 1)));
        sd->element_count = count;
        for (uint32_t i = 0; i < count; ++i) {
            const auto t = static_cast<zt_data_type_t>(b.u8() % ZT_DATA_TYPE_COUNT);
            sd->elements[i].data_type = t;
            sd->elements[i].value = value(b, a, t, depth + 1);
        }
        v.ptr_sd = b.u8() % 32 == 0 ? nullptr : sd;
        break;
    }
    default: // ZT_UNKNOWN, ZT_NONE, ZT_SBS_PTR: no value of their own
        break;
    }
    return v;
}

zt_value_t value(Bytes &b, Arena &a, zt_data_type_t type, int depth)
{
    if (type < ZT_INT32_ARRAY)
        return scalarOf(b, a, type, depth);
    const auto base = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
    const uint32_t count = depth > 3 ? 0 : b.u8() % 17;
    auto *arr = static_cast<zt_array_t *>(a.alloc(8 + 8 * (count ? count : 1)));
    arr->element_count = count;
    for (uint32_t i = 0; i < count; ++i)
        arr->elements[i] = scalarOf(b, a, base, depth + 1);
    zt_value_t v{};
    v.ptr_array = b.u8() % 32 == 0 ? nullptr : arr;
    return v;
}

class Texts final : public riru::RIruTexts {
public:
    int convSysToUtf8(const char *text, char **result) override
    {
        *result = strdup(text);
        return *result ? 0 : 15;
    }
    int convUtf8ToSys(const char *text, char **result) override { return convSysToUtf8(text, result); }
    int getSysMsg(int number, char **text) override
    {
        *text = const_cast<char *>(rmsk::defaultText(riru::catalog(), number));
        return 0;
    }
};

void release(cu_error_t *e)
{
    if (e)
        cu_rel_error_1(e);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

// The response class (selector 0).
void responses(std::vector<rm_attribute_value_t> &values, const struct timeval &when, mc_event_flags_t flags,
               zt_uint64_t nodeId)
{
    // The define checks, with the names' own faults as the name check.
    bool given[5];
    release(riru::defineFault(values.data(), static_cast<unsigned int>(values.size()), nodeId, given,
                              [](const char *name) { return riru::nameFault(name); }));

    // The set checks of each value, then the class's rules.
    const rmsk::ClassValues &cv = riru::eventResponseValues();
    std::vector<bool> seen;
    for (rm_attribute_value_t &v : values) {
        const char *name = nullptr;
        if (rmsk::setFault(cv.persResAttrs, cv.persResCount, cv.errors, v, seen, &name))
            continue;
        if (v.rm_attribute_id == riru::ER_ATTR_NAME)
            release(riru::nameFault(v.rm_value.ptr_char));
        else if (v.rm_attribute_id == riru::ER_ATTR_ACTIONS && !riru::actionsEmpty(v.rm_value.ptr_array)) {
            cu_error_t *e = nullptr;
            riru::validateActionsValue(&v, &e);
            release(e);
        }
    }

    Texts texts;
    const zt_resource_handle_t handle{};
    for (rm_attribute_value_t &v : values) {
        // Every Actions-shaped value checked and matched as it is.
        if (v.rm_data_type == ZT_SD_PTR_ARRAY) {
            cu_error_t *e = nullptr;
            riru::validateActionsValue(&v, &e);
            release(e);
            for (uint32_t i = 0; v.rm_value.ptr_array && i < v.rm_value.ptr_array->element_count; ++i)
                riru::actionMatches(v.rm_value.ptr_array->elements[i].ptr_sd, &when, flags);
        }
        if (v.rm_data_type == ZT_SD_PTR)
            riru::actionMatches(v.rm_value.ptr_sd, &when, flags);
        // The environment of the value, and its structured-data copy.
        riru::Event event(&handle, "c", "n", nullptr, flags & 7, &handle, v.rm_data_type == ZT_CHAR_PTR ? v.rm_value.ptr_char : "r",
                          "C", "QOR.C", &when, flags, "X > 1", "X", "X", v.rm_data_type, &v.rm_value, &handle, &texts);
        event.setEventResponseName("er", nullptr);
        riru::RIruFreeSD(riru::RIruCtValueToSD(v.rm_data_type, &v.rm_value));
    }
}

// The set checks every class shares, then the class's own rule of the value.
template <class Rule>
void setChecks(const rmsk::ClassValues &cv, std::vector<rm_attribute_value_t> &values, Rule rule)
{
    std::vector<bool> seen;
    for (rm_attribute_value_t &v : values) {
        const char *name = nullptr;
        if (!rmsk::setFault(cv.persResAttrs, cv.persResCount, cv.errors, v, seen, &name))
            release(rule(v));
    }
}

// The condition class (selector 1).
void conditions(std::vector<rm_attribute_value_t> &values, zt_uint64_t nodeId)
{
    riru::CondDefineSeen seen;
    release(riru::conditionDefineFault(values.data(), static_cast<unsigned int>(values.size()), nodeId,
                                       riru::conditionNameFault, seen));
    setChecks(riru::conditionValues(), values,
              [](rm_attribute_value_t &v) { return riru::conditionValueFault(v, riru::conditionNameFault); });
    const char *selection = nullptr;
    for (rm_attribute_value_t &v : values) {
        if (v.rm_data_type == ZT_CHAR_PTR) {
            riru::dynamicAttributeOf(v.rm_value.ptr_char);
            selection = v.rm_value.ptr_char;
        }
        if (v.rm_data_type == ZT_CHAR_PTR_ARRAY) {
            char *sel = selection ? strdup(selection) : nullptr;
            riru::buildRegSelStr(sel, v.rm_value.ptr_array);
            free(sel);
        }
    }
}

// The association class (selector 2): a handle names a condition or a response when its
// last word is odd or even.
void associations(std::vector<rm_attribute_value_t> &values, zt_uint64_t nodeId)
{
    riru::AssocDefineSeen seen;
    release(riru::associationDefineFault(
        values.data(), static_cast<unsigned int>(values.size()), nodeId,
        [](zt_resource_handle_t *h) { return (h->id.id4 & 1) != 0; },
        [](zt_resource_handle_t *h) { return (h->id.id4 & 1) == 0; }, seen));
    setChecks(riru::associationValues(), values, [](rm_attribute_value_t &v) -> cu_error_t * {
        return v.rm_attribute_id == riru::ASSOC_ATTR_ACTIVE_FLAG && v.rm_value.val_uint32 > 1 ? riru::riruError(0x1000f, 32)
                                                                                             : nullptr;
    });
}

// The action's input (selector 3): the values as its elements; a usable one's flags as
// they would be stored.
void activeFlags(std::vector<rm_attribute_value_t> &values, Arena &arena)
{
    const size_t n = values.size();
    auto *sd = static_cast<zt_structured_data_t *>(arena.alloc(8 + 16 * (n ? n : 1)));
    sd->element_count = static_cast<zt_uint32_t>(n);
    for (size_t i = 0; i < n; ++i) {
        sd->elements[i].data_type = values[i].rm_data_type;
        sd->elements[i].value = values[i].rm_value;
    }
    cu_error_t *fault = riru::activeFlagsInputFault(n ? sd : nullptr);
    if (!fault) {
        const zt_array_t *handles = sd->elements[0].value.ptr_array;
        const zt_array_t *flags = sd->elements[1].value.ptr_array;
        for (zt_uint32_t k = 0; handles && k < handles->element_count; ++k) {
            const zt_resource_handle_t *h = handles->elements[k].ptr_rsrc_handle;
            if (h && riru::storedActiveFlag(flags->elements[k].val_int32) > 1)
                abort(); // a stored flag is 0 or 1
        }
    }
    release(fault);
}

void programs(const std::vector<rm_attribute_value_t> &values, uint64_t nodeId)
{
    const char *definedProgram = nullptr, *definedFilter = nullptr;
    const hostrm::DefineFault fault =
        hostrm::checkDefine(values.data(), static_cast<unsigned int>(values.size()), nodeId, &definedProgram,
                            &definedFilter);
    if (fault.code == 0) {
        if (!definedProgram)
            abort(); // ProgramName is required
        void *compiled = nullptr;
        zt_uint32_t mask = 0;
        if (hostrm::compileFilter(definedFilter, &compiled, &mask) == 0 && mask > 0xf)
            abort(); // only the four filter variables
        cu_free_expr_1(compiled, 0);
    } else if (fault.code != 0x1000f && fault.message == 0) {
        abort();
    }
    static hostrm::ProgramPatterns *patterns = [] {
        auto *p = new hostrm::ProgramPatterns;
        if (p->compile() != 0)
            abort();
        return p;
    }();
    char ruser[] = "nobody", user[] = "root";
    zt_value_t process[4];
    process[hostrm::PROP_RUSER].ptr_char = ruser;
    process[hostrm::PROP_USER].ptr_char = user;
    process[hostrm::PROP_ARGS].ptr_array = nullptr;
    process[hostrm::PROP_EXEC].val_int32 = 1;
    for (const rm_attribute_value_t &v : values) {
        if (v.rm_data_type == ZT_CHAR_PTR_ARRAY)
            process[hostrm::PROP_ARGS].ptr_array = v.rm_value.ptr_array;
    }
    for (const rm_attribute_value_t &v : values) {
        if (v.rm_data_type != ZT_CHAR_PTR || !v.rm_value.ptr_char)
            continue;
        std::string program, filter;
        int rc = 0;
        const char *failed = nullptr;
        if (patterns->classify(v.rm_value.ptr_char, &program, &filter, &rc, &failed) ==
                hostrm::ProgramPatterns::kImplicit &&
            program.empty())
            abort();
        void *compiled = nullptr;
        zt_uint32_t mask = 0;
        if (hostrm::compileFilter(v.rm_value.ptr_char, &compiled, &mask) == 0 && compiled) {
            int truth = 0;
            cu_exec_expr_1(compiled, CU_EXPR_CLIENT_FORM, process, 4, &truth);
            cu_free_expr_1(compiled, 0);
        }
    }
}

// The management server class (selector 5).
void managementServers(std::vector<rm_attribute_value_t> &values)
{
    int type = 0;
    release(nylagent::msDefineFault(values.data(), static_cast<unsigned int>(values.size()), &type));
    setChecks(nylagent::managementServerValues(), values,
              [](rm_attribute_value_t &v) { return nylagent::msSetValueFault(v); });
    for (const rm_attribute_value_t &v : values) {
        if (v.rm_data_type == ZT_SD_PTR) {
            nylagent::refreshInputValid(v.rm_value.ptr_sd);
            nylagent::pollingInputValid(v.rm_value.ptr_sd);
        }
        if (v.rm_data_type == ZT_CHAR_PTR)
            nylagent::validHostName(v.rm_value.ptr_char);
    }
    // What a management server answers: its error number, its structured data.
    static const zt_uint32_t errors[] = {0, 0x40010, 0x30040, 0x4000a, 0x4000b, 0x4000c, 0x70001, 0x70003, 0x3003c,
                                         0x30002, 0x40008, 1};
    std::vector<zt_structured_data_t *> data;
    std::vector<mc_attribute_t> attrs;
    zt_uint32_t pick = 0;
    for (const rm_attribute_value_t &v : values) {
        if (v.rm_data_type == ZT_SD_PTR)
            data.push_back(v.rm_value.ptr_sd);
        if (v.rm_data_type == ZT_UINT32)
            pick = v.rm_value.val_uint32;
        attrs.push_back({nullptr, v.rm_attribute_id, v.rm_data_type, v.rm_value});
    }
    const zt_uint32_t err = pick < 1024 ? errors[pick % 12] : pick;
    mc_class_action_rsp_2_t answer{};
    answer.mc_error.mc_errnum = err;
    answer.mc_data = data.empty() ? nullptr : data.data();
    answer.mc_count = static_cast<zt_uint32_t>(data.size());
    nylagent::ManageAnswer manage;
    std::string text;
    nylagent::manageAnswerResult(&answer, pick % 3 ? 1 : 0, &manage, &text);
    mc_qdef_actions_rsp_t level{};
    level.mc_error.mc_errnum = err;
    level.mc_action_count = pick % 4;
    nylagent::msLevelOf(&level, pick % 5 ? 1 : 0, &text);
    mc_query_rsp_t ids{};
    ids.mc_error.mc_errnum = err;
    ids.mc_attrs = attrs.empty() ? nullptr : attrs.data();
    ids.mc_attr_count = static_cast<zt_uint32_t>(attrs.size());
    zt_uint64_t nodeId = 0;
    nylagent::msNodeIdOf(&ids, pick % 7 ? 1 : 0, &nodeId);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes b{data, size};
    Arena arena;
    const uint64_t nodeId = 0x0123456789abcdefULL;
    const uint8_t selector = b.u8() % 6;
    // Ids a little beyond each class's attributes, negative ones too.
    const int ids = selector == 1 ? 17 : selector == 0 ? 8 : 9;
    std::vector<rm_attribute_value_t> values(b.u8() % 8);
    for (rm_attribute_value_t &v : values) {
        v.rm_attribute_id = static_cast<int8_t>(b.u8()) % ids;
        v.rm_data_type = static_cast<zt_data_type_t>(b.u8() % ZT_DATA_TYPE_COUNT);
        v.rm_value = value(b, arena, v.rm_data_type, 0);
    }
    const struct timeval when = {static_cast<time_t>(b.u32()), 0};
    const mc_event_flags_t flags = b.u32();
    switch (selector) {
    case 0: responses(values, when, flags, nodeId); break;
    case 1: conditions(values, nodeId); break;
    case 2: associations(values, nodeId); break;
    case 3: activeFlags(values, arena); break;
    case 4: programs(values, nodeId); break;
    default: managementServers(values); break;
    }
    return 0;
}

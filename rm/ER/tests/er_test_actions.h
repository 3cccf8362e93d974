// Actions values for the event response tests: an action written as its fields, turned
// into the structured data the class stores (one "sd[]" of 11-field structured data), and
// the text of an error object from its default text and inserts.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <cu_error.h>
#include <zt.h>

namespace ertest {

struct Action {
    std::string name = "a";
    std::vector<zt_uint32_t> weekDay, startTime, endTime;
    std::string command = "true";
    zt_uint32_t eventType = 1;
    zt_uint32_t checkReturnCode = 0;
    zt_int32_t returnCode = 0;
    zt_uint32_t standardOut = 0;
    std::vector<std::string> envList;
    zt_int32_t undefRes = 0;
    // A field replaced by another type (index, type) or dropped or added (fields).
    int wrongField = -1;
    zt_uint32_t fields = 11;
};

// The structured data of a list of actions, owning its blocks.
class Actions {
public:
    explicit Actions(const std::vector<Action> &actions) : actions_(actions)
    {
        array_ = block<zt_array_t>(8 + 8 * (actions_.size() ? actions_.size() : 1));
        array_->element_count = static_cast<zt_uint32_t>(actions_.size());
        for (size_t i = 0; i < actions_.size(); ++i)
            array_->elements[i].ptr_sd = build(actions_[i]);
    }
    zt_array_t *get() { return array_; }
    zt_structured_data_t *at(size_t i) { return array_->elements[i].ptr_sd; }

private:
    template <class T> T *block(size_t bytes)
    {
        blocks_.emplace_back(calloc(1, bytes), free);
        return static_cast<T *>(blocks_.back().get());
    }
    zt_array_t *u32s(const std::vector<zt_uint32_t> &v)
    {
        zt_array_t *a = block<zt_array_t>(8 + 8 * (v.size() ? v.size() : 1));
        a->element_count = static_cast<zt_uint32_t>(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            a->elements[i].val_uint32 = v[i];
        return a;
    }
    zt_structured_data_t *build(Action &a)
    {
        zt_structured_data_t *sd = block<zt_structured_data_t>(8 + 16 * 12);
        sd->element_count = a.fields;
        auto set = [&](int i, zt_data_type_t t, zt_value_t v) {
            if (i >= 12)
                return;
            sd->elements[i].data_type = i == a.wrongField ? (t == ZT_CHAR_PTR ? ZT_INT32 : ZT_CHAR_PTR) : t;
            sd->elements[i].value = i == a.wrongField ? zt_value_t{} : v;
        };
        zt_value_t v{};
        v.ptr_char = a.name.data();
        set(0, ZT_CHAR_PTR, v);
        v.ptr_array = u32s(a.weekDay);
        set(1, ZT_UINT32_ARRAY, v);
        v.ptr_array = u32s(a.startTime);
        set(2, ZT_UINT32_ARRAY, v);
        v.ptr_array = u32s(a.endTime);
        set(3, ZT_UINT32_ARRAY, v);
        v.ptr_char = a.command.data();
        set(4, ZT_CHAR_PTR, v);
        v = zt_value_t{};
        v.val_uint32 = a.eventType;
        set(5, ZT_UINT32, v);
        v.val_uint32 = a.checkReturnCode;
        set(6, ZT_UINT32, v);
        v.val_int32 = a.returnCode;
        set(7, ZT_INT32, v);
        v.val_uint32 = a.standardOut;
        set(8, ZT_UINT32, v);
        zt_array_t *env = block<zt_array_t>(8 + 8 * (a.envList.size() ? a.envList.size() : 1));
        env->element_count = static_cast<zt_uint32_t>(a.envList.size());
        for (size_t i = 0; i < a.envList.size(); ++i)
            env->elements[i].ptr_char = a.envList[i].data();
        v.ptr_array = env;
        set(9, ZT_CHAR_PTR_ARRAY, v);
        v = zt_value_t{};
        v.val_int32 = a.undefRes;
        set(10, ZT_INT32, v);
        v.val_int32 = 0;
        set(11, ZT_INT32, v); // the twelfth field of a "too many" case
        return sd;
    }

    std::vector<Action> actions_;
    std::vector<std::unique_ptr<void, void (*)(void *)>> blocks_;
    zt_array_t *array_ = nullptr;
};

// "number text" of an error object (its default text with its inserts; "" for none).
inline std::string errorLine(cu_error_t *e)
{
    if (!e)
        return "";
    char *m = nullptr;
    cu_fmt_errmsg_1(e->cu_msg_default, e->cu_args, e->cu_arg_cnt, &m);
    std::string s = m ? m : "";
    cu_rel_errmsg_1(m);
    char head[32];
    snprintf(head, sizeof head, "0x%x ", static_cast<unsigned int>(e->cu_error_id));
    return head + s;
}

} // namespace ertest

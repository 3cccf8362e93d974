// resquery: lists attribute values of resources (chosen by selection, by name and node,
// or by handle) and of resource classes, one line per resource, for scripts. Every
// operand is parsed as its option is read (with the input delimiter in force then); then
// one session runs them in command-line order.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <cu_rsrc_hndl.h>

#include "mccli_cmd.h"

namespace {

enum Kind { kByName = 0, kBySelection = 1, kByHandle = 2, kClass = 3 };

struct Operand {
    Kind kind;
    std::string class_name; // for -r filled from the handle's class when first needed
    std::string text;       // as typed, without its attribute part
    bool has_selection = false;
    std::string selection;
    zt_resource_handle_t handle{};
    mccli::Names names;    // its own attribute list (or a copy of -a's)
    mccli::Names expanded; // after wildcard expansion
};

struct Flags {
    bool e = false, h = false, k = false, m = false, n = false, p = false, q = false, t = false;
};

Flags flags;
std::string in_delim = "::", out_delim = "::";
mc_sess_hndl_t sess;

// Parses one operand of its option; null after the failure was reported.
std::unique_ptr<Operand> parse(char option, const std::string &arg)
{
    auto op = std::make_unique<Operand>();
    mccli::Target t;
    mccli::Split attrs;
    if (!mccli::parse_target(option, arg, in_delim, false, &t, &attrs))
        return nullptr;
    op->kind = option == 'c' ? kClass : option == 'r' ? kByHandle : option == 'o' ? kByName : kBySelection;
    op->class_name = t.class_name;
    op->text = t.text;
    op->has_selection = t.has_selection;
    op->selection = t.selection;
    op->handle = t.handle;
    mccli::Names &l = op->names;
    if (mccli_parse_name_list(attrs.head.c_str(), in_delim.c_str(), &l.names, &l.count, &l.wildcard) != 0)
        return nullptr;
    return op;
}

// The definition of an attribute for -p, -q and -t (descriptions for -q); false after a
// failed look-up.
bool definition(const Operand &op, const char *name, int *kind, const void **def)
{
    *kind = op.kind == kClass ? mccli_get_class_attr_def(sess, op.class_name.c_str(), name, flags.q, def)
                              : mccli_get_attr_def(sess, op.class_name.c_str(), name, flags.q, def);
    return *kind > 0;
}

const char *display_name(int kind, const void *def)
{
    return kind == MCCLI_ATTR_PERSISTENT ? static_cast<const mc_qdef_pattr_rsp_t *>(def)->mc_display_name
                                         : static_cast<const mc_qdef_dattr_rsp_t *>(def)->mc_display_name;
}

zt_uint32_t properties(int kind, const void *def)
{
    return kind == MCCLI_ATTR_PERSISTENT ? static_cast<const mc_qdef_pattr_rsp_t *>(def)->mc_properties
                                         : static_cast<const mc_qdef_dattr_rsp_t *>(def)->mc_properties;
}

zt_data_type_t def_type(int kind, const void *def)
{
    return kind == MCCLI_ATTR_PERSISTENT ? static_cast<const mc_qdef_pattr_rsp_t *>(def)->mc_data_type
                                         : static_cast<const mc_qdef_dattr_rsp_t *>(def)->mc_data_type;
}

// The fields of one attribute: name, display name, type, properties, value. `value` is
// null where the query returned none (then "**NA**"); `rh` stands for the handle's text.
bool attr_fields(mccli::Line &line, const Operand &op, const char *name, const mc_attribute_t *value,
                 const zt_resource_handle_t *rh)
{
    int kind = 0;
    const void *def = nullptr;
    if ((flags.p || flags.q || (flags.t && value == nullptr && rh == nullptr)) && !definition(op, name, &kind, &def))
        return false;
    if (flags.n) {
        line.field();
        mccli_output_string(stdout, name);
    }
    if (flags.q) {
        line.field();
        mccli_output_string(stdout, display_name(kind, def));
    }
    if (flags.t) {
        line.field();
        const zt_uint32_t type = rh != nullptr ? ZT_RSRC_HANDLE_PTR
                                 : value != nullptr ? value->mc_at_dtype
                                                    : def_type(kind, def);
        fputs(mccli_get_type_name(type), stdout);
    }
    if (flags.p) {
        line.field();
        printf("0x%x", properties(kind, def));
    }
    line.field();
    if (rh != nullptr)
        mccli_format_rh(rh, stdout);
    else if (value != nullptr)
        mccli_format_attr_value(value, stdout);
    else
        fputs("**NA**", stdout);
    return true;
}

// Every attribute of the expanded list that has a value, or that the user named.
bool list_fields(mccli::Line &line, const Operand &op, mc_attribute_t *attrs, zt_uint32_t n)
{
    for (zt_uint32_t i = 0; i < op.expanded.count; ++i) {
        const char *name = op.expanded.names[i];
        const mc_attribute_t *v = mccli_get_attr_value_from_list(name, attrs, n);
        if (v == nullptr && !mccli_is_name_in_list(op.names.names, op.names.count, name))
            continue;
        if (!attr_fields(line, op, name, v, nullptr))
            return false;
    }
    return true;
}

// A class operand: one line of the class's own attributes. False on a failure.
bool run_class(Operand &op)
{
    mc_attribute_t *attrs = nullptr;
    zt_uint32_t n = 0;
    if (op.names.count > 0) {
        const int f = (op.names.wildcard ? MCCLI_EXPAND_WILDCARDS : 0) | MCCLI_EXPAND_NO_QUANTUM;
        if (mccli_expand_cls_attr_list(sess, op.class_name.c_str(), f, op.names.names, op.names.count,
                                       &op.expanded.names, &op.expanded.count) != 0 ||
            mccli_query_attr_class(sess, op.class_name.c_str(), op.expanded.names, op.expanded.count, &attrs, &n) !=
                0)
            return false;
    }
    mccli::Line line(out_delim);
    if (flags.e) {
        line.field();
        fputs(op.text.c_str(), stdout);
    }
    const bool ok = list_fields(line, op, attrs, n);
    line.end();
    mccli_free(attrs);
    return ok;
}

// A resource operand. False on a failure; *stop when -k ends all processing.
bool run_resources(Operand &op, bool *stop)
{
    bool failed = false;
    zt_resource_handle_t *handles = nullptr;
    zt_uint32_t count = 0;
    std::unique_ptr<zt_resource_handle_t, decltype(&free)> owned(nullptr, &free);
    if (op.kind == kByHandle) {
        if (op.class_name.empty()) {
            const char *c = mccli_get_class_name(sess, cu_get_resource_class_id_1(&op.handle));
            if (c == nullptr)
                return false;
            op.class_name = c;
        }
        handles = &op.handle;
        count = 1;
    } else if (mccli_get_rsrc_list(sess, op.class_name.c_str(), op.has_selection ? op.selection.c_str() : nullptr,
                                   &handles, &count) != 0) {
        failed = true;
        if (flags.k)
            return false;
        handles = nullptr;
        count = 0;
    } else {
        owned.reset(handles);
    }
    mccli_set_operand_class(op.class_name.c_str());
    if (op.names.count > 0) {
        const int f = (op.names.wildcard ? MCCLI_EXPAND_WILDCARDS : 0) | MCCLI_EXPAND_NO_QUANTUM;
        if (mccli_expand_res_attr_list(sess, op.class_name.c_str(), f, op.names.names, op.names.count,
                                       &op.expanded.names, &op.expanded.count) != 0)
            return false;
    } else {
        std::vector<std::string> d;
        if (op.kind == kByHandle) {
            d.push_back("Name");
            if (cu_rsrc_is_fixed_1(&op.handle))
                d.push_back("NodeNameList");
        } else {
            d.push_back("ResourceHandle");
        }
        std::vector<char *> p;
        for (std::string &s : d)
            p.push_back(s.data());
        op.expanded.names = mccli_copy_name_list(p.data(), static_cast<zt_uint32_t>(p.size()));
        if (op.expanded.names == nullptr)
            return false;
        op.expanded.count = static_cast<zt_uint32_t>(p.size());
    }
    const bool handle_only = op.expanded.count == 1 && strcmp(op.expanded.names[0], "ResourceHandle") == 0;
    int lines = 0;
    for (zt_uint32_t i = 0; i < count; ++i) {
        mc_attribute_t *attrs = nullptr;
        zt_uint32_t n = 0;
        if (!handle_only &&
            mccli_query_attr_rh(sess, &handles[i], op.expanded.names, op.expanded.count, &attrs, &n) != 0) {
            failed = true;
            if (flags.k) {
                *stop = true;
                return false;
            }
            continue;
        }
        mccli::Line line(out_delim);
        if (flags.e) {
            line.field();
            fputs(op.text.c_str(), stdout);
        }
        if (flags.m) {
            line.field();
            mccli_output_string(stdout, op.class_name.c_str());
        }
        const bool ok = handle_only ? attr_fields(line, op, "ResourceHandle", nullptr, &handles[i])
                                    : list_fields(line, op, attrs, n);
        line.end();
        ++lines;
        mccli_free(attrs);
        if (!ok) {
            failed = true;
            break; // a failed definition look-up ends the operand
        }
    }
    if (lines == 0 && !failed && flags.e)
        printf("%s%s\n", op.text.c_str(), out_delim.c_str());
    return !failed;
}

} // namespace

int main(int argc, char **argv)
{
    mccli::start(argv[0]);
    std::vector<std::unique_ptr<Operand>> operands;
    // The -a list in force, and the operands still without a list: the next -a gives
    // them its own.
    mccli::Names a_list;
    std::vector<Operand *> waiting;
    mccli::Options o(argc, argv, "a:c:D:ehiI:kmno:pqr:s:tvTV");
    bool parsed = true;
    for (int c; parsed && (c = o.next()) != -1;) {
        switch (c) {
        case 'a': {
            mccli::Names l;
            if (mccli_parse_name_list(o.arg(), in_delim.c_str(), &l.names, &l.count, &l.wildcard) != 0) {
                parsed = false;
                break;
            }
            std::swap(a_list.names, l.names);
            std::swap(a_list.count, l.count);
            std::swap(a_list.wildcard, l.wildcard);
            // The operands read before it that had no list of their own and found none.
            for (Operand *w : waiting)
                if (!w->names.copy(a_list))
                    parsed = false;
            waiting.clear();
            break;
        }
        case 'c':
        case 'o':
        case 'r':
        case 's': {
            std::unique_ptr<Operand> op = parse(static_cast<char>(c), o.arg());
            if (op == nullptr || (op->names.count == 0 && !op->names.copy(a_list))) {
                parsed = false;
                break;
            }
            if (op->names.count == 0)
                waiting.push_back(op.get());
            operands.push_back(std::move(op));
            break;
        }
        case 'D': out_delim = o.arg(); break;
        case 'I': in_delim = *o.arg() ? o.arg() : "::"; break;
        case 'e': flags.e = true; break;
        case 'h': flags.h = true; break;
        case 'i': mccli_suppress_error_messages(MCCLI_SUPPRESS_NO_RSRC); break;
        case 'k': flags.k = true; break;
        case 'm': flags.m = true; break;
        case 'n': flags.n = true; break;
        case 'p': flags.p = true; break;
        case 'q': flags.q = true; break;
        case 't': flags.t = true; break;
        case 'v': break;
        case 'T':
        case 'V':
        default:
            mccli_flag_error(o.word().c_str());
            flags.h = true;
            break;
        }
    }
    if (parsed && o.index() < argc) {
        mccli_operand_error(argv[o.index()]);
        return mccli_get_exitcode();
    }
    if (flags.h || operands.empty()) {
        mccli::usage(MCCLI_SET_RESQUERY);
        return mccli_get_exitcode();
    }

    if (!mccli::begin_phase2(out_delim, &sess))
        return mccli_get_exitcode();
    for (const std::unique_ptr<Operand> &op : operands) {
        mccli_set_operand(op->text.c_str());
        if (!op->class_name.empty())
            mccli_set_operand_class(op->class_name.c_str());
        bool stop = false;
        const bool ok = op->kind == kClass ? run_class(*op) : run_resources(*op, &stop);
        if ((!ok && flags.k) || stop)
            break;
    }
    mccli_end_session(sess);
    return mccli_get_exitcode();
}

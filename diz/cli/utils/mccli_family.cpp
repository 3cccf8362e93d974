// The commands that change resources operand by operand (reschange, resstart, resremove,
// resstop, resreset): each operand is parsed as its option is read, then one session runs
// them in order, building the operand's values once, listing its resources and running
// the command's operation on each; a line names every resource the operation succeeded on.
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <cu_rsrc_hndl.h>

#include "mccli_cmd.h"

namespace mccli {

void flag_error(const Options &o, bool *help)
{
    mccli_flag_error(o.word().c_str());
    *help = true;
}

namespace {

using Operand = ValueOperand;

struct Run {
    const FamilySpec &spec;
    std::string in_delim = "::", out_delim = "::";
    bool e = false, k = false, t = false, z = false;
    mc_sess_hndl_t sess = 0;
};

std::unique_ptr<Operand> parse(const Run &r, char kind, const std::string &arg)
{
    auto op = std::make_unique<Operand>();
    Split rest;
    const bool class_alone = r.spec.op == Change::kOnline || r.spec.op == Change::kOffline || r.spec.op == Change::kReset;
    if (!parse_target(kind, arg, r.in_delim, class_alone, &op->t, &rest))
        return nullptr;
    std::string pairs = rest.head;
    if (r.spec.op == Change::kOnline) {
        // The node list comes first.
        const Split n = split(rest.head, r.in_delim);
        if (!n.head.empty() && mccli_parse_nodename_list(n.head.c_str(), &op->nodes, &op->node_count) != 0)
            return nullptr;
        pairs = n.rest;
    }
    if (mccli_parse_name_value_list(pairs.c_str(), r.in_delim.c_str(), &op->pairs, &op->strings, nullptr, nullptr) != 0)
        return nullptr;
    return op;
}

void handle_line(const Run &r, const Operand &op, const zt_resource_handle_t *h)
{
    if (r.e)
        printf("%s%s", op.t.text.c_str(), r.out_delim.c_str());
    mccli_format_rh(h, stdout);
    fputc('\n', stdout);
}

// One operand; false when it failed.
bool run_operand(Run &r, Operand &op)
{
    const Change what = r.spec.op;
    const char kind = op.t.kind;
    if (what == Change::kSet && op.strings == 0)
        return true; // nothing to set
    if (kind == 'r' && op.t.class_name.empty() && (what != Change::kUndefine || op.strings > 0)) {
        const char *c = mccli_get_class_name(r.sess, cu_get_resource_class_id_1(&op.t.handle));
        if (c == nullptr)
            return false;
        op.t.class_name = c;
    }
    mccli_set_operand_class(op.t.class_name.c_str());
    const char *cls = op.t.class_name.c_str();
    // The values, once for the operand.
    mc_attribute_t *attrs = nullptr;
    zt_structured_data_t *args = nullptr;
    if (op.strings > 0) {
        int rc;
        if (what == Change::kSet)
            rc = kind == 'c' ? mccli_build_cls_attr_values(r.sess, cls, op.pairs, op.strings, &attrs)
                             : mccli_build_res_attr_values(r.sess, cls, op.pairs, op.strings, &attrs);
        else if (what == Change::kUndefine)
            rc = mccli_build_sd_value(r.sess, cls, r.spec.usage, nullptr, op.pairs, op.strings, &args);
        else
            rc = mccli_build_sd(r.sess, cls, r.spec.usage, nullptr, r.t, op.pairs, op.strings, &args);
        if (rc != 0)
            return false;
    }
    const zt_uint32_t nattrs = op.strings / 2;
    struct Release {
        mc_attribute_t *a;
        zt_uint32_t n;
        zt_structured_data_t *sd;
        zt_resource_handle_t *h = nullptr;
        ~Release()
        {
            mccli_free_value_list(a, n);
            mccli_free_sd_value(sd);
            free(h);
        }
    } release{attrs, nattrs, args};

    if (kind == 'c') { // reschange's class operand
        zt_uint32_t done = 0;
        if (mccli_set_cls_attrs(r.sess, cls, attrs, nattrs, &done) != 0)
            return false;
        if (r.e)
            printf("%s%s", op.t.text.c_str(), r.out_delim.c_str());
        mccli_output_string(stdout, cls);
        fputc('\n', stdout);
        return true;
    }
    const zt_resource_handle_t *handles = &op.t.handle;
    zt_uint32_t count = 1;
    if (kind != 'r') {
        zt_resource_handle_t *list = nullptr;
        if (mccli_get_rsrc_list(r.sess, cls, op.t.has_selection ? op.t.selection.c_str() : nullptr, &list, &count) != 0)
            return false;
        release.h = list;
        handles = list;
    }
    bool failed = false;
    int lines = 0;
    if (what == Change::kUndefine) {
        if (count > 0) {
            std::vector<int> done(count, 0);
            failed = mccli_undefine_resources(r.sess, handles, count, args, done.data()) != 0;
            for (zt_uint32_t i = 0; i < count; ++i)
                if (done[i]) {
                    handle_line(r, op, &handles[i]);
                    ++lines;
                }
        }
    } else {
        for (zt_uint32_t i = 0; i < count; ++i) {
            int rc = 0;
            zt_uint32_t done = 0;
            switch (what) {
            case Change::kSet: rc = mccli_set_res_attrs(r.sess, &handles[i], attrs, nattrs, &done); break;
            case Change::kOnline: rc = mccli_online(r.sess, &handles[i], op.nodes, op.node_count, args); break;
            case Change::kOffline:
                rc = mccli_offline(r.sess, &handles[i], r.z ? MC_OFFLINE_OPTS_FAILED : MC_OFFLINE_OPTS_NONE, args);
                break;
            default: rc = mccli_reset(r.sess, &handles[i], args); break;
            }
            if (rc != 0) {
                failed = true;
                if (r.k)
                    break;
                continue;
            }
            handle_line(r, op, &handles[i]);
            ++lines;
        }
    }
    if (lines == 0 && !failed && r.e)
        printf("%s%s\n", op.t.text.c_str(), r.out_delim.c_str());
    return !failed;
}

} // namespace

int family_main(int argc, char **argv, const FamilySpec &spec)
{
    start(argv[0]);
    Run r{spec};
    std::vector<std::unique_ptr<Operand>> operands;
    Options o(argc, argv, spec.options);
    bool help = false, parsed = true;
    for (int c; parsed && (c = o.next()) != -1;) {
        switch (c) {
        case 'c':
        case 'o':
        case 'r':
        case 's': {
            std::unique_ptr<Operand> op = parse(r, static_cast<char>(c), o.arg());
            if (op == nullptr)
                parsed = false;
            else
                operands.push_back(std::move(op));
            break;
        }
        case 'D': r.out_delim = o.arg(); break;
        case 'I': r.in_delim = *o.arg() ? o.arg() : "::"; break;
        case 'e': r.e = true; break;
        case 'h': help = true; break;
        case 'i': mccli_suppress_error_messages(MCCLI_SUPPRESS_NO_RSRC); break;
        case 'k': r.k = true; break;
        case 't': r.t = true; break;
        case 'z': r.z = true; break;
        default: flag_error(o, &help); break;
        }
    }
    if (parsed && o.index() < argc) {
        mccli_operand_error(argv[o.index()]);
        return mccli_get_exitcode();
    }
    if (help || operands.empty()) {
        usage(spec.usage_set);
        return mccli_get_exitcode();
    }
    if (!begin_phase2(r.out_delim, &r.sess))
        return mccli_get_exitcode();
    for (const std::unique_ptr<Operand> &op : operands) {
        mccli_set_operand(op->t.text.c_str());
        if (!run_operand(r, *op) && r.k)
            break;
    }
    mccli_end_session(r.sess);
    return mccli_get_exitcode();
}

} // namespace mccli

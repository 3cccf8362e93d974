// resaction: runs a named action on resources (-o, -s, -r) or on a resource class on a
// list of nodes (-c), its input given as name and value pairs, and prints one line per
// structured-data value each action returns. The responses arrive at the callbacks while
// the invoking call waits.
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <cu_rsrc_hndl.h>

#include "mccli_cmd.h"

namespace {

using Operand = mccli::ValueOperand;

// Set while main reads the options, then read by the printing code and by run(). k stops the work
// at a failure; t is handed on both when the input is built and when a response is formatted.
struct Flags {
    bool b = false, e = false, k = false, n = false, t = false;
};

Flags flags;
std::string in_delim = "::", out_delim = "::";
// Filled in by begin_phase2, after the options are read, so parse() must not need it; whatever
// takes a session waits for run().
mc_sess_hndl_t sess;

// What the callbacks of one operand's actions share.
struct Context {
    // Borrowed from main's list of operands, which outlives the calls made in run().
    const Operand *op;
    // Counts the values printed; run() looks for zero to decide on the bare -e line.
    int lines = 0;
    bool failed = false;
};

// Parses an operand: null after a failure that ends the reading of options; *dropped
// when only this operand is left out (no action name, 2612-016).
std::unique_ptr<Operand> parse(char kind, const std::string &arg, bool *dropped)
{
    *dropped = false;
    auto op = std::make_unique<Operand>();
    mccli::Split rest;
    // With "::", the argument Cls::n1::Act::x::1 gives the class Cls and the node field n1, and
    // leaves Act::x::1 for the common code below.
    if (kind == 'c') {
        // Class::Nodes::Action: the class, the node field and the action are required.
        const mccli::Split c = mccli::split(arg, in_delim), n = mccli::split(c.rest, in_delim);
        if (!c.more || !n.more) {
            mccli_noactionname_error();
            *dropped = true;
            return nullptr;
        }
        op->t.kind = 'c';
        op->t.class_name = c.head;
        op->t.text = c.head + in_delim + n.head;
        // An empty node field, as in Cls::::Act, skips the node parser and leaves the operand's
        // node list as it was constructed.
        if (!n.head.empty() && mccli_parse_nodename_list(n.head.c_str(), &op->nodes, &op->node_count) != 0)
            return nullptr;
        // Puts the class form in the shape parse_target leaves for the other kinds, so one split
        // finds the action for both. The delimiter before the action was checked above, hence more
        // is true.
        rest.head = n.rest;
        rest.more = true;
    } else if (!mccli::parse_target(kind, arg, in_delim, false, &op->t, &rest)) {
        return nullptr;
    }
    const mccli::Split a = mccli::split(rest.head, in_delim);
    if (!rest.more || a.head.empty()) {
        mccli_noactionname_error();
        *dropped = true;
        return nullptr;
    }
    op->action = a.head;
    // What follows the action is the input; the count of strings stored here tells run() whether
    // there is any to build.
    if (mccli_parse_name_value_list(a.rest.c_str(), in_delim.c_str(), &op->pairs, &op->strings, nullptr, nullptr) != 0)
        return nullptr;
    return op;
}

// The fields before the structured data: operand, class, action (each only with its
// flag, the delimiter after each once something stands on the line), then the handle or
// the node.
void line_head(const Operand &op, const zt_resource_handle_t *h, const char *node)
{
    // Once a field is printed, a later one that is left out still gets its delimiter, so positions
    // hold. With -e and -b but no -n, the line is operand::::action::handle; with -b alone it is
    // action::handle.
    bool any = false;
    auto after = [&] {
        if (any)
            fputs(out_delim.c_str(), stdout);
    };
    if (flags.e) {
        fputs(op.t.text.c_str(), stdout);
        any = true;
    }
    after();
    if (flags.n) {
        mccli_output_string(stdout, op.t.class_name.c_str());
        any = true;
    }
    after();
    if (flags.b) {
        mccli_output_string(stdout, op.action.c_str());
        any = true;
    }
    after();
    if (h != nullptr)
        mccli_format_rh(h, stdout);
    else
        mccli_output_string(stdout, node != nullptr ? node : "");
}

void print_data(Context &cx, zt_structured_data_t **data, zt_uint32_t count, const zt_resource_handle_t *h,
                const char *node, mc_sd_usage_t usage)
{
    for (zt_uint32_t i = 0; data != nullptr && i < count; ++i) {
        line_head(*cx.op, h, node);
        // A value that can't be formatted marks the operand failed, but its line is still ended
        // and counted, and the remaining values follow.
        if (mccli_format_sd_by_name(sess, cx.op->t.class_name.c_str(), usage, cx.op->action.c_str(),
                                    out_delim.c_str(), flags.t, stdout, data[i]) != 0)
            cx.failed = true;
        fputc('\n', stdout);
        ++cx.lines;
    }
}

void resource_response(mc_sess_hndl_t, mc_action_rsp_t *r, void *arg)
{
    // arg is the Context on run()'s stack, which is valid because the invoking call has not yet
    // returned.
    auto &cx = *static_cast<Context *>(arg);
    if (r->mc_error.mc_errnum != 0) {
        doDIZRspError(r->mc_error.mc_errnum, "mc_invoke_action_bc", r->mc_error.mc_error_msg);
        cx.failed = true;
    } else {
        print_data(cx, r->mc_data, r->mc_count, &r->mc_rsrc_hndl, nullptr, MC_SD_USAGE_RSRC_ACTION_RESPONSE);
    }
    // The callback owns the response, and frees it last because the handle, the data and the error
    // text are read from it.
    mc_free_response_1(r);
}

void class_response(mc_sess_hndl_t, mc_class_action_rsp_2_t *r, void *arg)
{
    auto &cx = *static_cast<Context *>(arg);
    if (r->mc_error.mc_errnum != 0) {
        doDIZRspError(r->mc_error.mc_errnum, "mc_invoke_class_action_bc", r->mc_error.mc_error_msg);
        cx.failed = true;
    }
    print_data(cx, r->mc_data, r->mc_count, nullptr, r->mc_node_name, MC_SD_USAGE_CLASS_ACTION_RESPONSE);
    mc_free_response_1(r);
}

// One operand; false when it failed in a way that -k stops at (not an unknown action).
bool run(Operand &op)
{
    const bool cls = op.t.kind == 'c';
    // An -r operand can arrive with a handle and no class name. The name is looked up from the
    // class id in the handle, since the definition, the input and the output formatting all go by
    // name.
    if (op.t.kind == 'r' && op.t.class_name.empty()) {
        const char *c = mccli_get_class_name(sess, cu_get_resource_class_id_1(&op.t.handle));
        if (c == nullptr)
            return false;
        op.t.class_name = c;
    }
    // Taken after the assignment above, which could move the string's buffer.
    const char *klass = op.t.class_name.c_str();
    mccli_set_operand_class(klass);
    if ((cls ? mccli_get_class_action_def(sess, klass, op.action.c_str(), 0)
             : mccli_get_resource_action_def(sess, klass, op.action.c_str(), 0)) == nullptr)
        return true; // reported; -k goes on
    // Stays null when the operand has no pairs. One input serves every handle in the loop below,
    // so it is freed after the last call.
    zt_structured_data_t *input = nullptr;
    if (op.strings > 0 &&
        mccli_build_sd(sess, klass, cls ? MC_SD_USAGE_CLASS_ACTION_INPUT : MC_SD_USAGE_RSRC_ACTION_INPUT,
                       op.action.c_str(), flags.t, op.pairs, op.strings, &input) != 0)
        return false;
    Context cx{&op};
    bool failed = false;
    if (cls) {
        failed = mccli_invoke_class_action(sess, klass, op.nodes, op.node_count, op.action.c_str(), input,
                                           class_response, &cx) != 0;
    } else {
        zt_resource_handle_t *list = nullptr;
        // For -r the list is the operand's own handle with a count of 1, and list stays null,
        // which free() accepts.
        const zt_resource_handle_t *handles = &op.t.handle;
        zt_uint32_t count = 1;
        if (op.t.kind != 'r') {
            if (mccli_get_rsrc_list(sess, klass, op.t.has_selection ? op.t.selection.c_str() : nullptr, &list,
                                    &count) != 0) {
                failed = true;
                // Skips the loop, as there are no handles to act on.
                count = 0;
            }
            handles = list;
        }
        for (zt_uint32_t i = 0; i < count; ++i) {
            // Failure shows in two ways: the call's own result, and cx.failed set by the callback.
            // -k has to test both; without it the remaining handles are still tried.
            if (mccli_invoke_action(sess, &handles[i], op.action.c_str(), input, resource_response, &cx) != 0) {
                failed = true;
                if (flags.k)
                    break;
            }
            if (cx.failed && flags.k)
                break;
        }
        free(list);
        // With -e, an operand whose actions succeeded but returned no values still gets one line:
        // its text and a delimiter, such as Cls::.
        if (cx.lines == 0 && !failed && !cx.failed && flags.e)
            printf("%s%s\n", op.t.text.c_str(), out_delim.c_str());
    }
    mccli_free_sd_value(input);
    return !failed && !cx.failed;
}

} // namespace

int main(int argc, char **argv)
{
    mccli::start(argv[0]);
    std::vector<std::unique_ptr<Operand>> operands;
    mccli::Options o(argc, argv, "bc:D:ehiI:kno:r:s:tTV");
    bool help = false, parsed = true;
    for (int c; parsed && (c = o.next()) != -1;) {
        switch (c) {
        case 'c':
        case 'o':
        case 'r':
        case 's': {
            bool dropped = false;
            // A dropped operand has been reported and the reading goes on; a null without dropped
            // ends the loop.
            std::unique_ptr<Operand> op = parse(static_cast<char>(c), o.arg(), &dropped);
            if (op != nullptr)
                operands.push_back(std::move(op));
            else if (!dropped)
                parsed = false;
            break;
        }
        case 'b': flags.b = true; break;
        // Read when lines are printed, so its place among the options doesn't matter and the last
        // -D wins.
        case 'D': out_delim = o.arg(); break;
        // parse() uses the delimiter in force when it meets an operand, so -I affects just the
        // operands after it. An empty argument restores "::".
        case 'I': in_delim = *o.arg() ? o.arg() : "::"; break;
        case 'e': flags.e = true; break;
        case 'h': help = true; break;
        case 'i': mccli_suppress_error_messages(MCCLI_SUPPRESS_NO_RSRC); break;
        case 'k': flags.k = true; break;
        case 'n': flags.n = true; break;
        case 't': flags.t = true; break;
        default: mccli::flag_error(o, &help); break;
        }
    }
    if (parsed && o.index() < argc) {
        mccli_operand_error(argv[o.index()]);
        return mccli_get_exitcode();
    }
    if (help || operands.empty()) {
        mccli::usage(MCCLI_SET_RESACTION);
        return mccli_get_exitcode();
    }
    if (!mccli::begin_phase2(out_delim, &sess))
        return mccli_get_exitcode();
    for (const std::unique_ptr<Operand> &op : operands) {
        mccli_set_operand(op->t.text.c_str());
        // run()'s result decides whether to stop under -k; the exit status comes from
        // mccli_get_exitcode(). Breaking out, not returning, lets the session be ended below.
        if (!run(*op) && flags.k)
            break;
    }
    mccli_end_session(sess);
    return mccli_get_exitcode();
}

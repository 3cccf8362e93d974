// resdefine: defines resources, one a plain operand Class::Attr::Value...::::Arg::Value...
// (the empty field starts the define arguments), and prints each new handle.
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "mccli_cmd.h"

namespace {

// One parsed operand, owning the two string arrays that the list parser allocates. The counts are
// of strings, not pairs, so N attributes give 2N. Copying is disabled because two copies would
// free the same arrays.
struct Operand {
    std::string text, class_name;
    char **attrs = nullptr, **args = nullptr;
    zt_uint32_t attr_strings = 0, arg_strings = 0;
    Operand() = default;
    Operand(const Operand &) = delete;
    Operand &operator=(const Operand &) = delete;
    ~Operand()
    {
        free(attrs);
        free(args);
    }
};

} // namespace

// Parses the operands before opening a session, then defines each in turn. Options are all read
// first, so the last -I applies to every operand.
int main(int argc, char **argv)
{
    mccli::start(argv[0]);
    std::string in_delim = "::", out_delim = "::";
    bool e = false, help = false, k = false, m = false;
    mccli::Options o(argc, argv, "D:ehI:kmTV");
    for (int c; (c = o.next()) != -1;) {
        switch (c) {
        case 'D': out_delim = o.arg(); break;
        case 'I': in_delim = *o.arg() ? o.arg() : "::"; break;
        case 'e': e = true; break;
        case 'h': help = true; break;
        case 'k': k = true; break;
        case 'm': m = true; break;
        default: mccli::flag_error(o, &help); break;
        }
    }
    if (help || o.index() >= argc) {
        mccli::usage(MCCLI_SET_RESDEFINE);
        return mccli_get_exitcode();
    }
    // The operands in order; the first that does not parse ends the parsing.
    std::vector<std::unique_ptr<Operand>> operands;
    // A bad operand ends parsing, but those already stored are still defined; the exit code keeps
    // the error.
    for (int i = o.index(); i < argc; ++i) {
        auto op = std::make_unique<Operand>();
        const mccli::Split s = mccli::split(argv[i], in_delim);
        if (s.head.empty()) {
            mccli_operand_error(argv[i]);
            break;
        }
        op->text = argv[i];
        op->class_name = s.head;
        // With "::", Foo::Name::a::::Opt::1 has class Foo; its rest gives attrs {Name, a} and args
        // {Opt, 1}, two strings each.
        if (mccli_parse_name_value_list(s.rest.c_str(), in_delim.c_str(), &op->attrs, &op->attr_strings, &op->args,
                                        &op->arg_strings) != 0)
            break;
        operands.push_back(std::move(op));
    }
    if (operands.empty())
        return mccli_get_exitcode();

    mc_sess_hndl_t sess;
    if (!mccli::begin_phase2(out_delim, &sess))
        return mccli_get_exitcode();
    for (const std::unique_ptr<Operand> &op : operands) {
        // Must come before the class is set, because setting the operand forgets the previous
        // class.
        mccli_set_operand(op->text.c_str());
        mccli_set_operand_class(op->class_name.c_str());
        const char *cls = op->class_name.c_str();
        // A failing builder leaves its out parameter unwritten, so these stay null for the
        // releases below, which run on success and failure alike.
        mc_attribute_t *attrs = nullptr;
        zt_structured_data_t *args = nullptr;
        zt_resource_handle_t h;
        // Each step runs only if the previous one succeeded, and empty lists skip their builder.
        // Four attribute strings make two attributes, hence the halved count.
        const bool ok =
            (op->attr_strings == 0 || mccli_build_res_attr_values(sess, cls, op->attrs, op->attr_strings, &attrs) == 0) &&
            (op->arg_strings == 0 || mccli_build_sd_value(sess, cls, MC_SD_USAGE_DEFINE_ARG, nullptr, op->args,
                                                          op->arg_strings, &args) == 0) &&
            mccli_define_resource(sess, cls, attrs, op->attr_strings / 2, args, &h) == 0;
        if (ok) {
            if (e)
                printf("%s%s", op->text.c_str(), out_delim.c_str());
            if (m) {
                mccli_output_string(stdout, cls);
                fputs(out_delim.c_str(), stdout);
            }
            mccli_format_rh(&h, stdout);
            fputc('\n', stdout);
        }
        mccli_free_value_list(attrs, op->attr_strings / 2);
        mccli_free_sd_value(args);
        // Without -k a failed operand is passed over and the next one tried.
        if (!ok && k)
            break;
    }
    mccli_end_session(sess);
    return mccli_get_exitcode();
}

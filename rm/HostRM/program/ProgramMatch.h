// What the program class compiles: filters over the four filter variables of one process
// (validate), and match-set selections over ProgramName, Filter, Variety and NodeIDs
// (validate2), which become an implicit definition only when they have one of the eight
// fixed shapes and name one non-empty program (and filter) string.
#ifndef HOSTRM_PROGRAM_MATCH_H
#define HOSTRM_PROGRAM_MATCH_H

#include <string>

#include <cu_expr.h>
#include <rm_api.h>
#include <zt.h>

namespace hostrm {

// The filter variables, in id order.
struct ProgramProp {
    const char *name;
    zt_data_type_t type;
};
enum : int { PROP_RUSER = 0, PROP_USER = 1, PROP_ARGS = 2, PROP_EXEC = 3 };
extern const ProgramProp propList[];
extern const int numProps;

// The resource attributes a match-set selection may name, and their ids.
enum : int {
    PROGRAM_NAME_ATTR = 0,
    PROGRAM_RESOURCE_HANDLE = 1,
    PROGRAM_VARIETY = 2,
    PROGRAM_NODEIDS = 3,
    PROGRAM_PROGRAMNAME = 4,
    PROGRAM_FILTER = 5,
    PROGRAM_ORIGIN = 6,
};

// A define's fault: code 0 for none; message the host set's number (0 for the common
// error 0x1000f, which has none of its own), name the attribute its text names (or null).
struct DefineFault {
    int code;
    int message;
    const char *name;
};
// The define's checks in order, the first fault ending them: for each value an id outside
// the seven (0x18000, 1), an id given twice (0x18000, 6), another data type (0x18005, 7),
// ResourceHandle, Variety or Origin (0x18000, 2), NodeIDs other than this node alone
// (0x1000f); then Name or ProgramName missing (0x18006, 13, the first in id order). On
// success *program and *filter point at the given values (filter null when none given;
// a null string given is "").
DefineFault checkDefine(const rm_attribute_value_t *values, unsigned int count, zt_uint64_t nodeId,
                        const char **program, const char **filter);

// The shapes of implicit definition: the mask of the attributes each names, and the
// selection it was written as (its constants are placeholders: only the form counts).
struct ProgramPattern {
    zt_uint32_t mask;
    const char *text;
};
extern const ProgramPattern Patterns[8];

// The compile callbacks; arg points at the zt_uint32_t mask of the variables used, in
// which each known name sets its bit (1 << id). validate knows plain filter variables
// only; validate2 the four selection attributes, each once.
int validate(void *arg, char *name, unsigned int length, unsigned int struct_id, cu_validate_data_t *out);
int validate2(void *arg, char *name, unsigned int length, unsigned int struct_id, cu_validate_data_t *out);

// A filter compiled (client form): 0 with *compiled and the variables' mask, else the
// utility library's code (its error object set). An empty filter compiles to nothing.
int compileFilter(const char *filter, void **compiled, zt_uint32_t *mask);

// The eight patterns, compiled once for the class.
class ProgramPatterns {
public:
    // 0, or the utility library's code of the first pattern that does not compile.
    int compile();
    ~ProgramPatterns();

    enum Outcome {
        kNotImplicit, // give it to the framework's match-set handling
        kImplicit,    // *program (and *filter, empty when the shape has none)
        kFailed,      // *failedCall ("cu_same_expr" or "cu_probe_expr") returned *rc
    };
    Outcome classify(const char *selection, std::string *program, std::string *filter, int *rc,
                     const char **failedCall) const;

private:
    void *itsCompiled[8] = {};
};

} // namespace hostrm

#endif

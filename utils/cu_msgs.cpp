// The utility library's message set (catalog "zt_cu.cat", set 1): the built-in default
// texts, which must stay the same as msg/zt_cu.msg.
#include <cu_msgs.h>

extern "C" {

// Supplies the built-in message formats, indexed by message number; cu_msg_default looks them up
// and never returns slot 0, which keeps the numbering starting at 1. Position is the key, so
// inserting or removing a line shifts every later message. The printed code is not the index:
// entries 1 to 30 carry index minus one (30 prints 2641-029), while 31 to 44 carry the index
// itself, since 2641-030 is skipped. Numbered conversions such as %2$d let a translation reorder
// arguments, but their types must match what the raising call passes.
const char *const cu_mesgtbl_cu_msg_set[CU_MSG_COUNT] = {
    "Reserved: DO NOT USE!",
    /*  1 */ "2641-000 Failure allocating %1$d bytes of memory.\n",
    /*  2 */ "2641-001 Binary constant does not have an even number of characters near \"%1$.10s\".\n",
    /*  3 */ "2641-002 Error in resource handle constant near \"%1$.10s\". A value starting with either \"0x\" or \"0X\" was expected.\n",
    /*  4 */ "2641-003 The hex value specified near \"%1$.10s\" in resource handle constant is not valid.\n",
    /*  5 */ "2641-004 Too few values specified for resource handle constant near \"%1$.10s\".\n",
    /*  6 */ "2641-005 The variable name \"%1$s\" is not recognized.\n",
    /*  7 */ "2641-006 Internal error. Constant contains a character that is not valid at offset %1$d.\n",
    /*  8 */ "2641-007 The left operand for operator '.' is not valid.\n",
    /*  9 */ "2641-008 The left operand data type is not valid for the '%1$s' operator.\n",
    /* 10 */ "2641-009 The right operand data type is not valid for the '%1$s' operator.\n",
    /* 11 */ "2641-010 The operands are incompatible for operator '%1$s'.\n",
    /* 12 */ "2641-011 The character '%1$c' at offset %2$d does not begin a valid operator.\n",
    /* 13 */ "2641-012 The multi-character operator near offset %1$d is not a valid operator.\n",
    /* 14 */ "2641-013 Syntax error. Too few operands for operator '%1$s'.\n",
    /* 15 */ "2641-014 Syntax error. Missing operators or operands.\n",
    /* 16 */ "2641-015 Syntax error. Unmatched %1$s near offset %2$d.\n",
    /* 17 */ "2641-016 Expression has too many operators to be processed.\n",
    /* 18 */ "2641-017 Expression has too many operands to be processed.\n",
    /* 19 */ "2641-018 Expression has no operators, or the data type of the expression result is not valid.\n",
    /* 20 */ "2641-019 The compiled expression is not valid or is missing.\n",
    /* 21 */ "2641-020 A value for a required variable could not be obtained.\n",
    /* 22 */ "2641-021 Evaluation of expression results in a division by 0.\n",
    /* 23 */ "2641-022 Operands have incompatible data types near offset %1$d.\n",
    /* 24 */ "2641-023 Error in binary constant. A value of either \"0x\" or \"0X\" was expected.\n",
    /* 25 */ "2641-024 A character was encountered in the binary constant near \"%1$.10s\" that is not valid.\n",
    /* 26 */ "2641-025 Constant near offset %1$d is out of range.\n",
    /* 27 */ "2641-026 The right operand for the '.' operator is not valid.\n",
    /* 28 */ "2641-027 Unrecognized option specified.\n",
    /* 29 */ "2641-028 A function pointer for the specified cu_mem_func_t structure is missing.\n",
    /* 30 */ "2641-029 Syntax error near offset %1$d.\n",
    /* 31 */ "2641-031 The provided value list does not contain enough values to execute the expression.\n",
    /* 32 */ "2641-032 The range specification is not valid. The left operand must be less than or equal to the right operand.\n",
    /* 33 */ "2641-033 The regular expression is not valid, and the resulting error code from regcomp() is %1$d\n",
    /* 34 */ "2641-034 A node identifier could not be generated for the node.\n",
    /* 35 */ "2641-035 The node already has a node identifier assigned to it.\n",
    /* 36 */ "2641-036 The node does not have an assigned node identifier.\n",
    /* 37 */ "2641-037 The saved node identifiers do not agree.\n",
    /* 38 */ "2641-038 An unexpected error occurred calling %1$s on node id file %2$s; error code: %3$d.\n",
    /* 39 */ "2641-039 An unexpected error occurred converting node id %1$llx to ASCII; %2$d characters were expected; %3$d characters were generated.\n",
    /* 40 */ "2641-040 The format of the data in node id file %1$s is not as expected; the following data was found in the file: \"%2$s\"\n",
    /* 41 */ "2641-041 An unexpected error occurred calling %1$s on class definition file %2$s; error code: %3$d.\n",
    /* 42 */ "2641-042 The class definition file \"%1$s\" does not exist.\n",
    /* 43 */ "2641-043 The class definition file \"%1$s\" has been corrupted or is invalid.\n",
    /* 44 */ "2641-044 The class definition file \"%1$s\" contains more than one class definition and is therefore invalid to be used with cu_get_cdef_info().\n",
};

// Fallback that cu_msg_default returns for a number below 1 or at least CU_MSG_COUNT, so its
// callers get a usable string instead of a read past the table; 0 lands here too, not on the
// reserved entry. It holds no conversions, so formatting it with the arguments meant for another
// message reads none of them. Unlike the table's messages it has no 2641 code and no final
// newline. Being const at namespace scope, it would have internal linkage in C++ without an
// earlier extern declaration, and the extern "C" braces alone do not change that; the same holds
// for the table.
const char cu_badid_cu_msg_set[] = "Bad message id for message set cu_msg_set";

} // extern "C"

// The trace library's message set (catalog "zt_tr.cat", set 1): the built-in default
// texts, which must stay the same as ../msg/zt_tr.msg.
#include <tr_msgs.h>

extern "C" {

// Holds the default texts of the trace library as one table that is indexed by message number. The
// numbers used in the code are positions here: the bare 34 that the record writers return is entry
// 34, and the second argument of raise(37, 38) matches entry 38. From entry 1 on, the number
// printed in a text is one lower than its index, so entry 5 prints 2625-004; entries 24 and 25
// print none. A new text must therefore go at the end, since a row put in between would shift the
// ones after it.
const char *const cu_mesgtbl_trapi_set[TR_MSG_COUNT] = {
    "Reserved: DO NOT USE!",
    /*  1 */ "2625-000 Number of categories is invalid.\n",
    /*  2 */ "2625-001 Component identifier is missing.\n",
    /*  3 */ "2625-002 Category list pointer is NULL.\n",
    /*  4 */ "2625-003 Detail Level array pointer is NULL.\n",
    /*  5 */ "2625-004 Category name in entry %d of category list is NULL.\n",
    /*  6 */ "2625-005 Identifier for category \"%s\" is greater than the number of categories.\n",
    /*  7 */ "2625-006 The default level for category \"%s\" is greater than the maximum possible (256).\n",
    /*  8 */ "2625-007 The minimum level for category \"%s\" is greater than the maximum possible (256).\n",
    /*  9 */ "2625-008 Internal error. Not able to obtain mutex lock, error=%d.\n",
    /* 10 */ "2625-009 Syntax error in trace specification at offset %d, component identifier expected.\n",
    /* 11 */ "2625-010 Syntax error in trace specification at offset %d, separator ':' expected.\n",
    /* 12 */ "2625-011 Syntax error in trace specification at offset %d, category name expected.\n",
    /* 13 */ "2625-012 Syntax error in trace specification at offset %d, detail level value expected.\n",
    /* 14 */ "2625-013 Memory allocation failed.\n",
    /* 15 */ "2625-014 Syntax error in trace specification at offset %d, component id is not a valid regular expression.\n",
    /* 16 */ "2625-015 Syntax error in trace specification at offset %d, category is not a valid regular expression.\n",
    /* 17 */ "2625-016 Trace filename \"%s\" is invalid.\n",
    /* 18 */ "2625-017 Error %d opening trace file.\n",
    /* 19 */ "2625-018 Error %d returned from fstat() on trace file.\n",
    /* 20 */ "2625-019 Trace file \"%s\" is not a regular file.\n",
    /* 21 */ "2625-020 Error %d was returned when attempting to mmap() trace file.\n",
    /* 22 */ "2625-021 Error %d was returned when attempting to change the size of the trace file.\n",
    /* 23 */ "2625-022 Error %d was returned when attempting to clear the contents of the trace file.\n",
    /* 24 */ "Size of trace file was modified to fit within limits.\n",
    /* 25 */ "Trace is not active so the size returned is the requested size.\n",
    /* 26 */ "2625-025 Component \"%s\" is not registered.\n",
    /* 27 */ "2625-026 The string parameter is a NULL pointer or a null string.\n",
    /* 28 */ "2625-027 Error %d was returned from vsprintf()\n",
    /* 29 */ "2625-028 Too many data blocks (%d) were specified.\n",
    /* 30 */ "2625-029 The pointer for data block %d is NULL.\n",
    /* 31 */ "2625-030 The length of data block %d is <= zero.\n",
    /* 32 */ "2625-031 Error %d was returned from msync() attempting to flush trace file.\n",
    /* 33 */ "2625-032 The format parameter is a NULL pointer or a null string.\n",
    /* 34 */ "2625-033 The number of strings parameter is too big.\n",
    /* 35 */ "2625-034 Trace file cannot be put in AFS file system on linux.\n",
    /* 36 */ "2625-035 There is insufficient free space in file system to create trace file.\n",
    /* 37 */ "2625-036 The specified file \"%s\" is not a valid trace file.\n",
    /* 38 */ "2625-037 The specified query handle is not valid.\n",
};

// Stands outside the table, as a fixed text without a number, a conversion or a closing newline,
// so it can be shown without arguments. In C++ a const object at namespace scope has internal
// linkage unless an earlier declaration says extern. This name and the table's are therefore
// visible to other source files only through such a declaration, which has to come before these
// definitions.
const char cu_badid_trapi_set[] = "Bad message id for message set trapi_set";

} // extern "C"

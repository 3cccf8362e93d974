// Stand-in of the mark file's died record: nothing to write yet.
#include <grsv_mark_file.h>

void Make_MarkFile_To_Die() {}

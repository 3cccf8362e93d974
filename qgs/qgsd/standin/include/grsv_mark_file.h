// The mark file of grsvd as the runtime calls it (a stand-in until the daemon's mark
// file lands with its start-up).
#ifndef GRSV_MARK_FILE_H
#define GRSV_MARK_FILE_H

// Records in the mark file that the daemon died. The stand-in writes nothing.
void Make_MarkFile_To_Die();

#endif

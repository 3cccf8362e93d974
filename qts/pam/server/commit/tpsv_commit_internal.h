// What the commit protocol's files share: the count of one answer against a table of
// addressees (PTC, COMMIT and COMMIT_BROADCAST all keep one).
#ifndef TPSV_COMMIT_INTERNAL_H
#define TPSV_COMMIT_INTERNAL_H

#include <tpsv_state.h>

namespace tpsv_commit {

enum class Answer { Stranger, Counted, Duplicate };

// Marks the first record of id whose flag (acked for an ACK, noacked for a NAK) is
// still clear and counts it in received; every record of id already marked on the way
// logs duplicate_msg. Stranger when no record names id.
Answer mark_answer(rec_struct *records, int count, const GSid_t &id, bool ack, int &received, int duplicate_msg);

inline bool answered(const rec_struct &r)
{
    return r.acked != 0 || r.noacked != 0;
}

} // namespace tpsv_commit

#endif

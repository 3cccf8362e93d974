// What the commit protocol's files share: the count of one answer against a table of
// addressees (PTC, COMMIT and COMMIT_BROADCAST all keep one).
#ifndef TPSV_COMMIT_INTERNAL_H
#define TPSV_COMMIT_INTERNAL_H

#include <sys/time.h>

#include <tpsv_state.h>

namespace tpsv_commit {

enum class Answer { Stranger, Counted, Duplicate };

// Marks the first record of id whose flag (acked for an ACK, noacked for a NAK) is
// still clear and counts it in received; every record of id already marked on the way
// logs duplicate_msg. Stranger when no record names id.
Answer mark_answer(rec_struct *records, int count, const GSid_t &id, bool ack, int &received, int duplicate_msg);

// Messages of one collector's answers: a duplicate, an answer from outside its table,
// and the last answer.
struct AnswerMessages {
    int duplicate, stranger, final_answer;
};

// The count of one answer where COMMIT or COMMIT_BROADCAST answers are collected: once
// every addressee answered the wait ends, and after an ACK the client grace requests
// that the reachability grace covers are answered.
void collect_answer(rec_struct *records, int count, int &received, timeval &wait, const GSid_t &id, bool ack,
                    const AnswerMessages &msgs);

inline bool answered(const rec_struct &r)
{
    return r.acked != 0 || r.noacked != 0;
}

} // namespace tpsv_commit

#endif

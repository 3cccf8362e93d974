// The three timer jobs that re-enter a group at a later pass of the dispatcher: the
// driver's pass over the pending protocols, a join that had to wait, and an adapter
// group's insertion answer. Each is due its wait in seconds after the dispatcher's
// current time, in the low-priority queue; the dispatcher deletes it after main().
#ifndef GRSV_GROUP_JOBS_H
#define GRSV_GROUP_JOBS_H

#include <grsv_jobs.h>
#include <grsv_values.h>

class SGroup;
class SGroupAdaptMbr;
class SJoinProtocol;

// The group's one scheduled pass (SGroup::EstablishDelayedProtocol keeps it in
// delayedProtocol and makes no second one while it exists).
class SDelayedProtocol : public DelayedJob {
public:
    SDelayedProtocol(SGroup *group, unsigned int seconds);
    ~SDelayedProtocol() override;
    // The group forgets the job (running, it is not deleted there), then runs its queues.
    void main() override;

    SGroup *myGroup;
    unsigned int waitTime;
};

// A join that must wait for the current input to be handled (SGroup::EstablishDelayedJoin
// counts it in delayedJoins).
class SDelayedJoinProtocol : public DelayedJob {
public:
    SDelayedJoinProtocol(SGroup *group, SJoinProtocol *join, unsigned int seconds);
    ~SDelayedJoinProtocol() override;
    // One delayed join fewer, then the join starts.
    void main() override;

    SGroup *myGroup;
    SJoinProtocol *theJoin;
};

// An adapter group's insertion answer, given at a later pass than the set-up that found it
// (kept in the group's delayedInsertCB).
class SDelayedAMInsertCB : public DelayedJob {
public:
    SDelayedAMInsertCB(SGroupAdaptMbr *group, int valid, unsigned int seconds);
    ~SDelayedAMInsertCB() override;
    // The group forgets the job, then hears the answer.
    void main() override;

    SGroupAdaptMbr *myGroup;
    Boolean valid;
    unsigned int waitTime;
};

#endif

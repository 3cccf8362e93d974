// The group's timer jobs. Their destructors do nothing beyond the timer job's, which takes
// a job still queued out of its queue.
#include <grsv_group_jobs.h>

#include <grsv_group.h>
#include <grsv_group_adapt_mbr.h>

SDelayedProtocol::SDelayedProtocol(SGroup *group, unsigned int seconds)
    : DelayedJob("SDelayedProtocol", seconds, 0, 0), myGroup(group), waitTime(seconds)
{
}

SDelayedProtocol::~SDelayedProtocol() = default;

void SDelayedProtocol::main()
{
    // gkFALSE makes the group forget this job without deleting it. It must come first: a protocol
    // started by the pass would otherwise delete the job while it runs, and a new request would
    // coalesce into this spent one.
    myGroup->ClearDelayedProtocol(gkFALSE);
    myGroup->ExecutePendingProtocols();
}

SDelayedJoinProtocol::SDelayedJoinProtocol(SGroup *group, SJoinProtocol *join, unsigned int seconds)
    : DelayedJob("SDelayedJoinProtocol", seconds, 0, 0), myGroup(group), theJoin(join)
{
}

SDelayedJoinProtocol::~SDelayedJoinProtocol() = default;

void SDelayedJoinProtocol::main()
{
    myGroup->RemoveDelayedJoin();
    myGroup->JoinTheGroup(theJoin);
}

// Any nonzero valid is stored as gkTRUE; inside the initialiser the name means the parameter.
SDelayedAMInsertCB::SDelayedAMInsertCB(SGroupAdaptMbr *group, int valid, unsigned int seconds)
    : DelayedJob("SDelayedAMInsertCB", seconds, 0, 0), myGroup(group), valid(valid != 0 ? gkTRUE : gkFALSE),
      waitTime(seconds)
{
}

SDelayedAMInsertCB::~SDelayedAMInsertCB() = default;

void SDelayedAMInsertCB::main()
{
    // valid is read after this call, so the call must leave the job alive.
    myGroup->ClearDelayedInsertCB(gkFALSE);
    myGroup->SelfInsertedCallback(valid);
}

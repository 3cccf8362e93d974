// The adapter membership group's delayed insertion answer.
#include <grsv_delayed_am_insert.h>

#include <grsv_group_adapt_mbr.h>

SDelayedAMInsertCB::SDelayedAMInsertCB(SGroupAdaptMbr *_group, Boolean _valid, unsigned _interval)
    : DelayedJob("SDelayedAMInsertCB", _interval, 0, 0), myGroup(_group), valid(_valid), waitTime(_interval)
{
}

SDelayedAMInsertCB::~SDelayedAMInsertCB() = default;

void SDelayedAMInsertCB::main()
{
    // The dispatcher deletes this job after main.
    myGroup->ClearDelayedInsertCB(gkFALSE);
    myGroup->SelfInsertedCallback(valid);
}

// The adapter membership group's insertion answer, given at a later pass of the
// dispatcher than the set-up that found it (a stand-in until the group's jobs land).
#ifndef GRSV_DELAYED_AM_INSERT_H
#define GRSV_DELAYED_AM_INSERT_H

#include <grsv_jobs.h>
#include <grsv_values.h>

class SGroupAdaptMbr;

class SDelayedAMInsertCB : public DelayedJob {
public:
    SDelayedAMInsertCB(SGroupAdaptMbr *_group, Boolean _valid, unsigned _interval);
    ~SDelayedAMInsertCB() override;
    // The group forgets the job, then hears the answer.
    void main() override;

    SGroupAdaptMbr *myGroup;
    Boolean valid;
    unsigned waitTime;
};

#endif

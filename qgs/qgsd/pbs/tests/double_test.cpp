// The double of the broadcast layer, as the meta groups' tests use it: calls recorded
// with their arguments, broadcasts numbered, and the layer's news delivered when a test
// fires it.
#include <gtest/gtest.h>

#include <grsv_recorder.h>
#include <pbs_double.h>

#include "grsv_test_util.h"

TEST(PbsDouble, ARecordedBroadcastIsSentThenAcknowledgedInThatOrder)
{
    grsvtest::fixed_time(0x61F);
    grsv_recorded_calls().clear();
    MGGroup g("mgX", 5);
    g.AddNode(1, 1);
    g.AddNode(2, 1);
    pbs_create_group(&g);
    g.weAreTheGL = gkTRUE;
    PBContainer *c = new PBContainer(4);
    c->header().messageType = kMetagroupBroadcast;
    SequenceNum first(0), second(0);
    pbs_broadcast(&g, c, kAckRequired, first);
    pbs_send(&g, 2, c);
    pbs_broadcast(&g, c, kNoAck, second);
    EXPECT_EQ(SequenceNum(1), first);
    EXPECT_EQ(SequenceNum(2), second);
    EXPECT_EQ((std::vector<std::string>{"pbs_create_group(mgX)", "pbs_broadcast(mgX,flag=4,seq=1)",
                                        "pbs_send(mgX,node=2)", "pbs_broadcast(mgX,flag=3,seq=2)"}),
              pbs_double::texts());
    EXPECT_EQ(c, pbs_double::calls()[1].container);
    EXPECT_EQ(4, c->refcount); // the caller's and the three recorded

    grsv_record_broadcast_news(); // the double's news goes through the layer's listener
    pbs_double::fire_sent(&g);
    pbs_double::fire_ack(&g);
    EXPECT_EQ((std::vector<std::string>{"MGSent(mgX)", "MGAck(mgX)"}), grsv_recorded_calls());

    PBPendingMessage::removeAll(2);
    EXPECT_EQ("PBPendingMessage::removeAll(,node=2)", pbs_double::texts().back());
    pbs_double::reset();
    EXPECT_EQ(1, c->refcount);
    c->DecrementReferenceCount();
}

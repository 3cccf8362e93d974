// The broadcast layer's double: records, numbers broadcasts, and relays a test's news.
#include "pbs_double.h"

#include <grsv_reports.h>
#include <pbs.h>

#include <string>

namespace {

// The record in call order. Each entry with a container holds one reference on it, taken by add
// and given back by reset, so entries must not be erased any other way.
std::vector<pbs_double::Call> recorded;

// A null group gives an empty name, since calls such as pbs_reinit or pbs_NACK_this are recorded
// without one.
std::string name_of(MGGroup *g)
{
    return g != nullptr ? std::string(g->getName().getText()) : std::string();
}

// The defaults stand for arguments a call does not have: -1 for node and flag, NaN for the number.
// Call::text leaves them out, while a node or flag of 0 is a real value and is shown.
void add(const char *what, MGGroup *group, int node = -1, PBContainer *c = nullptr, int flag = -1,
         SequenceNum seq = SequenceNum(SequenceNum::NaN))
{
    // The caller may drop its own reference as soon as the call returns; this one keeps the
    // container readable in the record until reset.
    if (c != nullptr)
        c->IncrementReferenceCount();
    recorded.push_back({what, group, node, c, flag, seq});
}

} // namespace

namespace pbs_double {

// Builds the text when asked, not when the call was recorded: the group's name is read through the
// stored pointer, so the group must still exist then. A broadcast on group g with flag 1 numbered
// 5 gives "pbs_broadcast(g,flag=1,seq=5)". The container is not part of the text.
std::string Call::text() const
{
    std::string t = what + "(" + name_of(group);
    if (node >= 0)
        t += ",node=" + std::to_string(node);
    if (flag >= 0)
        t += ",flag=" + std::to_string(flag);
    if (!sequence.isAbsent())
        t += ",seq=" + std::to_string(sequence.GetValue());
    return t + ")";
}

// The live record, not a copy: a further recorded call may move its entries and reset empties it,
// so references to entries must not be kept across either.
const std::vector<Call> &calls()
{
    return recorded;
}

// A snapshot that later calls and reset leave as it is.
std::vector<std::string> texts()
{
    std::vector<std::string> out;
    for (const Call &c : recorded)
        out.push_back(c.text());
    return out;
}

// Only the record is emptied. The listener's slots stay filled, and the groups keep their
// highWaterMark, so broadcast numbers run on from where they were.
void reset()
{
    // The references go back before clear, which would lose the last pointers to them held here.
    for (Call &c : recorded)
        if (c.container != nullptr)
            c.container->DecrementReferenceCount();
    recorded.clear();
}

// Runs the registered handler within this call; an empty slot makes it do nothing. The news itself
// is not recorded, though calls the handler makes into the layer are.
void fire_sent(MGGroup *group)
{
    if (pbs_listener().sent != nullptr)
        pbs_listener().sent(group);
}
void fire_ack(MGGroup *group)
{
    if (pbs_listener().ack != nullptr)
        pbs_listener().ack(group);
}
void fire_nack(MGGroup *group)
{
    if (pbs_listener().nack != nullptr)
        pbs_listener().nack(group);
}
// The message is passed on as given: no reference is taken for the handler here.
void fire_incoming(MGGroup *group, unsigned short sender, PBContainer *message)
{
    if (pbs_listener().incoming != nullptr)
        pbs_listener().incoming(group, sender, message);
}
void fire_recovered(MGGroup *group)
{
    if (pbs_listener().recovered != nullptr)
        pbs_listener().recovered(group);
}

} // namespace pbs_double

// Each function of the layer the double answers for, under the name the linker gives
// every caller's reference to it (-Wl,--wrap, grsv_pbs_double's link options): the
// layer's own objects may then be linked beside the double, as a build's library code can
// pull one in, without a second definition, and a function the double misses fails the
// link (an undefined __wrap_ name) instead of reaching the layer.
#define GRSV_DOUBLE_OF(symbol) __asm__("__wrap_" #symbol)
namespace wrapped {
// Each label must match the mangled name of the layer's function exactly, parameter types
// included. If a signature changes in the layer, its label and declaration here have to change
// with it, or callers' references find no definition.
int pbs_reinit() GRSV_DOUBLE_OF(_Z10pbs_reinitv);
void pbs_status() GRSV_DOUBLE_OF(_Z10pbs_statusv);
int pbs_submit(MGGroup *g, PBContainer *c) GRSV_DOUBLE_OF(_Z10pbs_submitP7MGGroupP11PBContainer);
PBListener &pbs_listener() GRSV_DOUBLE_OF(_Z12pbs_listenerv);
int pbs_new_node(MGGroup *g, MGNodeInfo *n) GRSV_DOUBLE_OF(_Z12pbs_new_nodeP7MGGroupP10MGNodeInfo);
int pbs_NACK_this(NodeNum node, PBContainer *c, EPBNackReasonCodes reason)
    GRSV_DOUBLE_OF(_Z13pbs_NACK_thistP11PBContainer18EPBNackReasonCodes);
int pbs_broadcast(MGGroup *g, PBContainer *c, EPBAckFlag f, SequenceNum &seq)
    GRSV_DOUBLE_OF(_Z13pbs_broadcastP7MGGroupP11PBContainer10EPBAckFlagR11SequenceNum);
int pbs_node_down(MGGroup *g, MGNodeInfo *n) GRSV_DOUBLE_OF(_Z13pbs_node_downP7MGGroupP10MGNodeInfo);
int pbs_recovered(MGGroup *g) GRSV_DOUBLE_OF(_Z13pbs_recoveredP7MGGroup);
int pbs_form_domain(MGGroup *g, const DomainId &d) GRSV_DOUBLE_OF(_Z15pbs_form_domainP7MGGroupRK6NodeId);
int pbs_join_domain(MGGroup *g, PBContainer *c) GRSV_DOUBLE_OF(_Z15pbs_join_domainP7MGGroupP11PBContainer);
int pbs_node_undown(MGGroup *g, MGNodeInfo *n) GRSV_DOUBLE_OF(_Z15pbs_node_undownP7MGGroupP10MGNodeInfo);
int pbs_create_group(MGGroup *g) GRSV_DOUBLE_OF(_Z16pbs_create_groupP7MGGroup);
int pbs_delete_group(MGGroup *g) GRSV_DOUBLE_OF(_Z16pbs_delete_groupP7MGGroup);
int pbs_new_domain_ID(const NodeId &oldId, const NodeId &newId, PBContainer *c)
    GRSV_DOUBLE_OF(_Z17pbs_new_domain_IDRK6NodeIdS1_P11PBContainer);
int pbs_sticky_submit(MGGroup *g, PBContainer *c, int resubmit)
    GRSV_DOUBLE_OF(_Z17pbs_sticky_submitP7MGGroupP11PBContaineri);
int pbs_recovered__NOT(MGGroup *g) GRSV_DOUBLE_OF(_Z18pbs_recovered__NOTP7MGGroup);
int grsv_prm_sec_status(long *) GRSV_DOUBLE_OF(_Z19grsv_prm_sec_statusPl);
int pbs_cancel_broadcast(MGGroup *g) GRSV_DOUBLE_OF(_Z20pbs_cancel_broadcastP7MGGroup);
void pbs_register_reports() GRSV_DOUBLE_OF(_Z20pbs_register_reportsv);
int pbs_cleanup_domain_IDs(const DomainId &keep) GRSV_DOUBLE_OF(_Z22pbs_cleanup_domain_IDsRK6NodeId);
int pbs_cancel_sticky_submit(MGGroup *g, PBContainer *c)
    GRSV_DOUBLE_OF(_Z24pbs_cancel_sticky_submitP7MGGroupP11PBContainer);
int pbs_init(MGGroup *g) GRSV_DOUBLE_OF(_Z8pbs_initP7MGGroup);
int pbs_send(MGGroup *g, NodeNum node, PBContainer *c) GRSV_DOUBLE_OF(_Z8pbs_sendP7MGGrouptP11PBContainer);
int pbs_unget(MGGroup *g) GRSV_DOUBLE_OF(_Z9pbs_ungetP7MGGroup);
// A free function can answer for this member because it is static and so takes no hidden object
// argument.
Boolean PBPendingMessage_removeAll(NodeNum node) GRSV_DOUBLE_OF(_ZN16PBPendingMessage9removeAllEt);
} // namespace wrapped

// The layer's listener, filled as over the layer itself; the news fired above goes
// through it.
PBListener &wrapped::pbs_listener()
{
    // Built at the first call, so code that registers during static initialisation already finds
    // it; every caller shares this one object.
    static PBListener listener;
    return listener;
}

// Returns 0 without firing any news: a test that wants the layer's answer calls the matching fire
// function itself.
int wrapped::pbs_init(MGGroup *g)
{
    add("pbs_init", g);
    return 0;
}
int wrapped::pbs_create_group(MGGroup *g)
{
    add("pbs_create_group", g);
    return 0;
}
int wrapped::pbs_delete_group(MGGroup *g)
{
    add("pbs_delete_group", g);
    return 0;
}
// Of the domain's identifier only the node number is kept.
int wrapped::pbs_form_domain(MGGroup *g, const DomainId &d)
{
    add("pbs_form_domain", g, d.nodeNum);
    return 0;
}
int wrapped::pbs_cleanup_domain_IDs(const DomainId &keep)
{
    add("pbs_cleanup_domain_IDs", nullptr, keep.nodeNum);
    return 0;
}
int wrapped::pbs_cancel_sticky_submit(MGGroup *g, PBContainer *c)
{
    add("pbs_cancel_sticky_submit", g, -1, c);
    return 0;
}
int wrapped::pbs_broadcast(MGGroup *g, PBContainer *c, EPBAckFlag f, SequenceNum &seq)
{
    // Numbered as the layer numbers: the group's next sequence number.
    if (g->highWaterMark.isAbsent())
        g->highWaterMark.init();
    // The group's own mark moves, as its other readers expect: a mark at 4 becomes 5, and 5 is
    // both handed back in seq and recorded.
    ++g->highWaterMark;
    seq = g->highWaterMark;
    add("pbs_broadcast", g, -1, c, f, seq);
    return 0;
}
int wrapped::pbs_cancel_broadcast(MGGroup *g)
{
    add("pbs_cancel_broadcast", g);
    return 0;
}
// The reason is stored as the flag: node 3 with reason 2 reads "pbs_NACK_this(,node=3,flag=2)",
// the empty name before the comma being the absent group.
int wrapped::pbs_NACK_this(NodeNum node, PBContainer *c, EPBNackReasonCodes reason)
{
    add("pbs_NACK_this", nullptr, node, c, static_cast<int>(reason));
    return 0;
}
int wrapped::pbs_send(MGGroup *g, NodeNum node, PBContainer *c)
{
    add("pbs_send", g, node, c);
    return 0;
}
int wrapped::pbs_submit(MGGroup *g, PBContainer *c)
{
    add("pbs_submit", g, -1, c);
    return 0;
}
// The resubmit argument is stored as the flag, so a negative one would not show in the text.
int wrapped::pbs_sticky_submit(MGGroup *g, PBContainer *c, int resubmit)
{
    add("pbs_sticky_submit", g, -1, c, resubmit);
    return 0;
}
int wrapped::pbs_unget(MGGroup *g)
{
    add("pbs_unget", g);
    return 0;
}
// The entry is read for its number, so unlike a container it must not be null.
int wrapped::pbs_new_node(MGGroup *g, MGNodeInfo *n)
{
    add("pbs_new_node", g, n->nodeNum);
    return 0;
}
int wrapped::pbs_node_down(MGGroup *g, MGNodeInfo *n)
{
    add("pbs_node_down", g, n->nodeNum);
    return 0;
}
int wrapped::pbs_node_undown(MGGroup *g, MGNodeInfo *n)
{
    add("pbs_node_undown", g, n->nodeNum);
    return 0;
}
int wrapped::pbs_recovered(MGGroup *g)
{
    add("pbs_recovered", g);
    return 0;
}
int wrapped::pbs_recovered__NOT(MGGroup *g)
{
    add("pbs_recovered__NOT", g);
    return 0;
}
int wrapped::pbs_reinit()
{
    add("pbs_reinit", nullptr);
    return 0;
}
int wrapped::pbs_join_domain(MGGroup *g, PBContainer *c)
{
    add("pbs_join_domain", g, -1, c);
    return 0;
}
// The new identifier's node goes in as the node and the old one's as the flag: from node 3 to node
// 7 reads "pbs_new_domain_ID(,node=7,flag=3)".
int wrapped::pbs_new_domain_ID(const NodeId &oldId, const NodeId &newId, PBContainer *c)
{
    add("pbs_new_domain_ID", nullptr, newId.nodeNum, c, oldId.nodeNum);
    return 0;
}
void wrapped::pbs_status()
{
    add("pbs_status", nullptr);
}
// The argument is left unwritten and the call is not recorded.
int wrapped::grsv_prm_sec_status(long *)
{
    return 0; // the double signs nothing
}
// The runtime's report slots of the layer, filled with the double's status and signing.
void wrapped::pbs_register_reports()
{
    // Inside this namespace the two names below mean the double's own functions, so the slots
    // reach them without the linker's renaming.
    GRSVReports &r = grsv_reports();
    r.broadcastStatus = pbs_status;
    r.prmSecStatus = grsv_prm_sec_status;
}
// Recorded under the member's qualified name; the answer is gkTRUE whether or not anything was
// pending for the node.
Boolean wrapped::PBPendingMessage_removeAll(NodeNum node)
{
    add("PBPendingMessage::removeAll", nullptr, node);
    return gkTRUE;
}

// The meta-group messages: builders that fill a zero-filled container field by field, and
// checks that read a received one only inside its payloadLength. Every size a check
// compares is computed in 32 bits from the message's own counts, so no count a peer sends
// can wrap onto a short payload; node numbers past the per-node tables fail there too,
// before any reader indexes with them.
#include <grsv_mg_messages.h>

#include <string.h>

#include <new>
#include <ostream>
#include <vector>

#include <grsv_trace.h>
#include <pbs.h>

using namespace MGWire;

// These asserts chain the dump record's fields: name, leader byte, two-byte sequence number, end
// of record. Widening one field without moving those after it stops the build instead of making
// builder and reader disagree.
static_assert(kRecName + kRecNameSize == kRecAmIGL);
static_assert(kRecAmIGL + 1 == kRecSeqNum && kRecSeqNum + 2 == kDumpRecord);
static_assert(kDumpCountAt + 2 == kDumpHead);

namespace {

// Low byte first, one byte at a time, so neither the host's byte order nor the address's alignment
// matters: the bytes 0x34 0x12 give 0x1234.
uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The inverse of get16. Both must change together, since the checks and views read back through
// get16 what the builders write here.
void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

const uint8_t *payload(const PBContainer *c)
{
    return c->PayloadAddr();
}

// Indexed by the numeric value of the type, so the order here must follow the enumeration, and
// kTakeOverBcastP2 must stay the highest value: typeName uses it as its bound.
const char *const kTypeNames[] = {"MGLayer::kInsertRequest", "MGLayer::kInsertBcastP1",  "MGLayer::kInsertCommit",
                                  "MGLayer::kInsertAbortMG", "MGLayer::kDeleteBcast",    "MGLayer::kDeleteRequest",
                                  "MGLayer::kDeleteDone",    "MGLayer::kGroupDumpMessage", "MGLayer::kIAmNotGL",
                                  "MGLayer::kTakeOverBcastP2"};

const char *typeName(MGLayer::EMGMessageType t)
{
    // The cast to unsigned turns a negative value into a very large one, so a single comparison
    // guards both ends of the table.
    return static_cast<unsigned>(t) <= MGLayer::kTakeOverBcastP2 ? kTypeNames[t] : "Undefined ";
}

// The group assertion that opens both builders with side effects: the name server's own
// meta group is never rebuilt while its delete runs.
void assertBuildable(MGGroup *group)
{
    // The null test must come first, as the other operands dereference the group. Outside the name
    // server's group the two delete flags are no obstacle: MGDeleteBuild has a branch of its own
    // for deleteSubmitted.
    if (group == nullptr || (group->isNSGroup() && (group->MGData.deleteSubmitted || group->MGData.awaitingDeleteDone)))
        ha_assert("NULL != group && !(group->isNSGroup() && (MY(deleteSubmitted) || MY(awaitingDeleteDone)))",
                  __FILE__, __LINE__, __DATE__);
}

// A node number the per-node tables can index; a received one past them fails the check.
bool nodeInRange(uint16_t node, const char *what)
{
    // Valid numbers run from 0 to kMAX_NODES - 1; kMAX_NODES itself is already refused.
    if (node < kMAX_NODES)
        return true;
    _traceStream << TRACE_WARNING << GRSV_HERE << what << " message failed sanity check because of node number "
                 << node << endl;
    return false;
}

// For messages whose type says everything: the payload has length 0. The header's group is not set
// here.
PBContainer *buildEmpty(MGLayer::EMGMessageType mgType, EPBMessageType pbType)
{
    PBContainer *c = MGCreateMessage(0, mgType, pbType);
    if (!sanityCheck(c))
        ha_assert("sanityCheck(container)", __FILE__, __LINE__, __DATE__);
    return c;
}

// sanityCheck has to come first, because the length and type test dereferences the container and
// its message. The meta-group type is not compared: a commit and an abort look alike here, so the
// choice of handler must come from mgMessageType.
Boolean emptyCheck(const PBContainer *c, EPBMessageType pbType)
{
    return sanityCheck(c) && MGTestMessageLengthAndType(c, 0, pbType) ? gkTRUE : gkFALSE;
}

} // namespace

// ---- the type byte ---------------------------------------------------------------------------

TraceStream &operator<<(TraceStream &ts, MGLayer::EMGMessageType t)
{
    return ts << "MGLayer::EMGMessageType(" << static_cast<int>(t) << "):" << typeName(t);
}

std::ostream &operator<<(std::ostream &os, MGLayer::EMGMessageType t)
{
    return os << "MGLayer::EMGMessageType(" << static_cast<int>(t) << "):" << typeName(t);
}

// A value that passes is also a valid index into kTypeNames.
Boolean sanityCheck(MGLayer::EMGMessageType t)
{
    return static_cast<unsigned>(t) <= MGLayer::kTakeOverBcastP2 ? gkTRUE : gkFALSE;
}

// Covers both pointers: the container here, its message buffer through the overload below. After
// gkTRUE a caller may dereference c->message. Contents and length are not looked at.
Boolean sanityCheck(const PBContainer *c)
{
    if (c == nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "PBContainer:Failed basic sanity check" << endl;
        return gkFALSE;
    }
    return sanityCheck(c->message);
}

Boolean sanityCheck(const PBMessageBuffer *b)
{
    if (b == nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "PBMessageBuffer:Failed basic sanity check" << endl;
        return gkFALSE;
    }
    return gkTRUE;
}

// The header byte is cast as it stands, so the result may lie outside the enumeration; the
// sanityCheck overload for the type tells whether it does. A null container or buffer ends in the
// assertion, not in a return value.
MGLayer::EMGMessageType mgMessageType(const PBContainer *c)
{
    if (!sanityCheck(c))
        ha_assert("sanityCheck(container)", __FILE__, __LINE__, __DATE__);
    return static_cast<MGLayer::EMGMessageType>(c->message->mgMessageHeader);
}

// Points into the message itself: a write through it changes what is sent, and the pointer is good
// only as long as the container's buffer.
uint8_t *pbMessageTypeByte(PBContainer *c)
{
    if (!sanityCheck(c))
        ha_assert("sanityCheck(container)", __FILE__, __LINE__, __DATE__);
    return &c->message->pbMessageHeader.messageType;
}

// ---- sizes -----------------------------------------------------------------------------------

uint16_t MGInsertBcastP1MessageSize(const GroupId &group, uint16_t m, uint16_t n)
{
    // Only group number 0 carries an incarnation for each new node. With m = 3 and n = 2 the lists
    // take 10 bytes after the counts, and in group 0 another 4 for the incarnations.
    const unsigned incarnations = group.groupNum == 0 ? 2u * n : 0u;
    return static_cast<uint16_t>(kP1Counts + 2u * (m + n) + incarnations);
}

uint16_t MGDeleteMessageSize(uint16_t n)
{
    return static_cast<uint16_t>(kDeleteHead + 2u * n);
}

uint16_t MGGroupDumpMessageSize(uint16_t r)
{
    // Records have a fixed size whatever the length of the name, which lets a reader reach record
    // i by multiplication alone.
    return static_cast<uint16_t>(kDumpHead + kDumpRecord * r);
}

// ---- builders --------------------------------------------------------------------------------

PBContainer *MGCreateMessage(uint16_t size, MGLayer::EMGMessageType mgType, EPBMessageType pbType)
{
    // With nothrow a failed allocation yields null instead of an exception, so it reaches the
    // trace and the assertion below. That assertion also catches a container that was made but has
    // no message buffer.
    auto *c = new (std::nothrow) PBContainer(size);
    if (c == nullptr)
        _traceStream << TRACE_WARNING << GRSV_HERE << "MGCreateMessage: failed to allocate a container" << endl;
    if (c == nullptr || c->message == nullptr)
        ha_assert("NULL != container && NULL != container->message", __FILE__, __LINE__, __DATE__);
    // The buffer comes from the heap as it is: nothing of an earlier message may leave in a
    // field this builder or the sender does not write.
    memset(c->message->pbMessageHeader.ids, 0, sizeof c->message->pbMessageHeader.ids);
    memset(c->PayloadAddr(), 0, size);
    // Two separate type fields: this one selects the kind of meta-group message, the next one is
    // what MGTestMessageLengthAndType compares on arrival.
    c->message->mgMessageHeader = mgType;
    c->message->pbMessageHeader.messageType = pbType;
    return c;
}

// In the empty messages, the pb type given here must equal the one in the matching check further
// down (here MGInsertRequestSanityCheck), or the receiver refuses the message.
PBContainer *MGInsertRequestBuild()
{
    return buildEmpty(MGLayer::kInsertRequest, kMetagroupMessage);
}

PBContainer *MGInsertCommitBuild()
{
    return buildEmpty(MGLayer::kInsertCommit, kMetagroupBroadcast);
}

PBContainer *MGInsertAbortMGBuild()
{
    return buildEmpty(MGLayer::kInsertAbortMG, kMetagroupBroadcast);
}

PBContainer *MGDeleteRequestBuild()
{
    return buildEmpty(MGLayer::kDeleteRequest, kMetagroupMessage);
}

PBContainer *MGDeleteDoneBuild()
{
    return buildEmpty(MGLayer::kDeleteDone, kMetagroupMessage);
}

PBContainer *MGIAmNotGLBuild()
{
    return buildEmpty(MGLayer::kIAmNotGL, kMetagroupMessage);
}

// Building consumes its input: insertionList is emptied and each node taken from it gets an
// MGNodeInfo in the group. A second call for the same insert would therefore list these nodes as
// old members and find no new ones.
PBContainer *MGInsertBcastP1Build(MGGroup *group)
{
    assertBuildable(group);
    // Counted before the loop over the new nodes, which lengthens this same list; taken later, m
    // would count the new nodes as old ones.
    const uint16_t m = group->numberOfMGNodeInfoElements();
    const auto n = static_cast<uint16_t>(group->insertionList.numberOfElements());
    // Only traced: a message with no new nodes is still built, and it satisfies the check.
    if (n == 0)
        _traceStream << TRACE_WEIRD << GRSV_HERE << "There are no new nodes to insert" << endl;

    PBContainer *c = MGCreateMessage(MGInsertBcastP1MessageSize(group->currentGroupToken, m, n),
                                     MGLayer::kInsertBcastP1, kMetagroupBroadcast);
    // Must precede the check at the end, which derives the expected size from the group number in
    // this header.
    c->header().setGroup(group->currentGroupToken);
    uint8_t *p = c->PayloadAddr();
    put16(p, m);
    put16(p + 2, n);

    // The old members first: the new entries below go onto the same list.
    uint8_t *const oldAt = p + kP1Counts;
    uint16_t written = 0;
    // The bound on written keeps a list longer than its own count from running into the space of
    // the new nodes.
    for (MGNodeInfo *e = group->initIterationMGNodeInfoList(); e != nullptr && written < m;
         e = group->iterateNextMGNodeInfoList())
        put16(oldAt + 2u * written++, e->nodeNum);
    group->endIterationMGNodeInfoList();
    if (written < m)
        _traceStream << TRACE_WARNING << GRSV_HERE << "MGNodeInfoList datastructure is inconsistent" << endl;

    // The three lists lie back to back. With m = 3 and n = 2 the new nodes start 6 bytes after
    // oldAt and the incarnations 10 bytes after it. Outside the name server's group incAt is the
    // end of the payload and must not be written; the size goes by group number 0 and the write by
    // isNSGroup, so the two have to agree.
    uint8_t *const newAt = oldAt + 2u * m;
    uint8_t *const incAt = newAt + 2u * n;
    const Boolean ns = group->isNSGroup();
    std::string news;
    for (uint16_t i = 0; i < n; ++i) {
        NodeId id;
        // The order in which the list hands out its nodes is the order on the wire, and
        // MGInsertBcastP1SanityCheck accepts only strictly ascending numbers there.
        if (!group->insertionList.extract(id)) {
            _traceStream << TRACE_WARNING << GRSV_HERE << "MGNodeIdList datastructure is inconsistent" << endl;
            break;
        }
        put16(newAt + 2u * i, id.nodeNum);
        if (ns)
            put16(incAt + 2u * i, id.nodeIncarnation.GetValue());
        else
            MGInsertedGroups::remove(group, id.nodeNum);
        MGCreateMGNodeInfo(group, id);
        news += " " + std::to_string(id.nodeNum);
    }

    MGInsertBcastP1SanityCheck(c);
    // The old nodes are read back from the payload, so the trace shows what the message really
    // holds; the guard saves that work when the level is off.
    if (TRACEABLE(TRACE_FYI)) {
        std::string olds;
        for (uint16_t i = 0; i < written; ++i)
            olds += " " + std::to_string(get16(oldAt + 2u * i));
        _traceStream << TRACE_FYI << GRSV_HERE << group->name << ":Built insert message. Old:" << olds.c_str()
                     << ". New:" << news.c_str() << endl;
    }
    return c;
}

// Takes the whole deletionList into one message: a leader number, a count, then the nodes. It also
// moves the group's state on: the protocol in progress is set, the group object hears of each
// node, and leaving members are marked, all before the caller has sent anything.
PBContainer *MGDeleteBuild(MGGroup *group)
{
    assertBuildable(group);
    if (!group->amIGL())
        _traceStream << TRACE_WARNING << GRSV_HERE << "I must be GL of '" << group->name
                     << "' to want to build this message" << endl;
    const auto n = static_cast<uint16_t>(group->deletionList.numberOfElements());
    PBContainer *c = MGCreateMessage(MGDeleteMessageSize(n), MGLayer::kDeleteBcast, kMetagroupBroadcast);
    uint8_t *p = c->PayloadAddr();
    // Provisional: this daemon stays named as leader unless it is leaving itself, in which case
    // the end of the function overwrites the field.
    put16(p, gMyNodeId.nodeNum);
    put16(p + 2, n);
    // The starting value for a delete; the loop raises it to kAckedDelete on the first voluntary
    // leave and does not lower it again, so one such node among several failed ones is enough.
    group->protocolInProgress = MGGroup::metagroupProtocol;

    const Boolean ns = group->isNSGroup();
    std::string gone;
    // In group 0 each node leaves every meta group only once the list is taken whole: that
    // handling must find no list to put a node of this delete back on.
    std::vector<NodeNum> crashed;
    for (uint16_t i = 0; i < n; ++i) {
        NodeNum node = 0;
        EDeleteType type = kDeleteOnFailure;
        if (!group->deletionList.extract(node, type)) {
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":MGDeletionList datastructure is inconsistent"
                         << endl;
            break;
        }
        put16(p + kDeleteHead + 2u * i, node);
        gone += " " + std::to_string(node);
        // The group object is told whether the node failed or left by itself. The name server's
        // group may have no such object, hence no trace for it.
        if (group->supData != nullptr)
            group->supData->MetaGroupDeleteDone(node);
        else if (!ns)
            _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":sGroup == 0 for non-NS group" << endl;
        if (ns) {
            crashed.push_back(node);
        } else if (type == kVoluntaryDelete) {
            group->protocolInProgress = MGGroup::kAckedDelete;
            // A voluntary leaver is only marked here and its entry stays in the list. The mark is
            // also what makes the search for a next leader below pass over it.
            MGNodeInfo *e = MGGroupsInNode::lookup(group->getGroupNum(), node, MGGroupsInNode::kOmitFailedNodes);
            if (e != nullptr)
                e->removeOnAbort = 1;
            else
                _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":node not in MGNodeInfoList" << endl;
        }
    }
    _traceStream << TRACE_FYI << GRSV_HERE << " " << group->currentGroupToken << " " << group->name << ":"
                 << gone.c_str() << endl;
    for (NodeNum node : crashed)
        MGDealWithCrashedNode(node);

    // Has to follow the loop, which sets the marks this search relies on. If leader 2 leaves a
    // group listed as 2, 5, 7 and only 2 is marked, the field becomes 5. With every member marked
    // it keeps this daemon's number.
    if (group->MGData.deleteSubmitted) {
        // The leader itself goes: name the first member that stays and is committed.
        MGNodeInfo *next = group->nodeInfoList.firstElementWithProperty(MGNodeInfoList::removeOnAbortClear);
        if (next != nullptr)
            put16(p, next->nodeNum);
        else
            _traceStream << TRACE_WEIRD << GRSV_HERE << group->name
                         << ":all nodes in the group have removeOnAbort set" << endl;
    }
    MGDeleteSanityCheck(c);
    return c;
}

// Walks the groups twice: once to count the records, because the payload is sized before it is
// filled, and once to write them. Both walks must use the same dumpable test.
PBContainer *MGGroupDumpBuild()
{
    // A record holds 16 characters and the NUL: a longer name cannot be dumped whole, and a
    // cut one would name another group.
    auto fits = [](MGGroup *g) { return strlen(g->name.getText()) < kRecNameSize; };
    auto dumpable = [&](MGGroup *g) { return g->NS_GroupIsDumpable() && fits(g); };

    int walked = 0;
    uint16_t r = 0;
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext()) {
        ++walked;
        if (dumpable(g))
            ++r;
    }
    MGGroup::endIteration();
    // A walk that meets more or fewer groups than the collection claims is traced, and the dump
    // goes on with what was counted.
    if (walked != MGGroup::numberOfGroups())
        _traceStream << TRACE_WARNING << GRSV_HERE << "The collection of MGGroups is inconsistent"
                     << " i = " << walked << " MGGroup::numberOfGroups() = " << MGGroup::numberOfGroups() << endl;

    PBContainer *c = MGCreateMessage(MGGroupDumpMessageSize(r), MGLayer::kGroupDumpMessage, kMetagroupBroadcast);
    uint8_t *p = c->PayloadAddr();
    put16(p + kDumpCountAt, r);

    _traceStream << TRACE_DEBUG << GRSV_HERE << " dumping " << r << " groups: " << endl;
    uint16_t i = 0;
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext()) {
        const Boolean gl = g->amIGL();
        // The test on i keeps the second walk inside the r records allocated, even if it meets
        // more dumpable groups than the first.
        if (!dumpable(g) || i >= r) {
            if (g->NS_GroupIsDumpable() && !fits(g))
                _traceStream << TRACE_WEIRD << GRSV_HERE << g->name
                             << ":name longer than 16 characters, left out of the group dump" << endl;
            _traceStream << TRACE_DEBUG << GRSV_HERE << " not dumping group " << g->name << " gid = "
                         << g->currentGroupToken << (gl ? " I*AM*GL" : " IamNotGL") << " seqNum = " << g->highWaterMark
                         << " outstandingLookup = " << static_cast<int>(g->MGData.outstandingLookup) << endl;
            continue;
        }
        uint8_t *rec = p + kDumpHead + kDumpRecord * i;
        put16(rec + kRecGroupId, g->currentGroupToken.groupNum);
        put16(rec + kRecGroupId + 2, g->currentGroupToken.groupIncarnation.GetValue());
        rec[kRecAmIGL] = gl ? 1 : 0;
        put16(rec + kRecSeqNum, g->highWaterMark.GetValue());
        // The copy includes the NUL, and dumpable has ensured that it fits. The rest of the field
        // stays zero from MGCreateMessage.
        memcpy(rec + kRecName, g->name.getText(), strlen(g->name.getText()) + 1);
        _traceStream << TRACE_DEBUG << GRSV_HERE << i << ": " << g->name << " gid = " << g->currentGroupToken
                     << (gl ? " I*AM*GL" : " IamNotGL") << " seqNum = " << g->highWaterMark << endl;
        ++i;
    }
    MGGroup::endIteration();
    if (i != r)
        _traceStream << TRACE_WARNING << GRSV_HERE << "The number of MGGroups to dump is inconsistent"
                     << " i = " << i << " numberOfGroupsToDump = " << r << endl;
    MGGroupDumpSanityCheck(c);
    return c;
}

// ---- checks ----------------------------------------------------------------------------------

Boolean MGTestMessageLengthAndType(const PBContainer *c, uint16_t length, EPBMessageType pbType)
{
    // The match is exact, so a payload that is too long fails just like a short one. The container
    // is dereferenced untested: callers run sanityCheck first.
    if (c->payloadLength != length) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Incorrect message length: " << c->payloadLength
                     << ". Should be: " << length << endl;
        return gkFALSE;
    }
    const uint8_t type = c->message->pbMessageHeader.messageType;
    if (type != pbType) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Incorrect MG type: " << static_cast<int>(type)
                     << ". Should be: " << pbType << endl;
        return gkFALSE;
    }
    return gkTRUE;
}

// Each step makes the next one possible: the length covers the counts before they are read, the
// counts fix the full size, and only then are the entries themselves read.
Boolean MGInsertBcastP1SanityCheck(const PBContainer *c)
{
    if (!sanityCheck(c))
        return gkFALSE;
    // This call cannot succeed, as the length is already known to be too small; it is used for its
    // trace and its gkFALSE.
    if (c->payloadLength < kP1Counts)
        return MGTestMessageLengthAndType(c, kP1Counts, kMetagroupBroadcast);
    const uint8_t *p = payload(c);
    // With m = 32768 and n = 0 the list size is 65536, which in 16 bits would be 0 and match a
    // payload of bare counts. In 32 bits it stays 65536 and is refused below.
    const uint32_t m = get16(p), n = get16(p + 2);
    const uint32_t expected = kP1Counts + 2 * (m + n) + (c->header().group().groupNum == 0 ? 2 * n : 0);
    // Counts whose size passes 16 bits match no payload (the comparison must not wrap).
    if (expected > UINT16_MAX) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Incorrect message length: " << c->payloadLength
                     << ". Should be: " << expected << endl;
        return gkFALSE;
    }
    if (!MGTestMessageLengthAndType(c, static_cast<uint16_t>(expected), kMetagroupBroadcast))
        return gkFALSE;
    // Old and new nodes adjoin, so one loop covers both lists. Incarnations are not node numbers
    // and are left out.
    for (uint32_t i = 0; i < m + n; ++i)
        if (!nodeInRange(get16(p + kP1Counts + 2 * i), "Insert P1"))
            return gkFALSE;
    const uint8_t *news = p + kP1Counts + 2 * m;
    // Starting at 1 compares each entry with the one before and lets lists of zero or one node
    // pass. Equal neighbours fail too, so 3, 5, 5 is refused and no new node can appear twice. The
    // old members need no order.
    for (uint32_t i = 1; i < n; ++i) {
        const uint16_t a = get16(news + 2 * (i - 1)), b = get16(news + 2 * i);
        if (a >= b) {
            _traceStream << TRACE_WARNING << GRSV_HERE
                         << "Insert P1 message failed sanity check because the new nodes are not sorted:" << a << ","
                         << b << endl;
            return gkFALSE;
        }
    }
    return gkTRUE;
}

Boolean MGDeleteSanityCheck(const PBContainer *c)
{
    if (!sanityCheck(c))
        return gkFALSE;
    const uint8_t *p = payload(c);
    // The first comparison must stay first: it keeps the count from being read out of a payload
    // too short to hold it. Three nodes need exactly kDeleteHead + 6 bytes.
    if (c->payloadLength < kDeleteHead || c->payloadLength != kDeleteHead + 2u * get16(p + 2)) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Delete message failed sanity check because of incorrect size"
                     << endl;
        return gkFALSE;
    }
    // Goes through the payload in 16-bit steps, so the leader at offset 0 is checked along with
    // the listed nodes; offset 2 is skipped because it holds the count.
    for (unsigned at = 0; at < c->payloadLength; at += 2)
        if (at != 2 && !nodeInRange(get16(p + at), "Delete"))
            return gkFALSE;
    return gkTRUE;
}

Boolean MGGroupDumpSanityCheck(const PBContainer *c)
{
    if (!sanityCheck(c))
        return gkFALSE;
    const uint8_t *p = payload(c);
    if (c->payloadLength < kDumpHead || c->payloadLength != kDumpHead + kDumpRecord * get16(p + kDumpCountAt)) {
        _traceStream << TRACE_WARNING << GRSV_HERE
                     << " GroupDump message failed sanity check because of incorrect size" << endl;
        return gkFALSE;
    }
    const unsigned r = get16(p + kDumpCountAt);
    // MGGroupDump::name hands out a plain C string from inside the record. A NUL within the field
    // is what keeps its readers from running into the next record or past the payload.
    for (unsigned i = 0; i < r; ++i)
        if (memchr(p + kDumpHead + kDumpRecord * i + kRecName, 0, kRecNameSize) == nullptr) {
            _traceStream << TRACE_WARNING << GRSV_HERE << " GroupDump message failed sanity check because record " << i
                         << " has no NUL in its name" << endl;
            return gkFALSE;
        }
    return gkTRUE;
}

Boolean MGInsertRequestSanityCheck(const PBContainer *c)
{
    return emptyCheck(c, kMetagroupMessage);
}

Boolean MGInsertCommitSanityCheck(const PBContainer *c)
{
    return emptyCheck(c, kMetagroupBroadcast);
}

Boolean MGInsertAbortMGSanityCheck(const PBContainer *c)
{
    return emptyCheck(c, kMetagroupBroadcast);
}

Boolean MGDeleteRequestSanityCheck(const PBContainer *c)
{
    return emptyCheck(c, kMetagroupMessage);
}

Boolean MGDeleteDoneSanityCheck(const PBContainer *c)
{
    return emptyCheck(c, kMetagroupMessage);
}

Boolean MGIAmNotGLSanityCheck(const PBContainer *c)
{
    return emptyCheck(c, kMetagroupMessage);
}

// ---- readers ---------------------------------------------------------------------------------

SequenceNum MGMyIncarnation(const PBContainer *c)
{
    if (!MGInsertBcastP1SanityCheck(c))
        ha_assert("MGInsertBcastP1SanityCheck(container)", __FILE__, __LINE__, __DATE__);
    // The view is filled by a function that repeats the check, so its counts and entries can be
    // relied on in the loop below.
    MGInsertP1View v{};
    MGReadInsertP1(c, v);
    if (c->header().group().groupNum != 0) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Should only be called on the NS metagroup" << endl;
        // Outside the name server's group the message carries no incarnations to read.
        return SequenceNum(SequenceNum::NaN);
    }
    // The position in the list of new nodes is also the position in the list of incarnations: if
    // this daemon is new node 1, it takes incarnation 1. NaN means it is not among the new nodes,
    // so callers must be ready for it.
    for (uint16_t i = 0; i < v.n; ++i)
        if (v.newNode(i) == gMyNodeId.nodeNum)
            return SequenceNum(v.incarnation(i));
    return SequenceNum(SequenceNum::NaN);
}

// The view holds only a pointer to the container and the two counts; every accessor reads the
// payload afresh, so the container must outlive the view.
uint16_t MGInsertP1View::oldNode(uint16_t i) const
{
    HA_ASSERT(i < m);
    return get16(payload(c) + kP1Counts + 2u * i);
}

uint16_t MGInsertP1View::newNode(uint16_t i) const
{
    HA_ASSERT(i < n);
    // The new nodes follow the m old ones: with m = 3, new node 1 is the fifth entry, 8 bytes
    // after the counts.
    return get16(payload(c) + kP1Counts + 2u * (m + i));
}

uint16_t MGInsertP1View::incarnation(uint16_t i) const
{
    // The group test matters as much as the index: in any other group these offsets lie past the
    // end of the payload.
    HA_ASSERT(i < n && c->header().group().groupNum == 0);
    return get16(payload(c) + kP1Counts + 2u * (m + n + i));
}

// Fills the view only after the check has passed, which is what lets the accessors test nothing
// but their index. On gkFALSE the view is left as it was and must not be read.
Boolean MGReadInsertP1(const PBContainer *c, MGInsertP1View &v)
{
    if (!MGInsertBcastP1SanityCheck(c))
        return gkFALSE;
    v.c = c;
    v.m = get16(payload(c));
    v.n = get16(payload(c) + 2);
    return gkTRUE;
}

uint16_t MGDeleteView::node(uint16_t i) const
{
    HA_ASSERT(i < n);
    return get16(payload(c) + kDeleteHead + 2u * i);
}

// Works like MGReadInsertP1. The leader it reports is the one named by MGDeleteBuild, which is not
// the sender when the sender itself is leaving.
Boolean MGReadDelete(const PBContainer *c, MGDeleteView &v)
{
    if (!MGDeleteSanityCheck(c))
        return gkFALSE;
    v.c = c;
    v.leader = get16(payload(c));
    v.n = get16(payload(c) + 2);
    return gkTRUE;
}

// Reads at fixed offsets from the start of one record, so r must point at a record of a dump that
// passed MGGroupDumpSanityCheck.
GroupId MGGroupDump::groupId() const
{
    GroupId g;
    g.groupNum = get16(r + kRecGroupId);
    g.groupIncarnation = get16(r + kRecGroupId + 2);
    return g;
}

// No copy is made: the text lives in the message and goes with it.
const char *MGGroupDump::name() const
{
    return reinterpret_cast<const char *>(r + kRecName);
}

// The builder writes 0 or 1, but any nonzero byte counts as leader here.
Boolean MGGroupDump::amIGL() const
{
    return r[kRecAmIGL] != 0 ? gkTRUE : gkFALSE;
}

SequenceNum MGGroupDump::seqNum() const
{
    return SequenceNum(get16(r + kRecSeqNum));
}

// The registry's status displays: the long status into the controller's reply through
// the start-up library's writers, everything else as trace lines, which the controller
// link routes into the reply while it answers a request and which land in the log when
// a new log file starts. Each trace display restores the stream's line level it found;
// a group name from the controller is its bytes up to its length, never a C string.
#include <grsv_supp_control.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <dae.h>

#include <grsv_catalog.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_protocol.h>
#include <grsv_announcement_protocol.h>
#include <grsv_change_attr_protocol.h>
#include <grsv_expel_protocol.h>
#include <grsv_failure_protocol.h>
#include <grsv_join_protocol.h>
#include <grsv_leave_protocol.h>
#include <grsv_reflection_protocol.h>
#include <grsv_state_protocol.h>
#include <grsv_subscribe_protocol.h>
#include <grsv_supp_message.h>
#include <grsv_supp_names.h>
#include <grsv_supp_notice.h>
#include <grsv_supp_socket.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <grsv_vote.h>
#include <pbs_container.h>

namespace {

// Builds status text from the client table (suppArray) and the group table (groupArray). The two
// long status methods write through dae_inform_printf and dae_inform_puts, while the others write
// to _traceStream. A display that accepts a group name first asks RequestedGroup whether a name
// was given, then shows that one group or walks the slots. The walks pass over null slots, since a
// removed entry leaves a gap below the highest used slot. The object count display reads no table:
// it prints counters that the classes keep about themselves.
const char *const kSeparator = "--------------------------------------------------\n";

// A catalog text formatted with its arguments, whatever its length.
std::string catalog(int number, ...)
{
    // The arguments after the number must match the conversions of this catalog text in count and
    // type. The format is only found at run time, so the compiler cannot check a caller that
    // passes, say, a std::string where the text has %s.
    const char *format = getmsg_gr_sv_grsvd(number);
    va_list ap;
    va_start(ap, number);
    // The first vsnprintf uses up ap, so the second pass needs its own copy, taken before ap is
    // read. Formatting twice from ap would be undefined.
    va_list again;
    va_copy(again, ap);
    // With a null buffer of size 0 nothing is written; the result is the length the text needs,
    // without its terminator.
    const int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out;
    // An empty text gives 0 and a formatting error a negative number; both return an empty string,
    // so callers can use c_str() without a check.
    if (n > 0) {
        // Room for the terminator that vsnprintf insists on writing, cut off again afterwards. A
        // text of 5 characters is written into 6 bytes and the string shrinks back to 5. Without
        // the extra byte the last character would be lost.
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    // Outside the if, because the copy has to be ended on the empty path too.
    va_end(again);
    return out;
}

// Writes at level 16 and gives the stream back the line level it had.
class AtFyi {
public:
    explicit AtFyi(TraceStream &ts) : ts(ts)
    {
        // The level has to be read before the next line changes it, or the destructor would put
        // back TRACE_FYI instead of what the caller had.
        ts >> saved;
        ts << TRACE_FYI << GRSV_HERE;
    }
    // Runs on the early returns of the displays as well as at their end, so no path has to restore
    // the level by hand.
    ~AtFyi() { ts << saved; }
    // A copy would restore the level a second time, at whatever moment it happened to be
    // destroyed.
    AtFyi(const AtFyi &) = delete;
    AtFyi &operator=(const AtFyi &) = delete;

private:
    // A reference, not an owner: the stream must outlive the guard.
    TraceStream &ts;
    TraceLevel saved;
};

// "%d(%s) " for every client in slot order, the reply flushed after every sixth entry
// (a line break there only where asked), then the line's end.
void list_clients(SSupplicant *const *clients, int slots, bool breakLines)
{
    // Counts the clients printed, not the slots visited, so empty slots do not disturb the
    // grouping by six.
    int listed = 0;
    for (int i = 0; i < slots; ++i) {
        if (clients[i] == nullptr)
            continue;
        dae_inform_printf("%d(%s) ", static_cast<int>(clients[i]->GetPid()), clients[i]->GetSuppProgName());
        if (++listed % 6 == 0) {
            // The closing line end after the loop comes whatever the count. With breaks on, 7
            // clients give a line of six and a line of one, while exactly 6 give their line
            // followed by an empty one. With breaks off they stay on a single line.
            if (breakLines)
                dae_inform_puts("\n");
            dae_inform_flush();
        }
    }
    dae_inform_puts("\n");
}

const char *yes_no(Boolean b)
{
    return b ? "yes" : "no";
}

// Writes the leader's node number into the current trace line without ending it; callers add more
// text after it. A negative number means no leader is known and selects a text that takes no
// argument.
void write_leader(TraceStream &ts, const SGroup &group)
{
    const int gl = group.GetGLNodeNumber();
    // Both arms yield a std::string, and the temporary lives until the end of the statement, so
    // the pointer from c_str() stays valid while the stream reads it.
    ts << (gl < 0 ? std::string(getmsg_gr_sv_grsvd(21)) : catalog(20, gl)).c_str();
}

void write_canonical_leader(TraceStream &ts, const SGroup &group)
{
    const int gl = group.GetGLNodeNumber();
    if (gl < 0)
        ts << " GL Node: unknown";
    else
        ts << " GL Node: " << gl << " (I am " << (group.AmIGroupLeader() ? "GL" : "not GL") << ")";
    ts << endl;
}

// A pair of construction and destruction counters after its label.
void write_counts(TraceStream &ts, const char *label, long constructed, long destructed, const char *ending)
{
    // The label has to end with the opening bracket and the ending has to begin with the closing
    // one. Label " Joins [" with 12 and 10 and the ending "]" gives " Joins [12]/[10]", which
    // means two objects are alive.
    ts << label << constructed << "]/[" << destructed << ending;
}

} // namespace

// The requested name as the display echoes it: its bytes up to the first zero byte or
// its length, whichever comes first.
static std::string requested_text(const void *name, int length)
{
    const char *bytes = static_cast<const char *>(name);
    // The bound keeps the scan inside the buffer when there is no zero byte: 8 bytes holding "web"
    // and five zeros give "web", 4 bytes "webs" give all four. The length must not be negative, as
    // the cast would turn it into a huge bound; callers come here after RequestedGroup has set
    // named, which means at least 2.
    return std::string(bytes, strnlen(bytes, static_cast<size_t>(length)));
}

// Null has two meanings here, and *named tells them apart: false means that no usable name came
// and the caller should list the groups, true means that a name came but no group has it. A null
// pointer or a length below 2 counts as no name.
SGroup *SSuppControl::RequestedGroup(const void *name, int length, bool *named)
{
    *named = name != nullptr && length >= 2;
    if (!*named)
        return nullptr;
    // The lookup uses the full length given, zero bytes included, whereas requested_text stops at
    // the first zero for printing.
    const SGroupName wanted(static_cast<const char *>(name), static_cast<unsigned>(length));
    return FindGroup(wanted);
}

// Writes the group count heading before the lookup, so the reply carries it even when the named
// group does not exist.
SGroup *SSuppControl::HeadedLookup(const void *name, int length, bool *named)
{
    WriteGrData(_traceStream);
    _traceStream << endl;
    return RequestedGroup(name, length, named);
}

void SSuppControl::LongStatus()
{
    // Message 12 and the list are for at least one client; with none, message 11 is the whole
    // reply.
    if (connectedCount <= 0) {
        dae_inform_puts(getmsg_gr_sv_grsvd(11));
        return;
    }
    dae_inform_printf(getmsg_gr_sv_grsvd(12), connectedCount);
    list_clients(suppArray, suppArraySlots, true);
}

// The same facts as LongStatus in fixed English, independent of the catalog. The count line comes
// even for 0 clients, the PID line only when there are some, and that list is never broken.
void SSuppControl::CanonicalLongStatus()
{
    dae_inform_printf("Number of local clients: %d\n", connectedCount);
    if (connectedCount <= 0)
        return;
    dae_inform_puts("PIDs: ");
    list_clients(suppArray, suppArraySlots, false);
}

void SSuppControl::DisplaySupplicantRequest(short _long)
{
    // Declared first, so that it is destroyed last and the level goes back after the final line is
    // written.
    AtFyi fyi(_traceStream);
    WriteClData(_traceStream);
    _traceStream << endl;
    for (SSuppHash i = 0; i < suppArraySlots; ++i) {
        SSupplicant *client = suppArray[i];
        if (client == nullptr)
            continue;
        // Exactly 1 asks for the full data; any other value gives one identification line per
        // client.
        if (_long == 1) {
            // The level is set again for each client, since the calls in the loop work on the same
            // stream and take a level of their own.
            _traceStream << TRACE_FYI << kSeparator;
            client->WriteDataLevel(_traceStream, TRACE_FYI);
        } else {
            client->WriteIdLevel(_traceStream, TRACE_FYI);
            _traceStream << endl;
        }
    }
}

void SSuppControl::DisplayGroupsRequest(short _long, const void *name, int length)
{
    AtFyi fyi(_traceStream);
    bool named = false;
    SGroup *found = HeadedLookup(name, length, &named);
    if (named) {
        // For a named group the summary form does not exist: a _long of 2 falls through to the
        // short line.
        if (found == nullptr) {
            _traceStream << "No data found for group named: " << requested_text(name, length).c_str() << endl;
        } else if (_long == 1) {
            found->WriteData(_traceStream);
            _traceStream << endl;
        } else {
            found->WriteName(_traceStream);
            _traceStream << " ";
            found->WriteGroupState(_traceStream);
            found->WriteMembersCondensed(_traceStream, 9);
            _traceStream << endl;
        }
        return;
    }
    // The table needs both conditions. With _long 2, 50 groups give one row each, while 49 get the
    // same short lines as a _long of 0.
    const bool summary = _long == 2 && numberGroups >= 50;
    // One trace line per row: many groups in one line would overflow the stream's line
    // buffer, which stops the daemon. The reply's text is the same.
    if (summary)
        _traceStream << "\nMember summary.  Group [slot/name/Inserted?/Primed?/source?/target?/counts[providers/local "
                        "providers/local subscribers]]"
                     << endl;
    // highestGroupSlot is an index, not a count, so the comparison includes it. Stopping at
    // numberGroups instead would miss groups that sit above a gap.
    for (SGroupHash slot = 0; slot <= highestGroupSlot; ++slot) {
        SGroup *group = groupArray[slot];
        if (group == nullptr)
            continue;
        if (summary) {
            // A row for slot 4 with 3 providers, 1 of them local, and no local subscribers ends in
            // "/[3/1/0]]". The outer bracket opened here is closed by the last one of the row,
            // matching the heading.
            _traceStream << "[" << slot << "/";
            group->WriteName(_traceStream);
            _traceStream << "/" << yes_no(group->AreWeInserted()) << "/" << yes_no(group->AreWePrimed()) << "/"
                         << yes_no(group->MeBeSourceGroup()) << "/" << yes_no(group->MeBeTargetGroup()) << "/["
                         << group->NumProviders() << "/" << group->NumLocalProviders() << "/"
                         << group->NumLocalSubscribers() << "]]" << endl;
            continue;
        }
        _traceStream << "Group slot # [" << slot << "] ";
        if (_long == 1) {
            _traceStream << kSeparator;
            group->WriteData(_traceStream);
            _traceStream << endl;
        } else {
            group->WriteName(_traceStream);
            _traceStream << " source[" << yes_no(group->MeBeSourceGroup()) << "]"
                         << " target[" << yes_no(group->MeBeTargetGroup()) << "] ";
            group->WriteGroupState(_traceStream);
            group->WriteMembersCondensed(_traceStream, 9);
            _traceStream << endl;
        }
    }
    // The rows' own line ends stand for the one the table's single line had.
    if (summary)
        _traceStream << endl;
    // Closes the reply with an empty line in the three listing forms; the named paths have
    // returned before this.
    _traceStream << endl;
}

void SSuppControl::DisplayVotingRequest(short _long, const void *name, int length)
{
    // This guard also covers the return for an unknown group below.
    AtFyi fyi(_traceStream);
    bool named = false;
    SGroup *found = HeadedLookup(name, length, &named);
    if (named) {
        // Taken after named is known to be true, which is what makes the length fit for
        // requested_text.
        const std::string text = requested_text(name, length);
        if (found == nullptr) {
            _traceStream << catalog(15, text.c_str()).c_str() << endl;
            return;
        }
        // Name, leader and the closing text 17 form one trace line; neither the catalog texts
        // written here nor write_leader ends it with endl.
        _traceStream << catalog(19, text.c_str()).c_str();
        write_leader(_traceStream, *found);
        _traceStream << getmsg_gr_sv_grsvd(17) << endl;
        // _long is passed on as it came: how much detail it stands for is decided by the group.
        found->WriteVotingData(_long, _traceStream);
        _traceStream << endl;
        return;
    }
    for (SGroupHash slot = 0; slot <= highestGroupSlot; ++slot) {
        SGroup *group = groupArray[slot];
        if (group == nullptr)
            continue;
        // Same line as for a named group, with the slot in front, since a listing has no request
        // to identify the group by.
        _traceStream << catalog(18, slot).c_str() << catalog(19, group->Name().c_str()).c_str();
        write_leader(_traceStream, *group);
        _traceStream << getmsg_gr_sv_grsvd(17) << endl;
        group->WriteVotingData(_long, _traceStream);
        _traceStream << kSeparator << endl;
    }
}

void SSuppControl::DisplayCanonicalVotingRequest(short _long, const void *name, int length)
{
    AtFyi fyi(_traceStream);
    // This display has its own heading, so it calls RequestedGroup directly; HeadedLookup would
    // add the catalog heading as well.
    _traceStream << "Number of groups: " << numberGroups << endl;
    bool named = false;
    SGroup *found = RequestedGroup(name, length, &named);
    if (named) {
        const std::string text = requested_text(name, length);
        if (found == nullptr) {
            _traceStream << "No data found for group: " << text.c_str() << endl;
            return;
        }
        _traceStream << "Group Name: " << text.c_str() << endl;
        write_canonical_leader(_traceStream, *found);
        // The group writes its votes in the canonical form here, so the body matches the fixed
        // labels above it.
        found->WriteCanonicalVotingData(_long, _traceStream);
        _traceStream << endl;
        return;
    }
    for (SGroupHash slot = 0; slot <= highestGroupSlot; ++slot) {
        SGroup *group = groupArray[slot];
        if (group == nullptr)
            continue;
        _traceStream << "Group Slot #: " << slot << endl;
        _traceStream << "Group Name: " << group->Name().c_str() << endl;
        write_canonical_leader(_traceStream, *group);
        group->WriteCanonicalVotingData(_long, _traceStream);
        _traceStream << kSeparator << endl;
    }
}

// write_counts takes its counters as long. On a target with a 32-bit long the build stops here,
// before a count could wrap.
static_assert(sizeof(long) == 8, "the object counters are 64-bit");

void SSuppControl::DisplayObjectCounts()
{
    AtFyi fyi(_traceStream);
    TraceStream &ts = _traceStream;
    // A "\n" inside a text keeps the following rows in the same trace line; endl finishes that
    // line. A new row has to choose one of the two, because the stream's line buffer is limited.
    ts << "Client protocols ([constructed]/[destructed]):\n";
    write_counts(ts, "Virtual protocols (SVProtocol) ...... [", SVProtocol::numberOfSVProtocolsConstructed,
                 SVProtocol::numberOfSVProtocolsDestructed, "]\n");
    write_counts(ts, " Joins (SJoinProtocol) .............. [", SJoinProtocol::numberOfSJoinProtocolsConstructed,
                 SJoinProtocol::numberOfSJoinProtocolsDestructed, "]\n");
    write_counts(ts, " Failures (SFailureProtocol) ........ [",
                 SFailureProtocol::numberOfSFailureProtocolsConstructed,
                 SFailureProtocol::numberOfSFailureProtocolsDestructed, "]\n");
    write_counts(ts, " State changes (SStateProtocol) ..... [", SStateProtocol::numberOfSStateProtocolsConstructed,
                 SStateProtocol::numberOfSStateProtocolsDestructed, "]\n");
    write_counts(ts, " Provider bcast msg (SPBMProtocol) .. [", SPBMProtocol::numberOfSPBMProtocolsConstructed,
                 SPBMProtocol::numberOfSPBMProtocolsDestructed, "]\n");
    write_counts(ts, " Voluntary leaves (SLeaveProtocol) .. [", SLeaveProtocol::numberOfSLeaveProtocolsConstructed,
                 SLeaveProtocol::numberOfSLeaveProtocolsDestructed, "]\n");
    write_counts(ts, " Expels (SExpelProtocol) ............ [", SExpelProtocol::numberOfSExpelProtocolsConstructed,
                 SExpelProtocol::numberOfSExpelProtocolsDestructed, "]\n");
    write_counts(ts, " Change Attributes (SChangeAttrProtocol) [",
                 SChangeAttrProtocol::numberOfSChangeAttrProtocolsConstructed,
                 SChangeAttrProtocol::numberOfSChangeAttrProtocolsDestructed, "]\n");
    write_counts(ts, " Reflection (SReflectionProtocol) ... [",
                 SReflectionProtocol::numberOfSReflectionProtocolsConstructed,
                 SReflectionProtocol::numberOfSReflectionProtocolsDestructed, "]\n");
    write_counts(ts, " Subscription (SSubscribeProtocol) .. [",
                 SSubscribeProtocol::numberOfSSubscribeProtocolsConstructed,
                 SSubscribeProtocol::numberOfSSubscribeProtocolsDestructed, "]");
    // Ends the first block of rows. From here on some rows are closed one by one, which is why
    // their ending is "]" without a line break.
    ts << endl;
    write_counts(ts, " Announcement (SAnnouncementProtocol) [",
                 SAnnouncementProtocol::numberOfSAnnouncementProtocolsConstructed,
                 SAnnouncementProtocol::numberOfSAnnouncementProtocolsDestructed, "]");
    ts << endl;
    ts << "Other client layer objects ([constructed]/[destructed]):\n";
    write_counts(ts, "Group attributes (SGroupAttributes) . [", numberOfAttributesConstructed,
                 numberOfAttributesDestructed, "]\n");
    write_counts(ts, "Client \"Names\" (STSuppNames) ........ [", numberOfSTSuppNamesConstructed,
                 numberOfSTSuppNamesDestructed, "]\n");
    write_counts(ts, " State values (SStateValue) ......... [", numberOfStateValuesConstructed,
                 numberOfStateValuesDestructed, "]\n");
    write_counts(ts, " Provider msgs (SProviderMessage) ... [", numberOfProvMsgsConstructed,
                 numberOfProvMsgsDestructed, "]\n");
    write_counts(ts, " Group names (SGroupName) ........... [", numberOfGroupNamesConstructed,
                 numberOfGroupNamesDestructed, "]\n");
    write_counts(ts, " Member names (SMemberName) ......... [", numberOfMemberNamesConstructed,
                 numberOfMemberNamesDestructed, "]");
    ts << endl;
    write_counts(ts, "Messages from clients (SSuppMessage)  [", numberOfSSuppMessagesConstructed,
                 numberOfSSuppMessagesDestructed, "]");
    ts << endl;
    write_counts(ts, "Client Msg containers (SSuppContainer)[", numberOfSSuppContainersConstructed,
                 numberOfSSuppContainersDestructed, "]");
    ts << endl;
    write_counts(ts, "Client Notifications (SSuppNotice) .. [", numberOfSSuppNoticesConstructed,
                 numberOfSSuppNoticesDestructed, "]");
    ts << endl;
    write_counts(ts, "Client votes (SVote) ................ [", SVote::numberOfSVotesConstructed,
                 SVote::numberOfSVotesDestructed, "]");
    ts << endl;
    write_counts(ts, "Messages from daemons (SDaemonMessage)[", SDaemonMessage::numberOfSDaemonMessagesConstructed,
                 SDaemonMessage::numberOfSDaemonMessagesDestructed, "]");
    ts << endl;
    ts << "PBS Containers ([constructed]/[destructed]):\n";
    write_counts(ts, "PB Containers (PBContainer) ......... [", PBContainer::numberOfPBContainersConstructed,
                 PBContainer::numberOfPBContainersDestructed, "]");
    ts << endl;
}

void SSuppControl::DisplayGroupMemberships()
{
    // Every slot up to the highest used: groups above a removed one are shown too.
    for (SGroupHash slot = 0; slot <= highestGroupSlot; ++slot) {
        SGroup *group = groupArray[slot];
        // A group that has subscribers but no providers is left out, as there would be no members
        // to list.
        if (group == nullptr || group->NumProviders() == 0)
            continue;
        // The level is stated anew for each group's line, with TRACE_LONGLOG added. The leader is
        // printed as the raw number, so an unknown one shows as a negative value, not as a text.
        _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "Group[" << group->Name().c_str()
                     << ",GL=" << group->GetGLNodeNumber() << "] has " << group->NumProviders()
                     << " providers, Current members are:";
        group->WriteGroupMembersShortened(_traceStream);
        _traceStream << endl;
    }
}

TraceStream &SSuppControl::WriteGrData(TraceStream &ts)
{
    // Does not end the line; HeadedLookup does that. The stream is returned so that the call can
    // be chained.
    ts << catalog(16, numberGroups).c_str();
    return ts;
}

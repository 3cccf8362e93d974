// Adapter membership groups and the topology daemon. The subscriptions of one group sit
// in an array that only grows; removals leave null slots, closed by the compaction at
// the start of the next re-evaluation, so indices from MyEvent stay valid between
// updates. Instance numbers for alias data come from a table of 128 buckets by node
// number, each node entry chaining its live incarnations: a look-up walks one bucket's
// nodes and one node's incarnations. An event's adapters are collected before the group
// hears of any, and only as many as the event names.
#include <pm_adapt_mbr.h>

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <grsv_group_adapt_mbr.h>

#include <grsv_topology_client.h>

namespace {

// The most adapters one event can name.
constexpr int HB_MAX_ADAPTERS = 32784;

// An adapter's interface name (the library copies up to 8 characters and a NUL).
struct IfName {
    char text[17] = "";
};

// The text in out counts only when the result is Hb_Success, so callers test the code before they
// match or trace the name.
Hb_Rc adapter_type(uint16_t adapter, IfName &out)
{
    return hb_get_adapter_type_by_number(adapter, out.text);
}

// Writes at the level the stream already holds, so the caller has to send its trace level first.
// The text in gone stands in when there is no group.
void group_name(TraceStream &ts, SGroupAdaptMbr *group, const char *gone)
{
    if (group != nullptr)
        group->WriteName(ts, ts.GetCurrentTraceLevel());
    else
        ts << gone;
}

} // namespace

// ---- helpers of the file -------------------------------------------------------------------------

unsigned obtainInterfaceInstance(const char *name)
{
    // A null name gives 0, the same answer as a name without a digit, so the result alone cannot
    // tell these from an interface numbered 0.
    if (name == nullptr)
        return 0;
    const char *p = name;
    // The cast to unsigned char keeps isdigit defined for characters with the high bit set.
    while (*p != '\0' && !isdigit(static_cast<unsigned char>(*p)))
        ++p;
    unsigned long v = 0;
    // Reading stops at the first character that is not a digit, so "eth1.5" gives 1 and "en12"
    // goes 1, then 12.
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        // A longer number is held at the largest 32-bit value instead of wrapping round to a small
        // one. GetInstanceNumber then sees it as too large and does not mistake it for a real
        // instance.
        if (v > 0xFFFFFFFFul)
            return 0xFFFFFFFFu;
    }
    return static_cast<unsigned>(v);
}

// A plain, case-sensitive prefix test: "en" accepts "en0" and "ent1" alike. A list whose first
// entry is empty matches nothing, and a null name matches nothing either.
Boolean IsAdapterTypeMatching(const String *list, const char *name)
{
    if (name == nullptr)
        return gkFALSE;
    // Stopping at the first empty entry relies on buildAdapterTypeList filling the list from the
    // front without gaps.
    for (int i = 0; i < 10 && list[i].getLength() > 0; ++i)
        if (strncmp(name, list[i].getText(), static_cast<size_t>(list[i].getLength())) == 0)
            return gkTRUE;
    return gkFALSE;
}

// The list must have room for ten strings. Pieces after the tenth are dropped, and the text is
// taken as it stands, so a blank next to a ";" becomes part of the prefix.
void buildAdapterTypeList(String *list, const char *text)
{
    // All ten entries are cleared first, because the unused tail is what ends the scan in
    // IsAdapterTypeMatching.
    for (int i = 0; i < 10; ++i)
        list[i] = "";
    if (text == nullptr)
        return;
    int n = 0;
    for (const char *p = text; *p != '\0' && n < 10;) {
        const char *end = strchr(p, ';');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        // n moves on only for a piece that holds text, so "en;;eth" fills entries 0 and 1 and
        // leaves no gap between them.
        if (len > 0)
            list[n++] = std::string(p, len).c_str();
        if (end == nullptr)
            break;
        p = end + 1;
    }
}

// ---- addresses --------------------------------------------------------------------------------------

PMIPAddr::PMIPAddr(const uint32_t *words, unsigned n) : myIPAddress{0, 0, 0, 0}, myIPAddressSize(n)
{
    // The object holds four words at most. Words past n stay zero from the initializer, and the
    // comparison below depends on that.
    HA_ASSERT(n <= 4);
    for (unsigned i = 0; i < n; ++i)
        myIPAddress[i] = words[i];
}

// Compares all four words, whatever the size of either address. This works because unused words
// are zero; the size itself takes no part in the result.
Boolean PMIPAddr::operator==(const PMIPAddr &o) const
{
    return memcmp(myIPAddress, o.myIPAddress, sizeof myIPAddress) == 0 ? gkTRUE : gkFALSE;
}

// Copies the used words and fills the rest of the buffer with zeros. The result is the whole
// buffer length and not the bytes of the address: a one-word address in a 16-byte buffer gives 4
// address bytes, 12 zero bytes and the result 16.
int PMIPAddr::Flatten(char *buffer, int length) const
{
    if (!(length >= static_cast<int>(myIPAddressSize * sizeof(int))))
        ha_assert("_len >= (int)(myIPAddressSize * sizeof(int))", __FILE__, __LINE__, __DATE__);
    memset(buffer, 0, static_cast<size_t>(length));
    memcpy(buffer, myIPAddress, myIPAddressSize * sizeof(uint32_t));
    return length;
}

TraceStream &operator<<(TraceStream &ts, const PMIPAddr &a)
{
    // A single word is printed as a dotted IPv4 address. inet_ntop reads the bytes as they lie in
    // memory, so the word must be in network byte order.
    if (a.SizeInWords() == 1) {
        char text[INET_ADDRSTRLEN] = "";
        const uint32_t w = a.Word(0);
        inet_ntop(AF_INET, &w, text, sizeof text);
        return ts << "(" << text << ")";
    }
    ts << "(";
    // Any other size prints all four words, unused ones as zero. The cast to a pointer picks the
    // stream's pointer form instead of its integer form.
    for (unsigned i = 0; i < 4; ++i)
        ts << reinterpret_cast<const void *>(static_cast<uintptr_t>(a.Word(i))) << "/";
    return ts << ")";
}

// ---- the object ----------------------------------------------------------------------------------------

struct PMAdaptMbr::Collected {
    // One adapter has the same index in each of these vectors. addresses is the exception: it is
    // filled only for a group that wants alias data and is otherwise empty, so it must not be
    // indexed without testing aliases.
    std::vector<uint16_t> nodes, instances;
    std::vector<int> reasons;
    std::vector<PMIPAddr *> addresses;
    int count() const { return static_cast<int>(nodes.size()); }
};

// The order in the body matters: the slot array, the group type and the prefix list must be ready
// before ReEvaluateConfiguration, which uses them all. The group is told last, when the outcome is
// known.
PMAdaptMbr::PMAdaptMbr(SGroupAdaptMbr *group, SGroupAdaptNumber number, SGroupName *name)
    : GSTopObject("PMAdaptMbr"), mySuppGroup(group), networkNum(number), adaptArrayIndex(-1), adaptSubCounter(0),
      isAdapterSpecific(gkFALSE), hbNetCount(0), pmAdaptSubSlots(0), pmAdaptSubHigh(0), pmAdaptSubEntries(nullptr),
      compressedSubArray(0), compressMoved(0), valid(gkFALSE), isAllAdaptGroup(gkFALSE), nodeHash(nullptr)
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::PMAdaptMbr");
    if (name != nullptr)
        networkName = *name;
    isAllAdaptGroup = networkName == "allAdapterMembership";
    // The index is kept so that the destructor can give the same slot back.
    adaptArrayIndex = PMStoreAdaptMbr(this);
    pmAdaptSubSlots = 17;
    pmAdaptSubEntries = new PMAdaptSubEntry *[static_cast<size_t>(pmAdaptSubSlots)]();
    // number indexes the static tables of SGroupAdaptMbr below, so it has to be in range before
    // the first of them is read.
    HA_ASSERT(number >= 0 && number < SGroupAdaptMbr::numberOfGroups);
    networkGroupType = SGroupAdaptMbr::amGroupTypes[number];
    // The unsplit text is kept for traces only; matching goes through the split list built on the
    // next line.
    networkAdaptTypeNames = SGroupAdaptMbr::amAdaptTypes[number];
    buildAdapterTypeList(networkAdaptTypeList, SGroupAdaptMbr::amAdaptTypes[number]);
    isAdapterSpecific = SGroupAdaptMbr::amAdapterSpecific[number] ? gkTRUE : gkFALSE;

    // valid records this first evaluation. Later calls of ReEvaluateConfiguration leave it as it
    // is, even when they add or drop networks.
    valid = ReEvaluateConfiguration() > 0 ? gkTRUE : gkFALSE;
    if (mySuppGroup != nullptr)
        mySuppGroup->EstablishDelayedInsertCB(valid);
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "PMAdaptMbr constructed for ";
        group_name(_traceStream, mySuppGroup, "[Supp group gone?!?]");
        _traceStream << endl;
        WriteDataLevel(_traceStream, TRACE_DEBUG);
    }
}

// The trace comes first because WriteData walks the entries and the instance table, which are
// freed further down.
PMAdaptMbr::~PMAdaptMbr()
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::~PMAdaptMbr");
    verify_magic_number("~PMAdaptMbr", __FILE__, __LINE__);
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "PMAdaptMbr being destructed for ";
        group_name(_traceStream, mySuppGroup, "[Supp group gone.]");
        _traceStream << endl;
        WriteDataLevel(_traceStream, TRACE_DEBUG);
    }
    PMClearAdaptMbr(adaptArrayIndex);
    // Slots below pmAdaptSubHigh can be null, since RemoveDeadNetworks leaves holes until the next
    // compaction.
    for (int i = 0; i < pmAdaptSubHigh; ++i)
        if (PMAdaptSubEntry *e = pmAdaptSubEntries[i]) {
            validate_tpsv_return_code(hb_unsubscribe(e->subscriptionName.GetText()), "hb_unsubscribe()");
            delete e;
        }
    delete[] pmAdaptSubEntries;
    pmAdaptSubEntries = nullptr;
    pmAdaptSubSlots = pmAdaptSubHigh = 0;
    freeNodeHash();
}

// Frees the three levels from the inside out: the incarnations of a node, the node, then the
// bucket array. Each next pointer is read before its owner is deleted. The table is null when no
// alias instance was ever asked for.
void PMAdaptMbr::freeNodeHash()
{
    if (nodeHash == nullptr)
        return;
    for (int b = 0; b < nodeHashSlots; ++b)
        for (PMAdaptNodeHash *n = nodeHash[b]; n != nullptr;) {
            for (PMAdaptIncarHash *i = n->nextIncarnation; i != nullptr;) {
                PMAdaptIncarHash *next = i->nextIncarnation;
                delete i;
                i = next;
            }
            PMAdaptNodeHash *next = n->nextNode;
            delete n;
            n = next;
        }
    delete[] nodeHash;
    nodeHash = nullptr;
}

// The bound is the number of slots and not pmAdaptSubHigh. The slots above the high mark are null,
// so an index there gives null as well.
const PMAdaptSubEntry *PMAdaptMbr::Entry(int index) const
{
    return index >= 0 && index < pmAdaptSubSlots ? pmAdaptSubEntries[index] : nullptr;
}

void PMAdaptMbr::SubscriptionName(char out[kMaxSubscriptionName + 1], const char *group, const char *type,
                                  unsigned number, unsigned counter)
{
    // Two 32-bit numbers make a suffix of at most 22 characters, which fits the buffer and still
    // leaves at least 9 for the rest of the name.
    char suffix[32];
    snprintf(suffix, sizeof suffix, "_%u_%u", number, counter);
    const size_t room = kMaxSubscriptionName - strlen(suffix); // for group, "_" and type
    std::string g = group != nullptr ? group : "", t = type != nullptr ? type : "";
    // Number 3 and counter 12 give "_3_12", 5 characters, which leaves room for 26. A 20-character
    // group and a 10-character type need 31, so the type is cut to 5 and the name comes to 20 + 1
    // + 5 + 5 = 31.
    if (g.size() + 1 + t.size() > room)
        t.resize(room > g.size() + 1 ? room - g.size() - 1 : 0);
    // True only when the group's name alone is too long, and then the type is already empty. With
    // room for 26, a 30-character group is cut to 25; the remaining place is for the "_" that is
    // still written.
    if (g.size() + 1 + t.size() > room)
        g.resize(room - 1);
    const std::string name = g + "_" + t + suffix; // within the limit by the cuts above
    const size_t n = std::min(name.size(), static_cast<size_t>(kMaxSubscriptionName));
    memcpy(out, name.data(), n);
    out[n] = '\0';
}

STSuppNames PMAdaptMbr::GetNetworkName(short network)
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::GetNetworkName");
    char name[64] = "";
    validate_tpsv_return_code(hb_get_network_name_by_number(network, name), "hb_get_network_name_by_number()");
    _traceStream << TRACE_DEBUG << GRSV_HERE << "hb network number [" << network << "] and name [" << name << "]"
                 << endl;
    return STSuppNames(name);
}

// Decides in two steps. The network type must contain the group's type, unless the network is
// mixed. Then a plain group accepts at once, while a mixed network or an adapter-specific group
// needs at least one configured adapter whose interface name has a listed prefix. isMixed is set
// on every path, also when the answer is no.
Boolean PMAdaptMbr::IsThisRightToSubscribe(short network, int *isMixed)
{
    char type[32] = "";
    validate_tpsv_return_code(hb_get_network_type_by_number(network, type), "hb_get_network_type_by_number()");
    *isMixed = strstr(type, "Geo_") != nullptr || strstr(type, "mixed") != nullptr ? gkTRUE : gkFALSE;
    // The type of a mixed network does not tell which adapters it holds, so it is not compared and
    // the adapters decide.
    if (!*isMixed && strstr(type, networkGroupType.getText()) == nullptr)
        return gkFALSE;
    if (!isAdapterSpecific && !*isMixed)
        return gkTRUE;
    Hb_Adapter_Number adapter;
    Hb_Cursor cursor;
    for (Hb_Rc rc = hb_get_first_configured_adapter_in_network(network, &adapter, &cursor); rc == Hb_Success;
         rc = hb_get_next_configured_adapter_in_network(network, &adapter, &cursor)) {
        IfName ifname;
        // An adapter whose interface name cannot be read does not speak for the network, but a
        // later one still can.
        if (adapter_type(adapter, ifname) != Hb_Success)
            continue;
        if (IsAdapterTypeMatching(networkAdaptTypeList, ifname.text)) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Network " << networkName.GetText()
                         << " subscribes netNum=" << network << " because of adapter=" << adapter
                         << " adaptType=" << ifname.text << endl;
            // One matching adapter is enough. The others of the network are sorted out per event
            // in collect.
            return gkTRUE;
        }
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Network " << networkName.GetText() << " will NOT subscribe "
                     << " adapter=" << adapter << " adaptType=" << ifname.text << endl;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Network " << networkName.GetText() << " will not subscribe "
                 << " type " << type << " netNum=" << network << endl;
    return gkFALSE;
}

// Works as mark and sweep over the entries: compaction clears the stillExists marks,
// AlreadySubscribed sets them again for configured networks, and RemoveDeadNetworks drops what
// stayed unmarked. New entries are born marked, so the sweep at the end spares them.
int PMAdaptMbr::ReEvaluateConfiguration()
{
    bool allOk = true;
    int found = 0;
    // With no entries there is nothing to close up or mark, which is the case on the call from the
    // constructor.
    if (pmAdaptSubHigh > 0)
        CompressAndMarkAdaptSubEntries();
    Hb_Network_Number network;
    Hb_Cursor cursor;
    for (Hb_Rc rc = hb_get_first_configured_network_number(&network, &cursor); rc == Hb_Success && allOk;
         rc = hb_get_next_configured_network_number(&network, &cursor)) {
        char type[32] = "";
        validate_tpsv_return_code(hb_get_network_type_by_number(network, type), "hb_get_network_type_by_number()");
        _traceStream << TRACE_DEBUG << GRSV_HERE << "hb network number [" << network << "] and type [" << type << "]"
                     << endl;
        int isMixed = gkFALSE;
        // The all-adapter group takes every configured network without looking at its type, and
        // isMixed stays false for it.
        const Boolean right = isAllAdaptGroup ? gkTRUE : IsThisRightToSubscribe(network, &isMixed);
        // Asked even when right is false, because the call also marks the entry as still existing.
        // A network already followed therefore keeps its subscription as long as its name is
        // configured, whatever the type test now says.
        const Boolean already = AlreadySubscribed(network);
        const STSuppNames netName = GetNetworkName(network);
        if (!right || already)
            continue;

        // Has to run before the entry is stored: it guarantees that the slot at pmAdaptSubHigh
        // exists. It may replace the array, so no pointer into the array may be held across it.
        CheckOrExpandAdapterArray(network);
        char name[kMaxSubscriptionName + 1];
        SubscriptionName(name, networkName.GetText(), type, static_cast<unsigned>(networkNum),
                         static_cast<unsigned>(adaptSubCounter));
        PMAdaptSubEntry *e = new PMAdaptSubEntry();
        // The entry sits in its slot from here on, but pmAdaptSubHigh moves only after a
        // successful subscription. Until then MyEvent and HandleEvent do not see it.
        pmAdaptSubEntries[pmAdaptSubHigh] = e;
        hb_empty_subscription_group(&e->hbSubscriptionGroup);
        e->hbNetNum = network;
        // Joins and deaths of this network are ignored until its first new group event has given
        // the starting set of adapters.
        e->needInitial = gkTRUE;
        e->subscriptionName = name;
        e->hbNetName = netName;
        e->stillExists = gkTRUE;
        e->isMixedNet = isMixed;
        ++hbNetCount;
        ++found;
        if (hb_add_network_to_subscription_group(&e->hbSubscriptionGroup, network) != Hb_Success) {
            _traceStream << TRACE_ERROR << TraceLabel(10, tpsv_get_ffdc_id(nullptr)) << GRSV_HERE
                         << "hb_add_network_to_subscription_group() failed, netnum [" << networkNum << "] net type ["
                         << type << "] error [" << hb_get_errno() << "]" << endl;
            allOk = false;
        }
        if (allOk) {
            if (TRACEABLE(TRACE_DEBUG))
                _traceStream << TRACE_FYI << GRSV_HERE << "Group(" << networkName.GetText() << ") is subscribing to "
                             << name << endl;
            if (hb_subscribe(name, &e->hbSubscriptionGroup, Hb_All_Events) != Hb_Success) {
                _traceStream << TRACE_ERROR << TraceLabel(10, tpsv_get_ffdc_id(nullptr)) << GRSV_HERE
                             << "hb_subscribe() failed, PMAdaptMbr name [" << name << "] error [" << hb_get_errno()
                             << "]" << endl;
                allOk = false;
            }
        }
        // Undoes the entry and both counts when either library call failed. The loop condition
        // tests allOk, so no further network is tried in this pass.
        if (!allOk) {
            delete e;
            pmAdaptSubEntries[pmAdaptSubHigh] = nullptr;
            --hbNetCount;
            --found;
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << "Successfully subscribed for " << networkName.GetText() << "."
                         << "network information:" << endl;
            WriteSubHeader(_traceStream);
            WriteSubEntry(_traceStream, pmAdaptSubHigh, e);
            ++pmAdaptSubHigh;
            // The counter goes up with each success and never down, so a network that is dropped
            // and later followed again gets a fresh subscription name.
            ++adaptSubCounter;
        }
    }
    RemoveDeadNetworks();
    return found;
}

// Compares names and not numbers, because a network can keep its name and get another number. If a
// followed network goes from number 3 to 5, its entry is kept, hbNetNum becomes 5 and no second
// subscription is made.
Boolean PMAdaptMbr::AlreadySubscribed(short network)
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::AlreadySubscribed");
    const STSuppNames name = GetNetworkName(network);
    for (int i = 0; i < pmAdaptSubHigh; ++i) {
        PMAdaptSubEntry *e = pmAdaptSubEntries[i];
        if (e == nullptr || !(e->hbNetName == name))
            continue;
        e->stillExists = gkTRUE;
        if (e->hbNetNum != network) {
            // Traced before the assignment below, so that the entry is shown with its old number.
            _traceStream << TRACE_FYI << GRSV_HERE << "Network number changed, new number is [" << network
                         << "] old entry:" << endl;
            WriteSubHeader(_traceStream);
            WriteSubEntry(_traceStream, i, e);
            e->hbNetNum = network;
        }
        return gkTRUE;
    }
    return gkFALSE;
}

// Closes the holes and keeps the order of the entries. With A, null, B, null, C, slot 1 takes B,
// slot 2 takes C, and pmAdaptSubHigh goes from 5 to 3 after two moves. Indices change here, so one
// obtained from MyEvent earlier must not be used afterwards.
void PMAdaptMbr::CompressAndMarkAdaptSubEntries()
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::CompressAndMarkAdaptSubEntries");
    int last = -1;
    for (int j = 0; j < pmAdaptSubHigh; ++j) {
        if (pmAdaptSubEntries[j] == nullptr)
            for (int k = j + 1; k < pmAdaptSubHigh; ++k)
                if (pmAdaptSubEntries[k] != nullptr) {
                    pmAdaptSubEntries[j] = pmAdaptSubEntries[k];
                    pmAdaptSubEntries[k] = nullptr;
                    ++compressMoved;
                    break;
                }
        if (pmAdaptSubEntries[j] != nullptr) {
            // Cleared here and set again by AlreadySubscribed while the configured networks are
            // read.
            pmAdaptSubEntries[j]->stillExists = gkFALSE;
            last = j;
        }
    }
    // last is the final slot in use, or -1 when all were holes, which makes the high mark 0.
    pmAdaptSubHigh = last + 1;
    ++compressedSubArray;
    _traceStream << TRACE_FYI << GRSV_HERE << "Called CompressAdaptSubEntries() " << compressedSubArray << " with "
                 << compressMoved << " total moves, new pmAdaptSubHigh " << pmAdaptSubHigh << "." << endl;
}

// Relies on the marks being up to date, so it belongs after the pass over the configured networks.
// pmAdaptSubHigh stays as it is, since the entries behind a hole keep their places.
void PMAdaptMbr::RemoveDeadNetworks()
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::RemoveDeadNetworks");
    for (int i = 0; i < pmAdaptSubHigh; ++i) {
        PMAdaptSubEntry *e = pmAdaptSubEntries[i];
        if (e == nullptr || e->stillExists)
            continue;
        // Unsubscribes before the delete, because the name is read from the entry.
        validate_tpsv_return_code(hb_unsubscribe(e->subscriptionName.GetText()), "hb_unsubscribe()");
        _traceStream << TRACE_FYI << GRSV_HERE << "Unsubscribed from dead network [" << e->subscriptionName << "]"
                     << endl;
        delete e;
        pmAdaptSubEntries[i] = nullptr;
        --hbNetCount;
    }
}

// Grows the array only when it is full. Just the pointers are copied, so the entries themselves
// stay where they are.
int PMAdaptMbr::CheckOrExpandAdapterArray(short network)
{
    if (pmAdaptSubHigh != pmAdaptSubSlots)
        return pmAdaptSubHigh;
    int size = pmAdaptSubSlots + 8;
    // A full array of 17 goes to 25. If the network number is larger than that, say 40, it goes to
    // 48 instead; the all-adapter group grows by 8 in either case.
    if (!isAllAdaptGroup && network > size)
        size = network + 8;
    // The trailing parentheses set the new slots to null, which WriteData and Entry rely on for
    // slots above the high mark.
    PMAdaptSubEntry **bigger = new PMAdaptSubEntry *[static_cast<size_t>(size)]();
    for (int i = 0; i < pmAdaptSubSlots; ++i)
        bigger[i] = pmAdaptSubEntries[i];
    delete[] pmAdaptSubEntries;
    pmAdaptSubEntries = bigger;
    pmAdaptSubSlots = size;
    return size;
}

int PMAdaptMbr::MyEvent(const char *subscriptionName)
{
    for (int i = 0; i < pmAdaptSubHigh; ++i)
        if (pmAdaptSubEntries[i] != nullptr && pmAdaptSubEntries[i]->subscriptionName == subscriptionName)
            return i;
    return -1;
}

// ---- events -------------------------------------------------------------------------------------------

void PMAdaptMbr::collect(Hb_Group *group, PMAdaptSubEntry *entry, Boolean remove, Boolean aliases, Boolean initial,
                         Collected &out)
{
    // The adapters are checked one by one only where a followed network can hold foreign ones. On
    // a network accepted by its type alone, and for the all-adapter group, none is dropped here.
    const bool filter = !isAllAdaptGroup && (isAdapterSpecific || entry->isMixedNet);
    // The reason for a death is looked up only for a group that asks for it. In other cases the
    // reason is kSuppFailureAdapterGone, also for joins, where nobody reads it.
    const bool death = remove && SGroupAdaptMbr::GroupWantsSpecialData(networkNum, SGroupAdaptMbr::SpecialDataDeath);
    Hb_Adapter_Identifier id;
    for (Hb_Rc rc = hb_get_first_adapter(group, &id); rc == Hb_Success; rc = hb_get_next_adapter(group, &id)) {
        const uint16_t adapter = id.Hb_adapter_number;
        Hb_Node_Number node = 0;
        hb_get_node_number_by_adapter_number(adapter, &node);
        if (filter) {
            IfName ifname;
            // Drops an adapter only when its name is known and does not match. If the name cannot
            // be read the adapter goes on, and GetInstanceNumber decides what it gets.
            if (adapter_type(adapter, ifname) == Hb_Success && !IsAdapterTypeMatching(networkAdaptTypeList, ifname.text)) {
                // Foreign adapters are expected on a mixed network, so only an adapter-specific
                // group traces them.
                if (isAdapterSpecific)
                    _traceStream << TRACE_FYI << GRSV_HERE << "Received adapter events for the" << " different type "
                                 << ifname.text << " from " << networkAdaptTypeNames << endl;
                continue;
            }
        }
        const uint16_t instance = GetInstanceNumber(adapter, aliases, static_cast<uint16_t>(node), &id, remove);
        // In the initial event an adapter without an instance is left out. In later events it is
        // traced and still collected, with 0xFFFF as its instance.
        if (instance == kUnknownInstance) {
            if (initial) {
                _traceStream << TRACE_ERROR << GRSV_HERE << "Received unknown adapter [" << adapter
                             << "] for PMAdaptMbr name [" << networkName.GetText() << "] from tpsv." << endl;
                continue;
            }
            _traceStream << TRACE_ERROR << TraceLabel(10, nullptr) << GRSV_HERE << "Received unknown adapter ["
                         << adapter << "] for PMAdaptMbr name [" << networkName.GetText() << "] from tpsv." << endl;
        }
        out.nodes.push_back(static_cast<uint16_t>(node));
        out.instances.push_back(instance);
        out.reasons.push_back(death && hb_has_adapter_died_because_removed(&id) == Hb_True ? kSuppFailureAdapterRemoved
                                                                                            : kSuppFailureAdapterGone);
        if (aliases) {
            Hb_IP_address address = 0;
            validate_tpsv_return_code(hb_get_adapter_address_by_number(adapter, &address),
                                      "hb_get_adapter_address_by_number()");
            // The vector holds plain pointers and frees nothing by itself, so each path after
            // collect has to pass the addresses on or delete them.
            out.addresses.push_back(new PMIPAddr(&address, 1));
        }
        // Counts collected adapters, not filtered ones. The test follows the push, so it is true
        // on the 32784th.
        if (out.count() == HB_MAX_ADAPTERS) {
            _traceStream << (initial ? TRACE_ERROR : TRACE_FYI) << (initial ? TraceLabel(10, nullptr) : TraceLabel(-2, nullptr))
                         << GRSV_HERE << "More adapters [" << out.count() << "than allowed num [" << HB_MAX_ADAPTERS
                         << "]" << endl;
            grsv_send_ffdc_and_wait(1, 3);
            ha_assert("HB_MAX_ADAPTERS > _numAdapts", __FILE__, __LINE__, __DATE__);
        }
    }
}

void PMAdaptMbr::traceAdapters(const Collected &c, Boolean aliases)
{
    _traceStream << "Adapters(instance/node)[";
    for (int i = 0; i < c.count(); ++i) {
        _traceStream << c.instances[static_cast<size_t>(i)] << "/" << c.nodes[static_cast<size_t>(i)];
        if (aliases)
            _traceStream << *c.addresses[static_cast<size_t>(i)];
        _traceStream << " ";
    }
    _traceStream << "]" << endl;
}

// Each subscription has two phases. While needInitial is set, only a new group event counts and
// its adapters are reported as joins. After that, joins and deaths are reported as they come and
// further new group events are ignored.
void PMAdaptMbr::HandleEvent(Hb_Events event, Hb_Group *group, int index)
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::HandleEvent");
    PMAdaptSubEntry *e = index >= 0 && index < pmAdaptSubHigh ? pmAdaptSubEntries[index] : nullptr;
    if (e == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "No subscription [" << index << "] for an event of group "
                     << networkName.GetText() << ": ignored." << endl;
        return;
    }
    const Boolean aliases = SGroupAdaptMbr::GroupWantsSpecialData(networkNum, SGroupAdaptMbr::SpecialDataAliases);
    _traceStream << TRACE_FYI << GRSV_HERE << "An AMEvent for group [" << e->subscriptionName << "] of type ["
                 << PMEventName(event) << "]. for ";
    group_name(_traceStream, mySuppGroup, "[Supp group gone?!?]");
    _traceStream << " networkAdaptType=" << networkAdaptTypeNames << " IsMixed=" << e->isMixedNet << endl;

    // Without the starting set a join or death has nothing to refer to. The adapters alive at that
    // time are named by the new group event still to come.
    if (e->needInitial && event != Hb_New_Group) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Need initial event for group [" << e->subscriptionName << "]."
                     << endl;
        return;
    }
    if (!(Hb_New_Group == event || Hb_Join == event || Hb_Death == event))
        ha_assert("(Hb_New_Group == _hbEvent) || (Hb_Join == _hbEvent) || (Hb_Death == _hbEvent)", __FILE__, __LINE__,
                  __DATE__);

    Collected c;
    if (e->needInitial) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Receiving initial event for group [" << e->subscriptionName << "]. "
                     << endl;
        // Cleared before the scan below, so that this subscription does not count itself as still
        // waiting.
        e->needInitial = gkFALSE;
        collect(group, e, gkFALSE, aliases, gkTRUE, c);
        // An empty start is reported to the group only when no other subscription still waits.
        // With two empty networks, the first event just leaves a trace and the second calls
        // MetaGroupInsertDone without an adapter.
        if (c.count() == 0) {
            bool more = false;
            for (int i = 0; i < pmAdaptSubHigh; ++i)
                more = more || (pmAdaptSubEntries[i] != nullptr && pmAdaptSubEntries[i]->needInitial);
            if (!more) {
                _traceStream << TRACE_FYI << GRSV_HERE << "Received initial Hb_New_Group " << " with NO adapters."
                             << endl;
                if (mySuppGroup != nullptr)
                    mySuppGroup->MetaGroupInsertDone();
            } else {
                _traceStream << TRACE_FYI << GRSV_HERE << " Need more initial Hb_New_Group" << endl;
            }
            return;
        }
        if (TRACEABLE(TRACE_FYI)) {
            _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE;
            traceAdapters(c, aliases);
        }
        report_joins(c, aliases);
        return;
    }
    // The adapters of this network were taken from its first new group event, so a repeated one is
    // not collected again.
    if (event == Hb_New_Group) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Have new_group event for group [" << e->subscriptionName
                     << "] already have initial." << endl;
        return;
    }

    const Boolean remove = event == Hb_Death ? gkTRUE : gkFALSE;
    // Runs even when the group is gone, which keeps the instance table in step with the adapters.
    collect(group, e, remove, aliases, gkFALSE, c);
    if (TRACEABLE(TRACE_FYI)) {
        _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE
                     << (remove ? "Reporting adapter deaths for network [" : "Reporting adapter joins for network [")
                     << networkName.GetText() << "], [" << c.count() << "] adapters: ";
        traceAdapters(c, aliases);
    }
    if (!remove) {
        report_joins(c, aliases);
        return;
    }
    // Nothing is reported for a group that is gone or an event whose adapters were all filtered
    // out, so the collected addresses are freed here.
    if (mySuppGroup == nullptr || c.count() == 0) {
        for (PMIPAddr *a : c.addresses)
            delete a;
        return;
    }
    // Deaths go to the group in one call, unlike joins. The arrays belong to the local vectors and
    // are valid only during the call; the address array is null when the group wants no alias
    // data.
    mySuppGroup->AdaptersFailed(c.count(), c.nodes.data(), c.instances.data(), c.reasons.data(),
                                aliases ? c.addresses.data() : nullptr);
}

void PMAdaptMbr::report_joins(Collected &c, Boolean aliases)
{
    for (size_t i = 0; i < c.nodes.size(); ++i) {
        // Without a group the address has no taker and is deleted here. The test of aliases must
        // come before the index, as the vector is empty without them; deleting null does nothing.
        if (mySuppGroup == nullptr)
            delete (aliases ? c.addresses[i] : nullptr);
        else if (aliases)
            mySuppGroup->MetaGroupInsertDone(c.nodes[i], c.instances[i], c.addresses[i]);
        else
            mySuppGroup->MetaGroupInsertDone(c.nodes[i], c.instances[i]);
    }
}

// ---- instance numbers -------------------------------------------------------------------------------

uint16_t PMAdaptMbr::GetInstanceNumber(uint16_t adapter, Boolean useAlias, uint16_t node, Hb_Adapter_Identifier *id,
                                       Boolean remove)
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::GetInstanceNumber");
    // With alias data the interface name plays no part, neither its prefix nor its digits. The
    // number comes from the order in which incarnations appear on the node.
    if (useAlias)
        return HashInstanceNumber(id, node, remove);
    IfName ifname;
    if (adapter_type(adapter, ifname) != Hb_Success) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Cannot get adapter type for adapter number [" << adapter << "]."
                     << endl;
        return kUnknownInstance;
    }
    if (!IsAdapterTypeMatching(networkAdaptTypeList, ifname.text)) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Expected adapter type [" << networkAdaptTypeNames << "] but got ["
                     << ifname.text << "]" << endl;
        return kUnknownInstance;
    }
    // The digits of the name give the same number at join and at death, so nothing needs to be
    // remembered. A name without digits gives instance 0, which is valid.
    const unsigned instance = obtainInterfaceInstance(ifname.text);
    // 0xFFFF is the mark for an unknown instance, so the largest number an interface can use is
    // 65534; "en65535" counts as unknown.
    if (instance >= kUnknownInstance) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "The number of interface [" << ifname.text
                     << "] is too large for an instance." << endl;
        return kUnknownInstance;
    }
    return static_cast<uint16_t>(instance);
}

uint16_t PMAdaptMbr::HashInstanceNumber(Hb_Adapter_Identifier *id, uint16_t node, Boolean remove)
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::HashInstanceNumber");
    // Made on first use, so a group without alias data never has the table.
    if (nodeHash == nullptr)
        nodeHash = new PMAdaptNodeHash *[nodeHashSlots]();
    const uint32_t incarnation = hb_adapter_incarnation(id);
    // This value is treated as the library's failure mark. It must not enter the table as a key,
    // because different adapters would then share one entry.
    if (incarnation == 0xFFFFFFFFu) {
        _traceStream << TRACE_WEIRD << TraceLabel(10, nullptr) << GRSV_HERE
                     << "Cannot get incarnation number for adapter number [" << id->Hb_adapter_number << "]." << endl;
        grsv_send_ffdc_and_wait(1, 3);
        ha_assert("!\"Cannot get incarnation number\"", __FILE__, __LINE__, __DATE__);
    }
    // Keeps the low seven bits, which works as a remainder because 128 is a power of two. Nodes 5
    // and 133 both land in bucket 5 and are told apart by nodeNumber in the chain.
    const int bucket = node & (nodeHashSlots - 1);
    return remove ? DeleteHashInstance(incarnation, node, bucket) : InsertHashInstance(incarnation, node, bucket);
}

// The first incarnation on a node gets 1 and each new one the next number. If two adapters hold 1
// and 2 and the first comes back with a new incarnation, it gets 3, since the counter does not go
// back when one dies.
uint16_t PMAdaptMbr::InsertHashInstance(uint32_t incarnation, uint16_t node, int bucket)
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::InsertHashInstance");
    // at points to the link and not to the node, so when the search fails it is the null link at
    // the end of the chain, where the new node is hung in.
    PMAdaptNodeHash **at = &nodeHash[bucket];
    while (*at != nullptr && (*at)->nodeNumber != node)
        at = &(*at)->nextNode;
    if (*at == nullptr) {
        *at = new PMAdaptNodeHash{node, 1, nullptr, new PMAdaptIncarHash{incarnation, 1, nullptr}};
        return 1;
    }
    PMAdaptNodeHash *n = *at;
    // The same walk over links: without a match, i ends at the last null link and the new
    // incarnation is appended there.
    PMAdaptIncarHash **i = &n->nextIncarnation;
    for (; *i != nullptr; i = &(*i)->nextIncarnation)
        if ((*i)->hbIncarnation == incarnation) {
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Found duplicate adapter incarnation number [" << incarnation
                         << "] in hash array." << endl;
            WriteDataLevel(_traceStream, TRACE_FYI);
            // An incarnation seen twice keeps its first number and the counter is not touched, so
            // a repeated join does not give the adapter a second instance.
            return (*i)->adaptInstance;
        }
    ++n->nodeInstance;
    if (n->nodeInstance == 0)
        _traceStream << TRACE_FYI << GRSV_HERE << "Wrapped instance counter for node [" << node << "]." << endl;
    *i = new PMAdaptIncarHash{incarnation, n->nodeInstance, nullptr};
    return n->nodeInstance;
}

// Gives the number the incarnation had at its join and takes it out of the chain. The node entry
// stays even when its chain is empty, because it holds the counter from which the next join goes
// on.
uint16_t PMAdaptMbr::DeleteHashInstance(uint32_t incarnation, uint16_t node, int bucket)
{
    TraceBlock block(TRACE_BLOCK, "PMAdaptMbr::DeleteHashInstance");
    PMAdaptNodeHash *n = nodeHash[bucket];
    while (n != nullptr && n->nodeNumber != node)
        n = n->nextNode;
    if (n == nullptr) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "No hash entry found on delete for node [" << node
                     << "] with incarnation number [" << incarnation << "]." << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        // Nothing is added for an unknown node. The caller gets 0xFFFF, as it does below for an
        // unknown incarnation on a known node.
        return kUnknownInstance;
    }
    // Holding the link instead of the element lets the first incarnation be unhooked in the same
    // way as one further down.
    for (PMAdaptIncarHash **i = &n->nextIncarnation; *i != nullptr; i = &(*i)->nextIncarnation)
        if ((*i)->hbIncarnation == incarnation) {
            PMAdaptIncarHash *gone = *i;
            const uint16_t instance = gone->adaptInstance;
            *i = gone->nextIncarnation;
            delete gone;
            return instance;
        }
    _traceStream << TRACE_WEIRD << GRSV_HERE << "No hash entry found on delete for incarnation number [" << incarnation
                 << "] with node [" << node << "]." << endl;
    WriteDataLevel(_traceStream, TRACE_FYI);
    return kUnknownInstance;
}

// ---- traces -------------------------------------------------------------------------------------------

TraceStream &PMAdaptMbr::WriteSubHeader(TraceStream &ts)
{
    return ts << "  Sub Index NetNum NeedInitial Still_Exists Subscription_Name Tpsv_Name" << endl;
}

TraceStream &PMAdaptMbr::WriteSubEntry(TraceStream &ts, int index, PMAdaptSubEntry *e)
{
    return ts << "       " << index << "      " << e->hbNetNum << "    " << (e->needInitial ? "NeedInitial" : "HaveInitial")
              << " " << (e->stillExists ? "ItExists    " : "ItIsGone    ") << " " << e->subscriptionName << " "
              << e->hbNetName << endl;
}

TraceStream &PMAdaptMbr::WriteData(TraceStream &ts)
{
    ts << "PMAdaptMbr [[" << (valid ? "Valid" : "Invalid") << "] index [" << adaptArrayIndex << "]]" << endl;
    ts << " Network name/num/type/adapt_type [" << networkName.GetText() << "/" << networkNum << "/" << networkGroupType << "/"
       << networkAdaptTypeNames << "]" << endl;
    ts << " Hb Net count (slots/sub counter) [" << hbNetCount << " (" << pmAdaptSubSlots << "/" << adaptSubCounter
       << ")]" << endl;
    WriteSubHeader(ts);
    // Walks all slots and skips null ones, so the index shown is the entry's real place in the
    // array, holes included.
    for (int i = 0; i < pmAdaptSubSlots; ++i)
        if (pmAdaptSubEntries[i] != nullptr)
            WriteSubEntry(ts, i, pmAdaptSubEntries[i]);
    ts << "]" << endl;
    ts << "Compressed sub array [" << compressedSubArray << "] networks moved [" << compressMoved << "]" << endl;
    if (nodeHash != nullptr) {
        ts << "" << endl;
        ts << "Instance hash array (entries are \"(incarnation/instance)\")" << endl;
        for (int b = 0; b < nodeHashSlots; ++b)
            for (PMAdaptNodeHash *n = nodeHash[b]; n != nullptr; n = n->nextNode) {
                ts << "Node [[" << n->nodeNumber << "] current instance [" << n->nodeInstance << "] incarnation entries [";
                for (PMAdaptIncarHash *i = n->nextIncarnation; i != nullptr; i = i->nextIncarnation)
                    ts << "(" << i->hbIncarnation << "/" << i->adaptInstance << ")";
                ts << "]]" << endl;
            }
    } else {
        ts << "No instance hash array." << endl;
    }
    return ts << "]" << endl;
}

// Writes the data at another level and then puts the stream's own level back, so that a caller in
// the middle of a trace goes on as before.
TraceStream &PMAdaptMbr::WriteDataLevel(TraceStream &ts, const TraceLevel &level)
{
    TraceLevel saved;
    ts >> saved;
    ts << level;
    WriteData(ts);
    ts << saved;
    return ts;
}

TraceStream &operator<<(TraceStream &ts, PMAdaptMbr &m)
{
    return m.WriteData(ts);
}

// A group's attributes, their comparison and their three flat forms. Each field of a
// form is written and read on its own, little-endian, so the bytes depend on no compiler
// layout and a reader never trusts a name field to be terminated.
#include <grsv_group_attributes.h>

#include <string.h>

#include <grsv_trace.h>

// Each constructor raises the first counter and the destructor raises the second, so their
// difference is the number of live objects. Assignment creates nothing and touches neither.
long numberOfAttributesConstructed = 0;
long numberOfAttributesDestructed = 0;

namespace {

// The widths of the two names in each form.
constexpr size_t kNameWidth2 = sizeof(InternalAttributes2::group_name);
constexpr size_t kNameWidth1 = sizeof(InternalAttributes1::group_name);
constexpr size_t kNameWidthClient = sizeof(qgs_gattr::group_name);
// The reader looks for the group name at this offset, while the writer simply continues after its
// ten 16-bit fields, 20 bytes in all. The two must agree, and the assertion below holds all three
// layouts to one offset so that putFields can serve each of them.
constexpr size_t kFieldsBytes = offsetof(InternalAttributes2, group_name);
static_assert(kFieldsBytes == offsetof(InternalAttributes1, group_name) &&
              kFieldsBytes == offsetof(qgs_gattr, group_name));

// Returns the position after the two bytes, so calls can be chained. 0x1234 goes out as 0x34,
// 0x12.
uint8_t *put16(uint8_t *out, uint16_t v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    return out + 2;
}

uint16_t get16(const uint8_t *in)
{
    // Both bytes are promoted to int before the shift and the or, so no bits are lost: 0x34, 0x12
    // gives 0x1234.
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

// A name's bytes at the start of a zero-filled field of width; never more than fits.
uint8_t *putName(uint8_t *out, const SGroupName *name, size_t width)
{
    // The whole field is cleared first, so a short or absent name leaves no stale buffer bytes
    // behind it.
    memset(out, 0, width);
    if (name != nullptr) {
        const size_t n = static_cast<size_t>(name->GetSize());
        // A name of size 5 in a field of 16 is followed by 11 zeros. One that fills the field or
        // is cut to it has no zero at the end, so a reader must stop at the width.
        memcpy(out, name->GetText(), n < width ? n : width);
    }
    return out + width;
}

uint8_t *alignUp(uint8_t *p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // The address itself is rounded up to a multiple of 4, and the skipped bytes are not written.
    // A remainder of 1 adds 3; a remainder of 0 gives 4, which the outer mask turns back into 0.
    return p + ((4 - (a & 3)) & 3);
}

const char *phasesText(unsigned short phases)
{
    return phases == 1 ? "[1 phase]" : phases == 2 ? "[N phases]" : "[?? unknown number of phases ??]";
}

const char *voteText(unsigned short vote)
{
    // The vote's value is the index, so the order of the texts must follow the numbering. The type
    // is unsigned, so the upper bound is the only test needed.
    static const char *const texts[] = {"[Null vote]", "[Approve]", "[Continue]", "[Reject]"};
    return vote < 4 ? texts[vote] : "[?? Unknown vote ??]";
}

const char *mergeText(unsigned short merge)
{
    static const char *const texts[] = {"[Dissolve]", "[Larger]", "[Smaller]", "[Don't care]"};
    return merge < 4 ? texts[merge] : "[?? Unknown merge control ??]";
}

void writeBatching(TraceStream &ts, unsigned short batch)
{
    static const char *const texts[] = {"[No batching", "[Batch joins", "[Batch leaves", "[Batch both"};
    // The flag is masked out so that what remains can index the table. The cast brings the
    // complement, computed as an int, back to 16 bits.
    const unsigned short kind = batch & static_cast<unsigned short>(~GR_SV_DEACTIVATE_ON_FAILURE);
    if (kind > 3) {
        ts << "[?? Unknown batch control ??]";
        return;
    }
    // The table's texts leave their bracket open so that the flag can be added inside it: kind 1
    // with the flag set prints "[Batch joins| DeactivateOnFailure]".
    ts << texts[kind];
    if ((batch & GR_SV_DEACTIVATE_ON_FAILURE) != 0)
        ts << "| DeactivateOnFailure";
    ts << "]";
}

} // namespace

// sourceNameGiven is worked out from the finished sourceGroupName. Members are initialised in the
// order of their declaration, so the flag must stay declared after the name.
SGroupAttributes::SGroupAttributes(unsigned short batch, unsigned short jfPhases, unsigned short rfPhases,
                                   unsigned short defVote, unsigned short mergeCtrl, unsigned short timeLimit,
                                   unsigned short refTimeLimit, const char *gName, const char *sName, short vers,
                                   short size, short suppVersion)
    : batchability(batch), jfNumPhases(jfPhases), reflectionNumPhases(rfPhases), defaultVote(defVote),
      mergeControl(mergeCtrl), jfTimeLimit(timeLimit), reflectionTimeLimit(refTimeLimit),
      groupName(gName, SGroupName::fgMaxLength2), sourceGroupName(sName, SGroupName::fgMaxLength2),
      supplicantVersion(suppVersion), version(vers), sizeofAttributes(size),
      sourceNameGiven(sourceGroupName.IsNull() ? gkFALSE : gkTRUE)
{
    ++numberOfAttributesConstructed;
    if (groupName.IsNull()) {
        // The error is traced ahead of the assertion, so the trace has it even if the assertion
        // does not return.
        _traceStream << TRACE_ERROR << GRSV_HERE << "Constructing group attributes without a name." << endl;
        ha_assert("!groupName.IsNull()", __FILE__, __LINE__, __DATE__);
    }
    traceLife("Constructed: ");
}

// Both names start as default SGroupName objects and no assertion is made here, so a caller can
// supply the names later through the two setters.
SGroupAttributes::SGroupAttributes(unsigned short batch, unsigned short jfPhases, unsigned short rfPhases,
                                   unsigned short defVote, unsigned short mergeCtrl, unsigned short timeLimit,
                                   unsigned short refTimeLimit, short vers, short size, short suppVersion)
    : batchability(batch), jfNumPhases(jfPhases), reflectionNumPhases(rfPhases), defaultVote(defVote),
      mergeControl(mergeCtrl), jfTimeLimit(timeLimit), reflectionTimeLimit(refTimeLimit),
      supplicantVersion(suppVersion), version(vers), sizeofAttributes(size), sourceNameGiven(gkFALSE)
{
    ++numberOfAttributesConstructed;
    traceLife("Constructed: ");
}

// Written out by hand because a copy must also be counted and traced. A new member has to be added
// here and in operator= as well, or copies will silently lack it.
SGroupAttributes::SGroupAttributes(const SGroupAttributes &o)
    : batchability(o.batchability), jfNumPhases(o.jfNumPhases), reflectionNumPhases(o.reflectionNumPhases),
      defaultVote(o.defaultVote), mergeControl(o.mergeControl), jfTimeLimit(o.jfTimeLimit),
      reflectionTimeLimit(o.reflectionTimeLimit), groupName(o.groupName), sourceGroupName(o.sourceGroupName),
      supplicantVersion(o.supplicantVersion), version(o.version), sizeofAttributes(o.sizeofAttributes),
      sourceNameGiven(o.sourceNameGiven)
{
    ++numberOfAttributesConstructed;
    traceLife("Constructed: ");
}

// No length is passed, so addr must hold at least FlattenSize(attrLevel) bytes; Read checks this
// before it calls here. The offsets below mirror the order of writing in putFields, and the two
// must change together.
SGroupAttributes::SGroupAttributes(const void *addr, unsigned short attrLevel)
{
    ++numberOfAttributesConstructed;
    const auto *in = static_cast<const uint8_t *>(addr);
    // The cast restores the sign that putFields wrote as plain bits: 0xFFFF becomes -1 again.
    version = static_cast<short>(get16(in));
    sizeofAttributes = static_cast<short>(get16(in + 2));
    supplicantVersion = static_cast<short>(get16(in + 4));
    batchability = get16(in + 6);
    jfNumPhases = get16(in + 8);
    reflectionNumPhases = get16(in + 10);
    defaultVote = get16(in + 12);
    mergeControl = get16(in + 14);
    jfTimeLimit = get16(in + 16);
    reflectionTimeLimit = get16(in + 18);
    // A name ends at its first zero byte or at its field's end; the placeholder read back
    // is the null name again.
    const size_t width = attrLevel == kOldLayoutLevel ? kNameWidth1 : kNameWidth2;
    groupName = SGroupName(reinterpret_cast<const char *>(in + kFieldsBytes), static_cast<unsigned>(width));
    sourceGroupName =
        SGroupName(reinterpret_cast<const char *>(in + kFieldsBytes + width), static_cast<unsigned>(width));
    // The flag has no field in the flat form, so it is derived from the name just read.
    sourceNameGiven = sourceGroupName.IsNull() ? gkFALSE : gkTRUE;
}

SGroupAttributes::~SGroupAttributes()
{
    ++numberOfAttributesDestructed;
    traceLife("Destructed: ");
}

SGroupAttributes &SGroupAttributes::operator=(const SGroupAttributes &o)
{
    // Self-assignment returns before the trace line as well as before the copying.
    if (this == &o)
        return *this;
    batchability = o.batchability;
    jfNumPhases = o.jfNumPhases;
    reflectionNumPhases = o.reflectionNumPhases;
    defaultVote = o.defaultVote;
    mergeControl = o.mergeControl;
    jfTimeLimit = o.jfTimeLimit;
    reflectionTimeLimit = o.reflectionTimeLimit;
    groupName = o.groupName;
    sourceGroupName = o.sourceGroupName;
    supplicantVersion = o.supplicantVersion;
    version = o.version;
    sizeofAttributes = o.sizeofAttributes;
    sourceNameGiven = o.sourceNameGiven;
    traceLife("Assigned: ");
    return *this;
}

// On success the caller owns the new object and must delete it. On failure *out is null, because
// it is cleared before any check.
bool SGroupAttributes::Read(const uint8_t *data, size_t length, SGroupAttributes **out, unsigned short attrLevel)
{
    *out = nullptr;
    // Data longer than the form is accepted and the excess ignored; only null or too short input
    // is refused.
    if (data == nullptr || length < static_cast<size_t>(FlattenSize(attrLevel)))
        return false;
    *out = new SGroupAttributes(data, attrLevel);
    return true;
}

void SGroupAttributes::traceLife(const char *what) const
{
    // This runs on construction, copying, assignment and destruction, so the level is tested first
    // to spare the cost of formatting the whole object.
    if (!TRACEABLE(TRACE_DEBUG))
        return;
    _traceStream << TRACE_DEBUG << GRSV_HERE << what;
    WriteData(_traceStream);
    _traceStream << endl;
}

// Returns a fresh copy that the caller must delete, even when the name held is the null name.
SGroupName *SGroupAttributes::GetGroupName() const
{
    return new SGroupName(groupName);
}

// With gkTRUE the caller receives a copy to delete; with gkFALSE *sgn is set to null and there is
// nothing to release.
Boolean SGroupAttributes::GetSourceGroupName(SGroupName **sgn) const
{
    if (!sourceNameGiven) {
        *sgn = nullptr;
        return gkFALSE;
    }
    *sgn = new SGroupName(sourceGroupName);
    return gkTRUE;
}

void SGroupAttributes::SetGroupName(const SGroupName *name)
{
    groupName = name != nullptr ? *name : SGroupName();
}

void SGroupAttributes::SetSourceGroupName(const SGroupName *name)
{
    sourceGroupName = name != nullptr ? *name : SGroupName();
    // Keeps the rule that the flag is true exactly when the source name is not null. Changing
    // sourceGroupName without this step would mislead the matching, comparing and external
    // flattening that rely on the flag.
    sourceNameGiven = sourceGroupName.IsNull() ? gkFALSE : gkTRUE;
}

Boolean SGroupAttributes::MatchGroupName(const SGroupName &name) const
{
    return groupName == name;
}

Boolean SGroupAttributes::MatchGroupName(const SGroupAttributes &other) const
{
    return groupName == other.groupName;
}

Boolean SGroupAttributes::MatchGroupName(const char *name) const
{
    return groupName == name;
}

Boolean SGroupAttributes::MatchSourceGroupName(const SGroupName &name) const
{
    // The flag is tested first, so a group without a source matches no name passed in, not even
    // the null name.
    return sourceNameGiven && sourceGroupName == name ? gkTRUE : gkFALSE;
}

Boolean SGroupAttributes::MatchSourceGroupName(const char *name) const
{
    return sourceNameGiven && sourceGroupName == name ? gkTRUE : gkFALSE;
}

Boolean SGroupAttributes::MatchSourceGroupName(const SGroupAttributes &other) const
{
    // Two groups that both lack a source count as matching, unlike in the overloads that take a
    // name. If just one has a source, they differ.
    if (!sourceNameGiven && !other.sourceNameGiven)
        return gkTRUE;
    if (!sourceNameGiven || !other.sourceNameGiven)
        return gkFALSE;
    return sourceGroupName == other.sourceGroupName;
}

Boolean SGroupAttributes::NameLengthsAllowed() const
{
    // The source name is tested even when none was given, so the null name must pass
    // IsNameLengthLegal for a group without a source to be allowed.
    return groupName.IsNameLengthLegal() && sourceGroupName.IsNameLengthLegal() ? gkTRUE : gkFALSE;
}

// Appends one word to reason, keeping what the caller already put there: the first field found to
// differ, or "same". version and sizeofAttributes are not compared, so a difference in them alone
// still gives "same".
Boolean SGroupAttributes::CompareAttributes(const SGroupAttributes &o, String &reason) const
{
    struct Field {
        bool differs;
        const char *word;
    };
    if (this != &o) {
        // The order of the rows decides which word is reported: if both jfTimeLimit and groupName
        // differ, reason gets "joinTimeLimit".
        const Field fields[] = {
            {supplicantVersion != o.supplicantVersion, "suppVersion"},
            {batchability != o.batchability, "batchability"},
            {jfNumPhases != o.jfNumPhases, "joinNumPhases"},
            {defaultVote != o.defaultVote, "defaultVote"},
            {mergeControl != o.mergeControl, "mergeControl"},
            {jfTimeLimit != o.jfTimeLimit, "joinTimeLimit"},
            {(groupName != o.groupName) != 0, "groupName"},
            {sourceNameGiven != o.sourceNameGiven, "sourceNameGiven"},
        };
        for (const Field &f : fields)
            if (f.differs) {
                reason = reason + f.word;
                return gkFALSE;
            }
        // The reflection settings count only where there is a source group to reflect.
        if (sourceNameGiven && o.sourceNameGiven) {
            // A differing sourceNameGiven has already returned above, so here either both sides
            // have a source or neither has. Without one, reflection limits of 5 and 10 still
            // compare as "same".
            const Field reflection[] = {
                {(sourceGroupName != o.sourceGroupName) != 0, "sourceGroupName"},
                {reflectionNumPhases != o.reflectionNumPhases, "reflectionNumPhases"},
                {reflectionTimeLimit != o.reflectionTimeLimit, "reflectionTimeLimit"},
            };
            for (const Field &f : reflection)
                if (f.differs) {
                    reason = reason + f.word;
                    return gkFALSE;
                }
        }
    }
    reason = reason + "same";
    return gkTRUE;
}

int SGroupAttributes::FlattenSize(unsigned short attrLevel)
{
    // Every level other than kOldLayoutLevel takes the newer size, the same test by which the
    // reader and Flatten choose the name width.
    return static_cast<int>(attrLevel == kOldLayoutLevel ? kFlatSize1 : kFlatSize);
}

uint8_t *SGroupAttributes::Flatten(void *addr) const
{
    return Flatten(addr, 2);
}

// Writes the part common to all forms and returns the position of the group name. The reader uses
// fixed offsets, version at 0 up to reflectionTimeLimit at 18, so reordering these lines would
// break it.
uint8_t *SGroupAttributes::putFields(uint8_t *out) const
{
    out = put16(out, static_cast<uint16_t>(version));
    out = put16(out, static_cast<uint16_t>(sizeofAttributes));
    out = put16(out, static_cast<uint16_t>(supplicantVersion));
    out = put16(out, batchability);
    out = put16(out, jfNumPhases);
    out = put16(out, reflectionNumPhases);
    out = put16(out, defaultVote);
    out = put16(out, mergeControl);
    out = put16(out, jfTimeLimit);
    out = put16(out, reflectionTimeLimit);
    return out;
}

// The caller provides room for the fields and two names of the chosen width. The result points
// past the alignment, where further data may follow.
uint8_t *SGroupAttributes::Flatten(void *addr, unsigned short attrLevel) const
{
    uint8_t *out = putFields(static_cast<uint8_t *>(addr));
    const size_t width = attrLevel == kOldLayoutLevel ? kNameWidth1 : kNameWidth2;
    out = putName(out, &groupName, width);
    // Always the source name's bytes: a group without one carries the placeholder, which
    // a peer tells from an empty field.
    out = putName(out, &sourceGroupName, width);
    return alignUp(out);
}

// Uses the client's name width and, unlike Flatten, returns the position right after the source
// field, without aligning it.
uint8_t *SGroupAttributes::FlattenExternal(void *addr) const
{
    uint8_t *out = putFields(static_cast<uint8_t *>(addr));
    out = putName(out, &groupName, kNameWidthClient);
    // A client reads an empty source field as no source group.
    return putName(out, sourceNameGiven ? &sourceGroupName : nullptr, kNameWidthClient);
}

void SGroupAttributes::WriteData(TraceStream &ts) const
{
    ts << "Group attributes[{group name: ";
    groupName.WriteText(ts);
    if (sourceNameGiven) {
        ts << " source group name: ";
        sourceGroupName.WriteText(ts);
    }
    ts << "}\n batching";
    writeBatching(ts, batchability);
    ts << " membership phases" << phasesText(jfNumPhases) << " reflection phases" << phasesText(reflectionNumPhases)
       << "\ndefault vote" << voteText(defaultVote) << " merge control" << mergeText(mergeControl)
       << "\nmembership time limit[" << static_cast<unsigned int>(jfTimeLimit) << "] reflection time limit["
       << static_cast<unsigned int>(reflectionTimeLimit) << "]\n";
    // The built-in dpn groups were made by no client.
    const bool builtIn = groupName == "dpnMembership" || groupName == "dpn1Membership";
    // Only the printed client version becomes 0 for these groups; supplicantVersion keeps its
    // value and still counts in CompareAttributes.
    ts << "client version[" << (builtIn ? 0 : static_cast<int>(supplicantVersion)) << "] version["
       << static_cast<int>(version) << "] size[" << static_cast<int>(sizeofAttributes) << "]";
}

void SGroupAttributes::WriteDataLevel(TraceStream &ts, const TraceLevel &level) const
{
    TraceLevel before;
    // The stream's current level is read out first so that it can be put back after writing;
    // otherwise the caller's later output would go out at the borrowed level.
    ts >> before;
    ts << level;
    WriteData(ts);
    ts << before;
}

TraceStream &operator<<(TraceStream &ts, const SGroupAttributes &a)
{
    a.WriteData(ts);
    return ts;
}

// A group's attributes and their 148-byte flat form. Each field is copied on its own
// (never the struct as a whole), so the bytes do not depend on the compiler's layout
// choices and a reader never trusts a name field to be terminated.
#include <grsv_group_attributes.h>

#include <string.h>

#include <grsv_codelevel.h>

namespace {

constexpr size_t kNameWidth = sizeof(InternalAttributes2::group_name);
// Names from explicit values are cut to what a group name may hold.
constexpr int kMaxExplicitName = 32;

String cutName(const char *text)
{
    if (text == nullptr)
        return String();
    return String(text, static_cast<int>(strnlen(text, kMaxExplicitName)));
}

template <typename T> uint8_t *put(uint8_t *out, T value)
{
    memcpy(out, &value, sizeof value);
    return out + sizeof value;
}

template <typename T> const uint8_t *get(const uint8_t *in, T *value)
{
    memcpy(value, in, sizeof *value);
    return in + sizeof *value;
}

uint8_t *putName(uint8_t *out, const char *text, size_t length)
{
    memset(out, 0, kNameWidth);
    memcpy(out, text, length < kNameWidth ? length : kNameWidth);
    return out + kNameWidth;
}

} // namespace

SGroupAttributes::SGroupAttributes(unsigned short batch, unsigned short jfPhases, unsigned short rfPhases,
                                   unsigned short defVote, unsigned short mergeCtrl, unsigned short timeLimit,
                                   unsigned short refTimeLimit, const char *gName, const char *sName, short vers,
                                   short size, short suppVersion)
    : GSTopObject("SGroupAttributes"), version(vers), sizeofAttributes(size), supplicantVersion(suppVersion),
      batchability(batch), jfNumPhases(jfPhases), reflectionNumPhases(rfPhases), defaultVote(defVote),
      mergeControl(mergeCtrl), jfTimeLimit(timeLimit), reflectionTimeLimit(refTimeLimit),
      groupName(cutName(gName).getText()), sourceGroupName(cutName(sName).getText()),
      sourceNameGiven(sName != nullptr && sName[0] != '\0' ? gkTRUE : gkFALSE)
{
}

SGroupAttributes::SGroupAttributes(const SGroupAttributes &o) = default;

SGroupAttributes &SGroupAttributes::operator=(const SGroupAttributes &o)
{
    if (this == &o)
        return *this;
    version = o.version;
    sizeofAttributes = o.sizeofAttributes;
    supplicantVersion = o.supplicantVersion;
    batchability = o.batchability;
    jfNumPhases = o.jfNumPhases;
    reflectionNumPhases = o.reflectionNumPhases;
    defaultVote = o.defaultVote;
    mergeControl = o.mergeControl;
    jfTimeLimit = o.jfTimeLimit;
    reflectionTimeLimit = o.reflectionTimeLimit;
    groupName = o.groupName;
    sourceGroupName = o.sourceGroupName;
    sourceNameGiven = o.sourceNameGiven;
    return *this;
}

SGroupAttributes::~SGroupAttributes() = default;

Boolean SGroupAttributes::NameLengthsAllowed() const
{
    return groupName.IsNameLengthLegal() && (!sourceNameGiven || sourceGroupName.IsNameLengthLegal()) ? gkTRUE
                                                                                                        : gkFALSE;
}

uint8_t *SGroupAttributes::Flatten(uint8_t *out) const
{
    out = put<int16_t>(out, version);
    out = put<int16_t>(out, sizeofAttributes);
    out = put<int16_t>(out, supplicantVersion);
    out = put<uint16_t>(out, batchability);
    out = put<uint16_t>(out, jfNumPhases);
    out = put<uint16_t>(out, reflectionNumPhases);
    out = put<uint16_t>(out, defaultVote);
    out = put<uint16_t>(out, mergeControl);
    out = put<uint16_t>(out, jfTimeLimit);
    out = put<uint16_t>(out, reflectionTimeLimit);
    out = putName(out, groupName.GetText(), static_cast<size_t>(groupName.GetSize()));
    // A peer tells "no source group" by the placeholder, not by an empty field.
    if (sourceNameGiven)
        out = putName(out, sourceGroupName.GetText(), static_cast<size_t>(sourceGroupName.GetSize()));
    else
        out = putName(out, kNoSourceGroup, strlen(kNoSourceGroup));
    return out;
}

bool SGroupAttributes::Read(const uint8_t *data, size_t length, SGroupAttributes **out)
{
    *out = nullptr;
    if (data == nullptr || length < kFlatSize)
        return false;
    int16_t vers, size, suppVersion;
    uint16_t batch, jfPhases, rfPhases, defVote, mergeCtrl, timeLimit, refTimeLimit;
    const uint8_t *p = data;
    p = get(p, &vers);
    p = get(p, &size);
    p = get(p, &suppVersion);
    p = get(p, &batch);
    p = get(p, &jfPhases);
    p = get(p, &rfPhases);
    p = get(p, &defVote);
    p = get(p, &mergeCtrl);
    p = get(p, &timeLimit);
    p = get(p, &refTimeLimit);
    // A name ends at its first zero byte or at the field's end, whichever comes first.
    const String gName(reinterpret_cast<const char *>(p),
                       static_cast<int>(strnlen(reinterpret_cast<const char *>(p), kNameWidth)));
    p += kNameWidth;
    String sName(reinterpret_cast<const char *>(p),
                 static_cast<int>(strnlen(reinterpret_cast<const char *>(p), kNameWidth)));
    if (sName == kNoSourceGroup)
        sName = "";
    auto *a = new SGroupAttributes(batch, jfPhases, rfPhases, defVote, mergeCtrl, timeLimit, refTimeLimit, nullptr,
                                   nullptr, vers, size, suppVersion);
    // Read names keep their full width: the cut of explicit values is not theirs to apply.
    a->groupName = gName.getText();
    a->sourceGroupName = sName.getText();
    a->sourceNameGiven = sName.getLength() > 0 ? gkTRUE : gkFALSE;
    *out = a;
    return true;
}

void SGroupAttributes::SetGroupName(const SGroupName &name)
{
    groupName = name;
}

void SGroupAttributes::SetSourceGroupName(const SGroupName &name)
{
    sourceGroupName = name;
    sourceNameGiven = name.GetSize() > 0 ? gkTRUE : gkFALSE;
}

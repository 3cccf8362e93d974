// Code levels by number and by release name. The name table is searched in order and the
// first match wins; a text that is no name but starts with a digit is read as the number.
#include <grsv_codelevel.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <grsv_domain.h>
#include <grsv_trace.h>

// Holds a code level, turns it into text for the log and decides whether a function may run at it.
// Both setters end in change, which stores the level, traces old and new, and then checks the
// range. Names are read by LevelOfText, which touches its output only on success. Several names
// share one level, so text does not round-trip: setting "WOLQ-3.1" is logged as "KESTIV 1.0".
CodeLevel gCodeLevel;
CodeLevel gkTrueDaemonLevel;

namespace {

struct Named {
    const char *name;
    CodeLevel::ECodeLevel level;
};
constexpr Named kNames[] = {
    {"WOLQ-2.2", CodeLevel::kArvendel},  {"WOLQ-2.3", CodeLevel::kBostrane},     {"WOLQ-2.4", CodeLevel::kCorvex2},
    {"WOLQ-3.1", CodeLevel::kDallowin},  {"KESTIV-1.1", CodeLevel::kDallowin},   {"KESTIV-1.0", CodeLevel::kDallowin},
    {"KESTIV-1.2", CodeLevel::kElstrav}, {"WOLQ-3.2", CodeLevel::kElstrav},      {"KESTIV-1.2.1", CodeLevel::kFelmar},
    {"KESTIV-2.2", CodeLevel::kFelmar},  {"WOLQ-3.3", CodeLevel::kFelmar},
};

} // namespace

String CodeLevel::label(const char *text) const
{
    if (text != nullptr)
        return String(text);
    // Without a caller's text the object's address marks the line, so that lines of different
    // objects can be told apart.
    char b[40];
    snprintf(b, sizeof b, "this[%lx] ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    return String(b);
}

String CodeLevel::StrValue() const
{
    // Each format takes exactly one %d, the numeric level. The longest, for kBostrane, needs at
    // most 36 bytes with an int of 11 characters, so a longer format must be checked against the
    // 48-byte buffer.
    const char *format;
    switch (codeLevel) {
    case kNoCodeLevelSet: format = "NoCodeLevelSet(DRL=%d)"; break;
    case kArvendel: format = "WOLQ 2.2(DRL=%d)"; break;
    case kBostrane: format = "WOLQ 2.3 (or, 2.4)(DRL=%d)"; break;
    case kCorvex2: format = "WOLQ 2.4(DRL=%d)"; break;
    case kDallowin: format = "KESTIV 1.0(DRL=%d)"; break;
    case kElstrav: format = gDomainInfo.IsDomainWOLQ() ? "WOLQ-3.2(DRL=%d)" : "KESTIV-1.2(DRL=%d)"; break;
    default: format = "GSLevel(DRL=%d)"; break;
    }
    char b[48];
    snprintf(b, sizeof b, format, static_cast<int>(codeLevel));
    return String(b);
}

void CodeLevel::SetCodeLevel(ECodeLevel l, unsigned long traceLevel, const char *text)
{
    // Setting the same level again is silent here, while the overload taking a name logs it even
    // when nothing changes.
    if (l == codeLevel)
        return;
    change(l, traceLevel, label(text), " Changing codeLevel from ");
}

void CodeLevel::change(ECodeLevel l, unsigned long traceLevel, const String &who, const char *verb)
{
    // The old text must be taken before the assignment, since StrValue reads codeLevel.
    const String before = StrValue();
    codeLevel = l;
    _traceStream << (TraceLevel(static_cast<uint32_t>(traceLevel)) | TRACE_FYI) << GRSV_HERE << who << verb << before
                 << " to " << StrValue() << endl;
    // Checked after the trace line, so that the log already shows the offending number when the
    // assertion is raised.
    if (!ValidLevel(codeLevel))
        ha_assert("ValidLevel(codeLevel)", __FILE__, __LINE__, __DATE__);
}

Boolean CodeLevel::LevelOfText(const char *name, ECodeLevel *level)
{
    if (name == nullptr)
        return gkFALSE;
    for (const Named &n : kNames)
        if (strcmp(name, n.name) == 0) {
            *level = n.level;
            return gkTRUE;
        }
    // The cast matters: isdigit is undefined for negative char values other than EOF. An empty
    // name stops here, as its first character is the terminator.
    if (!isdigit(static_cast<unsigned char>(name[0])))
        return gkFALSE;
    // The leading digits as a number; a count too large for a long is no level either.
    const long v = strtol(name, nullptr, 10);
    if (v < kFirstLevel || v > kLastLevel)
        return gkFALSE;
    *level = static_cast<ECodeLevel>(v);
    return gkTRUE;
}

void CodeLevel::SetCodeLevel(const char *name, unsigned long traceLevel, const char *text)
{
    const String who = label(text);
    // Starts as the current level, so if ha_assert returns after a bad name, change stores the
    // level that was already set.
    ECodeLevel l = codeLevel;
    if (!LevelOfText(name, &l)) {
        _traceStream << (TraceLevel(static_cast<uint32_t>(traceLevel)) | TRACE_ERROR) << GRSV_HERE << who << " "
                     << name << " is an invalid code level." << "  current code level is: " << StrValue() << endl;
        ha_assert("!\"Invalid code level\"", __FILE__, __LINE__, __DATE__);
    }
    change(l, traceLevel, who, " Setting CodeLevel from ");
}

// The tests are in order of weight: providersBelow refuses whatever the level, then a sufficient
// level allows. Below the wanted level the answer is yes only if the mode is not kMixedNotOK and
// IsDomainSafe is false.
Boolean CodeLevel::AllowFunctionWantingLevel(ECodeLevel wanted, Boolean providersBelow, EAllowFunction mode) const
{
    if (providersBelow)
        return gkFALSE;
    if (WeAreAtLeastThisLevel(wanted))
        return gkTRUE;
    if (mode == kMixedNotOK || gDomainInfo.IsDomainSafe())
        return gkFALSE;
    return gkTRUE;
}

TraceStream &operator<<(TraceStream &ts, const CodeLevel &c)
{
    if (ts.OutputOn())
        ts << c.StrValue();
    return ts;
}

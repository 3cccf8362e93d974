// Code levels: daemons of different releases may share a domain, and what a newer level
// introduced may be used only when the levels involved allow it. gCodeLevel is the level
// the daemon acts at (the name server, the broadcast layer and the migration request
// change it), gkTrueDaemonLevel the level it really has; both are 10 until the start-up
// sets them. An invalid level ends the daemon through ha_assert. One thread.
#ifndef GRSV_CODELEVEL_H
#define GRSV_CODELEVEL_H

#include <grsv_values.h>

class TraceStream;

class CodeLevel {
public:
    enum ECodeLevel : int {
        kNoCodeLevelSet = 0,
        kArvendel = 1,
        kBostrane = 2,
        kCorvex2 = 3,
        kDallowin = 4,
        kElstrav = 5,
        kFelmar = 8,
        kGastrevi = 10,
        kCurrentLevel = 10,
        kFutureLevel = 11,
        kFirstLevel = 1,
        kLastLevel = 10,
    };
    // Whether a group of mixed levels may still use a feature in some domains.
    enum EAllowFunction { kMixedOK = 1, kMixedNotOK = 2 };

    CodeLevel() : codeLevel(kCurrentLevel) {}
    CodeLevel &operator=(const CodeLevel &o)
    {
        codeLevel = o.codeLevel;
        return *this;
    }

    ECodeLevel GetCodeLevel() const { return codeLevel; }
    // 1 to 10 (levels without a name included).
    static Boolean ValidLevel(ECodeLevel l) { return l >= kFirstLevel && l <= kLastLevel; }

    // Nothing when the level is already l; else sets it and writes text (null: "this[%x] ")
    // " Changing codeLevel from <old> to <new>" at traceLevel with TRACE_FYI added. An
    // invalid l ends the daemon ("ValidLevel(codeLevel)").
    void SetCodeLevel(ECodeLevel l, unsigned long traceLevel, const char *text);
    // By a release name ("KESTIV-2.2", ...) or a decimal number: sets it (also when equal)
    // and writes " Setting CodeLevel from <old> to <new>". A name not in the table, or a
    // number outside 1 to 10, writes " is an invalid code level." at TRACE_ERROR and ends
    // the daemon.
    void SetCodeLevel(const char *name, unsigned long traceLevel, const char *text);

    // The level that a name or number stands for: true and *level; false for an invalid
    // text (what SetCodeLevel refuses). Reads nothing beyond the text's NUL.
    static Boolean LevelOfText(const char *name, ECodeLevel *level);

    Boolean WeAreAtLeastThisLevel(ECodeLevel l) const { return codeLevel >= l; }
    // given >= threshold; this level plays no part.
    static Boolean GivenLevelAtLeast(ECodeLevel threshold, ECodeLevel given) { return given >= threshold; }
    Boolean GivenLevelAtLeastOurs(ECodeLevel l) const { return l >= codeLevel; }
    Boolean GivenLevelAheadOfOurs(ECodeLevel l) const { return l > codeLevel; }
    Boolean GivenLevelBehindOurs(ECodeLevel l) const { return l < codeLevel; }
    // Group names longer than the first level allowed may be used.
    Boolean LongGroupNamesSupported() const { return codeLevel > kArvendel; }

    // May a group use a feature that wants level wanted: not when one of its providers'
    // client or daemon levels is below it (providersBelow, which the group layer's
    // AllowFunctionWantingLevel finds); yes when this level reaches it; else only in
    // kMixedOK mode in a domain that is not safe.
    Boolean AllowFunctionWantingLevel(ECodeLevel wanted, Boolean providersBelow, EAllowFunction mode) const;

    // "KESTIV 1.0(DRL=4)", "GSLevel(DRL=10)", ... (level 5 names the domain's kind).
    String StrValue() const;

    bool operator==(const CodeLevel &o) const { return codeLevel == o.codeLevel; }
    bool operator!=(const CodeLevel &o) const { return codeLevel != o.codeLevel; }
    bool operator<(const CodeLevel &o) const { return codeLevel < o.codeLevel; }

private:
    String label(const char *text) const;
    // Sets l and writes who, verb, the old and the new text form; an invalid l ends the daemon.
    void change(ECodeLevel l, unsigned long traceLevel, const String &who, const char *verb);

    ECodeLevel codeLevel;
};

TraceStream &operator<<(TraceStream &ts, const CodeLevel &c);

extern CodeLevel gCodeLevel;
extern CodeLevel gkTrueDaemonLevel;

#endif

// A group's attributes: what its first provider set and every later joiner must ask for
// (batching, deactivate on failure, the phases and time limits of its membership and
// source-reflection protocols, the default vote, the merge control, its name and its
// source group's name), and their three flat forms. The daemon forms travel in daemon
// group messages (148 bytes in the new layout, 52 in the old one), the client form in
// notifications (84 bytes). All three hold the same ten 16-bit fields, then the group
// name and the source group name zero-filled to the form's width; they are written and
// read field by field, little-endian (a big-endian sender is not supported).
#ifndef GRSV_GROUP_ATTRIBUTES_H
#define GRSV_GROUP_ATTRIBUTES_H

#include <stddef.h>
#include <stdint.h>

#include <grsv_client_values.h>
#include <grsv_group_names.h>

// The layouts, for their offsets; no value of these types is ever copied whole.
struct InternalAttributes2 { // new daemon form
    int16_t qgs_version;
    int16_t length;
    int16_t supp_version;
    uint16_t batch_control;       // gr_sv_batch_control_t bits
    uint16_t num_phases;          // join and failure protocols
    uint16_t src_refl_num_phases;
    uint16_t default_vote;
    uint16_t merge_ctrl;
    uint16_t time_limit;          // join and failure protocols, seconds
    uint16_t src_refl_time_limit;
    char group_name[64];
    char src_grp_name[64];
};
struct InternalAttributes1 { // old daemon form
    int16_t qgs_version, length, supp_version;
    uint16_t batch_control, num_phases, src_refl_num_phases, default_vote, merge_ctrl, time_limit,
        src_refl_time_limit;
    char group_name[16];
    char src_grp_name[16];
};
struct qgs_gattr { // client form
    int16_t qgs_version, length, supp_version;
    uint16_t batch_control, num_phases, src_refl_num_phases, default_vote, merge_ctrl, time_limit,
        src_refl_time_limit;
    char group_name[32];
    char src_grp_name[32];
};
static_assert(sizeof(InternalAttributes2) == 148);
static_assert(offsetof(InternalAttributes2, batch_control) == 6);
static_assert(offsetof(InternalAttributes2, time_limit) == 16);
static_assert(offsetof(InternalAttributes2, group_name) == 20);
static_assert(offsetof(InternalAttributes2, src_grp_name) == 84);
static_assert(sizeof(InternalAttributes1) == 52);
static_assert(offsetof(InternalAttributes1, group_name) == 20);
static_assert(offsetof(InternalAttributes1, src_grp_name) == 36);
static_assert(sizeof(qgs_gattr) == 84);
static_assert(offsetof(qgs_gattr, group_name) == 20);
static_assert(offsetof(qgs_gattr, src_grp_name) == 52);

class String;

class SGroupAttributes {
public:
    // The sizes of the three forms.
    static constexpr size_t kFlatSize = 148;
    static constexpr size_t kFlatSize1 = 52;
    static constexpr size_t kExternalSize = 84;
    // The daemon-message level that selects the old layout; every other is the new one.
    static constexpr unsigned short kOldLayoutLevel = 1;

    // From explicit values (a client's join, a built-in group): each name from at most
    // 32 bytes. A group name is required: without one the daemon stops (every caller has
    // refused such a request before).
    SGroupAttributes(unsigned short batch, unsigned short jfPhases, unsigned short rfPhases, unsigned short defVote,
                     unsigned short mergeCtrl, unsigned short timeLimit, unsigned short refTimeLimit,
                     const char *groupName, const char *sourceName, short version, short size, short suppVersion);
    // From explicit values without names (an attribute change): both names null.
    SGroupAttributes(unsigned short batch, unsigned short jfPhases, unsigned short rfPhases, unsigned short defVote,
                     unsigned short mergeCtrl, unsigned short timeLimit, unsigned short refTimeLimit, short version,
                     short size, short suppVersion);
    SGroupAttributes(const SGroupAttributes &other);
    // Reads a daemon form at addr: the old one (16-byte names) at level 1, else the new
    // one (64-byte names). The caller has checked that the bytes are there.
    SGroupAttributes(const void *addr, unsigned short attrLevel);
    ~SGroupAttributes();
    SGroupAttributes &operator=(const SGroupAttributes &other);

    // The daemon form of the level from the first length bytes at data: false, and *out
    // null, when fewer bytes than the form's size are there.
    static bool Read(const uint8_t *data, size_t length, SGroupAttributes **out, unsigned short attrLevel = 2);

    Boolean BatchJoinsAllowed() const { return (batchability & GR_SV_BATCH_JOINS) != 0; }
    Boolean BatchLeavesAllowed() const { return (batchability & GR_SV_BATCH_LEAVES) != 0; }
    Boolean DeactOnFailureAllowed() const { return (batchability & GR_SV_DEACTIVATE_ON_FAILURE) != 0; }
    unsigned short GetJoinPhases() const { return jfNumPhases; }
    unsigned short GetFailurePhases() const { return jfNumPhases; }
    unsigned short GetJoinTimeLimit() const { return jfTimeLimit; }
    unsigned short GetFailureTimeLimit() const { return jfTimeLimit; }
    unsigned short GetReflectionPhases() const { return reflectionNumPhases; }
    unsigned short GetReflectionTimeLimit() const { return reflectionTimeLimit; }
    unsigned short GetDefaultVote() const { return defaultVote; }
    Boolean IsSourceGroupGiven() const { return sourceNameGiven; }

    // A new copy of the group name (the caller deletes it).
    SGroupName *GetGroupName() const;
    // Without a source group *sgn null and FALSE; otherwise a new copy (the caller's) and
    // TRUE.
    Boolean GetSourceGroupName(SGroupName **sgn) const;
    void SetGroupName(const SGroupName *name);
    // sourceNameGiven follows: the new name is not the null name.
    void SetSourceGroupName(const SGroupName *name);

    Boolean MatchGroupName(const SGroupName &name) const;
    Boolean MatchGroupName(const SGroupAttributes &other) const;
    Boolean MatchGroupName(const char *name) const;
    Boolean operator==(const SGroupName &name) const { return MatchGroupName(name); }
    Boolean operator==(const char *name) const { return MatchGroupName(name); }
    // FALSE without a source group; otherwise the source names are equal.
    Boolean MatchSourceGroupName(const SGroupName &name) const;
    Boolean MatchSourceGroupName(const char *name) const;
    // TRUE when neither has a source group, FALSE when one has.
    Boolean MatchSourceGroupName(const SGroupAttributes &other) const;
    // Both names pass SGroupName::IsNameLengthLegal.
    Boolean NameLengthsAllowed() const;

    // FALSE at the first field (in the order joiners are refused by) that differs, its
    // word appended to reason; TRUE with "same". The version and size are never
    // compared, and the reflection settings only between two target groups.
    Boolean CompareAttributes(const SGroupAttributes &other, String &reason) const;

    // The new daemon form at addr; the position after its 148 bytes, moved up to a
    // multiple of 4.
    int FlattenSize() const { return static_cast<int>(kFlatSize); }
    uint8_t *Flatten(void *addr) const;
    // The daemon form of the level (52 bytes at level 1, else 148) and its size; the
    // position after it, moved up to a multiple of 4.
    static int FlattenSize(unsigned short attrLevel);
    uint8_t *Flatten(void *addr, unsigned short attrLevel) const;
    // The client form at addr (the source name only when one is given); the position
    // after its 84 bytes.
    uint8_t *FlattenExternal(void *addr) const;

    void WriteData(TraceStream &ts) const;
    void WriteDataLevel(TraceStream &ts, const TraceLevel &level) const;

    unsigned short batchability; // gr_sv_batch_control_t bits
    unsigned short jfNumPhases;
    unsigned short reflectionNumPhases;
    unsigned short defaultVote;
    unsigned short mergeControl;
    unsigned short jfTimeLimit;
    unsigned short reflectionTimeLimit;
    SGroupName groupName;
    SGroupName sourceGroupName; // the null name when there is none
    short supplicantVersion;
    short version;
    short sizeofAttributes;
    Boolean sourceNameGiven;

private:
    void traceLife(const char *what) const;
    // The ten 16-bit fields all three forms begin with; the position after them.
    uint8_t *putFields(uint8_t *out) const;
};

TraceStream &operator<<(TraceStream &ts, const SGroupAttributes &a);

extern long numberOfAttributesConstructed;
extern long numberOfAttributesDestructed;

#endif

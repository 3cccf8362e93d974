// A group's attributes as the protocols read them, and their 148-byte flat form in daemon
// messages (a stand-in: the group layer replaces it). The flat form is written and read
// field by field in the writer's byte order; names are zero-filled to 64 bytes, and a
// group without a source group carries the placeholder "NoTgIvEn$" there.
#ifndef GRSV_GROUP_ATTRIBUTES_H
#define GRSV_GROUP_ATTRIBUTES_H

#include <stddef.h>
#include <stdint.h>

#include <grsv_client_values.h>
#include <grsv_supp_names.h>

// The flat form. Offsets as the static_asserts below say; no padding.
struct InternalAttributes2 {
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
static_assert(sizeof(InternalAttributes2) == 148);
static_assert(offsetof(InternalAttributes2, batch_control) == 6);
static_assert(offsetof(InternalAttributes2, time_limit) == 16);
static_assert(offsetof(InternalAttributes2, group_name) == 20);
static_assert(offsetof(InternalAttributes2, src_grp_name) == 84);

class SGroupAttributes : public GSTopObject {
public:
    static constexpr size_t kFlatSize = sizeof(InternalAttributes2);
    static constexpr const char *kNoSourceGroup = "NoTgIvEn$";

    SGroupAttributes(unsigned short batch, unsigned short jfPhases, unsigned short rfPhases, unsigned short defVote,
                     unsigned short mergeCtrl, unsigned short timeLimit, unsigned short refTimeLimit,
                     const char *groupName, const char *sourceName, short version, short size, short suppVersion);
    SGroupAttributes(const SGroupAttributes &other);
    SGroupAttributes &operator=(const SGroupAttributes &other);
    ~SGroupAttributes();

    // Reads the flat form from the first length bytes at data: false, and nothing read,
    // when fewer than kFlatSize bytes are there or a name is not terminated inside its
    // field's width (a full-width name is taken as it stands).
    static bool Read(const uint8_t *data, size_t length, SGroupAttributes **out);

    uint16_t GetJoinPhases() const { return jfNumPhases; }
    uint16_t GetJoinTimeLimit() const { return jfTimeLimit; }
    uint16_t GetDefaultVote() const { return defaultVote; }
    Boolean BatchJoinsAllowed() const { return (batchability & GR_SV_BATCH_JOINS) != 0; }
    Boolean DeactOnFailureAllowed() const { return (batchability & GR_SV_DEACTIVATE_ON_FAILURE) != 0; }
    // Both the group name and the source group name have a legal length at this code level.
    Boolean NameLengthsAllowed() const;
    Boolean IsSourceGroupGiven() const { return sourceNameGiven; }
    int FlattenSize() const { return static_cast<int>(kFlatSize); }
    // Writes the flat form (kFlatSize bytes) at out; returns the position after it.
    uint8_t *Flatten(uint8_t *out) const;
    void SetGroupName(const SGroupName &name);
    void SetSourceGroupName(const SGroupName &name);
    const SGroupName &GetGroupName() const { return groupName; }
    const SGroupName &GetSourceGroupName() const { return sourceGroupName; }

    short version;
    short sizeofAttributes;
    short supplicantVersion;
    uint16_t batchability; // gr_sv_batch_control_t bits
    uint16_t jfNumPhases;
    uint16_t reflectionNumPhases;
    uint16_t defaultVote;
    uint16_t mergeControl;
    uint16_t jfTimeLimit;
    uint16_t reflectionTimeLimit;
    SGroupName groupName;
    SGroupName sourceGroupName;
    Boolean sourceNameGiven;
};

#endif

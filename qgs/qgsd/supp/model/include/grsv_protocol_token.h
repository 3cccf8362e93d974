// The protocol token of grsvd's groups: the sequence number of a group's last decided
// protocol and its group state level. Every group and every protocol carries one; a
// proposal runs only while its token equals its group's. Tokens are values, copied into
// whatever carries them, and compared for equality only (there is no order).
#ifndef GRSV_PROTOCOL_TOKEN_H
#define GRSV_PROTOCOL_TOKEN_H

#include <stddef.h>
#include <stdint.h>

#include <grsv_values.h>

class SProtocolToken : public GSTopObject {
public:
    // The absent token: sequence absent (0xFFFF), level -1.
    SProtocolToken();
    // The values as given (an absent sequence included).
    SProtocolToken(SequenceNum sequence, int level);
    SProtocolToken(const SProtocolToken &other);
    SProtocolToken &operator=(const SProtocolToken &other);
    ~SProtocolToken();

    SequenceNum GetSequence() const { return sequence; }
    int GetLevel() const { return stateLevel; }

    // Both sequence numbers equal as plain 16-bit values, and both levels.
    Boolean operator==(const SProtocolToken &other) const;
    Boolean operator!=(const SProtocolToken &other) const;

    // sequence + sequenceStep (SequenceNum's: modulo 65535; an absent sequence stays
    // absent, traced), level + levelStep.
    SProtocolToken &Increment(unsigned short sequenceStep, int levelStep);
    // level + levelStep; the sequence as it is.
    SProtocolToken &operator+=(int levelStep);

    // The sequence zero-extended into *sequenceAt, the level into *levelAt; returns
    // levelAt + 1.
    int *Flatten(int *sequenceAt, int *levelAt) const;

    // The 8-byte form of the daemon messages and notifications: u32 sequence (upper 16
    // bits zero), i32 level, little-endian, written and read byte by byte. Read takes the
    // low 16 bits of the sequence word.
    static constexpr size_t kFlatSize = 8;
    void Flatten(uint8_t out[kFlatSize]) const;
    static SProtocolToken Read(const uint8_t in[kFlatSize]);

private:
    SequenceNum sequence;
    int32_t stateLevel;
};

// "ProtocolToken[" sequence "/" level "]".
TraceStream &operator<<(TraceStream &ts, const SProtocolToken &token);

#endif

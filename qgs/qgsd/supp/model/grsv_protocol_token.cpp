// The protocol token and its two forms: the pair of integers the notifications and
// messages are filled from, and the 8 bytes they carry.
#include <grsv_protocol_token.h>

#include <grsv_protocol.h>
#include <grsv_trace.h>

namespace {

void putLE32(uint8_t *out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getLE32(const uint8_t *in)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(in[i]) << (8 * i);
    return v;
}

} // namespace

// A protocol built without a group, and a dummy vote, carry this token; the dummy vote
// merges into a collected vote of any token.
const SProtocolToken SVProtocol::fkWildCardProtocolToken(SequenceNum(65000), static_cast<int>(0xFEEDBEEFu));

SProtocolToken::SProtocolToken() : GSTopObject("SProtocolToken"), sequence(SequenceNum::NaN), stateLevel(-1) {}

SProtocolToken::SProtocolToken(SequenceNum seq, int level)
    : GSTopObject("SProtocolToken"), sequence(seq), stateLevel(level)
{
}

SProtocolToken::SProtocolToken(const SProtocolToken &other)
    : GSTopObject("SProtocolToken"), sequence(other.sequence), stateLevel(other.stateLevel)
{
}

SProtocolToken &SProtocolToken::operator=(const SProtocolToken &other)
{
    sequence = other.sequence;
    stateLevel = other.stateLevel;
    return *this;
}

SProtocolToken::~SProtocolToken()
{
    verify_magic_number("~SProtocolToken", __FILE__, __LINE__);
}

Boolean SProtocolToken::operator==(const SProtocolToken &other) const
{
    return sequence.GetValue() == other.sequence.GetValue() && stateLevel == other.stateLevel ? gkTRUE : gkFALSE;
}

Boolean SProtocolToken::operator!=(const SProtocolToken &other) const
{
    return *this == other ? gkFALSE : gkTRUE;
}

SProtocolToken &SProtocolToken::Increment(unsigned short sequenceStep, int levelStep)
{
    sequence = sequence + sequenceStep;
    // The level wraps as a 32-bit value would, never as signed overflow.
    stateLevel = static_cast<int32_t>(static_cast<uint32_t>(stateLevel) + static_cast<uint32_t>(levelStep));
    return *this;
}

SProtocolToken &SProtocolToken::operator+=(int levelStep)
{
    stateLevel = static_cast<int32_t>(static_cast<uint32_t>(stateLevel) + static_cast<uint32_t>(levelStep));
    return *this;
}

int *SProtocolToken::Flatten(int *sequenceAt, int *levelAt) const
{
    *sequenceAt = static_cast<int>(sequence.GetValue());
    *levelAt = stateLevel;
    return levelAt + 1;
}

void SProtocolToken::Flatten(uint8_t out[kFlatSize]) const
{
    putLE32(out, sequence.GetValue());
    putLE32(out + 4, static_cast<uint32_t>(stateLevel));
}

SProtocolToken SProtocolToken::Read(const uint8_t in[kFlatSize])
{
    return SProtocolToken(SequenceNum(static_cast<unsigned short>(getLE32(in) & 0xFFFF)),
                          static_cast<int32_t>(getLE32(in + 4)));
}

TraceStream &operator<<(TraceStream &ts, const SProtocolToken &token)
{
    return ts << "ProtocolToken[" << static_cast<int>(token.GetSequence().GetValue()) << "/" << token.GetLevel()
              << "]";
}

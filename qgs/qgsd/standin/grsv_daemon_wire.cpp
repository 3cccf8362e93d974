// Daemon group messages as bytes. Sizes are summed in size_t with a ceiling checked at
// each step, so no count can wrap them; the reader is a cursor that refuses any take
// larger than what is left, and a count is compared with left / entry size, never
// multiplied first.
#include <grsv_daemon_wire.h>

#include <string.h>

#include <grsv_expel_wire.h>

namespace {

// Bytes taken by one provider id on the wire. It is 8, which is why a failure entry in a vote
// counts as 12: a 4-byte vote and then the id.
constexpr size_t kIdBytes = SProviderId::kDaemonSize;

size_t padded(size_t n)
{
    // Rounds up to a multiple of 4 by adding 3 and clearing the two low bits: 5 becomes 8, while 8
    // and 0 stay as they are.
    return (n + 3) & ~static_cast<size_t>(3);
}

// Adds to a running size; past the cap it sticks at cap + 1.
struct SizeSum {
    size_t total = 0;
    void add(size_t n)
    {
        // The first test makes sure that total is within the cap, so the subtraction in the second
        // cannot wrap. Comparing n with the room left also avoids forming a sum that might
        // overflow.
        if (total > kMaxDaemonMessageBytes || n > kMaxDaemonMessageBytes - total)
            total = kMaxDaemonMessageBytes + 1;
        else
            total += n;
    }
    void addIds(size_t count)
    {
        // The count is compared with the quotient first, so the product handed to add() cannot
        // overflow.
        if (count > kMaxDaemonMessageBytes / kIdBytes)
            total = kMaxDaemonMessageBytes + 1;
        else
            add(count * kIdBytes);
    }
    void addValue(const SWireValue &v)
    {
        add(4);
        // A value costs its 4-byte length plus its padded bytes, so 5 bytes add 4 + 8 = 12.
        // Oversized lengths are cut to cap + 1 before padding, because rounding up a length near
        // the 32-bit limit could wrap where size_t has 32 bits.
        add(padded(v.length > kMaxDaemonMessageBytes ? kMaxDaemonMessageBytes + 1 : v.length));
    }
    // Zero can stand for "too large" because each message counted here has a fixed part, so a real
    // size is above zero.
    size_t result() const { return total > kMaxDaemonMessageBytes ? 0 : total; }
};

// Writes at a moving position into a buffer sized beforehand. It checks no bounds, so the size
// functions must count each byte that the matching write function puts. A new field has to be
// added to both.
class Writer {
public:
    explicit Writer(std::vector<uint8_t> *out, size_t size) : out(out)
    {
        // The buffer starts as zeros, so padding and skipped bytes need no writes of their own. It
        // must not be resized later, since positions are offsets into this one allocation.
        out->assign(size, 0);
    }
    template <typename T> void put(T v)
    {
        // memcpy puts the value in the host's byte order and works at any offset, with no need for
        // alignment.
        memcpy(out->data() + pos, &v, sizeof v);
        pos += sizeof v;
    }
    void bytes(const void *p, size_t n)
    {
        // An empty value may have a null pointer, and memcpy must not be given one even for zero
        // bytes.
        if (n > 0)
            memcpy(out->data() + pos, p, n);
        pos += n;
    }
    void id(const SProviderId &i)
    {
        i.FlattenDaemon(out->data() + pos);
        pos += kIdBytes;
    }
    void ids(const std::vector<SProviderId> &v)
    {
        for (const SProviderId &i : v)
            id(i);
    }
    void value(const SWireValue &v)
    {
        // The stored length is the true one, without padding. Five bytes give 4 + 5 bytes and then
        // 3 zeros from align(), the same 12 that SizeSum::addValue counts when the value starts on
        // a multiple of 4.
        put<uint32_t>(v.length);
        bytes(v.bytes, v.length);
        align();
    }
    void align() { pos = padded(pos); }
    void at(size_t p) { pos = p; }
    size_t pos = 0;

private:
    std::vector<uint8_t> *out;
};

// Reads from bytes it does not own. pos never passes length, because each method that moves it
// checks first; left() depends on this, as its subtraction would wrap otherwise. A new method must
// keep the same rule.
class Reader {
public:
    Reader(const uint8_t *data, size_t length) : data(data), length(length) {}
    size_t left() const { return length - pos; }
    template <typename T> bool get(T *v)
    {
        // On a short message neither the output nor the position changes.
        if (left() < sizeof *v)
            return false;
        memcpy(v, data + pos, sizeof *v);
        pos += sizeof *v;
        return true;
    }
    bool skip(size_t n)
    {
        if (left() < n)
            return false;
        pos += n;
        return true;
    }
    bool attributes(SWireAttributes *a)
    {
        if (left() < a->size())
            return false;
        memcpy(a->data(), data + pos, a->size());
        pos += a->size();
        return true;
    }
    bool ids(int32_t count, std::vector<SProviderId> *v)
    {
        // Negative counts are refused before the cast would make them huge. With 30 bytes left at
        // most 3 ids are accepted, and the vector is resized only after this test, so a bad count
        // cannot cause a large allocation.
        if (count < 0 || static_cast<size_t>(count) > left() / kIdBytes)
            return false;
        v->resize(static_cast<size_t>(count));
        for (SProviderId &i : *v) {
            SProviderId::ReadDaemon(data + pos, kIdBytes, &i);
            pos += kIdBytes;
        }
        return true;
    }
    bool value(SWireValue *v)
    {
        uint32_t n;
        // get() runs first and moves past the length, so n is compared with the bytes that follow
        // it.
        if (!get(&n) || n > left())
            return false;
        // The value points into the message and is not a copy. It can be used only as long as the
        // message's bytes exist.
        v->bytes = data + pos;
        v->length = n;
        pos += n;
        return align();
    }
    // Writers pad every item: a message that ends inside the padding was cut.
    bool align()
    {
        const size_t to = padded(pos);
        if (to > length)
            return false;
        pos = to;
        return true;
    }
    const uint8_t *here() const { return data + pos; }
    bool at(size_t p)
    {
        if (p > length)
            return false;
        pos = p;
        return true;
    }

private:
    const uint8_t *data;
    size_t length;
    size_t pos = 0;
};

// Six 16-bit fields, two 32-bit fields and an 8-byte id make 28 bytes. The order must match
// readHeader. The length passed in is that of the whole message, not of the header.
void writeHeader(Writer &w, const SWireHeader &h, size_t length)
{
    w.put<uint16_t>(h.mgInfo);
    w.put<uint16_t>(h.version);
    w.put<uint16_t>(h.type);
    w.put<uint16_t>(static_cast<uint16_t>(length));
    w.put<uint16_t>(h.request);
    w.put<uint16_t>(h.node);
    // The sequence takes 32 bits on the wire but carries 16. The reader applies the same mask, so
    // the upper half is ignored on both sides.
    w.put<uint32_t>(h.sequence & 0xFFFF);
    w.put<uint32_t>(h.stateLevel);
    w.id(h.proposer);
}

bool readHeader(Reader &r, size_t length, SWireHeader *h)
{
    uint16_t mlength;
    if (!r.get(&h->mgInfo) || !r.get(&h->version) || !r.get(&h->type) || !r.get(&mlength) || !r.get(&h->request) ||
        !r.get(&h->node) || !r.get(&h->sequence) || !r.get(&h->stateLevel))
        return false;
    h->sequence &= 0xFFFF;
    std::vector<SProviderId> proposer;
    // Reading one id through the list reader reuses its bounds check.
    if (!r.ids(1, &proposer))
        return false;
    h->proposer = proposer[0];
    h->length = mlength;
    // Nothing longer travels in one broadcast-layer container.
    return mlength == length && length <= kMaxDaemonMessageBytes;
}

size_t finish(std::vector<uint8_t> *out, size_t size)
{
    // Emptying the buffer on failure keeps a caller from sending bytes left over from an earlier
    // message.
    if (size == 0)
        out->clear();
    return size;
}

} // namespace

// ---- sizes

size_t WireBcastSize(const SWireBcast &b)
{
    // An unknown flag has no block that the writer could produce, so no size is given and nothing
    // is written. ReadWireBcast refuses such flags as well.
    if ((b.contents & ~SWireBcast::kKnownContents) != 0)
        return 0;
    SizeSum s;
    s.add(kWireBcastFixedBytes);
    if (b.contents & kBcastHasMembership) {
        // The fixed part of the membership block: the attributes and the two counts that
        // WriteWireBcast puts before the ids.
        s.add(sizeof(SMsgMemberList2));
        s.addIds(b.current.size());
        s.addIds(b.changing.size());
        s.addValue(b.currentState);
    }
    if (b.contents & kBcastHasStateValue)
        s.addValue(b.proposedState);
    if (b.contents & kBcastHasPBM)
        s.addValue(b.pbm);
    if (b.contents & kBcastHasSourceState)
        s.addValue(b.sourceState);
    if (b.contents & kBcastHasExpelInfo)
        s.add(WireExpelBlockBytes(b));
    if (b.contents & kBcastHasFailureInfo)
        s.add(WireFailureBlockSize(b.failures.size()));
    if (b.contents & kBcastHasAnnouncementInfo) {
        // The count comes before the ids, so 3 announced providers take 4 + 24 = 28 bytes.
        s.add(4);
        s.addIds(b.announced.size());
    }
    if (b.contents & kBcastHasChangeAttrInfo) {
        s.add(b.changeAttributes.size());
    }
    return s.result();
}

size_t WireVoteSize(const SWireVote &v)
{
    SizeSum s;
    s.add(kWireVoteFixedBytes);
    if (v.contents & kVoteHasStateValue)
        s.addValue(v.stateValue);
    if (v.contents & kVoteHasPBM)
        s.addValue(v.pbm);
    if (v.contents & kVoteHasFailures) {
        // Checked by division so that 12 times the number of failures cannot overflow before
        // SizeSum sees it.
        if (v.failures.size() > kMaxDaemonMessageBytes / 12)
            return 0;
        s.add(12 * v.failures.size());
    }
    return s.result();
}

size_t WireRefusalSize(const SWireRefusal &r)
{
    // The length the group information has always carried: 204, 8 per provider past the
    // first (4 for none), the padded state value; spare bytes at the end are zero.
    SizeSum s;
    // With 3 providers and a 5-byte state value the total is 204 + 16 + 12 = 232. With no
    // providers and an empty value it is 204 + 4 + 4 = 212.
    s.add(204);
    if (r.providers.empty())
        s.add(4);
    else
        s.addIds(r.providers.size() - 1);
    s.addValue(r.stateValue);
    return s.result();
}

// ---- writers

size_t WriteWireJoinRequest(const SWireJoinRequest &j, std::vector<uint8_t> *out)
{
    Writer w(out, kWireJoinRequestBytes);
    writeHeader(w, j.header, kWireJoinRequestBytes);
    w.bytes(j.attributes.data(), j.attributes.size());
    return kWireJoinRequestBytes;
}

size_t WriteWireRefusal(const SWireRefusal &r, std::vector<uint8_t> *out)
{
    const size_t size = WireRefusalSize(r);
    if (size == 0)
        return finish(out, 0);
    Writer w(out, size);
    writeHeader(w, r.header, size);
    w.put<int32_t>(r.whyRefused);
    w.put<int32_t>(r.goodAttributes ? 1 : 0);
    // The attribute block is written in both cases so that the provider count keeps its place. The
    // flag before it tells the reader whether the contents mean anything.
    if (r.goodAttributes) {
        w.bytes(r.attributes.data(), r.attributes.size());
    } else {
        const SWireAttributes filler = [] {
            SWireAttributes a;
            a.fill(0x30);
            return a;
        }();
        w.bytes(filler.data(), filler.size());
    }
    w.put<int32_t>(static_cast<int32_t>(r.providers.size()));
    w.ids(r.providers);
    w.align();
    w.value(r.stateValue);
    // The size from WireRefusalSize is returned, not the writer's position. The length field in
    // the header holds the same number, so any spare bytes belong to the message and have to be
    // sent with it.
    return size;
}

size_t WriteWireVote(const SWireVote &v, std::vector<uint8_t> *out)
{
    const size_t size = WireVoteSize(v);
    if (size == 0)
        return finish(out, 0);
    Writer w(out, size);
    writeHeader(w, v.header, size);
    w.put<uint32_t>(v.numberProviders);
    w.put<int32_t>(v.submittedVote);
    w.put<int32_t>(v.defaultProposed);
    // kVoteHasNormal is added whatever the caller set, so a reader gets back a contents word that
    // may differ from v.contents by this flag.
    w.put<uint32_t>(v.contents | kVoteHasNormal);
    w.put<uint32_t>(static_cast<uint32_t>(v.failures.size()));
    if (v.contents & kVoteHasStateValue)
        w.value(v.stateValue);
    if (v.contents & kVoteHasPBM)
        w.value(v.pbm);
    if (v.contents & kVoteHasFailures) {
        for (const SWireVote::Failure &f : v.failures) {
            w.put<int32_t>(f.vote);
            w.id(f.id);
        }
    }
    return size;
}

size_t WriteWireBcast(const SWireBcast &b, std::vector<uint8_t> *out)
{
    // The size comes first because Writer needs it for the buffer and the header stores it.
    // Nothing is written if it is 0.
    const size_t size = WireBcastSize(b);
    if (size == 0)
        return finish(out, 0);
    Writer w(out, size);
    writeHeader(w, b.header, size);
    w.put<uint16_t>(b.numPhases);
    w.put<uint16_t>(b.phaseNumber);
    w.put<uint16_t>(b.timeLimit);
    // Fills the gap after three 16-bit fields so that the 32-bit fields start on a multiple of 4,
    // at 28 + 8 = 36. The reader takes these two bytes and ignores them.
    w.put<uint16_t>(0);
    w.put<uint32_t>(b.summaryCode);
    w.put<int32_t>(b.currentDefault);
    w.put<uint32_t>(b.protocolState);
    w.put<uint32_t>(b.contents);
    // The optional blocks carry no tags; the contents flags and this order are all that tells them
    // apart. ReadWireBcast has to test the flags in the same sequence, and WireBcastSize has to
    // count the same blocks.
    if (b.contents & kBcastHasMembership) {
        w.bytes(b.attributes.data(), b.attributes.size());
        w.put<int32_t>(static_cast<int32_t>(b.current.size()));
        w.put<int32_t>(static_cast<int32_t>(b.changing.size()));
        w.ids(b.current);
        w.ids(b.changing);
        w.value(b.currentState);
    }
    if (b.contents & kBcastHasStateValue)
        w.value(b.proposedState);
    if (b.contents & kBcastHasPBM)
        w.value(b.pbm);
    if (b.contents & kBcastHasSourceState)
        w.value(b.sourceState);
    if (b.contents & kBcastHasExpelInfo) {
        std::vector<uint8_t> block;
        // The block is built in a vector of its own and then copied in. Its length must equal what
        // WireExpelBlockBytes reported, since the buffer was sized from that.
        AppendWireExpelBlock(b, &block);
        w.bytes(block.data(), block.size());
    }
    // The failure block is written straight into the buffer, and the pointer returned marks its
    // end. Subtracting the start of the buffer turns that into the position for the next block.
    if (b.contents & kBcastHasFailureInfo)
        w.at(static_cast<size_t>(WriteWireFailureBlock(b.failures, out->data() + w.pos) - out->data()));
    if (b.contents & kBcastHasAnnouncementInfo) {
        w.put<int32_t>(static_cast<int32_t>(b.announced.size()));
        w.ids(b.announced);
    }
    if (b.contents & kBcastHasChangeAttrInfo)
        w.bytes(b.changeAttributes.data(), b.changeAttributes.size());
    return size;
}

// Writes the header alone into the caller's memory, which must have room for kWireHeaderBytes.
// length is the size of the whole message that will follow it.
void WriteWireHeaderAt(const SWireHeader &h, size_t length, uint8_t *out)
{
    std::vector<uint8_t> bytes;
    Writer w(&bytes, kWireHeaderBytes);
    writeHeader(w, h, length);
    memcpy(out, bytes.data(), kWireHeaderBytes);
}

// ---- readers

bool ReadWireHeader(const uint8_t *data, size_t length, SWireHeader *out)
{
    Reader r(data, length);
    // A null pointer is refused before anything is read. Building the Reader first does no harm,
    // as its constructor merely stores the pointer and length.
    return data != nullptr && readHeader(r, length, out);
}

bool ReadWireJoinRequest(const uint8_t *data, size_t length, SWireJoinRequest *out)
{
    Reader r(data, length);
    return data != nullptr && readHeader(r, length, &out->header) &&
           out->header.type == SDaemonMessage::kJoinRequestMsg && r.attributes(&out->attributes);
}

bool ReadWireRefusal(const uint8_t *data, size_t length, SWireRefusal *out)
{
    Reader r(data, length);
    int32_t good, count;
    // The steps follow WriteWireRefusal field by field, and the first one that fails ends the
    // reading. out may then be partly filled and should not be used.
    if (data == nullptr || !readHeader(r, length, &out->header) || !r.get(&out->whyRefused) || !r.get(&good) ||
        !r.attributes(&out->attributes) || !r.get(&count) || !r.ids(count, &out->providers) || !r.align() ||
        !r.value(&out->stateValue))
        return false;
    out->goodAttributes = good != 0;
    return true;
}

bool ReadWireVote(const uint8_t *data, size_t length, SWireVote *out)
{
    Reader r(data, length);
    uint32_t count;
    // After the fixed fields the cursor is moved to kWireVoteSectionsAt, so the optional sections
    // are read from a set offset. The count is kept until the failures section, where it is
    // checked.
    if (data == nullptr || !readHeader(r, length, &out->header) || !r.get(&out->numberProviders) ||
        !r.get(&out->submittedVote) || !r.get(&out->defaultProposed) || !r.get(&out->contents) || !r.get(&count) ||
        !r.at(kWireVoteSectionsAt))
        return false;
    if ((out->contents & kVoteHasStateValue) && !r.value(&out->stateValue))
        return false;
    if ((out->contents & kVoteHasPBM) && !r.value(&out->pbm))
        return false;
    out->failures.clear();
    if (out->contents & kVoteHasFailures) {
        // Each entry is a 4-byte vote and an 8-byte id, so 40 bytes left allow at most 3. Testing
        // before the resize keeps a false count from allocating a large list.
        if (count > r.left() / 12)
            return false;
        out->failures.resize(count);
        for (SWireVote::Failure &f : out->failures) {
            std::vector<SProviderId> id;
            if (!r.get(&f.vote) || !r.ids(1, &id))
                return false;
            f.id = id[0];
        }
    }
    return true;
}

bool ReadWireBcast(const uint8_t *data, size_t length, SWireBcast *out)
{
    Reader r(data, length);
    uint16_t pad;
    if (data == nullptr || !readHeader(r, length, &out->header) || !r.get(&out->numPhases) ||
        !r.get(&out->phaseNumber) || !r.get(&out->timeLimit) || !r.get(&pad) || !r.get(&out->summaryCode) ||
        !r.get(&out->currentDefault) || !r.get(&out->protocolState) || !r.get(&out->contents))
        return false;
    // A block this daemon cannot read hides where the later ones start.
    if ((out->contents & ~SWireBcast::kKnownContents) != 0)
        return false;
    // Lists and values are reset so that an object used twice does not keep blocks from the
    // earlier message. The attribute arrays are not reset, so they are meaningful only when their
    // flag is set in contents.
    out->current.clear();
    out->changing.clear();
    out->announced.clear();
    out->failures.clear();
    out->currentState = out->proposedState = out->pbm = out->sourceState = SWireValue{};
    if (out->contents & kBcastHasMembership) {
        int32_t curr, changing;
        if (!r.attributes(&out->attributes) || !r.get(&curr) || !r.get(&changing) || !r.ids(curr, &out->current) ||
            !r.ids(changing, &out->changing) || !r.value(&out->currentState))
            return false;
    }
    if ((out->contents & kBcastHasStateValue) && !r.value(&out->proposedState))
        return false;
    if ((out->contents & kBcastHasPBM) && !r.value(&out->pbm))
        return false;
    if ((out->contents & kBcastHasSourceState) && !r.value(&out->sourceState))
        return false;
    out->expelled.clear();
    out->expelFlag = SWireValue{};
    if (out->contents & kBcastHasExpelInfo) {
        size_t used = 0;
        // The block reader gets just the bytes that are left and reports how many it used. skip()
        // checks that number again before moving, so the cursor stays inside the message. The
        // failure block below is handled the same way.
        if (!ReadWireExpelBlock(r.here(), r.left(), out, &used) || !r.skip(used))
            return false;
    }
    if (out->contents & kBcastHasFailureInfo) {
        size_t used = 0;
        if (!ReadWireFailureBlock(r.here(), r.left(), &out->failures, &used) || !r.skip(used))
            return false;
    }
    if (out->contents & kBcastHasAnnouncementInfo) {
        int32_t count;
        if (!r.get(&count) || !r.ids(count, &out->announced))
            return false;
    }
    if ((out->contents & kBcastHasChangeAttrInfo) && !r.attributes(&out->changeAttributes))
        return false;
    return true;
}

// The header is built in a temporary buffer and then copied, so out needs room for
// kWireHeaderBytes and no more. As in WriteWireHeaderAt, length is the total that the receiver
// will compare with what arrived.
void WriteWireHeader(uint8_t *out, const SWireHeader &h, size_t length)
{
    std::vector<uint8_t> head;
    Writer w(&head, kWireHeaderBytes);
    writeHeader(w, h, length);
    memcpy(out, head.data(), kWireHeaderBytes);
}

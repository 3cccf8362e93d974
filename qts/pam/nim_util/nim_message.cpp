// Packing, reading and decoding of daemon-module messages. A message is its 24-byte
// header and a body of building blocks laid end to end; every count and length read is
// checked against the bytes that actually arrived before anything is allocated, and the
// first error stays in stat so that later steps do nothing.
#include <nim_message.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <tpsv_mem.h>

namespace {

// The smallest address on the wire: a head and a two-byte device name.
constexpr int kMinAddrBytes = 6;

// Pairs with cpp_malloc, which the decoders below use for the arrays and packets they hand out.
// The message's own buffer comes from calloc or malloc and goes back through free, so the two
// kinds of block must not be mixed.
void release(void *p) { ccst_free(p); }

} // namespace

// The limit kept is the maximum less one header: 20000 gives 19976. Neither comm nor handlers is
// owned, as the destructor frees the buffer alone. comm may be null for a message that is packed
// but not sent or read; with null handlers a message is still decoded, but nobody is called.
NIM_message::NIM_message(NIM_comm *comm, int maximum, NIM_message_handlers *handlers)
    : msg_max_size(maximum - NIM_MSG_HEADER_SIZE), allocated_size(NIM_MSG_INITIAL_BUFFER), nim_com_ptr(comm),
      message(static_cast<char *>(calloc(NIM_MSG_INITIAL_BUFFER, 1))), msg_handlers_p(handlers)
{
    if (message == nullptr)
        abort(); // 512 bytes: nothing sensible is left to do
    // Until prepare_message runs, message_ptr stands at the start of the buffer, so the message
    // counts as zero bytes long.
    message_ptr = message;
}

NIM_message::~NIM_message() { free(message); }

// Writes a header whose size field is zero and puts message_ptr behind it; pack then raises that
// size as it appends. stat is left alone, so an error from an earlier step still blocks the packs
// that follow. A body packed before is given up, since the next pack writes over it.
void NIM_message::prepare_message(nim_msg_type_t type, nim_msg_version_t version)
{
    nim_msg_header_t h{};
    h.type = type;
    h.version = version;
    memcpy(message, &h, sizeof h);
    message_ptr = message + NIM_MSG_HEADER_SIZE;
    message_type = type;
    version_num = version;
}

// Appends length bytes and grows the buffer when needed. data must lie outside this message's
// buffer, because growing frees the old one before the copy. When the call is refused, the buffer,
// message_ptr and the size in the header stay as they were.
nim_message_stat_t NIM_message::pack(const void *data, int length)
{
    if (stat != NIM_MESSAGE_OK)
        return stat;
    if (length < 0) {
        stat = NIM_MESSAGE_PACK_INV_DATA;
        return stat;
    }
    // Summed in 64 bits: 24 bytes in use plus a length of 2147483647 would overflow an int, but
    // here gives 2147483671 and meets the limit below.
    const int64_t needed = static_cast<int64_t>(used()) + length;
    // Reaching the limit is already too much: with msg_max_size 19976 a packed message ends at
    // 19975 bytes, header included. read accepts one byte more.
    if (needed >= msg_max_size) {
        stat = NIM_MESSAGE_MESSAGE_TOO_BIG;
        return stat;
    }
    // Grows even when the data would fill the buffer exactly, so at least one byte stays free: 500
    // bytes in use plus 12 make 512, and a 512-byte buffer becomes one of 768. The extra 256 bytes
    // let several small packs follow without another move.
    if (needed >= allocated_size) {
        const int size = static_cast<int>(needed) + 256;
        char *bigger = static_cast<char *>(calloc(static_cast<size_t>(size), 1));
        if (bigger == nullptr)
            abort();
        // Taken before message is replaced: message_ptr still points into the old buffer, and its
        // offset is what carries over to the new one.
        const int in_use = used();
        memcpy(bigger, message, static_cast<size_t>(in_use));
        free(message);
        message = bigger;
        message_ptr = bigger + in_use;
        allocated_size = size;
    }
    // A zero length may come with a null data pointer, which memcpy must not be given.
    if (length > 0)
        memcpy(message_ptr, data, static_cast<size_t>(length));
    message_ptr += length;
    uint32_t size;
    // The header begins with the body size, which leaves out the header's own 24 bytes. As it is
    // brought up to date on each append, no closing step is needed before send.
    memcpy(&size, message, sizeof size);
    size += static_cast<uint32_t>(length);
    memcpy(message, &size, sizeof size);
    return stat;
}

nim_message_stat_t NIM_message::pack_addr_head(uint16_t type, uint16_t len)
{
    const nim_adap_addr_t head = {type, len};
    return pack(&head, sizeof head);
}

// Takes 20 bytes on the wire, 4 of head and 16 of address. The fields are laid one by one into a
// zeroed array, so whatever the caller left in sin_zero does not travel.
nim_message_stat_t NIM_message::pack_IPv4_addr(const sockaddr_in &addr)
{
    // family (host order), port and address (network order, as held), 8 zero bytes.
    unsigned char bytes[NIM_SOCKADDR_IN_SIZE] = {};
    // Goes through a uint16_t so that exactly two bytes are written, whatever width the platform
    // gives sin_family.
    const uint16_t family = addr.sin_family;
    memcpy(bytes, &family, 2);
    memcpy(bytes + 2, &addr.sin_port, 2);
    memcpy(bytes + 4, &addr.sin_addr.s_addr, 4);
    // The result can be dropped: if the head does not fit, the pack below finds the error in stat
    // and returns it.
    pack_addr_head(NIM_ADDRTYPE_IPV4, NIM_SOCKADDR_IN_SIZE);
    return pack(bytes, sizeof bytes);
}

// A null name is packed like an empty one. A name that is too long is cut without an error: 100
// characters go out as the first 95.
nim_message_stat_t NIM_message::pack_nonIP_addr(const char *device_name)
{
    const char *name = device_name != nullptr ? device_name : "";
    const int n = static_cast<int>(strnlen(name, NIM_DEVICE_NAME_MAX));
    // A name of 4 characters gives 6, one of 3 gives 4, an empty one gives 2, and the longest, 95,
    // gives 96. The NUL and the pad byte come from the zeroed array.
    const int len = (n + 1 + 1) & ~1; // name and NUL, rounded up to even
    unsigned char bytes[NIM_ADDR_BYTES] = {};
    memcpy(bytes, name, static_cast<size_t>(n));
    pack_addr_head(NIM_ADDRTYPE_NONIP, static_cast<uint16_t>(len));
    return pack(bytes, len);
}

// Lays down a 32-bit count and then the addresses, as unpack_addr_array reads them. A count of 0
// needs no array and takes four zero bytes. Invalid arguments write nothing and do not replace an
// earlier error.
nim_message_stat_t NIM_message::pack_IPv4_addr_array(int count, const sockaddr_in *addrs)
{
    if (count < 0 || (count > 0 && addrs == nullptr)) {
        if (stat == NIM_MESSAGE_OK)
            stat = NIM_MESSAGE_PACK_INV_DATA;
        return stat;
    }
    const int32_t c = count;
    pack(&c, sizeof c);
    for (int i = 0; i < count && stat == NIM_MESSAGE_OK; ++i)
        pack_IPv4_addr(addrs[i]);
    return stat;
}

namespace {

// The length and bytes of a packet record, after its address.
nim_message_stat_t pack_record_tail(NIM_message &m, int length, const void *packet)
{
    // Checked before the length is packed, so a negative length never gets into the message. A
    // null packet is accepted with length 0; the record then ends after the length.
    if (length < 0 || (length > 0 && packet == nullptr)) {
        m.pack(nullptr, -1); // sets NIM_MESSAGE_PACK_INV_DATA unless an error came first
        return m.get_stat();
    }
    const int32_t l = length;
    m.pack(&l, sizeof l);
    return m.pack(packet, length);
}

} // namespace

// The order is address, 32-bit length, packet, which unpack_daemon_msg relies on. A 5-byte packet
// makes a record of 20 + 4 + 5 = 29 bytes.
nim_message_stat_t NIM_message::pack_IPv4_daemon_msg(const sockaddr_in &addr, int length, const void *packet)
{
    pack_IPv4_addr(addr);
    return pack_record_tail(*this, length, packet);
}

nim_message_stat_t NIM_message::pack_nonIP_daemon_msg(const char *device_name, int length, const void *packet)
{
    pack_nonIP_addr(device_name);
    return pack_record_tail(*this, length, packet);
}

// The order of the parts must match the HA_NIM_OPEN branch of handle_incoming_message, as nothing
// on the wire names them. Two local and three remote addresses give a body of 20 + 44 + 64 + 52 =
// 180 bytes.
nim_message_stat_t NIM_message::pack_open_IPv4_cmd(nim_msg_version_t v, const sockaddr_in &own, int local_count,
                                                   const sockaddr_in *local, int remote_count,
                                                   const sockaddr_in *remote, const nim_open_data_t &data)
{
    prepare_message(HA_NIM_OPEN, v);
    pack_IPv4_addr(own);
    pack_IPv4_addr_array(local_count, local);
    pack_IPv4_addr_array(remote_count, remote);
    return pack(&data, sizeof data);
}

// The decoder knows one layout for an open of either kind, so both arrays must be present here
// too; each goes as a bare zero count.
nim_message_stat_t NIM_message::pack_open_nonIP_cmd(nim_msg_version_t v, const char *device,
                                                    const nim_open_data_t &data)
{
    prepare_message(HA_NIM_OPEN, v);
    pack_nonIP_addr(device);
    pack_IPv4_addr_array(0, nullptr);
    pack_IPv4_addr_array(0, nullptr);
    return pack(&data, sizeof data);
}

// The address is the whole body, as in the two stop messages, which is why the decoder handles the
// three types in one branch.
nim_message_stat_t NIM_message::pack_close_IPv4_cmd(nim_msg_version_t v, const sockaddr_in &addr)
{
    prepare_message(HA_NIM_CLOSE, v);
    return pack_IPv4_addr(addr);
}

nim_message_stat_t NIM_message::pack_close_nonIP_cmd(nim_msg_version_t v, const char *device)
{
    prepare_message(HA_NIM_CLOSE, v);
    return pack_nonIP_addr(device);
}

// info comes after a packet of varying length, so a reader reaches it by way of the record's
// length field: 20 + 4 + 5 + 4 = 33 bytes for a 5-byte packet.
nim_message_stat_t NIM_message::pack_start_hb_IPv4(nim_msg_version_t v, const sockaddr_in &addr, int length,
                                                   const void *packet, const nim_hb_send_info_t &info)
{
    prepare_message(HA_NIM_START_HB, v);
    pack_IPv4_daemon_msg(addr, length, packet);
    return pack(&info, sizeof info);
}

// No device is named, but the address slot still has to be filled: the empty name takes 6 bytes, a
// head and two zero bytes.
nim_message_stat_t NIM_message::pack_start_hb_nonIP(nim_msg_version_t v, int length, const void *packet,
                                                    const nim_hb_send_info_t &info)
{
    prepare_message(HA_NIM_START_HB, v);
    pack_nonIP_daemon_msg("", length, packet);
    return pack(&info, sizeof info);
}

nim_message_stat_t NIM_message::pack_msg_IPv4(nim_msg_version_t v, const sockaddr_in &addr, int length,
                                              const void *packet)
{
    prepare_message(HA_NIM_SEND_MSG, v);
    return pack_IPv4_daemon_msg(addr, length, packet);
}

nim_message_stat_t NIM_message::pack_msg_nonIP(nim_msg_version_t v, int length, const void *packet)
{
    prepare_message(HA_NIM_SEND_MSG, v);
    return pack_nonIP_daemon_msg("", length, packet);
}

nim_message_stat_t NIM_message::pack_start_monitor_IPv4(nim_msg_version_t v, const sockaddr_in &addr,
                                                        const nim_hb_monitor_info_t &info)
{
    prepare_message(HA_NIM_MONITOR_HB, v);
    pack_IPv4_addr(addr);
    return pack(&info, sizeof info);
}

nim_message_stat_t NIM_message::pack_start_monitor_nonIP(nim_msg_version_t v, const nim_hb_monitor_info_t &info)
{
    prepare_message(HA_NIM_MONITOR_HB, v);
    pack_nonIP_addr("");
    return pack(&info, sizeof info);
}

nim_message_stat_t NIM_message::pack_stop_hb_IPv4(nim_msg_version_t v, const sockaddr_in &addr)
{
    prepare_message(HA_NIM_STOP_HB, v);
    return pack_IPv4_addr(addr);
}

nim_message_stat_t NIM_message::pack_stop_hb_nonIP(nim_msg_version_t v)
{
    prepare_message(HA_NIM_STOP_HB, v);
    return pack_nonIP_addr("");
}

nim_message_stat_t NIM_message::pack_stop_monitor_IPv4(nim_msg_version_t v, const sockaddr_in &addr)
{
    prepare_message(HA_NIM_STOP_MONITOR, v);
    return pack_IPv4_addr(addr);
}

nim_message_stat_t NIM_message::pack_stop_monitor_nonIP(nim_msg_version_t v)
{
    prepare_message(HA_NIM_STOP_MONITOR, v);
    return pack_nonIP_addr("");
}

// There is no body, so the header is the whole message of 24 bytes. The value returned is that of
// earlier steps, since prepare_message itself reports nothing.
nim_message_stat_t NIM_message::pack_are_you_alive(nim_msg_version_t v)
{
    prepare_message(HA_NIM_ARE_YOU_ALIVE, v);
    return stat;
}

nim_message_stat_t NIM_message::pack_exit(nim_msg_version_t v)
{
    prepare_message(HA_NIM_EXIT, v);
    return stat;
}

nim_message_stat_t NIM_message::pack_dms_start(nim_msg_version_t v)
{
    prepare_message(HA_NIM_DMS_START, v);
    return stat;
}

nim_message_stat_t NIM_message::pack_dms_stop(nim_msg_version_t v)
{
    prepare_message(HA_NIM_DMS_STOP, v);
    return stat;
}

// The data goes ahead of the address here, the reverse of pack_remote_adapter_status; the
// decoder's branch depends on it.
nim_message_stat_t NIM_message::pack_open_response_IPv4(nim_msg_version_t v, const nim_open_response_data_t &data,
                                                        const sockaddr_in &addr)
{
    prepare_message(HA_NIM_OPEN_RESPONSE, v);
    pack(&data, sizeof data);
    return pack_IPv4_addr(addr);
}

nim_message_stat_t NIM_message::pack_open_response_nonIP(nim_msg_version_t v, const nim_open_response_data_t &data)
{
    prepare_message(HA_NIM_OPEN_RESPONSE, v);
    pack(&data, sizeof data);
    return pack_nonIP_addr("");
}

nim_message_stat_t NIM_message::pack_adapter_status(nim_msg_version_t v, const nim_adapter_status_t &status)
{
    prepare_message(HA_NIM_ADAPTER_STATUS, v);
    return pack(&status, sizeof status);
}

// Copies the head and the used part of the address in one piece, so the rest of the union does not
// travel: addrlen 6 puts 10 bytes ahead of the status.
nim_message_stat_t NIM_message::pack_remote_adapter_status(nim_msg_version_t v, const nim_adap_addr_union_t &addr,
                                                           const nim_adapter_status_t &status)
{
    prepare_message(HA_NIM_REMOTE_ADAPTER_STAT, v);
    // addrlen decides how many bytes pack reads from addr, so a value beyond the field is turned
    // into an error before it is used.
    if (addr.addrlen > NIM_ADDR_BYTES) {
        pack(nullptr, -1);
        return stat;
    }
    pack(&addr, 4 + addr.addrlen);
    return pack(&status, sizeof status);
}

// Turns a decoded address back into the form the two specific packers take. They write the head
// anew, so a device held as tty0 with addrlen 96 goes out with addrlen 6. An address of another
// kind is refused before prepare_message runs, so not even a header is packed.
nim_message_stat_t NIM_message::pack_incoming_msg(nim_msg_version_t v, const nim_adap_addr_union_t &addr,
                                                  int length, const void *packet)
{
    if (addr.addrtype == NIM_ADDRTYPE_IPV4 && addr.addrlen == NIM_SOCKADDR_IN_SIZE) {
        sockaddr_in in{};
        uint16_t family;
        // Reverses the layout of pack_IPv4_addr: family at 0, port at 2, address at 4. Port and
        // address stay in network order throughout.
        memcpy(&family, addr.addr, 2);
        in.sin_family = family;
        memcpy(&in.sin_port, addr.addr + 2, 2);
        memcpy(&in.sin_addr.s_addr, addr.addr + 4, 4);
        return pack_incoming_msg_IPv4(v, in, length, packet);
    }
    if (addr.addrtype == NIM_ADDRTYPE_NONIP && addr.addrlen <= NIM_ADDR_BYTES) {
        // One byte longer than the address field, so that a name filling all 96 bytes still ends
        // in a NUL.
        char name[NIM_ADDR_BYTES + 1] = {};
        memcpy(name, addr.addr, addr.addrlen);
        return pack_incoming_msg_nonIP(v, name, length, packet);
    }
    if (stat == NIM_MESSAGE_OK)
        stat = NIM_MESSAGE_PACK_INV_DATA;
    return stat;
}

nim_message_stat_t NIM_message::pack_incoming_msg_IPv4(nim_msg_version_t v, const sockaddr_in &addr, int length,
                                                       const void *packet)
{
    prepare_message(HA_NIM_INCOMING_MSG, v);
    return pack_IPv4_daemon_msg(addr, length, packet);
}

nim_message_stat_t NIM_message::pack_incoming_msg_nonIP(nim_msg_version_t v, const char *device, int length,
                                                        const void *packet)
{
    prepare_message(HA_NIM_INCOMING_MSG, v);
    return pack_nonIP_daemon_msg(device, length, packet);
}

nim_message_stat_t NIM_message::pack_i_am_alive(nim_msg_version_t v, const nim_statistics_t &stats,
                                                const nim_vendor_info_t &vendor)
{
    prepare_message(HA_NIM_I_AM_ALIVE, v);
    pack(&stats, sizeof stats);
    return pack(&vendor, sizeof vendor);
}

nim_message_stat_t NIM_message::pack_nim_error(nim_msg_version_t v, const nim_error_data_t &error)
{
    prepare_message(HA_NIM_ERROR, v);
    return pack(&error, sizeof error);
}

// Hands header and body to the connection in one write. A result of 0 is kept as end of file and a
// negative one as a send error. This needs the connection that a message used for packing alone
// may lack.
nim_message_stat_t NIM_message::send()
{
    if (stat != NIM_MESSAGE_OK)
        return stat;
    const int r = nim_com_ptr->write_data(message, used());
    if (r == 0)
        stat = NIM_MESSAGE_EOF;
    else if (r < 0)
        stat = NIM_MESSAGE_SEND_ERROR;
    return stat;
}

// Takes the header first, judges its size, and then fetches the body with a second read. A
// positive result of read_data is taken to mean that all the bytes asked for came. type and
// version are set on success alone.
nim_message_stat_t NIM_message::read(nim_msg_type_t &type, nim_msg_version_t &version)
{
    if (stat != NIM_MESSAGE_OK)
        return stat;
    nim_msg_header_t h;
    int r = nim_com_ptr->read_data(&h, sizeof h);
    if (r <= 0) {
        stat = r == 0 ? NIM_MESSAGE_EOF : NIM_MESSAGE_RECEIVE_ERROR;
        return stat;
    }
    memcpy(message, &h, sizeof h);
    // Read as signed, so 0xFFFFFFF0 becomes -16 and is refused. The 64-bit variable keeps the sum
    // below from overflowing for sizes near 2147483647.
    const int64_t size = static_cast<int32_t>(h.size);
    if (size < 0) {
        stat = NIM_MESSAGE_RECEIVE_INV_DATA;
        return stat;
    }
    // With a limit of 19976 the largest body is 19952 bytes. After a refusal the body is still
    // unread, so the connection does not stand at the next header.
    if (size + NIM_MSG_HEADER_SIZE > msg_max_size) {
        stat = NIM_MESSAGE_MESSAGE_TOO_BIG;
        return stat;
    }
    const int total = static_cast<int>(size) + NIM_MSG_HEADER_SIZE;
    // An exact fit is enough here, unlike in pack. Nothing but the header has to be carried over,
    // as the body is yet to be read.
    if (total > allocated_size) {
        char *bigger = static_cast<char *>(malloc(static_cast<size_t>(total)));
        if (bigger == nullptr)
            abort();
        memcpy(bigger, &h, sizeof h);
        free(message);
        message = bigger;
        allocated_size = total;
    }
    // A message may be a header alone. It must skip this read, whose zero result means end of
    // file.
    if (size > 0) {
        r = nim_com_ptr->read_data(message + NIM_MSG_HEADER_SIZE, static_cast<int>(size));
        if (r <= 0) {
            stat = r == 0 ? NIM_MESSAGE_EOF : NIM_MESSAGE_RECEIVE_ERROR;
            return stat;
        }
    }
    message_type = static_cast<nim_msg_type_t>(h.type);
    version_num = h.version;
    type = message_type;
    version = version_num;
    // These two values are what bytes_left works from: at this point it returns the whole body
    // size.
    incoming_packet_size = static_cast<int>(size);
    message_ptr = message + NIM_MSG_HEADER_SIZE;
    return stat;
}

// Has a meaning after a successful read, which sets incoming_packet_size. In a body of 27 bytes,
// with a 20-byte address and a 4-byte length taken, 3 are left.
int NIM_message::bytes_left() const
{
    return incoming_packet_size - static_cast<int>(message_ptr - message - NIM_MSG_HEADER_SIZE);
}

// On failure data is not written, so a caller's uninitialised struct must not be used before stat
// has been checked.
nim_message_stat_t NIM_message::unpack(void *data, int length)
{
    if (stat != NIM_MESSAGE_OK)
        return stat;
    if (length < 0 || length > bytes_left()) {
        stat = NIM_MESSAGE_UNPACK_NO_MORE_DATA;
        return stat;
    }
    if (length > 0)
        memcpy(data, message_ptr, static_cast<size_t>(length));
    message_ptr += length;
    return stat;
}

nim_message_stat_t NIM_message::unpack_addr(nim_adap_addr_union_t *addr)
{
    nim_adap_addr_t head;
    if (unpack(&head, sizeof head) != NIM_MESSAGE_OK)
        return stat;
    // An IPv4 address must be exactly 16 bytes, while a device name may have any length up to 96.
    // This bound is what makes the copy into addr->addr fit.
    const bool ipv4 = head.addrtype == NIM_ADDRTYPE_IPV4 && head.addrlen == NIM_SOCKADDR_IN_SIZE;
    const bool nonip = head.addrtype == NIM_ADDRTYPE_NONIP && head.addrlen <= NIM_ADDR_BYTES;
    if (!ipv4 && !nonip) {
        stat = NIM_MESSAGE_UNPACK_INV_ADDR;
        return stat;
    }
    addr->addrtype = head.addrtype;
    addr->addrlen = head.addrlen;
    return unpack(addr->addr, head.addrlen);
}

// Both outputs are cleared before anything can fail, so a caller may look at them whatever the
// result. On success the block belongs to the caller.
nim_message_stat_t NIM_message::unpack_addr_array(int *count, nim_adap_addr_union_t **array)
{
    *count = 0;
    *array = nullptr;
    int32_t n;
    if (unpack(&n, sizeof n) != NIM_MESSAGE_OK)
        return stat;
    if (n < 0) {
        stat = NIM_MESSAGE_PACK_INV_DATA;
        return stat;
    }
    if (n == 0)
        return stat;
    // With 52 bytes left at most 8 addresses can follow, so a count of 1000000 ends here. The test
    // also keeps the size computed for the allocation small.
    if (n > bytes_left() / kMinAddrBytes) {
        stat = NIM_MESSAGE_UNPACK_NO_MORE_DATA;
        return stat;
    }
    void *block;
    cpp_malloc(&block, n * static_cast<int>(sizeof(nim_adap_addr_union_t)), "unpack_addr_array");
    char *at = static_cast<char *>(block);
    for (int i = 0; i < n; ++i) {
        // Each entry is read whole, then laid at its place in the array (entry i starts
        // at most i x 100 bytes in, so it always fits). A device name of odd length, which
        // no sender of ours makes, is laid with the pad byte a sender would have added:
        // every entry then starts on the 2-byte boundary its fields need.
        nim_adap_addr_union_t one{};
        if (unpack_addr(&one) != NIM_MESSAGE_OK) {
            // The block has not been stored in *array yet, so nobody else could release it.
            release(block);
            return stat;
        }
        one.addrlen = static_cast<uint16_t>(one.addrlen + one.addrlen % 2);
        // Entries lie end to end at their own lengths, so indexing the array does not find entry
        // i; nim_addr_array_next steps through it. A name of 5 bytes is stored as 6, and the next
        // entry starts at offset 10.
        memcpy(at, &one, 4u + one.addrlen);
        at += 4 + one.addrlen;
    }
    *count = n;
    *array = static_cast<nim_adap_addr_union_t *>(block);
    return stat;
}

// Reads what the daemon_msg packers write. The packet is a block of its own that passes to the
// caller, and a length of 0 leaves it null.
nim_message_stat_t NIM_message::unpack_daemon_msg(nim_adap_addr_union_t *addr, int *length, void **packet)
{
    *length = 0;
    *packet = nullptr;
    int32_t l;
    if (unpack_addr(addr) != NIM_MESSAGE_OK || unpack(&l, sizeof l) != NIM_MESSAGE_OK)
        return stat;
    if (l < 0) {
        stat = NIM_MESSAGE_PACK_INV_DATA;
        return stat;
    }
    if (l == 0)
        return stat;
    // Comes before the allocation, so a claimed length of 2147483647 in a short message costs no
    // memory.
    if (l > bytes_left()) {
        stat = NIM_MESSAGE_UNPACK_NO_MORE_DATA;
        return stat;
    }
    void *block;
    cpp_malloc(&block, l, "unpack_daemon_msg");
    unpack(block, l); // cannot fail: the length was checked
    *length = l;
    *packet = block;
    return stat;
}

// Decodes the message last read and makes at most one handler call. Arrays and packets pass to the
// handler, which must release them; the address and the fixed structs are locals here, so a
// handler has to copy what it wants to keep.
nim_message_stat_t NIM_message::handle_incoming_message()
{
    if (stat != NIM_MESSAGE_OK)
        return stat;
    NIM_message_handlers *h = msg_handlers_p;
    const nim_msg_version_t v = version_num;
    nim_adap_addr_union_t addr{};

    switch (message_type) {
    case HA_NIM_OPEN: {
        int nlocal, nremote;
        nim_adap_addr_union_t *local = nullptr, *remote = nullptr;
        nim_open_data_t data;
        // The results need no check one by one: after a failure the later calls take nothing, yet
        // unpack_addr_array still sets its outputs, so both pointers and counts are defined below.
        unpack_addr(&addr);
        unpack_addr_array(&nlocal, &local);
        unpack_addr_array(&nremote, &remote);
        unpack(&data, sizeof data);
        if (stat == NIM_MESSAGE_OK && h != nullptr) {
            h->open(v, &addr, nlocal, local, nremote, remote, &data);
        } else {
            // The local array may have been decoded before the remote one failed, and without a
            // handler call the blocks are still ours.
            release(local);
            release(remote);
        }
        break;
    }
    case HA_NIM_CLOSE:
    case HA_NIM_STOP_HB:
    case HA_NIM_STOP_MONITOR:
        if (unpack_addr(&addr) == NIM_MESSAGE_OK && h != nullptr) {
            if (message_type == HA_NIM_CLOSE)
                h->close(v, &addr);
            else if (message_type == HA_NIM_STOP_HB)
                h->stop_hb(v, &addr);
            else
                h->stop_monitor(v, &addr);
        }
        break;
    case HA_NIM_START_HB: {
        int len;
        void *packet;
        nim_hb_send_info_t info;
        // Sets len and packet even when decoding fails, which the release below depends on.
        unpack_daemon_msg(&addr, &len, &packet);
        unpack(&info, sizeof info);
        if (stat == NIM_MESSAGE_OK && h != nullptr)
            h->send_hb(v, &addr, len, packet, &info);
        else
            release(packet);
        break;
    }
    case HA_NIM_MONITOR_HB: {
        nim_hb_monitor_info_t info;
        unpack_addr(&addr);
        unpack(&info, sizeof info);
        if (stat == NIM_MESSAGE_OK && h != nullptr)
            h->start_monitor(v, &addr, &info);
        break;
    }
    case HA_NIM_SEND_MSG:
    // Both directions share one layout; the type merely selects the handler method.
    case HA_NIM_INCOMING_MSG: {
        int len;
        void *packet;
        unpack_daemon_msg(&addr, &len, &packet);
        if (stat == NIM_MESSAGE_OK && h != nullptr) {
            if (message_type == HA_NIM_SEND_MSG)
                h->send_msg(v, &addr, len, packet);
            else
                h->incoming_msg(v, &addr, len, packet);
        } else {
            release(packet);
        }
        break;
    }
    case HA_NIM_ARE_YOU_ALIVE:
        if (h != nullptr)
            h->are_you_alive(v);
        break;
    case HA_NIM_EXIT:
        if (h != nullptr)
            h->exit(v);
        break;
    case HA_NIM_DMS_START:
        if (h != nullptr)
            h->dms_start(v);
        break;
    case HA_NIM_DMS_STOP:
        if (h != nullptr)
            h->dms_stop(v);
        break;
    case HA_NIM_OPEN_RESPONSE: {
        nim_open_response_data_t data;
        unpack(&data, sizeof data);
        unpack_addr(&addr);
        if (stat == NIM_MESSAGE_OK && h != nullptr)
            h->open_response(v, &data, &addr);
        break;
    }
    case HA_NIM_ADAPTER_STATUS: {
        nim_adapter_status_t status;
        if (unpack(&status, sizeof status) == NIM_MESSAGE_OK && h != nullptr)
            h->adapter_status(v, &status);
        break;
    }
    case HA_NIM_REMOTE_ADAPTER_STAT: {
        nim_adapter_status_t status;
        unpack_addr(&addr);
        unpack(&status, sizeof status);
        if (stat == NIM_MESSAGE_OK && h != nullptr)
            h->remote_adapter_status(v, &addr, &status);
        break;
    }
    case HA_NIM_ERROR: {
        nim_error_data_t error;
        if (unpack(&error, sizeof error) == NIM_MESSAGE_OK && h != nullptr)
            h->nim_error(v, &error);
        break;
    }
    case HA_NIM_I_AM_ALIVE: {
        nim_statistics_t stats;
        nim_vendor_info_t vendor;
        unpack(&stats, sizeof stats);
        unpack(&vendor, sizeof vendor);
        if (stat == NIM_MESSAGE_OK && h != nullptr)
            h->i_am_alive(v, &stats, &vendor);
        break;
    }
    default:
        // stat stays as it was: read has already taken the whole body, so the connection stands at
        // the next header and can go on being used.
        return NIM_MESSAGE_INV_MESSAGE;
    }
    return stat;
}

// The defaults release what the call hands over and do nothing else.
void NIM_message_handlers::open(nim_msg_version_t, nim_adap_addr_union_t *, int, nim_adap_addr_union_t *local, int,
                                nim_adap_addr_union_t *remote, nim_open_data_t *)
{
    // An override replaces this release and so takes over the duty to free both arrays.
    release(local);
    release(remote);
}
void NIM_message_handlers::close(nim_msg_version_t, nim_adap_addr_union_t *) {}
void NIM_message_handlers::send_hb(nim_msg_version_t, nim_adap_addr_union_t *, int, void *packet,
                                   nim_hb_send_info_t *)
{
    release(packet);
}
void NIM_message_handlers::stop_hb(nim_msg_version_t, nim_adap_addr_union_t *) {}
void NIM_message_handlers::send_msg(nim_msg_version_t, nim_adap_addr_union_t *, int, void *packet) { release(packet); }
void NIM_message_handlers::start_monitor(nim_msg_version_t, nim_adap_addr_union_t *, nim_hb_monitor_info_t *) {}
void NIM_message_handlers::stop_monitor(nim_msg_version_t, nim_adap_addr_union_t *) {}
void NIM_message_handlers::are_you_alive(nim_msg_version_t) {}
void NIM_message_handlers::exit(nim_msg_version_t) {}
void NIM_message_handlers::dms_start(nim_msg_version_t) {}
void NIM_message_handlers::dms_stop(nim_msg_version_t) {}
void NIM_message_handlers::open_response(nim_msg_version_t, nim_open_response_data_t *, nim_adap_addr_union_t *) {}
void NIM_message_handlers::adapter_status(nim_msg_version_t, nim_adapter_status_t *) {}
void NIM_message_handlers::remote_adapter_status(nim_msg_version_t, nim_adap_addr_union_t *, nim_adapter_status_t *)
{
}
void NIM_message_handlers::incoming_msg(nim_msg_version_t, nim_adap_addr_union_t *, int, void *packet)
{
    release(packet);
}
void NIM_message_handlers::i_am_alive(nim_msg_version_t, nim_statistics_t *, nim_vendor_info_t *) {}
// The struct is a local of handle_incoming_message, so an override that needs it later must copy
// it.
void NIM_message_handlers::nim_error(nim_msg_version_t, nim_error_data_t *) {}
void NIM_message_handlers::stop_heartbeating() {}
void NIM_message_handlers::stop_monitoring() {}

// The daemon-module messages: packing as an independent reader (tpsvwire, Python) reads
// it, reading and decoding of hand-laid bytes over a real socket pair, the limits on
// sizes, counts and lengths, and the connection's socket file and retries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nim_message.h>
#include <tpsv_mem.h>

namespace {

using Bytes = std::vector<unsigned char>;

// A directory of its own under /tmp, removed with whatever is left in it however the
// test ends (an assertion returns early): a run leaves nothing on the machine.
struct ScratchDir {
    // mkdtemp replaces the six X characters in place, so path holds the real name afterwards.
    explicit ScratchDir(const char *prefix) : path(std::string("/tmp/") + prefix + "XXXXXX")
    {
        made = mkdtemp(path.data()) != nullptr;
        EXPECT_TRUE(made) << path;
    }
    // Without a directory of its own it removes nothing. The error_code form does not throw for a
    // file system error, so a directory that the test has already removed does no harm.
    ~ScratchDir()
    {
        std::error_code ignored;
        if (made)
            std::filesystem::remove_all(path, ignored);
    }
    std::string operator/(const char *name) const { return path + "/" + name; }
    std::string path;
    bool made = false;
};

// Low byte first: 0x1234 becomes 34 12. The message code copies its fields in host order, so these
// hand-laid bytes suit a little-endian machine.
void put16(Bytes &b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes &b, uint32_t v)
{
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
void putn(Bytes &b, size_t n, uint8_t v = 0) { b.insert(b.end(), n, v); }

// A header by hand: size, type, version 1.1, 12 zero bytes.
Bytes header(uint32_t size, uint32_t type, uint16_t major = 1, uint16_t minor = 1)
{
    Bytes b;
    put32(b, size);
    put32(b, type);
    put16(b, major);
    put16(b, minor);
    // Brings the header to its full 24 bytes: 4 + 4 + 2 + 2 + 12.
    putn(b, 12);
    return b;
}

// The size field is taken from the body and is therefore true; cases that need a false size call
// header directly.
Bytes message(uint32_t type, const Bytes &body)
{
    Bytes b = header(static_cast<uint32_t>(body.size()), type);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// 10.1.2.3:4890 as a wire address.
Bytes ipv4_addr(uint16_t addrtype = 1, uint16_t addrlen = 16)
{
    // The two parameters change the head alone, and 16 address bytes follow whatever they say. A
    // refusal can then be put down to the head and not to missing bytes.
    Bytes b;
    put16(b, addrtype);
    put16(b, addrlen);
    // The family is low byte first, the port high byte first: 0x13 x 256 + 0x1a = 4864 + 26 =
    // 4890.
    b.insert(b.end(), {2, 0, 0x13, 0x1a, 10, 1, 2, 3});
    putn(b, 8);
    return b;
}

// The port is given in host order and stored in network order, as the packers expect to find it.
sockaddr_in sin(const char *ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Reads the wire layout, with the port at offset 2 and the address at 4. It suits IPv4 entries
// alone; for a device name the bytes would mean nothing.
std::string ip_of(const nim_adap_addr_union_t &a)
{
    char b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, a.addr + 4, b, sizeof b);
    return std::string(b) + ":" + std::to_string((a.addr[2] << 8) | a.addr[3]);
}

// Records each call as a line and releases what it is given.
class Recorder : public NIM_message_handlers {
public:
    // Compared as a whole with the expected lines, so an extra call fails a test just as a missing
    // one does.
    std::vector<std::string> calls;

    // Steps through the arrays with nim_addr_array_next, since entries differ in length. Remote
    // entries may be device names, which are printed up to their NUL; the own and local addresses
    // are taken to be IPv4.
    void open(nim_msg_version_t, nim_adap_addr_union_t *own, int nl, nim_adap_addr_union_t *l, int nr,
              nim_adap_addr_union_t *r, nim_open_data_t *d) override
    {
        std::string s = "open " + ip_of(*own) + " local";
        for (const nim_adap_addr_union_t *a = l; a != nullptr && nl-- > 0; a = nim_addr_array_next(a))
            s += " " + ip_of(*a);
        s += " remote";
        for (const nim_adap_addr_union_t *a = r; a != nullptr && nr-- > 0; a = nim_addr_array_next(a))
            s += " " + (a->addrtype == 1 ? ip_of(*a) : std::string(reinterpret_cast<const char *>(a->addr)));
        s += " " + std::to_string(d->min_packet_size) + "/" + std::to_string(d->max_packet_size);
        calls.push_back(s);
        // The handler owns both arrays. Releasing them here is what brings the block count back to
        // its start in the table test.
        ccst_free(l);
        ccst_free(r);
    }
    void send_msg(nim_msg_version_t, nim_adap_addr_union_t *a, int len, void *p) override
    {
        // Tells a null packet from a real buffer, because a record of length 0 must arrive without
        // one.
        calls.push_back("send_msg " + ip_of(*a) + " " + std::to_string(len) + (p ? " buffer" : " null"));
        ccst_free(p);
    }
    void incoming_msg(nim_msg_version_t, nim_adap_addr_union_t *a, int len, void *p) override
    {
        calls.push_back("incoming_msg " + std::to_string(a->addrtype) + " " + std::to_string(len) +
                        (p ? " buffer" : " null"));
        ccst_free(p);
    }
    void close(nim_msg_version_t, nim_adap_addr_union_t *a) override
    {
        // Shows the address type and length as decoded, which is what the cases at the edge of 96
        // bytes compare.
        calls.push_back("close " + std::to_string(a->addrtype) + "/" + std::to_string(a->addrlen));
    }
    void are_you_alive(nim_msg_version_t v) override
    {
        calls.push_back("are_you_alive " + std::to_string(v.major) + "." + std::to_string(v.minor));
    }
    void adapter_status(nim_msg_version_t, nim_adapter_status_t *s) override
    {
        calls.push_back("adapter_status " + std::to_string(s->state));
    }
};

// NIM_comm has no constructor from a descriptor: a listening end over a real socket
// file, accepted, gives the daemon's side; the test writes from a connected socket.
struct Link {
    // Declared first and so destroyed last: the directory goes after the destructor body has
    // deleted daemon.
    ScratchDir dir{"nimmsg"};
    std::string path;
    NIM_comm *daemon = nullptr;
    int peer = -1;

    // Needs no second thread: the listening end exists once its constructor returns, and a connect
    // to a local socket completes while the connection waits to be accepted.
    Link()
    {
        path = dir / "t.1";
        nim_comm_status_t st;
        int err;
        daemon = new NIM_comm(0, path.c_str(), st, err);
        EXPECT_EQ(NIM_COMM_STAT_OK, st) << err;
        peer = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path.c_str());
        EXPECT_EQ(0, connect(peer, reinterpret_cast<sockaddr *>(&a), sizeof a));
        // The peer socket was opened by this same process, so its own pid is the one to expect.
        daemon->accept(st, err, getpid());
        EXPECT_EQ(NIM_COMM_STAT_OK, st) << err;
    }
    ~Link()
    {
        delete daemon;
        // A test that closes the peer itself sets it to -1, so that the descriptor is not closed
        // twice.
        if (peer >= 0)
            ::close(peer);
    }
    // One write is expected to take all the bytes. A message larger than the socket can hold would
    // block here until the other side reads, so such writes belong in a thread.
    void write_bytes(const Bytes &b) const { ASSERT_EQ(ssize_t(b.size()), ::write(peer, b.data(), b.size())); }
};

// One row of the table. When read_stat is an error, handle_stat is not looked at, as there is no
// message to decode.
struct ReadCase {
    const char *why;
    Bytes bytes;
    nim_message_stat_t read_stat;   // of read
    nim_message_stat_t handle_stat; // of handle_incoming_message (when read succeeded)
    const char *call;               // the handler call, or "" for none
};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Negative values keep their bit pattern: -1 becomes four bytes of FF.
Bytes i32(int32_t v)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(v));
    return b;
}

// addrlen is the caller's choice and need not suit the name, which is cut or filled with zeros to
// that length. So abc with 5 gives an odd address no packer here would write, and 97 gives one
// that is too long yet fully present.
Bytes device(const char *name, uint16_t addrlen)
{
    Bytes b;
    put16(b, 3);
    put16(b, addrlen);
    Bytes n(addrlen, 0);
    memcpy(n.data(), name, std::min<size_t>(strlen(name), addrlen));
    b.insert(b.end(), n.begin(), n.end());
    return b;
}

// Three 32-bit values and 40 zero bytes, 52 in all, the size the decoder takes for an open.
Bytes open_data()
{
    Bytes b;
    put32(b, 76);
    put32(b, 9564);
    put32(b, 4);
    putn(b, 40);
    return b;
}

std::vector<ReadCase> read_cases()
{
    std::vector<ReadCase> c;
    c.push_back({"empty body: the header alone", header(0, 8), NIM_MESSAGE_OK, NIM_MESSAGE_OK, "are_you_alive 1.1"});
    c.push_back({"addrtype 2 is refused", message(2, ipv4_addr(2, 16)), NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_INV_ADDR, ""});
    // All 16 address bytes are there, so the exact length demanded of an IPv4 address is what
    // refuses this one.
    c.push_back({"IPv4 with addrlen 15", message(2, ipv4_addr(1, 15)), NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_INV_ADDR, ""});
    c.push_back({"device name of 96 bytes fits", message(2, device("tty0", 96)), NIM_MESSAGE_OK, NIM_MESSAGE_OK,
                 "close 3/96"});
    c.push_back({"device name of 97 bytes", message(2, device("tty0", 97)), NIM_MESSAGE_OK,
                 NIM_MESSAGE_UNPACK_INV_ADDR, ""});
    // 24 + 19952 = 19976 is just within the limit. Type 99 has no branch, which shows that read
    // takes the body without judging the type, and that the verdict comes from
    // handle_incoming_message.
    Bytes big = header(19952, 99);
    big.resize(24 + 19952);
    c.push_back({"largest body read, unknown type", big, NIM_MESSAGE_OK, NIM_MESSAGE_INV_MESSAGE, ""});
    // No body is sent. The size has to be refused from the header alone, or read would wait for
    // bytes that never come.
    c.push_back({"one body byte too many", header(19953, 5), NIM_MESSAGE_MESSAGE_TOO_BIG, NIM_MESSAGE_OK, ""});
    // As a signed number the size is -16.
    c.push_back({"negative size", header(0xFFFFFFF0u, 5), NIM_MESSAGE_RECEIVE_INV_DATA, NIM_MESSAGE_OK, ""});
    // A type 32 body of 24 bytes. The handler is still called, with a null packet.
    c.push_back({"packet record of length 0: no buffer", message(32, cat({ipv4_addr(), i32(0)})), NIM_MESSAGE_OK,
                 NIM_MESSAGE_OK, "incoming_msg 1 0 null"});
    c.push_back({"packet record", message(32, cat({ipv4_addr(), i32(3), Bytes{7, 8, 9}})), NIM_MESSAGE_OK,
                 NIM_MESSAGE_OK, "incoming_msg 1 3 buffer"});
    // The length claims 4 bytes where 3 are left.
    c.push_back({"packet length past the bytes", message(32, cat({ipv4_addr(), i32(4), Bytes{7, 8, 9}})),
                 NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA, ""});
    // Type 5 is a send and shares its decoding with the incoming packets of type 32.
    c.push_back({"huge packet length is not allocated", message(5, cat({ipv4_addr(), i32(0x7fffffff)})),
                 NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA, ""});
    c.push_back({"negative packet length", message(5, cat({ipv4_addr(), i32(-1)})), NIM_MESSAGE_OK,
                 NIM_MESSAGE_PACK_INV_DATA, ""});
    // The device entry takes 8 bytes and the IPv4 entry behind it 20, so this passes only if the
    // reader steps by each entry's own length.
    c.push_back({"open with a mixed remote array",
                 message(1, cat({ipv4_addr(), i32(1), ipv4_addr(), i32(2), device("ab", 4), ipv4_addr(), open_data()})),
                 NIM_MESSAGE_OK, NIM_MESSAGE_OK,
                 "open 10.1.2.3:4890 local 10.1.2.3:4890 remote ab 10.1.2.3:4890 76/9564"});
    // On the wire the second entry starts 9 bytes after the first; in the decoded array it starts
    // at 10, because the 5-byte name is stored as 6.
    c.push_back({"open with an odd-length device name before an address: both read, the second aligned",
                 message(1, cat({ipv4_addr(), i32(0), i32(2), device("abc", 5), ipv4_addr(), open_data()})),
                 NIM_MESSAGE_OK, NIM_MESSAGE_OK, "open 10.1.2.3:4890 local remote abc 10.1.2.3:4890 76/9564"});
    c.push_back({"negative array count", message(1, cat({ipv4_addr(), i32(-1), i32(0), open_data()})),
                 NIM_MESSAGE_OK, NIM_MESSAGE_PACK_INV_DATA, ""});
    // After the own address and the count 52 bytes are left, room for 8 of the smallest addresses,
    // so the count is refused before an array is allocated.
    c.push_back({"array count beyond the bytes / 6", message(1, cat({ipv4_addr(), i32(1000000), open_data()})),
                 NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA, ""});
    // The local array is already a block of its own when the remote address of type 2 is refused.
    // The block count in the test tells whether it was given back.
    c.push_back({"second array bad: first released",
                 message(1, cat({ipv4_addr(), i32(1), ipv4_addr(), i32(1), ipv4_addr(2, 16), open_data()})),
                 NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_INV_ADDR, ""});
    // One byte short of the 52 that the open data needs.
    c.push_back({"open data cut short", message(1, cat({ipv4_addr(), i32(0), i32(0), Bytes(51, 0)})),
                 NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA, ""});
    c.push_back({"adapter status of version 1.2 is still decoded (the caller judges versions)",
                 [] {
                     // A body of 76 bytes, the state and 72 zero bytes, under a header that says
                     // version 1.2.
                     Bytes b = header(76, 31, 1, 2);
                     put32(b, 1);
                     putn(b, 72);
                     return b;
                 }(),
                 NIM_MESSAGE_OK, NIM_MESSAGE_OK, "adapter_status 1"});
    // Numbers without a branch in the decoder, among them 0 and gaps between known types.
    for (uint32_t t : {12u, 20u, 29u, 36u, 0u})
        c.push_back({"unknown type", message(t, Bytes{}), NIM_MESSAGE_OK, NIM_MESSAGE_INV_MESSAGE, ""});
    return c;
}

// Runs the rows one by one, with a new connection for each, because a refused message can leave
// its body unread in the old one.
TEST(NimMessageRead, TableOfHandLaidMessages)
{
    for (const ReadCase &rc : read_cases()) {
        SCOPED_TRACE(rc.why);
        Link link;
        // Written from a thread because the largest message may not fit into the socket's buffer;
        // the write would then wait for the reader below.
        std::thread writer([&] { link.write_bytes(rc.bytes); });
        // The number of blocks in use before decoding. The inner scope ends the message before the
        // count is compared, so what is left over would be a buffer nobody released.
        const int chunks = memchunks.load();
        Recorder rec;
        {
            NIM_message m(link.daemon, NIM_MSG_MAXIMUM, &rec);
            nim_msg_type_t type;
            nim_msg_version_t v;
            EXPECT_EQ(rc.read_stat, m.read(type, v));
            if (rc.read_stat == NIM_MESSAGE_OK) {
                EXPECT_EQ(rc.handle_stat, m.handle_incoming_message());
            }
        }
        writer.join();
        // An empty call stands for no handler call at all, hence an empty list and not a list with
        // one empty line.
        const std::vector<std::string> expected =
            rc.call[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{rc.call};
        EXPECT_EQ(expected, rec.calls);
        EXPECT_EQ(chunks, memchunks.load()) << "a decoder buffer was kept or lost";
    }
}

TEST(NimMessageRead, PeerClosingMidMessageIsEndOfFile)
{
    // The full message is 24 + 27 bytes. The cuts fall before it, inside the header, right after
    // the header and inside the body; each must be reported as end of file, not as bad data.
    for (size_t cut : {size_t(0), size_t(10), size_t(24), size_t(30)}) {
        Link link;
        Bytes b = message(32, cat({ipv4_addr(), i32(3), Bytes{7, 8, 9}}));
        b.resize(cut);
        if (!b.empty())
            link.write_bytes(b);
        ::close(link.peer);
        link.peer = -1;
        // No handlers are needed, as nothing gets as far as being decoded.
        NIM_message m(link.daemon, NIM_MSG_MAXIMUM, nullptr);
        nim_msg_type_t type;
        nim_msg_version_t v;
        EXPECT_EQ(NIM_MESSAGE_EOF, m.read(type, v)) << cut;
    }
}

// Packs every kind of message and has tpsvwire read the bytes; its lines are compared
// with the values as packed.
TEST(NimMessagePack, PythonReadsWhatWePack)
{
    ScratchDir dir("nimpack");
    ASSERT_TRUE(dir.made);
    const std::string file = dir / "msgs";
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    const nim_msg_version_t v = NIM_PROTOCOL_VERSION;
    // Makes one message for each call and appends its bytes to the file with nothing in between,
    // so the reader has to find the next message from the size in each header. No connection is
    // needed, as nothing is sent.
    auto emit = [&](auto &&pack) {
        NIM_message m(nullptr, NIM_MSG_MAXIMUM, nullptr);
        ASSERT_EQ(NIM_MESSAGE_OK, pack(m));
        fwrite(m.bytes(), 1, static_cast<size_t>(m.used()), f);
    };
    const sockaddr_in own = sin("10.0.0.1", 4890);
    const sockaddr_in local[2] = {sin("10.0.1.1", 4890), sin("10.0.2.1", 4890)};
    const sockaddr_in remote[3] = {sin("10.0.0.2", 0), sin("10.0.0.3", 0), sin("10.0.0.9", 0)};
    nim_open_data_t od{76, 9564, 4, {}};
    const char pkt[5] = {'h', 'e', 'l', 'l', 'o'};
    nim_hb_monitor_info_t mon{{0x0100000a, 7}, 2000, 4};
    nim_open_response_data_t resp{};
    resp.status = HA_NIM_SYSCALL_ERROR;
    resp.errno_val = 98;
    strcpy(resp.fct_name, "bind");
    strcpy(resp.ifname, "eth1");
    nim_adapter_status_t ast{};
    ast.state = HA_NIM_ADAPTER_IS_DOWN;
    nim_adap_addr_union_t dev{};
    dev.addrtype = 3;
    // The length a packer would give tty0: four letters, a NUL and a pad byte, the last two zero
    // from the initialiser.
    dev.addrlen = 6;
    memcpy(dev.addr, "tty0", 4);
    nim_statistics_t stats{};
    // 4294967297, a value with a bit in each 32-bit half, so a reader or packer that dropped the
    // upper half would show 1.
    stats.packets_sent = 0x100000001ull;
    stats.data[7] = 9;
    nim_vendor_info_t vend{};
    strcpy(vend.vendor, "v");
    nim_error_data_t err{};
    err.error_level = 2;
    err.error_code = 6;
    err.value1 = -1;
    strcpy(err.error_string, "too much");
    // Longer than the address field, to show the cut to 95 characters and a NUL, 96 bytes in all.
    const std::string long_name(100, 'd');

    emit([&](NIM_message &m) { return m.pack_open_IPv4_cmd(v, own, 2, local, 3, remote, od); });
    emit([&](NIM_message &m) { return m.pack_open_nonIP_cmd(v, long_name.c_str(), od); });
    emit([&](NIM_message &m) { return m.pack_close_nonIP_cmd(v, "tty0"); });
    emit([&](NIM_message &m) { return m.pack_start_hb_IPv4(v, sin("10.0.0.2", 4890), 5, pkt, {1000}); });
    emit([&](NIM_message &m) { return m.pack_start_hb_nonIP(v, 5, pkt, {250}); });
    emit([&](NIM_message &m) { return m.pack_start_monitor_IPv4(v, sin("10.0.0.3", 4890), mon); });
    emit([&](NIM_message &m) { return m.pack_msg_IPv4(v, sin("10.0.0.2", 7), 5, pkt); });
    // A null packet is valid with length 0: the body is a 6-byte address and a 4-byte length.
    emit([&](NIM_message &m) { return m.pack_msg_nonIP(v, 0, nullptr); });
    emit([&](NIM_message &m) { return m.pack_stop_hb_IPv4(v, sin("10.0.0.2", 4890)); });
    emit([&](NIM_message &m) { return m.pack_stop_monitor_nonIP(v); });
    emit([&](NIM_message &m) { return m.pack_are_you_alive(v); });
    emit([&](NIM_message &m) { return m.pack_dms_stop(v); });
    emit([&](NIM_message &m) { return m.pack_open_response_IPv4(v, resp, own); });
    emit([&](NIM_message &m) { return m.pack_adapter_status(v, ast); });
    emit([&](NIM_message &m) { return m.pack_remote_adapter_status(v, dev, ast); });
    // Given the decoded form of the address, pack_incoming_msg has to choose the device packer by
    // itself; the length 6 is worked out again from the name.
    emit([&](NIM_message &m) { return m.pack_incoming_msg(v, dev, 5, pkt); });
    emit([&](NIM_message &m) { return m.pack_i_am_alive(v, stats, vend); });
    emit([&](NIM_message &m) { return m.pack_nim_error(v, err); });
    // Must come before the reader starts, as the last bytes may still be in the stream's buffer.
    fclose(f);

    // ZT_SOURCE_DIR has to be set to the source tree, since the script is found from there. It
    // gets the file of packed messages as its argument.
    const std::string cmd = "python3 " + std::string(getenv("ZT_SOURCE_DIR")) +
                            "/qts/pam/nim_util/tests/nim_read.py " + file;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::vector<std::string> lines;
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr)
        lines.emplace_back(line, strcspn(line, "\n"));
    // pclose gives the script's exit status, so a reader that stops with an error fails the test
    // even if its lines so far were right.
    EXPECT_EQ(0, pclose(p));
    const std::string d95(95, 'd');
    const std::vector<std::string> expected = {
        "HA_NIM_OPEN 1.1 24+180 addr=10.0.0.1:4890 local=[10.0.1.1:4890,10.0.2.1:4890] "
        "remote=[10.0.0.2:0,10.0.0.3:0,10.0.0.9:0] open_data=76,9564,4",
        "HA_NIM_OPEN 1.1 24+160 addr=dev:" + d95 + "/96 local=[] remote=[] open_data=76,9564,4",
        "HA_NIM_CLOSE 1.1 24+10 addr=dev:tty0/6",
        "HA_NIM_START_HB 1.1 24+33 packet=10.0.0.2:4890,hello send_info=1000",
        "HA_NIM_START_HB 1.1 24+19 packet=dev:/2,hello send_info=250",
        "HA_NIM_MONITOR_HB 1.1 24+36 addr=10.0.0.3:4890 monitor_info=0100000a.7,2000,4",
        "HA_NIM_SEND_MSG 1.1 24+29 packet=10.0.0.2:7,hello",
        "HA_NIM_SEND_MSG 1.1 24+10 packet=dev:/2,",
        "HA_NIM_STOP_HB 1.1 24+20 addr=10.0.0.2:4890",
        "HA_NIM_STOP_MONITOR 1.1 24+6 addr=dev:/2",
        "HA_NIM_ARE_YOU_ALIVE 1.1 24+0",
        "HA_NIM_DMS_STOP 1.1 24+0",
        "HA_NIM_OPEN_RESPONSE 1.1 24+116 response=5,98,0,bind,0,eth1 addr=10.0.0.1:4890",
        "HA_NIM_ADAPTER_STATUS 1.1 24+76 status=3,0,,0",
        "HA_NIM_REMOTE_ADAPTER_STAT 1.1 24+86 addr=dev:tty0/6 status=3,0,,0",
        "HA_NIM_INCOMING_MSG 1.1 24+19 packet=dev:tty0/6,hello",
        "HA_NIM_I_AM_ALIVE 1.1 24+328 statistics=4294967297,0,9 vendor=v,,",
        "HA_NIM_ERROR 1.1 24+272 error=2,6,-1,0,too much",
    };
    EXPECT_EQ(expected, lines);
}

TEST(NimMessagePack, StopsAtTheMaximumAndSendsNothing)
{
    // Header + address (20) + length (4) + packet: 19975 bytes still fit, 19976 do not.
    std::vector<char> packet(19976, 'x');
    // 19927 bytes of packet, the most that goes out with an IPv4 address.
    const int fits = 19975 - 24 - 20 - 4;
    {
        NIM_message m(nullptr, NIM_MSG_MAXIMUM, nullptr);
        EXPECT_EQ(NIM_MESSAGE_OK, m.pack_msg_IPv4(NIM_PROTOCOL_VERSION, sin("10.0.0.2", 1), fits, packet.data()));
        EXPECT_EQ(19975, m.used());
    }
    Link link;
    NIM_message m(link.daemon, NIM_MSG_MAXIMUM, nullptr);
    EXPECT_EQ(NIM_MESSAGE_MESSAGE_TOO_BIG,
              m.pack_msg_IPv4(NIM_PROTOCOL_VERSION, sin("10.0.0.2", 1), fits + 1, packet.data()));
    // Even a single byte, which would fit by itself, is refused once the error is set.
    EXPECT_EQ(NIM_MESSAGE_MESSAGE_TOO_BIG, m.pack("y", 1)) << "a later pack does nothing";
    EXPECT_EQ(NIM_MESSAGE_MESSAGE_TOO_BIG, m.send());
    char c;
    // MSG_DONTWAIT makes recv return -1 at once when nothing has arrived; a blocking call would
    // hang in the very case that is wanted.
    EXPECT_EQ(-1, recv(link.peer, &c, 1, MSG_DONTWAIT)) << "send wrote bytes";

    NIM_message neg(nullptr, NIM_MSG_MAXIMUM, nullptr);
    EXPECT_EQ(NIM_MESSAGE_PACK_INV_DATA, neg.pack_msg_IPv4(NIM_PROTOCOL_VERSION, sin("10.0.0.2", 1), -1, "x"));
    // Type 2 is neither IPv4 nor a device name, so no header is prepared for it.
    nim_adap_addr_union_t other{};
    other.addrtype = 2;
    NIM_message inv(nullptr, NIM_MSG_MAXIMUM, nullptr);
    EXPECT_EQ(NIM_MESSAGE_PACK_INV_DATA, inv.pack_incoming_msg(NIM_PROTOCOL_VERSION, other, 1, "x"));
    EXPECT_EQ(0, inv.used()) << "an invalid address packs nothing";
}

TEST(NimMessageRoundTrip, SentOverTheConnectionAndHandled)
{
    // Both ends as the daemon and a module make them, on a real socket file.
    ScratchDir dir("nimrt");
    ASSERT_TRUE(dir.made);
    const std::string path = dir / "m.2";
    nim_comm_status_t st;
    int err;
    {
        // Made before the thread starts, so the socket file is there when the module connects.
        NIM_comm daemon(0, path.c_str(), st, err);
        ASSERT_EQ(NIM_COMM_STAT_OK, st);
        struct stat sb;
        ASSERT_EQ(0, stat(path.c_str(), &sb));
        EXPECT_EQ(0660u, sb.st_mode & 0777);
        std::thread module([&] {
            nim_comm_status_t s;
            int e;
            NIM_comm nim(1, path.c_str(), s, e);
            ASSERT_EQ(NIM_COMM_STAT_OK, s);
            Recorder rec;
            for (int i = 0; i < 2; ++i) {
                // A new message object for each read, so no error or position is carried over from
                // the one before.
                NIM_message m(&nim, NIM_MSG_MAXIMUM, &rec);
                nim_msg_type_t t;
                nim_msg_version_t v;
                ASSERT_EQ(NIM_MESSAGE_OK, m.read(t, v));
                EXPECT_EQ(NIM_MESSAGE_OK, m.handle_incoming_message());
            }
            // The third read finds no message and must report end of file, which the daemon's
            // shutdown_writer brings about.
            NIM_message last(&nim, NIM_MSG_MAXIMUM, &rec);
            nim_msg_type_t t;
            nim_msg_version_t v;
            EXPECT_EQ(NIM_MESSAGE_EOF, last.read(t, v)) << "the daemon's half-close";
            EXPECT_EQ((std::vector<std::string>{"send_msg 10.0.0.2:4890 9564 buffer", "are_you_alive 1.1"}), rec.calls);
        });
        daemon.accept(st, err, getpid());
        ASSERT_EQ(NIM_COMM_STAT_OK, st);
        std::vector<char> packet(9564, 'p');
        NIM_message a(&daemon, NIM_MSG_MAXIMUM, nullptr);
        ASSERT_EQ(NIM_MESSAGE_OK, a.pack_msg_IPv4(NIM_PROTOCOL_VERSION, sin("10.0.0.2", 4890), 9564, packet.data()));
        // Sends 24 + 20 + 4 + 9564 = 9612 bytes, well past the first 512-byte buffer, so both
        // sides have to grow theirs.
        EXPECT_EQ(NIM_MESSAGE_OK, a.send());
        NIM_message b(&daemon, NIM_MSG_MAXIMUM, nullptr);
        b.pack_are_you_alive(NIM_PROTOCOL_VERSION);
        EXPECT_EQ(24, b.used());
        EXPECT_EQ(NIM_MESSAGE_OK, b.send());
        // Has to precede the join: the module's last read waits for the end of the stream, and the
        // thread would not finish without it.
        daemon.shutdown_writer();
        module.join();
    }
    // The daemon's end removes its socket file: the directory is empty again.
    EXPECT_EQ(0, rmdir(dir.path.c_str())) << "the socket file outlived its NIM_comm";
}

TEST(NimComm, AcceptsOnlyTheExpectedProcess)
{
    ScratchDir dir("nimacc");
    ASSERT_TRUE(dir.made);
    const std::string path = dir / "m.3";
    nim_comm_status_t st;
    int err;
    {
        NIM_comm daemon(0, path.c_str(), st, err);
        ASSERT_EQ(NIM_COMM_STAT_OK, st);
        // An intruder in a child process connects first and is refused; we connect next.
        pid_t child = fork();
        // The child has a pid other than the one accept is told to expect. Its read returns 0 when
        // the daemon closes the connection, which becomes exit status 0.
        if (child == 0) {
            nim_comm_status_t s;
            int e;
            NIM_comm intruder(1, path.c_str(), s, e);
            char c;
            // _exit skips the destructors of the objects inherited from the parent; the copy of
            // daemon would otherwise remove the socket file that the parent still needs.
            _exit(s == NIM_COMM_STAT_OK && ::read(intruder.get_socket(), &c, 1) == 0 ? 0 : 1);
        }
        pid_t refused = 0;
        daemon.accept(st, err, getpid(), &refused);
        EXPECT_EQ(NIM_COMM_STAT_ACCEPT_ERROR, st);
        EXPECT_EQ(EPERM, err);
        // accept also hands back the pid of the process it turned away.
        EXPECT_EQ(child, refused);
        int status;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "the intruder's connection was not closed";

        // Connects from this process, so the pid matches. The listening end must have survived the
        // refusal for this second accept to work.
        std::thread me([&] {
            nim_comm_status_t s;
            int e;
            NIM_comm nim(1, path.c_str(), s, e);
            EXPECT_EQ(NIM_COMM_STAT_OK, s);
        });
        daemon.accept(st, err, getpid());
        EXPECT_EQ(NIM_COMM_STAT_OK, st);
        me.join();
    }
    struct stat sb;
    EXPECT_NE(0, stat(path.c_str(), &sb)) << "the destructor removes the socket file";
}

TEST(NimComm, ModuleRetriesUntilTheFileAppearsThenGivesUp)
{
    ScratchDir dir("nimret");
    ASSERT_TRUE(dir.made);
    const std::string path = dir / "m.4";
    // Creates the socket file two seconds late, so the first attempts of the connecting side find
    // no file.
    std::thread late([&] {
        sleep(2);
        nim_comm_status_t st;
        int err;
        NIM_comm daemon(0, path.c_str(), st, err);
        EXPECT_EQ(NIM_COMM_STAT_OK, st);
        daemon.accept(st, err);
        EXPECT_EQ(NIM_COMM_STAT_OK, st);
    });
    nim_comm_status_t st;
    int err;
    {
        // The constructor itself does the waiting: it returns with OK once the late thread is
        // listening.
        NIM_comm nim(1, path.c_str(), st, err);
        EXPECT_EQ(NIM_COMM_STAT_OK, st) << "no retry while the file was missing";
    }
    late.join();
    // A path through a plain file fails with another error at once, without retries.
    const std::string plain = dir / "plain";
    // Makes an empty regular file, to be used below as if it were a directory.
    close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
    NIM_comm nim(1, (plain + "/m.5").c_str(), st, err);
    EXPECT_EQ(NIM_COMM_STAT_CONNECT_ERROR, st);
    // ENOTDIR differs from the missing file above, and waiting would not cure it.
    EXPECT_EQ(ENOTDIR, err);
}

// The name is what follows the last slash of the program path, then a dot and the number. A null
// or an empty directory becomes /tmp, and a path that ends in a slash leaves the name empty.
TEST(NimComm, SocketNames)
{
    struct {
        const char *dir, *name;
        int n;
        const char *expected;
    } cases[] = {
        {"/run/x", "/usr/lib/zt-test/nimstub", 42, "/run/x/nimstub.42"},
        {nullptr, "ifmod_ip", 7, "/tmp/ifmod_ip.7"},
        {"", "a/b/", 1, "/tmp/.1"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.expected, get_NIM_comm_ud_sockname(c.dir, c.name, c.n));
}

} // namespace

// gsd_client: one provider of a group, a client of the daemon's client socket speaking
// the client protocol's records (gs_client_wire), for the tests until the client library
// lands. It sends its setup (its pid, user, group, level, deactivate script and working
// directory), asks to join, stays connected, prints one line per notification and votes
// as told; it ends when the daemon closes the socket (or on a signal). Its provider has
// token 0; its votes and proposals carry the protocol token it last learned.
//
//   gsd_client join NAME --phases 1|2 --batch B --level L --instance I
//              [--vote LIST] [--source NAME] [--deact-on-failure] [--deact SCRIPT]
//              [--time-limit S] [--default-vote approve|continue|reject|none]
//              [--goodbye] [--change-attrs KEY=VALUE,...] [--refl-phases 1|2]
//   gsd_client subscribe NAME
//   gsd_client expel NAME ID... [--deact-phase N] [--flag BYTES | --flag-hex HEX]
//              [--expel-phases 1|2] (then the options of join)
//
//   --vote LIST  one vote per N-phase notification, comma-separated, the last repeating:
//                approve, reject, continue or none (none sends nothing: the time limit
//                decides, or a line "vote V" on standard input votes V later); default
//                approve
//   --level L    the client's level: its setup's version and its attributes' client
//                version
//   --deact SCRIPT  the provider's deactivate script, an absolute path; the daemon runs
//                it directly (no shell) as this client's user, in its working directory
//   --goodbye    on SIGUSR1 the client says goodbye, then closes the socket and exits 0:
//                its providers leave as having said goodbye, not as failed
//   --change-attrs  once this provider's join is approved, proposes new attributes for
//                the group; keys (each optional): phases=1|2 and limit=S of the change
//                itself (1 and 30), batch=B, jf-phases=1|2, vote=VOTE, jf-limit=S,
//                deact=0|1 (the group's attributes from the join options), level=L
//                (the client level the attributes name, --level), source=NAME,
//                src-ref=0|1 (valid source-reflection phases given, 1), name=NAME (the
//                group name the request carries; the daemon keeps the group's own)
//   --refl-phases  the phases of the group's source-state reflections (1)
//   subscribe    subscribes to the group's state and membership: one subscription
//                notice (type 7; changed= its gr_sv_subscription_type_t bits, providers=
//                and state= the group's), then the group's approved notices
//   expel        joins NAME as join does and, once approved, proposes to expel the
//                providers ID (NODE.INSTANCE, as the notice lines print them); the
//                deactivate phase (0, none, by default), the flag given as bytes or as
//                hex (so that it may hold any byte), the expel's phases (1) and its time
//                limit (--time-limit)
//   standard input  "vote V [--state S]" votes V (with the state value S proposed with
//                it); "state V [--phases N]" proposes the group state
//                value V, "pbm M [--phases N]" sends the group's providers the message M
//                (N phases with --time-limit; the group's join phases when not given);
//                "leave [--phases N] [--code C]" the client's provider leaves the group
//                with the leave code C (0 by default; phases as for state)
//
// Each notification is one line on stdout, every key always present (an empty list
// prints as nothing after "="), ids as node.instance; the answers to the setup (the node
// number and limits, the adapter table) are the client's own and print none:
//
//   notice type=T changed=0xH summary=0xH phase=P/N token=S/L providers=N.I,... changing=N.I,... levels=C/S rc=R leave=R,... expel=P flag=F state=HEX pbm=HEX attrs=A
//
// T the notification type (2 delayed error, 3 N-phase, 4 approved, 5 rejected, 6
// announcement, 7 subscription), changed the what-changed bits, summary the summary code, phase the
// phase and number of phases, token the protocol token's sequence and level (empty
// when not sent), providers the current providers (an announcement's: the
// providers it names), changing the changing providers, levels the group's lowest client
// and daemon levels (0/0 when not sent), rc the client error code of a delayed error (0
// otherwise), leave the leave reasons of the changing providers in their order, expel
// the deactivate phase of an expel (0 when none was sent), flag its deactivate flag (each
// byte outside [A-Za-z0-9._-] as %HH), state the proposed state value in hex (else the
// group's current one, empty when neither was sent), pbm the provider message in hex,
// attrs the attributes carried as
// BATCH/PHASES/VOTE/LIMIT/NAME (empty when none). A subscription notice of an adapter
// group that keeps alias addresses ends with " alias=SIZE:HEX,...", one entry per
// provider in the order of providers. Group names are at most 32 bytes, an expel flag at
// most 256 (what their records hold). Exit: 0 when the daemon closed the
// socket or after a goodbye, 2 on bad arguments or no connection (also when the daemon
// closes it before answering the setup: it refused the client), 3 on a notification
// that does not read.
//
// The daemon's socket is QGSD_SUPP_SOCK (/var/ha/soc/grsvdsocket when unset); the client
// binds its own end to a new 0600 socket file in /var/ha/soc/grsv.clients, by which the
// daemon knows it, and removes that file at exit if the daemon left it.
#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gs_client_wire.h>

namespace {

namespace wire = qgs_wire;

// The daemon's socket when QGSD_SUPP_SOCK names none, and the directory (root's, sticky)
// where a client binds its own end: the daemon knows it by that file, a 0600 socket of
// its user, which it removes on accepting.
constexpr const char *kSocket = "/var/ha/soc/grsvdsocket";
constexpr const char *kClientsDirectory = "/var/ha/soc/grsv.clients";
// The longest request body the daemon reads: a longer one would cost the connection, so
// a standard-input line that needs one is refused here.
constexpr size_t kMaxRequest = 16384;
// The client's one membership.
constexpr int32_t kToken = 0;
// The version of the attribute record and the merge control every client here asks for.
constexpr int16_t kAttributesVersion = 1;
constexpr uint16_t kMerge = GR_SV_DONTCARE_MERGE;
// A subscriber's level, which no provider carries: the daemon's own.
constexpr int32_t kSubscriberLevel = 10;

[[noreturn]] void usage(const std::string &why)
{
    fprintf(stderr, "gsd_client: %s\n", why.c_str());
    fprintf(stderr, "usage: gsd_client join NAME --phases 1|2 --batch B --level L --instance I [--vote LIST] "
                    "[--source NAME] [--deact-on-failure] [--deact SCRIPT] [--time-limit S] [--default-vote VOTE] "
                    "[--goodbye] [--change-attrs KEY=VALUE,...] [--refl-phases 1|2]\n"
                    "       gsd_client subscribe NAME\n"
                    "       gsd_client expel NAME NODE.INSTANCE... [--deact-phase N] [--flag BYTES | --flag-hex HEX] "
                    "[--expel-phases 1|2] (and the options of join)\n");
    exit(2);
}

unsigned long number(const std::string &opt, const std::string &text, unsigned long max)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v > max || text[0] == '-')
        usage(opt + " takes a number from 0 to " + std::to_string(max) + ", not '" + text + "'");
    return v;
}

bool voteWord(const std::string &w)
{
    return w == "approve" || w == "reject" || w == "continue" || w == "none";
}

unsigned defaultVoteOf(const std::string &opt, const std::string &w)
{
    if (w == "approve")
        return 1;
    if (w == "continue")
        return 2;
    if (w == "reject")
        return 3;
    if (w == "none")
        return 0;
    usage(opt + " takes approve, continue, reject or none, not '" + w + "'");
}

bool groupName(const std::string &name)
{
    return !name.empty() && name.size() <= wire::kNameSize && name.find_first_of(" \t\n") == std::string::npos &&
           name != "-";
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string fromHex(const std::string &hex)
{
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (hex.size() % 2 != 0)
        usage("--flag-hex takes an even number of hex digits");
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            usage("--flag-hex takes hex digits, not '" + hex + "'");
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

volatile sig_atomic_t goodbyeAsked = 0;
void onUsr1(int) { goodbyeAsked = 1; }
sigset_t waitMask; // the mask while waiting: SIGUSR1 let through

bool sendAll(int fd, const std::string &bytes)
{
    for (size_t off = 0; off < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// What the client knows of itself and its group: its node (from the daemon's first
// notice), its instance, the protocol token it last learned (proposals name it) and the
// one of the last phase it was asked to vote in (votes name that).
struct Session {
    uint16_t node = 0, instance = 0;
    unsigned phases = 1, timeLimit = 30; // the join's: a proposal's when it names none
    wire::protocol_token last, voting;
} session;

// One request as it travels: the header, then the record's body; empty when the record
// cannot hold what it was given.
template <class Record> std::string frame(wire::qgs_msg_type type, const Record &record)
{
    const std::optional<std::vector<uint8_t>> body = wire::encode(record);
    if (!body || body->size() > kMaxRequest)
        return "";
    const uint16_t head[2] = {static_cast<uint16_t>(type), static_cast<uint16_t>(body->size())};
    std::string out(reinterpret_cast<const char *>(head), sizeof head);
    out.append(reinterpret_cast<const char *>(body->data()), body->size());
    return out;
}

// The head of every proposal of the client's provider.
wire::proposal_fixed proposalHead(unsigned phases, unsigned long timeLimit)
{
    wire::proposal_fixed f;
    f.head.provider_token = kToken;
    f.head.token = session.last;
    f.head.prov = wire::provider{session.instance, session.node};
    f.num_phases = phases;
    f.time_limit = static_cast<uint16_t>(timeLimit);
    return f;
}

// Says goodbye and ends: the close that follows is the goodbye's, not a failure.
[[noreturn]] void goodbye(int fd)
{
    const bool sent = sendAll(fd, frame(wire::QGS_GOODBYE_MSG, wire::goodbye_msg{kToken}));
    close(fd);
    exit(sent ? 0 : 2);
}

// SIGUSR1 is blocked but while waiting, so a goodbye asked at any moment is seen here.
// Standard input while it is open: lines "vote V [--state S]" (approve, continue or
// reject, with a state value S of one word), each sent to the daemon as it comes, for a
// phase the --vote list left with none; and lines
// "state V [--phases N]" and "pbm M [--phases N]", the client's provider proposing the
// group state value V or sending the providers the message M (one word each; N phases
// with the --time-limit, the group's join phases and limit when not given).
bool stdinOpen = true;
std::string stdinLine;

// The request of a "state" or "pbm" line, or empty when it does not read (or does not
// fit a request).
std::string valueRequest(const std::string &line)
{
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
        const size_t end = line.find(' ', at);
        const std::string w = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!w.empty())
            words.push_back(w);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if ((words.size() != 2 && words.size() != 4) || (words[0] != "state" && words[0] != "pbm"))
        return "";
    // Without --phases, the join's phases, which are the group's.
    unsigned phases = session.phases;
    const unsigned long limit = session.timeLimit;
    if (words.size() == 4) {
        if (words[2] != "--phases" || (words[3] != "1" && words[3] != "2"))
            return "";
        phases = words[3] == "1" ? 1 : 2;
    }
    const wire::Bytes value = wire::bytes_of(words[1]);
    if (words[0] == "pbm")
        return frame(wire::QGS_PROVIDER_MSG_MSG, wire::message_msg{proposalHead(phases, limit), value});
    return frame(wire::QGS_CHANGE_STATE_MSG, wire::state_msg{proposalHead(phases, limit), value});
}

// The request of a "leave [--phases N] [--code C]" line, or empty when it does not read.
std::string leaveRequest(const std::string &line)
{
    std::istringstream in(line);
    std::string word;
    unsigned phases = session.phases;
    unsigned long code = 0;
    in >> word;
    if (word != "leave")
        return "";
    for (std::string key, value; in >> key;) {
        if (!(in >> value))
            return "";
        char *end = nullptr;
        errno = 0;
        const unsigned long n = strtoul(value.c_str(), &end, 10);
        if (value.empty() || !isdigit(static_cast<unsigned char>(value[0])) || *end != '\0' || errno != 0)
            return "";
        if (key == "--phases" && (n == 1 || n == 2)) {
            phases = static_cast<unsigned>(n);
        } else if (key == "--code" && n <= 0xFFFFFFFFul) {
            code = n;
        } else {
            return "";
        }
    }
    return frame(wire::QGS_LEAVE_MSG,
                 wire::leave_msg{proposalHead(phases, session.timeLimit), static_cast<uint32_t>(code)});
}

// A vote in the phase the client was last asked to vote in, with the state value it
// proposes (none when empty).
std::string voteRequest(const std::string &word, const std::string &state)
{
    wire::vote_msg v;
    v.provider_token = kToken;
    v.token = session.voting;
    v.prov = wire::provider{session.instance, session.node};
    v.vote_value = static_cast<uint32_t>(word == "approve" ? GR_SV_VOTE_APPROVE
                                          : word == "continue" ? GR_SV_VOTE_CONTINUE
                                          : word == "reject"   ? GR_SV_VOTE_REJECT
                                                               : GR_SV_NULL_VOTE);
    v.default_vote_value = GR_SV_NULL_VOTE;
    v.state = wire::bytes_of(state);
    return frame(wire::QGS_VOTE_MSG, v);
}

// Reads what standard input has; false when a vote could not be sent.
bool takeStdin(int fd)
{
    char chunk[256];
    const ssize_t got = read(0, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
        return true;
    if (got <= 0) {
        stdinOpen = false;
        return true;
    }
    stdinLine.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = stdinLine.find('\n')) != std::string::npos; stdinLine.erase(0, end + 1)) {
        const std::string line = stdinLine.substr(0, end);
        std::string v = line.rfind("vote ", 0) == 0 ? line.substr(5) : "";
        std::string state;
        if (const size_t at = v.find(" --state "); at != std::string::npos) {
            state = v.substr(at + 9);
            v = state.empty() || state.find(' ') != std::string::npos ? "" : v.substr(0, at);
        }
        std::string request = v.empty() && line.rfind("vote ", 0) != 0 ? valueRequest(line) : "";
        if (request.empty() && v.empty() && line.rfind("vote ", 0) != 0)
            request = leaveRequest(line);
        if (!request.empty()) {
            if (!sendAll(fd, request))
                return false;
            continue;
        }
        if (!v.empty() && v != "none" && voteWord(v))
            request = voteRequest(v, state);
        if (request.empty()) {
            fprintf(stderr, "gsd_client: standard input takes \"vote approve|continue|reject [--state S]\", "
                            "\"state V [--phases N]\", \"pbm M [--phases N]\" or \"leave [--phases N] [--code C]\" "
                            "(of at most %zu bytes a request), not '%s'\n",
                    kMaxRequest, line.c_str());
            continue;
        }
        if (!sendAll(fd, request))
            return false;
    }
    return true;
}

bool readAll(int fd, uint8_t *buf, size_t n, bool goodbyes)
{
    for (size_t off = 0; off < n;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        const int ready = ppoll(p, stdinOpen ? 2 : 1, nullptr, &waitMask);
        if (goodbyeAsked && goodbyes)
            goodbye(fd);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (stdinOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !takeStdin(fd))
            return false;
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t got = read(fd, buf + off, n - off);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        off += static_cast<size_t>(got);
    }
    return true;
}

// A little-endian cursor over one notification body; every take is checked.
struct Body {
    const std::vector<uint8_t> &b;
    size_t pos = 0;
    bool ok = true;
    bool has(size_t n)
    {
        if (pos > b.size() || b.size() - pos < n)
            ok = false;
        return ok;
    }
    uint32_t u32()
    {
        if (!has(4))
            return 0;
        const uint32_t v = b[pos] | b[pos + 1] << 8 | b[pos + 2] << 16 | uint32_t(b[pos + 3]) << 24;
        pos += 4;
        return v;
    }
    uint16_t u16()
    {
        if (!has(2))
            return 0;
        const uint16_t v = static_cast<uint16_t>(b[pos] | b[pos + 1] << 8);
        pos += 2;
        return v;
    }
    // count client-form ids (instance, then node).
    std::string idsOf(uint32_t count)
    {
        if (!ok || count > (b.size() - pos) / 4) {
            ok = false;
            return "";
        }
        std::string out;
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t instance = u16(), node = u16();
            out += (i > 0 ? "," : "") + std::to_string(node) + "." + std::to_string(instance);
        }
        return out;
    }
    // A count and that many client-form ids.
    std::string ids() { return idsOf(u32()); }
};

std::string hex(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Bytes outside a plain set as %HH, so that a line stays one word.
std::string escaped(const uint8_t *p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-') {
            out += static_cast<char>(c);
        } else {
            char e[4];
            snprintf(e, sizeof e, "%%%02X", c);
            out += e;
        }
    }
    return out;
}

struct Notice {
    uint32_t changed = 0, summary = 0, phases = 0, phase = 0, client = 0, daemon = 0, deactPhase = 0;
    int32_t rc = 0;
    std::string token, providers, changing, leave, flag, attrs;
    std::string currentState, proposedState, pbm; // as hex
    std::string alias;                           // SIZE:HEX per entry; empty when not sent
    bool haveAlias = false;
};

// A value field: its length, then its bytes.
bool valueBlock(Body &b, size_t end, std::string &out)
{
    const uint32_t size = b.u32();
    if (!b.ok || size > end - b.pos)
        return false;
    out = toHex(std::string(reinterpret_cast<const char *>(b.b.data() + b.pos), size));
    b.pos += size;
    return true;
}

// The leave block: a count, then per member its reason and a code, 4 bytes each (2 each
// in a block of 4-byte entries).
bool leaveBlock(Body &b, size_t end, Notice &n)
{
    const uint32_t count = b.u32();
    if (!b.ok || count == 0)
        return b.ok;
    const size_t entry = (end - b.pos) / count;
    if (entry != 4 && entry != 8)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t reason = entry == 8 ? b.u32() : b.u16();
        entry == 8 ? b.u32() : b.u16();
        n.leave += (i > 0 ? "," : "") + std::to_string(reason);
    }
    return b.ok;
}

// The expel block: deactivate phase, flag length, the flag.
bool expelBlock(Body &b, size_t end, Notice &n)
{
    n.deactPhase = b.u32();
    const uint32_t flagLength = b.u32();
    if (!b.ok || flagLength > end - b.pos)
        return false;
    n.flag = escaped(b.b.data() + b.pos, flagLength);
    return true;
}

// An adapter group's alias block: kind, next, count, entry size, the entries.
bool aliasBlock(Body &b, size_t end, Notice &n)
{
    b.u32(); // kind
    b.u32(); // next
    const uint32_t count = b.u32(), size = b.u32();
    if (!b.ok || (count > 0 && size > (end - b.pos) / count))
        return false;
    n.haveAlias = true;
    for (uint32_t i = 0; i < count; ++i) {
        n.alias += (i > 0 ? "," : "") + std::to_string(size) + ":" +
                   toHex(std::string(reinterpret_cast<const char *>(b.b.data() + b.pos), size));
        b.pos += size;
    }
    return true;
}

// The client form of the attributes: ten 16-bit fields, then the group name and the
// source group's, 32 bytes each, zero-filled.
bool attributesBlock(Body &b, size_t end, Notice &n)
{
    uint16_t f[10];
    for (uint16_t &v : f)
        v = b.u16();
    if (!b.ok || end - b.pos < 64)
        return false;
    const auto *name = reinterpret_cast<const char *>(b.b.data() + b.pos);
    n.attrs = std::to_string(f[3]) + "/" + std::to_string(f[4]) + "/" + std::to_string(f[6]) + "/" +
              std::to_string(f[8]) + "/" + escaped(b.b.data() + b.pos, strnlen(name, 32));
    return true;
}

// The line of one notification, or empty when it does not read.
std::string describe(uint16_t type, const std::vector<uint8_t> &bytes)
{
    Body b{bytes};
    Notice n;
    if (b.u32() != type)
        return "";
    if (type == 2) {
        b.u32(); // request token
        b.u32(); // protocol type
        n.rc = static_cast<int32_t>(b.u32());
    } else if (type == 6) {
        b.u32(); // provider token
        n.summary = b.u32();
        n.providers = b.ids();
    } else if ((type >= 3 && type <= 5) || type == 7) {
        b.u32(); // provider token
        if (type == 7) {
            n.changed = b.u32(); // what the subscription notice carries
        } else {
            b.u32(); // protocol type
            n.summary = b.u32();
            b.u16(); // time limit
            b.u16();
            b.u32(); // present fields
            b.u32(); // use-cached fields
        }
        while (b.ok && b.pos < bytes.size()) {
            const uint32_t id = b.u32();
            const uint32_t length = b.u32();
            if (!b.ok || length > bytes.size() - b.pos)
                return "";
            const size_t next = b.pos + length;
            bool read = true;
            switch (id) {
            case 1: {
                const uint32_t sequence = b.u32();
                const auto level = static_cast<int32_t>(b.u32());
                n.token = std::to_string(sequence) + "/" + std::to_string(level);
                break;
            }
            case 2:
                n.phases = b.u16();
                n.phase = b.u16();
                break;
            case 8:
                n.changed = b.u32();
                break;
            case 16:
                n.providers = b.ids();
                break;
            case 32:
                n.changing = b.ids();
                break;
            case 64:
                read = leaveBlock(b, next, n);
                break;
            case 128:
                read = expelBlock(b, next, n);
                break;
            case 256:
                read = valueBlock(b, next, n.currentState);
                break;
            case 512:
                read = valueBlock(b, next, n.proposedState);
                break;
            case 2048:
                read = valueBlock(b, next, n.pbm);
                break;
            case 8192:
                read = attributesBlock(b, next, n);
                break;
            case 16384:
                if (type == 7)
                    read = aliasBlock(b, next, n);
                break;
            case 65536:
                n.daemon = b.u16();
                n.client = b.u16();
                break;
            default:
                break;
            }
            if (!read || !b.ok || b.pos > next)
                return "";
            b.pos = next;
        }
    } else {
        return "notice type=" + std::to_string(type) + " changed=0x0 summary=0x0 phase=0/0 token= providers= changing= "
               "levels=0/0 rc=0 leave= expel=0 flag= state= pbm= attrs=";
    }
    if (!b.ok)
        return "";
    return "notice type=" + std::to_string(type) + " changed=" + hex(n.changed) + " summary=" + hex(n.summary) +
           " phase=" + std::to_string(n.phase) + "/" + std::to_string(n.phases) + " token=" + n.token +
           " providers=" + n.providers +
           " changing=" + n.changing + " levels=" + std::to_string(n.client) + "/" + std::to_string(n.daemon) +
           " rc=" + std::to_string(n.rc) + " leave=" + n.leave + " expel=" + std::to_string(n.deactPhase) +
           " flag=" + n.flag + " state=" + (n.proposedState.empty() ? n.currentState : n.proposedState) +
           " pbm=" + n.pbm + " attrs=" + n.attrs + (n.haveAlias ? " alias=" + n.alias : "");
}

// What a notification tells the client of itself: its node (the node number notice) and
// the protocol token of a protocol notification (the vote of a phase names it).
void learn(uint16_t type, const std::vector<uint8_t> &bytes)
{
    Body b{bytes};
    if (type == GR_SV_NOTIFICATION_RESERVED_2) {
        b.u32();
        session.node = b.u16();
        return;
    }
    if (type < GR_SV_N_PHASE_NOTIFICATION || type > GR_SV_REJECTED_NOTIFICATION)
        return;
    for (b.pos = wire::proposal_msg_hdr::kSize; b.ok && b.pos < bytes.size();) {
        const uint32_t id = b.u32(), length = b.u32();
        if (!b.ok || length > bytes.size() - b.pos)
            return;
        const size_t next = b.pos + length;
        if (id == wire::QGS_PROTOCOL_TOKEN_FIELD) {
            wire::protocol_token t;
            t.sequence_number = b.u32();
            t.group_state_level = b.u32();
            if (!b.ok)
                return;
            session.last = t;
            if (type == GR_SV_N_PHASE_NOTIFICATION)
                session.voting = t;
            return;
        }
        b.pos = next;
    }
}

struct Options {
    std::string command, name, source = "-", script;
    unsigned long phases = 0, batch = 0, level = 0, instance = 0, timeLimit = 30, reflectionPhases = 1;
    bool havePhases = false, haveBatch = false, haveLevel = false, haveInstance = false, deact = false;
    bool goodbyes = false;
    unsigned defaultVote = 1;
    std::vector<std::string> votes{"approve"};
    std::optional<wire::change_attributes_msg> changeAttrs; // its head filled when it is sent
    std::string attrsGiven;                                 // --change-attrs as given
    std::vector<wire::provider> targets;                    // expel: the ids NODE.INSTANCE
    unsigned long deactPhase = 0, expelPhases = 1;
    std::string flag;
    bool haveFlag = false;
};

wire::provider expelTarget(const std::string &id)
{
    const size_t dot = id.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == id.size())
        usage("an expel target is NODE.INSTANCE, not '" + id + "'");
    const unsigned long node = number("a target's node", id.substr(0, dot), 65535);
    const unsigned long instance = number("a target's instance", id.substr(dot + 1), 32767);
    return wire::provider{static_cast<uint16_t>(instance), static_cast<uint16_t>(node)};
}

// The attributes a join asks for, or a change proposes (its names the daemon ignores).
wire::gattr attributes(unsigned long batch, bool deact, unsigned long phases, unsigned long reflectionPhases,
                       unsigned vote, unsigned long timeLimit, unsigned long level, const std::string &name,
                       const std::string &source)
{
    wire::gattr a;
    a.qgs_version = kAttributesVersion;
    a.supp_version = static_cast<int16_t>(level);
    a.batch_control = static_cast<uint16_t>((batch & GR_SV_BATCH_BOTH) | (deact ? GR_SV_DEACTIVATE_ON_FAILURE : 0));
    a.num_phases = static_cast<uint16_t>(phases);
    a.src_refl_num_phases = static_cast<uint16_t>(reflectionPhases);
    a.default_vote = static_cast<uint16_t>(vote);
    a.merge_ctrl = kMerge;
    a.time_limit = static_cast<uint16_t>(timeLimit);
    a.group_name = name == "-" ? "" : name;
    a.src_grp_name = source == "-" ? "" : source;
    return a;
}

// KEY=VALUE,... into the change's record.
wire::change_attributes_msg changeRecord(const Options &o)
{
    unsigned long phases = 1, limit = 30, batch = o.batch, jfPhases = o.phases, jfLimit = o.timeLimit, deact = o.deact,
                  level = o.level, srcRef = 1;
    unsigned vote = o.defaultVote;
    std::string source = o.source, name = "-";
    std::string list = o.attrsGiven;
    for (size_t start = 0; start <= list.size();) {
        const size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        if (item.empty())
            continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            usage("--change-attrs takes KEY=VALUE items, not '" + item + "'");
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        const std::string opt = "--change-attrs " + key;
        if (key == "phases")
            phases = number(opt, value, 2);
        else if (key == "limit")
            limit = number(opt, value, 65535);
        else if (key == "batch")
            batch = number(opt, value, 3);
        else if (key == "jf-phases")
            jfPhases = number(opt, value, 2);
        else if (key == "jf-limit")
            jfLimit = number(opt, value, 65535);
        else if (key == "deact")
            deact = number(opt, value, 1);
        else if (key == "level")
            level = number(opt, value, 255);
        else if (key == "src-ref")
            srcRef = number(opt, value, 1);
        else if (key == "vote")
            vote = defaultVoteOf(opt, value);
        else if (key == "source" || key == "name") {
            if (!groupName(value))
                usage(opt + " takes a group name of 1 to 32 characters without blanks");
            (key == "source" ? source : name) = value;
        } else {
            usage("--change-attrs knows phases, limit, batch, jf-phases, jf-limit, deact, level, src-ref, vote, "
                  "source and name, not '" + key + "'");
        }
    }
    if (phases < 1 || jfPhases < 1)
        usage("--change-attrs phases and jf-phases are 1 or 2");
    wire::change_attributes_msg c;
    c.num_phases = static_cast<uint32_t>(phases);
    c.time_limit = static_cast<uint16_t>(limit);
    c.valid_src_ref_given = static_cast<int16_t>(srcRef);
    c.grp_attr = attributes(batch, deact != 0, jfPhases, 1, vote, jfLimit, level, name, source);
    return c;
}

Options parse(int argc, char **argv)
{
    Options o;
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc < 3 || (command != "join" && command != "expel" && command != "subscribe"))
        usage("the command is join NAME, subscribe NAME or expel NAME NODE.INSTANCE...");
    o.command = argv[1];
    o.name = argv[2];
    if (!groupName(o.name))
        usage("a group name is 1 to 32 characters without blanks");
    if (o.command == "subscribe") {
        if (argc > 3)
            usage("subscribe takes a group name alone");
        return o;
    }
    int i = 3;
    if (o.command == "expel") {
        for (; i < argc && argv[i][0] != '-'; ++i)
            o.targets.push_back(expelTarget(argv[i]));
        if (o.targets.empty())
            usage("expel needs at least one NODE.INSTANCE");
    }
    const std::vector<std::string> valued = {"--phases", "--batch", "--level", "--instance", "--vote", "--source",
                                             "--time-limit", "--default-vote", "--deact", "--change-attrs",
                                             "--deact-phase", "--flag", "--flag-hex", "--expel-phases",
                                             "--refl-phases"};
    const std::vector<std::string> expelOnly = {"--deact-phase", "--flag", "--flag-hex", "--expel-phases"};
    for (; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--deact-on-failure") {
            o.deact = true;
            continue;
        }
        if (opt == "--goodbye") {
            o.goodbyes = true;
            continue;
        }
        bool known = false;
        for (const std::string &v : valued)
            known = known || v == opt;
        if (!known)
            usage("unknown option " + opt);
        for (const std::string &v : expelOnly)
            if (v == opt && o.command != "expel")
                usage(opt + " belongs to expel");
        if (i + 1 >= argc)
            usage(opt + " needs a value");
        const std::string value = argv[++i];
        if (opt == "--phases") {
            o.phases = number(opt, value, 2);
            o.havePhases = o.phases >= 1;
        } else if (opt == "--batch") {
            o.batch = number(opt, value, 3);
            o.haveBatch = true;
        } else if (opt == "--level") {
            o.level = number(opt, value, 255);
            o.haveLevel = true;
        } else if (opt == "--instance") {
            o.instance = number(opt, value, 32767);
            o.haveInstance = true;
        } else if (opt == "--refl-phases") {
            o.reflectionPhases = number(opt, value, 2);
            if (o.reflectionPhases < 1)
                usage("--refl-phases is 1 or 2");
        } else if (opt == "--time-limit") {
            o.timeLimit = number(opt, value, 65535);
        } else if (opt == "--default-vote") {
            o.defaultVote = defaultVoteOf(opt, value);
        } else if (opt == "--source") {
            if (!groupName(value))
                usage("a source group name is 1 to 32 characters without blanks");
            o.source = value;
        } else if (opt == "--deact") {
            if (value.empty() || value[0] != '/' || value.size() > 1024 || value.find('\n') != std::string::npos)
                usage("--deact takes an absolute path of at most 1024 bytes, one line");
            o.script = value;
        } else if (opt == "--change-attrs") {
            o.attrsGiven = value;
            o.changeAttrs.emplace();
        } else if (opt == "--deact-phase") {
            o.deactPhase = number(opt, value, 65535);
        } else if (opt == "--expel-phases") {
            o.expelPhases = number(opt, value, 2);
            if (o.expelPhases < 1)
                usage("--expel-phases is 1 or 2");
        } else if (opt == "--flag" || opt == "--flag-hex") {
            if (o.haveFlag)
                usage("one of --flag and --flag-hex");
            o.flag = opt == "--flag" ? value : fromHex(value);
            o.haveFlag = true;
            if (o.flag.size() > wire::kMaxExpelFlag)
                usage("a flag of at most " + std::to_string(wire::kMaxExpelFlag) + " bytes");
        } else if (opt == "--vote") {
            o.votes.clear();
            for (size_t start = 0;;) {
                const size_t comma = value.find(',', start);
                o.votes.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (!voteWord(o.votes.back()))
                    usage("--vote takes approve, reject, continue or none, not '" + o.votes.back() + "'");
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        }
    }
    if (!o.havePhases || !o.haveBatch || !o.haveLevel || !o.haveInstance)
        usage("--phases, --batch, --level and --instance are required");
    if (o.changeAttrs)
        o.changeAttrs = changeRecord(o);
    return o;
}

// What the client proposes once its own join is approved, under the token it learned then.
std::string proposals(const Options &o)
{
    std::string out;
    if (o.changeAttrs) {
        wire::change_attributes_msg c = *o.changeAttrs;
        c.head = proposalHead(1, 0).head;
        out += frame(wire::QGS_CHANGE_ATTRIBUTES_MSG, c);
    }
    if (o.command == "expel") {
        wire::expel_msg e;
        e.fixed = proposalHead(static_cast<unsigned>(o.expelPhases), o.timeLimit);
        e.deactivate_phase = static_cast<int32_t>(o.deactPhase);
        e.providers = o.targets;
        e.flag = wire::bytes_of(o.flag);
        out += frame(wire::QGS_EXPEL_MSG, e);
    }
    return out;
}

// This client's own socket file while it may still be there (the daemon removes it when
// it takes the connection), and its inode: only that file is removed at exit.
std::string ownSocket;
ino_t ownSocketInode = 0;

void removeOwnSocket()
{
    struct stat st;
    if (!ownSocket.empty() && lstat(ownSocket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid() &&
        st.st_ino == ownSocketInode)
        unlink(ownSocket.c_str());
}

// Binds fd to a new 0600 socket file of this user in the clients' directory: u<pid>, or
// a name beside it when that one is taken. bind never reuses an existing name nor follows
// a link there, and in a sticky directory of root's no other user can swap the file.
bool bindOwnSocket(int fd)
{
    struct stat st;
    if (lstat(kClientsDirectory, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & S_ISVTX) == 0) {
        fprintf(stderr, "gsd_client: %s is not root's sticky directory\n", kClientsDirectory);
        return false;
    }
    const mode_t old = umask(0177); // a socket file takes 0777 less the mask: 0600
    bool bound = false;
    for (unsigned i = 0; i < 100 && !bound; ++i) {
        char path[sizeof(sockaddr_un::sun_path)];
        if (i == 0)
            snprintf(path, sizeof path, "%s/u%05d", kClientsDirectory, static_cast<int>(getpid()));
        else
            snprintf(path, sizeof path, "%s/u%05d_%u", kClientsDirectory, static_cast<int>(getpid()), i);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path, path, strlen(path));
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            bound = true;
            ownSocket = path;
        } else if (errno != EADDRINUSE) {
            break;
        }
    }
    const int err = errno;
    umask(old);
    if (!bound) {
        fprintf(stderr, "gsd_client: cannot bind in %s: %s\n", kClientsDirectory, strerror(err));
        return false;
    }
    if (lstat(ownSocket.c_str(), &st) == 0)
        ownSocketInode = st.st_ino;
    atexit(removeOwnSocket);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &waitMask);
    sigdelset(&waitMask, SIGUSR1);
    struct sigaction sa {};
    sa.sa_handler = o.goodbyes ? onUsr1 : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);

    const char *daemonSocket = getenv("QGSD_SUPP_SOCK") != nullptr && *getenv("QGSD_SUPP_SOCK") != '\0'
                                   ? getenv("QGSD_SUPP_SOCK")
                                   : kSocket;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (strlen(daemonSocket) >= sizeof a.sun_path) {
        fprintf(stderr, "gsd_client: %s is too long for a socket address\n", daemonSocket);
        return 2;
    }
    memcpy(a.sun_path, daemonSocket, strlen(daemonSocket));
    if (fd < 0 || !bindOwnSocket(fd))
        return 2;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        fprintf(stderr, "gsd_client: cannot connect to %s: %s\n", daemonSocket, strerror(errno));
        return 2;
    }
    session.instance = static_cast<uint16_t>(o.instance);
    session.phases = o.command == "subscribe" ? 1 : static_cast<unsigned>(o.phases);
    session.timeLimit = static_cast<unsigned>(o.timeLimit);
    // The setup first: who the client is (the daemon holds it to the connection's
    // credentials), its level and its provider's deactivate script.
    // A working directory that cannot be named (gone, or outside this node's view)
    // travels as none.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        cwd[0] = '\0';
    const std::string script = o.script.empty() ? "" : o.script + '\0';
    wire::init_msg init;
    init.pid = static_cast<int32_t>(getpid());
    init.supp_version = o.command == "subscribe" ? kSubscriberLevel : static_cast<int32_t>(o.level);
    init.supp_euid = geteuid();
    init.supp_egid = getegid();
    init.deactivate_script = wire::bytes_of(script);
    init.cwd = wire::bytes_of(cwd);
    std::string request = frame(wire::QGS_INIT_MSG, init);
    if (o.command == "subscribe") {
        request += frame(wire::QGS_SUBSCRIBE_MSG,
                         wire::subscribe_msg{kToken, GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, o.name});
    } else {
        wire::join_msg j;
        j.provider_token = kToken;
        j.grp_attr = attributes(o.batch, o.deact, o.phases, o.reflectionPhases, o.defaultVote, o.timeLimit, o.level,
                                o.name, o.source);
        j.provider_instance = static_cast<int16_t>(o.instance);
        request += frame(wire::QGS_JOIN_MSG, j);
    }
    if (!sendAll(fd, request)) {
        fprintf(stderr, "gsd_client: the daemon did not take the request\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool proposed = false;
    size_t nPhaseNotices = 0;
    // Admitted once the setup's first answer came: a daemon that refuses a client closes
    // the connection before it.
    bool admitted = false;
    for (;;) {
        uint8_t head[4];
        if (!readAll(fd, head, sizeof head, o.goodbyes)) {
            if (admitted)
                return 0;
            fprintf(stderr, "gsd_client: the daemon closed the connection before its setup answer\n");
            return 2;
        }
        const uint16_t type = static_cast<uint16_t>(head[0] | head[1] << 8);
        const uint16_t length = static_cast<uint16_t>(head[2] | head[3] << 8);
        std::vector<uint8_t> body(length);
        if (length > 0 && !readAll(fd, body.data(), length, false))
            return 0;
        learn(type, body);
        admitted = admitted || type == GR_SV_NOTIFICATION_RESERVED_2;
        // The setup's answers are the client's own, not the group's: no line.
        if (type == GR_SV_NOTIFICATION_RESERVED_2 || type == GR_SV_NOTIFICATION_RESERVED_3)
            continue;
        const std::string line = describe(type, body);
        if (line.empty()) {
            fprintf(stderr, "gsd_client: a notification of type %u (%u bytes) does not read\n", type, length);
            return 3;
        }
        printf("%s\n", line.c_str());
        if (type == 3) {
            const std::string &v = o.votes[nPhaseNotices < o.votes.size() ? nPhaseNotices : o.votes.size() - 1];
            ++nPhaseNotices;
            if (v != "none" && !sendAll(fd, voteRequest(v, "")))
                return 0;
        }
        // The first approval this client hears is its own join's.
        if (type == 4 && !proposed) {
            proposed = true;
            const std::string requests = proposals(o);
            if (!requests.empty() && !sendAll(fd, requests))
                return 0;
        }
    }
}

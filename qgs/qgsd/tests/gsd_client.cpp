// gsd_client: one provider of a group (or one subscriber), a program of the threaded
// group services client library (libgr_sv_r): gr_sv_setup with its level, its deactivate
// script and, when asked, ping responsiveness; gr_sv_join or gr_sv_subscribe; then
// gr_sv_dispatch whenever the daemon's descriptor is readable, each callback printing one
// line and voting as told; requests from its standard input through the library's calls.
// It ends when the daemon closes the connection (or on a signal).
//
//   gsd_client join NAME --phases 1|2 --batch B --level L --instance I
//              [--vote LIST] [--source NAME] [--deact-on-failure] [--deact SCRIPT]
//              [--time-limit S] [--default-vote approve|continue|reject|none]
//              [--goodbye] [--change-attrs KEY=VALUE,...] [--refl-phases 1|2]
//              [--responsiveness INTERVAL,LIMIT]
//   gsd_client subscribe NAME
//   gsd_client expel NAME ID... [--deact-phase N] [--flag BYTES | --flag-hex HEX]
//              [--expel-phases 1|2] (then the options of join)
//
//   --vote LIST  one vote per N-phase notification, comma-separated, the last repeating:
//                approve, reject, continue or none (none votes nothing: the time limit
//                decides, or a line "vote V" on standard input votes V later); default
//                approve
//   --level L    the client's level: the interface version it sets up with (1 to 10)
//                and its attributes' client version
//   --default-vote  the group's default vote; the library takes approve and reject
//                alone and refuses the join otherwise (its message on standard error)
//   --deact SCRIPT  the provider's deactivate script, an absolute path; the daemon runs
//                it directly (no shell) as this client's user, in its working directory
//   --goodbye    on SIGUSR1 the client says goodbye (gr_sv_goodbye), then quits and
//                exits 0: its providers leave as having said goodbye, not as failed
//   --change-attrs  once this provider's join is approved, proposes new attributes for
//                the group; keys (each optional): phases=1|2 and limit=S of the change
//                itself (1 and 30), batch=B, jf-phases=1|2, vote=VOTE, jf-limit=S,
//                deact=0|1 (the group's attributes from the join options), level=L
//                (the client level the attributes name, --level), source=NAME,
//                src-ref=0|1 (valid source-reflection phases given, 1), name=NAME
//                (source and name none by default: the library refuses a change that
//                names either)
//   --refl-phases  the phases of the group's source-state reflections (1)
//   --responsiveness  asks in the setup for ping checks every INTERVAL seconds, each to
//                be answered within LIMIT seconds; each check is printed (type 0, its
//                token) and answered OK. SIGUSR2 holds the answer to the check at hand,
//                and the client with it, until the next SIGUSR2 (the library answers
//                every check once its callback returns).
//   subscribe    subscribes to the group's state and membership: one subscription
//                notice (type 7; changed= its gr_sv_subscription_type_t bits, providers=
//                and state= the group's), then the group's approved notices
//   expel        joins NAME as join does and, once approved, proposes to expel the
//                providers ID (NODE.INSTANCE, as the notice lines print them); the
//                deactivate phase (0, none, by default), the flag given as bytes or as
//                hex (no zero byte: the library takes a zero-terminated flag), the
//                expel's phases (1) and its time limit (--time-limit)
//   standard input  "vote V [--state S]" votes V (with the state value S proposed with
//                it); "state V [--phases N]" proposes the group state value V, "pbm M
//                [--phases N]" sends the group's providers the message M (N phases with
//                --time-limit; the group's join phases when not given); "leave [--phases
//                N] [--code C]" the client's provider leaves the group with the leave code
//                C (0 by default; phases as for state). A call the library refuses prints
//                its message and "gsd_client: CALL: rc N" on standard error.
//
// Each notification is one line on stdout, every key always present (an empty list
// prints as nothing after "="), ids as node.instance; the answers to the setup (the node
// number and limits, the adapter table) are the library's own and print none, nor do the
// notices the library makes up when it loses the daemon:
//
//   notice type=T changed=0xH summary=0xH phase=P/N token=S/L providers=N.I,... changing=N.I,... levels=C/S rc=R leave=R,... expel=P flag=F state=HEX pbm=HEX attrs=A
//
// T the notification type (0 responsiveness check, 2 delayed error, 3 N-phase, 4
// approved, 5 rejected, 6 announcement, 7 subscription), changed the what-changed bits,
// summary the summary code, phase the phase and number of phases, token the protocol
// token's sequence and level (empty when not sent), providers the current providers (an
// announcement's: the providers it names), changing the changing providers, levels the
// group's lowest client and daemon levels (0/0 when not sent), rc the client error code
// of a delayed error (0 otherwise), leave the leave reasons of the changing providers in
// their order, expel the deactivate phase of an expel (0 when none was sent), flag its
// deactivate flag (each byte outside [A-Za-z0-9._-] as %HH), state the proposed state
// value in hex (else the group's current one, empty when neither was sent), pbm the
// provider message in hex, attrs the attributes carried as BATCH/PHASES/VOTE/LIMIT/NAME
// (empty when none). A subscription notice of an adapter group that keeps alias
// addresses ends with " alias=SIZE:HEX,...", one entry per provider in the order of
// providers. The library hands its callbacks neither protocol tokens nor the group's
// levels: those two keys come from the bytes the library reads from the daemon, watched
// as they pass (see Tap). A subscriber's later notices are subscription notices too:
// changed their subscription type bits, changing the joiners or leavers, leave the
// reasons of died or deconfigured adapters. Group names are at most 32 bytes, an expel
// flag at most 256.
// Exit: 0 when the daemon closed the connection or after a goodbye, 2 on bad arguments
// or a failed setup (also when the daemon closes the connection before answering it: it
// refused the client).
//
// The daemon's socket is QGSD_SUPP_SOCK (/var/ha/soc/grsvdsocket when unset), the
// clients' directory the library's for the subsystem grsv (/var/ha/soc/grsv.clients)
// unless GR_SV_SUBSYS or QGSD_SUBSYS names another; the library binds the client's own
// 0600 socket file there, which the client removes at exit if the daemon left it.
#include <ctype.h>
#include <dlfcn.h>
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

#include <gr_sv.h>
#include <gs_client_wire.h>

namespace {

namespace wire = qgs_wire;

constexpr const char *kSocket = "/var/ha/soc/grsvdsocket";
constexpr size_t kMaxName = 32, kMaxFlag = 256;
// The version of the attribute record every client here asks for.
constexpr int16_t kAttributesVersion = 1;
// A subscriber's level, which no provider carries: the library's own.
constexpr int kSubscriberLevel = 10;

[[noreturn]] void usage(const std::string &why)
{
    fprintf(stderr, "gsd_client: %s\n", why.c_str());
    fprintf(stderr, "usage: gsd_client join NAME --phases 1|2 --batch B --level L --instance I [--vote LIST] "
                    "[--source NAME] [--deact-on-failure] [--deact SCRIPT] [--time-limit S] [--default-vote VOTE] "
                    "[--goodbye] [--change-attrs KEY=VALUE,...] [--refl-phases 1|2] "
                    "[--responsiveness INTERVAL,LIMIT]\n"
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

gr_sv_vote_value_t voteOf(const std::string &w)
{
    return w == "approve" ? GR_SV_VOTE_APPROVE
           : w == "continue" ? GR_SV_VOTE_CONTINUE
           : w == "reject"   ? GR_SV_VOTE_REJECT
                             : GR_SV_NULL_VOTE;
}

gr_sv_vote_value_t defaultVoteOf(const std::string &opt, const std::string &w)
{
    if (!voteWord(w))
        usage(opt + " takes approve, continue, reject or none, not '" + w + "'");
    return voteOf(w);
}

bool groupName(const std::string &name)
{
    return !name.empty() && name.size() <= kMaxName && name.find_first_of(" \t\n") == std::string::npos &&
           name != "-";
}

std::string toHex(const char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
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
// Responsiveness answers are held while set; each SIGUSR2 flips it.
volatile sig_atomic_t checksSilenced = 0;
void onUsr2(int) { checksSilenced = !checksSilenced; }
sigset_t waitMask; // the mask while waiting: SIGUSR1 and SIGUSR2 let through

// ---- Tap: what the library reads, watched for the keys its callbacks are not given ----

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
};

std::string toHex(const char *p, size_t n);
std::string escaped(const char *p, size_t n);
std::string hexWord(uint32_t v);

// The protocol token and the group's levels of the notification the library read last:
// the library reads a notification whole before it calls the callback for it, and this
// program dispatches on one thread, so at a callback the last one read is its own.
struct Tapped {
    std::string token;           // S/L, empty when the notification carried none
    unsigned client = 0, daemon = 0; // 0/0 when not sent
};

class Tap {
public:
    void feed(const uint8_t *p, size_t n)
    {
        buffer_.insert(buffer_.end(), p, p + n);
        for (;;) {
            if (buffer_.size() < 4)
                return;
            const size_t length = buffer_[2] | buffer_[3] << 8;
            if (buffer_.size() < 4 + length)
                return;
            const uint16_t type = static_cast<uint16_t>(buffer_[0] | buffer_[1] << 8);
            const std::vector<uint8_t> body(buffer_.begin() + 4, buffer_.begin() + 4 + static_cast<long>(length));
            buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + static_cast<long>(length));
            last = decodeOne(type, body);
        }
    }
    Tapped last;

private:
    static Tapped decodeOne(uint16_t type, const std::vector<uint8_t> &bytes)
    {
        Tapped t;
        if (type == GR_SV_RESPONSIVENESS_NOTIFICATION) {
            wire::responsiveness_request check;
            if (wire::decode(wire::Bytes(bytes.data(), bytes.size()), check))
                t.token = std::to_string(check.token.sequence_number) + "/" +
                          std::to_string(static_cast<int32_t>(check.token.group_state_level));
            return t;
        }
        size_t start;
        if (type >= GR_SV_N_PHASE_NOTIFICATION && type <= GR_SV_REJECTED_NOTIFICATION)
            start = wire::proposal_msg_hdr::kSize;
        else if (type == GR_SV_SUBSCRIPTION_NOTIFICATION)
            start = 12; // type, token, subscription type
        else
            return t;
        Body b{bytes};
        for (b.pos = start; b.ok && b.pos < bytes.size();) {
            const uint32_t id = b.u32(), length = b.u32();
            if (!b.ok || length > bytes.size() - b.pos)
                break;
            const size_t next = b.pos + length;
            if (id == wire::QGS_PROTOCOL_TOKEN_FIELD) {
                const uint32_t sequence = b.u32();
                const auto level = static_cast<int32_t>(b.u32());
                if (b.ok)
                    t.token = std::to_string(sequence) + "/" + std::to_string(level);
            } else if (id == wire::QGS_LOWEST_GROUP_LEVEL_FIELD) {
                const uint16_t daemon = b.u16(), client = b.u16();
                if (b.ok) {
                    t.daemon = daemon;
                    t.client = client;
                }
            }
            b.pos = next;
        }
        return t;
    }
    std::vector<uint8_t> buffer_;
} tap;

// Standard input's descriptor is this program's; the library's connection to the daemon
// is the first socket it reads (its catalogs and locale files are read through read too).
constexpr int kStdin = 0;
int tapFd = -1;

bool tapped(int fd)
{
    if (fd == kStdin)
        return false;
    if (tapFd < 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
            tapFd = fd;
    }
    return fd == tapFd;
}

} // namespace

// Interposed for the library: the real read, then the tap sees what the daemon sent.
extern "C" ZT_EXPORT ssize_t read(int fd, void *buf, size_t n)
{
    using Read = ssize_t (*)(int, void *, size_t);
    static Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    const ssize_t got = real(fd, buf, n);
    if (got > 0 && tapped(fd)) {
        const int saved = errno;
        tap.feed(static_cast<const uint8_t *>(buf), static_cast<size_t>(got));
        errno = saved;
    }
    return got;
}

namespace {

// ---- Options ---------------------------------------------------------------------------

struct Attributes {
    unsigned long batch = 0, phases = 1, reflectionPhases = 1, timeLimit = 30, level = 0;
    bool deact = false;
    gr_sv_vote_value_t vote = GR_SV_VOTE_APPROVE;
    std::string name, source; // empty: none
};

struct Change {
    unsigned long phases = 1, limit = 30;
    bool srcRef = true;
    Attributes attrs;
};

struct Options {
    std::string command, name, source = "-", script;
    unsigned long phases = 0, batch = 0, level = 0, instance = 0, timeLimit = 30, reflectionPhases = 1;
    bool havePhases = false, haveBatch = false, haveLevel = false, haveInstance = false, deact = false;
    bool goodbyes = false;
    unsigned long checkInterval = 0, checkLimit = 0;
    bool checks = false; // --responsiveness given
    gr_sv_vote_value_t defaultVote = GR_SV_VOTE_APPROVE;
    std::vector<std::string> votes{"approve"};
    std::optional<Change> changeAttrs;
    std::string attrsGiven;                  // --change-attrs as given
    std::vector<gr_sv_provider_t> targets;   // expel: the ids NODE.INSTANCE
    unsigned long deactPhase = 0, expelPhases = 1;
    std::string flag;
    bool haveFlag = false;
};

gr_sv_provider_t expelTarget(const std::string &id)
{
    const size_t dot = id.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == id.size())
        usage("an expel target is NODE.INSTANCE, not '" + id + "'");
    const unsigned long node = number("a target's node", id.substr(0, dot), 65535);
    const unsigned long instance = number("a target's instance", id.substr(dot + 1), 32767);
    gr_sv_provider_t p{};
    p._gs_provider_info._gs_instance_number = static_cast<int16_t>(instance);
    p._gs_provider_info._gs_node_number = static_cast<int16_t>(node);
    return p;
}

// KEY=VALUE,... into the change.
Change changeRecord(const Options &o)
{
    Change c;
    Attributes &a = c.attrs;
    a.batch = o.batch;
    a.phases = o.phases;
    a.timeLimit = o.timeLimit;
    a.deact = o.deact;
    a.level = o.level;
    a.vote = o.defaultVote;
    unsigned long jfPhases = o.phases, deact = o.deact, srcRef = 1;
    const std::string &list = o.attrsGiven;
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
            c.phases = number(opt, value, 2);
        else if (key == "limit")
            c.limit = number(opt, value, 65535);
        else if (key == "batch")
            a.batch = number(opt, value, 3);
        else if (key == "jf-phases")
            jfPhases = number(opt, value, 2);
        else if (key == "jf-limit")
            a.timeLimit = number(opt, value, 65535);
        else if (key == "deact")
            deact = number(opt, value, 1);
        else if (key == "level")
            a.level = number(opt, value, 255);
        else if (key == "src-ref")
            srcRef = number(opt, value, 1);
        else if (key == "vote")
            a.vote = defaultVoteOf(opt, value);
        else if (key == "source" || key == "name") {
            if (!groupName(value))
                usage(opt + " takes a group name of 1 to 32 characters without blanks");
            (key == "source" ? a.source : a.name) = value;
        } else {
            usage("--change-attrs knows phases, limit, batch, jf-phases, jf-limit, deact, level, src-ref, vote, "
                  "source and name, not '" + key + "'");
        }
    }
    if (c.phases < 1 || jfPhases < 1)
        usage("--change-attrs phases and jf-phases are 1 or 2");
    a.phases = jfPhases;
    a.deact = deact != 0;
    c.srcRef = srcRef != 0;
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
                                             "--refl-phases", "--responsiveness"};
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
        } else if (opt == "--responsiveness") {
            const size_t comma = value.find(',');
            if (comma == std::string::npos)
                usage("--responsiveness takes INTERVAL,LIMIT in seconds, not '" + value + "'");
            o.checkInterval = number(opt + " INTERVAL", value.substr(0, comma), 0xFFFFFFFFul);
            o.checkLimit = number(opt + " LIMIT", value.substr(comma + 1), 65535);
            o.checks = true;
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
            if (o.flag.size() > kMaxFlag)
                usage("a flag of at most " + std::to_string(kMaxFlag) + " bytes");
            if (o.flag.find('\0') != std::string::npos)
                usage("a flag holds no zero byte (the library takes a zero-terminated one)");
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

// The library's attribute record of a join or a change; its names point into a.
gr_sv_group_attributes_t attributesOf(const Attributes &a)
{
    gr_sv_group_attributes_t g{};
    g.gs_version = kAttributesVersion;
    g.gs_sizeof_group_attributes = 40;
    g.gs_client_version = static_cast<int16_t>(a.level);
    g.gs_batch_control = static_cast<gr_sv_batch_ctrl_t>((a.batch & GR_SV_BATCH_BOTH) |
                                                         (a.deact ? GR_SV_DEACTIVATE_ON_FAILURE : 0));
    g.gs_num_phases = static_cast<gr_sv_num_phases_t>(a.phases);
    g.gs_source_reflection_num_phases = static_cast<gr_sv_num_phases_t>(a.reflectionPhases);
    g.gs_group_default_vote = a.vote;
    g.gs_merge_control = GR_SV_DONTCARE_MERGE;
    g.gs_time_limit = static_cast<gr_sv_time_limit_t>(a.timeLimit);
    g.gs_group_name = a.name.empty() ? nullptr : const_cast<char *>(a.name.c_str());
    g.gs_source_group_name = a.source.empty() ? nullptr : const_cast<char *>(a.source.c_str());
    return g;
}

// ---- The session ---------------------------------------------------------------------

Options options;
gr_sv_token_t token = -1;
bool proposed = false;  // the proposals of the first approval sent
size_t nPhaseNotices = 0;

// A call the library refused: its rc beside the library's own message.
bool called(const char *call, gr_sv_rc_t rc)
{
    if (rc != GR_SV_OK)
        fprintf(stderr, "gsd_client: %s: rc %d\n", call, static_cast<int>(rc));
    return rc == GR_SV_OK;
}

// This client's own socket file, as the library bound it, while it may still be there
// (the daemon removes it when it takes the connection), and its inode: only that file is
// removed at exit.
std::string ownSocket;
ino_t ownSocketInode = 0;

void removeOwnSocket()
{
    struct stat st;
    if (!ownSocket.empty() && lstat(ownSocket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid() &&
        st.st_ino == ownSocketInode)
        unlink(ownSocket.c_str());
}

void noteOwnSocket(int fd)
{
    sockaddr_un a{};
    socklen_t len = sizeof a;
    struct stat st;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sun_family != AF_UNIX || a.sun_path[0] == '\0')
        return;
    ownSocket.assign(a.sun_path, strnlen(a.sun_path, sizeof a.sun_path));
    if (lstat(ownSocket.c_str(), &st) == 0)
        ownSocketInode = st.st_ino;
    atexit(removeOwnSocket);
}

[[noreturn]] void finish(int code)
{
    gr_sv_quit();
    exit(code);
}

// Says goodbye and ends: the close that follows is the goodbye's, not a failure.
[[noreturn]] void goodbye()
{
    finish(called("gr_sv_goodbye", gr_sv_goodbye(token)) ? 0 : 2);
}

// ---- Lines ---------------------------------------------------------------------------

std::string hexWord(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Bytes outside a plain set as %HH, so that a line stays one word.
std::string escaped(const char *p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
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

std::string idsOf(const gr_sv_membership_t *m)
{
    std::string out;
    if (m == nullptr || m->gs_providers == nullptr)
        return out;
    for (uint32_t i = 0; i < m->gs_count; ++i) {
        const gr_sv_provider_t &p = m->gs_providers[i];
        out += (i > 0 ? "," : "") + std::to_string(static_cast<uint16_t>(p._gs_provider_info._gs_node_number)) + "." +
               std::to_string(static_cast<uint16_t>(p._gs_provider_info._gs_instance_number));
    }
    return out;
}

std::string valueOf(const gr_sv_state_value_t *v)
{
    if (v == nullptr || v->gs_state == nullptr || v->gs_length <= 0)
        return "";
    return toHex(v->gs_state, static_cast<size_t>(v->gs_length));
}

struct Notice {
    uint32_t type = 0, changed = 0, summary = 0, phases = 0, phase = 0, deactPhase = 0;
    int32_t rc = 0;
    std::string providers, changing, leave, flag, attrs, state, pbm;
    std::string alias; // SIZE:HEX per entry
    bool haveAlias = false;
    Tapped tapped;

    void print() const
    {
        printf("notice type=%u changed=%s summary=%s phase=%u/%u token=%s providers=%s changing=%s levels=%u/%u "
               "rc=%d leave=%s expel=%u flag=%s state=%s pbm=%s attrs=%s%s\n",
               type, hexWord(changed).c_str(), hexWord(summary).c_str(), phase, phases, tapped.token.c_str(),
               providers.c_str(), changing.c_str(), tapped.client, tapped.daemon, rc, leave.c_str(), deactPhase,
               flag.c_str(), state.c_str(), pbm.c_str(), attrs.c_str(), haveAlias ? (" alias=" + alias).c_str() : "");
    }
};

void fromProposal(const gr_sv_proposal_t *p, Notice &n)
{
    if (p == nullptr)
        return;
    n.changed = p->gs_whats_changed;
    n.phases = p->gs_phase_info.gs_num_phases;
    n.phase = p->gs_phase_info.gs_phase_number;
    n.providers = idsOf(p->gs_current_providers);
    n.changing = idsOf(p->gs_changing_providers);
    if (const gr_sv_leave_array_t *l = p->gs_leave_info; l != nullptr && l->gs_leave_codes != nullptr)
        for (uint32_t i = 0; i < l->gs_count; ++i)
            n.leave += (i > 0 ? "," : "") + std::to_string(l->gs_leave_codes[i].gs_voluntary_or_failure);
    if (const gr_sv_expel_info_t *e = p->gs_expel_info; e != nullptr) {
        n.deactPhase = static_cast<uint32_t>(e->gs_deactivate_phase);
        if (e->gs_expel_flag != nullptr && e->gs_expel_flag_length > 0)
            n.flag = escaped(e->gs_expel_flag, static_cast<size_t>(e->gs_expel_flag_length));
    }
    n.state = p->gs_proposed_state_value != nullptr ? valueOf(p->gs_proposed_state_value)
                                                    : valueOf(p->gs_current_state_value);
    if (const gr_sv_provider_message_t *m = p->gs_provider_message; m != nullptr && m->gs_message && m->gs_length > 0)
        n.pbm = toHex(m->gs_message, static_cast<size_t>(m->gs_length));
    if (const gr_sv_group_attributes_t *a = p->gs_new_group_attributes; a != nullptr) {
        const char *name = a->gs_group_name != nullptr ? a->gs_group_name : "";
        n.attrs = std::to_string(static_cast<uint16_t>(a->gs_batch_control)) + "/" +
                  std::to_string(static_cast<uint16_t>(a->gs_num_phases)) + "/" +
                  std::to_string(static_cast<uint16_t>(a->gs_group_default_vote)) + "/" +
                  std::to_string(a->gs_time_limit) + "/" + escaped(name, strnlen(name, kMaxName));
    }
}

Notice noticeOf(uint32_t type)
{
    Notice n;
    n.type = type;
    n.tapped = tap.last;
    return n;
}

// ---- Requests ------------------------------------------------------------------------

bool propose(const char *what, const std::string &value, unsigned phases)
{
    gr_sv_proposal_info_t info{};
    std::string copy = value;
    if (strcmp(what, "pbm") == 0) {
        gr_sv_message_request_t &m = info._gs_protocol_info._gs_message_request;
        m.gs_num_phases = static_cast<gr_sv_num_phases_t>(phases);
        m.gs_time_limit = static_cast<gr_sv_time_limit_t>(options.timeLimit);
        m.gs_message.gs_length = static_cast<int32_t>(copy.size());
        m.gs_message.gs_message = copy.data();
        return called("gr_sv_send_message", gr_sv_send_message(token, &info));
    }
    gr_sv_state_change_request_t &s = info._gs_protocol_info._gs_state_change_request;
    s.gs_num_phases = static_cast<gr_sv_num_phases_t>(phases);
    s.gs_time_limit = static_cast<gr_sv_time_limit_t>(options.timeLimit);
    s.gs_new_state.gs_length = static_cast<int32_t>(copy.size());
    s.gs_new_state.gs_state = copy.data();
    return called("gr_sv_change_state_value", gr_sv_change_state_value(token, &info));
}

void vote(const std::string &word, const std::string &state)
{
    std::string copy = state;
    gr_sv_state_value_t value{static_cast<int32_t>(copy.size()), copy.data()};
    called("gr_sv_vote",
           gr_sv_vote(token, voteOf(word), copy.empty() ? nullptr : &value, nullptr, GR_SV_NULL_VOTE));
}

// A "state" or "pbm" line, false when it does not read.
bool valueLine(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    if ((words.size() != 2 && words.size() != 4) || (words[0] != "state" && words[0] != "pbm"))
        return false;
    // Without --phases, the join's phases, which are the group's.
    unsigned phases = static_cast<unsigned>(options.phases);
    if (words.size() == 4) {
        if (words[2] != "--phases" || (words[3] != "1" && words[3] != "2"))
            return false;
        phases = words[3] == "1" ? 1 : 2;
    }
    propose(words[0].c_str(), words[1], phases);
    return true;
}

// A "leave [--phases N] [--code C]" line, false when it does not read.
bool leaveLine(const std::string &line)
{
    std::istringstream in(line);
    std::string word;
    unsigned phases = static_cast<unsigned>(options.phases);
    unsigned long code = 0;
    in >> word;
    if (word != "leave")
        return false;
    for (std::string key, value; in >> key;) {
        if (!(in >> value))
            return false;
        char *end = nullptr;
        errno = 0;
        const unsigned long n = strtoul(value.c_str(), &end, 10);
        if (value.empty() || !isdigit(static_cast<unsigned char>(value[0])) || *end != '\0' || errno != 0)
            return false;
        if (key == "--phases" && (n == 1 || n == 2))
            phases = static_cast<unsigned>(n);
        else if (key == "--code" && n <= 0xFFFFFFFFul)
            code = n;
        else
            return false;
    }
    gr_sv_proposal_info_t info{};
    gr_sv_leave_request_t &l = info._gs_protocol_info._gs_leave_request;
    l.gs_num_phases = static_cast<gr_sv_num_phases_t>(phases);
    l.gs_time_limit = static_cast<gr_sv_time_limit_t>(options.timeLimit);
    l.gs_leave_code = static_cast<uint32_t>(code);
    called("gr_sv_leave", gr_sv_leave(token, &info));
    return true;
}

// Standard input while it is open: lines "vote V [--state S]" (approve, continue or
// reject, with a state value S of one word) for a phase the --vote list left with none;
// "state V [--phases N]", "pbm M [--phases N]" and "leave [--phases N] [--code C]".
bool stdinOpen = true;
std::string stdinLine;

void takeStdin()
{
    char chunk[256];
    const ssize_t got = read(kStdin, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
        return;
    if (got <= 0) {
        stdinOpen = false;
        return;
    }
    stdinLine.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = stdinLine.find('\n')) != std::string::npos; stdinLine.erase(0, end + 1)) {
        const std::string line = stdinLine.substr(0, end);
        if (line.rfind("vote ", 0) == 0) {
            std::string v = line.substr(5), state;
            if (const size_t at = v.find(" --state "); at != std::string::npos) {
                state = v.substr(at + 9);
                v = state.empty() || state.find(' ') != std::string::npos ? "" : v.substr(0, at);
            }
            if (!v.empty() && v != "none" && voteWord(v)) {
                vote(v, state);
                continue;
            }
        } else if (valueLine(line) || leaveLine(line)) {
            continue;
        }
        fprintf(stderr, "gsd_client: standard input takes \"vote approve|continue|reject [--state S]\", "
                        "\"state V [--phases N]\", \"pbm M [--phases N]\" or \"leave [--phases N] [--code C]\", "
                        "not '%s'\n",
                line.c_str());
    }
}

// What the client proposes once its own join is approved.
void proposals()
{
    if (options.changeAttrs) {
        const Change &c = *options.changeAttrs;
        Attributes a = c.attrs;
        a.reflectionPhases = c.srcRef ? 1 : 0;
        gr_sv_group_attributes_t attrs = attributesOf(a);
        gr_sv_proposal_info_t info{};
        gr_sv_attribute_change_request_t &r = info._gs_protocol_info._gs_attribute_change_request;
        r.gs_num_phases = static_cast<gr_sv_num_phases_t>(c.phases);
        r.gs_time_limit = static_cast<gr_sv_time_limit_t>(c.limit);
        r.gs_group_attributes = &attrs;
        called("gr_sv_change_attributes", gr_sv_change_attributes(token, &info));
    }
    if (options.command == "expel") {
        std::vector<gr_sv_provider_t> targets = options.targets;
        std::string flag = options.flag;
        gr_sv_proposal_info_t info{};
        gr_sv_expel_request_t &e = info._gs_protocol_info._gs_expel_request;
        e.gs_num_phases = static_cast<gr_sv_num_phases_t>(options.expelPhases);
        e.gs_time_limit = static_cast<gr_sv_time_limit_t>(options.timeLimit);
        e.gs_expel_list.gs_count = static_cast<uint32_t>(targets.size());
        e.gs_expel_list.gs_providers = targets.data();
        e.gs_deactivate_phase = static_cast<int32_t>(options.deactPhase);
        e.gs_deactivate_flag = flag.empty() ? nullptr : flag.data();
        called("gr_sv_expel", gr_sv_expel(token, &info));
    }
}

// ---- Callbacks -----------------------------------------------------------------------

// While SIGUSR2 holds the answers: waits for the next SIGUSR2 (a goodbye asked meanwhile
// is said at once).
gr_sv_callback_rc_t onCheck(gr_sv_responsiveness_notification_t *)
{
    noticeOf(GR_SV_RESPONSIVENESS_NOTIFICATION).print();
    while (checksSilenced) {
        sigsuspend(&waitMask);
        if (goodbyeAsked && options.goodbyes)
            goodbye();
    }
    return GR_SV_CALLBACK_OK;
}

void onDelayedError(gr_sv_delayed_error_notification_t *d)
{
    Notice n = noticeOf(GR_SV_DELAYED_ERROR_NOTIFICATION);
    n.tapped = Tapped{};
    n.rc = d->gs_delayed_return_code;
    n.print();
}

void onNPhase(gr_sv_n_phase_notification_t *note)
{
    Notice n = noticeOf(GR_SV_N_PHASE_NOTIFICATION);
    n.summary = note->gs_summary_code;
    fromProposal(note->gs_proposal, n);
    n.print();
    const std::string &v =
        options.votes[nPhaseNotices < options.votes.size() ? nPhaseNotices : options.votes.size() - 1];
    ++nPhaseNotices;
    if (v != "none")
        vote(v, "");
}

void onApproved(gr_sv_approved_notification_t *note)
{
    Notice n = noticeOf(GR_SV_APPROVED_NOTIFICATION);
    n.summary = note->gs_summary_code;
    fromProposal(note->gs_proposal, n);
    n.print();
    // The first approval this client hears is its own join's.
    if (!proposed) {
        proposed = true;
        proposals();
    }
}

void onRejected(gr_sv_rejected_notification_t *note)
{
    Notice n = noticeOf(GR_SV_REJECTED_NOTIFICATION);
    n.summary = note->gs_summary_code;
    fromProposal(note->gs_proposal, n);
    n.print();
}

void onAnnouncement(gr_sv_announcement_notification_t *note)
{
    // The library's own word that the daemon is gone: the daemon sends no such summary.
    if (note->gs_summary_code == GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY)
        return;
    Notice n = noticeOf(GR_SV_ANNOUNCEMENT_NOTIFICATION);
    n.tapped = Tapped{};
    n.summary = note->gs_summary_code;
    n.providers = idsOf(note->gs_announcement);
    n.print();
}

void onMerge(gr_sv_merge_notification_t *) {}

void onSubscription(gr_sv_subscription_notification_t *note)
{
    if (note->gs_subscription_type & GR_SV_SUBSCRIPTION_GS_HAS_DIED)
        return; // the library's own, as for an announcement
    Notice n = noticeOf(GR_SV_SUBSCRIPTION_NOTIFICATION);
    n.changed = note->gs_subscription_type;
    n.providers = idsOf(note->gs_full_membership);
    n.changing = idsOf(note->gs_changing_membership);
    n.state = valueOf(note->gs_state_value);
    // The current alias addresses: the last such block the notification brought; the
    // leave reasons of died or deconfigured adapters from their block.
    if (const gr_sv_special_data_t *d = note->gs_subscription_special_data; d != nullptr) {
        const gr_sv_special_block_t *alias = nullptr;
        for (const gr_sv_special_block_t *b = d->gs_special_data; b != nullptr; b = b->gs_next_special_block) {
            if (b->gs_special_flag == GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY)
                alias = b;
            if (b->gs_special_flag == GR_SV_ADAPTER_DEATH_ARRAY && b->gs_special != nullptr &&
                b->gs_special_length == 4) {
                n.leave.clear();
                for (int32_t i = 0; i < b->gs_special_num_entries; ++i) {
                    uint32_t reason;
                    memcpy(&reason, static_cast<const char *>(b->gs_special) + 4 * size_t(i), 4);
                    n.leave += (i > 0 ? "," : "") + std::to_string(reason);
                }
            }
        }
        if (alias != nullptr) {
            n.haveAlias = true;
            const char *entries = static_cast<const char *>(alias->gs_special);
            const size_t size = alias->gs_special_length > 0 ? static_cast<size_t>(alias->gs_special_length) : 0;
            for (int32_t i = 0; i < alias->gs_special_num_entries && entries != nullptr; ++i)
                n.alias += (i > 0 ? "," : "") + std::to_string(size) + ":" + toHex(entries + size * i, size);
        }
    }
    n.print();
}

} // namespace

int main(int argc, char **argv)
{
    options = parse(argc, argv);
    const Options &o = options;
    sigset_t usr;
    sigemptyset(&usr);
    sigaddset(&usr, SIGUSR1);
    sigaddset(&usr, SIGUSR2);
    sigprocmask(SIG_BLOCK, &usr, &waitMask);
    sigdelset(&waitMask, SIGUSR1);
    sigdelset(&waitMask, SIGUSR2);
    struct sigaction sa {};
    sa.sa_handler = o.goodbyes ? onUsr1 : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = o.checks ? onUsr2 : SIG_DFL;
    sigaction(SIGUSR2, &sa, nullptr);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    // The library's names for this client's daemon and directory: the test clusters'
    // daemon serves the subsystem grsv at QGSD_SUPP_SOCK or its usual socket.
    if (getenv("GR_SV_SUBSYS") == nullptr && getenv("QGSD_SUBSYS") == nullptr)
        setenv("GR_SV_SUBSYS", "grsv", 1);
    if (getenv("QGSD_SUPP_SOCK") == nullptr || *getenv("QGSD_SUPP_SOCK") == '\0')
        setenv("QGSD_SUPP_SOCK", kSocket, 1);

    const int level = o.command == "subscribe" ? kSubscriberLevel : static_cast<int>(o.level);
    gr_sv_responsiveness_t checks{};
    if (o.checks) {
        checks.gs_responsiveness_type = GR_SV_PING_RESPONSIVENESS;
        checks.gs_responsiveness_interval = static_cast<uint32_t>(o.checkInterval);
        checks.gs_responsiveness_response_time_limit = static_cast<gr_sv_time_limit_t>(o.checkLimit);
    }
    std::string script = o.script;
    gr_sv_descriptor_t fd = -1;
    // A daemon that refuses a client closes the connection before the setup's answer.
    if (!called("gr_sv_setup", gr_sv_setup(level, 7, &fd, GR_SV_SOCKET_NO_SIGNAL, &checks,
                                           script.empty() ? nullptr : script.data(), onCheck, onDelayedError,
                                           nullptr)))
        return 2;
    noteOwnSocket(fd);

    gr_sv_proposal_info_t info{};
    std::string name = o.name;
    Attributes joined;
    if (o.command == "subscribe") {
        gr_sv_subscribe_request_t &s = info._gs_protocol_info._gs_subscribe_request;
        s.gs_subscription_control = GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP;
        s.gs_subscription_group = name.data();
        s.gs_subscription_callback = onSubscription;
        if (!called("gr_sv_subscribe", gr_sv_subscribe(&token, &info)))
            finish(2);
    } else {
        joined.batch = o.batch;
        joined.deact = o.deact;
        joined.phases = o.phases;
        joined.reflectionPhases = o.reflectionPhases;
        joined.vote = o.defaultVote;
        joined.timeLimit = o.timeLimit;
        joined.level = o.level;
        joined.name = o.name;
        joined.source = o.source == "-" ? "" : o.source;
        gr_sv_group_attributes_t attrs = attributesOf(joined);
        gr_sv_join_request_t &j = info._gs_protocol_info._gs_join_request;
        j.gs_group_attributes = &attrs;
        j.gs_provider_instance = static_cast<int16_t>(o.instance);
        j.gs_n_phase_protocol_callback = onNPhase;
        j.gs_protocol_approved_callback = onApproved;
        j.gs_protocol_rejected_callback = onRejected;
        j.gs_announcement_callback = onAnnouncement;
        j.gs_merge_callback = onMerge;
        if (!called("gr_sv_join", gr_sv_join(&token, &info)))
            finish(2);
    }

    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {kStdin, POLLIN, 0}};
        const int ready = ppoll(p, stdinOpen ? 2 : 1, nullptr, &waitMask);
        if (goodbyeAsked && o.goodbyes)
            goodbye();
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            finish(0);
        if (stdinOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            takeStdin();
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const gr_sv_rc_t rc = gr_sv_dispatch(GR_SV_NON_BLOCKING);
        // The daemon gone (the library has let go of it), or the connection unreadable.
        if (rc == GR_SV_NOT_OK)
            finish(0);
    }
}

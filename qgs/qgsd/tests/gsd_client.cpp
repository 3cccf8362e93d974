// gsd_client: one provider of a group through gsd_harness's interim client socket, for
// the tests until the client library lands. It asks to join, stays connected, prints one
// line per notification and votes as told; it ends when the daemon closes the socket
// (or on a signal).
//
//   gsd_client join NAME --phases 1|2 --batch B --level L --instance I
//              [--vote LIST] [--source NAME] [--deact-on-failure]
//              [--time-limit S] [--default-vote approve|continue|reject|none]
//
//   --vote LIST  one vote per N-phase notification, comma-separated, the last repeating:
//                approve, reject, continue or none (none sends nothing: the time limit
//                decides); default approve
//
// Each notification is one line on stdout, every key always present (an empty list
// prints as nothing after "="), ids as node.instance:
//
//   notice type=T changed=0xH summary=0xH phase=P/N providers=N.I,... changing=N.I,... levels=C/S rc=R
//
// T the notification type (2 delayed error, 3 N-phase, 4 approved, 5 rejected, 6
// announcement), changed the what-changed bits, summary the summary code, phase the
// phase and number of phases, providers the current providers (an announcement's: the
// providers it names), changing the changing providers, levels the group's lowest client
// and daemon levels (0/0 when not sent), rc the client error code of a delayed error (0
// otherwise). Exit: 0 when the daemon closed the socket, 2 on bad arguments or no
// connection, 3 on a notification that does not read.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr const char *kSocket = "/var/ha/soc/grsv/clients";

[[noreturn]] void usage(const std::string &why)
{
    fprintf(stderr, "gsd_client: %s\n", why.c_str());
    fprintf(stderr, "usage: gsd_client join NAME --phases 1|2 --batch B --level L --instance I [--vote LIST] "
                    "[--source NAME] [--deact-on-failure] [--time-limit S] [--default-vote VOTE]\n");
    exit(2);
}

unsigned long number(const char *opt, const char *text, unsigned long max)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 10);
    if (text[0] == '\0' || *end != '\0' || errno != 0 || v > max || text[0] == '-')
        usage(std::string(opt) + " takes a number from 0 to " + std::to_string(max) + ", not '" + text + "'");
    return v;
}

bool voteWord(const std::string &w)
{
    return w == "approve" || w == "reject" || w == "continue" || w == "none";
}

unsigned defaultVoteOf(const std::string &w)
{
    if (w == "approve")
        return 1;
    if (w == "continue")
        return 2;
    if (w == "reject")
        return 3;
    if (w == "none")
        return 0;
    usage("--default-vote takes approve, continue, reject or none, not '" + w + "'");
}

bool sendAll(int fd, const std::string &text)
{
    for (size_t off = 0; off < text.size();) {
        const ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, uint8_t *buf, size_t n)
{
    for (size_t off = 0; off < n;) {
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
    uint32_t u32()
    {
        if (b.size() - pos < 4 || pos > b.size()) {
            ok = false;
            return 0;
        }
        const uint32_t v = b[pos] | b[pos + 1] << 8 | b[pos + 2] << 16 | uint32_t(b[pos + 3]) << 24;
        pos += 4;
        return v;
    }
    uint16_t u16()
    {
        if (b.size() - pos < 2 || pos > b.size()) {
            ok = false;
            return 0;
        }
        const uint16_t v = static_cast<uint16_t>(b[pos] | b[pos + 1] << 8);
        pos += 2;
        return v;
    }
    // A count and that many client-form ids (instance, then node).
    std::string ids()
    {
        const uint32_t count = u32();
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
};

std::string hex(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// The line of one notification, or empty when it does not read.
std::string describe(uint16_t type, const std::vector<uint8_t> &bytes)
{
    Body b{bytes};
    uint32_t changed = 0, summary = 0, phases = 0, phase = 0, client = 0, daemon = 0;
    int32_t rc = 0;
    std::string providers, changing;
    if (b.u32() != type)
        return "";
    if (type == 2) {
        b.u32(); // request token
        b.u32(); // protocol type
        rc = static_cast<int32_t>(b.u32());
    } else if (type == 6) {
        b.u32(); // provider token
        summary = b.u32();
        providers = b.ids();
    } else if (type >= 3 && type <= 5) {
        b.u32(); // provider token
        b.u32(); // protocol type
        summary = b.u32();
        b.u16(); // time limit
        b.u16();
        b.u32(); // present fields
        b.u32(); // use-cached fields
        while (b.ok && b.pos < bytes.size()) {
            const uint32_t id = b.u32();
            const uint32_t length = b.u32();
            if (!b.ok || length > bytes.size() - b.pos)
                return "";
            const size_t next = b.pos + length;
            switch (id) {
            case 2:
                phases = b.u16();
                phase = b.u16();
                break;
            case 8:
                changed = b.u32();
                break;
            case 16:
                providers = b.ids();
                break;
            case 32:
                changing = b.ids();
                break;
            case 65536:
                daemon = b.u16();
                client = b.u16();
                break;
            default:
                break;
            }
            if (!b.ok || b.pos > next)
                return "";
            b.pos = next;
        }
    } else {
        return "notice type=" + std::to_string(type) + " changed=0x0 summary=0x0 phase=0/0 providers= changing= "
               "levels=0/0 rc=0";
    }
    if (!b.ok)
        return "";
    return "notice type=" + std::to_string(type) + " changed=" + hex(changed) + " summary=" + hex(summary) +
           " phase=" + std::to_string(phase) + "/" + std::to_string(phases) + " providers=" + providers +
           " changing=" + changing + " levels=" + std::to_string(client) + "/" + std::to_string(daemon) +
           " rc=" + std::to_string(rc);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || std::string(argv[1]) != "join")
        usage("the command is join NAME");
    const std::string name = argv[2];
    if (name.empty() || name.size() > 64 || name.find_first_of(" \t\n") != std::string::npos)
        usage("a group name is 1 to 64 characters without blanks");
    unsigned long phases = 0, batch = 0, level = 0, instance = 0, timeLimit = 30;
    bool havePhases = false, haveBatch = false, haveLevel = false, haveInstance = false, deact = false;
    unsigned defaultVote = 1;
    std::string source = "-";
    std::vector<std::string> votes{"approve"};
    for (int i = 3; i < argc; ++i) {
        const std::string opt = argv[i];
        const bool hasValue = i + 1 < argc;
        if (opt == "--deact-on-failure") {
            deact = true;
            continue;
        }
        if (!hasValue)
            usage(opt == "--phases" || opt == "--batch" || opt == "--level" || opt == "--instance" || opt == "--vote" ||
                          opt == "--source" || opt == "--time-limit" || opt == "--default-vote"
                      ? opt + " needs a value"
                      : "unknown option " + opt);
        const char *value = argv[++i];
        if (opt == "--phases") {
            phases = number("--phases", value, 2);
            havePhases = phases >= 1;
        } else if (opt == "--batch") {
            batch = number("--batch", value, 3);
            haveBatch = true;
        } else if (opt == "--level") {
            level = number("--level", value, 255);
            haveLevel = true;
        } else if (opt == "--instance") {
            instance = number("--instance", value, 32767);
            haveInstance = true;
        } else if (opt == "--time-limit") {
            timeLimit = number("--time-limit", value, 65535);
        } else if (opt == "--default-vote") {
            defaultVote = defaultVoteOf(value);
        } else if (opt == "--source") {
            source = value;
            if (source.empty() || source.size() > 64 || source.find_first_of(" \t\n") != std::string::npos ||
                source == "-")
                usage("a source group name is 1 to 64 characters without blanks");
        } else if (opt == "--vote") {
            votes.clear();
            std::string list = value;
            for (size_t start = 0;;) {
                const size_t comma = list.find(',', start);
                votes.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (!voteWord(votes.back()))
                    usage("--vote takes approve, reject, continue or none, not '" + votes.back() + "'");
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else {
            usage("unknown option " + opt);
        }
    }
    if (!havePhases || !haveBatch || !haveLevel || !haveInstance)
        usage("--phases, --batch, --level and --instance are required");

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, kSocket, sizeof a.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        fprintf(stderr, "gsd_client: cannot connect to %s: %s\n", kSocket, strerror(errno));
        return 2;
    }
    const std::string request = "join " + name + " " + std::to_string(phases) + " " + std::to_string(batch) + " " +
                                std::to_string(level) + " " + std::to_string(instance) + " " + (deact ? "1" : "0") +
                                " " + std::to_string(timeLimit) + " " + std::to_string(defaultVote) + " " + source +
                                "\n";
    if (!sendAll(fd, request)) {
        fprintf(stderr, "gsd_client: the daemon did not take the request\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    size_t nPhaseNotices = 0;
    for (;;) {
        uint8_t head[4];
        if (!readAll(fd, head, sizeof head))
            return 0;
        const uint16_t type = static_cast<uint16_t>(head[0] | head[1] << 8);
        const uint16_t length = static_cast<uint16_t>(head[2] | head[3] << 8);
        std::vector<uint8_t> body(length);
        if (length > 0 && !readAll(fd, body.data(), length))
            return 0;
        const std::string line = describe(type, body);
        if (line.empty()) {
            fprintf(stderr, "gsd_client: a notification of type %u (%u bytes) does not read\n", type, length);
            return 3;
        }
        printf("%s\n", line.c_str());
        if (type == 3) {
            const std::string &v = votes[nPhaseNotices < votes.size() ? nPhaseNotices : votes.size() - 1];
            ++nPhaseNotices;
            if (v != "none" && !sendAll(fd, "vote " + v + "\n"))
                return 0;
        }
    }
}

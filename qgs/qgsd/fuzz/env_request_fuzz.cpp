// libFuzzer target over what grsvd reads from its environment and its controller: the
// domain settings (HA_DOMAIN_TYPE and the QGSD_* switches, through the real getenv), the
// code-level texts of QGSD_CODELEVEL and QGSD_MAX_CODELEVEL, the migration request's
// data, and the controller's group-services requests with their data, the numbers in
// them (HexStrToLong) and the locale names they and QGSD_DAEMON_MSG_LOCALE give. The
// first byte selects the reader:
//
//   0  domain settings: byte 1 says which of the six variables are set (bit i for
//      kVariables[i]); the rest holds their values in that order, split at '\n'
//   1  a code-level text: the rest, cut at its first NUL
//   2  a migration request: the rest is its data, exactly that long (no NUL added)
//   3  a controller request: byte 1 picks its code from kRequests, byte 2 is its first
//      parameter; the rest is its data, exactly that long (no NUL added)
//   4  a number text and a locale name: the rest, cut at its first NUL
//
// What each reader leaves must be one of its documented outcomes; an accepted code
// level must then set without ending the daemon.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <ctype.h>
#include <fcntl.h>
#include <unistd.h>

#include <grsv_catalog.h>
#include <grsv_codelevel.h>
#include <grsv_domain.h>
#include <grsv_logfiles.h>
#include <grsv_supp_control.h>
#include <grsv_svc_socket.h>
#include <grsv_topology_client.h>
#include <grsv_trace.h>

namespace {

const char *const kVariables[] = {"HA_DOMAIN_TYPE",    "QGSD_OMNISCIENT_OVERSEER", "QGSD_MIXEDLEVEL",
                                  "QGSD_ALLOW_MIXING", "QGSD_NEW_FUNCTION",        "QGSD_ALLOW_SIMULATE_DEATH"};

bool flag(int v)
{
    return v == 0 || v == 1;
}

void domain(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    const unsigned set = data[0];
    std::vector<std::string> values(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\n')
            values.emplace_back();
        else if (data[i] != '\0') // an environment value ends at its NUL
            values.back() += static_cast<char>(data[i]);
    }
    size_t next = 0;
    for (int i = 0; i < 6; ++i) {
        if ((set & (1u << i)) != 0)
            setenv(kVariables[i], next < values.size() ? values[next++].c_str() : "", 1);
        else
            unsetenv(kVariables[i]);
    }
    DomainInfo d;
    const int rc = d.SetDomain();
    if ((rc != 0 && rc != 1) || d.GetDomainType() < DomainInfo::kWOLQ || d.GetDomainType() > DomainInfo::kCLUSTER ||
        !flag(d.DoesDomainHaveOmniscientOverseer()) || !flag(d.IsDomainMixed()) || !flag(d.DoesDomainAllowMixing()) ||
        !flag(d.IsDomainSafe()) || !flag(d.DoesDomainAllowSimDeath()))
        __builtin_trap();
    if (rc == 1 && (set & 1u) == 0)
        __builtin_trap(); // no domain without its type
}

void code_level(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    CodeLevel::ECodeLevel level = CodeLevel::kNoCodeLevelSet;
    if (!CodeLevel::LevelOfText(text.c_str(), &level))
        return; // SetCodeLevel would end the daemon here, as it must
    if (!CodeLevel::ValidLevel(level))
        __builtin_trap();
    CodeLevel l;
    l.SetCodeLevel(text.c_str(), 0, nullptr);
    if (l.GetCodeLevel() != level)
        __builtin_trap();
}

void migration(const uint8_t *data, size_t size)
{
    // A block of exactly the data's size: a read past it is caught.
    char *copy = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (size > 0)
        memcpy(copy, data, size);
    const char *r = gDomainInfo.MigrationStatus(0, size > 0 ? copy : nullptr, static_cast<int>(size));
    free(copy);
    if (r != nullptr && strcmp(r, "Unknown migration flag given.\n") != 0 &&
        strcmp(r, "Migration done, but back-level daemons still in domain.\n") != 0)
        __builtin_trap();
}

const int kRequests[] = {776, 777, 778, 779, 780, 781, 782, 783, 784, 785, 786, 787, 998, 999, 1000, 256};

void request(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    const int code = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
    const int first = data[1];
    data += 2;
    size -= 2;
    char *copy = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (size > 0)
        memcpy(copy, data, size);
    const std::string catalog = getcurrentlocale_gr_sv_grsvd();
    const uint32_t level = _traceStream.GetGlobalTraceLevel().level;
    if (SVCSocket::OtherReq(code, first, 0, size > 0 ? copy : nullptr, static_cast<int>(size)) != 0)
        __builtin_trap();
    const std::string text(copy, strnlen(copy, size));
    free(copy);
    if (catalog != getcurrentlocale_gr_sv_grsvd())
        __builtin_trap(); // every switch is undone
    const uint32_t now = _traceStream.GetGlobalTraceLevel().level;
    if (code == 787 && now != level) {
        // A mask applies only when the text is one whole number of 32 bits, and then as
        // it reads.
        const size_t first = text.find_first_not_of("\t\n\r "), last = text.find_last_not_of("\t\n\r ");
        if (first == std::string::npos)
            __builtin_trap();
        const std::string number = text.substr(first, last + 1 - first);
        const bool hex = number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X');
        const std::string digits = hex ? number.substr(2) : number;
        if (digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
            __builtin_trap();
        const long value = SVCSocket::HexStrToLong(text.c_str());
        if (value < 0 || value > 0xFFFFFFFFL || now != ((static_cast<uint32_t>(value) | 0x80F) & ~0x800u))
            __builtin_trap();
    } else if (code != 787 && now != level) {
        __builtin_trap();
    }
    if (GetLogFileLength() < kMinLogLines || GetWorkLogFileLength() < kMinLogLines)
        __builtin_trap();
    SVCSocket::SetGlobalTracing(0);
    ChangeLogFileLength(kMinLogLines, 1);
}

void number_and_name(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    // Leading blanks change nothing.
    if (SVCSocket::HexStrToLong(text.c_str()) != SVCSocket::HexStrToLong((" \t" + text).c_str()))
        __builtin_trap();
    if (grsv_locale_name_ok(text.c_str())) {
        if (text.empty() || text.size() > 9 || text.find('/') != std::string::npos)
            __builtin_trap();
        for (char c : text)
            if (!isalnum(static_cast<unsigned char>(c)) && strchr("_.@-", c) == nullptr)
                __builtin_trap();
    }
    const std::string before = getcurrentlocale_gr_sv_grsvd();
    const std::string previous = setmsg_locale_gr_sv_grsvd(text.c_str());
    setmsg_locale_gr_sv_grsvd(previous.c_str());
    if (before != getcurrentlocale_gr_sv_grsvd())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    _traceStream.SetGlobalTraceLevel(TraceLevel(0)); // the lines are not what is tried here
    // The requests' displays are trace lines; they need not reach the terminal.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    daemon_name = "grsvfuzz";
    SSuppControl::InitSSuppControl();
    waitingForTpsv = 0; // as once the topology daemon has answered
    // No error-level line may make a failure record on this host.
    SVCSocket::SetGlobalTracing(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0]) {
    case 0: domain(data + 1, size - 1); break;
    case 1: code_level(data + 1, size - 1); break;
    case 2: migration(data + 1, size - 1); break;
    case 3: request(data + 1, size - 1); break;
    case 4: number_and_name(data + 1, size - 1); break;
    default: break;
    }
    return 0;
}

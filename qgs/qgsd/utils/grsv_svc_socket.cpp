// The controller link. The library calls the static callbacks of the record handed to
// dae_init_SVC_sock; each answers with dae_inform_printf (or dae_error_printf), and the
// displays of the group-services requests are trace lines, which StartSVCOutput routes
// into the reply. Catalog switches last one reply and are always undone.
#include <grsv_svc_socket.h>

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <unistd.h>

#include <string>

#include <dae.h>
#include <cu_clock.h>

#include <grsv_catalog.h>
#include <grsv_domain.h>
#include <grsv_exit.h>
#include <grsv_logfiles.h>
#include <grsv_mark_file.h>
#include <grsv_reports.h>
#include <grsv_signals.h>

SVCSocket *SVCSocket::theSVCSocket = nullptr;
int SVCSocket::theSVCSocketFd = -1;
int SVCSocket::stopRequested = SVCSocket::noStopRequested;
Boolean SVCSocket::started_by_SVC = gkFALSE;

namespace {

// The catalog of a locale for as long as the object lives.
class CatalogFor {
public:
    explicit CatalogFor(const char *locale) : previous(setmsg_locale_gr_sv_grsvd(locale)) {}
    ~CatalogFor() { setmsg_locale_gr_sv_grsvd(previous.c_str()); }

private:
    std::string previous;
};

// The request's text: at most length bytes, up to a NUL within them.
std::string request_text(const char *data, int length)
{
    if (data == nullptr || length <= 0)
        return std::string();
    return std::string(data, strnlen(data, static_cast<size_t>(length)));
}

const char *daemon()
{
    return daemon_name != nullptr ? daemon_name : "";
}

// The key the library's lock is made from, as "0x%x": ftok of both, -1 without them.
std::string derive_sem_key(const char *path, int projectId)
{
    const key_t key = path == nullptr || projectId == 0 ? static_cast<key_t>(-1) : ftok(path, projectId);
    char text[24];
    snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(key));
    return text;
}

int clamp_int(long v)
{
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// A request's number written as HexStrToLong reads one (leading blanks, then "0x" and
// hexadecimal digits, or decimal digits), but whole: nothing after the digits but blanks,
// and within [lowest, highest]. Anything else is refused, never read as 0 or saturated:
// a mistyped value must not silently change the daemon.
bool request_number(const std::string &text, unsigned long long lowest, unsigned long long highest,
                    unsigned long long *value)
{
    const char *blanks = "\t\n\r ";
    size_t at = text.find_first_not_of(blanks);
    if (at == std::string::npos)
        return false;
    const size_t end = text.find_last_not_of(blanks) + 1;
    unsigned base = 10;
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
        base = 16;
        at += 2;
    }
    if (at >= end)
        return false;
    unsigned long long v = 0;
    for (; at < end; ++at) {
        const char c = text[at];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (v > (highest - d) / base)
            return false; // beyond highest, tested before it could wrap
        v = v * base + d;
    }
    if (v < lowest)
        return false;
    *value = v;
    return true;
}

// The request's text as a refusal quotes it: at most 32 characters, so that the reply
// keeps to the controller's error line.
std::string quoted(const std::string &text)
{
    return "'" + (text.size() > 32 ? text.substr(0, 32) + "..." : text) + "'";
}

// A group-services request that names a group (two characters or more) which the client
// registry does not hold: the display's "not found" text becomes the error reply, so
// that the command fails.
bool refused_group(const GRSVReports &r, const std::string &text, const char *format)
{
    if (text.size() < 2 ||
        (r.clientsHoldGroup != nullptr && r.clientsHoldGroup(text.data(), static_cast<unsigned>(text.size()))))
        return false;
    char line[512];
    snprintf(line, sizeof line, format, text.c_str());
    dae_error_printf("%s\n", line);
    return true;
}

} // namespace

int waitingForTpsv = 1;

// ---- joining the controller ----------------------------------------------------------------

int SVCSocket::InitSVC(int restarts, int traceLevel, const char *path, int projectId)
{
    SetGlobalTracing(traceLevel);
    dae_parent_t mask = DAE_MASK_SVC | DAE_MASK_OTHER;
    dae_init_exclusive(mask, path, static_cast<char>(projectId));
    dae_init_prevent_zombies(mask, restarts);
    dae_init_keep_files_open(DAE_MASK_SVC);
    dae_req_sock_t table = {};
    table.dae_stop_normal = StopNormal;
    table.dae_stop_forced = StopForced;
    // The library makes this SIGTERM's handler: the daemon's own recorder, so a SIGTERM
    // is handled in the dispatcher's cycle whoever installed the handler.
    table.dae_stop_cancel = handle_signals;
    table.dae_trace_begin = TraceBegin;
    table.dae_trace_end = TraceEnd;
    table.dae_refresh = Refresh;
    table.dae_long_status = LongStatus;
    table.dae_other_req = OtherReq;
    dae_init_SVC_sock(&theSVCSocketFd, &table, restarts);
    dae_error_detail_t detail = {};
    const int rc = dae_init(&mask, &detail);
    if (rc != 0) {
        const std::string key = derive_sem_key(path, projectId);
        _traceStream << TRACE_ERROR << TraceLabel(2, nullptr) << GRSV_HERE << "GS semaphore key=" << key.c_str()
                     << "; " << detail.dae_routine << " detected an error " << " in " << detail.dae_filename << ","
                     << detail.dae_fileversion << " at line " << detail.dae_fileline << "." << endl;
        char text[400];
        snprintf(text, sizeof text, "GS semaphore key=%s; %s: \"%s\", detected in %s,%s at line %d", key.c_str(),
                 detail.dae_routine, detail.dae_error_string, detail.dae_filename, detail.dae_fileversion,
                 detail.dae_fileline);
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "ERROR: [" << text << "]" << endl;
        return 1000 + rc;
    }
    started_by_SVC = mask == DAE_MASK_SVC ? gkTRUE : gkFALSE;
    Move_To_Rundir();
    Establish_Resource_Limits();
    // From a shell there is no controller socket to watch.
    if (theSVCSocketFd >= 0) {
        theSVCSocket = new SVCSocket(theSVCSocketFd, restarts);
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Established SVC socket on file descriptor: " << theSVCSocketFd
                     << endl;
    }
    return 0;
}

SVCSocket::SVCSocket(int descriptor, int) : QgsTSocket(descriptor) {}

SVCSocket::~SVCSocket()
{
    if (socketFd >= 0)
        close(static_cast<int>(socketFd));
    if (theSVCSocket == this)
        theSVCSocket = nullptr;
}

void SVCSocket::HandleInput()
{
    // Whoever sent the request may read the log once the reply came: the request's lines
    // are written as they come, before the reply, not at the end of the pass.
    const bool gathering = grsv_log_gathering();
    grsv_log_gather(false);
    dae_SVC_req();
    grsv_log_gather(gathering);
}

void SVCSocket::PauseServing(unsigned seconds)
{
    tpsv_sleep(seconds);
    DispatchControl::SetGlobalTime();
    if (theSVCSocket != nullptr) {
        pollfd p = {static_cast<int>(theSVCSocket->GetSocketFd()), POLLIN, 0};
        if (poll(&p, 1, 0) == 1)
            theSVCSocket->HandleInput();
    }
    grsv_handle_recorded_signals();
    if (StopConditionSet()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "SVC has told us to stop.  Exiting now." << endl;
        Make_MarkFile_To_Die();
        exit(kExitOK);
    }
}

void SVCSocket::WriteData(TraceStream &ts)
{
    ts << "SVCSocket[socketFd: " << socketFd << "]";
}

// ---- levels and stops ----------------------------------------------------------------------

int SVCSocket::GlobalTraceSetting()
{
    return static_cast<int>(_traceStream.GetGlobalTraceLevel().level);
}

int SVCSocket::SetGlobalTracing(int level)
{
    _traceStream.SetGlobalTraceLevel(TraceLevel(static_cast<uint32_t>(level)));
    char text[16];
    snprintf(text, sizeof text, "0x%0x", static_cast<unsigned>(level));
    _traceStream << TRACE_FYI << GRSV_HERE << "New TraceLevel=" << text << endl;
    return level;
}

void SVCSocket::StopNormal()
{
    _traceStream << TRACE_FYI << TraceLabel(1, nullptr) << GRSV_HERE << "Exiting for STOP NORMAL request from SVC."
                 << endl;
    stopRequested = voluntaryStopRequested;
}

void SVCSocket::StopForced()
{
    _traceStream << TRACE_WARNING << TraceLabel(1, nullptr) << GRSV_HERE
                 << "Exiting for STOP FORCED request from SVC." << endl;
    stopRequested = forceStopRequested;
    Make_MarkFile_To_Die();
    exit(kExitOnSVCStopForced);
}

void SVCSocket::StopCancel(int)
{
    _traceStream << TRACE_WARNING << TraceLabel(1, nullptr) << GRSV_HERE
                 << "Exiting for STOP CANCEL request from the SVC." << endl;
    stopRequested = cancelStopRequested;
    Make_MarkFile_To_Die();
    exit(kExitOnSVCStopCancel);
}

void SVCSocket::StopByOtherSignal(int level, const char *signalName, const char *text)
{
    stopRequested = level;
    _traceStream << TRACE_WARNING << TraceLabel(1, nullptr) << GRSV_HERE << "Received signal[" << signalName << "]. "
                 << (text != nullptr ? text : "") << endl;
}

// ---- trace, refresh, status ----------------------------------------------------------------

void SVCSocket::TraceBegin(int longTrace)
{
    CatalogFor catalog(daemon_msg_locale);
    const unsigned old = static_cast<unsigned>(GlobalTraceSetting());
    const unsigned level = longTrace != 0 ? 0xFFFFFFFFu : 3615u;
    ChangeLogFileLength(GetLogFileLength(), longTrace != 0 ? 5 : 3);
    _traceStream << TRACE_FYI << GRSV_HERE << "TRACE BEGIN request from SVC, trace was [" << old
                 << "] will be set to [" << level << "]" << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "The log file length during the TRACE will be "
                 << GetWorkLogFileLength() << "." << endl;
    dae_inform_printf(getmsg_gr_sv_grsvd(7), daemon(), old, level);
    SetGlobalTracing(static_cast<int>(level));
}

void SVCSocket::TraceEnd()
{
    constexpr unsigned level = 2079; // 0x81F
    ChangeLogFileLength(GetLogFileLength(), 1);
    CatalogFor catalog(daemon_msg_locale);
    const unsigned old = static_cast<unsigned>(GlobalTraceSetting());
    _traceStream << TRACE_FYI << GRSV_HERE << "TRACE END request from SVC, trace was [" << old << "] will be set to ["
                 << level << "]" << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "The log file length is back to " << GetWorkLogFileLength() << "."
                 << endl;
    dae_inform_printf(getmsg_gr_sv_grsvd(8), daemon(), old, level);
    SetGlobalTracing(static_cast<int>(level));
}

void SVCSocket::Refresh()
{
    CatalogFor catalog(daemon_msg_locale);
    dae_inform_printf(getmsg_gr_sv_grsvd(9), daemon());
    if (grsv_reports().refreshUserCheck != nullptr)
        grsv_reports().refreshUserCheck();
}

void SVCSocket::LongStatus()
{
    LocaleSpecificLongStatus(daemon_msg_locale);
}

void SVCSocket::LocaleSpecificLongStatus(const char *locale)
{
    CatalogFor catalog(locale);
    dae_status_short();
    dae_status_flush();
    if (waitingForTpsv) {
        dae_inform_printf(getmsg_gr_sv_grsvd(14), daemon());
        return;
    }
    const GRSVReports &r = grsv_reports();
    if (r.clientsLongStatus != nullptr)
        r.clientsLongStatus();
    if (r.nsLongStatus != nullptr)
        r.nsLongStatus();
    long keyVersion = 0;
    if (r.prmSecStatus != nullptr && r.prmSecStatus(&keyVersion) == 1)
        dae_inform_printf(getmsg_gr_sv_grsvd(13), clamp_int(keyVersion));
}

void SVCSocket::CanonicalLongStatus()
{
    CatalogFor catalog("POSIX");
    dae_status_short();
    dae_status_flush();
    if (waitingForTpsv) {
        dae_inform_puts("Trying to connect to Velkaro.\n");
        return;
    }
    const GRSVReports &r = grsv_reports();
    if (r.clientsCanonicalLongStatus != nullptr)
        r.clientsCanonicalLongStatus();
    if (r.nsCanonicalLongStatus != nullptr)
        r.nsCanonicalLongStatus();
    long keyVersion = 0;
    if (r.prmSecStatus != nullptr && r.prmSecStatus(&keyVersion) == 1)
        dae_inform_printf("DCE key version: %d\n", clamp_int(keyVersion));
}

// ---- the group-services requests -----------------------------------------------------------

const char *SVCSocket::WriteSVCRequest(short code)
{
    switch (code) {
    case 776:
        return "GRSV_MG";
    case 777:
        return "GRSV_NS_NLS";
    case 778:
        return "GRSV_PBS";
    case 779:
        return "GRSV_CL";
    case 780:
        return "GRSV_GR";
    case 781:
        return "GRSV_VOTE_NLS";
    case 782:
        return "GRSV_COUNTS";
    case 783:
        return "GRSV_MIGRATE";
    case 784:
        return "GRSV_NS_C";
    case 785:
        return "GRSV_VOTE_C";
    case 786:
        return "GRSV_LOGSIZE";
    case 787:
        return "GRSV_TRACE";
    case 998:
        return "NLSSVC_NLS";
    case 999:
        return "NLSSVC_C";
    default:
        return "Invalid request.";
    }
}

long SVCSocket::HexStrToLong(const char *text)
{
    if (text == nullptr)
        return 0;
    while (*text == '\t' || *text == '\n' || *text == '\r' || *text == ' ')
        ++text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Digits only (no sign, no blank), and beyond LONG_MAX the largest long, as the
        // decimal form saturates: a long text never wraps to a negative mask.
        unsigned long v = 0;
        for (const char *p = text + 2; isxdigit(static_cast<unsigned char>(*p)); ++p) {
            const unsigned d = isdigit(static_cast<unsigned char>(*p)) ? unsigned(*p - '0')
                                                                       : unsigned(tolower(*p) - 'a' + 10);
            if (v > (static_cast<unsigned long>(LONG_MAX) - d) / 16)
                return LONG_MAX;
            v = v * 16 + d;
        }
        return static_cast<long>(v);
    }
    errno = 0;
    return strtol(text, nullptr, 10);
}

int SVCSocket::OtherReq(int code, int first, int second, char *data, int length)
{
    const std::string text = request_text(data, length);
    _traceStream << TRACE_FYI << GRSV_HERE << "OTHER Request From SVC, Request[(" << code << ")"
                 << WriteSVCRequest(static_cast<short>(code)) << "]" << " Parm1:[" << first << "] Parm2:[" << second
                 << "] Parm3(len/val):[" << length << "/" << text.c_str() << "]" << endl;
    uint32_t saved = static_cast<uint32_t>(GlobalTraceSetting());
    bool reset = false;
    if ((saved & TRACE_FYI.level) == 0) {
        SetGlobalTracing(static_cast<int>(saved | 0x810));
        reset = true;
    }
    _traceStream.StartSVCOutput();
    const short form = static_cast<short>(first);
    const GRSVReports &r = grsv_reports();
    const int textLength = static_cast<int>(text.size());
    switch (code) {
    case 776:
        if (r.metaGroups != nullptr)
            r.metaGroups();
        break;
    case 777: {
        CatalogFor catalog(daemon_msg_locale);
        if (r.nsStatus != nullptr)
            r.nsStatus();
        break;
    }
    case 778:
        if (r.broadcastStatus != nullptr)
            r.broadcastStatus();
        break;
    case 779:
        if (r.displayClients != nullptr)
            r.displayClients(form);
        break;
    case 780:
        if (!refused_group(r, text, "No data found for group named: %s") && r.displayGroups != nullptr)
            r.displayGroups(form, text.c_str(), textLength);
        break;
    case 781: {
        CatalogFor catalog(daemon_msg_locale);
        if (!refused_group(r, text, getmsg_gr_sv_grsvd(15)) && r.displayVoting != nullptr)
            r.displayVoting(form, text.c_str(), textLength);
        break;
    }
    case 782:
        if (r.displayObjectCounts != nullptr)
            r.displayObjectCounts();
        break;
    case 783:
        if (const char *refused = gDomainInfo.MigrationStatus(form, data, length < 0 ? 0 : length))
            dae_error_printf("%s (given flag: %s).\n", refused, text.c_str());
        break;
    case 784: {
        CatalogFor catalog("POSIX");
        if (r.nsStatus != nullptr)
            r.nsStatus();
        break;
    }
    case 785: {
        CatalogFor catalog("POSIX");
        if (!refused_group(r, text, "No data found for group: %s") && r.displayCanonicalVoting != nullptr)
            r.displayCanonicalVoting(form, text.c_str(), textLength);
        break;
    }
    case 786: {
        // Without an argument the length is shown; a length is lines, 1 or more (raised
        // to the least the log files keep).
        const int current = GetLogFileLength();
        unsigned long long wanted = 0;
        if (text.empty()) {
            dae_inform_printf("The current logfile length is %d.\n", current);
        } else if (!request_number(text, 1, INT_MAX, &wanted)) {
            dae_error_printf("%s: %s is not a log file length: give a number of lines from 1 to %d.\n", daemon(),
                             quoted(text).c_str(), INT_MAX);
        } else {
            ChangeLogFileLength(static_cast<int>(wanted), 1);
            dae_inform_printf("The current logfile length is %d. The new logfile length will be %d.\n", current,
                              GetLogFileLength());
        }
        break;
    }
    case 787: {
        // The request commands send their argument's NUL even without an argument: an
        // empty text asks for the mask, it does not set it. The reply names the mask as
        // it will apply: the error, weird, warning and emergency levels added, 0x800 (the
        // long log's, which only a record carries) cleared as the trace stream does.
        unsigned long long wanted = 0;
        if (text.empty()) {
            dae_inform_printf("The current TraceMask is 0x%x\n", saved);
        } else if (!request_number(text, 0, UINT32_MAX, &wanted)) {
            dae_error_printf("%s: %s is not a trace mask: give a number from 0 to 0xffffffff.\n", daemon(),
                             quoted(text).c_str());
        } else {
            const uint32_t mask = (static_cast<uint32_t>(wanted) | 0x80F) & ~TRACE_LONGLOG.level;
            dae_inform_printf("The current TraceMask is 0x%x. The new TraceMask will be 0x%x.\n", saved, mask);
            saved = mask;
            reset = true;
        }
        break;
    }
    case 998:
        // No name, the built-in texts' names, or a name that is no plain locale name:
        // the canonical status.
        if (text.empty() || text == "C" || text == "POSIX" || !grsv_locale_name_ok(text.c_str()))
            CanonicalLongStatus();
        else
            LocaleSpecificLongStatus(text.c_str());
        break;
    case 999:
        CanonicalLongStatus();
        break;
    default:
        dae_error_printf(getmsg_gr_sv_grsvd_nls(10, daemon_msg_locale), daemon(), code);
        break;
    }
    _traceStream.StopSVCOutput();
    if (reset)
        SetGlobalTracing(static_cast<int>(saved));
    return 0;
}

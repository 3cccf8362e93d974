// Turning codes into texts and showing them. Texts come from "svc.cat" when it can be
// opened (in the locale of the messages) and from the built-in table otherwise. The
// catalog is opened once and kept while the locale of the messages and NLSPATH stay as
// they were, so a daemon's log line costs no file lookups. The inserts %1$s .. %3$s are
// filled by a replacer of our own, never by printf, so a catalog text or a text from a
// subsystem can never act as a format.
#include "svc_int.h"

#include <locale.h>
#include <nl_types.h>
#include <stdio.h>
#include <syslog.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace svc {

namespace {

std::mutex msg_mutex;
char msg_buffer[SVC_MSGMAX];   // svc_get_msg's and svc_err_msg's reusable buffer
char state_buffer[SVC_MSGMAX]; // svcstattxt's

const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);

// The open catalog and what it was opened under (a failed opening is kept too).
std::mutex cat_mutex;
nl_catd cat_open = kNoCatalog;
bool cat_tried = false;
std::string cat_locale, cat_nlspath;

// The catalog text, or dflt: from the kept catalog, opened again first when the locale
// of the messages or NLSPATH changed since.
std::string catalog_text(int set, int number, const char *dflt)
{
    std::lock_guard<std::mutex> g(cat_mutex);
    const char *locale = setlocale(LC_MESSAGES, nullptr), *nlspath = getenv("NLSPATH");
    if (!cat_tried || cat_locale != (locale ? locale : "") || cat_nlspath != (nlspath ? nlspath : "")) {
        if (cat_open != kNoCatalog)
            catclose(cat_open);
        cat_open = catopen(SVC_CATALOG, NL_CAT_LOCALE);
        cat_tried = true;
        cat_locale = locale ? locale : "";
        cat_nlspath = nlspath ? nlspath : "";
    }
    const char *t = cat_open != kNoCatalog ? catgets(cat_open, set, number, nullptr) : nullptr;
    return t != nullptr ? t : dflt ? dflt : "";
}

void copy_out(const std::string &text, char *buffer)
{
    size_t n = std::min(text.size(), static_cast<size_t>(SVC_MSGMAX - 1));
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void show(const std::string &msg, int mode)
{
    if (mode == 1) {
        fwrite(msg.data(), 1, msg.size(), stdout);
        fflush(stdout);
    } else {
        syslog(LOG_DAEMON | LOG_WARNING, "%s", msg.c_str());
    }
}

std::string with_newline(std::string s)
{
    if (s.empty() || s.back() != '\n')
        s += '\n';
    return s;
}

} // namespace

const char *builtin_err_text(int code)
{
    for (size_t i = 0; i < kErrTextCount; ++i)
        if (kErrTexts[i].code == code)
            return kErrTexts[i].text;
    return nullptr;
}

void state_text(int state, char *buffer)
{
    if (state < 0 || state > 15)
        copy_out(kUnknownState, buffer);
    else if (kStateTexts[state][0] == '\0')
        buffer[0] = '\0';
    else
        copy_out(catalog_text(kCatSetState, state, kStateTexts[state]), buffer);
}

std::string halve_percents(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%')
            ++i;
    }
    return out;
}

} // namespace svc

using namespace svc;

extern "C" {

ZT_EXPORT void svc_fill_msg(const char *msg, const char *t1, const char *t2, const char *t3,
                            char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return;
    const char *args[3] = {t1 ? t1 : "", t2 ? t2 : "", t3 ? t3 : ""};
    std::string r;
    int next = 0; // plain %s takes the inserts in order
    for (const char *p = msg ? msg : ""; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            r += '%';
            ++p;
        } else if (p[0] == '%' && p[1] >= '1' && p[1] <= '3' && p[2] == '$' && p[3] == 's') {
            r += args[p[1] - '1'];
            p += 3;
        } else if (p[0] == '%' && p[1] == 's') {
            r += next < 3 ? args[next++] : "";
            ++p;
        } else {
            r += *p;
        }
    }
    size_t n = std::min(r.size(), size - 1);
    memcpy(out, r.data(), n);
    out[n] = '\0';
}

ZT_EXPORT int svc_err_msg_r(int code, char *buffer)
{
    if (buffer == nullptr)
        return -1;
    const char *dflt = code >= -9155 && code <= -9001 ? builtin_err_text(code) : nullptr;
    if (dflt == nullptr)
        return -1;
    copy_out(catalog_text(kCatSetError, -code - 9000, dflt), buffer);
    return 0;
}

ZT_EXPORT int svc_err_msg(int code, char **text)
{
    std::lock_guard<std::mutex> g(msg_mutex);
    if (svc_err_msg_r(code, msg_buffer) != 0)
        return -1;
    if (text != nullptr)
        *text = msg_buffer;
    return 0;
}

ZT_EXPORT int svc_get_msg_r(int set, int number, const char *dflt, char *buffer)
{
    if (buffer != nullptr)
        copy_out(catalog_text(set, number, dflt), buffer);
    return 0;
}

ZT_EXPORT char *svc_get_msg(int set, int number, const char *dflt)
{
    std::lock_guard<std::mutex> g(msg_mutex);
    svc_get_msg_r(set, number, dflt, msg_buffer);
    return msg_buffer;
}

ZT_EXPORT char *svcstattxt_r(int state, char *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    state_text(state, buffer);
    return buffer;
}

ZT_EXPORT char *svcstattxt(int state)
{
    std::lock_guard<std::mutex> g(msg_mutex);
    return svcstattxt_r(state, state_buffer);
}

ZT_EXPORT void svcerr(int kind, int code, int mode, const char *t1, const char *t2, const char *t3,
                      const char *fallback)
{
    char msg[SVC_MSGMAX], filled[4 * SVC_MSGMAX];
    char line[80];
    if (kind == SVC_KIND_SVC) {
        if (svc_err_msg_r(code, msg) != 0) {
            snprintf(line, sizeof line, "SVC Message or Error code: %d\n", code);
            show(line, mode);
            return;
        }
    } else if (kind == SVC_KIND_VMQ) {
        char *store_text = nullptr;
        if (vmq_err_msg(code, &store_text) == 0 && store_text != nullptr) {
            show(with_newline(store_text), mode);
            return;
        }
        if (svc_err_msg_r(-9090, msg) != 0) {
            snprintf(line, sizeof line, "VMQ Error code: %d\n", code);
            show(line, mode);
            return;
        }
        snprintf(line, sizeof line, "%d", code);
        t1 = line;
        t2 = t3 = nullptr;
    } else if (code == -1 || svc_err_msg_r(code, msg) != 0) {
        if (fallback == nullptr || *fallback == '\0') {
            snprintf(line, sizeof line, "Unknown message or error code: %d\n", code);
            show(line, mode);
            return;
        }
        show(with_newline(halve_percents(fallback)), mode);
        return;
    }
    svc_fill_msg(msg, t1, t2, t3, filled, sizeof filled);
    show(filled, mode);
}

} // extern "C"

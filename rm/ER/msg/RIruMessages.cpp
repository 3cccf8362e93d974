// The daemon's catalog and converters. The catalog is opened once, on its first use by any
// thread; a message read that the catalog cannot give falls back to the built-in text.
#include <errno.h>
#include <langinfo.h>
#include <stdarg.h>
#include <locale.h>
#include <stdlib.h>

#include "RIruMessages.h"

namespace riru {

namespace {
enum : unsigned int { kTraceConvOpen = 200, kTraceConv = 201, kTraceCatalog = 202 };
const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);
} // namespace

RIruTexts::~RIruTexts() = default;

const rmsk::Catalog &catalog()
{
    static const rmsk::Catalog c = {kCatalogName, kCatalogSet, cu_mesgtbl_RIru_set, kCatalogCount,
                                    cu_badid_RIru_set};
    return c;
}

cu_error_t *riruError(int code, int message, ...)
{
    cu_error_t *e = nullptr;
    va_list ap;
    va_start(ap, message);
    const rmsk::Catalog &c = catalog();
    cu_vpkg_error_1(&e, code, nullptr, c.name, c.set, message, rmsk::defaultText(c, message), ap);
    va_end(ap);
    return e;
}

std::string trimmedText(const char *text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string errorText(cu_error_t *error)
{
    if (!error)
        return "";
    char *m = nullptr;
    cu_get_errmsg_1(error, &m);
    std::string s = trimmedText(m);
    cu_rel_errmsg_1(m);
    return s;
}

std::string currentErrorText()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    std::string s = errorText(e);
    cu_rel_error_1(e);
    return s;
}

RIruMessages::RIruMessages() : itsToSys(nullptr), itsToUtf8(nullptr), itsCatalog(kNoCatalog)
{
    setlocale(LC_ALL, "");
    const char *codeset = nl_langinfo(CODESET);
    int rc = cu_iconv_open_1(codeset, 5, &itsToSys);
    if (rc != 0)
        itsToSys = nullptr;
    rmsk::traceText(kTraceConvOpen, "cu_iconv_open_1 %s UTF-8 to the code set: %d", codeset, rc);
    rc = cu_iconv_open_1(codeset, 4, &itsToUtf8);
    if (rc != 0)
        itsToUtf8 = nullptr;
    rmsk::traceText(kTraceConvOpen, "cu_iconv_open_1 %s the code set to UTF-8: %d", codeset, rc);
}

RIruMessages::~RIruMessages()
{
    if (itsToSys)
        cu_iconv_close_1(itsToSys);
    if (itsToUtf8)
        cu_iconv_close_1(itsToUtf8);
    if (itsCatalog != kNoCatalog) {
        while (catclose(itsCatalog) != 0 && errno == EINTR) {
        }
    }
}

int RIruMessages::convert(cu_iconv_t conv, const char *text, char **result)
{
    *result = nullptr;
    if (!conv) {
        rmsk::traceText(kTraceConv, "conversion: no converter (17)");
        return CU_ICONV_INVALID;
    }
    unsigned int inLength = 0, outLength = 0;
    char *out = nullptr;
    const int rc = cu_iconv_str_1(conv, 0, const_cast<char *>(text ? text : ""), &inLength, &out, &outLength);
    if (rc == 0)
        *result = out;
    rmsk::traceText(kTraceConv, "cu_iconv_str_1: %d", rc);
    return rc;
}

int RIruMessages::convSysToUtf8(const char *text, char **result)
{
    return convert(itsToUtf8, text, result);
}

int RIruMessages::convUtf8ToSys(const char *text, char **result)
{
    return convert(itsToSys, text, result);
}

int RIruMessages::getSysMsg(int number, char **text)
{
    std::call_once(itsOpen, [this] {
        nl_catd c;
        do {
            errno = 0;
            c = catopen(kCatalogName, NL_CAT_LOCALE);
        } while (c == kNoCatalog && errno == EINTR);
        itsCatalog = c;
        rmsk::traceText(kTraceCatalog, "catopen %s: %s", kCatalogName, c == kNoCatalog ? "not open" : "open");
    });
    const char *fallback = rmsk::defaultText(catalog(), number);
    if (itsCatalog == kNoCatalog) {
        *text = const_cast<char *>(fallback);
        return 0;
    }
    std::lock_guard<std::mutex> hold(itsReadLock);
    char *got;
    do {
        errno = 0;
        got = catgets(itsCatalog, kCatalogSet, number, fallback);
    } while (got == fallback && errno == EINTR);
    *text = got;
    return 0;
}

} // namespace riru

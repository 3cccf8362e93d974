// The event response daemon's texts: its message catalog "QOR.EvRespRM.cat" (set 1,
// RIru_set) with the built-in default texts generated from msg/QOR.EvRespRM.msg, and
// the two code-set converters between the locale's code set and UTF-8. The control point
// holds one of these (RIruRmcp derives from it); the event records and the command runs
// get their texts through it.
#ifndef RIRU_MESSAGES_H
#define RIRU_MESSAGES_H

#include <nl_types.h>

#include <mutex>
#include <string>

#include <cu_iconv.h>
#include <rm_skeleton.h>

extern "C" {
// Index = message number 0..111; entry 0 is reserved.
extern const char *const cu_mesgtbl_RIru_set[112];
extern const char cu_badid_RIru_set[];
}

namespace riru {

constexpr const char kCatalogName[] = "QOR.EvRespRM.cat";
constexpr int kCatalogSet = 1;
constexpr unsigned int kCatalogCount = 112;

// The catalog's description for the skeleton's error objects.
const rmsk::Catalog &catalog();

// A new error object (the caller releases it) of number code with catalog message number
// message, its built-in text and the inserts that text's conversions read. Reentrant.
cu_error_t *riruError(int code, int message, ...);

// The message text of an error object without its trailing line ends and blanks ("" for
// none), and the same of a text.
std::string errorText(cu_error_t *error);
std::string trimmedText(const char *text);
// The text of the calling thread's current error (a client library's).
std::string currentErrorText();

// An error object released at the end of its scope.
struct ErrHold {
    cu_error_t *e;
    explicit ErrHold(cu_error_t *err = nullptr) : e(err) {}
    ~ErrHold()
    {
        if (e)
            cu_rel_error_1(e);
    }
    ErrHold(const ErrHold &) = delete;
    ErrHold &operator=(const ErrHold &) = delete;
};

// What the event records and the command runs need of the daemon's texts (the control
// point gives them; the tests give their own).
class RIruTexts {
public:
    virtual ~RIruTexts();
    virtual int convSysToUtf8(const char *text, char **result) = 0;
    virtual int convUtf8ToSys(const char *text, char **result) = 0;
    virtual int getSysMsg(int number, char **text) = 0;
};

class RIruMessages : public RIruTexts {
public:
    // Sets the process locale from the environment (setlocale of "" for all categories)
    // and opens both converters for the locale's code set (nl_langinfo), tracing each
    // result; a converter that does not open stays null. The catalog is not opened yet.
    RIruMessages();
    // Closes both converters and the catalog (when it was opened).
    virtual ~RIruMessages();
    RIruMessages(const RIruMessages &) = delete;
    RIruMessages &operator=(const RIruMessages &) = delete;

    // A newly allocated conversion of text (the caller frees it) into *result, which is
    // set to null first: 0, the converter's error code, or 17 without converting when
    // the converter is not open. The result is traced. Any thread.
    int convSysToUtf8(const char *text, char **result) override;
    int convUtf8ToSys(const char *text, char **result) override;

    // *text: message number of set 1 in the process's locale, from the catalog (opened
    // on first use, once, whichever thread comes first) or, when the catalog or the
    // message is missing, the built-in text of the number ("Bad message id for message
    // set RIru_set" outside 1..111). The text belongs to the catalog or the table; the
    // caller does not free it. Returns 0. Any thread.
    int getSysMsg(int number, char **text) override;

private:
    int convert(cu_iconv_t conv, const char *text, char **result);

    cu_iconv_t itsToSys;   // UTF-8 to the locale's code set
    cu_iconv_t itsToUtf8;  // the locale's code set to UTF-8
    nl_catd itsCatalog;    // (nl_catd)-1 until opened
    std::once_flag itsOpen;
    std::mutex itsReadLock; // catgets of one descriptor, one at a time
};

} // namespace riru

#endif

// authd.cfg: "KEY = value" lines, keys matched case-insensitively as prefixes in a fixed
// order (so TRACEFILE is tried before TRACE, and TRACE_X reads as TRACE), '#' comments,
// the last value of a key winning. The whole file is read into memory first, bounded,
// and every value is copied out of it before it is interpreted.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <string>
#include <vector>

#include <zt_safefile.h>
#include <ztcas_sock.h>
#include <ztsec_has_int.h>

#include "../common/cas_internal.h"
#include "casd.h"

namespace zt::casd {

// These hold zero or empty text until casd__default_settings runs. The reader changes only the
// settings whose keys it finds with a value, so the defaults have to be set before the
// configuration is read, not after.
int cas__rqueue_size;
int cas__thpool_max;
int cas__thpool_min;
zt_uint32_t cas__hba_using_ssh_keys;
char cas__hba_private_key_fname[kPathBuf];
char cas__hba_public_key_fname[kPathBuf];
char cas__hba_trusted_host_list_fname[kPathBuf];
zt_uint32_t cas__hba_key_generation_method;
zt_uint32_t cas__services[kMaxServices];
int cas__no_of_services;
int cas__hba_replay_cache_size;

namespace {

constexpr size_t kMaxFile = 1 << 20; // far beyond any real configuration
constexpr const char *kDefaultTraceFile = "/var/zt/sec/authd.tr";

// tracefile and tracelevel point into these two strings, so the strings have to outlive every use
// of the pointers. An assignment can move the characters, which is why apply takes the pointer
// again after each one.
std::string trace_file_value, trace_level_value;

// The values are indexes into kKeywords, and casd__read_cfg_file casts the index it matched to a
// Key, so the two lists must change together. K_REPLAY bounds that search and has to stay last.
enum Key {
    K_TRACEFILE, K_TRACELEVELS, K_TRACESIZE, K_TRACE, K_RQUEUESIZE, K_MAXTHREADS, K_MINTHREADS,
    K_SSH_KEYS, K_PRVKEYFILE, K_PUBKEYFILE, K_THLFILE, K_KEYGEN, K_SERVICES, K_REPLAY
};
// In this order: a keyword that begins another comes after it.
const char *const kKeywords[] = {"TRACEFILE",      "TRACELEVELS",    "TRACESIZE",
                                 "TRACE",          "RQUEUESIZE",     "MAXTHREADS",
                                 "MINTHREADS",     "HBA_USING_SSH_KEYS", "HBA_PRVKEYFILE",
                                 "HBA_PUBKEYFILE", "HBA_THLFILE",    "HBA_KEYGEN_METHOD",
                                 "SERVICES",       "HBA_REPLAY_CACHE"};

int config_error() { return cas::raise(E_CONFIG, cas::M_CONFIG); }

// Newline is left out on purpose: the loops that skip blanks must stop at the end of a line.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Compares only the first letters, in either case: "True" and "TRUEx" both give 1. Anything else,
// such as "yes" or "1", is refused and leaves *out as it was.
bool truth(const std::string &v, zt_uint32_t *out)
{
    if (strncasecmp(v.c_str(), "TRUE", 4) == 0)
        *out = 1;
    else if (strncasecmp(v.c_str(), "FALSE", 5) == 0)
        *out = 0;
    else
        return false;
    return true;
}

// Has no failure result: "12abc" gives 12, "abc" gives 0, and 99999999999 is held at INT_MAX
// instead of being cut in the conversion to int.
int number(const std::string &v)
{
    const long n = strtol(v.c_str(), nullptr, 10);
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : int(n);
}

bool path(const std::string &v, char (&to)[kPathBuf])
{
    // A value of 4094 characters just fits, its closing NUL taking the last of the 4095 bytes.
    if (v.size() > size_t(kPathBuf - 1))
        return false; // refused rather than cut
    memcpy(to, v.c_str(), v.size() + 1);
    return true;
}

// Collects the names in a local list and copies it out at the end, so a refused value leaves the
// earlier services in place. A good value replaces the whole set: "hba CAS" gives two entries in
// that order, and a name given twice is entered twice.
bool services(const std::string &v)
{
    zt_uint32_t list[kMaxServices];
    int count = 0;
    size_t at = 0;
    while (at < v.size()) {
        while (at < v.size() && isspace(static_cast<unsigned char>(v[at])))
            ++at;
        size_t stop = at;
        while (stop < v.size() && !isspace(static_cast<unsigned char>(v[stop])))
            ++stop;
        if (stop == at)
            break;
        const std::string name = v.substr(at, stop - at);
        at = stop;
        // Checked before the name is stored: 32 names fill the list, and a 33rd refuses the whole
        // value.
        if (count == kMaxServices)
            return false;
        if (strncasecmp(name.c_str(), "HBA", 3) == 0)
            list[count++] = CAS_SVC_HBA;
        else if (strncasecmp(name.c_str(), "CAS", 3) == 0)
            list[count++] = CAS_SVC_CAS;
        else
            return false;
    }
    memcpy(cas__services, list, sizeof(zt_uint32_t) * size_t(count));
    cas__no_of_services = count;
    return true;
}

// Interprets one trimmed, non-empty value and stores it in the setting of its key. False means the
// value was refused, which the caller turns into the configuration error.
bool apply(Key key, const std::string &v)
{
    zt_uint32_t flag = 0;
    switch (key) {
    case K_TRACE:
        if (!truth(v, &flag))
            return false;
        trace = int(flag);
        return true;
    case K_SSH_KEYS: return truth(v, &cas__hba_using_ssh_keys);
    case K_TRACEFILE:
        trace_file_value = v;
        tracefile = trace_file_value.data();
        return true;
    case K_TRACELEVELS:
        trace_level_value = v;
        tracelevel = trace_level_value.data();
        return true;
    case K_TRACESIZE: tracesize = number(v); return true;
    case K_RQUEUESIZE: cas__rqueue_size = number(v); return true;
    case K_MAXTHREADS: cas__thpool_max = number(v); return true;
    case K_MINTHREADS: cas__thpool_min = number(v); return true;
    case K_PRVKEYFILE: return path(v, cas__hba_private_key_fname);
    case K_PUBKEYFILE: return path(v, cas__hba_public_key_fname);
    case K_THLFILE: return path(v, cas__hba_trusted_host_list_fname);
    case K_KEYGEN:
        if (strncasecmp(v.c_str(), "RSA512", 6) == 0)
            cas__hba_key_generation_method = kKeygenRsa512;
        else if (strncasecmp(v.c_str(), "RSA1024", 7) == 0)
            cas__hba_key_generation_method = kKeygenRsa1024;
        else
            return false;
        return true;
    case K_SERVICES: return services(v);
    case K_REPLAY: cas__hba_replay_cache_size = number(v); return true;
    }
    return false;
}

} // namespace

void casd__default_settings()
{
    trace = 0;
    tracesize = 4096;
    // Only the pointers are reset here; text kept from an earlier configuration stays in the
    // strings, unused.
    tracefile = const_cast<char *>(kDefaultTraceFile);
    tracelevel = nullptr;
    cas__rqueue_size = 64;
    cas__thpool_max = 10;
    cas__thpool_min = 1;
    cas__hba_using_ssh_keys = 0;
    strcpy(cas__hba_private_key_fname, SEC_PVTK_DEFAULT_FILE);
    strcpy(cas__hba_public_key_fname, SEC_PUBK_DEFAULT_FILE);
    strcpy(cas__hba_trusted_host_list_fname, SEC_THL_DEFAULT_FILE);
    cas__hba_key_generation_method = kKeygenRsa1024;
    cas__services[0] = CAS_SVC_HBA;
    cas__services[1] = CAS_SVC_CAS;
    cas__no_of_services = 2;
    cas__hba_replay_cache_size = kReplayCacheDefault;
}

// Works line by line and stores each value as it goes, so after an error the settings from the
// lines before the bad one remain changed. A '#' starts a comment only as the first non-blank
// character of a line; after a value it is part of that value.
int casd__read_cfg_file(const char *text, size_t length)
{
    // The text as the reader sees it: the file and a newline after it.
    std::string t(text, length);
    t.push_back('\n');
    size_t p = 0;
    while (p < t.size()) {
        while (p < t.size() && blank(t[p]))
            ++p;
        if (p == t.size())
            break;
        // Cannot fail, because the newline added above ends even the last line.
        const size_t eol = t.find('\n', p);
        if (t[p] == '\n' || t[p] == '#') {
            p = eol + 1;
            continue;
        }
        int key = -1;
        for (int k = 0; k <= K_REPLAY && key < 0; ++k)
            if (strncasecmp(t.c_str() + p, kKeywords[k], strlen(kKeywords[k])) == 0)
                key = k;
        // The search runs on past the line, so a line without '=' may find that of a later one;
        // the comparison with eol catches this.
        const size_t equals = t.find('=', p);
        if (key < 0 || equals == std::string::npos || equals > eol)
            return config_error();
        // For "MAXTHREADS = 32" at the start of the text, equals is 11 and eol 15; trimming moves
        // from to 13 and leaves to at 15, so the value is "32".
        size_t from = equals + 1, to = eol;
        while (from < to && blank(t[from]))
            ++from;
        while (to > from && blank(t[to - 1]))
            --to;
        // An empty value keeps what the key had.
        if (to > from && !apply(Key(key), t.substr(from, to - from)))
            return config_error();
        p = eol + 1;
    }
    return 0;
}

// The first source that applies is final: a file that is named or exists but cannot be opened is
// an error, with no fall back to the next one.
int casd__read_cfg()
{
    const char *env = getenv("ZT_CAS_CONFIG");
    std::string file;
    if (env != nullptr)
        file = env;
    else if (access("/var/zt/cfg/authd.cfg", F_OK) == 0)
        file = "/var/zt/cfg/authd.cfg";
    else
        file = "/usr/sbin/kestiv/cfg/authd.cfg";
    const int fd = zt::open_regular_for_read(file.c_str(), false);
    if (fd < 0)
        return config_error();
    struct stat st;
    // An empty file is refused as well, and the size is bounded before memory is taken for it.
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || size_t(st.st_size) > kMaxFile) {
        close(fd);
        return config_error();
    }
    std::vector<char> text;
    try {
        text.resize(size_t(st.st_size));
    } catch (...) {
        close(fd);
        return cas::raise(E_MEMORY, cas::M_MEMORY, __FILE_NAME__, __LINE__);
    }
    // read may deliver less than asked for, so the loop goes on until the size from fstat is
    // reached. A file that shrank meanwhile ends it early and is refused below rather than parsed
    // in part.
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    if (got != text.size())
        return config_error();
    return casd__read_cfg_file(text.data(), text.size());
}

// setenv copies the strings, so a later change to the settings needs another call. The environment
// is shared by the whole process, so this belongs before other threads read it.
void casd__apply_key_files()
{
    setenv("ZTSEC_TESTING_PVTK_FILE", cas__hba_private_key_fname, 1);
    setenv("ZTSEC_TESTING_PUBK_FILE", cas__hba_public_key_fname, 1);
    setenv("ZTSEC_TESTING_THL_FILE", cas__hba_trusted_host_list_fname, 1);
}

} // namespace zt::casd

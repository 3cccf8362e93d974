// typedkeys: adds a key version to a typed key file from a hexadecimal value, deletes a
// version other than the active one, and lists the file (never the key values). The file,
// its locking and the primitives are the message security library's.
#include <getopt.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <cu_error.h>
#include <ztmss.h>

#include "seccmd_msg.h"
#include "tk_parse.h"

namespace {

using zt::typedkeys::KeyType;

// Adds, deletes and lists versions in a typed key file, with the exit code telling the outcome.
// Control goes from main to run, which collects the options, checks those the action needs and
// turns their texts into a KeyType, a version and key bytes before the file is touched. The action
// functions then call the library and map its status to a message and a return code. All of them
// print through g_msgs, which main must set first, and code 4 makes main add the usage. These
// numbers select the texts in the message catalog, so they must stay in step with it.
enum Msg {
    kUsage = 1, kTypeName = 2, kTypeText = 3, kTypeUnknown = 4, kVersion = 5, kLength = 6,
    kRule = 7, kDashes = 8, kPath = 9, kCount = 10, kActive = 11,
    kNoOptions = 55, kRepeated = 56, kBadOption = 57, kConflict = 58, kBadType = 59,
    kBadVersion = 60, kBadValue = 61, kTooLong = 62, kFailed = 63, kNoSpace = 64, kLock = 65,
    kCorrupt = 66, kDenied = 67, kNoKeys = 68, kKernelMemory = 69, kExists = 70,
    kWrongType = 71, kActiveVersion = 72, kNoMemory = 73, kNoVersion = 74,
};

// Points at a local of main, which outlives run; nothing here tests it for null before printing.
zt::seccmd::Messages *g_msgs;

// A key value held by this command: wiped before it goes.
struct Value {
    unsigned char bytes[zt::typedkeys::kMaxKeyBytes] = {};
    size_t length = 0;
    // A plain memset just before the object dies may be dropped by the optimizer, explicit_bzero
    // may not. The whole array is wiped, whatever length says.
    ~Value() { explicit_bzero(bytes, sizeof bytes); }
};

// A key the library filled, released when it goes.
struct LibKey {
    sec_key_desc key{};
    // Runs on failed reads as well, which works because the record starts out zeroed. Do not copy
    // a LibKey: both copies would release the same memory.
    ~LibKey() { sec_release_typed_key(&key); }
};

void print_type(uint32_t code)
{
    // A code without a table entry still gets a line, so a listing goes on past it.
    if (const KeyType *t = zt::typedkeys::type_by_code(code)) {
        g_msgs->print(stdout, kTypeName, t->name);
        g_msgs->print(stdout, kTypeText, t->digest, t->cipher);
    } else {
        g_msgs->print(stdout, kTypeUnknown);
    }
}

void print_key(const sec_key_desc &k)
{
    print_type(k.type);
    g_msgs->print(stdout, kVersion, k.version);
    g_msgs->print(stdout, kLength, k.length);
}

// The messages of failures reading the file (the listing, the active key of -d).
int read_failure(int rc, const char *file, const char *routine, const char *caller)
{
    // The listed codes are passed on as the exit code. Any other status ends as 23, and only the
    // message then shows the original number and the routine it came from.
    switch (rc) {
    case 6: g_msgs->print(stderr, kNoMemory); return 6;
    case 21: g_msgs->print(stderr, kCorrupt, file); return 21;
    case 30: g_msgs->print(stderr, kLock); return 30;
    case 36: g_msgs->print(stderr, kDenied, file); return 36;
    case 37: g_msgs->print(stderr, kNoKeys, file); return 37;
    default: g_msgs->print(stderr, kFailed, routine, rc, caller); return 23;
    }
}

int add_key(const char *file, const KeyType *type, int version, const Value &value)
{
    sec_key_desc key{};
    key.type = type->code;
    key.version = version;
    key.length = static_cast<zt_int32_t>(value.length);
    // The record only borrows the caller's bytes, so it must not go to sec_release_typed_key,
    // which would try to free them. The cast is there because the record's pointer is not const.
    key.value = const_cast<unsigned char *>(value.bytes);
    const int rc = sec_write_typed_key(file, &key);
    // With -1 the library picks the active version + 1 and stores it in the record, so the
    // messages below name the real number: with version 4 active, 5 and not -1.
    version = key.version;
    switch (rc) {
    case 0: return 0;
    case 9: g_msgs->print(stderr, kExists, file, version); break;
    case 21: g_msgs->print(stderr, kCorrupt, file); break;
    case 27: g_msgs->print(stderr, kWrongType, file, type->name); break;
    case 30: g_msgs->print(stderr, kLock); break;
    case 36: g_msgs->print(stderr, kDenied, file); break;
    case 37: {
        // dirname may write into its argument, so it gets a copy and file stays whole.
        std::string copy = file;
        g_msgs->print(stderr, kNoSpace, dirname(copy.data()));
        break;
    }
    default: g_msgs->print(stderr, kFailed, "sec_write_typed_key", rc, "typedkeys_add_key"); break;
    }
    return rc;
}

int delete_key(const char *file, const char *type_text, const KeyType *type, int version)
{
    static const char caller[] = "typedkeys_delete_key";
    LibKey active;
    // Version -1 asks for the active key, which supplies both the file's type and the one version
    // that may not be deleted.
    int rc = sec_read_typed_key(file, -1, &active.key);
    // Here 9 would mean that there is no active key, not that the user's version is missing, so it
    // is reported as a general failure with 23.
    if (rc != 0)
        return read_failure(rc == 9 ? 23 : rc, file, "sec_read_typed_key", caller);
    // The type is optional for a deletion; when given, it only has to agree with the file's. The 4
    // returned here also brings up the usage.
    if (type != nullptr && type->code != active.key.type) {
        g_msgs->print(stderr, kWrongType, file, type_text);
        return 4;
    }
    // Refused before the library is asked to delete. The code 9 is shared with a version that does
    // not exist; the messages tell the two apart.
    if (version == active.key.version) {
        g_msgs->print(stderr, kActiveVersion, file, version);
        return 9;
    }
    // The type comes from the file's own active key, so the deletion works the same without -t.
    rc = sec_delete_typed_key(file, 0, active.key.type, version);
    switch (rc) {
    case 0: return 0;
    case 9: g_msgs->print(stderr, kNoVersion, file, version); return 9;
    case 6: g_msgs->print(stderr, kKernelMemory, "sec_delete_typed_key", rc, caller); return 6;
    case 21: g_msgs->print(stderr, kCorrupt, file); return 21;
    case 30: g_msgs->print(stderr, kLock); return 30;
    case 36: g_msgs->print(stderr, kDenied, file); return 36;
    case 37: g_msgs->print(stderr, kNoKeys, file); return 37;
    default: g_msgs->print(stderr, kFailed, "sec_delete_typed_key", rc, caller); return 23;
    }
}

int list_version(const char *file, int version)
{
    LibKey key;
    const int rc = sec_read_typed_key(file, version, &key.key);
    // Handled before read_failure, which has no case for 9 and would turn it into 23.
    if (rc == 9) {
        g_msgs->print(stderr, kNoVersion, file, version);
        return 9;
    }
    if (rc != 0)
        return read_failure(rc, file, "sec_read_typed_key", "typedkeys_list_key");
    print_key(key.key);
    return 0;
}

int list_file(const char *file)
{
    static const char caller[] = "typedkeys_list_file";
    int size = 0;
    sec_key_t active = nullptr;
    int rc = sec_read_typed_keyfile(file, nullptr, &size, &active);
    // This first call passes no array and only asks for the size. A 6 that comes with a size is an
    // answer as well, not a failure.
    if (rc != 0 && !(rc == 6 && size > 0))
        return read_failure(rc, file, "sec_read_typed_keyfile", caller);
    // The file may grow between the two calls: ask again with the size it tells.
    std::vector<sec_key_desc> keys;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // One element more than asked for leaves room for a key added in the meantime: a file of 3
        // keys gets 4 elements. It also keeps keys[0] valid when the size is 0.
        keys.assign(static_cast<size_t>(size) / sizeof(sec_key_desc) + 1, sec_key_desc{});
        // The size has to be set again on each round, because the call replaces it with the count
        // of keys or with the bytes needed.
        size = static_cast<int>(keys.size() * sizeof(sec_key_desc));
        rc = sec_read_typed_keyfile(file, keys.data(), &size, &active);
        if (rc != 6)
            break;
        // Keys placed before the failure belong to this function, and the next assign would
        // overwrite their pointers and leak them. Releasing clears the records, so the release
        // after the loop can pass over them again.
        for (sec_key_desc &k : keys)
            sec_release_typed_key(&k);
    }
    if (rc != 0) {
        for (sec_key_desc &k : keys)
            sec_release_typed_key(&k);
        return read_failure(rc, file, "sec_read_typed_keyfile", caller);
    }
    // After a successful read size is a count of keys, no longer bytes.
    const int count = size;
    g_msgs->print(stdout, kRule);
    g_msgs->print(stdout, kPath, file);
    // Element 0 is the active key, and a file holds one type, so this record gives both the file's
    // type and its active version.
    print_type(keys[0].type);
    g_msgs->print(stdout, kCount, count);
    g_msgs->print(stdout, kActive, keys[0].version);
    for (int i = 0; i < count; ++i) {
        g_msgs->print(stdout, kDashes);
        print_key(keys[static_cast<size_t>(i)]);
    }
    g_msgs->print(stdout, kRule);
    // The vector frees only the records; the values and schedules they point to need this call. It
    // covers the spare, still zeroed elements too.
    for (sec_key_desc &k : keys)
        sec_release_typed_key(&k);
    return 0;
}

int run(int argc, char **argv)
{
    if (argc < 2) {
        g_msgs->print(stderr, kNoOptions);
        return 4;
    }
    bool a = false, d = false, l = false, h = false, bad = false;
    const char *file = nullptr, *value_text = nullptr, *type_text = nullptr,
               *version_text = nullptr;
    // Silences getopt's own messages, so a bad option is reported only from the catalog.
    opterr = 0;
    // The string has no leading colon, so an option that lacks its argument comes back as '?' and
    // lands in default, like an unknown letter.
    for (int c; (c = getopt(argc, argv, "adf:hk:lt:v:")) != -1;) {
        bool repeated = false;
        switch (c) {
        case 'a': repeated = a; a = true; break;
        case 'd': repeated = d; d = true; break;
        case 'l': repeated = l; l = true; break;
        case 'f': repeated = file != nullptr; file = optarg; break;
        case 'k': repeated = value_text != nullptr; value_text = optarg; break;
        case 't': repeated = type_text != nullptr; type_text = optarg; break;
        case 'v': repeated = version_text != nullptr; version_text = optarg; break;
        case 'h': g_msgs->print(stderr, kUsage); h = true; break;
        default:
            // Reported, and the reading goes on; nothing runs after a bad command line.
            g_msgs->print(stderr, kBadOption);
            bad = true;
            break;
        }
        if (repeated) {
            // Builds the option as the user typed it, for example "-v", since print takes a
            // string.
            const char name[3] = {'-', static_cast<char>(c), '\0'};
            g_msgs->print(stderr, kRepeated, name);
            return 4;
        }
    }
    if (bad)
        return 4;
    if (!a && !d && !l) {
        // Nothing asked: -h alone has done its work, anything else is incomplete.
        if (h)
            return 0;
        g_msgs->print(stderr, kNoOptions);
        return 4;
    }
    if (a && d) {
        g_msgs->print(stderr, kConflict, "-a", "-d");
        return 4;
    }
    // An addition may leave out -v, and version then stays -1, the library's sign for the next
    // number. A deletion must name its version.
    if ((a && (file == nullptr || type_text == nullptr || value_text == nullptr)) ||
        (d && (file == nullptr || version_text == nullptr)) || (l && file == nullptr)) {
        g_msgs->print(stderr, kNoOptions);
        return 4;
    }
    int version = -1;
    const KeyType *type = nullptr;
    if (a || d) {
        // Tests a first because -t is mandatory there; for -d a missing type must not reach
        // type_by_name, which reads its argument at once.
        if (a || type_text != nullptr) {
            type = zt::typedkeys::type_by_name(type_text);
            if (type == nullptr) {
                g_msgs->print(stderr, kBadType);
                return 4;
            }
        }
        if (version_text != nullptr && !zt::typedkeys::parse_version(version_text, &version)) {
            g_msgs->print(stderr, kBadVersion);
            return 4;
        }
    }
    int rc = 0;
    if (a) {
        Value value;
        // Parsed before add_key is called, so a bad value never opens the file. Result 1 covers
        // empty, odd or non-hexadecimal text, 2 a value over 1024 bytes.
        const int parsed = zt::typedkeys::parse_hex(value_text, value.bytes, &value.length);
        if (parsed != 0) {
            g_msgs->print(stderr, parsed == 1 ? kBadValue : kTooLong);
            return 4;
        }
        rc = add_key(file, type, version, value);
    } else if (d) {
        rc = delete_key(file, type_text, type, version);
    }
    // With -l beside -a or -d the listing follows only a successful change, and a failed one keeps
    // its own code.
    if (rc != 0 || !l)
        return rc;
    // A version narrows the listing only when -l stands alone. After "-d -v 3 -l" version 3 is
    // gone, so the whole file is listed.
    if (!a && !d && version_text != nullptr) {
        if (!zt::typedkeys::parse_version(version_text, &version)) {
            g_msgs->print(stderr, kBadVersion);
            return 4;
        }
        return list_version(file, version);
    }
    return list_file(file);
}

} // namespace

int main(int argc, char **argv)
{
    // The 99 is the number of entries in the default text table and has to match its declaration.
    zt::seccmd::Messages msgs(zt::seccmd::open_catalog("ztmss.cat"), 1, cu_mesgtbl_ztmss_msg, 99,
                              cu_badid_ztmss_msg);
    g_msgs = &msgs;
    // The usage on standard error as -h prints it, and nothing done: a bad command line.
    const int rc = zt::seccmd::asks_for_help(argc, argv) ? 4 : run(argc, argv);
    if (rc == 4)
        g_msgs->print(stderr, kUsage);
    return rc;
}

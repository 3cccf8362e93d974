// Host identifier tokens and the host key files: tokens built, checked, printed and read
// back from text; the local key pair generated from the per-thread generator; key files
// read under the shared lock (their length word must match their size) and written from
// offset 0 and cut after the key.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "has_cpp.h"

using namespace zt::has;

namespace {

// The token and key file routines accept a method by this range alone, while key generation and
// printing pick out the individual values.
bool method_in_range(unsigned int method)
{
    return method >= SEC_HOSTID_METHOD_MIN && method <= SEC_HOSTID_METHOD_MAX;
}

bool usable_token(sec_host_token_t token)
{
    return token != nullptr && token->length >= 8 && token->value != nullptr;
}

// A parsed copy carries its size in front of it, so that it can be wiped when released
// (it may hold a private key).
constexpr size_t kCopyPrefix = 16;

// Returns the digit's value from 0 to 15, or -1 for any other character, the terminating NUL
// included. Both cases of the letters are taken.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

extern "C" {

// Builds a token as a descriptor plus one data block: magic at byte 0, method at 4, key from 8 on,
// both words big-endian. The key is copied, so the caller keeps and wipes its own. The token is
// released with sec_release_host_token.
int sec__create_hostid_token(const unsigned char *key, int key_length, unsigned int method,
                             sec_host_token_t *token)
{
    static const char routine[] = "sec__create_hostid_token";
    if (key == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 1, key);
    if (key_length <= 0)
        return bad_param(SEC_S_ARGS_ERR, routine, 2, static_cast<uint64_t>(key_length));
    if (!method_in_range(method))
        return bad_param(SEC_S_ARGS_ERR, routine, 3, method);
    if (token == nullptr || *token != nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 4, token);
    // A 69-byte key gives a token of 77 bytes.
    const size_t size = 8 + static_cast<size_t>(key_length);
    auto *holder = static_cast<sec_buffer_t>(calloc(1, sizeof(sec_buffer_desc)));
    auto *data = static_cast<unsigned char *>(malloc(size));
    if (holder == nullptr || data == nullptr) {
        // Either allocation may have succeeded alone; free accepts the null one.
        free(holder);
        free(data);
        return no_memory(routine, size);
    }
    store_be32(data, SEC_HOSTID_MAGIC);
    store_be32(data + 4, method);
    memcpy(data + 8, key, static_cast<size_t>(key_length));
    holder->length = static_cast<zt_int32_t>(size);
    holder->value = data;
    *token = holder;
    return 0;
}

int sec_create_host_token(const char *name, int key_length, const unsigned char *key,
                          unsigned int method, sec_host_token_t *token)
{
    static const char routine[] = "sec_create_host_token";
    // The public routines clear the thread's current error first, so that one left by an earlier
    // call is not taken for theirs. Most of the internal helpers leave it alone.
    cu_set_no_error_1();
    // The name is only checked and does not become part of the token. The other arguments are
    // checked here as well as in sec__create_hostid_token, so that an error names this routine and
    // its own argument positions.
    if (name == nullptr || *name == '\0')
        return bad_param(SEC_S_ARGS_ERR, routine, 1, name);
    if (key_length <= 0)
        return bad_param(SEC_S_ARGS_ERR, routine, 2, static_cast<uint64_t>(key_length));
    if (key == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 3, key);
    if (!method_in_range(method))
        return bad_param(SEC_S_ARGS_ERR, routine, 4, method);
    if (token == nullptr || *token != nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 5, token);
    return sec__create_hostid_token(key, key_length, method, token);
}

// Wipes and frees the data, which may be a private key, then the descriptor. Null and an already
// released token are accepted, and the result is always 0.
int sec_release_host_token(sec_host_token_t *token)
{
    if (token != nullptr && *token != nullptr) {
        if ((*token)->value != nullptr)
            sec__safe_free((*token)->value, static_cast<size_t>((*token)->length));
        free(*token);
        *token = nullptr;
    }
    return 0;
}

int sec_get_host_token(const char *name, sec_host_token_t *token)
{
    static const char routine[] = "sec_get_host_token";
    cu_set_no_error_1();
    if (name == nullptr || *name == '\0')
        return bad_param(SEC_S_ARGS_ERR, routine, 1, name);
    if (token == nullptr || *token != nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 2, token);
    char *path = nullptr;
    int rc = sec__get_thl_filename(&path);
    // The lookup converts the name to UTF-8, so the conversion handles are set up before it.
    if (rc == 0)
        rc = sec__setup_utf8_hdls(&hto_utf8_hdl, &hfrom_utf8_hdl);
    int fd = -1;
    if (rc == 0)
        rc = open_current(
            path, &fd, routine, [&](int *out) { return sec__open_file(path, 0, out); },
            [&](int d) { return sec__readlock_file(d, routine); });
    sec_thl_entry_t *entry = nullptr;
    if (rc == 0) {
        rc = sec__find_host_in_thl(name, fd, &entry);
        // The entry is a copy in memory, so the lock is given up before the token is built. A
        // failed lookup keeps its own error; an unlock error is reported only after a successful
        // lookup.
        const int unlocked = sec__unlock_file(fd, routine);
        if (rc == 0)
            rc = unlocked;
        sec__close_file(&fd);
    }
    if (rc == 0)
        rc = sec__create_token_from_entry(entry, token);
    sec__free_thl_entry(&entry);
    free(path);
    return rc;
}

int sec_store_host_token(const char *name, sec_host_token_t token)
{
    static const char routine[] = "sec_store_host_token";
    cu_set_no_error_1();
    if (name == nullptr || *name == '\0')
        return bad_param(SEC_S_ARGS_ERR, routine, 1, name);
    int key_length = 0;
    sec_host_token_desc *parsed = nullptr;
    // Parsing serves purely as a check of magic and method, and the copy is dropped at once.
    // Whatever parsing reports, the caller gets an argument error in this routine's name.
    if (!usable_token(token) || sec_parse_host_token(token, &key_length, &parsed) != 0)
        return bad_param(SEC_S_ARGS_ERR, routine, 2, token);
    sec_release_parsed_token(&parsed);
    sec_thl_entry_t *entry = nullptr;
    int rc = sec__create_thl_entry(name, token, &entry);
    // Mode 1 replaces the name's active record or appends a new one, so storing a name twice
    // leaves the later token in force.
    if (rc == 0)
        rc = sec__modify_thl(name, entry, 1);
    sec__free_thl_entry(&entry);
    return rc;
}

int sec_delete_host_token(const char *name)
{
    cu_set_no_error_1();
    if (name == nullptr || *name == '\0')
        return bad_param(SEC_S_ARGS_ERR, "sec_delete_host_token", 1, name);
    // Mode 0 takes no entry. Unlike storing, it fails with SEC_S_HOST_ERR when the host has no
    // active record.
    return sec__modify_thl(name, nullptr, 0);
}

// Gives back a copy of the token with its two words in host byte order. The copy must be released
// with sec_release_parsed_token, not with free, since the pointer handed out lies kCopyPrefix
// bytes inside the allocated block.
int sec_parse_host_token(sec_host_token_t token, int *key_length, sec_host_token_desc **copy)
{
    static const char routine[] = "sec_parse_host_token";
    cu_set_no_error_1();
    if (!usable_token(token))
        return bad_param(SEC_S_ARGS_ERR, routine, 1, token);
    if (key_length == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 2, key_length);
    if (copy == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 3, copy);
    const size_t length = static_cast<size_t>(token->length);
    // A short token still gets room for the whole structure. The size is settled before the block
    // is laid out, because the release has to wipe exactly this much.
    const size_t body = length < sizeof(sec_host_token_desc) ? sizeof(sec_host_token_desc) : length;
    auto *block = static_cast<unsigned char *>(calloc(1, kCopyPrefix + body));
    if (block == nullptr)
        return no_memory(routine, kCopyPrefix + body);
    memcpy(block, &body, sizeof body);
    auto *parsed = reinterpret_cast<sec_host_token_desc *>(block + kCopyPrefix);
    const auto *data = static_cast<const unsigned char *>(token->value);
    parsed->sht_magic = load_be32(data);
    parsed->sht_type = load_be32(data + 4);
    memcpy(parsed->sht_key, data + 8, length - 8);
    // The upper half of the magic must be 0xC5EC and the lower half 1, so 0xC5EC0001 passes and
    // 0xC5EC0002 does not. The test runs on the finished copy, which lets a refused token go
    // through the same wiping release; the outputs are set only after it.
    if (parsed->sht_magic >> 16 != 0xC5EC || (parsed->sht_magic & 0xFFFF) != 1 ||
        !method_in_range(parsed->sht_type)) {
        sec_release_parsed_token(&parsed);
        return bad_param(SEC_S_ARGS_ERR, routine, 1, token);
    }
    *key_length = static_cast<int>(length - 8);
    *copy = parsed;
    return 0;
}

int sec_release_parsed_token(sec_host_token_desc **copy)
{
    if (copy != nullptr && *copy != nullptr) {
        // Steps back from the pointer the caller holds to the start of the block, where
        // sec_parse_host_token put the body size. A pointer from anywhere else must not be passed
        // in.
        unsigned char *block = reinterpret_cast<unsigned char *>(*copy) - kCopyPrefix;
        size_t body;
        memcpy(&body, block, sizeof body);
        sec__safe_free(block, kCopyPrefix + body);
        *copy = nullptr;
    }
    return 0;
}

// Returns two strings for the caller to free: the key in lower-case hex, without magic and method,
// and the method's name. sec_set_host_token turns the hex back into a token when given the method
// as well.
int sec_print_host_token(sec_host_token_t token, char **text, char **method_name)
{
    static const char routine[] = "sec_print_host_token";
    cu_set_no_error_1();
    if (!usable_token(token))
        return bad_param(SEC_S_ARGS_ERR, routine, 1, token);
    if (text == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 2, text);
    if (method_name == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 3, method_name);
    const auto *data = static_cast<const unsigned char *>(token->value);
    const size_t key_length = static_cast<size_t>(token->length) - 8;
    char *name = static_cast<char *>(calloc(1, 16));
    // Two digits for each byte and the NUL: 139 bytes for a 69-byte key.
    char *hex = static_cast<char *>(malloc(2 * key_length + 1));
    if (name == nullptr || hex == nullptr) {
        free(name);
        free(hex);
        return no_memory(routine, name == nullptr ? 16 : 2 * key_length + 1);
    }
    const zt_uint32_t method = load_be32(data + 4);
    // A method without a name is printed as "?", not refused. The 16 zeroed bytes hold the longest
    // of the names.
    strcpy(name, method == SEC_HOSTID_RSA512 ? "rsa512" : method == SEC_HOSTID_RSA1024 ? "rsa1024" : "?");
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < key_length; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        hex[2 * i] = digits[data[8 + i] >> 4];
        hex[2 * i + 1] = digits[data[8 + i] & 15];
    }
    hex[2 * key_length] = '\0';
    *text = hex;
    *method_name = name;
    return 0;
}

// The reverse of the key text that sec_print_host_token produces. What *token held before is
// overwritten without being looked at or released, so a caller must release an earlier token
// first.
int sec_set_host_token(const char *text, unsigned int method, sec_host_token_t *token)
{
    static const char routine[] = "sec_set_host_token";
    cu_set_no_error_1();
    if (text == nullptr || *text == '\0')
        return bad_param(SEC_S_ARGS_ERR, routine, 1, text);
    if (!method_in_range(method))
        return bad_param(SEC_S_ARGS_ERR, routine, 2, method);
    if (token == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 3, token);
    const size_t length = strlen(text);
    // An odd count of digits cannot form whole bytes. It is reported as SEC_S_INTERNAL_ERR,
    // whereas a character that is not a hex digit gives SEC_S_ARGS_ERR.
    if (length % 2 != 0)
        return internal(routine, SEC_S_INTERNAL_ERR, routine);
    // Leaves room for the 8 bytes of magic and method, so that the token's length still fits its
    // signed 32-bit field.
    if (length / 2 > INT32_MAX - 8)
        return bad_param(SEC_S_ARGS_ERR, routine, 1, text);
    auto *key = static_cast<unsigned char *>(malloc(length / 2));
    if (key == nullptr)
        return no_memory(routine, length / 2);
    for (size_t i = 0; i < length / 2; ++i) {
        const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // Digits converted so far may be part of a private key, so the buffer is wiped here as
            // it is after success.
            sec__safe_free(key, length / 2);
            return bad_param(SEC_S_ARGS_ERR, routine, 1, text);
        }
        // For "a7" this is 10 << 4 | 7 = 167.
        key[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    *token = nullptr;
    const int rc = sec__create_hostid_token(key, static_cast<int>(length / 2), method, token);
    sec__safe_free(key, length / 2);
    return rc;
}

// 1 selects the private key file and 2 the public one. The caller releases the name with free.
int sec__get_keyfile_name(int which, char **name)
{
    if (which != 1 && which != 2)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__get_keyfile_name", 1, static_cast<uint64_t>(which));
    if (name == nullptr || *name != nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__get_keyfile_name", 2, name);
    return which == 1 ? file_name("ZTSEC_TESTING_PVTK_FILE", SEC_PVTK_DEFAULT_FILE, name,
                                  "sec__get_keyfile_name")
                      : file_name("ZTSEC_TESTING_PUBK_FILE", SEC_PUBK_DEFAULT_FILE, name,
                                  "sec__get_keyfile_name");
}

// Reads this host's private (1) or public (2) key file and returns its content as a token.
// Everything is read into local buffers under the shared lock; the token is made after the file is
// unlocked and closed.
int sec_get_localhost_token(int which, sec_host_token_t *token)
{
    static const char routine[] = "sec_get_localhost_token";
    cu_set_no_error_1();
    if (which != 1 && which != 2)
        return bad_param(SEC_S_ARGS_ERR, routine, 1, static_cast<uint64_t>(which));
    if (token == nullptr || *token != nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 2, token);
    char *path = nullptr;
    int rc = sec__get_keyfile_name(which, &path);
    int fd = -1;
    if (rc == 0)
        rc = open_current(
            path, &fd, routine, [&](int *out) { return sec__open_file(path, 0, out); },
            [&](int d) { return sec__readlock_file(d, routine); });
    if (rc != 0) {
        free(path);
        return rc;
    }
    unsigned char header[SEC_KF_HEADER];
    unsigned char key[SEC_KF_MAX_KEY];
    sec_kfdata_t kf = {};
    struct stat st;
    // The value -1 stands for success, so 0 can mean bad content. It is passed on as the last
    // insert of the error message.
    int failed = -1; // the errno of a failed read, 0 for a file whose words do not fit it
    const ssize_t got = read_full(fd, header, sizeof header);
    if (got != static_cast<ssize_t>(sizeof header)) {
        failed = got < 0 ? errno : 0;
    } else {
        memcpy(&kf, header, sizeof kf); // the writer's, that is this host's, byte order
        // The length word must account for the file exactly: a longer one would read
        // past the key, a shorter one leaves bytes nobody accounts for.
        if (fstat(fd, &st) != 0 || kf.kf_length == 0 || kf.kf_length > SEC_KF_MAX_KEY ||
            static_cast<off_t>(kf.kf_length) != st.st_size - static_cast<off_t>(SEC_KF_HEADER) ||
            !method_in_range(kf.kf_type))
            failed = 0;
        else if (const ssize_t n = read_full(fd, key, kf.kf_length);
                 n != static_cast<ssize_t>(kf.kf_length))
            failed = n < 0 ? errno : 0;
    }
    if (failed >= 0)
        rc = raise(MSS_S_FILE_BAD, M_ACCESS, path, kListModeInsert, failed);
    // The unlock result counts only if nothing failed before, so the message about the file is the
    // one returned.
    const int unlocked = sec__unlock_file(fd, routine);
    if (rc == 0)
        rc = unlocked;
    sec__close_file(&fd);
    if (rc == 0)
        rc = sec__create_hostid_token(key, static_cast<int>(kf.kf_length), kf.kf_type, token);
    // The buffer may hold the private key. explicit_bzero is used because a plain memset of a
    // buffer that is not read again may be optimized away.
    explicit_bzero(key, sizeof key);
    free(path);
    return rc;
}

// Writes the token to an open descriptor in the form sec_get_localhost_token reads. It neither
// locks nor closes the file; both are up to the caller.
int sec__record_hostid_token(sec_host_token_t token, const char *path, int fd)
{
    static const char routine[] = "sec__record_hostid_token";
    // A token of 8 bytes has no key, and the reader refuses a key length of 0, so it is not
    // written.
    if (!usable_token(token) || token->length == 8)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, token);
    if (path == nullptr || *path == '\0')
        return bad_param(SEC_S_INTERNAL_ERR, routine, 2, path);
    if (fd < 0)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 3, static_cast<uint64_t>(fd));
    const auto *data = static_cast<const unsigned char *>(token->value);
    // The token's big-endian words are turned into host byte order, since the header is written
    // and read back as a plain structure.
    const sec_kfdata_t kf = {load_be32(data), load_be32(data + 4),
                             static_cast<zt_uint32_t>(token->length - 8)};
    int rc = sec__seek_in_file(fd, 0, SEEK_SET, routine, nullptr);
    if (rc == 0)
        rc = sec__write_to_file(path, fd, &kf, sizeof kf, routine);
    if (rc == 0)
        rc = sec__write_to_file(path, fd, data + 8, kf.kf_length, routine);
    // A shorter key over a longer one must not leave the old key's tail behind.
    struct stat st;
    // Writing a 69-byte key over a 133-byte one would otherwise leave 64 old bytes, and the reader
    // would refuse the file because its length word no longer matches. Only regular files are cut.
    if (rc == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ftruncate(fd, static_cast<off_t>(SEC_KF_HEADER + kf.kf_length)) != 0)
        rc = internal("ftruncate", errno, routine);
    return rc;
}

// On success the caller owns a buffer with the private key and must release it with sec__safe_free
// and the returned length. On failure the outputs are untouched.
int sec__create_rsa_private_key(int bits, unsigned char **key, int *length)
{
    static const char routine[] = "sec__create_rsa_private_key";
    // k is the key size in whole bytes: 512 bits give k = 64 and a buffer of 131 bytes, 1024 bits
    // give 128 and 259.
    const size_t k = static_cast<size_t>(bits + 7) / 8, size = 2 * k + 3;
    Kryv_prng_t *state = nullptr;
    // Both generator calls must succeed in this thread before a key is generated. prng_byte cannot
    // report an error: without the thread key or this thread's state it returns 0 for each byte,
    // and the RSA key would be built from zeros.
    int rc = prng_create_key();
    if (rc != 0)
        return internal("pthread_key_create", rc, routine);
    rc = prng_thread_state(&state);
    if (rc != 0)
        return no_memory(routine, sizeof(Kryv_prng_t));
    auto *buffer = static_cast<unsigned char *>(malloc(size));
    if (buffer == nullptr)
        return no_memory(routine, size);
    if (Kryv_rsaKeyGen(bits, KRYV_RSA_PRIVATE_KEY, Kryv_RSA_PUB_EXP_3, buffer, prng_byte) ==
        nullptr) {
        // The buffer may already contain parts of a key, so it is wiped and not merely freed.
        sec__safe_free(buffer, size);
        return internal("Kryv_rsaKeyGen", Kryv_errno, routine);
    }
    *key = buffer;
    *length = static_cast<int>(size);
    return 0;
}

// Derives the public key from a private key made by sec__create_rsa_private_key. Both use the same
// exponent constant, and changing it in one place only would give a pair that does not match.
int sec__create_rsa_public_key(int bits, const unsigned char *private_key, int private_length,
                               unsigned char **key, int *length)
{
    static const char routine[] = "sec__create_rsa_public_key";
    const size_t k = static_cast<size_t>(bits + 7) / 8, size = k + 5;
    // The length must be the one that belongs to `bits`: 131 bytes for 512. A private key of the
    // other size is refused here, before the library reads from it.
    if (private_key == nullptr || private_length != static_cast<int>(2 * k + 3))
        return bad_param(SEC_S_INTERNAL_ERR, routine, 2, private_key);
    auto *buffer = static_cast<unsigned char *>(malloc(size));
    if (buffer == nullptr)
        return no_memory(routine, size);
    if (Kryv_rsaMakePublicKey(private_key, Kryv_RSA_PUB_EXP_3, buffer) == nullptr) {
        free(buffer);
        return internal("Kryv_rsaMakePublicKey", Kryv_errno, routine);
    }
    *key = buffer;
    *length = static_cast<int>(size);
    return 0;
}

// Makes both raw keys for a method. The caller gets both or neither and wipes them after use.
int sec__create_localhost_hostids(unsigned int method, unsigned char **private_key,
                                  int *private_length, unsigned char **public_key,
                                  int *public_length)
{
    // 0 marks a method without a known key size, so one that merely lies within the accepted range
    // does not get through.
    const int bits = method == SEC_HOSTID_RSA512 ? 512 : method == SEC_HOSTID_RSA1024 ? 1024 : 0;
    if (bits == 0)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__create_localhost_hostids(2)", 1, method);
    int rc = sec__create_rsa_private_key(bits, private_key, private_length);
    if (rc != 0)
        return rc;
    rc = sec__create_rsa_public_key(bits, *private_key, *private_length, public_key,
                                    public_length);
    if (rc != 0) {
        // Without its public half the private key is of no use, so it is wiped and the pointer
        // cleared; the caller then has nothing to release.
        sec__safe_free(*private_key, static_cast<size_t>(*private_length));
        *private_key = nullptr;
    }
    return rc;
}

// Produces the key pair as two tokens and does not touch the key files. The caller releases both
// tokens.
int sec_generate_rsa_localhost_token(unsigned int method, sec_host_token_t *private_token,
                                     sec_host_token_t *public_token)
{
    static const char routine[] = "sec_generate_rsa_localhost_token";
    cu_set_no_error_1();
    if (!method_in_range(method))
        return bad_param(SEC_S_ARGS_ERR, routine, 1, method);
    if (private_token == nullptr || *private_token != nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 2, private_token);
    if (public_token == nullptr || *public_token != nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 3, public_token);
    unsigned char *private_key = nullptr, *public_key = nullptr;
    int private_length = 0, public_length = 0;
    int rc = sec__create_localhost_hostids(method, &private_key, &private_length, &public_key,
                                           &public_length);
    // Nothing has to be released here, since the call above leaves no key behind when it fails.
    if (rc != 0)
        return rc;
    rc = sec__create_hostid_token(private_key, private_length, method, private_token);
    if (rc == 0) {
        rc = sec__create_hostid_token(public_key, public_length, method, public_token);
        // The first token is taken back when the second cannot be made, so *private_token is null
        // again and the call can be repeated with the same variables.
        if (rc != 0)
            sec_release_host_token(private_token);
    }
    // The tokens hold their own copies, so the raw keys are wiped whether or not the tokens were
    // made.
    sec__safe_free(private_key, static_cast<size_t>(private_length));
    sec__safe_free(public_key, static_cast<size_t>(public_length));
    return rc;
}

int sec_print_localhost_token(char **text, char **method_name)
{
    static const char routine[] = "sec_print_localhost_token";
    cu_set_no_error_1();
    if (text == nullptr || *text != nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 1, text);
    if (method_name == nullptr || *method_name != nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 2, method_name);
    sec_host_token_t token = nullptr;
    // The 2 asks for the public key file, so the private key is not printed by this routine.
    int rc = sec_get_localhost_token(2, &token);
    if (rc == 0)
        rc = sec_print_host_token(token, text, method_name);
    // After a failed read the token is still null, which the release accepts.
    sec_release_host_token(&token);
    return rc;
}

} // extern "C"

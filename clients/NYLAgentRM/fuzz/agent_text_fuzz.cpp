// The managed-node agent's readers of outside text: the first byte picks an access
// control file (the rest its content, edited in the three modes), a hexadecimal key text,
// elements to marshal (a type byte, then a value or a length and bytes each), a console
// record from firmware (its printable form may hold no key text), or a console's answer
// to the key trade with the record's key (what the agent signs itself is proven, any
// change of it is not).
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ACLFile.h"
#include "ConsoleAnswer.h"
#include "MgmtSvrInfo.h"
#include "NYL_COMMON.h"

namespace {

// The directory is made on the first call and kept in a static string, so a whole run works in one
// directory. mkdtemp writes the final name into t, which therefore has to be a writable array
// rather than a literal.
std::string workDir()
{
    static std::string dir;
    if (dir.empty()) {
        char t[] = "/tmp/agent_text_fuzz.XXXXXX";
        if (mkdtemp(t) == nullptr)
            abort();
        dir = t;
    }
    return dir;
}

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string, which
// the search in aclFile's first mode then treats as a missing entry line.
std::string slurp(const std::string &path)
{
    std::string s;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// Each mode opens the file with O_TRUNC and writes the input again, so an edit starts from the
// fuzzer's bytes and not from what the mode before it left. Whatever the content, the edit has to
// return 0.
void aclFile(const uint8_t *data, size_t size)
{
    const std::string F = workDir() + "/ztdiz.acls";
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (int mode = 0; mode < 3; ++mode) {
        const int fd = open(F.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            abort();
        close(fd);
        ACLFile acl(F.c_str(), (workDir() + "/no-template").c_str());
        int r;
        if (mode == 0) {
            StanzaEntry e[2];
            e[0].init("root@h1", ACLFile::BOTH, ACLFile::READ_WRITE, "c");
            e[1].init("LOCALHOST", ACLFile::CLASS, ACLFile::READ, "");
            r = acl.AddOrUpdateEntries("QOR.ManagementServer", e, 2);
            // Only the line of e[0] is looked for: the padded identity, a tab, then the
            // permissions and the comment "c" behind a hash sign. A changed layout in the writer
            // has to be repeated in this literal.
            if (r == 0 && slurp(F).find("\t                       root@h1\t* rw # c\n") == std::string::npos)
                abort();
        } else if (mode == 1) {
            const char *ids[] = {"root@h1", "LOCALHOST"};
            // A deletion may leave the file at most one byte longer than the input: from 100
            // bytes, a result of 101 passes and 102 aborts.
            r = acl.DeleteEntries("QOR.ManagementServer", ids, 2);
            // Nothing but entry lines of the stanza may go.
            if (r == 0 && slurp(F).size() > text.size() + 1)
                abort();
        } else {
            r = acl.DeleteStanza("QOR.ManagementServer");
            if (r == 0 && slurp(F).size() > text.size() + 1)
                abort();
        }
        if (r != 0)
            abort();
    }
}

// The text is cut at the first NUL because the converter takes a C string. A null result aborts
// even for empty text.
void keyText(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    NYL_COMMON::SecBufferConvert conv;
    unsigned char *key = conv.convertASCIIToKey(text.c_str());
    if (key == nullptr)
        abort();
    // Two digits make a byte and an odd count rounds up: 5 characters give 3 bytes, and the way
    // back must then give 6 characters. With empty text n is 0 and the result of the way back is
    // not checked.
    const int n = static_cast<int>((text.size() + 1) / 2);
    char *back = conv.convertKeyToASCII(key, n);
    if (n > 0 && (back == nullptr || strlen(back) != 2 * static_cast<size_t>(n)))
        abort();
    free(back);
    free(key);
}

// Decodes at most 64 elements and marshals them. The buffers behind pointer values live in texts
// and bins, which have to outlast the marshalSD call.
void elements(const uint8_t *data, size_t size)
{
    std::vector<zt_structured_data_element_t> els;
    std::vector<std::string> texts;
    std::vector<std::vector<uint8_t>> bins;
    // Each element uses up at least its type byte, so there are fewer than size + 1 strings and
    // the vector does not grow. Growth would move short strings, whose characters lie inside the
    // string object, and leave earlier ptr_char values dangling.
    texts.reserve(size);
    bins.reserve(size);
    size_t at = 0;
    while (at < size && els.size() < 64) {
        zt_structured_data_element_t e{};
        e.data_type = static_cast<zt_data_type_t>(data[at++] % ZT_DATA_TYPE_COUNT);
        uint64_t v = 0;
        // The value is read with its high byte first from up to 8 bytes; input that ends early
        // leaves a smaller number. Seven zero bytes and 0x46 give 70, which as a length becomes 70
        // % 64 = 6.
        for (int i = 0; i < 8 && at < size; ++i)
            v = (v << 8) | data[at++];
        if (e.data_type == ZT_CHAR_PTR || e.data_type == ZT_BINARY_PTR) {
            const size_t len = std::min<size_t>(v % 64, size - at);
            if (e.data_type == ZT_CHAR_PTR) {
                texts.emplace_back(reinterpret_cast<const char *>(data + at), len);
                e.value.ptr_char = texts.back().data();
            } else {
                std::vector<uint8_t> b(sizeof(zt_binary_t) + len);
                auto *bin = reinterpret_cast<zt_binary_t *>(b.data());
                bin->length = static_cast<zt_uint32_t>(len);
                memcpy(bin->data, data + at, len);
                bins.push_back(std::move(b));
                e.value.ptr_binary = reinterpret_cast<zt_binary_t *>(bins.back().data());
            }
            at += len;
        } else if (e.data_type <= ZT_FLOAT64) {
            // Types that are neither scalar nor one of the two pointer types keep the zeroed
            // value, so the marshaller also meets them with nothing behind them.
            e.value.val_uint64 = v;
        }
        els.push_back(e);
    }
    sec_buffer_desc out = {0, nullptr};
    // The results 0, 1 and 3 are accepted, and only 0 hands over a buffer to free. Any other code
    // aborts.
    const int r = NYL_COMMON::marshalSD(els.data(), static_cast<int>(els.size()), &out);
    if (r == 0)
        free(out.value);
    else if (r != 1 && r != 3)
        abort();
}

// No occurrence of key (any case) in shown, when the key has a character to hide.
void noKeyIn(const char *shown, const std::string &key)
{
    // A key such as "xxX" is left out, since x's in the shown text would not tell the key from its
    // mask.
    if (!key.empty() && strspn(key.c_str(), "xX") != key.size() && strcasestr(shown, key.c_str()) != nullptr)
        abort();
}

void consoleRecord(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    std::string key;
    // The key runs from the first "DIZKey=" to the next semicolon or the end of the text:
    // "DIZKey=1a2b;" gives "1a2b".
    if (const char *k = strstr(text.c_str(), "DIZKey=")) {
        k += strlen("DIZKey=");
        key.assign(k, strcspn(k, ";"));
    }
    // Masking has to keep the length, so the key is overwritten in place and nothing is dropped or
    // added.
    const std::string shown = printableRecord(text.c_str());
    if (shown.size() != text.size())
        abort();
    noKeyIn(shown.c_str(), key);
    MgmtSvrInfo info("H0");
    const int r = info.parseFields(text.c_str());
    if (r < 0 || r > 2)
        abort();
    // Checked before r is looked at, because a record that fails to parse must not show its key
    // either.
    noKeyIn(info.printableSlotString, key);
    if (r == 0) {
        // The key's byte count is half its digits, rounded up: 7 digits give 4 bytes. Both length
        // fields have to agree with it.
        const size_t hex = strlen(info.SecretKey);
        if (hex == 0 || info.Key.length != static_cast<int>((hex + 1) / 2) || info.SecretKeyLength != info.Key.length ||
            !consoleHostNameValid(info.VSKHostname) || key != info.SecretKey)
            abort();
        // A copied record must have its own key buffer with the same bytes; a shared pointer would
        // tie two records to one buffer.
        MgmtSvrInfo copy(info);
        if (copy.Key.value == info.Key.value ||
            memcmp(copy.Key.value, info.Key.value, static_cast<size_t>(info.Key.length)) != 0)
            abort();
    }
}

// The answer: a key text (up to the first NUL, at most 64 bytes), then element 0's bytes.
void setACLAnswer(const uint8_t *data, size_t size)
{
    const size_t keyLen = std::min<size_t>(strnlen(reinterpret_cast<const char *>(data), size), 64);
    MgmtSvrInfo record("H0");
    memcpy(record.SecretKey, data, keyLen);
    record.SecretKey[keyLen] = '\0';
    // Skips the key and the byte that ended it, without passing the end of the input. For the
    // bytes '1', '2', 0, 9, 9 the key length is 2, the element starts at 3 and holds two bytes.
    const size_t at = std::min(size, keyLen + 1);
    std::vector<uint8_t> pub(sizeof(zt_binary_t) + (size - at));
    auto *bin = reinterpret_cast<zt_binary_t *>(pub.data());
    bin->length = static_cast<zt_uint32_t>(size - at);
    memcpy(bin->data, data + at, size - at);

    std::vector<uint8_t> sdBytes(sizeof(zt_structured_data_t) + sizeof(zt_structured_data_element_t));
    auto *sd = reinterpret_cast<zt_structured_data_t *>(sdBytes.data());
    sd->element_count = 2;
    sd->elements[0].data_type = ZT_BINARY_PTR;
    sd->elements[0].value.ptr_binary = bin;
    // Unsigned: never proven.
    std::vector<uint8_t> none(sizeof(zt_binary_t));
    sd->elements[1].data_type = ZT_BINARY_PTR;
    sd->elements[1].value.ptr_binary = reinterpret_cast<zt_binary_t *>(none.data());
    if (validateSetACLAnswer(sd, record) != 1)
        abort();
    // Signed with the record's key: proven, unless the key or the element is empty.
    NYL_COMMON::SecBufferConvert conv;
    // Without a key k stays null and the signed half is skipped, so such input tests only the
    // refusal of the unsigned answer.
    unsigned char *k = keyLen > 0 ? conv.convertASCIIToKey(record.SecretKey) : nullptr;
    sec_buffer_desc secret = {static_cast<zt_int32_t>((keyLen + 1) / 2), k};
    sec_buffer_desc sig = {0, nullptr};
    if (k != nullptr && NYL_COMMON::signSD(&sd->elements[0], 1, &secret, &sig) == 0) {
        std::vector<uint8_t> digest(sizeof(zt_binary_t) + static_cast<size_t>(sig.length));
        auto *d = reinterpret_cast<zt_binary_t *>(digest.data());
        d->length = static_cast<zt_uint32_t>(sig.length);
        memcpy(d->data, sig.value, static_cast<size_t>(sig.length));
        sec_release_buffer(&sig);
        sd->elements[1].value.ptr_binary = d;
        if (validateSetACLAnswer(sd, record) != 0)
            abort();
        // One bit of the handed-over key changed: refused.
        bin->data[0] ^= 0x01;
        if (validateSetACLAnswer(sd, record) != 1)
            abort();
        // A second XOR restores the bit, so the refusals that follow can come only from the
        // element type and the count.
        bin->data[0] ^= 0x01;
        // The key in another element type, or one element only: refused.
        sd->elements[0].data_type = ZT_CHAR_PTR;
        if (validateSetACLAnswer(sd, record) != 1)
            abort();
        sd->elements[0].data_type = ZT_BINARY_PTR;
        sd->element_count = 1;
        if (validateSetACLAnswer(sd, record) != 1)
            abort();
    }
    free(k);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One byte is needed as the selector. An input of just that byte reaches its reader with size
    // 0.
    if (size < 1 || size > 65536)
        return 0;
    // The remainder picks the reader: a first byte of 7 gives 2, the element marshaller.
    switch (data[0] % 5) {
    case 0: aclFile(data + 1, size - 1); break;
    case 1: keyText(data + 1, size - 1); break;
    case 2: elements(data + 1, size - 1); break;
    case 3: consoleRecord(data + 1, size - 1); break;
    default: setACLAnswer(data + 1, size - 1); break;
    }
    return 0;
}

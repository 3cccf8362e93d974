// The managed-node agent's readers of outside text: the first byte picks an access
// control file (the rest its content, edited in the three modes), a hexadecimal key text,
// or elements to marshal (a type byte, then a value or a length and bytes each).
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ACLFile.h"
#include "NYL_COMMON.h"

namespace {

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
            if (r == 0 && slurp(F).find("\t                       root@h1\t* rw # c\n") == std::string::npos)
                abort();
        } else if (mode == 1) {
            const char *ids[] = {"root@h1", "LOCALHOST"};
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

void keyText(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    NYL_COMMON::SecBufferConvert conv;
    unsigned char *key = conv.convertASCIIToKey(text.c_str());
    if (key == nullptr)
        abort();
    const int n = static_cast<int>((text.size() + 1) / 2);
    char *back = conv.convertKeyToASCII(key, n);
    if (n > 0 && (back == nullptr || strlen(back) != 2 * static_cast<size_t>(n)))
        abort();
    free(back);
    free(key);
}

void elements(const uint8_t *data, size_t size)
{
    std::vector<zt_structured_data_element_t> els;
    std::vector<std::string> texts;
    std::vector<std::vector<uint8_t>> bins;
    texts.reserve(size);
    bins.reserve(size);
    size_t at = 0;
    while (at < size && els.size() < 64) {
        zt_structured_data_element_t e{};
        e.data_type = static_cast<zt_data_type_t>(data[at++] % ZT_DATA_TYPE_COUNT);
        uint64_t v = 0;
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
            e.value.val_uint64 = v;
        }
        els.push_back(e);
    }
    sec_buffer_desc out = {0, nullptr};
    const int r = NYL_COMMON::marshalSD(els.data(), static_cast<int>(els.size()), &out);
    if (r == 0)
        free(out.value);
    else if (r != 1 && r != 3)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    switch (data[0] % 3) {
    case 0: aclFile(data + 1, size - 1); break;
    case 1: keyText(data + 1, size - 1); break;
    default: elements(data + 1, size - 1); break;
    }
    return 0;
}

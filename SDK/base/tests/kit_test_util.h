// Helpers of the toolkit's tests: one trace file for the whole test program (the
// toolkit's components live across tests, so the trace library is never reset between
// them), the records a piece of code added to it, scratch directories and files.
#ifndef KIT_TEST_UTIL_H
#define KIT_TEST_UTIL_H

#include "tr_test_util.h" // the trace file reader of the trace library's own tests

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kittest {

using trtest::Rec;

class TraceFile {
public:
    // The program's trace file, 1 MiB (no wrap in a test), made on first use.
    static TraceFile &get()
    {
        static TraceFile *t = new TraceFile;
        return *t;
    }
    const std::string &path() const { return path_; }
    // Makes this file the process's trace file again (after a test moved it).
    void reattach() { EXPECT_EQ(tr_set_filename_1(path_.c_str()), 0); }

    std::vector<unsigned char> bytes() const { return trtest::read_bytes(path_); }
    std::vector<Rec> records() const { return trtest::ring(bytes()); }
    size_t count() const { return records().size(); }

    // The records of one component that body added.
    std::vector<Rec> added(const char *component, const std::function<void()> &body) const
    {
        size_t before = count();
        body();
        std::vector<Rec> all = records(), out;
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].component.compare(0, std::strlen(component), component) == 0)
                out.push_back(all[i]);
        return out;
    }

private:
    TraceFile()
    {
        char tmpl[] = "/tmp/kittrace-XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/kit.trc";
        for (const char *v : {"ZT_TR_FILENAME", "ZT_TR_SIZE", "ZT_TR_TRACE_LEVELS"})
            unsetenv(v);
        tr_set_size_1(1 << 20);
        tr_set_filename_1(path_.c_str());
    }
    std::string dir_, path_;
};

// A u32 of a record, at an offset from the record's start.
inline uint32_t field32(const std::vector<unsigned char> &bytes, const Rec &r, size_t off)
{
    return trtest::u32(bytes, r.offset + off);
}

// The texts of a string record: count at 32, total length at 36, the texts from 40,
// each NUL-terminated.
inline std::vector<std::string> strings_of(const std::vector<unsigned char> &bytes, const Rec &r)
{
    std::vector<std::string> out;
    size_t p = r.offset + 40, end = r.offset + r.length;
    for (uint32_t i = 0; i < field32(bytes, r, 32) && p < end; ++i) {
        std::string s(reinterpret_cast<const char *>(&bytes[p]), strnlen(reinterpret_cast<const char *>(&bytes[p]), end - p));
        p += s.size() + 1;
        out.push_back(s);
    }
    return out;
}

// The message text of an error object.
inline std::string message_of(cu_error_t *err)
{
    char *text = nullptr;
    cu_get_errmsg_1(err, &text);
    std::string s = text;
    cu_rel_errmsg_1(text);
    return s;
}

using trtest::TempDir;

// A file of exactly size bytes.
inline void make_file(const std::string &path, size_t size, char fill = 'x')
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    std::string data(size, fill);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(size));
    close(fd);
}

} // namespace kittest

#endif

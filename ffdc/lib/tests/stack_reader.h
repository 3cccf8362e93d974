// A reader of error stack files written for the tests from the file's layout alone: it
// shares no code or structure with the library. It follows the reading rule (from
// earliest_rec up to a zero length word or the end of the file, then once from
// records_start up to write_pos) and decodes every field of every record.
#ifndef FC_STACK_READER_H
#define FC_STACK_READER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fctest {

struct StackArg {
    int32_t kind = -1;
    std::string text;          // kind 5
    unsigned char value[8]{};  // every other kind
};

struct StackRecord {
    uint32_t offset = 0;   // of the length word
    uint32_t rec_size = 0; // bytes after the length word
    int32_t rec_version = -1;
    std::string this_fid, assoc_fid;
    int32_t timestamp = 0;
    std::string proc_name;
    int32_t pid = 0, parent = 0, thread = 0;
    std::string source_file, version, lpp_name;
    int32_t line = 0;
    std::string catalog;
    int32_t set = 0, number = 0;
    std::string default_msg;
    int32_t pairs = 0;
    std::vector<StackArg> args;
    std::string detail;
    bool complete = false; // every field was there (not cut at the record's end)
};

struct Stack {
    std::string error; // empty when the file read cleanly
    int32_t version = -1;
    int32_t records_start = 0, write_pos = 0, earliest_rec = 0, file_size = 0;
    uint32_t wrapped_word = 0; // bytes 20-23 as one value: 0 or 1
    std::vector<StackRecord> records;
};

inline int32_t le32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return static_cast<int32_t>(v);
}

// Decodes the body of one record; bytes [begin, end) follow its length word.
inline StackRecord decode_record(const std::string &b, size_t begin, size_t end)
{
    StackRecord r;
    size_t at = begin;
    bool ok = true;
    auto word = [&](int32_t &out) {
        if (!ok || end - at < 4) {
            ok = false;
            return;
        }
        out = le32(b, at);
        at += 4;
    };
    auto fid = [&](std::string &out) {
        if (!ok || end - at < 43) {
            ok = false;
            return;
        }
        out = std::string(b.data() + at, strnlen(b.data() + at, 43));
        at += 43;
    };
    auto text = [&](std::string &out) {
        if (!ok)
            return;
        size_t nul = b.find('\0', at);
        if (nul == std::string::npos || nul >= end) {
            out = b.substr(at, end - at); // cut at the record's end
            at = end;
            ok = false;
            return;
        }
        out = b.substr(at, nul - at);
        at = nul + 1;
    };
    word(r.rec_version);
    fid(r.this_fid);
    fid(r.assoc_fid);
    word(r.timestamp);
    text(r.proc_name);
    word(r.pid);
    word(r.parent);
    word(r.thread);
    text(r.source_file);
    text(r.version);
    text(r.lpp_name);
    word(r.line);
    text(r.catalog);
    word(r.set);
    word(r.number);
    text(r.default_msg);
    word(r.pairs);
    for (int32_t i = 0; ok && i < r.pairs; ++i) {
        StackArg a;
        word(a.kind);
        if (!ok)
            break;
        if (a.kind == 5) {
            text(a.text);
        } else if (end - at >= 8) {
            memcpy(a.value, b.data() + at, 8);
            at += 8;
        } else {
            ok = false;
        }
        r.args.push_back(a);
    }
    text(r.detail);
    r.complete = ok && at == end;
    return r;
}

inline Stack read_stack(const std::string &b)
{
    Stack s;
    if (b.size() < 24) {
        s.error = "shorter than the header";
        return s;
    }
    s.version = le32(b, 0);
    s.records_start = le32(b, 4);
    s.write_pos = le32(b, 8);
    s.earliest_rec = le32(b, 12);
    s.file_size = le32(b, 16);
    s.wrapped_word = static_cast<uint32_t>(le32(b, 20));
    if (s.version != 0 || s.file_size < 8192 || s.file_size > 16384 ||
        static_cast<size_t>(s.file_size) != b.size() || s.records_start != 24 ||
        s.write_pos < 24 || s.write_pos > s.file_size || s.earliest_rec < 24 ||
        s.earliest_rec > s.file_size || s.wrapped_word > 1) {
        s.error = "bad header";
        return s;
    }
    size_t pos = static_cast<size_t>(s.earliest_rec);
    bool restarted = false;
    for (size_t steps = 0; steps < b.size(); ++steps) {
        uint32_t len = pos + 4 <= b.size() ? static_cast<uint32_t>(le32(b, pos)) : 0;
        if (len == 0) {
            if (s.wrapped_word == 1 && !restarted) {
                restarted = true;
                pos = static_cast<size_t>(s.records_start);
                continue;
            }
            s.error = "walk ended before write_pos at " + std::to_string(pos);
            return s;
        }
        if (len > b.size() - pos - 4) {
            s.error = "record at " + std::to_string(pos) + " runs past the end";
            return s;
        }
        StackRecord r = decode_record(b, pos + 4, pos + 4 + len);
        r.offset = static_cast<uint32_t>(pos);
        r.rec_size = len;
        s.records.push_back(r);
        pos += 4 + len;
        if (pos == static_cast<size_t>(s.write_pos))
            return s;
    }
    s.error = "walk does not end";
    return s;
}

} // namespace fctest

#endif

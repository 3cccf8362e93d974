// Code-set conversion against glibc's iconv as the independent reference: sample texts
// and every single byte of the ISO-8859 sets, GB18030, round trips of random bytes, the
// two escape forms, streaming with input and output cut at every position, and the
// string interface's buffers. The GB18030 cases run in a GB18030 locale generated into
// the build (ZT_TEST_LOCPATH), since the slow path takes character lengths from it.
#include <gtest/gtest.h>

#include <iconv.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <cu_iconv.h>

namespace {

// The reference: glibc's iconv over the whole input, or nothing when it refuses.
std::optional<std::string> glibc(const char *from, const char *to, const std::string &in)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " to " << to;
    std::string out(in.size() * 8 + 16, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

// UTF-8 of one code point, by glibc.
std::string u8(uint32_t cp)
{
    std::string ucs4(reinterpret_cast<const char *>(&cp), 4);
    return *glibc("UCS-4LE", "UTF-8", ucs4);
}

// The byte escape of `bytes` of code set `index`, as it reads in UTF-8.
std::string escape(int index, const std::string &bytes)
{
    std::string s = "\xEF\xBF\xBF" + u8(static_cast<uint32_t>(index << 4 | static_cast<int>(bytes.size())));
    for (unsigned char b : bytes)
        s += u8(b);
    return s;
}

struct Converter {
    cu_iconv_t conv = nullptr;
    int rc;
    Converter(const char *codeset, unsigned options) { rc = cu_iconv_open_1(codeset, options, &conv); }
    ~Converter()
    {
        if (conv)
            cu_iconv_close_1(conv);
    }
};

struct Result {
    int rc;
    std::string text;
};

// cu_iconv_str_1 into a buffer of its own; the text without its NUL.
Result str(cu_iconv_t conv, const std::string &in)
{
    std::vector<char> buf(in.begin(), in.end());
    buf.push_back('\0');
    unsigned in_len = static_cast<unsigned>(buf.size()), out_len = 0;
    char *out = nullptr;
    int rc = cu_iconv_str_1(conv, 0, buf.data(), &in_len, &out, &out_len);
    if (rc != 0)
        return {rc, ""};
    EXPECT_EQ(in_len, buf.size());
    EXPECT_GE(out_len, 1u);
    EXPECT_EQ(out[out_len - 1], '\0');
    std::string text(out, out_len - 1);
    free(out);
    return {0, text};
}

Result str(const char *codeset, unsigned options, const std::string &in)
{
    Converter c(codeset, options);
    EXPECT_EQ(c.rc, 0) << codeset;
    return c.rc == 0 ? str(c.conv, in) : Result{c.rc, ""};
}

constexpr unsigned kFrom = CU_ICONV_FROM_UTF8;

// Streams `in` through cu_iconv_buf_1: input handed over `in_chunk` bytes at a time
// (unconsumed bytes carried to the next call), output taken `out_room` bytes at a time;
// what is left unconsumed at the end is converted as a string, as a complete text.
Result stream(cu_iconv_t conv, const std::string &in, size_t in_chunk, size_t out_room)
{
    std::string pending, out;
    size_t next = 0;
    for (int calls = 0; calls < 100000; ++calls) {
        size_t add = std::min(in_chunk, in.size() - next);
        pending += in.substr(next, add);
        next += add;
        if (pending.empty() && next == in.size())
            return {0, out};
        std::vector<char> room(out_room);
        char *ip = pending.data(), *op = room.data();
        unsigned il = static_cast<unsigned>(pending.size()), ol = static_cast<unsigned>(out_room);
        int rc = cu_iconv_buf_1(conv, &ip, &il, &op, &ol);
        if (rc != 0 && rc != CU_ICONV_NO_ROOM)
            return {rc, out};
        EXPECT_EQ(ip - pending.data(), static_cast<long>(pending.size() - il));
        out.append(room.data(), room.size() - ol);
        if (rc == CU_ICONV_NO_ROOM && ol == out_room)
            out_room *= 2; // too little room for the next character or escape
        bool stuck = rc == 0 && il > 0 && il == pending.size() && next == in.size();
        pending.erase(0, pending.size() - il);
        if (stuck) {
            Result rest = str(conv, pending);
            return {rest.rc, out + rest.text};
        }
    }
    return {-2, out};
}

class GbLocale {
public:
    GbLocale()
    {
        old_ = setlocale(LC_CTYPE, nullptr);
        ok_ = setlocale(LC_CTYPE, "zh_CN.GB18030") != nullptr;
    }
    ~GbLocale() { setlocale(LC_CTYPE, old_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_;
};

struct Sample {
    const char *codeset;
    int index;
    const char *utf8;
};

const Sample kSamples[] = {
    {"ISO-8859-1", 1, "Grüße aus Köln, ça va? ¿Sí! ÆØÅ æøå ß ÿ ±½"},
    {"ISO-8859-2", 2, "Zażółć gęślą jaźń. Příliš žluťoučký kůň úpěl ďábelské ódy"},
    {"ISO-8859-5", 5, "Съешь же ещё этих мягких французских булок, да выпей чаю №1"},
    {"ISO-8859-7", 7, "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία ΆΈΉ"},
    {"ISO-8859-9", 9, "Pijamalı hasta yağız şoföre çabucak güvendi İı"},
    {"ISO-8859-15", 15, "€uro: œuvre, Šárka, Žofie, Ÿ"},
    {"GB18030", 20, "中文测试：你好，世界！繁體字①② ￥ ÄÖÜ € ǹ 〇 ゑ"},
};

TEST(IconvGlibc, SampleTextsBothWays)
{
    GbLocale gb;
    ASSERT_TRUE(gb.ok()) << "zh_CN.GB18030 not found under LOCPATH=" << (getenv("LOCPATH") ?: "");
    for (const Sample &s : kSamples) {
        std::optional<std::string> local = glibc("UTF-8", s.codeset, s.utf8);
        ASSERT_TRUE(local) << s.codeset;
        Result to = str(s.codeset, kFrom, s.utf8);
        EXPECT_EQ(to.rc, 0) << s.codeset;
        EXPECT_EQ(to.text, *local) << s.codeset;
        Result back = str(s.codeset, 0, *local);
        EXPECT_EQ(back.rc, 0) << s.codeset;
        EXPECT_EQ(back.text, s.utf8) << s.codeset;
    }
}

TEST(IconvGlibc, EverySingleByte)
{
    // Every byte of each single-byte set: what glibc maps comes out as glibc's UTF-8,
    // what it rejects as a byte escape of that set; both come back as the byte.
    const std::pair<const char *, int> sets[] = {
        {"ISO-8859-1", 1}, {"ISO-8859-2", 2}, {"ISO-8859-3", 3}, {"ISO-8859-4", 4},
        {"ISO-8859-5", 5}, {"ISO-8859-6", 6}, {"ISO-8859-7", 7}, {"ISO-8859-8", 8},
        {"ISO-8859-9", 9}, {"ISO-8859-13", 13}, {"ISO-8859-15", 15},
    };
    for (const auto &[codeset, index] : sets) {
        Converter to(codeset, 0), from(codeset, kFrom);
        ASSERT_EQ(to.rc, 0);
        ASSERT_EQ(from.rc, 0);
        for (int b = 1; b < 256; ++b) {
            std::string byte(1, static_cast<char>(b));
            std::optional<std::string> ref = glibc(codeset, "UTF-8", byte);
            Result t = str(to.conv, byte);
            ASSERT_EQ(t.rc, 0) << codeset << " byte " << b;
            EXPECT_EQ(t.text, ref ? *ref : escape(index, byte)) << codeset << " byte " << b;
            EXPECT_EQ(str(from.conv, t.text).text, byte) << codeset << " byte " << b;
        }
    }
}

TEST(IconvGlibc, RandomBytesRoundTrip)
{
    GbLocale gb;
    std::mt19937 rng(11);
    for (const char *codeset : {"ISO-8859-1", "ISO-8859-6", "ISO-8859-8", "GB18030", "UTF-8"}) {
        Converter to(codeset, 0), from(codeset, kFrom);
        for (int i = 0; i < 300; ++i) {
            std::string bytes(rng() % 120, '\0');
            for (char &c : bytes)
                c = static_cast<char>(1 + rng() % 255);
            Result t = str(to.conv, bytes);
            ASSERT_EQ(t.rc, 0) << codeset;
            Result back = str(from.conv, t.text);
            ASSERT_EQ(back.rc, 0) << codeset;
            ASSERT_EQ(back.text, bytes) << codeset;
            // Streamed in odd pieces, the same text comes out.
            Result s = stream(to.conv, bytes, 1 + rng() % 7, 1 + rng() % 9);
            ASSERT_EQ(s.rc, 0) << codeset;
            ASSERT_EQ(s.text, t.text) << codeset;
            Result sb = stream(from.conv, t.text, 1 + rng() % 7, 1 + rng() % 9);
            ASSERT_EQ(sb.rc, 0) << codeset;
            ASSERT_EQ(sb.text, bytes) << codeset;
        }
    }
}

TEST(IconvGlibc, RandomUnicodeRoundTrip)
{
    // Characters a set lacks become <U+XXXX> text there and come back as themselves.
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint32_t> bmp(0x20, 0xFFFD), astral(0x10000, 0x10FFFF);
    for (const char *codeset : {"ISO-8859-1", "ISO-8859-7", "GB18030"}) {
        Converter from(codeset, kFrom), to(codeset, 0);
        for (int i = 0; i < 200; ++i) {
            std::string text;
            for (int k = rng() % 30; k > 0; --k) {
                uint32_t cp = rng() % 4 == 0 ? astral(rng) : bmp(rng);
                if ((cp >= 0xD800 && cp < 0xE000) || cp == '<')
                    continue;
                text += u8(cp);
            }
            Result local = str(from.conv, text);
            ASSERT_EQ(local.rc, 0) << codeset;
            Result back = str(to.conv, local.text);
            ASSERT_EQ(back.rc, 0) << codeset;
            ASSERT_EQ(back.text, text) << codeset;
        }
    }
}

struct EscapeCase {
    const char *why;
    const char *codeset;
    unsigned options;
    std::string in;
    int rc;
    std::string out;
};

const std::string kEuro = "\xE2\x82\xAC", kGrin = "\xF0\x9F\x98\x80";

const EscapeCase kEscapes[] = {
    {"external escape read back", "ISO-8859-1", 0, "A<U+20AC>B", 0, "A" + kEuro + "B"},
    {"eight digits", "ISO-8859-1", 0, "<U+0001F600>", 0, kGrin},
    {"top bit set", "ISO-8859-1", 0, "<U+80000000>", 0, "\xEF\xBF\xBD"},
    {"lowercase digits are text", "ISO-8859-1", 0, "<U+20ac>", 0, "<U+20ac>"},
    {"three digits are text", "ISO-8859-1", 0, "<U+20A>", 0, "<U+20A>"},
    {"nine digits are text", "ISO-8859-1", 0, "<U+00020AC00>", 0, "<U+00020AC00>"},
    {"no escapes wanted", "ISO-8859-1", CU_ICONV_NO_EXT_ESC, "A<U+20AC>B", 24, ""},
    {"missing character", "ISO-8859-1", kFrom, "A" + kEuro + "B", 0, "A<U+20AC>B"},
    {"beyond UCS-2", "ISO-8859-1", kFrom, kGrin, 0, "<U+1F600>"},
    {"missing character refused", "ISO-8859-1", kFrom | CU_ICONV_NO_EXT_ESC, kEuro, 24, ""},
    {"unassigned byte escaped", "ISO-8859-6", 0, "a\xA1z", 0, "a" + escape(6, "\xA1") + "z"},
    {"its escape restored", "ISO-8859-6", kFrom, "a" + escape(6, "\xA1") + "z", 0, "a\xA1z"},
    {"another set's escape as text", "ISO-8859-6", kFrom, escape(1, "\xA1"), 0,
     "<U+FFFF><U+0011><U+00A1>"},
    {"that text read back as the escape", "ISO-8859-1", 0, "<U+FFFF><U+0011><U+00A1>", 0, escape(1, "\xA1")},
    {"a bad header is no escape", "ISO-8859-1", kFrom, "\xEF\xBF\xBF" + u8(0x10) + "x", 0,
     "<U+FFFD>\x10x"},
    {"marker of UTF-8 text escaped", "UTF-8", 0, "a\xEF\xBF\xBFz", 0, "a" + escape(0, "\xEF\xBF\xBF") + "z"},
    {"each rejected byte escaped alone", "UTF-8", 0, kGrin, 0,
     escape(0, "\xF0") + escape(0, "\x9F") + escape(0, "\x98") + escape(0, "\x80")},
    {"and restored", "UTF-8", kFrom, escape(0, "\xF0") + escape(0, "\x9F\x98\x80"), 0, kGrin},
    {"set without an index", "EUC-JP", 0, "a\xFF" "b", 0, "a\xEF\xBF\xBD" "b"},
    {"GB18030 beyond UCS-2", "GB18030", kFrom, kGrin, 0, "<U+1F600>"},
    {"lone continuation byte", "ISO-8859-1", kFrom, "a\x80z", 0, "a<U+FFFD>z"},
    {"missing continuation byte", "ISO-8859-1", kFrom, "a\xC3z", 0, "a<U+FFFD>z"},
};

TEST(IconvEscapes, Table)
{
    for (const EscapeCase &c : kEscapes) {
        Result r = str(c.codeset, c.options, c.in);
        EXPECT_EQ(r.rc, c.rc) << c.why;
        EXPECT_EQ(r.text, c.out) << c.why;
    }
}

TEST(IconvEnds, TheEndOfAStringIsNoByteOfAnEscape)
{
    // A marker whose header asks for two bytes where only one and the terminating NUL
    // follow: the NUL ends the string, so the marker is no escape.
    const std::string in = "\xEF\xBF\xBF" "b" "\x7F";
    const struct {
        const char *codeset;
        std::string out;
    } cases[] = {
        {"ISO-8859-1", "<U+FFFD>b\x7F"},
        {"ISO-8859-6", "<U+FFFD>b\x7F"}, // the header names this very code set
        {"GB18030", *glibc("UTF-8", "GB18030", "\xEF\xBF\xBD" "b\x7F")},
        {"UTF-8", "\xEF\xBF\xBD" "b\x7F"},
    };
    for (const auto &c : cases) {
        Result r = str(c.codeset, kFrom, in); // str() checks that the text ends in its NUL
        EXPECT_EQ(r.rc, 0) << c.codeset;
        EXPECT_EQ(r.text, c.out) << c.codeset;
    }
}

TEST(IconvEnds, AnUnfinishedCharacterEndsAStringAsItEndsAWord)
{
    // The bytes of an unfinished character read the same whether the string ends after
    // them or a blank follows: the end of a string has no rule of its own.
    const std::string ends[] = {"A\xE2\x82", "A\xC3", "\xF0\x9F\x98", "x\xE2", "\xE2\x82\xAC\xE2"};
    const std::pair<const char *, unsigned> converters[] = {
        {"UTF-8", kFrom}, {"UTF-8", 0}, {"ISO-8859-1", kFrom}, {"ISO-8859-15", kFrom}, {"GB18030", kFrom},
    };
    for (const auto &[codeset, options] : converters) {
        Converter conv(codeset, options);
        ASSERT_EQ(conv.rc, 0);
        for (const std::string &e : ends) {
            Result alone = str(conv.conv, e), before = str(conv.conv, e + " ");
            ASSERT_EQ(alone.rc, 0) << codeset << " " << options;
            ASSERT_EQ(before.rc, 0) << codeset << " " << options;
            EXPECT_EQ(alone.text + " ", before.text) << codeset << " " << options << " " << testing::PrintToString(e);
        }
    }
    // From UTF-8 to itself the unfinished character is U+FFFD, as glibc's own reading
    // replaces it, and the streamed conversion of the same bytes says the same.
    Converter utf8("UTF-8", kFrom);
    EXPECT_EQ(str(utf8.conv, "A\xE2\x82").text, "A\xEF\xBF\xBD");
    EXPECT_EQ(stream(utf8.conv, "A\xE2\x82", 1, 4).text, "A\xEF\xBF\xBD");
}

// Random bytes made mostly of the pieces that meet at the end of a text: parts of UTF-8
// characters, markers and external escapes.
std::string random_text(std::mt19937 &rng)
{
    static const char *const pieces[] = {
        "a", " ", "<", "<U+", "<U+20AC>", "<U+1F600>", ">", "\xEF\xBF\xBF", "\xEF\xBF", "\xEF",
        "\xC3", "\xA9", "\xE2\x82", "\xAC", "\xF0\x9F", "\x98\x80", "\x81", "\x30", "\xFE",
        "\x7F", "\x01", "b", "\xE4\xB8\xAD",
    };
    std::string s;
    for (int k = rng() % 12; k > 0; --k)
        s += pieces[rng() % std::size(pieces)];
    return s;
}

TEST(IconvEnds, StringsAndStreamsAgreeOnRandomTexts)
{
    // Every string converts to a terminated text, and the same bytes streamed in pieces
    // give the same text; where glibc reads the input (and no escape is involved), our
    // text is glibc's.
    GbLocale gb;
    std::mt19937 rng(23);
    for (const char *codeset : {"UTF-8", "ISO-8859-1", "ISO-8859-6", "GB18030"}) {
        for (unsigned options : {0u, kFrom}) {
            Converter conv(codeset, options);
            ASSERT_EQ(conv.rc, 0);
            for (int i = 0; i < 400; ++i) {
                std::string in = random_text(rng);
                Result whole = str(conv.conv, in);
                ASSERT_EQ(whole.rc, 0) << codeset << " " << options << " " << testing::PrintToString(in);
                Result streamed = stream(conv.conv, in, 1 + rng() % 5, 1 + rng() % 9);
                ASSERT_EQ(streamed.rc, 0) << codeset << " " << options << " " << testing::PrintToString(in);
                ASSERT_EQ(streamed.text, whole.text) << codeset << " " << options << " " << testing::PrintToString(in);
                bool escapes = in.find("<U+") != std::string::npos || in.find("\xEF\xBF\xBF") != std::string::npos;
                std::optional<std::string> ref =
                    options ? glibc("UTF-8", codeset, in) : glibc(codeset, "UTF-8", in);
                if (ref && !escapes && (options || glibc("UTF-8", codeset, *ref) == in)) {
                    ASSERT_EQ(whole.text, *ref) << codeset << " " << options << " " << testing::PrintToString(in);
                }
            }
        }
    }
}

TEST(IconvEscapes, LongRunsSplitIntoEscapesOf15)
{
    std::string bytes(20, '\xA1'), escaped;
    for (int i = 0; i < 20; ++i)
        escaped += escape(6, "\xA1");
    Result r = str("ISO-8859-6", 0, bytes);
    EXPECT_EQ(r.text, escaped) << "rejected bytes are escaped one by one";
    // A run of escaped bytes given as one escape of 20 is read as escapes of at most 15.
    Result back = str("ISO-8859-6", kFrom, escape(6, std::string(15, '\xA1')) + escape(6, std::string(5, '\xA1')));
    EXPECT_EQ(back.text, bytes);
}

struct SplitCase {
    const char *why;
    const char *codeset;
    unsigned options;
    std::string in;
};

const SplitCase kSplits[] = {
    {"UTF-8 characters of 2, 3 and 4 bytes", "ISO-8859-1", kFrom, "é" + kEuro + kGrin + "x"},
    {"to the UTF-8 set itself", "UTF-8", kFrom, "aé" + kEuro + "z"},
    {"GB18030 characters of 2 and 4 bytes", "GB18030", 0, *glibc("UTF-8", "GB18030", "中Ä文€z")},
    {"an external escape", "ISO-8859-1", 0, "A<U+20AC>B<U+1F600>"},
    {"a byte escape", "ISO-8859-6", kFrom, "a" + escape(6, "\xA1\xA2") + "z"},
    {"a marker in UTF-8", "UTF-8", 0, "a\xEF\xBF\xBFz"},
};

TEST(IconvStreaming, CutAtEveryPosition)
{
    GbLocale gb;
    for (const SplitCase &c : kSplits) {
        Converter conv(c.codeset, c.options);
        Result whole = str(conv.conv, c.in);
        ASSERT_EQ(whole.rc, 0) << c.why;
        for (size_t chunk = 1; chunk <= c.in.size(); ++chunk) {
            Result r = stream(conv.conv, c.in, chunk, 64);
            EXPECT_EQ(r.rc, 0) << c.why << ", input in pieces of " << chunk;
            EXPECT_EQ(r.text, whole.text) << c.why << ", input in pieces of " << chunk;
        }
        for (size_t room = 1; room <= whole.text.size(); ++room) {
            Result r = stream(conv.conv, c.in, c.in.size(), room);
            EXPECT_EQ(r.rc, 0) << c.why << ", output room " << room;
            EXPECT_EQ(r.text, whole.text) << c.why << ", output room " << room;
        }
    }
}

TEST(IconvStreaming, SplitCharacterWaitsForTheRest)
{
    Converter conv("ISO-8859-1", kFrom);
    char in[] = "\xC3\xA9";
    char out[8];
    char *ip = in, *op = out;
    unsigned il = 1, ol = sizeof out;
    EXPECT_EQ(cu_iconv_buf_1(conv.conv, &ip, &il, &op, &ol), 0);
    EXPECT_EQ(ip, in);
    EXPECT_EQ(il, 1u);
    EXPECT_EQ(op, out);
    il = 2;
    EXPECT_EQ(cu_iconv_buf_1(conv.conv, &ip, &il, &op, &ol), 0);
    EXPECT_EQ(il, 0u);
    ASSERT_EQ(op - out, 1);
    EXPECT_EQ(out[0], '\xE9');
}

TEST(IconvStreaming, ArgumentsAndFailures)
{
    Converter conv("ISO-8859-1", CU_ICONV_NO_EXT_ESC);
    char out[16];
    char *op = out, *null_in = nullptr;
    unsigned il = 3, ol = sizeof out;
    EXPECT_EQ(cu_iconv_buf_1(conv.conv, nullptr, &il, &op, &ol), 0);
    EXPECT_EQ(cu_iconv_buf_1(conv.conv, &null_in, &il, &op, &ol), 0);
    char in[] = "ab<U+20AC>";
    char *ip = in;
    EXPECT_EQ(cu_iconv_buf_1(conv.conv, &ip, nullptr, &op, &ol), 17);
    il = 10;
    EXPECT_EQ(cu_iconv_buf_1(conv.conv, &ip, &il, &op, &ol), 24);
    EXPECT_EQ(ip - in, 2) << "stops at the invalid sequence";
    EXPECT_EQ(op - out, 2);
    // Plain text that does not fit is copied as far as it goes.
    Converter plain("ISO-8859-1", 0);
    char text[] = "abcdef";
    ip = text, op = out, il = 6, ol = 4;
    EXPECT_EQ(cu_iconv_buf_1(plain.conv, &ip, &il, &op, &ol), 20);
    EXPECT_EQ(il, 2u);
    EXPECT_EQ(ol, 0u);
}

TEST(IconvStrings, Buffers)
{
    Converter from("ISO-8859-1", kFrom);
    // Not NUL-terminated at its length.
    char abc[] = "abc";
    unsigned in_len = 3, out_len = 0;
    char *out = nullptr;
    EXPECT_EQ(cu_iconv_str_1(from.conv, 0, abc, &in_len, &out, &out_len), 17);
    EXPECT_EQ(cu_iconv_str_1(from.conv, 0, nullptr, &in_len, &out, &out_len), 17);

    // Needs no conversion: in place it is the input itself, else a copy.
    in_len = 0;
    EXPECT_EQ(cu_iconv_str_1(from.conv, 1, abc, &in_len, &out, &out_len), 0);
    EXPECT_EQ(out, abc);
    EXPECT_EQ(in_len, 4u);
    EXPECT_EQ(out_len, 4u);
    char small[3];
    out = small, out_len = sizeof small, in_len = 0;
    EXPECT_EQ(cu_iconv_str_1(from.conv, 0, abc, &in_len, &out, &out_len), 20);

    // A shorter result in place is copied over the input.
    char e_acute[] = "caf\xC3\xA9";
    out = nullptr, in_len = 0;
    EXPECT_EQ(cu_iconv_str_1(from.conv, 1, e_acute, &in_len, &out, &out_len), 0);
    EXPECT_EQ(out, e_acute);
    EXPECT_EQ(out_len, 5u);
    EXPECT_STREQ(e_acute, "caf\xE9");

    // Three euro signs need 24 bytes from 10: beyond the first size, within the retry.
    std::string euros = kEuro + kEuro + kEuro;
    Result r = str(from.conv, euros);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, "<U+20AC><U+20AC><U+20AC>");
    // In the caller's buffer: exactly enough, then one byte short.
    std::vector<char> in(euros.begin(), euros.end());
    in.push_back('\0');
    char exact[25];
    for (unsigned room : {25u, 24u}) {
        out = exact, out_len = room, in_len = 0;
        int rc = cu_iconv_str_1(from.conv, 0, in.data(), &in_len, &out, &out_len);
        EXPECT_EQ(rc, room == 25 ? 0 : 20) << room;
        if (rc == 0) {
            EXPECT_EQ(out, exact);
            EXPECT_EQ(out_len, 25u);
            EXPECT_STREQ(exact, "<U+20AC><U+20AC><U+20AC>");
        }
    }
}

TEST(IconvStrings, PassThrough)
{
    Converter pass("UTF-8", CU_ICONV_PASS_UTF8 | kFrom);
    ASSERT_EQ(pass.rc, 0);
    char text[] = "\xEF\xBF\xBF<U+20AC>\xFF";
    unsigned in_len = 0, out_len = 0;
    char *out = nullptr;
    EXPECT_EQ(cu_iconv_str_1(pass.conv, 1, text, &in_len, &out, &out_len), 0);
    EXPECT_EQ(out, text);
    EXPECT_EQ(str(pass.conv, text).text, text);
}

TEST(IconvConverters, OpenOptionsAndFields)
{
    cu_iconv_t conv = nullptr;
    EXPECT_EQ(cu_iconv_open_1("ISO-8859-1", 32, &conv), 17);
    EXPECT_EQ(cu_iconv_open_1("ISO-8859-1", CU_ICONV_PASS_UTF8, &conv), 17);
    EXPECT_EQ(cu_iconv_open_1("iso-8859-1", 0, &conv), 0) << "names outside the table still convert";
    EXPECT_EQ(conv->cui_codeset_flags, 0);
    EXPECT_EQ(conv->cui_nominal_multiplier, 8);
    cu_iconv_close_1(conv);
    EXPECT_EQ(cu_iconv_open_1("NO-SUCH-SET", 0, &conv), 18);

    struct {
        const char *name;
        unsigned options;
        unsigned flags, nominal, maximum;
    } fields[] = {
        {"UTF-8", 0, 3, 1, 8},        {"ISO-8859-1", 0, 2, 2, 8},   {"ISO-8859-13", 0, 2, 6, 8},
        {"ISO-8859-7", kFrom, 2, 1, 12}, {"GB18030", 0, 0, 4, 8}, {"GB18030", kFrom, 0, 4, 12},
        {"EUC-JP", kFrom, 0, 12, 12},
    };
    for (const auto &f : fields) {
        ASSERT_EQ(cu_iconv_open_1(f.name, f.options | CU_ICONV_NO_LOCK, &conv), 0) << f.name;
        EXPECT_EQ(conv->cui_serial_p, nullptr);
        EXPECT_EQ(conv->cui_refcnt, 1u);
        EXPECT_EQ(conv->cui_iconv_flags, f.options | CU_ICONV_NO_LOCK);
        EXPECT_EQ(conv->cui_codeset_flags, f.flags) << f.name;
        EXPECT_EQ(conv->cui_nominal_multiplier, f.nominal) << f.name;
        EXPECT_EQ(conv->cui_maximum_multiplier, f.maximum) << f.name;
        cu_iconv_t dup = nullptr;
        cu_iconv_dup_1(conv, &dup);
        EXPECT_EQ(dup, conv);
        EXPECT_EQ(conv->cui_refcnt, 2u);
        cu_iconv_close_1(dup);
        EXPECT_EQ(conv->cui_refcnt, 1u);
        cu_iconv_close_1(conv);
    }
}

TEST(IconvConverters, Counters)
{
    char **names = nullptr;
    zt_uint32_t *values = nullptr;
    unsigned count = 0;
    Converter plain("ISO-8859-1", 0);
    EXPECT_EQ(cu_iconv_get_cntrs_1(plain.conv, &names, &values, &count), 17);

    Converter counted("ISO-8859-1", kFrom | CU_ICONV_COUNTERS);
    EXPECT_EQ(cu_iconv_get_cntrs_1(counted.conv, &names, nullptr, &count), 17);
    str(counted.conv, "plain"); // copied: no conversion counted
    char euro[] = "A\xE2\x82\xAC", room[32];
    char *out = room;
    unsigned in_len = 0, out_len = sizeof room;
    ASSERT_EQ(cu_iconv_str_1(counted.conv, 0, euro, &in_len, &out, &out_len), 0);
    ASSERT_EQ(cu_iconv_get_cntrs_1(counted.conv, &names, &values, &count), 0);
    ASSERT_EQ(count, 37u);
    EXPECT_STREQ(names[0], "CU_CNTR_NDX_C2T");
    EXPECT_STREQ(names[36], "CU_CNTR_NDX_U2C_RESTORE_ESC");
    EXPECT_EQ(values[CU_CNTR_NDX_T2C], 1u);
    EXPECT_EQ(values[CU_CNTR_NDX_C2T], 0u);
    EXPECT_EQ(values[CU_CNTR_NDX_U2C_EXT_ESC_BYTE], 1u);
    cu_iconv_rel_cntrs_1(names, values, count);
}

TEST(IconvConverters, SharedBetweenThreads)
{
    Converter conv("GB18030", 0);
    const std::string local = *glibc("UTF-8", "GB18030", kSamples[6].utf8);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (str(conv.conv, local).text != kSamples[6].utf8 ||
                    stream(conv.conv, local, 3, 5).text != kSamples[6].utf8)
                    ++wrong;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace

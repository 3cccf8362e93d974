// The counted byte strings of the group layer: a length and that many heap bytes (any
// bytes, zero included). Group and member names (grsv_group_names.h), flags and the
// network names of the adapter groups are built on STSuppNames; a group's state value
// (SStateValue, at most 256 bytes) and a provider message (SProviderMessage, at most
// 2048 bytes) keep their limits however they are set, so that no value longer than the
// daemon announces to its clients reaches a notification or a daemon message.
#ifndef GRSV_SUPP_NAMES_H
#define GRSV_SUPP_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include <iosfwd>

#include <grsv_trace.h>
#include <grsv_values.h>

typedef uint32_t NameLen;

class STSuppNames : public GSTopObject {
public:
    // Empty.
    STSuppNames();
    // The first len bytes at bytes (any bytes, zero included); empty for null bytes or 0.
    STSuppNames(const char *bytes, unsigned int len);
    // The whole C string without its zero; empty for null.
    explicit STSuppNames(const char *text);
    STSuppNames(const STSuppNames &other);
    // Assigning a value to itself does nothing.
    STSuppNames &operator=(const STSuppNames &other);
    // The whole C string; empty for null.
    STSuppNames &operator=(const char *text);
    virtual ~STSuppNames();

    // Equal lengths and equal bytes over that length; two empty values are equal.
    Boolean operator==(const STSuppNames &other) const;
    Boolean operator==(const char *text) const;
    Boolean operator!=(const STSuppNames &other) const { return *this == other ? gkFALSE : gkTRUE; }
    Boolean operator!=(const char *text) const { return *this == text ? gkFALSE : gkTRUE; }

    // A new copy of the bytes and a zero byte in *out (null when empty; the caller frees
    // it, delete[]); the length.
    virtual int GetBytes(char **out) const;
    // A new copy of the bytes and a zero byte, null when empty; the caller frees it. (Not
    // const: the value classes' const GetBytes() is a view of the bytes held.)
    virtual char *GetBytes();
    // The length bytes into out (no zero byte); the length.
    virtual int FlattenBytes(char *out) const;
    // The length as an integer of width bytes in host order (4, 2 or 1; 0 writes none),
    // then the bytes; the address after the last byte.
    virtual uint8_t *Flatten(int width, void *where) const;
    virtual int GetSize() const;
    // "SuppName: length: " and the text form.
    virtual void WriteData(TraceStream &ts) const;
    // WriteData at the level, the stream's own level restored after.
    virtual void WriteDataLevel(TraceStream &ts, const TraceLevel &level) const;
    // The text form: " value: \n", the bytes up to the first zero byte with those outside
    // printable ASCII as \xNN, and the end of the line; an empty value ends the line.
    virtual void WriteBytes(TraceStream &ts) const;
    // The hexadecimal form of all bytes, or of the first n: " value:\n", groups of up to
    // four bytes ("0x" and two digits a byte, a blank after each group), the end of the
    // line, then each byte as itself when printable, else ".", and the end of the line.
    virtual void WriteValue(TraceStream &ts) const;
    virtual void WriteValue(TraceStream &ts, int n) const;

    // The bytes up to the first zero byte, escaped as WriteBytes has them, within the
    // current line (what names show inside other lines).
    void WriteText(TraceStream &ts) const;

    String GetStrValue() const { return length > 0 ? String(strValue, static_cast<int>(length)) : String(); }
    // The bytes, followed by a zero byte (never null).
    const char *GetText() const { return strValue != nullptr ? strValue : ""; }

protected:
    // Frees the bytes held; with a source, keeps a fresh copy of len bytes and a zero
    // byte; with a null source (or len 0) leaves the empty value.
    void replace_string(const char *source, unsigned int len);
    NameLen length;
    char *strValue;
};

// The value classes' const GetBytes() is a view of the bytes held, and hides the copying
// forms of STSuppNames on purpose (their callers read the bytes in place).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"

// A group's state value: at most fgMaxLength bytes; a value never set is fgPrimordial.
class SStateValue : public STSuppNames {
public:
    static constexpr NameLen fgMinLength = 1;
    static constexpr NameLen fgMaxLength = 256;
    static constexpr NameLen fgPrimordialLength = 4;
    static const char fgPrimordial[fgPrimordialLength];

    // The primordial value.
    SStateValue();
    // The first min(len, 256) bytes; the primordial value for null bytes or 0.
    SStateValue(const char *bytes, unsigned int len);
    // The carrier of the protocol layer's values and provider messages, which their
    // readers have bounded already (a request against its limit, a daemon message's
    // against its bytes): the bytes as they are, empty for null bytes or len <= 0, the
    // limit 2048 for one longer than 256.
    SStateValue(const uint8_t *bytes, int len);
    // The first min(strlen, 256) bytes; the primordial value for null or "".
    explicit SStateValue(const char *text);
    // The source's limits and bytes; the primordial value for an empty source.
    SStateValue(const SStateValue &other);
    ~SStateValue() override;

    // The source's limits, then its bytes (an empty source gives an empty value).
    virtual SStateValue &operator=(const SStateValue &other);
    // The default limits, then as the C-string constructor.
    virtual SStateValue &operator=(const char *text);
    // The default limits, then the bytes cut to 256 (a longer source is traced).
    virtual SStateValue &operator=(const STSuppNames &other);

    // The bytes held (GetSize() of them), not a copy; the copying forms are STSuppNames's.
    const uint8_t *GetBytes() const { return Bytes(); }
    const uint8_t *Bytes() const { return reinterpret_cast<const uint8_t *>(GetText()); }

    void WriteData(TraceStream &ts) const override;

    NameLen minLength;
    NameLen maxLength;
};

// A provider's broadcast message: at most fgMaxLength bytes.
class SProviderMessage : public STSuppNames {
public:
    static constexpr NameLen fgMaxLength = 2048;
    // The most bytes its trace shows.
    static constexpr NameLen kPrintLength = 256;

    // Empty.
    SProviderMessage();
    // The first min(len, 2048) bytes; empty for null bytes or 0.
    SProviderMessage(const void *bytes, unsigned int len);
    // The first min(strlen, 2048) bytes; empty for null.
    explicit SProviderMessage(const char *text);
    SProviderMessage(const SProviderMessage &other);
    ~SProviderMessage() override;

    virtual SProviderMessage &operator=(const SProviderMessage &other);
    virtual SProviderMessage &operator=(const char *text);
    // The bytes cut to 2048 (a longer source is traced).
    virtual SProviderMessage &operator=(const STSuppNames &other);

    const uint8_t *GetBytes() const { return Bytes(); }
    const uint8_t *Bytes() const { return reinterpret_cast<const uint8_t *>(GetText()); }

    void WriteData(TraceStream &ts) const override;

    NameLen maxLength;
};

#pragma GCC diagnostic pop

// WriteText of a plain counted string (a flag, a reason), so it fits inside a line;
// WriteData of a value.
TraceStream &operator<<(TraceStream &ts, const STSuppNames &n);
TraceStream &operator<<(TraceStream &ts, const SStateValue &v);
TraceStream &operator<<(TraceStream &ts, const SProviderMessage &m);
// These write to the daemon's trace stream (a source position, then WriteData), not to
// os, which they return untouched.
std::ostream &operator<<(std::ostream &os, const STSuppNames &n);
std::ostream &operator<<(std::ostream &os, const SStateValue &v);
std::ostream &operator<<(std::ostream &os, const SProviderMessage &m);

// The n bytes at data with every byte outside printable ASCII (and the backslash) as
// \xNN, so that no name or value a client chose can end a trace line or forge the next.
void WriteEscapedBytes(TraceStream &ts, const void *data, size_t n);

// The counts the object-count display shows.
extern long numberOfSTSuppNamesConstructed;
extern long numberOfSTSuppNamesDestructed;
extern long numberOfStateValuesConstructed;
extern long numberOfStateValuesDestructed;
extern long numberOfProvMsgsConstructed;
extern long numberOfProvMsgsDestructed;

#endif

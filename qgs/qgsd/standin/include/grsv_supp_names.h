// The counted byte string of the group layer (a stand-in of the member and value
// classes, with their interface): a length and that many heap bytes, followed by a zero
// byte the length does not count. Group and member names (grsv_group_names.h), flags
// and the network names of the adapter groups are built on it.
#ifndef GRSV_SUPP_NAMES_H
#define GRSV_SUPP_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include <grsv_trace.h>
#include <grsv_values.h>

typedef uint32_t NameLen;

class STSuppNames : public GSTopObject {
public:
    // Empty.
    STSuppNames();
    // The first len bytes at bytes (any bytes, zero included); empty for null bytes.
    STSuppNames(const char *bytes, int len);
    // The whole C string; empty for null.
    explicit STSuppNames(const char *text);
    STSuppNames(const STSuppNames &other);
    // A null source empties; assigning a name to itself does nothing.
    STSuppNames &operator=(const STSuppNames &other);
    // The whole C string; empty for null.
    STSuppNames &operator=(const char *text);
    virtual ~STSuppNames();

    // Equal lengths and equal bytes over that length.
    Boolean operator==(const STSuppNames &other) const;
    Boolean operator==(const char *text) const;
    Boolean operator!=(const STSuppNames &other) const { return *this == other ? gkFALSE : gkTRUE; }
    Boolean operator!=(const char *text) const { return *this == text ? gkFALSE : gkTRUE; }

    // A new copy of the bytes and their zero byte in *out (the caller frees it, delete[]);
    // the length.
    virtual int GetBytes(char **out) const;
    // A new copy of the bytes and their zero byte; the caller frees it (delete[]).
    virtual char *GetBytes() const;
    // The length bytes into out (no zero byte); the length.
    virtual int FlattenBytes(char *out) const;
    // The length as an integer of width bytes (4, 2, 1; 0 writes none), then the bytes;
    // the address after the last byte.
    virtual uint8_t *Flatten(int width, void *where) const;
    virtual int GetSize() const;
    virtual void WriteData(TraceStream &ts) const;
    virtual void WriteDataLevel(TraceStream &ts, const TraceLevel &level) const;
    // The bytes as they are (what the plain stream operator writes).
    virtual void WriteBytes(TraceStream &ts) const;
    // At most limit bytes (0: all), unprintable ones as \xNN.
    virtual void WriteValue(TraceStream &ts) const;
    virtual void WriteValue(TraceStream &ts, int limit) const;

    String GetStrValue() const { return String(strValue, static_cast<int>(length)); }
    // The bytes, followed by their zero byte (never null).
    const char *GetText() const { return strValue; }

protected:
    // Frees the bytes held; with a source, keeps a fresh copy of len bytes and a zero
    // byte; with a null source (or a negative len) leaves an empty string.
    void replace_string(const char *source, int len);

    NameLen length;
    char *strValue;
};

// The bytes as they are.
TraceStream &operator<<(TraceStream &ts, const STSuppNames &n);

// The n bytes at data with every byte outside printable ASCII (and the backslash) as
// \xNN, so that no name or value a client chose can end a trace line or forge the next.
void WriteEscapedBytes(TraceStream &ts, const void *data, size_t n);

#endif

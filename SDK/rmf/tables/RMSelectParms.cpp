// Selection parameters: the markers of a selection string the framework writes itself
// ("Name == $S") replaced by the text of their arguments. A string argument is quoted
// with its '"' and '\' escaped, so a value holding a quote is compared as a value and
// never read as selection syntax. A client's own selection string is never expanded.
#include <RMTables.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <RMExceptions.h>

#include "rmf_tables_internal.h"

namespace kestiv_rmf {

// Appends lenSrc bytes and a terminator, growing the buffer as needed; index never counts the
// terminator. With index 1000, lenSrc 30 and room 0 the need is 1031, so a buffer of 1024 doubles
// to 2048.
void allocBuffer(bufInfo *b, const char *src, int lenSrc, int room)
{
    long need = static_cast<long>(b->index) + lenSrc + room + 1;
    if (need > b->lenBuffer) {
        long size = b->lenBuffer > 0 ? b->lenBuffer : 1024;
        while (size < need)
            size *= 2;
        if (size > 0x7fffffffL)
            throw RMOperError(__func__, __LINE__, RMF_FILE, "realloc", 0);
        // The result is kept apart from pBuffer because a failed realloc leaves the old block
        // allocated, and the owner must still be able to free it.
        char *p = static_cast<char *>(realloc(b->pBuffer, static_cast<size_t>(size)));
        if (!p)
            throw RMOperError(__func__, __LINE__, RMF_FILE, "realloc", 0);
        b->pBuffer = p;
        b->lenBuffer = static_cast<zt_int32_t>(size);
    }
    if (lenSrc > 0) {
        memcpy(b->pBuffer + b->index, src, static_cast<size_t>(lenSrc));
        b->index += lenSrc;
    }
    b->pBuffer[b->index] = '\0';
}

namespace {

void append(bufInfo *b, const char *text, size_t length)
{
    // Keeps the cast to int below from overflowing.
    if (length > 0x3fffffff)
        throw RMOperError("expandSelectParms", __LINE__, RMF_FILE, "realloc", 0);
    allocBuffer(b, text, static_cast<int>(length), 0);
}

template <class... A> void appendf(bufInfo *b, const char *format, A... args)
{
    char piece[96];
    int n = snprintf(piece, sizeof piece, format, args...);
    append(b, piece, n > 0 ? static_cast<size_t>(n) : 0);
}

} // namespace

// Without a marker, expanded is the caller's own string; otherwise it is a malloc'd text the
// caller has to free, so callers must compare the two pointers. Arguments are taken from args in
// the order of the markers.
void expandSelectParms(const char *string, va_list *args, char **expanded)
{
    *expanded = const_cast<char *>(string);
    if (!string)
        return;
    bufInfo b{nullptr, 0, 0};
    // If an append throws, expanded still holds the original string, so the partial buffer is
    // freed. On success the two pointers are equal and the buffer is kept.
    auto release = rmfi::finally([&] {
        if (*expanded != b.pBuffer)
            free(b.pBuffer);
    });
    const char *copied = string; // start of the text not yet copied
    bool any = false;
    for (const char *p = string; *p;) {
        if (*p != '$') {
            ++p;
            continue;
        }
        // The second character is read only if the first is not the terminator, so a trailing "$"
        // does not lead past the end.
        char c = p[1], d = c ? p[2] : '\0';
        int width = 0; // of the marker; 0: no marker here
        if (c == 'B' || c == 'D' || c == 'F' || c == 'I' || c == 'L' || c == 'S')
            width = 2;
        else if ((c == 'R' && d == 'H') || (c == 'U' && (d == 'I' || d == 'L')))
            width = 3;
        if (width == 0) {
            // Skipping two characters means "$$S" is no marker: the second "$" is consumed with
            // the first, and the text stays "$$S".
            p += c ? 2 : 1; // "$" and the next character stay as written
            continue;
        }
        any = true;
        append(&b, copied, static_cast<size_t>(p - copied));
        switch (c) {
        case 'B': {
            // Bytes 1f and 02 give "0x1f02" in quotes; a null or empty binary gives "0x".
            const zt_binary_t *bin = va_arg(*args, const zt_binary_t *);
            append(&b, "\"0x", 3);
            for (zt_uint32_t i = 0; bin && i < bin->length; ++i)
                appendf(&b, "%02x", static_cast<unsigned int>(bin->data[i]));
            append(&b, "\"", 1);
            break;
        }
        case 'D':
        case 'F':
            appendf(&b, "%f", va_arg(*args, double));
            break;
        case 'I':
            appendf(&b, "%d", va_arg(*args, int));
            break;
        case 'L':
            appendf(&b, "%lld", va_arg(*args, long long));
            break;
        case 'R': {
            const zt_resource_handle_t *h = va_arg(*args, const zt_resource_handle_t *);
            // A null handle is written as one of all zeros. The low half of the header comes
            // first: 0x00020001 is written as 0x0001 0x0002.
            zt_resource_handle_t none{};
            if (!h)
                h = &none;
            appendf(&b, "\"0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x\"", h->header & 0xffffu,
                    h->header >> 16, h->id.id1, h->id.id2, h->id.id3, h->id.id4);
            break;
        }
        case 'S': {
            const char *text = va_arg(*args, const char *);
            append(&b, "\"", 1);
            // The value a"b is written as "a\"b". A null argument gives the same "" as an empty
            // string.
            for (const char *t = text ? text : ""; *t; ++t) {
                if (*t == '"' || *t == '\\')
                    append(&b, "\\", 1);
                append(&b, t, 1);
            }
            append(&b, "\"", 1);
            break;
        }
        case 'U':
            if (d == 'I')
                appendf(&b, "0x%08x", va_arg(*args, unsigned int));
            else
                appendf(&b, "0x%016llx", va_arg(*args, unsigned long long));
            break;
        }
        p += width;
        copied = p;
    }
    if (!any)
        return;
    // The text after the last marker is still missing and is added before the buffer is handed
    // over.
    append(&b, copied, strlen(copied));
    *expanded = b.pBuffer;
}

} // namespace kestiv_rmf

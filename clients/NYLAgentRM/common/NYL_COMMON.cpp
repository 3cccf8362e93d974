// The marshalled form of structured data and its signature: two passes over the
// elements (sizes, then bytes) so the form is allocated exactly once; the signature is
// the message security library's, over that form.
#include "NYL_COMMON.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tr_trace.h>

// Turns a list of typed elements into one contiguous run of bytes and has the message security
// library sign or check that run. Signing and verifying both go through marshalSD, so they agree
// only when given the same elements in the same order. The remaining helpers move data between
// security buffers, binary records and hexadecimal text, and keep singly linked lists of strings.
// Results are allocated with the C allocator and passed to the caller, except in binary2sec, which
// lends a pointer. Two static trace settings are shared by the member functions here and gate
// their trace output.
bool NYL_COMMON::TRACE_ENABLED = false;
// While this is empty or null, trace writes nothing even with TRACE_ENABLED set; both must be set
// before records appear.
const char *NYL_COMMON::TRACE_COMP_ID = "";

namespace {

// The default stands for ZT_UINT64 alone: marshalSD asks only for elements that contribution
// accepted and that are neither strings nor binary, which leaves the four number types.
const char *type_name(zt_data_type_t t)
{
    switch (t) {
    case ZT_INT32: return "ZT_INT32";
    case ZT_UINT32: return "ZT_UINT32";
    case ZT_INT64: return "ZT_INT64";
    default: return "ZT_UINT64";
    }
}

// A number's decimal text into scratch (50 bytes); its length, or -1 for a type that
// is not a number.
int number_text(const zt_structured_data_element_t &e, char *scratch)
{
    switch (e.data_type) {
    case ZT_INT32: return snprintf(scratch, 50, "%i", e.value.val_int32);
    case ZT_UINT32: return snprintf(scratch, 50, "%u", e.value.val_uint32);
    case ZT_INT64: return snprintf(scratch, 50, "%lli", static_cast<long long>(e.value.val_int64));
    case ZT_UINT64: return snprintf(scratch, 50, "%llu", static_cast<unsigned long long>(e.value.val_uint64));
    default: return -1;
    }
}

// One element's contribution: its bytes and their count (null, 0 for none).
const void *contribution(const zt_structured_data_element_t &e, char *scratch, size_t *n)
{
    *n = 0;
    // Strings and binary data are returned in place, not copied, so the caller's elements must
    // stay unchanged between the sizing and the copying pass. The terminating null of a string is
    // not counted.
    if (e.data_type == ZT_CHAR_PTR) {
        if (e.value.ptr_char == nullptr)
            return nullptr;
        *n = strlen(e.value.ptr_char);
        return e.value.ptr_char;
    }
    if (e.data_type == ZT_BINARY_PTR) {
        if (e.value.ptr_binary == nullptr)
            return nullptr;
        *n = e.value.ptr_binary->length;
        return e.value.ptr_binary->data;
    }
    // A number's bytes live in scratch, so they last only until the next call that uses the same
    // scratch. The longest 64-bit text has 20 characters, well within 50 bytes.
    const int len = number_text(e, scratch);
    if (len < 0)
        return nullptr;
    *n = static_cast<size_t>(len);
    return scratch;
}

} // namespace

// Takes printf-style arguments and hands them on as a va_list. Callers evaluate the arguments even
// when tracing is off, so these should have no side effects.
void NYL_COMMON::trace(const char *format, ...)
{
    if (!NYL_COMMON::TRACE_ENABLED || NYL_COMMON::TRACE_COMP_ID == nullptr || NYL_COMMON::TRACE_COMP_ID[0] == '\0')
        return;
    va_list args;
    va_start(args, format);
    tr_record_vprintf_1(NYL_COMMON::TRACE_COMP_ID, format, args);
    va_end(args);
}

// Joins the elements' bytes with no separator, type mark or length: ZT_INT32 -5 followed by the
// string "ab" gives the 4 bytes "-5ab". Null pointers and types that are neither text, binary nor
// number are skipped. Returns 0, 1 for bad arguments, 3 when nothing remains to marshal, or 4 when
// the form is too large or cannot be allocated. On failure out is left untouched; on success the
// caller owns out->value and releases it with free.
int NYL_COMMON::marshalSD(const zt_structured_data_element_t *elements, int count, sec_buffer_t out)
{
    trace("marshalSD() called, count == %d", count);
    if (elements == nullptr || count < 1 || out == nullptr) {
        trace("Data was NULL or count < 1, returning 1");
        return 1;
    }
    char scratch[50];
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        const zt_structured_data_element_t &e = elements[i];
        size_t n;
        const void *p = contribution(e, scratch, &n);
        if (p == nullptr)
            continue;
        if (e.data_type == ZT_CHAR_PTR)
            trace("adding %d to size for Char type [%s]", static_cast<int>(n), e.value.ptr_char);
        else if (e.data_type == ZT_BINARY_PTR)
            trace("adding %d to size for Binary type", static_cast<int>(n));
        else
            trace("adding %d to size for ZT_INT32 type [%s]", static_cast<int>(n), scratch);
        // Must count exactly what the second pass copies, since the buffer is allocated from this
        // sum and memcpy is not checked against it.
        total += n;
    }
    // The security buffer's length is a 32-bit signed number.
    if (total > 0x7fffffff) {
        trace("unable to allocate buffer for munged data");
        return 4;
    }
    // Catches lists whose elements are all skipped or empty, so calloc is not asked for zero
    // bytes.
    if (total == 0) {
        trace("Size was zero, returning 3");
        return 3;
    }
    char *form = static_cast<char *>(calloc(1, total));
    if (form == nullptr) {
        trace("unable to allocate buffer for munged data");
        return 4;
    }
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const zt_structured_data_element_t &e = elements[i];
        size_t n;
        const void *p = contribution(e, scratch, &n);
        // A present but empty string or binary element reaches here with n 0 and adds nothing,
        // just as in the first pass.
        if (p == nullptr || n == 0)
            continue;
        if (e.data_type == ZT_BINARY_PTR)
            trace("Copying %d bytes of binary data", static_cast<int>(n));
        else if (e.data_type == ZT_CHAR_PTR)
            trace("Copying %d bytes of string [%s]", static_cast<int>(n), e.value.ptr_char);
        else
            trace("Copying %d bytes of string [%s], was originally a %s", static_cast<int>(n), scratch,
                  type_name(e.data_type));
        memcpy(form + at, p, n);
        at += n;
    }
    out->length = static_cast<zt_int32_t>(total);
    out->value = form;
    return 0;
}

// Negates marshalling failures, giving -1, -3 or -4, while a failure of the security library comes
// back as its own code.
int NYL_COMMON::signSD(const zt_structured_data_element_t *elements, int count, sec_buffer_t key,
                       sec_buffer_t signature)
{
    trace("NYL_COMMON::signSD() called, count == %d", count);
    sec_buffer_desc form = {0, nullptr};
    const int m = marshalSD(elements, count, &form);
    if (m != 0)
        return -m;
    trace("signing marshaled data buffer");
    const int r = sec_prepare_message(key, SEC_F_INTEGRITY, &form, signature);
    trace("freeing marshalled data buffer");
    // The form is needed only during the library call, so it is released before the result is
    // examined, on success and failure alike.
    free(form.value);
    if (r == 0) {
        trace("NYL_COMMON::signSD() returning 0");
        return 0;
    }
    trace("sec_prepare_message() call failed with error code == %d, returning that", r);
    return r;
}

// Rebuilds the form from the elements and checks the signature against it. Marshalling failures
// keep their positive codes 1, 3 and 4, unlike in signSD, and a failure reported by the library
// becomes 5.
int NYL_COMMON::verifySD(const zt_structured_data_element_t *elements, int count, sec_buffer_t key,
                         sec_buffer_t signature)
{
    sec_buffer_desc form = {0, nullptr};
    const int m = marshalSD(elements, count, &form);
    if (m != 0)
        return m;
    const int r = sec_process_message(key, SEC_F_INTEGRITY, &form, signature);
    free(form.value);
    return r == 0 ? 0 : 5;
}

// Copies the buffer into a single block, header and data together, so one free releases it. A null
// buffer or a length of zero or less gives a valid record of length 0; when allocation fails,
// binary is null.
int NYL_COMMON::sec2binary(sec_buffer_t buffer, zt_binary_t *&binary)
{
    trace("NYL_COMMON::sec2binary() called");
    const size_t n = buffer != nullptr && buffer->length > 0 ? static_cast<size_t>(buffer->length) : 0;
    binary = static_cast<zt_binary_t *>(malloc(sizeof(zt_binary_t) + n));
    if (binary == nullptr) {
        trace("NYL_COMMON::sec2binary() allocation error, returing 1");
        return 1;
    }
    binary->length = static_cast<zt_uint32_t>(n);
    if (n > 0)
        memcpy(binary->data, buffer->value, n);
    trace("NYL_COMMON::sec2binary() returing 0");
    return 0;
}

// Lends the record's data without copying: the buffer is valid only while binary lives, and its
// value must not be freed on its own. A null record empties the buffer.
void NYL_COMMON::binary2sec(zt_binary_t *binary, sec_buffer_t buffer)
{
    if (buffer == nullptr)
        return;
    buffer->length = binary != nullptr ? static_cast<zt_int32_t>(binary->length) : 0;
    buffer->value = binary != nullptr ? binary->data : nullptr;
}

// Writes two lowercase digits per byte, high half first: the bytes 0x0a 0xf3 become "0af3". The
// caller frees the text; a null key or n below 1 gives null.
char *NYL_COMMON::SecBufferConvert::convertKeyToASCII(const unsigned char *key, int n)
{
    trace("NYL_COMMON::SecBufferConvert::convertKeyToASCII(key,%d) called", n);
    if (key == nullptr || n < 1)
        return nullptr;
    char *text = static_cast<char *>(malloc(2 * static_cast<size_t>(n) + 1));
    if (text == nullptr)
        return nullptr;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < n; ++i) {
        text[2 * i] = digits[key[i] >> 4];
        text[2 * i + 1] = digits[key[i] & 0xf];
    }
    text[2 * n] = '\0';
    return text;
}

unsigned char *NYL_COMMON::SecBufferConvert::convertASCIIToKey(const char *text)
{
    if (text == nullptr)
        return nullptr;
    const size_t len = strlen(text);
    trace("NYL_COMMON::SecBufferConvert::convertASCIIToKey() converting %zu characters", len);
    // At least one byte is requested, because malloc(0) may return null and empty text would then
    // look like a failed allocation.
    unsigned char *key = static_cast<unsigned char *>(malloc(len > 0 ? len : 1));
    if (key == nullptr)
        return nullptr;
    size_t out = 0;
    for (size_t i = 0; i < len; i += 2) {
        // With an odd number of digits the last one forms a byte by itself: "4f2" gives 0x4f,
        // 0x02. The number of bytes written is half the text's length, rounded up.
        char pair[3] = {text[i], i + 1 < len ? text[i + 1] : '\0', '\0'};
        key[out++] = static_cast<unsigned char>(strtoul(pair, nullptr, 16));
    }
    return key;
}

strent *createstrent(const char *text)
{
    if (text == nullptr)
        return nullptr;
    strent *e = static_cast<strent *>(malloc(sizeof(strent)));
    if (e == nullptr)
        return nullptr;
    // The element holds its own copy of the text, so callers may release theirs, as parsestr does
    // with each piece.
    e->str = strdup(text);
    e->next = nullptr;
    if (e->str == nullptr) {
        free(e);
        return nullptr;
    }
    return e;
}

// Walks to the tail and links the element there, so the list must already have a head. The element
// then belongs to the list and is released by freestrlst; linking one that is already in the list
// would close a loop.
void addstrtolst(strlst list, strent *element)
{
    if (list == nullptr)
        return;
    while (list->next != nullptr)
        list = list->next;
    list->next = element;
}

// Keeps empty pieces except after a final delimiter: with ',' the text "a,,b" gives "a", "", "b",
// while "a," gives just "a". Null or empty text gives a null list.
strlst parsestr(const char *text, char delimiter)
{
    if (text == nullptr || *text == '\0')
        return nullptr;
    strlst head = nullptr;
    strent *tail = nullptr;
    const char *at = text;
    while (*at != '\0') {
        const char *d = strchr(at, delimiter);
        const size_t n = d != nullptr ? static_cast<size_t>(d - at) : strlen(at);
        char *piece = strndup(at, n);
        strent *e = piece != nullptr ? createstrent(piece) : nullptr;
        free(piece);
        if (e == nullptr)
            return head;
        if (tail == nullptr)
            head = e;
        else
            tail->next = e;
        tail = e;
        if (d == nullptr)
            break;
        at = d + 1;
    }
    return head;
}

void freestrlst(strlst list)
{
    while (list != nullptr) {
        // The link is read before the element is freed, since it cannot be read afterwards.
        strent *next = list->next;
        free(list->str);
        free(list);
        list = next;
    }
}

int checkstrinlist(const char *text, strlst list)
{
    if (text == nullptr)
        return 0;
    for (; list != nullptr; list = list->next)
        if (list->str != nullptr && strcmp(list->str, text) == 0)
            return 1;
    return 0;
}

// Returns 1 when the text was added, 0 when an equal one, letter case included, is already there,
// and -1 on a null argument or failed allocation. A new list has to be started with createstrent,
// as a null list cannot receive its first element here.
int addstrifuniqtolist(const char *text, strlst list)
{
    if (list == nullptr || text == nullptr)
        return -1;
    if (checkstrinlist(text, list))
        return 0;
    strent *e = createstrent(text);
    if (e == nullptr)
        return -1;
    addstrtolst(list, e);
    return 1;
}

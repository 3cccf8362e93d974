// Signed structured data: a list of structured-data elements is turned into one byte
// string (the marshalled form) that the managed-node agent and the management-domain
// server both build byte for byte and sign or check with their shared key; with the
// conversions between security buffers and binary values, between bytes and hexadecimal
// text, and the string lists of resource class names.
//
// Marshalled form: the elements' contributions in array order, nothing between them (no
// tags, lengths, separators or terminator): ZT_INT32 "%i", ZT_UINT32 "%u", ZT_INT64
// "%lli", ZT_UINT64 "%llu" as decimal text; ZT_CHAR_PTR the text's bytes before its NUL;
// ZT_BINARY_PTR the data bytes; every other type nothing. So ("ab","c") and ("a","bc")
// marshal, and sign, alike: the receiver checks the signature over its own elements.
//
// Every function reports by its result, never throws, keeps no state but the two trace
// settings and may be called from any thread.
#pragma once

#include <stddef.h>

#include <zt.h>
#include <ztsec.h>

class NYL_COMMON {
public:
    // When true, each step writes a trace record to component TRACE_COMP_ID. Set once
    // (the agent sets true and "_CSD") before threads use the functions.
    static bool TRACE_ENABLED;
    static const char *TRACE_COMP_ID;
    // One record of that component while TRACE_ENABLED (the agent's firmware layer
    // traces through it too). Never given key text.
    static void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

    // out receives a new marshalled form (freed with free) and its length. 0 done; 1 a
    // null array or count below 1; 3 the form would be empty; 4 no memory. out is
    // untouched on failure.
    static int marshalSD(const zt_structured_data_element_t *elements, int count, sec_buffer_t out);
    // signature receives sec_prepare_message's 24-byte signature of the marshalled form
    // under key (released with sec_release_buffer). 0 done; -1, -3, -4 marshalling
    // failed with 1, 3, 4; otherwise sec_prepare_message's result.
    static int signSD(const zt_structured_data_element_t *elements, int count, sec_buffer_t key,
                      sec_buffer_t signature);
    // 0 when signature is what signSD makes of these elements under key; 1, 3, 4 when
    // marshalling fails so; 5 when the signature is refused.
    static int verifySD(const zt_structured_data_element_t *elements, int count, sec_buffer_t key,
                        sec_buffer_t signature);
    // binary receives a new binary value (freed with free) holding a copy of the
    // buffer's bytes: 0; or 1 and null when memory cannot be had.
    static int sec2binary(sec_buffer_t buffer, zt_binary_t *&binary);
    // Points buffer at the binary value's bytes (no copy: valid as long as the value).
    static void binary2sec(zt_binary_t *binary, sec_buffer_t buffer);

    // Bytes to hexadecimal text and back. Neither text is ever traced: it may be a key.
    class SecBufferConvert {
    public:
        // A new text (freed with free) of two lower-case digits per byte; null for n < 1
        // or no memory.
        char *convertKeyToASCII(const unsigned char *key, int n);
        // New bytes (freed with free), one per pair of characters (an odd last one
        // alone), each read as hexadecimal up to its first non-digit (none: 0); upper
        // and lower case accepted. The count is half the text's length, rounded up.
        // Null for a null text or no memory.
        unsigned char *convertASCIIToKey(const char *text);
    };

    // Host names and addresses (routeaddr). A result list is an array of one ZT_CHAR_PTR
    // value whose text lies in the same allocation: released with one free.
    //
    // The local address this host would use as the source towards target (a dotted IPv4
    // address, else a name resolved by the cluster utility library), in dotted form or,
    // with flag bit 0, as its host name. 0; 1 flags above 15; 2 the target (or, with bit
    // 0, the local address) does not resolve; 3 no host and no error code; 4 no socket;
    // 5 connect failed; 6 the local address could not be read; 7 no memory.
    static int fetchConnectivityNames(const char *target, zt_array_t **list, zt_uint64_t flags);
    // The local host name resolved to its primary name. 0; 666 flag bit 1 set; 1 the host
    // name could not be read; 2 it does not resolve; 3 no memory.
    static int fetchLocalHostPrimaryHostnames(zt_array_t **list, zt_uint64_t flags);
    // The name of a dotted address: a new string (freed with free), or into the buffer
    // (at most size - 1 characters and a NUL). 0, or 1 when the address has no name.
    static int ip2hostname(const char *dotted, char **name);
    static int ip2hostname(const char *dotted, char *buffer, size_t size);
    // The first address of a name in dotted form: a new string, or into the buffer
    // (bounded as above). Always 0; a name that does not resolve leaves the output as it
    // was.
    static int hostname2ip(const char *name, char **dotted);
    static int hostname2ip(const char *name, char *buffer, size_t size);
    // 1 when every element of a is an element of b (isElementOf), else 0.
    static int areEqual(const zt_array_t *a, const zt_array_t *b, zt_uint64_t type,
                        zt_uint64_t flags);
    // 1 when value equals an element of the array by the type's low word: ZT_INT32 and
    // ZT_UINT32 as 32 bits, ZT_FLOAT32 and ZT_FLOAT64 as numbers (a NaN equals nothing),
    // ZT_CHAR_PTR without regard to case unless flag bit 2 (value 4) is set, any other
    // type the whole 64-bit value; else 0 (also for a null array).
    static int isElementOf(zt_value_t value, const zt_array_t *array, zt_uint64_t type,
                           zt_uint64_t flags);
};

// A singly linked list of texts, each owned by its element.
struct strent {
    char *str;
    strent *next;
};
typedef strent *strlst;

// The pieces of text between delimiters: "A,,B" gives A, "", B; "A," gives A alone; a
// text without the delimiter one piece. Null for a null or empty text. Freed with
// freestrlst; on running out of memory the list built so far.
strlst parsestr(const char *text, char delimiter);
// Frees every element and its text; null accepted.
void freestrlst(strlst list);
// 1 when an element's text equals text exactly, else 0 (also for a null list or text).
int checkstrinlist(const char *text, strlst list);
// A new element holding a copy of text; null for a null text or no memory.
strent *createstrent(const char *text);
// Appends element at the list's end; with a null list nothing happens.
void addstrtolst(strlst list, strent *element);
// -1 for a null list or no memory; 0 when text is already listed; 1 after appending a
// copy of it.
int addstrifuniqtolist(const char *text, strlst list);

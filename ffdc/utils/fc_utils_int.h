// Internal routines of the failure data utilities, shared by libfaildata and the
// commands that compile the utilities in; not installed. White-box tests reach them
// through the static faildata_utils library.
#ifndef FC_UTILS_INT_H
#define FC_UTILS_INT_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>

#include <fc_utils.h>

#include "fc_filelock.h"

// Traces one line for `routine` when tracing is on (debug_active == 1).
void fc_trace(int debug_active, const char *debug_file, const char *routine,
              const char *fmt, ...) __attribute__((format(printf, 4, 5)));

// Traces "Returning NAME(code) to caller" for a status code and returns it.
int fc_trace_ret(int debug_active, const char *debug_file, const char *routine, int rc);

// ---- Debug file ------------------------------------------------------------------

#define FC_DEBUG_CTRL_LEN 36  // the control line at offset 0
#define FC_DEBUG_ENTRY_MAX 1024
#define FC_DEBUG_MSG_MAX 255  // characters of an entry's message
#define FC_DEBUG_LINE_MAX 72  // characters of one message line
#define FC_DEBUG_SIZE 16384
#define FC_DEBUG_MIN_SIZE 8192

// Writes the 36-byte control line (and a NUL) into out; values that need more than
// five digits are held at 99999 so the line keeps its width.
void fc_format_ctrl_line(char out[FC_DEBUG_CTRL_LEN + 1], long next, long wraps, long size);

// Assembles one debug entry (mark, time, routine, process, thread, message lines) into
// output_buffer (FC_DEBUG_ENTRY_MAX bytes); returns its length without the NUL.
int fc_format_debug_info(char *output_buffer, const char *routine, const char *fmt,
                         va_list ap);

// Parses a control line: 0 with the three values, or FFDC_FILE_CORRUPT.
int fc_get_file_ctrl_info(const char *buf, size_t len, long *record_pos, long *wrapped,
                          long *end_pos);

// Appends an assembled entry to the open, locked debug file positioned at 0.
int fc_record_debug_info(int fildes, const char *entry, size_t len);

// Zeroes the remnant of an older entry that follows the end marker at `pos`.
int fc_clear_record_remnant(int fildes, off_t pos, off_t end);

// ---- Files -----------------------------------------------------------------------

// True for a non-null, non-empty text.
inline bool fc_has_text(const char *s) { return s != nullptr && s[0] != '\0'; }
// The last path component of name.
const char *fc_last_component(const char *name);
// Writes all len bytes, retrying interrupted and partial writes; false on failure.
bool fc_write_all(int fildes, const void *buf, size_t len);
// Reads up to len bytes, retrying interrupted and partial reads; the bytes read (fewer
// at the end of the file), or -1.
ssize_t fc_read_full(int fildes, void *buf, size_t len);

// Zero-fills `count` bytes at the current position; *written receives the bytes that
// reached the file. Returns 0 or an errno value.
int fc_zero_fill(int fildes, off_t count, off_t *written);

// The directory part of a name ("." without a slash, "/" for a name in the root).
void fc_dir_part(const char *name, char *dir, size_t dir_size);

// The size rule of fc_determine_max_fsize on figures of a file system: 0 with
// *file_size, or FFDC_NO_SPACE.
int fc_size_choice(uint64_t blocks, uint64_t bavail, uint64_t bsize, int requested_size,
                   int min_size, int *file_size);

// True when at least 5 percent of the file system stays available.
bool fc_space_left(uint64_t blocks, uint64_t bavail);

// Writes the head of a new reserved file: handed the descriptor, positioned at 0 of
// the zero-filled file, and the file's size; false when the head could not be written.
using fc_head_writer = std::function<bool(int fildes, int size)>;

// fc_allocate_file with another head than the debug file's control line. The file is
// built under no name (or a temporary one) in the directory of filename, which is
// reached without following a symbolic link, and linked into place only when it is
// whole, so no other process ever sees it half made. Results as fc_allocate_file;
// FFDC_NO_CREATE also for a symbolic link in the directory's path.
int fc_reserve_file(int debug_active, const char *debug_file, const char *filename,
                    int requested_size, int min_size, const fc_head_writer &head,
                    int *actual_size);

// ---- Identifier fields -------------------------------------------------------------

// The value of one base-64 digit, or -1 for a character outside the alphabet.
int fc_b64_digit(char c);
// True when the first n characters are all digits of the alphabet.
bool fc_b64_valid(const char *s, size_t n);
// The value of the first n (at most 10) digits of s, all of the alphabet, read least
// significant first.
uint64_t fc_b64_value(const char *s, size_t n);
// Writes value as `width` digits, least significant first, padded with "." (no NUL).
void fc_b64_field(uint64_t value, char *out, int width);

int fc_get_base_64_hdr(int debug_active, const char *debug_file, int version_id,
                       int location_mask, char *hdr64rep);
int fc_conv_base_64_hdr(int debug_active, const char *debug_file, const char *hdr64rep,
                        int *version_id, int *location_mask);
int fc_get_base_64_time(int debug_active, const char *debug_file, char *tod64rep,
                        time_t *seconds);
int fc_conv_base_64_time(int debug_active, const char *debug_file, const char *tod64rep,
                         struct timeval *tbuf);
int fc_get_base_64_inode(int debug_active, const char *debug_file, const char *filename,
                         char *inode64rep);
int fc_conv_base_64_inode(int debug_active, const char *debug_file, const char *directory,
                          const char *inode64rep, char *filename_list, int filelist_limit);
int fc_get_base_64_templ(int debug_active, const char *debug_file, uint32_t template_id,
                         char *templ64rep);
int fc_conv_base_64_templ(int debug_active, const char *debug_file, const char *templ64rep,
                          uint32_t *template_id);
int fc_get_base_64_selector(int debug_active, const char *debug_file, int facility,
                            int priority, char *sel64rep);
int fc_conv_base_64_selector(int debug_active, const char *debug_file, const char *sel64rep,
                             int *facility, int *priority);

// 0 for dotted IPv4 text (decimal digits and exactly three "."), else 1.
int fc_is_addr_ipv6_type(int debug_active, const char *debug_file, const char *addr);

// Encodes 4 (IPv4) or 16 address bytes as the 24-character field and a NUL.
void fc_encode_ipaddr(const unsigned char *bytes, int ipv6, char out[FC_ADDR_FIELD_LEN + 1]);

#endif

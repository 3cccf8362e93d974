// Java strings and C text, both ways, for the two native libraries. The C side is UTF-8
// made from the string's UTF-16 form (not the JVM's modified UTF-8, in which an embedded
// zero or a character beyond the BMP would reach the library wrong); back to Java it
// goes through NewString. Unpaired surrogates and bytes that are no UTF-8 become U+FFFD.
#ifndef RZ_TEXT_H
#define RZ_TEXT_H

#include <jni.h>
#include <stddef.h>

namespace rz {

// The UTF-8 form of a Java string in a new malloc'd block (NUL-terminated; an embedded
// U+0000 ends the C string there, as C text must); *out null for a null string. False
// with OutOfMemoryError (or the JVM's exception) pending.
bool utf8_dup(JNIEnv *env, jstring s, char **out);

// A Java string of C text (null for a null pointer); null with an exception pending when
// it cannot be made.
jstring java_string(JNIEnv *env, const char *text);

// The same for `len` bytes that may hold zeros (each a U+0000).
jstring java_string_n(JNIEnv *env, const char *text, size_t len);

} // namespace rz

#endif // RZ_TEXT_H

package com.qor.kestiv.util;

/** The native utilities of libutiljava: matching, the locale, error details and resource
 * handles and identifiers. A handle is an int[5] (header, id1 to id4), an identifier an
 * int[4]. */
public class UtilApi {
    static {
        System.loadLibrary("utiljava");
    }

    /** 0 when the extended regular expression matches the text, 1 when not, regcomp's
     * code when the pattern does not compile. */
    public static native int JNImatch(String text, String pattern);

    /** setlocale(LC_ALL, locale): the locale now in effect, null when unknown; null asks. */
    public static native String JNIsetLocale(String locale);

    /** The details of the error object that McEDiz carries. */
    public static native CuErrorData JNIgetErrorData(long error);

    /** Releases the error object that McEDiz carries. */
    public static native void JNIfreeErrorData(long error);

    public static native boolean JNIcuRsrcsAreSame(int[] handle1, int[] handle2);

    public static native long JNIcuGetRsrcId(int[] handle);

    public static native int[] JNIcuGetRsrcIdExt(int[] handle);

    public static native int JNIGetRsrcClassId(int[] handle);

    public static native String JNIRsrcIdToString(int[] id);

    public static native int[] JNIRsrcIdFromString(String text);

    public static native void JNIFreeCPointer(long pointer);

    public static native void JNIcleanup();
}

import com.qor.kestiv.dizjni.McAttribute;
import com.qor.kestiv.util.ZtDataType;
import com.qor.kestiv.util.ZtStructuredData;

/** The natives of libzt_jnitest, over librezazid's converters (its own copy of them). */
final class JniTest {
    static {
        System.loadLibrary("zt_jnitest");
    }

    /** The C form of a value, described ("type=N ..."); a null value leaves it untouched. */
    static native String cForm(ZtDataType v);

    static native ZtDataType roundTrip(ZtDataType v);

    static native String cStructuredData(ZtDataType[] elements);

    static native ZtStructuredData structuredDataRoundTrip(ZtDataType[] elements);

    static native String cAttributes(McAttribute[] attrs);

    static native McAttribute[] attributesRoundTrip(McAttribute[] attrs);

    static native String cStrings(String[] strings);

    static native String cHandle(int[] words);

    /** A C record made by hand in libzt_jnitest, converted. */
    static native Object fromC(String which);

    static native String callbackWithoutRegistration();

    /** A class ("class") or method ("method") that cannot be found: {what was printed, the exception}. */
    static native Object[] lookupFailure(String what);

    /** {stored of 101, whether the 101st was, removed by a cleanup of a session with two, left}. */
    static native int[] registrationRules();

    /** The native heap in use (mallinfo2's uordblks). */
    static native long heapInUse();
}

import com.qor.kestiv.util.UtilApi;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;

/** libutiljava's UtilApi natives: matching against Debian's grep -E as the reference,
 * the process locale, resource identifiers' text form and the handle utilities by the
 * header word's documented bits. */
public class JavaUtilTest {
    static final Check c = new Check();

    /** grep -E -q's exit status for one line of text (0 match, 1 none, 2 a bad pattern). */
    static int grep(String text, String pattern) throws Exception {
        Process p = new ProcessBuilder("grep", "-E", "-q", "--", pattern).redirectErrorStream(true).start();
        try (OutputStream in = p.getOutputStream()) {
            in.write((text + "\n").getBytes(StandardCharsets.UTF_8));
        } catch (java.io.IOException e) {
            // grep -q may end before it has read the line
        }
        p.getInputStream().readAllBytes();
        return p.waitFor();
    }

    public static void main(String[] args) throws Exception {
        String[][] pairs = {
            {"abc", "b"},               // unanchored: a part of the text
            {"abc", "^b"},
            {"abc", "a.c$"},
            {"abc", "^abcd"},
            {"aXbXc", "(X.){2}"},
            {"", "^$"},
            {"x", "^$"},
            {"hello world", "o w"},
            {"foo", "fo{3}"},
            {"fooo", "^fo{3}$"},
            {"a+b", "a\\+b"},
            {"aab", "a+b"},
            {"tab\there", "[[:space:]]"},
            {"Cluster01", "^[A-Z][a-z]+[0-9]{2}$"},
            {"red|green", "green|blue"},
            {"\u00e9", "^.$"},          // one character in a UTF-8 locale, two bytes in C: as grep sees it
            {"x", "["},                 // patterns that do not compile
            {"x", "a{2,1}"},
            {"x", "("},
        };
        for (String[] p : pairs) {
            int want = grep(p[0], p[1]);
            int got = UtilApi.JNImatch(p[0], p[1]);
            if (want == 2)
                c.that("JNImatch of a pattern grep refuses: " + Check.show(p[1]), got > 1, "got " + got);
            else
                c.eq("JNImatch(" + Check.show(p[0]) + ", " + Check.show(p[1]) + ") as grep -E -q", want, got);
        }
        c.eq("JNImatch of a null text", 1, UtilApi.JNImatch(null, "x"));
        c.eq("JNImatch of a null pattern", 1, UtilApi.JNImatch("x", null));

        // The locale: a null name asks, an unknown one changes nothing.
        c.eq("JNIsetLocale(\"C\")", "C", UtilApi.JNIsetLocale("C"));
        c.eq("JNIsetLocale(null) after C", "C", UtilApi.JNIsetLocale(null));
        c.eq("JNIsetLocale(\"C.UTF-8\")", "C.UTF-8", UtilApi.JNIsetLocale("C.UTF-8"));
        c.eq("JNIsetLocale(null) after C.UTF-8", "C.UTF-8", UtilApi.JNIsetLocale(null));
        c.eq("JNIsetLocale of an unknown name", null, UtilApi.JNIsetLocale("xx_XX.no-such-code-set"));
        c.eq("JNIsetLocale(null) after the unknown name", "C.UTF-8", UtilApi.JNIsetLocale(null));

        // Identifiers to text and back; two texts worked out by hand (base 64, digits
        // "0-9A-Za-z~_", 22 of them).
        int[][] ids = {{0, 0, 0, 0}, {1, 2, 3, 4}, {-1, -1, -1, -1}, {0x80000000, 0, 0, 1}, {0x12345678, -2, 7, 0}};
        for (int[] id : ids) {
            String text = UtilApi.JNIRsrcIdToString(id);
            c.eq("the text of " + Check.show(id) + " has 22 digits", 22, text.length());
            c.eq("identifier " + Check.show(id) + " back from " + text, id, UtilApi.JNIRsrcIdFromString(text));
        }
        c.eq("the text of {0,0,0,1}", "0000000000000000000001", UtilApi.JNIRsrcIdToString(new int[] {0, 0, 0, 1}));
        c.eq("the text of {0,0,0,64}", "0000000000000000000010", UtilApi.JNIRsrcIdToString(new int[] {0, 0, 0, 64}));
        c.eq("the text of {0,0,0,63}", "000000000000000000000_", UtilApi.JNIRsrcIdToString(new int[] {0, 0, 0, 63}));
        c.eq("a null text reads as every digit 0", new int[] {0, 0, 0, 0}, UtilApi.JNIRsrcIdFromString(null));

        // The handle utilities, by the header's bits: class id 0-12, node id 13, fixed 14,
        // location 16-31.
        Object[][] classIds = {
            {0xffff6001, 1}, {0xffff7fff, 0x1fff}, {0x0000e005, 5}, {0x00012000, 0}, {0x2005, 5},
        };
        for (Object[] row : classIds)
            c.eq(String.format("class id of header 0x%08x", (Integer) row[0]), row[1],
                 UtilApi.JNIGetRsrcClassId(new int[] {(Integer) row[0], 1, 2, 3, 4}));
        c.eq("class id of a one-word handle", 5, UtilApi.JNIGetRsrcClassId(new int[] {0x2005}));
        Object[][] same = {
            {new int[] {0xffff6001, 1, 2, 3, 4}, new int[] {0xffff6001, 1, 2, 3, 4}, true},
            {new int[] {0xffff6001, 1, 2, 3, 4}, new int[] {0xffff6001, 1, 2, 3, 5}, false},
            {new int[] {0x00016001, 1, 2, 3, 4}, new int[] {0xffff6001, 1, 2, 3, 4}, true},  // node id: location aside
            {new int[] {0x00014001, 0, 0, 3, 4}, new int[] {0xffff4001, 0, 0, 3, 4}, false}, // fixed, no node id
            {new int[] {0xffff6001, 1, 2, 3, 4}, new int[] {0xffff6002, 1, 2, 3, 4}, false}, // another class
        };
        for (Object[] row : same)
            c.eq("JNIcuRsrcsAreSame(" + Check.show(row[0]) + ", " + Check.show(row[1]) + ")", row[2],
                 UtilApi.JNIcuRsrcsAreSame((int[]) row[0], (int[]) row[1]));
        c.eq("JNIcuGetRsrcId: id1 * 2^32 + id2", 0x0000000100000002L,
             UtilApi.JNIcuGetRsrcId(new int[] {0xffff6001, 1, 2, 3, 4}));
        c.eq("JNIcuGetRsrcId of a two-word handle", 7L << 32, UtilApi.JNIcuGetRsrcId(new int[] {0, 7}));
        c.eq("JNIcuGetRsrcIdExt", new int[] {1, -2, 3, 4}, UtilApi.JNIcuGetRsrcIdExt(new int[] {0xffff6001, 1, -2, 3, 4}));
        c.eq("JNIgetErrorData of no error object", null, UtilApi.JNIgetErrorData(0));
        UtilApi.JNIFreeCPointer(0);
        UtilApi.JNIcleanup();
        System.exit(c.end());
    }
}

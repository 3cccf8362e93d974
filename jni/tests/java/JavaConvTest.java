import com.qor.kestiv.dizjni.*;
import com.qor.kestiv.util.*;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;

/** librezazid's conversions through libzt_jnitest: Java values into their C forms (the
 * bytes each holds, written out by hand here) and back, C records made by hand into their
 * Java objects, and the registration list's rules. */
public class JavaConvTest {
    static final Check c = new Check();

    /** A value class that claims a type code it is not. */
    static final class Claims extends ZtDataType {
        Claims(int type) {
            super(type);
        }
    }

    static String hex(String s) {
        StringBuilder b = new StringBuilder();
        for (byte x : s.getBytes(StandardCharsets.UTF_8))
            b.append(String.format("%02x", x & 0xff));
        return b.toString();
    }

    static ZtSbsField field(int len, int type, int sn, byte[] data) {
        return new ZtSbsField(len, type, sn, data);
    }

    public static void main(String[] args) {
        final String odd = "a\u0000b\uD83D\uDE00"; // an embedded zero and a character beyond the BMP
        final ZtRsrcHandle handle = new ZtRsrcHandle(0xffff6001, 1, 2, 3, 4);
        final ZtStructuredByteString sbs = new ZtStructuredByteString(new ZtSbsField[] {
            field(3, 2, 1, "abc".getBytes(StandardCharsets.US_ASCII)), field(4, 3, 2, new byte[] {1, 2, 3, 4})});

        // Java to C: each value, the C form it must take (computed by hand; UTF-8 from
        // the JDK's own encoder where it is standard UTF-8), and what it comes back as
        // where that is not the value itself (a null pointer comes back as no object).
        Object[][] toC = {
            {new ZtNone(), "type=1 none=0"},
            {new ZtInt32(-5), "type=2 i32=-5"},
            {new ZtUint32(-1), "type=3 u32=4294967295"},
            {new ZtInt64(Long.MIN_VALUE), "type=4 i64=-9223372036854775808"},
            {new ZtUint64(-1), "type=5 u64=18446744073709551615"},
            {new ZtFloat32(1.5f), "type=6 f32=1.5"},
            {new ZtFloat64(0.1), "type=7 f64=0.10000000000000001"},
            {new ZtString("abc"), "type=8 str=616263"},
            {new ZtString("\u00e9\u4e2d"), "type=8 str=" + hex("\u00e9\u4e2d")},
            {new ZtString("\uD83D\uDE00"), "type=8 str=f09f9880"}, // one 4-byte character, not two halves
            {new ZtString(odd), "type=8 str=61c08062f09f9880"},   // U+0000 as C0 80: C text ends at a zero
            {new ZtString("\uD800x"), "type=8 str=eda08078"},     // a lone surrogate as its 3 bytes
            {new ZtString(null), "type=8 null", "null"},
            {new ZtBinary(new byte[] {0, (byte) 255, 7}), "type=9 bin=3:00ff07"},
            {new ZtBinary(new byte[0]), "type=9 bin=0:"},
            {new ZtBinary(null), "type=9 null", "null"},
            {handle, "type=10 hnd=ffff6001,00000001,00000002,00000003,00000004"},
            {new ZtStructuredData(new ZtDataType[] {new ZtInt32(1), new ZtString("x")}),
             "type=11 sd[2]{type=2 i32=1;type=8 str=78}"},
            {new ZtStructuredData(new ZtDataType[0]), "type=11 sd[0]{}"},
            {sbs, "type=12 sbs=15:030002016162630400030201020304"},
            {new ZtStructuredByteString(new ZtSbsField[0]), "type=12 sbs=0:"},
            {new ZtInt32Array(new int[] {1, -2}), "type=13 arr[2]{type=2 i32=1;type=2 i32=-2}"},
            {new ZtUint32Array(new int[] {-1}), "type=14 arr[1]{type=3 u32=4294967295}"},
            {new ZtInt64Array(new long[] {-3}), "type=15 arr[1]{type=4 i64=-3}"},
            {new ZtUint64Array(new long[] {-1}), "type=16 arr[1]{type=5 u64=18446744073709551615}"},
            {new ZtFloat32Array(new float[] {0.5f}), "type=17 arr[1]{type=6 f32=0.5}"},
            {new ZtFloat64Array(new double[] {-2.25}), "type=18 arr[1]{type=7 f64=-2.25}"},
            {new ZtInt32Array(null), "type=13 null", "null"},
            {new ZtArray(19, new ZtDataType[] {new ZtString("a"), new ZtString(null), null}),
             "type=19 arr[3]{type=8 str=61;type=8 null;type=8 null}", "ZtArray/19:[ZtString/8:\"a\", null, null]"},
            {new ZtArray(20, new ZtDataType[] {new ZtBinary(new byte[] {1})}), "type=20 arr[1]{type=9 bin=1:01}"},
            {new ZtArray(21, new ZtDataType[] {handle}),
             "type=21 arr[1]{type=10 hnd=ffff6001,00000001,00000002,00000003,00000004}"},
            {new ZtArray(22, new ZtDataType[] {new ZtStructuredData(new ZtDataType[] {new ZtInt32(3)})}),
             "type=22 arr[1]{type=11 sd[1]{type=2 i32=3}}"},
            {null, "untouched=1"},
        };
        for (Object[] row : toC) {
            ZtDataType v = (ZtDataType) row[0];
            c.eq("C form of " + Values.of(v), row[1], c.run("cForm " + Values.of(v), () -> JniTest.cForm(v)));
            if (v != null)
                c.eq("round trip of " + Values.of(v), row.length > 2 ? row[2] : Values.of(v),
                     Values.of((ZtDataType) c.run("roundTrip", () -> JniTest.roundTrip(v))));
        }

        // Values no C form can be made of: each a CuException with the conversion's refusal text.
        Object[][] refused = {
            {"type code 23", new Claims(23)},
            {"type code 0", new Claims(0)},
            {"an int32 code on another class", new Claims(2)},
            {"a string array holding an int32", new ZtArray(19, new ZtDataType[] {new ZtInt32(5)})},
            {"an array of code 2", new ZtArray(2, new ZtDataType[0])},
            {"a field of 5 bytes holding 3", new ZtStructuredByteString(new ZtSbsField[] {
                field(5, 2, 1, "abc".getBytes(StandardCharsets.US_ASCII))})},
            {"a field beyond 16 bits", new ZtStructuredByteString(new ZtSbsField[] {field(40000, 3, 1, new byte[40000])})},
            {"structured data with a bad element", new ZtStructuredData(new ZtDataType[] {new Claims(23)})},
        };
        for (Object[] row : refused)
            c.raises("refused: " + row[0], CuException.class, "Error creating zt_data_type",
                     () -> JniTest.cForm((ZtDataType) row[1]));

        // C to Java: records made by hand in C.
        c.eq("ZT_UINT32 with every bit set", -1, ((ZtUint32) JniTest.fromC("uint32-max")).getJniData());
        c.eq("ZT_UINT32 with every bit set, unsigned", 4294967295L, ((ZtUint32) JniTest.fromC("uint32-max")).getData());
        c.eq("ZT_UINT64 with every bit set", -1L, ((ZtUint64) JniTest.fromC("uint64-max")).getJniData());
        for (String t : new String[] {"type23", "type0"})
            c.raises("C type code " + t, CuException.class, "Error creating ZtDataType", () -> JniTest.fromC(t));
        c.eq("a null ZT_CHAR_PTR", null, c.run("char-null", () -> JniTest.fromC("char-null")));
        c.eq("structured data of no elements, as a value", "ZtStructuredData/11:[]",
             Values.of((ZtDataType) JniTest.fromC("sd-empty")));
        c.eq("structured data of no elements, directly", null, JniTest.fromC("sd-empty-direct"));
        c.eq("a structured byte string", Values.of(sbs), Values.of((ZtDataType) JniTest.fromC("sbs")));
        c.raises("a field running past the record", CuException.class, "Error creating ZtDataType",
                 () -> JniTest.fromC("sbs-past-end"));
        c.raises("a field of negative length", CuException.class, "Error creating ZtDataType",
                 () -> JniTest.fromC("sbs-negative"));
        c.eq("a ZT_UINT32_ARRAY", "ZtUint32Array/14:[-1, 7]", Values.of((ZtDataType) JniTest.fromC("uint32-array")));

        McErrNum e = (McErrNum) JniTest.fromC("errnum-noargs");
        c.eq("an error without arguments: its number", 5, e.errorNumber);
        c.eq("an error without arguments: its texts", "ffdc msg", e.ffdcId + " " + e.message);
        c.eq("an error without arguments: a null argument array", null, e.arguments);
        e = (McErrNum) JniTest.fromC("errnum-args");
        c.eq("the arguments' count", 9, e.arguments.length);
        c.eq("null identifier and message", "null null", e.ffdcId + " " + e.message);
        Object[][] argRows = {
            {0, Integer.valueOf(-7)},
            {1, Long.valueOf(-1)},
            {2, BigInteger.ONE},
            {2, BigInteger.valueOf(Long.MIN_VALUE)},
            {3, Double.valueOf(2.5)},
            {5, "s\u00e9"},
            {5, null},
        };
        for (int i = 0; i < argRows.length; ++i) {
            c.eq("argument " + i + ": type", argRows[i][0], e.arguments[i].type);
            c.eq("argument " + i + ": value", argRows[i][1], e.arguments[i].value);
        }
        c.eq("a pointer argument", 0x123456789abcL, ((ZtPointer) e.arguments[7].value).pointer);
        c.that("a reserved argument gives a CuException", e.arguments[8].type == 4
                   && e.arguments[8].value instanceof CuException, e.arguments[8].value);

        McEnumResourcesRsp en = (McEnumResourcesRsp) JniTest.fromC("enum-0");
        c.eq("an enumerate of no handles: the array", null, en.handles);
        c.eq("an enumerate of no handles: the class", "TestClass", en.className);
        McQdefPAttrRsp pa = (McQdefPAttrRsp) JniTest.fromC("pattr-varieties");
        c.eq("varieties {1,3} and {5,9}", new int[] {1, 3, 5, 9}, pa.varieties);
        c.eq("the default value", "ZtInt32/2:4", Values.of(pa.defaultValue));
        c.eq("group id, then attribute id", "6 2", pa.groupId + " " + pa.attributeId);
        McQdefRsrcClassRsp rc = (McQdefRsrcClassRsp) JniTest.fromC("class-no-mgrs");
        c.eq("a class without managers", null, rc.managers);
        c.eq("the class's counts", "1 3", rc.classId + " " + rc.pAttrCount);
        c.eq("an element index of 65537", 1, ((McQdefSdRsp) JniTest.fromC("sd-index-65537")).elements[0].index);
        McValidValue vv = ((McQdefValidValsRsp) JniTest.fromC("vv-sd")).values[0];
        c.eq("valid value of structured data: the element's type", "ZtInt64/4:1 ZtInt64/4:9",
             Values.of(vv.low) + " " + Values.of(vv.high));
        vv = ((McQdefValidValsRsp) JniTest.fromC("vv-int32-array")).values[0];
        c.eq("valid value of an int32 array: int32 bounds", "ZtInt32/2:1 ZtInt32/2:9",
             Values.of(vv.low) + " " + Values.of(vv.high));
        vv = ((McQdefValidValsRsp) JniTest.fromC("vv-binary")).values[0];
        c.eq("valid value of a binary: no bounds", "null null range", Values.of(vv.low) + " " + Values.of(vv.high)
             + " " + vv.label);
        McEvent ev = (McEvent) JniTest.fromC("event");
        c.eq("an event's fields", "4 7 999999 n1 1", ev.flags + " " + ev.seconds + " " + ev.microseconds + " "
             + ev.nodeName + " " + ev.attributeCount);
        c.eq("an event's handle", new ZtRsrcHandle(0xffff6001, 1, 2, 3, 4), ev.handle);
        c.eq("an event's attribute", "Status 0 ZtInt32/2:3",
             ev.attributes[0].getName() + " " + ev.attributes[0].getId() + " " + Values.of(ev.attributes[0].getValue()));
        McSetRsp set = (McSetRsp) JniTest.fromC("set-errors");
        c.eq("an attribute not set", "Value 28 bad value",
             set.errors[0].name + " " + set.errors[0].error.errorNumber + " " + set.errors[0].error.message);
        McActionRsp act = (McActionRsp) JniTest.fromC("action-data");
        c.eq("action results, one of them null", "[ZtStructuredData/11:[ZtInt32/2:7], null]",
             Values.list(act.data));

        // Attribute arrays.
        c.eq("an attribute without a name gets the C name \" \"", "count=1 ptr=set [20|3|type=2 i32=1]",
             JniTest.cAttributes(new McAttribute[] {new McAttribute(null, 3, new ZtInt32(1))}));
        c.eq("a null attribute array", "count=0 ptr=null", JniTest.cAttributes(null));
        c.eq("an attribute without a value", "count=1 ptr=set [56|0|type=0 unknown=0]",
             JniTest.cAttributes(new McAttribute[] {new McAttribute("V", null)}));
        c.raises("an attribute of type code 99", CuException.class, "Error creating zt_data_type",
                 () -> JniTest.cAttributes(new McAttribute[] {new McAttribute("x", 0, null) {
                     @Override
                     public int getType() {
                         return 99;
                     }
                 }}));
        c.raises("an attribute whose type is not its value's", CuException.class, "Error creating zt_data_type",
                 () -> JniTest.cAttributes(new McAttribute[] {new McAttribute("x", 0, new ZtInt32(5)) {
                     @Override
                     public int getType() {
                         return 8;
                     }
                 }}));
        McAttribute[] back = JniTest.attributesRoundTrip(new McAttribute[] {
            new McAttribute("Name", 1, new ZtString(odd)), new McAttribute("Nodes", 2, new ZtUint64Array(new long[] {7}))});
        c.eq("attributes round trip", "Name 1 ZtString/8:" + Check.show(odd) + " Nodes 2 ZtUint64Array/16:[7]",
             back[0].getName() + " " + back[0].getId() + " " + Values.of(back[0].getValue()) + " "
             + back[1].getName() + " " + back[1].getId() + " " + Values.of(back[1].getValue()));

        // String lists, handles, structured data.
        c.eq("a string list with a null", "count=3 61 null c3a9", JniTest.cStrings(new String[] {"a", null, "\u00e9"}));
        c.eq("a null string list", "count=0", JniTest.cStrings(null));
        Object[][] handles = {
            {new int[] {1, 2, 3}, "00000001,00000002,00000003,00000000,00000000"},
            {new int[] {1, 2, 3, 4, 5, 6, 7}, "00000001,00000002,00000003,00000004,00000005"},
            {new int[0], "00000000,00000000,00000000,00000000,00000000"},
            {null, "00000000,00000000,00000000,00000000,00000000"},
        };
        for (Object[] row : handles)
            c.eq("a handle of " + Check.show(row[0]), row[1], JniTest.cHandle((int[]) row[0]));
        c.eq("null structured data", "type=11 null", JniTest.cStructuredData(null));
        c.eq("structured data of no elements through createZtStructuredData", null,
             JniTest.structuredDataRoundTrip(new ZtDataType[0]));
        c.eq("structured data round trip", "ZtStructuredData/11:[ZtString/8:\"x\", ZtInt32/2:2]",
             Values.of(JniTest.structuredDataRoundTrip(new ZtDataType[] {new ZtString("x"), new ZtInt32(2)})));

        // A class or method that cannot be found: the report on standard output, the
        // CuException thrown.
        Object[] lf = JniTest.lookupFailure("class");
        String printed = (String) lf[0];
        c.that("a missing class is reported", printed.startsWith(
                   "JNI NULL class error occured in function lookupTest\nThe class name was   com/qor/kestiv/util/NoSuchClass\n")
                   && printed.contains("JNIEnv variable = 0x") && printed.contains("\nthread = "), printed);
        c.that("... and thrown as CuException", lf[1] instanceof CuException
                   && "JNI null class error occurred".equals(((CuException) lf[1]).getMessage()), lf[1]);
        lf = JniTest.lookupFailure("method");
        printed = (String) lf[0];
        c.that("a missing method is reported", printed.startsWith(
                   "JNI NULL method id error in function lookupTest\nThe class name, method name and signature was:\n"
                   + " com/qor/kestiv/util/ZtInt32  noSuchMethod  ()V\n"), printed);
        c.that("... and thrown as CuException without a message", lf[1] instanceof CuException
                   && ((CuException) lf[1]).getMessage() == null, lf[1]);

        // The registration list.
        c.eq("a response callback on a thread without a registration",
             "Cannot find the java environment variable\n", JniTest.callbackWithoutRegistration());
        c.eq("registrations: 100 of 101 stored, a session's two removed, the other's left",
             new int[] {100, 0, 2, 1}, JniTest.registrationRules());

        System.exit(c.end());
    }
}

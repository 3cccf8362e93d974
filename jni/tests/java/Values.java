import com.qor.kestiv.util.*;
import java.util.Arrays;

/** A value object spelled out (class, type code, data), so that two values compare by
 * what they hold. */
final class Values {
    static String of(ZtDataType v) {
        if (v == null)
            return "null";
        String head = v.getClass().getSimpleName() + "/" + v.getType() + ":";
        if (v instanceof ZtNone)
            return head;
        if (v instanceof ZtInt32)
            return head + ((ZtInt32) v).getData();
        if (v instanceof ZtUint32)
            return head + ((ZtUint32) v).getJniData();
        if (v instanceof ZtInt64)
            return head + ((ZtInt64) v).getData();
        if (v instanceof ZtUint64)
            return head + ((ZtUint64) v).getJniData();
        if (v instanceof ZtFloat32)
            return head + ((ZtFloat32) v).getData();
        if (v instanceof ZtFloat64)
            return head + ((ZtFloat64) v).getData();
        if (v instanceof ZtString)
            return head + Check.show(((ZtString) v).getData());
        if (v instanceof ZtBinary)
            return head + Arrays.toString(((ZtBinary) v).getData());
        if (v instanceof ZtRsrcHandle)
            return head + v;
        if (v instanceof ZtStructuredData)
            return head + list(((ZtStructuredData) v).getData());
        if (v instanceof ZtArray)
            return head + list(((ZtArray) v).getData());
        if (v instanceof ZtInt32Array)
            return head + Arrays.toString(((ZtInt32Array) v).getJniData());
        if (v instanceof ZtUint32Array)
            return head + Arrays.toString(((ZtUint32Array) v).getJniData());
        if (v instanceof ZtInt64Array)
            return head + Arrays.toString(((ZtInt64Array) v).getJniData());
        if (v instanceof ZtUint64Array)
            return head + Arrays.toString(((ZtUint64Array) v).getJniData());
        if (v instanceof ZtFloat32Array)
            return head + Arrays.toString(((ZtFloat32Array) v).getJniData());
        if (v instanceof ZtFloat64Array)
            return head + Arrays.toString(((ZtFloat64Array) v).getJniData());
        if (v instanceof ZtStructuredByteString) {
            ZtStructuredByteString s = (ZtStructuredByteString) v;
            StringBuilder b = new StringBuilder(head + s.getTotalFieldLength());
            for (int i = 0; i < s.getArrayLength(); ++i)
                b.append("{").append(s.getFieldLength(i)).append(",").append(s.getFieldDataType(i)).append(",")
                        .append(s.getFieldSerialNumber(i)).append(",").append(Arrays.toString(s.getData(i)))
                        .append("}");
            return b.toString();
        }
        return head + "?";
    }

    static String list(ZtDataType[] a) {
        if (a == null)
            return "null";
        StringBuilder b = new StringBuilder("[");
        for (int i = 0; i < a.length; ++i)
            b.append(i == 0 ? "" : ", ").append(of(a[i]));
        return b.append("]").toString();
    }
}

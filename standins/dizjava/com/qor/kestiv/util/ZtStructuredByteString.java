package com.qor.kestiv.util;

/** A structured byte string: fields of 4 header bytes (length, data type, serial number)
 * and their bytes. */
public class ZtStructuredByteString extends ZtDataType {
    private final ZtSbsField[] fields;

    public ZtStructuredByteString(ZtSbsField[] fields) {
        super(12);
        this.fields = fields == null ? new ZtSbsField[0] : fields;
    }

    /** The number of fields. */
    public int getArrayLength() {
        return fields.length;
    }

    /** The bytes the fields take in the C form: 4 header bytes and the data of each. */
    public int getTotalFieldLength() {
        int n = 0;
        for (ZtSbsField f : fields)
            n += 4 + f.length;
        return n;
    }

    public int getFieldLength(int i) {
        return fields[i].length;
    }

    public int getFieldDataType(int i) {
        return fields[i].dataType;
    }

    public int getFieldSerialNumber(int i) {
        return fields[i].serialNumber;
    }

    public byte[] getData(int i) {
        return fields[i].data;
    }
}

package com.qor.kestiv.util;

/** A resource handle: the header word, then the four words of the resource identifier. */
public class ZtRsrcHandle extends ZtDataType {
    private final int[] words;

    public ZtRsrcHandle(int header, int id1, int id2, int id3, int id4) {
        super(10);
        words = new int[] {header, id1, id2, id3, id4};
    }

    /** A copy of the five words, header first. */
    public int[] getData() {
        return words.clone();
    }

    @Override
    public boolean equals(Object o) {
        return o instanceof ZtRsrcHandle && java.util.Arrays.equals(words, ((ZtRsrcHandle) o).words);
    }

    @Override
    public int hashCode() {
        return java.util.Arrays.hashCode(words);
    }

    /** The words as 0x-prefixed hexadecimal numbers separated by blanks. */
    @Override
    public String toString() {
        return String.format("0x%08x 0x%08x 0x%08x 0x%08x 0x%08x", words[0], words[1], words[2], words[3], words[4]);
    }
}

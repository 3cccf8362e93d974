import java.util.Arrays;
import java.util.Objects;

/** The tally of a test program: each check prints its failure with what was wanted, and
 * end() prints "N passed, N failed" and gives the exit status. */
final class Check {
    interface Body {
        Object run() throws Throwable;
    }

    private int passed, failed;

    boolean that(String what, boolean ok, Object detail) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            System.out.println("FAIL " + what + ": " + detail);
        }
        return ok;
    }

    boolean eq(String what, Object want, Object got) {
        return that(what, deepEquals(want, got), "want " + show(want) + ", got " + show(got));
    }

    /** The body throws an exception of the class whose message starts with `message`
     * (null: any message); the exception, or null. */
    <T extends Throwable> T raises(String what, Class<T> cls, String message, Body body) {
        try {
            Object r = body.run();
            that(what, false, "no " + cls.getSimpleName() + ", returned " + show(r));
        } catch (Throwable t) {
            if (!cls.isInstance(t)) {
                that(what, false, "want " + cls.getSimpleName() + ", got " + t);
                return null;
            }
            if (message != null && (t.getMessage() == null || !t.getMessage().startsWith(message))) {
                that(what, false, "message " + show(t.getMessage()) + ", want " + show(message));
                return null;
            }
            that(what, true, null);
            return cls.cast(t);
        }
        return null;
    }

    /** The body's result, a failure counted when it throws. */
    Object run(String what, Body body) {
        try {
            return body.run();
        } catch (Throwable t) {
            that(what, false, "threw " + t);
            return null;
        }
    }

    int end() {
        System.out.println(passed + " passed, " + failed + " failed");
        return failed == 0 && passed > 0 ? 0 : 1;
    }

    static boolean deepEquals(Object a, Object b) {
        return Objects.deepEquals(a, b);
    }

    static String show(Object o) {
        if (o == null)
            return "null";
        if (o instanceof String)
            return "\"" + escape((String) o) + "\"";
        if (o instanceof Object[])
            return Arrays.deepToString((Object[]) o);
        if (o instanceof int[])
            return Arrays.toString((int[]) o);
        if (o instanceof long[])
            return Arrays.toString((long[]) o);
        if (o instanceof byte[])
            return Arrays.toString((byte[]) o);
        return o.toString();
    }

    static String escape(String s) {
        StringBuilder b = new StringBuilder();
        for (char c : s.toCharArray())
            b.append(c >= 0x20 && c < 0x7f ? String.valueOf(c) : String.format("\\u%04x", (int) c));
        return b.toString();
    }
}

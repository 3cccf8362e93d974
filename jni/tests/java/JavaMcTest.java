import com.qor.kestiv.dizjni.*;
import com.qor.kestiv.util.*;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.util.*;
import java.util.concurrent.*;

/** librezazid against a real DIZ daemon: resmond with testrm's TestClass (mode daemon), the
 * native heap over many synchronous calls (heap), class events from dizpeer (peer), and a
 * session to another node's daemon (remote). The expected handles come from the command
 * line, as the node's other client listed them.
 *   JavaMcTest daemon HANDLE...     (each HEADER:ID1:ID2:ID3:ID4 in hexadecimal, or ID1 alone)
 *   JavaMcTest heap
 *   JavaMcTest peer
 *   JavaMcTest remote ADDRESS HANDLE... */
public class JavaMcTest {
    static final Check c = new Check();
    // The sanitizer build's testrm stops at an action's structured data input (librmgrapi
    // hands the manager the input built in place at the packet's 4-byte offset, which the
    // undefined-behaviour check refuses): there the actions go without input (Bump adds 1).
    static final boolean INPUT = System.getenv("JAVA_MC_NO_ACTION_INPUT") == null;
    static final String ODD = "a\u0000b\uD83D\uDE00";

    /** What McCallback delivered, in order. */
    static final class Inbox implements McCallback.Listener {
        final BlockingQueue<Object[]> q = new LinkedBlockingQueue<>();

        public void response(String method, long session, long token, Object r) {
            q.add(new Object[] {method, session, token, r});
        }

        public void event(long session, long event, long token, int kind) {
            q.add(new Object[] {"event", session, token, kind, event});
        }

        public void complete(long session, CuException e, long token) {
            q.add(new Object[] {"complete", session, token, e});
        }

        /** Dispatches (one element a call) until n deliveries are in. */
        List<Object[]> take(long s, int n) throws Exception {
            List<Object[]> out = new ArrayList<>();
            while (out.size() < n) {
                Object[] x = q.poll();
                if (x != null) {
                    out.add(x);
                    continue;
                }
                McApi.JNIdispatch(s, 0);
            }
            return out;
        }
    }

    static final Inbox inbox = new Inbox();

    static String words(ZtRsrcHandle h) {
        int[] w = h.getData();
        return String.format("%08x:%08x:%08x:%08x:%08x", w[0], w[1], w[2], w[3], w[4]);
    }

    /** The expected handles in the form of the words() above (or their id1 word alone). */
    static List<String> expected(String[] args, int from, boolean whole) {
        List<String> out = new ArrayList<>();
        for (int i = from; i < args.length; ++i)
            out.add(args[i].toLowerCase());
        Collections.sort(out);
        return out;
    }

    static List<String> shown(List<ZtRsrcHandle> hs, boolean whole) {
        List<String> out = new ArrayList<>();
        for (ZtRsrcHandle h : hs)
            out.add(whole ? words(h) : String.format("%08x", h.getData()[1]));
        Collections.sort(out);
        return out;
    }

    /** Every handle of a holder of enumerate responses. */
    static List<ZtRsrcHandle> handles(McCArrayHolder hd) {
        List<ZtRsrcHandle> out = new ArrayList<>();
        for (int i = 0; i < hd.getCount(); ++i) {
            McEnumResourcesRsp r = McApi.JNIgetEnumResourcesRsp(hd.getArray(), i);
            c.eq("enumerate response " + i + ": no error", 0, r.error.errorNumber);
            if (r.handles != null)
                out.addAll(Arrays.asList(r.handles));
        }
        return out;
    }

    /** Bump's input By, or none (see INPUT). */
    static ZtDataType[] by(int n) {
        return INPUT ? new ZtDataType[] {new ZtInt32(n)} : null;
    }

    /** The Name and Value of each handle, sorted. */
    static String values(long s, List<ZtRsrcHandle> hs) {
        Set<String> out = new TreeSet<>();
        for (ZtRsrcHandle h : hs)
            out.add(attrs(McApi.JNIqueryPHandle(s, h.getData(), new String[] {"Name", "Value"}, 0).attributes).toString());
        return out.toString();
    }

    static Map<String, String> attrs(McAttribute[] a) {
        Map<String, String> m = new TreeMap<>();
        for (McAttribute x : a == null ? new McAttribute[0] : a)
            m.put(x.getName(), Values.of(x.getValue()));
        return m;
    }

    /** One line to testrm's control socket; its answer. */
    static String testrm(String line) throws IOException {
        try (SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            ch.connect(UnixDomainSocketAddress.of("/run/testrm.ctl"));
            ch.write(ByteBuffer.wrap((line + "\n").getBytes(StandardCharsets.US_ASCII)));
            ByteBuffer b = ByteBuffer.allocate(256);
            ch.read(b);
            return new String(b.array(), 0, b.position(), StandardCharsets.US_ASCII).trim();
        }
    }

    /** R1's handle, by a select query of its name (also checks its values). */
    static ZtRsrcHandle r1(long s) throws Exception {
        McCArrayHolder q = McApi.JNIqueryPSelect(s, "TestClass", "Name==\"R1\"", new String[] {"Name", "Value"}, 0);
        c.eq("select query of R1: one response", 1, q.getCount());
        McQueryRsp r = McApi.JNIgetQueryRsp(q.getArray(), 0);
        c.eq("select query of R1: no error", 0, r.error.errorNumber);
        c.eq("select query of R1: its values", "{Name=ZtString/8:\"R1\", Value=ZtInt32/2:5}", attrs(r.attributes).toString());
        McApi.JNIfreeResponse(q.getArray());
        return r.handle;
    }

    /** The values of every resource by a select query of all of them. */
    static String selectAll(long s) throws Exception {
        McCArrayHolder q = McApi.JNIqueryPSelect(s, "TestClass", "", new String[] {"Name", "Value"}, 0);
        Set<String> seen = new TreeSet<>();
        for (int i = 0; i < q.getCount(); ++i) {
            McQueryRsp r = McApi.JNIgetQueryRsp(q.getArray(), i);
            c.eq("select query of all, response " + i + ": no error", 0, r.error.errorNumber);
            seen.add(attrs(r.attributes).toString());
        }
        McApi.JNIfreeResponse(q.getArray());
        return seen.toString();
    }

    static void daemon(String[] args) throws Exception {
        long s = McApi.JNIstartSession(null, 0, 0);
        c.that("JNIstartSession(null, 0, 0) gives a session", s != 0, s);

        // The enumerate, against the node's other client.
        McCArrayHolder hd = McApi.JNIenumResources(s, "TestClass", "", 0);
        List<ZtRsrcHandle> all = handles(hd);
        boolean whole = args.length > 1 && args[1].contains(":");
        c.eq("TestClass's handles as the node's other client lists them", expected(args, 1, whole), shown(all, whole));
        final long array = hd.getArray();
        final int count = hd.getCount();
        c.raises("the getter at index = count", IndexOutOfBoundsException.class, null,
                 () -> McApi.JNIgetEnumResourcesRsp(array, count));
        c.raises("the getter at index -1", IndexOutOfBoundsException.class, null,
                 () -> McApi.JNIgetEnumResourcesRsp(array, -1));
        c.eq("a getter of another record kind on the array", null, McApi.JNIgetQueryRsp(array, 0));
        c.eq("the getter at address 0", null, McApi.JNIgetEnumResourcesRsp(0, 0));
        c.eq("the getter at an address no holder has", null, McApi.JNIgetEnumResourcesRsp(array + 8, 0));
        McApi.JNIfreeResponse(array);
        c.eq("the getter after JNIfreeResponse", null, McApi.JNIgetEnumResourcesRsp(array, 0));

        ZtRsrcHandle r1 = r1(s);
        c.eq("R1's handle is one of the enumerated", true, all.contains(r1));
        c.eq("select query of all: the values", "[{Name=ZtString/8:\"R1\", Value=ZtInt32/2:5}, "
             + "{Name=ZtString/8:\"R2\", Value=ZtInt32/2:7}]", selectAll(s));
        McQueryRsp q = McApi.JNIqueryPHandle(s, r1.getData(), new String[] {"Name", "Value"}, 0);
        c.eq("query by handle", "{Name=ZtString/8:\"R1\", Value=ZtInt32/2:5}", attrs(q.attributes).toString());
        c.eq("query by handle: the daemon's handle", r1, q.handle);
        q = McApi.JNIqueryDHandle(s, r1.getData(), new String[] {"Status"}, 0);
        c.eq("dynamic query by handle", "{Status=ZtInt32/2:0}", attrs(q.attributes).toString());
        McCArrayHolder dq = McApi.JNIqueryDSelect(s, "TestClass", "", new String[] {"Status"}, 0);
        c.eq("dynamic select query: one response a resource", all.size(), dq.getCount());
        McApi.JNIfreeResponse(dq.getArray());

        // Definitions.
        McQdefRsrcClassRsp[] cls = McApi.JNIqueryDefResourceClass(s, 0, "TestClass", 0);
        c.eq("class definition (the daemon adds NodeNameList)", "TestClass 4 4 1 NodeNameList", cls.length == 1 ? cls[0].className + " " + cls[0].pAttrCount
             + " " + cls[0].dAttrCount + " " + cls[0].actionCount + " " + cls[0].locator : Check.show(cls));
        c.eq("the class's manager", "TestRM", cls[0].managers != null ? cls[0].managers[0].name : null);
        StringBuilder pa = new StringBuilder();
        for (McQdefPAttrRsp p : McApi.JNIqueryDefPAttribute(s, 0, "TestClass", 0, null, 0))
            pa.append(p.programName).append(":").append(p.dataType).append(" ");
        c.eq("persistent attribute definitions", "Name:8 NodeIDs:16 Value:2 NodeNameList:19 ", pa.toString());
        StringBuilder da = new StringBuilder();
        for (McQdefDAttrRsp d : McApi.JNIqueryDefDAttribute(s, 0, "TestClass", 0, null, 0))
            da.append(d.programName).append(":").append(d.dataType).append(":").append(d.variableType).append(" ");
        c.eq("dynamic attribute definitions", "Status:2:2 Count:5:0 Level:2:1 Tick:2:3 ", da.toString());
        McQdefActionsRsp[] acts = McApi.JNIqueryDefActions(s, 0, "TestClass", 0, null, 0);
        c.eq("action definitions", "Bump", acts.length == 1 && acts[0].actions != null ? acts[0].actions[0].name : Check.show(acts));
        McQdefSdRsp[] sd = McApi.JNIqueryDefSd(s, 0, "TestClass", 4, new String[] {"Bump"}, 0);
        c.eq("Bump's input definition", "By:2", sd.length > 0 && sd[0].elements != null
             ? sd[0].elements[0].name + ":" + sd[0].elements[0].dataType : Check.show(sd));
        McQdefValidValsRsp[] vv = McApi.JNIqueryDefValidValues(s, 0, "TestClass", 1, null, 0);
        c.that("valid-value definitions: an array", vv != null, vv);

        // Define and query the string attribute: a zero and a character beyond the BMP.
        McDefRsrcRsp def = McApi.JNIdefineResource(s, "TestClass", new McAttribute[] {
            new McAttribute("Name", new ZtString(ODD)), new McAttribute("Value", new ZtInt32(9))}, null, 0);
        c.eq("define: no error", 0, def.error.errorNumber);
        c.eq("define: the class", "TestClass", def.className);
        c.that("McDefRsrcRsp is a McRsrcHndlRsp", def instanceof McRsrcHndlRsp, def);
        q = McApi.JNIqueryPHandle(s, def.handle.getData(), new String[] {"Name", "Value"}, 0);
        c.eq("the defined resource's values", "{Name=ZtString/8:" + Check.show(ODD) + ", Value=ZtInt32/2:9}",
             attrs(q.attributes).toString());
        McUndefRsrcRsp undef = McApi.JNIundefineResource(s, def.handle.getData(), null, 0);
        c.eq("undefine: no error", 0, undef.error.errorNumber);

        // Set, action, validation, refresh.
        McSetRsp set = McApi.JNIsetHandle(s, r1.getData(), new McAttribute[] {new McAttribute("Value", new ZtInt32(11))}, 0);
        c.eq("set by handle: nothing refused", "0 null", set.error.errorNumber + " " + Check.show(set.errors));
        c.eq("the value set", "{Value=ZtInt32/2:11}",
             attrs(McApi.JNIqueryPHandle(s, r1.getData(), new String[] {"Value"}, 0).attributes).toString());
        McCArrayHolder sh = McApi.JNIsetSelect(s, "TestClass", "",
                                               new McAttribute[] {new McAttribute("Value", new ZtInt32(5))}, 0);
        c.eq("set by select: one response a resource", 2, sh.getCount());
        c.eq("set by select: nothing refused", "null null", Check.show(McApi.JNIgetSetRsp(sh.getArray(), 0).errors)
             + " " + Check.show(McApi.JNIgetSetRsp(sh.getArray(), 1).errors));
        McApi.JNIfreeResponse(sh.getArray());
        c.eq("set by select: the values", "[ZtInt32/2:5, ZtInt32/2:5]", Values.list(new ZtDataType[] {
            McApi.JNIqueryPHandle(s, all.get(0).getData(), new String[] {"Value"}, 0).attributes[0].getValue(),
            McApi.JNIqueryPHandle(s, all.get(1).getData(), new String[] {"Value"}, 0).attributes[0].getValue()}));
        McCArrayHolder ah = McApi.JNIinvokeAction(s, r1.getData(), "Bump", by(2), 0);
        McActionRsp ar = McApi.JNIgetActionRsp(ah.getArray(), 0);
        c.eq("Bump by 2: the new value", "[ZtStructuredData/11:[ZtInt32/2:" + (INPUT ? 7 : 6) + "]]", Values.list(ar.data));
        McApi.JNIfreeResponse(ah.getArray());
        McApi.JNIsetHandle(s, r1.getData(), new McAttribute[] {new McAttribute("Value", new ZtInt32(5))}, 0);
        for (ZtRsrcHandle x : all) // R2's value back
            if (!x.equals(r1))
                McApi.JNIsetHandle(s, x.getData(), new McAttribute[] {new McAttribute("Value", new ZtInt32(7))}, 0);
        c.eq("the values again", "[{Name=ZtString/8:\"R1\", Value=ZtInt32/2:5}, "
             + "{Name=ZtString/8:\"R2\", Value=ZtInt32/2:7}]", values(s, all));
        int[] two = new int[12];
        System.arraycopy(all.get(0).getData(), 0, two, 0, 5);
        System.arraycopy(all.get(1).getData(), 0, two, 5, 5);
        McRsrcHndlRsp[] val = McApi.JNIvalidateRsrcHandle(s, two, 0);
        c.eq("12 ints validate two handles", "2 0 0", val.length + " " + val[0].error.errorNumber + " " + val[1].error.errorNumber);
        c.that("refresh: an answer", McApi.JNIrefreshConfig(s, "TestClass", 0) != null, null);

        // The session, its descriptor, a message.
        c.eq("session status", 0, McApi.JNIsessionStatus(s));
        int fd = McApi.JNIgetDescriptor(s);
        c.that("a descriptor", fd > 2, fd);
        McApi.JNIfreeDescriptor(s, fd);
        McEDiz bad = c.raises("a descriptor freed twice", McEDiz.class, null, () -> {
            McApi.JNIfreeDescriptor(s, fd);
            return null;
        });
        if (bad != null) {
            c.eq("... gives 7", 7, bad.getReturnCode());
            UtilApi.JNIfreeErrorData(bad.getErrorPointer());
        }
        c.eq("a formatted message", "R1 has 5",
             McApi.JNIformatMessage("%s has %d", new ZtDataType[] {new ZtString("R1"), new ZtInt32(5)}));
        c.eq("a message without inserts", "plain", McApi.JNIformatMessage("plain", null));

        // Handles are whole longs: one beyond 32 bits names no session, though its low
        // half does.
        bad = c.raises("a session handle beyond 32 bits", McEDiz.class, null, () -> McApi.JNIsessionStatus(s + (1L << 32)));
        if (bad != null) {
            c.eq("... gives 5", 5, bad.getReturnCode());
            c.that("... its error object says so", UtilApi.JNIgetErrorData(bad.getErrorPointer()).message.startsWith("2610-605"),
                   UtilApi.JNIgetErrorData(bad.getErrorPointer()).message);
            UtilApi.JNIfreeErrorData(bad.getErrorPointer());
        }

        // Contact points.
        c.raises("a contact of type 3", CuException.class, "Improper contact point type",
                 () -> McApi.JNIstartSession(new ZtContactPoint[] {new ZtContactPoint(3)}, 0, 0));
        for (int type : new int[] {1, 2}) {
            long t = McApi.JNIstartSession(new ZtContactPoint[] {new ZtContactPoint(type)}, 0, 0);
            c.that("a session through a contact of type " + type, t != 0, t);
            McApi.JNIendSession(t);
        }

        // The commands the library does not support, and the error object read later and
        // elsewhere.
        int[] h = r1.getData();
        Object[][] unsupported = {
            {"JNIqueryDefSbs", (Check.Body) () -> McApi.JNIqueryDefSbs(s, 0, "TestClass", 0, null, 0)},
            {"JNIqueryDefErrInject", (Check.Body) () -> McApi.JNIqueryDefErrInject(s, 0, "TestClass", 0)},
            {"JNIqueryDefDependencies", (Check.Body) () -> McApi.JNIqueryDefDependencies(s, "TestClass", 0)},
            {"JNIdoIntegrityCheck", (Check.Body) () -> McApi.JNIdoIntegrityCheck(s, 0, 0, "TestClass", 0)},
            {"JNIenumConstraints", (Check.Body) () -> McApi.JNIenumConstraints(s, h, 0)},
            {"JNIdefineConstraint", (Check.Body) () -> McApi.JNIdefineConstraint(s, h, new int[] {1}, 0)},
            {"JNIundefineConstraint", (Check.Body) () -> McApi.JNIundefineConstraint(s, h, 1, 0)},
            {"JNIconstraintAdvisory", (Check.Body) () -> McApi.JNIconstraintAdvisory(s, h, new String[] {"a"}, 0)},
            {"JNIgetControlLog", (Check.Body) () -> McApi.JNIgetControlLog(s, h, 0)},
            {"JNIinjectError", (Check.Body) () -> McApi.JNIinjectError(s, h, "E", null, 0)},
        };
        long injected = 0;
        for (Object[] row : unsupported) {
            McEDiz e = c.raises(row[0] + " is not supported", McEDiz.class, null, (Check.Body) row[1]);
            if (e == null)
                continue;
            c.eq(row[0] + ": return code", 33, e.getReturnCode());
            if (row[0].equals("JNIinjectError"))
                injected = e.getErrorPointer();
            else
                UtilApi.JNIfreeErrorData(e.getErrorPointer());
        }
        long group = McApi.JNIstartCommandGroup(s, 0);
        McEDiz e = c.raises("JNIinjectError appended to a group", McEDiz.class, null,
                            () -> McApi.JNIinjectError(group, h, "E", null, 66));
        if (e != null) {
            c.eq("... its return code", 33, e.getReturnCode());
            UtilApi.JNIfreeErrorData(e.getErrorPointer());
        }
        McApi.JNIcancelCommandGroup(group);
        final long err = injected;
        CuErrorData d = UtilApi.JNIgetErrorData(err);
        c.that("the injection's error: 2610-633", d != null && d.message.startsWith("2610-633"), d == null ? null : d.message);
        McEDiz later = c.raises("a second failing call", McEDiz.class, null, () -> McApi.JNIgetControlLog(s, h, 0));
        String[] elsewhere = new String[1];
        Thread t = new Thread(() -> elsewhere[0] = UtilApi.JNIgetErrorData(err).message);
        t.start();
        t.join();
        c.eq("read on another thread after a second failure", d == null ? null : d.message, elsewhere[0]);
        c.that("... and it names the injection", elsewhere[0] != null && elsewhere[0].contains("inject_error"), elsewhere[0]);
        UtilApi.JNIfreeErrorData(err);
        if (later != null)
            UtilApi.JNIfreeErrorData(later.getErrorPointer());

        // Asynchronous: responses to McCallback with their tokens (one of 64 bits), then
        // the completion.
        McCallback.setListener(inbox);
        long g = McApi.JNIstartCommandGroup(s, 0);
        c.that("a command group", g != 0, g);
        c.eq("an appended enumerate returns null", null, McApi.JNIenumResources(g, "TestClass", "", 77));
        final long big = 0x123456789abcdefL;
        c.eq("an appended query returns null", null, McApi.JNIqueryPHandle(g, h, new String[] {"Name"}, big));
        McApi.JNIsendCommandGroup(g, 5);
        List<Object[]> got = inbox.take(s, 3);
        Map<String, Object[]> by = new HashMap<>();
        for (Object[] x : got)
            by.put((String) x[0], x);
        Object[] en = by.get("JNIEnumResourcesCB");
        c.that("JNIEnumResourcesCB came", en != null, got);
        if (en != null) {
            c.eq("... with token 77 and the session", "77 " + s, en[2] + " " + en[1]);
            McEnumResourcesRsp r = (McEnumResourcesRsp) en[3];
            c.eq("... with the handles", shown(all, true), shown(Arrays.asList(r.handles), true));
        }
        Object[] qr = by.get("JNIQueryCB");
        c.that("JNIQueryCB came", qr != null, got);
        if (qr != null) {
            c.eq("... with the whole 64-bit token", big, qr[2]);
            c.eq("... with R1's name", "{Name=ZtString/8:\"R1\"}", attrs(((McQueryRsp) qr[3]).attributes).toString());
        }
        Object[] done = by.get("complete");
        c.that("JNICompleteCB came last", done != null && got.get(2) == done, got);
        if (done != null)
            c.eq("... with token 5 and no exception", "5 null", done[2] + " " + done[3]);

        // Responses of a group sent and waited for reach their methods on this thread.
        g = McApi.JNIstartCommandGroup(s, 0);
        McApi.JNIenumResources(g, "TestClass", "", 78);
        McApi.JNIsendCommandGroupWait(g);
        Object[] waited = inbox.q.poll();
        c.eq("a waited group's response", "JNIEnumResourcesCB 78", waited == null ? null : waited[0] + " " + waited[2]);

        // An event of a resource registration (the immediate evaluation), then a query
        // of the registration's events.
        McRegRsp reg = McApi.JNIregEventHandle(s, 2, h, new String[] {"Name"}, "Status >= 0", null, 4242, 0);
        c.eq("registration: no error", 0, reg.error.errorNumber);
        Object[] ev = inbox.take(s, 1).get(0);
        c.eq("notifyConsumer: kind 0 and the registration's token", "event 4242 0", ev[0] + " " + ev[2] + " " + ev[3]);
        long ptr = (Long) ev[4];
        c.eq("JNIcreateMcClassEvent of a resource event", null, McCallback.JNIcreateMcClassEvent(ptr));
        McEvent me = McCallback.JNIcreateMcEvent(ptr);
        c.that("JNIcreateMcEvent gives the McEvent", me != null, me);
        if (me != null) {
            c.eq("... of R1", r1, me.handle);
            c.eq("... the immediate evaluation's", 4, me.flags & 4);
            c.eq("... with R1's name and Status", "{Name=ZtString/8:\"R1\", Status=ZtInt32/2:0}", attrs(me.attributes).toString());
        }
        c.eq("JNIcreateMcEvent once more: converted and freed already", null, McCallback.JNIcreateMcEvent(ptr));
        // The query's response waits until its events were delivered: it is appended to a
        // group, the events and it come through the dispatch, then the completion.
        long gq = McApi.JNIstartCommandGroup(s, 0);
        c.eq("an appended query of events returns null", null, McApi.JNIqueryEvent(gq, reg.registrationId, 88));
        McApi.JNIsendCommandGroup(gq, 89);
        int queried = 0;
        McQueryEventRsp qe = null;
        for (boolean complete = false; !complete;) {
            Object[] x = inbox.take(s, 1).get(0);
            if (x[0].equals("event")) {
                McEvent y = McCallback.JNIcreateMcEvent((Long) x[4]);
                queried += y != null && (y.flags & 512) != 0 ? 1 : 0;
            } else if (x[0].equals("JNIQueryEventCB")) {
                c.eq("the query's response: its token", 88L, x[2]);
                qe = (McQueryEventRsp) x[3];
            } else {
                complete = x[0].equals("complete") && (Long) x[2] == 89;
            }
        }
        c.that("the query's response came", qe != null && qe.error.errorNumber == 0, qe);
        if (qe != null)
            c.eq("the queried events, marked so, as the response counts them", qe.eventCount, queried);
        c.that("R1 answered the query", queried > 0, queried);
        McUnregRsp un = McApi.JNIunregEvent(s, reg.registrationId, 0);
        c.eq("unregistered", "0 " + reg.registrationId, un.error.errorNumber + " " + un.registrationId);

        // A session that ends before its group's responses: the completion carries the
        // CuException; its dispatcher and one after the end return without exception.
        c.eq("testrm holds its actions", "ok", testrm("sleep InvokeAction 3"));
        long s2 = McApi.JNIstartSession(null, 0, 0);
        long g2 = McApi.JNIstartCommandGroup(s2, 0);
        McApi.JNIenumResources(g2, "TestClass", "", 8);
        McApi.JNIinvokeAction(g2, h, "Bump", by(0), 9);
        CountDownLatch first = new CountDownLatch(1);
        BlockingQueue<Object[]> ended = new LinkedBlockingQueue<>();
        McCallback.setListener(new McCallback.Listener() {
            public void response(String m, long ss, long tk, Object r) {
                ended.add(new Object[] {m, tk});
                first.countDown();
            }

            public void event(long ss, long ev2, long tk, int k) {
            }

            public void complete(long ss, CuException x, long tk) {
                ended.add(new Object[] {"complete", tk, x});
            }
        });
        McApi.JNIsendCommandGroup(g2, 6);
        Throwable[] thrown = new Throwable[1];
        Thread dispatcher = new Thread(() -> {
            try {
                McApi.JNIdispatch(s2, 1); // until the session has stopped
            } catch (Throwable x) {
                thrown[0] = x;
            }
        });
        dispatcher.start();
        first.await(); // the dispatcher is inside the library: the enumerate reached Java
        McApi.JNIendSession(s2);
        dispatcher.join();
        c.eq("JNIdispatch in the library as the session ends returns without exception", null, thrown[0]);
        Object[] cb = null;
        for (Object[] x : ended)
            if (x[0].equals("complete"))
                cb = x;
        c.that("JNICompleteCB came", cb != null, ended);
        if (cb != null) {
            c.eq("... with token 6", 6L, cb[1]);
            c.eq("... with the CuException", "CuException in McCompleteCB callback function",
                 cb[2] == null ? null : ((CuException) cb[2]).getMessage());
        }
        // Once the session is gone (its last dispatcher left), its handle names nothing:
        // the library gives 5 there, not 4, and that is an error.
        McEDiz gone = c.raises("JNIdispatch once the ended session is gone", McEDiz.class, null, () -> {
            McApi.JNIdispatch(s2, 0);
            return null;
        });
        if (gone != null) {
            c.eq("... gives 5", 5, gone.getReturnCode());
            UtilApi.JNIfreeErrorData(gone.getErrorPointer());
        }
        c.eq("testrm answers at once again", "ok", testrm("sleep InvokeAction 0"));
        // The manager is itself again once the held action is over: a Bump by 0 answers.
        McCArrayHolder again = McApi.JNIinvokeAction(s, h, "Bump", by(0), 0);
        McActionRsp ag = McApi.JNIgetActionRsp(again.getArray(), 0);
        c.that("a Bump after the held one", ag.error.errorNumber == 0 && Values.list(ag.data).startsWith(
                   "[ZtStructuredData/11:[ZtInt32/2:"), ag.error.errorNumber + " " + Values.list(ag.data));
        McApi.JNIfreeResponse(again.getArray());
        McApi.JNIsetHandle(s, h, new McAttribute[] {new McAttribute("Value", new ZtInt32(5))}, 0); // as it was

        // The debug switch: the trace lines go to standard output (read by the script).
        McApi.JNIsetDebug();
        long s3 = McApi.JNIstartSession(null, 0, 0);
        McApi.JNIresetDebug();
        System.out.println("debug session " + s3);
        McApi.JNIendSession(s3);
        McApi.JNIendSession(s);
        McApi.JNIcleanup(s);
    }

    /** 100,000 synchronous queries and frees, the native heap in use before and after. */
    static void heap() throws Exception {
        long s = McApi.JNIstartSession(null, 0, 0);
        int[] h = r1(s).getData();
        String[] names = {"Name"};
        Runnable round = () -> {
            McQueryRsp q = McApi.JNIqueryPHandle(s, h, names, 0);
            if (q.attributes == null)
                throw new IllegalStateException("no attributes: " + q.error.errorNumber + " " + q.error.message);
            McCArrayHolder hd = McApi.JNIqueryPSelect(s, "TestClass", "Name==\"R1\"", names, 0);
            McApi.JNIgetQueryRsp(hd.getArray(), 0);
            McApi.JNIfreeResponse(hd.getArray());
        };
        for (int i = 0; i < 10000; ++i)
            round.run();
        System.gc();
        long before = JniTest.heapInUse();
        for (int i = 0; i < 50000; ++i) // two queries a round
            round.run();
        System.gc();
        long after = JniTest.heapInUse();
        System.out.println("native heap in use: " + before + " before, " + after + " after 100000 queries");
        c.that("the native heap in use grew by less than 64 KB over 100000 queries", after - before < 65536,
               (after - before) + " bytes");
        McApi.JNIendSession(s);
    }

    /** Class events from dizpeer: kind 33, converted by JNIcreateMcClassEvent. */
    static void peer() throws Exception {
        McCallback.setListener(inbox);
        long s = McApi.JNIstartSession(null, 0, 0);
        McRegRsp reg = McApi.JNIregClassEvent(s, 0, "Cls", null, "X > 0", null, 3333, 0);
        c.eq("class registration: no error", 0, reg.error.errorNumber);
        Object[] ev = inbox.take(s, 1).get(0);
        c.eq("notifyConsumer: kind 33 and the token", "event 3333 33", ev[0] + " " + ev[2] + " " + ev[3]);
        long ptr = (Long) ev[4];
        c.eq("JNIcreateMcEvent of a class event", null, McCallback.JNIcreateMcEvent(ptr));
        McClassEvent ce = McCallback.JNIcreateMcClassEvent(ptr);
        c.that("JNIcreateMcClassEvent gives the McClassEvent", ce != null, ce);
        if (ce != null)
            c.eq("... of the class, at second 7", "Cls 7", ce.className + " " + ce.seconds);
        McApi.JNIendSession(s);
    }

    /** The handles of TestClass on another node, through an IP contact. */
    static void remote(String[] args) throws Exception {
        long s = McApi.JNIstartSession(new ZtContactPoint[] {new ZtIPContactPoint(args[1])}, 0, 0);
        c.that("a session to " + args[1], s != 0, s);
        McCArrayHolder hd = McApi.JNIenumResources(s, "TestClass", "", 0);
        boolean whole = args.length > 2 && args[2].contains(":");
        c.eq("TestClass's handles on " + args[1], expected(args, 2, whole), shown(handles(hd), whole));
        McApi.JNIfreeResponse(hd.getArray());
        McApi.JNIendSession(s);
    }

    public static void main(String[] args) throws Exception {
        // A hang is a failure: the dispatching loops wait for what the daemon sends.
        Thread watchdog = new Thread(() -> {
            try {
                Thread.sleep(100_000);
                System.out.println("FAIL: no end within 100 s; the threads:");
                for (Map.Entry<Thread, StackTraceElement[]> t : Thread.getAllStackTraces().entrySet()) {
                    System.out.println(t.getKey());
                    for (StackTraceElement f : t.getValue())
                        System.out.println("    " + f);
                }
                c.end();
                Runtime.getRuntime().halt(1);
            } catch (InterruptedException e) {
            }
        });
        watchdog.setDaemon(true);
        watchdog.start();
        try {
            switch (args.length > 0 ? args[0] : "") {
            case "daemon": daemon(args); break;
            case "heap": heap(); break;
            case "peer": peer(); break;
            case "remote": remote(args); break;
            default:
                System.err.println("usage: JavaMcTest daemon|heap|peer|remote ...");
                System.exit(2);
            }
        } catch (Throwable t) {
            t.printStackTrace(System.out);
            c.that("the run ends without an unexpected exception", false, t);
        }
        System.exit(c.end());
    }
}

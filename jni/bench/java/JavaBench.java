import com.qor.kestiv.dizjni.*;
import com.qor.kestiv.util.*;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.management.ManagementFactory;
import java.util.concurrent.atomic.AtomicLong;

/** java_bench's Java side, one JVM for the whole run of a row, driven by lines on standard
 * input:
 *   query SECONDS   JNIqueryPHandle of the resource's Name, one call after the other, for
 *                   about SECONDS; answers "query CALLS_PER_S CPU_NS_PER_CALL"
 *   events COUNT    answers "armed", then, once COUNT more events have come through
 *                   JNIdispatch (one thread in MC_DISPATCH_OPTS_ASSIGN), notifyConsumer
 *                   and JNIcreateMcEvent, "events CPU_NS_PER_EVENT"
 * Arguments: the resource's handle as five hexadecimal words, and the number of
 * registrations by handle of it (0 for the queries' JVM: its session has none). */
public class JavaBench {
    static final AtomicLong events = new AtomicLong();
    static volatile long target = Long.MAX_VALUE; // the count at which the waiting round ends
    static final Object reached = new Object();
    static final com.sun.management.OperatingSystemMXBean os =
        (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();

    static int[] words(String s) {
        String[] w = s.split(":");
        int[] out = new int[5];
        for (int i = 0; i < 5; ++i)
            out[i] = (int) Long.parseLong(w[i], 16);
        return out;
    }

    public static void main(String[] args) throws Exception {
        final int[] r1 = words(args[0]), r2 = r1;
        final int registrations = Integer.parseInt(args[1]);
        final long s = McApi.JNIstartSession(null, 0, 0);
        final String[] names = {"Name"};
        McCallback.setListener(new McCallback.Listener() {
            public void response(String method, long session, long token, Object r) {
            }

            public void event(long session, long event, long token, int kind) {
                McEvent e = McCallback.JNIcreateMcEvent(event);
                if (e != null && e.attributes != null && events.incrementAndGet() >= target)
                    synchronized (reached) {
                        reached.notifyAll();
                    }
            }

            public void complete(long session, CuException e, long token) {
            }
        });
        for (int i = 0; i < registrations; ++i) {
            McRegRsp r = McApi.JNIregEventHandle(s, 0, r2, names, "Status > 0", null, 1, 0);
            if (r.error.errorNumber != 0)
                throw new IllegalStateException("registration refused: " + r.error.message);
        }
        Thread dispatcher = new Thread(() -> {
            try {
                McApi.JNIdispatch(s, 1);
            } catch (Exception e) {
                e.printStackTrace();
            }
        });
        dispatcher.setDaemon(true);
        dispatcher.start();
        // Warm-up: the JIT compiles the loops' paths before the first round.
        for (int i = 0; i < 20000; ++i)
            McApi.JNIqueryPHandle(s, r1, names, 0);
        System.out.println("ready");
        System.out.flush();
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null;) {
            String[] w = line.split(" ");
            if (w[0].equals("query")) {
                final double seconds = Double.parseDouble(w[1]);
                final long cpu0 = os.getProcessCpuTime(), t0 = System.nanoTime();
                long calls = 0, batch = 1;
                double elapsed;
                do {
                    for (long i = 0; i < batch; ++i) {
                        McQueryRsp q = McApi.JNIqueryPHandle(s, r1, names, 0);
                        if (q.attributes == null)
                            throw new IllegalStateException("no Name in the answer");
                    }
                    calls += batch;
                    batch = Math.min(batch * 2, 1024);
                    elapsed = (System.nanoTime() - t0) / 1e9;
                } while (elapsed < seconds);
                final long cpu = os.getProcessCpuTime() - cpu0;
                System.out.printf("query %.1f %.0f%n", calls / elapsed, (double) cpu / calls);
                System.out.flush();
            } else if (w[0].equals("events")) {
                final long cpu0 = os.getProcessCpuTime();
                target = events.get() + Long.parseLong(w[1]);
                System.out.println("armed");
                System.out.flush();
                final long until = System.nanoTime() + 120_000_000_000L;
                synchronized (reached) {
                    while (events.get() < target && System.nanoTime() < until)
                        reached.wait(1000);
                }
                final long got = events.get() - (target - Long.parseLong(w[1]));
                final boolean all = events.get() >= target;
                target = Long.MAX_VALUE;
                final long cpu = os.getProcessCpuTime() - cpu0;
                if (all)
                    System.out.printf("events %.0f%n", (double) cpu / Long.parseLong(w[1]));
                else
                    System.out.printf("events-missing %d of %s in 120 s%n", got, w[1]);
                System.out.flush();
            }
        }
        McApi.JNIendSession(s);
    }
}

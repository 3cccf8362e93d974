// A stand-in of the outside Java hardware library of the "palvatron" control points, for
// the tests only: the members the hardware-control plug-in calls, over files in
// /var/opt/nyl/palvatron/:
//   state    the nodes' power, one line "NODEID on" or "NODEID off" each (written by the
//            power methods, read by query and getlist);
//   control  rules, one a line, "METHOD [NODEID|*] [code=N] [reply=B] [delay=MS]
//            [times=K] [text=TEXT]": the first rule of the method (and node) that still has
//            uses gives the call's return code, the reply's first byte, a pause before
//            the answer and, for getlist and extended_cmd, the reply text ("text=fill"
//            fills the whole buffer without a zero byte);
//   log      every call, appended: "MILLIS THREAD METHOD ARGS -> CODE".
// connect reads the control point's stored credentials (/etc/opt/nyl/system_config/ADDR:
// the user id, a blank, the encrypted password) through the native pw_decrypt and logs
// the user id and the password's SHA-256, never the password.
package com.qor.nyl.hcpalvatron;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.security.MessageDigest;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.Map;

public class Palvatron {
    static {
        System.loadLibrary("palvatron_power");
    }

    private static final Path DIR = Paths.get("/var/opt/nyl/palvatron");
    private static final Path CREDENTIALS = Paths.get("/etc/opt/nyl/system_config");
    private static final Object FILES = new Object();
    private static final Map<String, Integer> USES = new HashMap<>();

    private boolean connected;
    private String address = "";

    private native String pw_decrypt(String text, byte[] encrypted);

    public static Object main(String[] args) {
        log("main", "");
        return new Palvatron();
    }

    // The rule of a call, or null.
    private static final class Rule {
        int code;
        int reply = -1;
        long delay;
        String text;
    }

    private static Rule rule(String method, String node) {
        java.util.List<String> lines;
        synchronized (FILES) {
            try {
                lines = Files.readAllLines(DIR.resolve("control"), StandardCharsets.UTF_8);
            } catch (IOException e) {
                return null;
            }
            for (String line : lines) {
                String[] w = line.trim().split("\\s+", 3);
                if (w.length == 0 || !w[0].equals(method))
                    continue;
                int at = 1;
                if (w.length > 1 && !w[1].contains("=")) {
                    if (!w[1].equals("*") && !w[1].equals(node == null ? "" : node))
                        continue;
                    at = 2;
                }
                Rule r = new Rule();
                int times = -1;
                String rest = w.length > at ? String.join(" ", java.util.Arrays.copyOfRange(w, at, w.length)) : "";
                int textAt = rest.indexOf("text=");
                if (textAt >= 0) {
                    r.text = rest.substring(textAt + 5);
                    rest = rest.substring(0, textAt);
                }
                for (String kv : rest.trim().split("\\s+")) {
                    if (kv.startsWith("code="))
                        r.code = Integer.parseInt(kv.substring(5));
                    else if (kv.startsWith("reply="))
                        r.reply = Integer.parseInt(kv.substring(6));
                    else if (kv.startsWith("delay="))
                        r.delay = Long.parseLong(kv.substring(6));
                    else if (kv.startsWith("times="))
                        times = Integer.parseInt(kv.substring(6));
                }
                if (times >= 0) {
                    int used = USES.getOrDefault(line, 0);
                    if (used >= times)
                        continue;
                    USES.put(line, used + 1);
                }
                return r;
            }
        }
        return null;
    }

    private static void log(String method, String args) {
        log(method, args, null);
    }

    private static void log(String method, String args, Integer code) {
        Thread t = Thread.currentThread();
        String line = System.currentTimeMillis() + " " + t.getName() + "#" + t.getId() + " " + method
                + (args.isEmpty() ? "" : " " + args) + (code == null ? "" : " -> " + code) + "\n";
        synchronized (FILES) {
            try {
                Files.createDirectories(DIR);
                Files.write(DIR.resolve("log"), line.getBytes(StandardCharsets.UTF_8), StandardOpenOption.CREATE,
                            StandardOpenOption.APPEND);
            } catch (IOException e) {
                // the log is the tests' view only
            }
        }
    }

    private static Map<String, String> states() {
        Map<String, String> m = new LinkedHashMap<>();
        synchronized (FILES) {
            try {
                for (String line : Files.readAllLines(DIR.resolve("state"), StandardCharsets.UTF_8)) {
                    String[] w = line.trim().split("\\s+");
                    if (w.length == 2)
                        m.put(w[0], w[1]);
                }
            } catch (IOException e) {
                // no state yet: every node off
            }
        }
        return m;
    }

    private static void setState(String node, String state) {
        synchronized (FILES) {
            Map<String, String> m = states();
            m.put(node, state);
            StringBuilder b = new StringBuilder();
            for (Map.Entry<String, String> e : m.entrySet())
                b.append(e.getKey()).append(' ').append(e.getValue()).append('\n');
            try {
                Files.createDirectories(DIR);
                Files.write(DIR.resolve("state"), b.toString().getBytes(StandardCharsets.UTF_8));
            } catch (IOException e) {
                // a lost state is seen by the next query
            }
        }
    }

    // The rule's pause, its code (0 without a rule), logged.
    private int answer(String method, String node, String args, Rule r, int code) {
        if (r != null && r.delay > 0) {
            try {
                Thread.sleep(r.delay);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        int c = r != null && r.code != 0 ? r.code : code;
        log(method, args, c);
        return c;
    }

    private static void putText(byte[] reply, String text) {
        if ("fill".equals(text)) {
            java.util.Arrays.fill(reply, (byte) 'x');
            return;
        }
        byte[] b = text.getBytes(StandardCharsets.UTF_8);
        int n = Math.min(b.length, reply.length - 1);
        System.arraycopy(b, 0, reply, 0, n);
        reply[n] = 0;
    }

    private void readCredentials(String addr) {
        Path entry = CREDENTIALS.resolve(addr);
        try {
            byte[] all = Files.readAllBytes(entry);
            int blank = 0;
            while (blank < all.length && all[blank] != ' ')
                ++blank;
            if (blank >= all.length)
                return;
            String user = new String(all, 0, blank, StandardCharsets.UTF_8);
            byte[] encrypted = java.util.Arrays.copyOfRange(all, blank + 1, all.length);
            String password = pw_decrypt(null, encrypted);
            byte[] digest = MessageDigest.getInstance("SHA-256").digest(password.getBytes(StandardCharsets.UTF_8));
            StringBuilder hex = new StringBuilder();
            for (byte d : digest)
                hex.append(String.format("%02x", d));
            log("credentials", user + " sha256=" + hex);
        } catch (Exception e) {
            // no stored credentials for this address
        }
    }

    public int connect(String addr, byte[] reply) {
        Rule r = rule("connect", addr);
        reply[0] = (byte) (r != null && r.reply >= 0 ? r.reply : 1);
        int code = answer("connect", addr, addr, r, 0);
        if (code == 0) {
            connected = true;
            address = addr;
            readCredentials(addr);
        }
        return code;
    }

    public int disconnect() {
        connected = false;
        return answer("disconnect", null, address, rule("disconnect", null), 0);
    }

    public int set_logfile(String file) {
        return answer("set_logfile", null, String.valueOf(file), rule("set_logfile", null), 0);
    }

    public int set_trace(int level, String file) {
        return answer("set_trace", null, level + " " + file, rule("set_trace", null), 0);
    }

    private int power(String method, String node, String state) {
        Rule r = rule(method, node);
        int code = answer(method, node, node, r, connected ? 0 : -930);
        if (code == 0 && state != null)
            setState(node, state);
        return code;
    }

    public int power_on(String node) {
        return power("power_on", node, "on");
    }

    public int power_off(String node) {
        return power("power_off", node, "off");
    }

    public int reboot(String node) {
        return power("reboot", node, "on");
    }

    public int reset_host(String node) {
        return power("reset_host", node, null);
    }

    public int reset_hcp() {
        return answer("reset_hcp", null, address, rule("reset_hcp", null), connected ? 0 : -930);
    }

    public int query(String node, byte[] reply) {
        Rule r = rule("query", node);
        reply[0] = (byte) ("on".equals(states().get(node)) ? 1 : 0);
        if (r != null && r.reply >= 0)
            reply[0] = (byte) r.reply;
        return answer("query", node, node, r, connected ? 0 : -930);
    }

    public int getlist(byte[] reply) {
        Rule r = rule("getlist", null);
        putText(reply, r != null && r.text != null ? r.text : String.join(" ", states().keySet()));
        return answer("getlist", null, address, r, connected ? 0 : -930);
    }

    public int extended_cmd(String command, String node, byte[] reply) {
        Rule r = rule("extended_cmd", node);
        putText(reply, r != null && r.text != null ? r.text : command + " " + node + " done");
        return answer("extended_cmd", node, command + " " + node, r, connected ? 0 : -930);
    }
}

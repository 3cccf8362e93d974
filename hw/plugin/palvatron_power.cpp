// The hardware-control plug-in of the method "palvatron": runs the outside Java hardware
// library in a Java virtual machine inside the calling process, one Java object and one
// reply buffer per control point, and turns the library's return codes into error
// objects of its catalogue on the request's nodes. The process-wide mutex guards the
// entry list, the use count, the ready flag and name resolution; each entry's mutex
// serialises the requests of one control point, so that control points run in parallel.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <jni.h>
#include <netdb.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <time.h>

#include <new>
#include <string>

#include <cu_error.h>

#include "hc_plugin.h"
#include "hc_replies.h"

extern "C" {
extern const char *const cu_mesgtbl_HCpalvatron_set[50];
extern const char cu_badid_HCpalvatron_set[];
}

namespace {

constexpr const char kCatalog[] = "HCpalvatron.cat";
constexpr const char kClass[] = "com/qor/nyl/hcpalvatron/Palvatron";
constexpr const char kCodebase[] = "/opt/nyl/codebase";
constexpr const char kArchive[] = "hcpalvatron.jar";
constexpr const char kLibDir[] = "/opt/nyl/lib";
constexpr const char kDecryptLib[] = "libdecrypt.so";
constexpr size_t kMaxHostName = 1024;

typedef int (*pw_decrypt_t)(const char *text, char *out, const unsigned char *in, int count);

// The action table: the caller's name, the Java method, its signature, whether the
// name may be asked for (the others are reached only by the plug-in itself).
struct Action {
    const char *name;
    const char *method;
    const char *signature;
    bool askable;
};
enum : int {
    A_DISCONNECT = 0,
    A_CONNECT,
    A_SET_LOGFILE,
    A_SET_TRACE,
    A_ON,
    A_OFF,
    A_REBOOT,
    A_RESET_HOST,
    A_RESET_HCP,
    A_QUERY,
    A_GETLIST,
    A_EXTENDED,
};
const Action kActions[12] = {
    {"disconnect", "disconnect", "()I", true},
    {"connect", "connect", "(Ljava/lang/String;[B)I", false},
    {"set_logfile", "set_logfile", "(Ljava/lang/String;)I", true},
    {"set_trace", "set_trace", "(ILjava/lang/String;)I", true},
    {"on", "power_on", "(Ljava/lang/String;)I", true},
    {"off", "power_off", "(Ljava/lang/String;)I", true},
    {"reboot", "reboot", "(Ljava/lang/String;)I", true},
    {"resetsp_host", "reset_host", "(Ljava/lang/String;)I", true},
    {"resetsp_hcp", "reset_hcp", "()I", true},
    {"query", "query", "(Ljava/lang/String;[B)I", true},
    {"getlist", "getlist", "([B)I", true},
    {nullptr, "extended_cmd", "(Ljava/lang/String;Ljava/lang/String;[B)I", false},
};

// The messages that concern the whole request.
bool wholeRequest(int message)
{
    switch (message) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 10: case 11: case 13: case 21: case 22: case 47:
        return true;
    default:
        return false;
    }
}

// The message of a return code of the Java library (0 is success; 9 for an unknown one).
int messageOfCode(int code)
{
    static const struct {
        int code, message;
    } table[] = {
        {-900, 19}, {-901, 18}, {-902, 14}, {-903, 15}, {-904, 16}, {-905, 17}, {-906, 20}, {-907, 23},
        {-908, 24}, {-909, 25}, {-910, 26}, {-911, 27}, {-912, 28}, {-913, 29}, {-914, 30}, {-915, 31},
        {-916, 32}, {-917, 33}, {-918, 34}, {-919, 35}, {-920, 36}, {-921, 37}, {-922, 38}, {-923, 39},
        {-924, 40}, {-925, 41}, {-926, 42}, {-927, 43}, {-928, 44}, {-929, 12}, {-930, 36}, {-931, 49},
    };
    for (const auto &e : table)
        if (e.code == code)
            return e.message;
    return 9;
}

// The codes of a failed connect after which no retry is made.
bool noRetry(int code)
{
    switch (code) {
    case 0: case -903: case -904: case -905: case -907: case -908: case -911: case -916: case -929: case -931:
        return true;
    default:
        return false;
    }
}

const char *textOf(int message)
{
    if (message >= 1 && message <= 49 && cu_mesgtbl_HCpalvatron_set[message])
        return cu_mesgtbl_HCpalvatron_set[message];
    return cu_badid_HCpalvatron_set;
}

// One control point's state, made on its first request, kept until the last cleanup.
struct Entry {
    std::string name;
    char address[16] = "";
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    int retries = 0;
    jobject object = nullptr;    // the Java object (a global reference)
    jbyteArray reply = nullptr;  // the reply buffer (a global reference)
    unsigned char buffer[hcp::kReplySize] = {};
    int traceLevel = 0;
    bool connected = false;
    int kind = 4; // the connection kind: the first byte of the reply to "connect"
    Entry *next = nullptr;
};

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
Entry *g_entries = nullptr;
int g_users = 0;
void *g_decryptLib = nullptr;
pw_decrypt_t g_pwDecrypt = nullptr;
bool g_ready = false;

struct Locked {
    pthread_mutex_t *m;
    explicit Locked(pthread_mutex_t *mutex) : m(mutex) { pthread_mutex_lock(m); }
    ~Locked() { pthread_mutex_unlock(m); }
};

JavaVM *findVM()
{
    JavaVM *vm = nullptr;
    jsize n = 0;
    if (JNI_GetCreatedJavaVMs(&vm, 1, &n) != JNI_OK || n < 1)
        return nullptr;
    return vm;
}

// The action row of a name: exact compare among the rows that may be asked for.
int actionIndex(const char *name)
{
    for (int i = 0; i < A_EXTENDED; ++i)
        if (kActions[i].askable && name && strcmp(kActions[i].name, name) == 0)
            return i;
    return A_EXTENDED;
}

// One request's Java context.
struct Call {
    JNIEnv *env;
    jclass cls;
    Entry *entry;
    const char *action; // the caller's action name
};

// Calls one Java method of the entry's object for node (see the file's head). Returns the
// Java code, or -1 after a whole-request failure (the method missing, an exception).
int callJava(Call &c, int index, hwcp_node_t *node, ...)
{
    const Action &a = kActions[index];
    jmethodID m = c.env->GetMethodID(c.cls, a.method, a.signature);
    if (!m) {
        c.env->ExceptionClear();
        set_error(4, node, a.method);
        return -1;
    }
    va_list ap;
    va_start(ap, node);
    const jint code = c.env->CallIntMethodV(c.entry->object, m, ap);
    va_end(ap);
    if (c.env->ExceptionCheck()) {
        c.env->ExceptionDescribe();
        c.env->ExceptionClear();
        set_error(7, node, c.action);
        return -1;
    }
    if (code != 0) {
        set_error(messageOfCode(code), node, a.method);
        node->rc = code;
        return code;
    }
    node->rc = 0;
    return 0;
}

// The reply buffer as the Java method left it.
void readReply(Call &c)
{
    c.env->GetByteArrayRegion(c.entry->reply, 0, static_cast<jsize>(hcp::kReplySize),
                              reinterpret_cast<jbyte *>(c.entry->buffer));
}

void clearReplyHead(Call &c)
{
    const jbyte zero = 0;
    c.env->SetByteArrayRegion(c.entry->reply, 0, 1, &zero);
    c.entry->buffer[0] = 0;
}

// A Java string of text (null for none); message 21 on the node when it cannot be made.
bool javaString(Call &c, const char *text, hwcp_node_t *node, jstring *out)
{
    *out = nullptr;
    if (!text)
        return true;
    *out = c.env->NewStringUTF(text);
    if (!*out) {
        c.env->ExceptionClear();
        set_error(21, node, "java/lang/String");
        return false;
    }
    return true;
}

bool setResult(hwcp_node_t *node, const char *text)
{
    free(node->result);
    node->result = strdup(text);
    if (!node->result) {
        set_error(3, node, "");
        return false;
    }
    return true;
}

// The control point's dotted address, resolved once per entry: message 8 (whole request)
// when it cannot be.
bool resolveAddress(Entry &e, const char *name, hwcp_node_t *node)
{
    if (e.address[0])
        return true;
    in_addr a;
    if (strlen(name) <= kMaxHostName && inet_pton(AF_INET, name, &a) == 1) {
        inet_ntop(AF_INET, &a, e.address, sizeof e.address);
        return true;
    }
    bool found = false;
    if (strlen(name) <= kMaxHostName) {
        Locked hold(&g_mutex); // the resolver is not reentrant
        if (hostent *h = gethostbyname(name); h && h->h_addrtype == AF_INET && h->h_addr_list[0]) {
            inet_ntop(AF_INET, h->h_addr_list[0], e.address, sizeof e.address);
            found = true;
        }
    }
    if (!found)
        set_error(8, node, name);
    return found;
}

void sleepMs(long ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

// Connects the entry unless it is connected, retrying as the library's codes allow. A
// connect that fails in the end fails every node of the request: the others would be
// answered without having been served.
bool connect(Call &c, hwcp_t *request)
{
    Entry &e = *c.entry;
    if (e.connected)
        return true;
    hwcp_node_t *first = request->nodes;
    if (!resolveAddress(e, request->name, first))
        return false;
    for (;;) {
        jstring address = nullptr;
        if (!javaString(c, e.address, first, &address))
            return false;
        clearReplyHead(c);
        const int code = callJava(c, A_CONNECT, first, address, e.reply);
        c.env->DeleteLocalRef(address);
        if (code == 0) {
            readReply(c);
            e.connected = true;
            e.kind = hcp::connectKind(e.buffer, hcp::kReplySize);
            return true;
        }
        if (noRetry(code) || first->rc == -1 || e.retries > 2)
            break;
        ++e.retries;
        if (jmethodID m = c.env->GetMethodID(c.cls, "disconnect", "()I")) {
            c.env->CallIntMethod(e.object, m);
            c.env->ExceptionClear();
        } else {
            c.env->ExceptionClear();
        }
        if (first->error) {
            cu_rel_error_1(first->error);
            first->error = nullptr;
        }
        if (e.retries >= 3)
            first->rc = -1;
        sleepMs(e.kind == 1 ? 400 : 10000);
    }
    first->rc = -1;
    for (hwcp_node_t *n = first->next; n; n = n->next) {
        if (n->error)
            cu_rel_error_1(n->error);
        n->error = nullptr;
        if (first->error)
            cu_pkg_error_1(&n->error, first->error->cu_error_id, nullptr, kCatalog, 1, first->error->cu_msg_num,
                           textOf(first->error->cu_msg_num), n->hostname ? n->hostname : "null",
                           kActions[A_CONNECT].method);
        n->rc = -1;
    }
    return false;
}

// The entry of the control point name, made (its Java object from the class's static
// "main", its reply buffer) on the first request; null after a whole-request error.
Entry *entryOf(Call &c, hwcp_t *request)
{
    Locked hold(&g_mutex);
    for (Entry *e = g_entries; e; e = e->next)
        if (e->name == request->name)
            return e;
    hwcp_node_t *first = request->nodes;
    jmethodID main = c.env->GetStaticMethodID(c.cls, "main", "([Ljava/lang/String;)Ljava/lang/Object;");
    if (!main) {
        c.env->ExceptionClear();
        set_error(4, first, "main");
        return nullptr;
    }
    jobject object = c.env->CallStaticObjectMethod(c.cls, main, static_cast<jobjectArray>(nullptr));
    if (c.env->ExceptionCheck()) {
        c.env->ExceptionDescribe();
        c.env->ExceptionClear();
        object = nullptr;
    }
    if (!object) {
        set_error(2, first, kClass);
        return nullptr;
    }
    Entry *e = new (std::nothrow) Entry;
    jbyteArray reply = c.env->NewByteArray(static_cast<jsize>(hcp::kReplySize));
    jobject objectRef = c.env->NewGlobalRef(object);
    jobject replyRef = reply ? c.env->NewGlobalRef(reply) : nullptr;
    c.env->DeleteLocalRef(object);
    if (reply)
        c.env->DeleteLocalRef(reply);
    if (!e || !objectRef || !replyRef) {
        c.env->ExceptionClear();
        if (objectRef)
            c.env->DeleteGlobalRef(objectRef);
        if (replyRef)
            c.env->DeleteGlobalRef(replyRef);
        delete e;
        set_error(21, first, kClass);
        return nullptr;
    }
    e->name = request->name;
    e->object = objectRef;
    e->reply = static_cast<jbyteArray>(replyRef);
    e->next = g_entries;
    g_entries = e;
    return e;
}

// Runs the action for one node; the node's code.
int runNode(Call &c, int index, hwcp_t *request, hwcp_node_t *node, bool *finished)
{
    Entry &e = *c.entry;
    clearReplyHead(c);
    node->rc = 0;
    const char *id = node->nodeid && *node->nodeid ? node->nodeid : nullptr;
    jstring jid = nullptr;
    int code = 0;
    switch (index) {
    case A_DISCONNECT:
        if (e.connected)
            code = callJava(c, A_DISCONNECT, node);
        e.connected = false;
        break;
    case A_SET_LOGFILE:
        if (!javaString(c, id, node, &jid))
            return -1;
        code = callJava(c, A_SET_LOGFILE, node, jid);
        break;
    case A_SET_TRACE:
        if (!javaString(c, id, node, &jid))
            return -1;
        code = callJava(c, A_SET_TRACE, node, static_cast<jint>(request->debug), jid);
        if (code == 0)
            e.traceLevel = request->debug;
        break;
    case A_ON:
    case A_OFF:
    case A_REBOOT:
    case A_RESET_HOST:
        if (!id) {
            set_error(1, node, "");
            node->rc = 1;
            return 1;
        }
        if (!javaString(c, id, node, &jid))
            return -1;
        code = callJava(c, index, node, jid);
        break;
    case A_RESET_HCP:
        code = callJava(c, A_RESET_HCP, node);
        break;
    case A_QUERY: {
        if (!id) {
            set_error(1, node, "");
            node->rc = 1;
            return 1;
        }
        if (!javaString(c, id, node, &jid))
            return -1;
        code = callJava(c, A_QUERY, node, jid, e.reply);
        if (code == 0) {
            readReply(c);
            const char *text = nullptr;
            node->rc = hcp::queryCode(e.buffer, hcp::kReplySize, &text);
            if (text && !setResult(node, text))
                code = -1;
        }
        break;
    }
    case A_GETLIST:
    case A_EXTENDED: {
        if (index == A_GETLIST) {
            *finished = true;
            code = callJava(c, A_GETLIST, node, e.reply);
        } else {
            if (!id) {
                set_error(1, node, "");
                node->rc = 1;
                return 1;
            }
            jstring jaction = nullptr;
            if (!javaString(c, c.action, node, &jaction) || !javaString(c, id, node, &jid))
                return -1;
            code = callJava(c, A_EXTENDED, node, jaction, jid, e.reply);
            c.env->DeleteLocalRef(jaction);
        }
        if (code == 0) {
            readReply(c);
            std::string text;
            if (!hcp::replyText(e.buffer, hcp::kReplySize, &text)) {
                set_error(45, node, kActions[index].method);
                node->rc = 45;
                code = 45;
            } else if (!text.empty() && !setResult(node, text.c_str())) {
                code = -1;
            }
        }
        break;
    }
    }
    if (jid)
        c.env->DeleteLocalRef(jid);
    return code;
}

} // namespace

extern "C" {

ZT_EXPORT void set_error(int message, hwcp_node_t *node, const char *insert)
{
    const bool whole = wholeRequest(message);
    for (hwcp_node_t *n = node; n; n = whole ? n->next : nullptr) {
        if (n->error)
            cu_rel_error_1(n->error);
        n->error = nullptr;
        cu_pkg_error_1(&n->error, message, nullptr, kCatalog, 1, message, textOf(message),
                       n->hostname ? n->hostname : "null", insert ? insert : "");
        if (whole)
            n->rc = -1;
    }
}

ZT_EXPORT char *seterr_string(int message, const char *hostname, const char *insert)
{
    cu_error_t *err = nullptr;
    cu_pkg_error_1(&err, message, nullptr, kCatalog, 1, message, textOf(message), hostname ? hostname : "null",
                   insert ? insert : "");
    char *text = nullptr;
    cu_get_errmsg_1(err, &text);
    char *copy = text ? strdup(text) : nullptr;
    cu_rel_errmsg_1(text);
    cu_rel_error_1(err);
    return copy;
}

ZT_EXPORT int hc_init(void)
{
    Locked hold(&g_mutex);
    ++g_users;
    if (g_ready)
        return 0;
    const std::string archive = std::string(kCodebase) + "/" + kArchive;
    struct statfs fs;
    if (statfs(archive.c_str(), &fs) != 0)
        return 1;
    if (!g_decryptLib) {
        char path[512];
        snprintf(path, sizeof path, "%s/%s", kLibDir, kDecryptLib);
        g_decryptLib = dlopen(path, RTLD_NOW);
        if (!g_decryptLib)
            return 1;
        g_pwDecrypt = reinterpret_cast<pw_decrypt_t>(dlsym(g_decryptLib, "pw_decrypt"));
        if (!g_pwDecrypt) {
            dlclose(g_decryptLib);
            g_decryptLib = nullptr;
            return 1;
        }
    }
    JavaVM *vm = findVM();
    if (!vm) {
        // No LD_LIBRARY_PATH is set: a running process would not search it again, and
        // setenv races with every other thread; the run path finds libjvm.
        const std::string classPath = std::string("-Djava.class.path=") + kCodebase + ":" + archive + ":" +
                                      kCodebase + "/cimom.jar:" + kCodebase + "/xmlparse.jar";
        const std::string libraryPath = std::string("-Djava.library.path=") + kLibDir;
        JavaVMOption options[6];
        const char *texts[6] = {"-Djava.compiler=NONE", classPath.c_str(), libraryPath.c_str(),
                                "-Xmx64m", "-Xss1024k", "-Xoss1024k"};
        for (int i = 0; i < 6; ++i) {
            options[i].optionString = const_cast<char *>(texts[i]);
            options[i].extraInfo = nullptr;
        }
        JavaVMInitArgs args;
        args.version = 0x10002;
        args.nOptions = 6;
        args.options = options;
        args.ignoreUnrecognized = JNI_TRUE;
        JNIEnv *env = nullptr;
        if (JNI_CreateJavaVM(&vm, reinterpret_cast<void **>(&env), &args) == JNI_OK && vm) {
            // The creating thread is the caller's, made for this call: it leaves the VM.
            vm->DetachCurrentThread();
        } else {
            vm = findVM();
        }
    }
    if (!vm)
        return 1;
    g_ready = true;
    return 0;
}

ZT_EXPORT int hc_action(char *action, hwcp_t *request)
{
    if (!request || !request->nodes)
        return 1;
    hwcp_node_t *first = request->nodes;
    if (!request->name || !*request->name) {
        set_error(11, first, kClass);
        return 1;
    }
    JavaVM *vm = nullptr;
    {
        Locked hold(&g_mutex);
        vm = g_ready ? findVM() : nullptr;
    }
    if (!vm) {
        set_error(22, first, "");
        return 1;
    }
    JNIEnv *env = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) != JNI_OK || !env) {
        set_error(13, first, "");
        return 1;
    }
    Call c{env, nullptr, nullptr, action ? action : ""};
    c.cls = env->FindClass(kClass);
    if (!c.cls) {
        env->ExceptionClear();
        vm->DetachCurrentThread();
        set_error(6, first, kClass);
        return 1;
    }
    c.entry = entryOf(c, request);
    if (!c.entry) {
        env->DeleteLocalRef(c.cls);
        vm->DetachCurrentThread();
        return 1;
    }
    const int index = actionIndex(action);
    Entry &e = *c.entry;
    pthread_mutex_lock(&e.mutex);
    bool traceTurnedOn = false;
    if (index != A_SET_TRACE && request->debug && e.traceLevel == 0) {
        if (callJava(c, A_SET_TRACE, first, static_cast<jint>(1), static_cast<jstring>(nullptr)) == 0) {
            e.traceLevel = 1;
            traceTurnedOn = true;
        }
        first->rc = 0;
        if (first->error) {
            cu_rel_error_1(first->error);
            first->error = nullptr;
        }
    }
    int result = 0;
    const bool needsConnection = index != A_DISCONNECT && index != A_SET_LOGFILE && index != A_SET_TRACE;
    bool finished = false;
    if (needsConnection && !connect(c, request)) {
        result = 1;
        finished = true; // every node holds the connect's error
    }
    for (hwcp_node_t *n = first; n && n->rc != -1 && !finished; n = n->next)
        if (runNode(c, index, request, n, &finished) != 0)
            result = 1;
    if (traceTurnedOn) {
        hwcp_node_t scratch{};
        callJava(c, A_SET_TRACE, &scratch, static_cast<jint>(0), static_cast<jstring>(nullptr));
        if (scratch.error)
            cu_rel_error_1(scratch.error);
        e.traceLevel = 0;
    }
    if (e.connected) {
        if (jmethodID m = env->GetMethodID(c.cls, "disconnect", "()I")) {
            env->CallIntMethod(e.object, m);
            env->ExceptionClear();
        } else {
            env->ExceptionClear();
        }
    }
    e.retries = 0;
    e.connected = false;
    pthread_mutex_unlock(&e.mutex);
    env->DeleteLocalRef(c.cls);
    vm->DetachCurrentThread();
    return result;
}

ZT_EXPORT int hc_cleanup(void)
{
    Locked hold(&g_mutex);
    if (g_users > 0)
        --g_users;
    if (g_users > 0)
        return 1;
    JavaVM *vm = findVM();
    if (!vm)
        return 1;
    JNIEnv *env = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) != JNI_OK || !env)
        return 1;
    jclass cls = env->FindClass(kClass);
    if (!cls)
        env->ExceptionClear();
    jmethodID disconnect = cls ? env->GetMethodID(cls, "disconnect", "()I") : nullptr;
    env->ExceptionClear();
    while (Entry *e = g_entries) {
        g_entries = e->next;
        if (disconnect && e->connected) {
            env->CallIntMethod(e->object, disconnect);
            env->ExceptionClear();
        }
        env->DeleteGlobalRef(e->object);
        env->DeleteGlobalRef(e->reply);
        pthread_mutex_destroy(&e->mutex);
        delete e;
    }
    if (cls)
        env->DeleteLocalRef(cls);
    g_ready = false;
    if (g_decryptLib)
        dlclose(g_decryptLib);
    g_decryptLib = nullptr;
    g_pwDecrypt = nullptr;
    vm->DetachCurrentThread();
    return 0;
}

// The native method "pw_decrypt" of the Java library: its stored credentials through the
// decryption library (an empty text for an array beyond the 256-byte area).
JNIEXPORT jstring JNICALL Java_com_qor_nyl_hcpalvatron_Palvatron_pw_1decrypt(JNIEnv *env, jobject, jstring text,
                                                                             jbyteArray bytes)
{
    char area[hcp::kDecryptSize] = {};
    const jsize count = bytes ? env->GetArrayLength(bytes) : 0;
    pw_decrypt_t decrypt = nullptr;
    {
        Locked hold(&g_mutex);
        decrypt = g_pwDecrypt;
    }
    if (decrypt && count >= 0 && static_cast<size_t>(count) <= hcp::kDecryptSize) {
        unsigned char in[hcp::kDecryptSize];
        if (count > 0)
            env->GetByteArrayRegion(bytes, 0, count, reinterpret_cast<jbyte *>(in));
        const char *utf = text ? env->GetStringUTFChars(text, nullptr) : nullptr;
        decrypt(utf, area, in, static_cast<int>(count));
        if (utf)
            env->ReleaseStringUTFChars(text, utf);
    }
    const std::string plain = hcp::decryptedText(area);
    memset(area, 0, sizeof area);
    return env->NewStringUTF(plain.c_str());
}

} // extern "C"

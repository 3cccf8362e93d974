// nodeauth_standin: the management server's side of a manage request, for the agent's
// tests (test stage only, /usr/lib/zt-test/nodeauth_standin, started by the DIZ daemon
// through the staged definition nodeauth.mdef as the manager of the server's classes):
//   "QOR.NodeAuthenticate"  class actions "setACL" (0), "clearACL" (1) and
//                           "RequestNodeManagement" (2): the node's public key is stored
//                           in this host's trusted host list under the node's host name
//                           (removed by "clearACL"); the answer carries this node's id
//                           and public key, signed with the shared key of /run/nodeauth.key
//                           (hexadecimal text) when the request is signed
//   "QOR.ManagedNode"       define, undefine, query (the skeleton's standard requests)
// Every call appends one line to /run/nodeauth.calls, the request's values as the test
// compares them (texts as given, binary values in hexadecimal, keys as their key bytes).
// /run/nodeauth.ctl, read at each call, one word a line, makes it misbehave:
//   refuse [CODE]   every action is answered with an error of CODE (default 0x40010)
//   two             an answer of two structured data
//   otherkey        answers are signed with another key than the shared one
//   refusenode      a "QOR.ManagedNode" define alone is refused (0x40010)
// The files are the test's own: the stand-in runs as root on a harnessed node only.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <NYL_COMMON.h>
#include <rm_skeleton.h>
#include <ztsec_has.h>

using namespace kestiv_rmf;

namespace {

constexpr unsigned int kTrace = 1;
const char *const kCalls = "/run/nodeauth.calls";
const char *const kCtl = "/run/nodeauth.ctl";
const char *const kKeyFile = "/run/nodeauth.key";

// Message numbers index this array, so the empty first entry makes them start at 1: makeError with
// message 2 and insert "setACL" gives "2652-901 Invalid or missing parameters for action setACL".
// A text added here needs the count 4 in kCatalog raised with it.
const char *const kTexts[] = {
    "",
    "2652-900 The test server refused the request: %1$s\n",
    "2652-901 Invalid or missing parameters for action %1$s\n",
    "2652-902 Attribute \"%1$s\" must be specified when defining a new resource.\n",
};
// A catalog of its own name, which no installation has: the default texts are answered.
const rmsk::Catalog kCatalog = {"nodeauth_standin.cat", 1, kTexts, 4, "Bad message id for the test server"};

// ---- the test's files ----

struct Control {
    bool refuse = false;
    // Used by a "refuse" line that names no code.
    int refuseCode = 0x40010;
    bool two = false;
    bool otherKey = false;
    bool refuseNode = false;
};

// A file that cannot be opened yields no lines, so the defaults stand and the server behaves
// normally. Blank lines and unknown words change nothing.
Control readControl()
{
    Control c;
    std::ifstream in(kCtl);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w == "refuse") {
            c.refuse = true;
            std::string code;
            // Base 0 lets the prefix choose the number base: "refuse 0x18006" gives 98310 and
            // "refuse 10" gives ten. Without a second word the code set so far is kept.
            if (words >> code)
                c.refuseCode = static_cast<int>(strtol(code.c_str(), nullptr, 0));
        } else if (w == "two") {
            c.two = true;
        } else if (w == "otherkey") {
            c.otherKey = true;
        } else if (w == "refusenode") {
            c.refuseNode = true;
        }
    }
    return c;
}

// The shared key's bytes (empty when there is no key file).
std::vector<unsigned char> sharedKey()
{
    std::ifstream in(kKeyFile);
    std::string text;
    in >> text;
    std::vector<unsigned char> key;
    // Two digits make one byte, and the bound i + 1 leaves out an odd last digit: "a1b2c" gives
    // the bytes a1 and b2. An empty text gives an empty key, which sign and checkSignature both
    // test for.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        key.push_back(static_cast<unsigned char>(strtol(text.substr(i, 2).c_str(), nullptr, 16)));
    return key;
}

// A call that cannot be logged is dropped silently, and the action goes on to answer its client as
// usual.
void logCall(const std::string &line)
{
    // O_APPEND puts each line at the current end of the file, even if the test has emptied it
    // between calls. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic
    // link.
    const int fd = open(kCalls, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The newline is joined to the text first so that the line goes out in one write rather than
    // two.
    const std::string l = line + "\n";
    ssize_t n = write(fd, l.data(), l.size());
    (void)n;
    close(fd);
}

std::string hex(const void *data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i) {
        // High half first: the byte 0x5a gives index 5 and then index 10, so "5a".
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// ---- structured data ----

const zt_structured_data_element_t *element(const zt_structured_data_t *sd, unsigned int i, zt_data_type_t type)
{
    // Presence and type are tested together, so a null request, a short one and a wrongly typed
    // element all come back as null. The handlers rely on this for checking the shape of a request
    // before they index its elements directly.
    if (!sd || i >= sd->element_count || sd->elements[i].data_type != type)
        return nullptr;
    return &sd->elements[i];
}

std::string textAt(const zt_structured_data_t *sd, unsigned int i)
{
    const auto *e = element(sd, i, ZT_CHAR_PTR);
    // A missing element, a null pointer and an empty text all read as "", so the handlers check
    // the type with element() first where the difference matters.
    return e && e->value.ptr_char ? e->value.ptr_char : "";
}

zt_binary_t *binaryAt(const zt_structured_data_t *sd, unsigned int i)
{
    const auto *e = element(sd, i, ZT_BINARY_PTR);
    // The pointer still belongs to the structured data. The caller must not free it or keep it
    // beyond the request.
    return e ? e->value.ptr_binary : nullptr;
}

std::string binaryHex(const zt_binary_t *b)
{
    return b ? hex(b->data, b->length) : "";
}

// A host key token's key bytes (as the harness's token export prints them), or the whole
// binary value in hexadecimal when it is no token.
std::string keyText(zt_binary_t *b)
{
    if (!b || b->length == 0)
        return "";
    // The descriptor borrows the bytes of b and copies nothing, so it has to stay within the life
    // of b.
    sec_buffer_desc token = {static_cast<zt_int32_t>(b->length), b->data};
    // Both start as null so that the two free calls below are valid whether or not the library set
    // them.
    char *text = nullptr, *method = nullptr;
    std::string out;
    if (sec_print_host_token(&token, &text, &method) == 0 && text)
        out = text;
    else
        out = "raw:" + binaryHex(b);
    // The text was copied into out above, so the library's strings can go here on either path.
    free(text);
    free(method);
    return out;
}

// A new binary value (freed with free).
zt_binary_t *newBinary(const void *data, size_t n)
{
    // The size is counted from the offset of data, since the bytes follow the header in the same
    // block. At least one byte of data is reserved, so an empty value is still a real object with
    // length 0 and not a null pointer.
    auto *b = static_cast<zt_binary_t *>(calloc(1, offsetof(zt_binary_t, data) + (n ? n : 1)));
    b->length = static_cast<zt_uint32_t>(n);
    // An empty value may come with a null data pointer, which must not reach memcpy.
    if (n)
        memcpy(b->data, data, n);
    return b;
}

// Structured data of count elements, built in one block (the binary values apart).
struct Answer {
    // The vector fills its bytes with zero, so elements not yet set hold zeros. The element array
    // begins inside the header structure, hence the offset plus count elements instead of the
    // structure's full size plus count.
    explicit Answer(unsigned int count)
        : block(offsetof(zt_structured_data_t, elements) + count * sizeof(zt_structured_data_element_t))
    {
        sd()->element_count = count;
    }
    // The binary values are freed here and not by the block, which holds just their addresses. An
    // Answer therefore has to outlive the actionResponse calls that are given its sd().
    ~Answer()
    {
        for (zt_binary_t *b : owned)
            free(b);
    }
    zt_structured_data_t *sd() { return reinterpret_cast<zt_structured_data_t *>(block.data()); }
    // Takes over b, which must come from newBinary because the destructor uses free. The index
    // must be below the count given to the constructor; it is not tested here.
    void binary(unsigned int i, zt_binary_t *b)
    {
        owned.push_back(b);
        sd()->elements[i].data_type = ZT_BINARY_PTR;
        sd()->elements[i].value.ptr_binary = b;
    }
    std::vector<unsigned char> block;
    std::vector<zt_binary_t *> owned;
};

// The signature of elements under the shared key (or another, on request): a new binary
// value, empty when there is no key or signing fails.
zt_binary_t *sign(const zt_structured_data_element_t *elements, int count, const Control &ctl)
{
    // The key file is read again for each signature, so a test can replace the key without
    // restarting the server.
    std::vector<unsigned char> key = sharedKey();
    if (key.empty())
        return newBinary(nullptr, 0);
    // Changing every byte keeps the key's length and still gives a different key: 0x01 becomes
    // 0x5b. The answer then has a signature of the usual form that does not match the shared key.
    if (ctl.otherKey)
        for (unsigned char &k : key)
            k ^= 0x5a;
    sec_buffer_desc keyBuf = {static_cast<zt_int32_t>(key.size()), key.data()};
    sec_buffer_desc sig = {0, nullptr};
    zt_binary_t *out = nullptr;
    // The signature is copied into a value of our own, because Answer releases its values with
    // free while the library's buffer has to go back through sec_release_buffer.
    if (NYL_COMMON::signSD(elements, count, &keyBuf, &sig) == 0)
        out = newBinary(sig.value, static_cast<size_t>(sig.length));
    else
        out = newBinary(nullptr, 0);
    if (sig.value)
        sec_release_buffer(&sig);
    return out;
}

// "ok", "bad" or "nokey": the request's signature (a binary value) over elements.
const char *checkSignature(zt_binary_t *signature, const zt_structured_data_element_t *elements, int count)
{
    // The key is looked at before the signature, so a host without a key reports "nokey" even when
    // the signature is missing too.
    std::vector<unsigned char> key = sharedKey();
    if (key.empty())
        return "nokey";
    if (!signature)
        return "bad";
    sec_buffer_desc keyBuf = {static_cast<zt_int32_t>(key.size()), key.data()};
    sec_buffer_desc sig = {static_cast<zt_int32_t>(signature->length), signature->data};
    // Any failure of verifySD counts as "bad". The result is one of three string literals, so
    // callers can log it directly and have nothing to free.
    return NYL_COMMON::verifySD(elements, count, &keyBuf, &sig) == 0 ? "ok" : "bad";
}

// This host's public key token as a new binary value.
zt_binary_t *localKey()
{
    sec_host_token_t token = nullptr;
    zt_binary_t *b = nullptr;
    // The token is copied before it is released below. On failure the answer carries an empty key
    // of length 0, which keeps the element present and of binary type.
    if (sec_get_localhost_token(2, &token) == 0 && token)
        b = newBinary(token->value, static_cast<size_t>(token->length));
    else
        b = newBinary(nullptr, 0);
    if (token)
        sec_release_host_token(&token);
    return b;
}

int storeKey(const std::string &host, zt_binary_t *key)
{
    // An empty host name or key is turned away before the library is called. Otherwise the
    // library's own result is returned, with 0 taken as success.
    if (host.empty() || !key || key->length == 0)
        return -1;
    sec_buffer_desc token = {static_cast<zt_int32_t>(key->length), key->data};
    return sec_store_host_token(host.c_str(), &token);
}

void answerError(RMActionResponse *response, int action, int code, int message, const char *insert)
{
    // The error object belongs to this function: it is made, passed to the response and then
    // released. The insert replaces %1$s in the chosen text.
    cu_error_t *e = rmsk::makeError(kCatalog, code, message, insert);
    response->actionErrorResponse(action, e);
    cu_rel_error_1(e);
}

// ---- QOR.NodeAuthenticate ----

zt_uint32_t g_one = 1;
// The value is given by address, and nodeClassAttrs points to the same g_one, so a change to that
// variable would show in both classes.
RMPersAttrDef authClassAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
};
RMDynAttrDef authDynClassAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
};
const rmsk::ErrorTable kErrors = {{0x18000, 1}, {0x10005, 1}, {0x18004, 1}, {0x10014, 1}, {0x10008, 1}};
// The class has no resources of its own: its resource attribute tables are null with count 0,
// which agrees with makeRcp returning null. The counts beside the other tables must match their
// array lengths.
const rmsk::ClassValues kAuthValues = {
    "QOR.NodeAuthenticate", authClassAttrs, 1, nullptr, 0, authDynClassAttrs, 1, nullptr, 0, 0, -1,
    false, false, kErrors,
};

enum { SET_ACL = 0, CLEAR_ACL = 1, REQUEST_NODE_MANAGEMENT = 2 };

class NodeAuthRccp final : public rmsk::Rccp {
public:
    // The node id is read once, when the class object is made, and later answers use the stored
    // copy.
    NodeAuthRccp(rmsk::Rmcp *rmcp) : rmsk::Rccp(&kAuthValues, rmcp), itsNodeId(rmcp->getNodeId()) {}
    rmsk::Rcp *makeRcp(zt_resource_handle_t *) override { return nullptr; }

    void invokeClassAction(RMActionResponse *response, int action, zt_structured_data_t *input) override
    {
        // The control file is read once per action and passed down, so one action works from one
        // set of settings even if the test rewrites the file meanwhile.
        const Control ctl = readControl();
        if (action == REQUEST_NODE_MANAGEMENT)
            requestNodeManagement(response, input, ctl);
        else if (action == SET_ACL)
            setACL(response, input, ctl);
        else if (action == CLEAR_ACL)
            clearACL(response, input, ctl);
        else
            answerError(response, action, 0x1000e, 2, "unknown action");
        // The single completion for all branches, errors and unknown actions included. The
        // handlers return early in many places and must not complete the response themselves.
        response->responseComplete();
    }

private:
    // Elements 0 version, 1 digest, 2 host, 3 node id, 4 MTMS, 5 public key, then the
    // system description; the answer: signature, this node's id, this node's key.
    void requestNodeManagement(RMActionResponse *response, zt_structured_data_t *in, const Control &ctl)
    {
        const auto *version = element(in, 0, ZT_UINT32);
        const auto *node = element(in, 3, ZT_UINT64);
        // These tests also prove that at least six elements exist, which makes the direct use of
        // elements 2 to 5 below valid. Further elements are allowed, unlike in setACL and
        // clearACL, which demand an exact count.
        if (!version || !element(in, 1, ZT_BINARY_PTR) || !element(in, 2, ZT_CHAR_PTR) || !node ||
            !element(in, 4, ZT_CHAR_PTR) || !element(in, 5, ZT_BINARY_PTR)) {
            // The request itself may be null here, in which case the count is logged as 0.
            logCall("RequestNodeManagement malformed elements=" + std::to_string(in ? in->element_count : 0));
            answerError(response, REQUEST_NODE_MANAGEMENT, 0x18006, 2, "RequestNodeManagement");
            return;
        }
        const std::string host = textAt(in, 2);
        char id[32];
        // Sixteen digits with leading zeros, so that the test can compare plain text: the id 0x1a
        // is written as 0x000000000000001a. With the prefix and the end mark that takes 19 of the
        // 32 bytes.
        snprintf(id, sizeof id, "0x%016llx", static_cast<unsigned long long>(node->value.val_uint64));
        // Version 512 marks a signed request. It decides both whether element 1 is checked as a
        // signature and whether the answer is signed.
        const bool signedRequest = version->value.val_uint32 == 512;
        std::string line = "RequestNodeManagement version=" + std::to_string(version->value.val_uint32) +
                           " digest=" + binaryHex(binaryAt(in, 1)) + " host=" + host + " nodeid=" + id +
                           " mtms=" + textAt(in, 4) + " key=" + keyText(binaryAt(in, 5)) +
                           " elements=" + std::to_string(in->element_count);
        // Element 1 is the signature here, and it covers the four elements 2 to 5: host, node id,
        // MTMS and public key. The verdict goes into the log line, where the test can read it.
        if (signedRequest)
            line += std::string(" signature=") + checkSignature(binaryAt(in, 1), &in->elements[2], 4);
        // Logged before the refusal is considered, so the test sees the values of refused requests
        // as well.
        logCall(line);
        if (ctl.refuse) {
            answerError(response, REQUEST_NODE_MANAGEMENT, ctl.refuseCode, 1, "RequestNodeManagement");
            return;
        }
        // The node's key under the name it gave, as a server keeps the nodes it manages.
        const int stored = storeKey(host, binaryAt(in, 5));
        // A failure to store the key is traced, and the answer is still sent.
        if (stored != 0)
            rmsk::traceText(kTrace, "storing the key of %s gave %d", host.c_str(), stored);
        // Elements 1 and 2 are filled first because the signature placed in element 0 is computed
        // over them. Signing earlier would cover zeros instead of the node id and key.
        Answer a(3);
        a.sd()->elements[1].data_type = ZT_UINT64;
        a.sd()->elements[1].value.val_uint64 = itsNodeId;
        a.binary(2, localKey());
        // An unsigned request gets an empty binary value, so element 0 has the same type in both
        // cases.
        a.binary(0, signedRequest ? sign(&a.sd()->elements[1], 2, ctl) : newBinary(nullptr, 0));
        response->actionResponse(REQUEST_NODE_MANAGEMENT, a.sd());
        // The same structured data is sent a second time, which gives the client two answers to
        // one action.
        if (ctl.two)
            response->actionResponse(REQUEST_NODE_MANAGEMENT, a.sd());
    }

    // Elements 0 signature over 1-4, 1 partition, 2 MTMS, 3 public key, 4 host; the
    // answer: this node's key and the signature over it.
    void setACL(RMActionResponse *response, zt_structured_data_t *in, const Control &ctl)
    {
        // The exact count and the five types are settled here, so the four elements starting at
        // index 1 can be handed to the signature check without further tests.
        if (!in || in->element_count != 5 || !element(in, 0, ZT_BINARY_PTR) || !element(in, 1, ZT_CHAR_PTR) ||
            !element(in, 2, ZT_CHAR_PTR) || !element(in, 3, ZT_BINARY_PTR) || !element(in, 4, ZT_CHAR_PTR)) {
            logCall("setACL malformed elements=" + std::to_string(in ? in->element_count : 0));
            answerError(response, SET_ACL, 0x18006, 2, "setACL");
            return;
        }
        const char *proof = checkSignature(binaryAt(in, 0), &in->elements[1], 4);
        const std::string host = textAt(in, 4);
        logCall("setACL lparid=" + textAt(in, 1) + " mtms=" + textAt(in, 2) + " host=" + host +
                " key=" + keyText(binaryAt(in, 3)) + " signature=" + proof);
        // The ordered refusal comes before the signature verdict, so the test gets its chosen code
        // even when the signature is bad.
        if (ctl.refuse) {
            answerError(response, SET_ACL, ctl.refuseCode, 1, "setACL");
            return;
        }
        // Both "bad" and "nokey" end here, so without a key file this action is refused and no key
        // is stored.
        if (strcmp(proof, "ok") != 0) {
            answerError(response, SET_ACL, 0x40010, 1, "setACL signature");
            return;
        }
        storeKey(host, binaryAt(in, 3));
        Answer a(2);
        a.binary(0, localKey());
        // The key has to be in element 0 before this line, since the signature covers that one
        // element. The order differs from requestNodeManagement, where the signature comes first.
        a.binary(1, sign(&a.sd()->elements[0], 1, ctl));
        response->actionResponse(SET_ACL, a.sd());
        if (ctl.two)
            response->actionResponse(SET_ACL, a.sd());
    }

    // Elements 0 signature over 1-3, 1 partition, 2 MTMS, 3 host; no structured data back.
    void clearACL(RMActionResponse *response, zt_structured_data_t *in, const Control &ctl)
    {
        if (!in || in->element_count != 4 || !element(in, 0, ZT_BINARY_PTR) || !element(in, 1, ZT_CHAR_PTR) ||
            !element(in, 2, ZT_CHAR_PTR) || !element(in, 3, ZT_CHAR_PTR)) {
            logCall("clearACL malformed elements=" + std::to_string(in ? in->element_count : 0));
            answerError(response, CLEAR_ACL, 0x18006, 2, "clearACL");
            return;
        }
        // The signature covers the three elements 1 to 3. The order of steps is that of setACL:
        // log, ordered refusal, signature verdict, then the change to the host list.
        const char *proof = checkSignature(binaryAt(in, 0), &in->elements[1], 3);
        const std::string host = textAt(in, 3);
        logCall("clearACL lparid=" + textAt(in, 1) + " mtms=" + textAt(in, 2) + " host=" + host +
                " signature=" + proof);
        if (ctl.refuse) {
            answerError(response, CLEAR_ACL, ctl.refuseCode, 1, "clearACL");
            return;
        }
        if (strcmp(proof, "ok") != 0) {
            answerError(response, CLEAR_ACL, 0x40010, 1, "clearACL signature");
            return;
        }
        sec_delete_host_token(host.c_str());
        // A normal success sends no data and is closed by responseComplete in invokeClassAction.
        // Here the client gets one structured data with an empty binary value where it expects
        // none.
        if (ctl.two) {
            Answer a(1);
            a.binary(0, newBinary(nullptr, 0));
            response->actionResponse(CLEAR_ACL, a.sd());
        }
    }

    zt_uint64_t itsNodeId;
};

// ---- QOR.ManagedNode ----

#define ATTR(name, type, props) {const_cast<char *>(name), type, nullptr, nullptr, 0, props}
RMPersAttrDef nodeClassAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
};
// The position in this table is the attribute id: defineResource uses ids as indexes into it, and
// kHostname and kName are positions. Inserting or moving an entry means changing those constants
// too.
RMPersAttrDef nodeAttrs[] = {
    ATTR("ResourceHandle", ZT_RSRC_HANDLE_PTR, 0x20), ATTR("Variety", ZT_UINT32, 0x20),
    ATTR("Hostname", ZT_CHAR_PTR, 0), ATTR("InstallAdapterMacaddr", ZT_CHAR_PTR, 0),
    ATTR("HWType", ZT_CHAR_PTR, 0), ATTR("HWModel", ZT_CHAR_PTR, 0),
    ATTR("HWSerialNum", ZT_CHAR_PTR, 0), ATTR("LParID", ZT_CHAR_PTR, 0),
    ATTR("Name", ZT_CHAR_PTR, 0x20), ATTR("ConsolePortNum", ZT_CHAR_PTR, 0),
    ATTR("ConsoleServerName", ZT_CHAR_PTR, 0), ATTR("HWControlPoint", ZT_CHAR_PTR, 0),
    ATTR("HWControlNodeId", ZT_CHAR_PTR, 0), ATTR("InstallOSName", ZT_CHAR_PTR, 0),
    ATTR("InstallDistributionVersion", ZT_CHAR_PTR, 0), ATTR("InstallDistributionName", ZT_CHAR_PTR, 0),
    ATTR("InstallKernelVersion", ZT_CHAR_PTR, 0), ATTR("InstallDiskType", ZT_CHAR_PTR, 0),
    ATTR("InstallDisk", ZT_CHAR_PTR, 0), ATTR("InstallMethod", ZT_CHAR_PTR, 0),
    ATTR("UniversalId", ZT_UINT64, 0), ATTR("ConsoleMethod", ZT_CHAR_PTR, 0),
    ATTR("ConsoleServerNumber", ZT_CHAR_PTR, 0), ATTR("PowerMethod", ZT_CHAR_PTR, 0),
    ATTR("NodeIDs", ZT_UINT64_ARRAY, 0x20), ATTR("LastCFMUpdateTime", ZT_CHAR_PTR, 0),
    ATTR("AllowManageRequest", ZT_UINT32, 0), ATTR("ManagementServer", ZT_CHAR_PTR, 0),
    ATTR("InstallPkgArchitecture", ZT_CHAR_PTR, 0), ATTR("InstallNYLVersion", ZT_CHAR_PTR, 0),
    ATTR("InstallAdapterType", ZT_CHAR_PTR, 0), ATTR("InstallAdapterSpeed", ZT_CHAR_PTR, 0),
    ATTR("InstallAdapterDuplex", ZT_CHAR_PTR, 0), ATTR("Mode", ZT_CHAR_PTR, 0),
    ATTR("NYLVersion", ZT_CHAR_PTR, 0), ATTR("UpdatenodeFailed", ZT_INT32, 0),
    ATTR("UserComment", ZT_CHAR_PTR, 0), ATTR("ConsoleSerialDevice", ZT_CHAR_PTR, 0),
};
#undef ATTR
constexpr unsigned int kNodeAttrCount = sizeof nodeAttrs / sizeof nodeAttrs[0];
// Counted from 0 in nodeAttrs: ResourceHandle is 0, Variety 1, Hostname 2, and Name is the ninth
// entry.
constexpr int kHostname = 2, kName = 8;
RMDynAttrDef nodeDynClassAttrs[] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
};
RMDynAttrDef nodeDynAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("Status"), ZT_UINT32, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("PowerStatus"), ZT_UINT32, nullptr, DIZ_STATE, 1},
};
const rmsk::ClassValues kNodeValues = {
    "QOR.ManagedNode", nodeClassAttrs, 1, nodeAttrs, kNodeAttrCount, nodeDynClassAttrs, 3, nodeDynAttrs, 3, 2, 0,
    false, true, kErrors,
};

class ManagedNodeRcp final : public rmsk::Rcp {
public:
    ManagedNodeRcp(const zt_resource_handle_t *handle, rmsk::Rccp *rccp) : rmsk::Rcp(handle, rccp) {}
};

class ManagedNodeRccp final : public rmsk::Rccp {
public:
    // loadResources is called in this body because a virtual call made from the base constructor
    // would not reach the makeRcp of this class.
    ManagedNodeRccp(rmsk::Rmcp *rmcp) : rmsk::Rccp(&kNodeValues, rmcp) { loadResources(); }
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override { return new ManagedNodeRcp(handle, this); }

    void enumerateResources(RMEnumResourcesResponse *response) override
    {
        logCall("query QOR.ManagedNode select=");
        rmsk::Rccp::enumerateResources(response);
    }
    void enumerateSelectResources(RMEnumResourcesResponse *response, char *select) override
    {
        // A null selection is logged like an empty one, but the base class still receives the
        // pointer as it came.
        logCall(std::string("query QOR.ManagedNode select=") + (select ? select : ""));
        rmsk::Rccp::enumerateSelectResources(response, select);
    }

    void defineResource(RMDefineResourceResponse *response, zt_structured_data_t *, rm_attribute_value_t *given_values,
                        unsigned int count) override
    {
        std::string line = "define QOR.ManagedNode";
        // This loop runs before the values are validated, so it tests each id itself before using
        // it as an index. Just text attributes are written: id 2 with the value "n1" adds "
        // Hostname=n1", and a null text adds the name with nothing after the equals sign.
        for (unsigned int i = 0; i < count; ++i)
            if (given_values[i].rm_attribute_id >= 0 && given_values[i].rm_attribute_id < static_cast<int>(kNodeAttrCount) &&
                given_values[i].rm_data_type == ZT_CHAR_PTR)
                line += std::string(" ") + nodeAttrs[given_values[i].rm_attribute_id].pName + "=" +
                        (given_values[i].rm_value.ptr_char ? given_values[i].rm_value.ptr_char : "");
        logCall(line);
        const Control ctl = readControl();
        if (ctl.refuse || ctl.refuseNode) {
            // When both words are in the control file, the code of "refuse" wins over the fixed
            // one of "refusenode".
            refuseDefine(response, rmsk::makeError(kCatalog, ctl.refuse ? ctl.refuseCode : 0x40010, 1, "define"));
            return;
        }
        // Marks the attributes accepted so far. defineValueFault receives it with each further
        // value.
        bool given[kNodeAttrCount] = {};
        const char *host = nullptr;
        for (unsigned int i = 0; i < count; ++i) {
            // This check must come before the id is used as an index into given below. The first
            // fault ends the request, and nothing has been added by then.
            if (cu_error_t *fault = rmsk::defineValueFault(values(), catalog(), given_values[i], given)) {
                refuseDefine(response, fault);
                return;
            }
            // The client may not set Name, because it is derived from Hostname after the loop.
            if (given_values[i].rm_attribute_id == kName) {
                refuseDefine(response, errorOf(values().errors.invalidId, "Name"));
                return;
            }
            given[given_values[i].rm_attribute_id] = true;
            if (given_values[i].rm_attribute_id == kHostname)
                host = given_values[i].rm_value.ptr_char;
        }
        // An empty host name is treated like a missing one, since it also becomes the resource's
        // Name.
        if (!host || !*host) {
            refuseDefine(response, rmsk::makeError(kCatalog, 0x18006, 3, "Hostname"));
            return;
        }
        // Name gets the same text as Hostname and goes to addResource in a list of its own. It
        // borrows the request's string, which is enough for the length of this call.
        rm_attribute_value_t name = {};
        name.rm_attribute_id = kName;
        name.rm_data_type = ZT_CHAR_PTR;
        name.rm_value.ptr_char = const_cast<char *>(host);
        zt_resource_handle_t handle;
        try {
            // The lock covers the change to the table and nothing more. It is released at the end
            // of the try block, also when addResource throws, so both kinds of answer are sent
            // without it.
            rmsk::TableWriteLock hold(this);
            addResource(given_values, count, &name, 1, &handle);
        } catch (const std::exception &ex) {
            refuseDefine(response, RMMapExceptionToError(ex));
            return;
        }
        // Reached just when addResource returned normally, so handle has been filled in.
        answerDefined(response, &handle);
    }

    void undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override
    {
        std::string line = "undefine QOR.ManagedNode count=" + std::to_string(count);
        // The first option is logged when it is a 64-bit number. Without options, or with another
        // type there, the line ends after the count.
        if (const auto *id = element(options, 0, ZT_UINT64)) {
            char text[32];
            snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(id->value.val_uint64));
            line += std::string(" universalid=") + text;
        }
        logCall(line);
        // Declared outside the locked block because it collects handles under the lock and is
        // flushed after the lock is gone.
        rmsk::UndefinedHandles gone(this);
        {
            // One lock is held for the whole list, so the lookup and the removal of each resource
            // happen under the same hold.
            rmsk::TableWriteLock hold(this);
            for (unsigned int i = 0; i < count; ++i) {
                RMRcp *rcp = findRcpByHandle(&handles[i]);
                cu_error_t *e = nullptr;
                if (!rcp) {
                    e = errorOf(values().errors.noResource);
                } else {
                    try {
                        // The row is deleted before the object. If deleteRows throws, the object
                        // stays, the handle is not added to gone, and the loop carries on with the
                        // next handle.
                        getTable()->deleteRows("ResourceHandle==$RH", &handles[i]);
                        rcp->deleteRcp();
                        gone.add(&handles[i]);
                    } catch (const std::exception &ex) {
                        e = RMMapExceptionToError(ex);
                    }
                }
                // Each handle gets its own response, so one failure does not hide the success of
                // the others. A null error means that the resource was removed.
                response->undefineResourcesResponse(&handles[i], e);
                if (e)
                    cu_rel_error_1(e);
            }
        }
        response->responseComplete();
        // Runs after the client has its complete answer and outside the table lock.
        gone.flush();
    }
};

rmsk::Rccp *initNodeAuth(const char *, rm_object_type, rmsk::Rmcp *rmcp)
{
    return new NodeAuthRccp(rmcp);
}
rmsk::Rccp *initManagedNode(const char *, rm_object_type, rmsk::Rmcp *rmcp)
{
    return new ManagedNodeRccp(rmcp);
}

// Pairs each class name with the function that makes its class object. The names repeat those in
// kAuthValues and kNodeValues, and the number of entries is passed separately in StandinRmcp, so a
// new class needs changes in all these places.
const rmsk::ClassEntry kClasses[] = {
    {"QOR.NodeAuthenticate", initNodeAuth},
    {"QOR.ManagedNode", initManagedNode},
};

class StandinRmcp final : public rmsk::Rmcp {
public:
    StandinRmcp() : rmsk::Rmcp("QOR.DomainRM", 1, kClasses, 2, &kCatalog, {0x10007, 1}) {}
};

// The skeleton's hook for making the control point: runMain receives this object and gets the
// StandinRmcp, with both classes, through makeRmcp.
class StandinSteps final : public rmsk::DaemonSteps {
public:
    rmsk::Rmcp *makeRmcp() override { return new StandinRmcp(); }
};

// The first name here is the same one that StandinRmcp passes to its base, so a renaming has to
// change both.
const rmsk::DaemonValues kDaemon = {
    "QOR.DomainRM", "_NAS", 262144, 5242880, "*:Errors=255,_RMF:Info=2,_NAS:Info=1", "*:*=255", 1, false,
};

} // namespace

int main()
{
    StandinSteps steps;
    // The steps object lives on the stack of main and so lasts for the whole run. The result of
    // runMain becomes the exit status.
    return rmsk::runMain(kDaemon, steps);
}

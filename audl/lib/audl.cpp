// libauditrec: informational messages become AddRecord actions on the audit log subsystem
// "AUDL", errors and warnings error-log records. The one idea: an environment keeps only
// the subsystem's handle between records, never a session; each record checks the handle
// and, when the audit log manager lost it, finds or defines subsystem and template again.
// A record runs whole under the environment's recursive lock, so one record's session end
// never ends another's.
#include "audl.h"

#include <errno.h>
#include <inttypes.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <new>

#include <cu_cluster.h>
#include <cu_locale.h>
#include <ffdc.h>
#include <tr_trace.h>

extern "C" {
// Default texts indexed by catalog message number, 0 to 12. text() repeats the 13 as its bound and
// set_or_create_template_instance uses numbers up to 12, so a change of size has to reach all
// three places.
extern const char *const cu_mesgtbl_AUDL_set[13];
extern const char cu_badid_AUDL_set[];
}

namespace {

constexpr const char *kComp = "_AUD";
constexpr const char *kCatalog = "QOR.AUDL.cat";
constexpr const char *kVersion = "1.1";
constexpr const char *kSubsystem = "AUDL";
// 1 | 2 | 4 = 7. The message types are single bits, so a type's number serves directly as its bit
// in _msg_mask.
constexpr unsigned long kAllTypes = AUDL_ERROR_MSG | AUDL_WARNING_MSG | AUDL_INFO_MSG;
constexpr zt_uint32_t kPermissionDenied = 0x40010;
constexpr zt_uint32_t kManagerNotAvailable = 0x4000A;
constexpr int kSessionRefused = 2;
constexpr int kTryAgain = 19;

// Held for every change to the two variables below. It belongs to the library as a whole and is
// separate from the _lock of an environment.
pthread_mutex_t lib_mutex = PTHREAD_MUTEX_INITIALIZER;
int lib_init_completed = 0;
// Counts the environments that audl_init has begun and audl_fini has not yet ended; fini_library
// unregisters the trace component only when it is down to 0.
int env_counter = 0;

// The level array is handed to the trace library at registration, and tracing() reads its single
// entry. Static storage starts it at 0, which means no tracing.
tr_detail_level_t audl_trace_detail_levels[1];
tr_category_description_t audl_trace_categories[1] = {{0, const_cast<char *>("Info"), 1, 0}};

// The default text for message n. A number outside the table, such as -1 or 13, yields the bad-id
// text instead of a read past the array.
const char *text(int n)
{
    return n >= 0 && n < 13 ? cu_mesgtbl_AUDL_set[n] : cu_badid_AUDL_set;
}

bool tracing()
{
    return audl_trace_detail_levels[0] > 0;
}

// The arguments are evaluated only while tracing is on, so they must have no side effects the code
// relies on. The do/while makes the macro a single statement, which is what lets it stand unbraced
// before an else, as in start_diz_session.
#define TRACE(...)                                                                                                     \
    do {                                                                                                               \
        if (tracing())                                                                                                 \
            tr_record_fmt_string_1(kComp, 0xFFFFFFFFu, __VA_ARGS__);                                                   \
    } while (0)

// The library's own error as the thread's current error: number 1, catalog message n.
void set_lib_error(int n)
{
    cu_set_error_1(1, nullptr, kCatalog, 1, n, text(n));
}

// Holds an environment's _lock for the enclosing scope, so every return releases it. Scopes nest:
// audl_rec_v holds one while start_diz_session and cu_store_error take their own, which would
// deadlock if the mutex were not recursive. Copying is deleted because a second destructor would
// unlock once too often.
class Locked {
public:
    explicit Locked(zt_audl_t *e) : e_(e) { pthread_mutex_lock(&e_->_lock); }
    ~Locked() { pthread_mutex_unlock(&e_->_lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    zt_audl_t *e_;
};

// audl_init writes _apiversion 1 and audl_fini sets it back to 0. The check reads through the
// pointer, so a non-null argument must point to readable memory.
bool is_invalid_env(const zt_audl_t *e)
{
    return e == nullptr || e->_apiversion != 1;
}

// Accepts exactly one type: a combination such as 3 is invalid, and so is -1. An operation that
// allows AUDL_ALL_MSGS has to test for it before calling this.
bool is_invalid_msg_type(int t)
{
    return t != AUDL_ERROR_MSG && t != AUDL_WARNING_MSG && t != AUDL_INFO_MSG;
}

void register_with_zt_trace()
{
    tr_register_component_1(kComp, audl_trace_detail_levels, audl_trace_categories, 1);
}

void init_library()
{
    if (lib_init_completed)
        return;
    pthread_mutex_lock(&lib_mutex);
    if (!lib_init_completed) {
        // Registration comes before the trace line, since the trace entry is recorded under the
        // component it registers.
        register_with_zt_trace();
        TRACE("initializing AUDL library version [%s]\n", kVersion);
        lib_init_completed = 1;
    }
    pthread_mutex_unlock(&lib_mutex);
}

// Called after dec_env_counter. It does nothing while another environment is still counted;
// clearing the flag lets a later audl_init register the component again.
void fini_library()
{
    pthread_mutex_lock(&lib_mutex);
    if (env_counter <= 0 && lib_init_completed) {
        // Traced while the component is still registered, hence before the unregister call.
        TRACE("last audl_env found, so cleaning up\n");
        tr_unregister_component_1(kComp);
        lib_init_completed = 0;
    }
    pthread_mutex_unlock(&lib_mutex);
}

void inc_env_counter()
{
    pthread_mutex_lock(&lib_mutex);
    ++env_counter;
    pthread_mutex_unlock(&lib_mutex);
}

void dec_env_counter()
{
    pthread_mutex_lock(&lib_mutex);
    if (env_counter > 0)
        --env_counter;
    pthread_mutex_unlock(&lib_mutex);
}

// The environment keeps the thread's current error as its last underlying one.
void cu_store_error(zt_audl_t *e)
{
    // The old reference is dropped before the new one is taken, so the environment holds at most
    // one error. Call this right after the failing library call: a later call may replace the
    // thread's current error.
    Locked l(e);
    cu_rel_error_1(e->_pError);
    e->_pError = nullptr;
    cu_get_error_1(&e->_pError);
}

// The thread's current error becomes errorNumber with the stored error's text.
void clone_cu_error(int errorNumber, zt_audl_t *e)
{
    // With no stored error the thread's current error stays as it is.
    if (e->_pError == nullptr)
        return;
    char *msg = nullptr;
    cu_get_errmsg_1(e->_pError, &msg);
    // The text goes in as an insert of "%1$s", so a percent sign inside it is not read as a
    // format.
    cu_set_error_1(errorNumber, nullptr, kCatalog, 1, 0, "%1$s", msg ? msg : "");
    cu_rel_errmsg_1(msg);
}

void dump_library_error(const char *file, int line, const char *function)
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    char *msg = nullptr;
    cu_get_errmsg_1(err, &msg);
    TRACE("--------- Underlying library function call error report --------\n File:\"%s\"\n Line:%d\n "
          "Function:\"%s\"\n sccs version:\"%s\"\n Library error was:%s",
          file, line, function, kVersion, msg ? msg : "");
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(err);
}

// Writes a failure of the library itself to the error log, with the text as detail data. It has no
// result: when even this write fails, the reason goes to the trace and the caller carries on with
// its own return code.
void record_internal_error(int line, const char *what, size_t length)
{
    if (fc_log_error_1(nullptr, nullptr, kSubsystem, "nyl.audl", __FILE__, kVersion, line, nullptr, FFDC_ERROR, 0,
                       what, static_cast<int>(length), nullptr, nullptr) != 0)
        dump_library_error(__FILE__, line, "fc_log_error_1");
}

// A macro so that __LINE__ is the caller's line. The argument must be a string literal: sizeof
// counts its characters plus the terminator, so "abc" gives 4 - 1 = 3, while a pointer would give
// the size of the pointer.
#define INTERNAL_ERROR(textLiteral) record_internal_error(__LINE__, textLiteral, sizeof(textLiteral) - 1)

void dump_env(const zt_audl_t *e)
{
    // Each TRACE tests the level as well; this one test spares a call without tracing the whole
    // series.
    if (!tracing())
        return;
    TRACE("\tzt_audl_t @%p dump \n", static_cast<const void *>(e));
    TRACE("\t_compID=[%s]", e->_compID ? e->_compID : "(null)");
    TRACE("\t_messageCatalog=[%s]", e->_messageCatalog ? e->_messageCatalog : "(null)");
    TRACE("\t_messageSet=%d", e->_messageSet);
    TRACE("\t_diz_session=%u", e->_diz_session);
    TRACE("\t_auditlog_hndl=0x%08x 0x%08x 0x%08x 0x%08x 0x%08x", e->_auditlog_hndl.header, e->_auditlog_hndl.id.id1,
          e->_auditlog_hndl.id.id2, e->_auditlog_hndl.id.id3, e->_auditlog_hndl.id.id4);
    TRACE("\t_auditlog_hndl_is_invalid=%u", e->_auditlog_hndl_is_invalid);
    TRACE("\t_auditlog_template_id=%u", e->_auditlog_template_id);
    TRACE("\t_nodeId=0x%016" PRIx64, static_cast<uint64_t>(e->_nodeId));
    TRACE("\t_lppName=[%s]", e->_lppName ? e->_lppName : "(null)");
    TRACE("\t_apiversion=%u", e->_apiversion);
    TRACE("\t_msg_mask=0x%lx", e->_msg_mask);
    TRACE("\t_error_log_template_id=%u", e->_error_log_template_id);
    TRACE("\t_detailed_data_size=%zu", e->_detailed_data_size);
}

// ---- DIZ ----

int start_diz_session(zt_audl_t *e)
{
    Locked l(e);
    // An open session is reused, so set_audit_log_handle can call this whether or not its caller
    // has already started one.
    if (e->_diz_session)
        return 0;
    int rc = 0;
    // At most three attempts, made without a pause, and only the two temporary codes are repeated.
    // Success and any other code leave the loop at once; after three refusals rc still holds the
    // last code and the failure path below runs.
    for (int attempt = 0; attempt < 3; ++attempt) {
        rc = mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_LOCAL_SCOPE, &e->_diz_session);
        if (rc == kSessionRefused)
            TRACE("DIZ returned MC_ESESSREFUSED, trying again");
        else if (rc == kTryAgain)
            TRACE("DIZ returned MC_EAGAIN, trying again");
        else
            break;
    }
    if (rc != 0) {
        e->_diz_session = 0;
        // Stored before INTERNAL_ERROR, whose own library calls could replace the thread's current
        // error.
        cu_store_error(e);
        INTERNAL_ERROR("DIZ session could not be established");
        return 1;
    }
    return 0;
}

// Ends the session if there is one. With none open it returns 0, so callers may call it after
// set_audit_log_handle without knowing whether that already ended the session.
int stop_diz_session(zt_audl_t *e)
{
    Locked l(e);
    if (!e->_diz_session)
        return 0;
    if (mc_end_session_1(e->_diz_session) != 0) {
        cu_store_error(e);
        return 1;
    }
    e->_diz_session = 0;
    return 0;
}

// Structured data of n elements, zero-filled; freed with free().
zt_structured_data_t *new_sd(zt_uint32_t n)
{
    // The structure already contains one element, so only n - 1 more are added: 6 elements take
    // the structure plus 5. For n = 0 the test keeps the unsigned n - 1 from wrapping round.
    auto *sd = static_cast<zt_structured_data_t *>(
        calloc(1, sizeof(zt_structured_data_t) + (n ? n - 1 : 0) * sizeof(zt_structured_data_element_t)));
    if (sd)
        sd->element_count = n;
    return sd;
}

// Stores the pointer, not a copy: the string must outlive the use of the structure, and free() on
// the structure leaves the string alone.
void set_str(zt_structured_data_element_t &el, const char *s)
{
    el.data_type = ZT_CHAR_PTR;
    el.value.ptr_char = const_cast<char *>(s);
}

void set_u32(zt_structured_data_element_t &el, zt_uint32_t v)
{
    el.data_type = ZT_UINT32;
    el.value.val_uint32 = v;
}

// Like set_str, this keeps only the pointer to the name and the value, so both must last until the
// define call has returned.
mc_attribute_t attr_str(const char *name, const char *v)
{
    mc_attribute_t a{};
    a.mc_at_name = const_cast<char *>(name);
    a.mc_at_dtype = ZT_CHAR_PTR;
    a.mc_at_value.ptr_char = const_cast<char *>(v);
    return a;
}

mc_attribute_t attr_u32(const char *name, zt_uint32_t v)
{
    mc_attribute_t a{};
    a.mc_at_name = const_cast<char *>(name);
    a.mc_at_dtype = ZT_UINT32;
    a.mc_at_value.val_uint32 = v;
    return a;
}

// Defines a resource; 0, or 11 for a failed call (its error stored) or a refusal.
int define(zt_audl_t *e, const char *cls, mc_attribute_t *attrs, zt_uint32_t count, zt_resource_handle_t *out)
{
    mc_define_rsrc_rsp_t *rsp = nullptr;
    // Failure has two levels: a nonzero result means the call itself failed and left a current
    // error to store, while a refusal by the resource manager arrives in the response's mc_error
    // after a call that returned 0.
    if (mc_define_resource_bp_1(e->_diz_session, &rsp, const_cast<char *>(cls), attrs, count, nullptr) != 0) {
        cu_store_error(e);
        return AUDL_DIZ_ERROR;
    }
    int rc = 0;
    if (rsp == nullptr || rsp->mc_error.mc_errnum != 0) {
        if (rsp)
            TRACE("\tdefine of %s refused: rc=%u, mc_errmsg=%s", cls, rsp->mc_error.mc_errnum,
                  rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "");
        rc = AUDL_DIZ_ERROR;
    } else if (out) {
        *out = rsp->mc_rsrc_hndl;
    }
    if (rsp)
        mc_free_response_1(rsp);
    return rc;
}

// Defines the subsystem in the session already open. The new handle goes into the environment only
// when the define succeeded; a failure leaves the previous one in place.
int create_audit_log_instance(zt_audl_t *e)
{
    mc_attribute_t attrs[] = {attr_str("Name", kSubsystem), attr_str("MessageCatalog", kCatalog),
                              attr_u32("MessageSet", 1), attr_u32("DescriptionId", 6)};
    zt_resource_handle_t h;
    const int rc = define(e, "QOR.AuditLog", attrs, 4, &h);
    if (rc == 0) {
        Locked l(e);
        e->_auditlog_hndl = h;
        e->_auditlog_hndl_is_invalid = 0;
    }
    return rc;
}

// Answers AUDL_TRUE for one matching template and AUDL_FALSE for none, both nonzero; every other
// result, 0 included, means the question could not be answered. Needs an open session.
int audit_log_template_exists(zt_audl_t *e)
{
    char select[256];
    // Written as the template look-up has always been sent: the expression language reads
    // "=" as "==" and "&" as "&&".
    snprintf(select, sizeof select, "Subsystem==\"AUDL\" & TemplateId=%d", 0);
    mc_enumerate_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    if (mc_enumerate_resources_bp_1(e->_diz_session, &rsp, &count, const_cast<char *>("QOR.AuditLogTemplate"),
                                    select) != 0) {
        cu_store_error(e);
        return AUDL_DIZ_ERROR;
    }
    // This 0 is not success: set_or_create_template_instance turns it into AUDL_INTERNAL_ERROR,
    // and no template is defined on such an answer.
    if (rsp == nullptr || count == 0)
        return 0;
    int rc;
    if (rsp[0].mc_error.mc_errnum != 0)
        rc = AUDL_DIZ_ERROR;
    else if (rsp[0].mc_rsrc_handle_count == 0)
        rc = AUDL_FALSE;
    else if (rsp[0].mc_rsrc_handle_count == 1)
        rc = AUDL_TRUE;
    else {
        TRACE("unexpected number of QOR.AuditLogTemplateIds - got %d", static_cast<int>(rsp[0].mc_rsrc_handle_count));
        rc = AUDL_INTERNAL_ERROR;
    }
    mc_free_response_1(rsp);
    return rc;
}

// Makes sure the template exists, defining it only on a definite AUDL_FALSE, so an unanswered
// look-up never leads to a second definition. Returns 0 with the template id set, or an error
// code.
int set_or_create_template_instance(zt_audl_t *e)
{
    int rc = audit_log_template_exists(e);
    if (rc == AUDL_FALSE) {
        zt_structured_data_t *f1 = new_sd(7), *f2 = new_sd(7);
        // zt_array_t already holds one value, so one more makes room for the two field
        // definitions.
        auto *arr = static_cast<zt_array_t *>(calloc(1, sizeof(zt_array_t) + sizeof(zt_value_t)));
        if (!f1 || !f2 || !arr) {
            free(f1);
            free(f2);
            free(arr);
            return AUDL_DIZ_ERROR;
        }
        // Message numbers of each field's name, display text and description. A display text or
        // description is sent as its number followed by its default text: the first field has text
        // 7 in element 0, 8 and its text in elements 2 and 3, 9 and its text in elements 4 and 5.
        struct Field {
            zt_structured_data_t *sd;
            int name, display, description;
        } fields[] = {{f1, 7, 8, 9}, {f2, 10, 11, 12}};
        for (const Field &f : fields) {
            set_str(f.sd->elements[0], text(f.name));
            // Here ZT_CHAR_PTR is a value, the data type that the field will have in a record, and
            // not the type of this element.
            set_u32(f.sd->elements[1], ZT_CHAR_PTR);
            set_u32(f.sd->elements[2], f.display);
            set_str(f.sd->elements[3], text(f.display));
            set_u32(f.sd->elements[4], f.description);
            set_str(f.sd->elements[5], text(f.description));
            set_u32(f.sd->elements[6], 0);
        }
        arr->element_count = 2;
        arr->elements[0].ptr_sd = f1;
        arr->elements[1].ptr_sd = f2;
        // The empty third entry is filled in below, because the attr_ helpers build only string
        // and 32-bit attributes. The format "[%s] %s" takes two strings, matching the two
        // character fields defined above.
        mc_attribute_t attrs[5] = {attr_u32("TemplateId", 0), attr_str("Subsystem", kSubsystem), {},
                                   attr_u32("FormatMessageId", 0), attr_str("FormatMessageText", "[%s] %s")};
        attrs[2].mc_at_name = const_cast<char *>("FieldDefinitions");
        attrs[2].mc_at_dtype = ZT_SD_PTR_ARRAY;
        attrs[2].mc_at_value.ptr_array = arr;
        rc = define(e, "QOR.AuditLogTemplate", attrs, 5, nullptr);
        // Freed only after define has returned, since the attributes point into these blocks. The
        // array does not own the two structures, so each is freed separately.
        free(f1);
        free(f2);
        free(arr);
        if (rc != 0)
            return AUDL_DIZ_ERROR;
        // From here a template just defined and one found take the same path.
        rc = AUDL_TRUE;
    }
    if (rc == AUDL_TRUE) {
        Locked l(e);
        e->_auditlog_template_id = 0;
        return 0;
    }
    return rc == AUDL_DIZ_ERROR ? AUDL_DIZ_ERROR : AUDL_INTERNAL_ERROR;
}

// Finds the subsystem by name or defines it, then does the same for the template. Success ends the
// session, as do some of the failures; others return with it still open, which is why both callers
// call stop_diz_session afterwards. A caller that goes on working has to start a new session.
int set_audit_log_handle(zt_audl_t *e, const char *name)
{
    char select[256];
    // The name is cut to 200 characters so that the closing quote always fits: 9 characters before
    // it, 200, the quote and the terminator make 211 of 256.
    snprintf(select, sizeof select, "Name == \"%.200s\"", name);
    if (start_diz_session(e) != 0)
        return AUDL_DIZ_CONN_ERROR;
    mc_enumerate_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    if (mc_enumerate_resources_bp_1(e->_diz_session, &rsp, &count, const_cast<char *>("QOR.AuditLog"), select) !=
        0) {
        cu_store_error(e);
        e->_auditlog_hndl_is_invalid = 1;
        return AUDL_DIZ_ERROR;
    }
    // The error and the handle count are copied out, and a single handle below as well, because
    // the response is freed before they are used.
    const zt_uint32_t err = rsp && count ? rsp[0].mc_error.mc_errnum : 0;
    const zt_uint32_t handles = rsp && count ? rsp[0].mc_rsrc_handle_count : 0;
    zt_resource_handle_t h{};
    if (handles == 1)
        h = rsp[0].mc_rsrc_handles[0];
    if (err != 0) {
        int rc = AUDL_DIZ_ERROR;
        if (err == kPermissionDenied) {
            TRACE("\tDIZ denies permission to query for pre-existing QOR.AuditLog resource instances");
            // The refusal came inside a response, so it is first made the thread's current error;
            // cu_store_error can only pick it up from there.
            cu_set_error_1(static_cast<int>(err), nullptr, kCatalog, 1, 0, "%1$s",
                           rsp[0].mc_error.mc_error_msg ? rsp[0].mc_error.mc_error_msg : "");
            cu_store_error(e);
            rc = AUDL_DIZ_PERM_DENIED;
        } else if (err == kManagerNotAvailable) {
            TRACE("\tAuditLogRM not running.");
            // Message 4 of the library's own catalog takes the place of the manager's text, and
            // audl_init later passes it on through clone_cu_error.
            set_lib_error(4);
            cu_store_error(e);
            rc = AUDL_DIZ_CONN_ERROR;
        } else {
            TRACE("\tUnknown error! rc=%d, mc_errmsg=%s", static_cast<int>(err),
                  rsp[0].mc_error.mc_error_msg ? rsp[0].mc_error.mc_error_msg : "");
        }
        e->_auditlog_hndl_is_invalid = 1;
        mc_free_response_1(rsp);
        return rc;
    }
    if (rsp)
        mc_free_response_1(rsp);
    // No match means that the subsystem has to be defined; one match is used as it is. With more
    // than one there is no telling which is meant, so none is chosen.
    if (handles == 0) {
        if (create_audit_log_instance(e) != 0) {
            stop_diz_session(e);
            return AUDL_DIZ_ERROR;
        }
    } else if (handles == 1) {
        Locked l(e);
        e->_auditlog_hndl = h;
        e->_auditlog_hndl_is_invalid = 0;
    } else {
        TRACE("\tresponse has %d handles - too many!", static_cast<int>(handles));
        e->_auditlog_hndl_is_invalid = 1;
        INTERNAL_ERROR("Too many QOR.AuditLog resources found");
        stop_diz_session(e);
        return AUDL_INTERNAL_ERROR;
    }
    // Any template failure is reported as AUDL_DIZ_ERROR, so an AUDL_INTERNAL_ERROR from this
    // function always means more than one subsystem.
    const int rc = set_or_create_template_instance(e) == 0 ? 0 : AUDL_DIZ_ERROR;
    stop_diz_session(e);
    return rc;
}

// Asks whether the kept handle still names a resource. The values 1, 2 and 3 tell a failed call,
// an empty answer and a rejected handle apart, but log_info_msg treats them alike and looks the
// subsystem up again. Needs an open session.
int handles_are_valid(zt_audl_t *e)
{
    mc_rsrc_hndl_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    if (mc_validate_rsrc_hndl_bp_1(e->_diz_session, &rsp, &count, &e->_auditlog_hndl, 1) != 0)
        return 1;
    if (rsp == nullptr || count == 0)
        return 2;
    const int rc = rsp[0].mc_error.mc_errnum != 0 ? 3 : 0;
    mc_free_response_1(rsp);
    return rc;
}

// Writes one record in a session of its own. audl_rec_v holds the environment's lock throughout,
// which keeps the catalog open while its text is in use and stops another thread from ending the
// session.
int log_info_msg(zt_audl_t *e, int msgNum, const char *defaultMsg, va_list ap)
{
    const char *format = defaultMsg ? defaultMsg : "";
    // catgets returns the default it is given when the message is not found. A text from the
    // catalog is filled with the same inserts, so its conversions must agree with those of
    // defaultMsg in type and order.
    if (e->_msg_catalog_hndl != reinterpret_cast<nl_catd>(-1))
        format = catgets(e->_msg_catalog_hndl, e->_messageSet, msgNum, format);
    char message[512];
    vsnprintf(message, sizeof message, format, ap);

    struct timeval tv;
    gettimeofday(&tv, nullptr);
    zt_structured_data_t *in = new_sd(6);
    if (!in)
        return AUDL_ALLOC_FAILURE;
    in->elements[0].data_type = ZT_INT64;
    // Microseconds since the epoch: 2 s and 5 us give 2000005. The cast comes first so that the
    // multiplication is done in 64 bits.
    in->elements[0].value.val_int64 = static_cast<zt_int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    set_u32(in->elements[1], 0);
    set_u32(in->elements[2], e->_auditlog_template_id);
    set_u32(in->elements[3], static_cast<zt_uint32_t>(e->_nodeId));
    // The last two elements are the component and the message, the two strings of the template's
    // format. Both are only pointed to: message lives until this function returns, and the lock
    // keeps _compID from being replaced.
    set_str(in->elements[4], e->_compID);
    set_str(in->elements[5], message);

    // Frees the record on every return below; the strings it points to are not part of the block.
    struct Freed {
        zt_structured_data_t *p;
        ~Freed() { free(p); }
    } freed{in};

    // Started before the handle check, which itself needs a session.
    if (start_diz_session(e) != 0)
        return AUDL_DIZ_CONN_ERROR;
    if (handles_are_valid(e) != 0) {
        const int rc = set_audit_log_handle(e, kSubsystem);
        if (rc == AUDL_DIZ_CONN_ERROR || rc == AUDL_DIZ_PERM_DENIED || rc == AUDL_DIZ_ERROR ||
            rc == AUDL_INTERNAL_ERROR) {
            // Some failures of the look-up leave the session open; for the others this does
            // nothing.
            stop_diz_session(e);
            return rc;
        }
        if (rc != 0) {
            stop_diz_session(e);
            TRACE("_setAuditLogHandle() reuturned invalid code of %d", rc);
            return AUDL_INTERNAL_ERROR;
        }
        // The look-up ended its session: the record takes a new one.
        if (start_diz_session(e) != 0)
            return AUDL_DIZ_CONN_ERROR;
    }
    mc_action_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    const int call = mc_invoke_action_bp_1(e->_diz_session, &rsp, &count, e->_auditlog_hndl,
                                           const_cast<char *>("AddRecord"), in);
    // Taken before the session ends, because ending it may replace the thread's current error.
    if (call != 0)
        cu_store_error(e);
    stop_diz_session(e);
    if (call != 0) {
        TRACE("mc_invoke_action_bp() returned %d\n", call);
        if (rsp)
            mc_free_response_1(rsp);
        return AUDL_DIZ_ERROR;
    }
    if (rsp == nullptr || count == 0) {
        TRACE("mc_invoke_action_bp() returned 0, yet response not set, aborting now!\n");
        return AUDL_DIZ_ERROR;
    }
    int rc = 0;
    if (rsp[0].mc_error.mc_errnum != 0) {
        TRACE("mc_invoke_action_bp response error\n mc_error.mc_errnum == [%d]\n mc_error.mc_error_msg=[%s]",
              static_cast<int>(rsp[0].mc_error.mc_errnum),
              rsp[0].mc_error.mc_error_msg ? rsp[0].mc_error.mc_error_msg : "");
        // As in set_audit_log_handle, an error carried in the response is made the current one so
        // that it can be stored.
        cu_set_error_1(static_cast<int>(rsp[0].mc_error.mc_errnum), nullptr, kCatalog, 1, 0, "%1$s",
                       rsp[0].mc_error.mc_error_msg ? rsp[0].mc_error.mc_error_msg : "");
        cu_store_error(e);
        rc = AUDL_DIZ_ERROR;
    }
    mc_free_response_1(rsp);
    return rc;
}

int log_ffdc_msg(int eventType, zt_audl_t *e, const char *fileName, int lineNum, const char *sccsID,
                 const char *defaultMsg, va_list ap)
{
    // Both a template and detail data are required, so an environment fresh from audl_init answers
    // AUDL_ERROR_LOG_NOT_ENABLED until audl_set_error_log_info supplies them.
    if (e->_error_log_template_id == 0 || e->_detailed_data == nullptr) {
        TRACE("error logging not enabled, aborting");
        return AUDL_ERROR_LOG_NOT_ENABLED;
    }
    char message[1024];
    vsnprintf(message, sizeof message, defaultMsg ? defaultMsg : "", ap);
    // fc_log_error_1 takes the length as an int, so a larger size is capped at the largest int and
    // does not turn negative.
    const int detailLen = e->_detailed_data_size > 0x7fffffff ? 0x7fffffff : static_cast<int>(e->_detailed_data_size);
    // The finished message is passed as an insert of "%s", so percent signs that came in with the
    // caller's inserts are not interpreted a second time.
    const int rc = fc_log_error_1(nullptr, nullptr, e->_lppName, e->_lppName, fileName, sccsID, lineNum, nullptr,
                                  eventType, e->_error_log_template_id, e->_detailed_data, detailLen, nullptr, "%s",
                                  message);
    if (rc != 0) {
        cu_store_error(e);
        TRACE("fc_log_error() returned %d", rc);
        return AUDL_FFDC_ERROR;
    }
    return 0;
}

// audl_enable_msgs and audl_disable_msgs: one type's bit, or (-1) every type's.
int change_mask(zt_audl_t *e, int msgType, bool enable)
{
    if (is_invalid_env(e)) {
        TRACE("\tinvalid zt_audl_ptr");
        return AUDL_INVALID_ENV;
    }
    if (msgType != AUDL_ALL_MSGS && is_invalid_msg_type(msgType))
        return AUDL_INVALID_MSG_TYPE;
    // -1 is mapped to 7 and not cast, which would set every bit of the mask. For a single type,
    // disabling 2 in a mask of 7 leaves 5; repeating the call changes nothing.
    const unsigned long bits = msgType == AUDL_ALL_MSGS ? kAllTypes : static_cast<unsigned long>(msgType);
    Locked l(e);
    e->_msg_mask = enable ? e->_msg_mask | bits : e->_msg_mask & ~bits;
    return 0;
}

// A copy of an identifier of 0-15 characters into *slot; 0, 1 (memory) or `invalid`.
int set_identifier(zt_audl_t *e, char **slot, const char *value, int invalid)
{
    // 15 characters pass, 16 do not; an empty string is accepted and null is refused.
    if (value == nullptr || strlen(value) >= 16)
        return invalid;
    // The copy is made before the old value is freed: a failed allocation leaves the identifier
    // unchanged, and value may even be the string now in the slot.
    char *copy = strdup(value);
    if (!copy)
        return AUDL_ALLOC_FAILURE;
    Locked l(e);
    free(*slot);
    *slot = copy;
    return 0;
}

} // namespace

extern "C" {

ZT_EXPORT int audl_set_component_id(zt_audl_ptr env, const char *compID)
{
    TRACE("audl_set_component_id(%p, %s)", static_cast<void *>(env), compID ? compID : "(null)");
    if (is_invalid_env(env))
        return AUDL_INVALID_ENV;
    const int rc = set_identifier(env, &env->_compID, compID, AUDL_INVALID_COMP_ID);
    if (rc == AUDL_INVALID_COMP_ID)
        TRACE("%s(%s) returning %d, invalid component ID", "audl_set_component_id", compID ? compID : "(null)", rc);
    return rc;
}

ZT_EXPORT int audl_set_lpp_id(zt_audl_ptr env, const char *lppID)
{
    TRACE("audl_set_lpp_id(%p, %s)", static_cast<void *>(env), lppID ? lppID : "(null)");
    if (is_invalid_env(env))
        return AUDL_INVALID_ENV;
    const int rc = set_identifier(env, &env->_lppName, lppID, AUDL_INVALID_LPP_ID);
    if (rc == AUDL_INVALID_LPP_ID)
        TRACE("[%s] is an invalid LPPID, returning %d", lppID ? lppID : "(null)", rc);
    return rc;
}

ZT_EXPORT int audl_set_message_catalog(zt_audl_ptr env, const char *catalog)
{
    TRACE("audl_set_message_catalog(%p, %s)", static_cast<void *>(env), catalog ? catalog : "(null)");
    if (is_invalid_env(env))
        return AUDL_INVALID_ENV;
    if (catalog == nullptr)
        return AUDL_INVALID_CATALOG;
    // A null locale only queries the current setting; nothing is changed for the process.
    const char *locale = setlocale(LC_MESSAGES, nullptr);
    // The new catalog is opened and its name copied before the old one is touched, so a failure
    // leaves the environment with the catalog it had.
    const nl_catd cat = cu_catopen_1(locale ? locale : "C", catalog, NL_CAT_LOCALE);
    if (cat == reinterpret_cast<nl_catd>(-1)) {
        TRACE("catopen(%s) returned -1, error is [%s]", catalog, strerror(errno));
        return AUDL_INVALID_CATALOG;
    }
    char *copy = strdup(catalog);
    if (!copy) {
        catclose(cat);
        return AUDL_ALLOC_FAILURE;
    }
    // The swap excludes a record in progress, which may still be using a text from the old
    // catalog.
    Locked l(env);
    free(env->_messageCatalog);
    env->_messageCatalog = copy;
    if (env->_msg_catalog_hndl != reinterpret_cast<nl_catd>(-1))
        catclose(env->_msg_catalog_hndl);
    env->_msg_catalog_hndl = cat;
    return 0;
}

ZT_EXPORT int audl_set_message_set(zt_audl_ptr env, int msgSet)
{
    TRACE("audl_set_message_set(%p, %d)", static_cast<void *>(env), msgSet);
    if (is_invalid_env(env))
        return AUDL_INVALID_ENV;
    Locked l(env);
    env->_messageSet = msgSet;
    return 0;
}

ZT_EXPORT int audl_set_catalog_and_set(zt_audl_ptr env, const char *catalog, int msgSet)
{
    // The catalog goes first because it is the step that can fail on its argument; the set then
    // stays as it was.
    const int rc = audl_set_message_catalog(env, catalog);
    return rc != 0 ? rc : audl_set_message_set(env, msgSet);
}

ZT_EXPORT int audl_set_error_log_info(zt_audl_ptr env, zt_uint32_t templateId, const void *detailedData,
                                      size_t detailedDataSize)
{
    TRACE("audl_set_error_log_info(%p, %u, %p, %zu)", static_cast<void *>(env), templateId, detailedData,
          detailedDataSize);
    if (is_invalid_env(env))
        return AUDL_INVALID_ENV;
    // True when exactly one of the two is given. Null with size 0 is allowed and removes the
    // detail data, after which errors and warnings return AUDL_ERROR_LOG_NOT_ENABLED.
    if ((detailedData != nullptr) != (detailedDataSize != 0)) {
        TRACE("conflicting detailedData and detailedDataSize parameters");
        return AUDL_BAD_PARAMS;
    }
    void *copy = nullptr;
    if (detailedData) {
        // Copied before the old data is freed, so running out of memory keeps the previous
        // settings and the caller may pass the environment's own data.
        copy = malloc(detailedDataSize);
        if (!copy)
            return AUDL_ALLOC_FAILURE;
        memcpy(copy, detailedData, detailedDataSize);
    }
    Locked l(env);
    free(env->_detailed_data);
    env->_detailed_data = copy;
    env->_detailed_data_size = detailedDataSize;
    env->_error_log_template_id = templateId;
    return 0;
}

ZT_EXPORT int audl_enable_msgs(zt_audl_ptr env, int msgType)
{
    TRACE("audl_enable_msgs(%p, %d)", static_cast<void *>(env), msgType);
    return change_mask(env, msgType, true);
}

ZT_EXPORT int audl_disable_msgs(zt_audl_ptr env, int msgType)
{
    TRACE("audl_disable_msgs(%p, %d)", static_cast<void *>(env), msgType);
    return change_mask(env, msgType, false);
}

ZT_EXPORT int audl_is_enabled(zt_audl_ptr env, int msgType)
{
    TRACE("audl_is_enabled(%p, %d)", static_cast<void *>(env), msgType);
    if (is_invalid_env(env))
        return AUDL_INVALID_ENV;
    if (is_invalid_msg_type(msgType))
        return AUDL_INVALID_MSG_TYPE;
    Locked l(env);
    return env->_msg_mask & static_cast<unsigned long>(msgType) ? AUDL_TRUE : AUDL_FALSE;
}

// The pointer holds only until the next failure is stored or the environment is closed, as both
// release the error it refers to.
ZT_EXPORT cu_error_t *audl_get_error(zt_audl_ptr env)
{
    return is_invalid_env(env) ? nullptr : env->_pError;
}

ZT_EXPORT void recordID_f(const char *, int, int id)
{
    if (tracing())
        tr_record_id_1(kComp, static_cast<zt_uint32_t>(id));
}

ZT_EXPORT int audl_init(zt_audl_ptr *env, const char *compID, const char *lppID, const char *catalog, int msgSet)
{
    // Counted before the library is set up, so that an audl_fini in another thread cannot
    // unregister the trace component in between. Every failure below has to count it off again.
    inc_env_counter();
    init_library();
    TRACE("audl_init(%p, %s, %s, %s, %d)", static_cast<void *>(env), compID ? compID : "(null)",
          lppID ? lppID : "(null)", catalog ? catalog : "(null)", msgSet);
    int rc = 0;
    // Only a missing argument or a negative set is caught here, before any resource is touched. A
    // null lppID and identifiers that are too long come to light in the setters, after the
    // subsystem has been found or defined.
    if (env == nullptr)
        rc = AUDL_INVALID_ENV;
    else if (compID == nullptr)
        rc = AUDL_INVALID_COMP_ID;
    else if (catalog == nullptr)
        rc = AUDL_INVALID_CATALOG;
    else if (msgSet < 0)
        rc = AUDL_INVALID_MESSAGE_SET;
    if (rc != 0) {
        if (env)
            *env = nullptr;
        dec_env_counter();
        fini_library();
        return rc;
    }
    *env = nullptr;
    // Zero-filled, so the pointers not yet set are null and audl_fini can free a half-built
    // environment.
    auto *e = static_cast<zt_audl_t *>(calloc(1, sizeof(zt_audl_t)));
    if (!e) {
        set_lib_error(2);
        dec_env_counter();
        fini_library();
        return AUDL_ALLOC_FAILURE;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive because the functions called under a record's lock take it again.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&e->_lock, &attr);
    pthread_mutexattr_destroy(&attr);
    // Has to be set before the first setter or fail() runs: without it the setters would refuse
    // the environment and audl_fini would return without freeing it.
    e->_apiversion = 1;
    e->_diz_session = 0;
    // -1 stands for no catalog; the 0 left by calloc would be taken for an open one and closed.
    e->_msg_catalog_hndl = reinterpret_cast<nl_catd>(-1);

    // Counts the environment off and frees it; the thread's current error, which says why,
    // is kept across what the clean-up calls.
    auto fail = [&](int code) {
        cu_error_t *why = nullptr;
        cu_get_error_1(&why);
        audl_fini(e);
        cu_pset_error_1(why);
        cu_rel_error_1(why);
        return code;
    };

    if (cu_get_node_id_1(&e->_nodeId) != 0) {
        TRACE("failure in fetching NodeID - possible that we are not running as root.");
        set_lib_error(5);
        return fail(AUDL_BAD_NODE_ID);
    }
    if (start_diz_session(e) != 0) {
        // Replaces whatever the failed start left as the current error by the library's own
        // message 3, the one the caller of audl_init gets to see.
        set_lib_error(3);
        return fail(AUDL_DIZ_CONN_ERROR);
    }
    rc = set_audit_log_handle(e, kSubsystem);
    stop_diz_session(e);
    if (rc == AUDL_DIZ_CONN_ERROR || rc == AUDL_DIZ_PERM_DENIED || rc == AUDL_DIZ_ERROR) {
        // The stored error becomes the thread's current one under number 9 for all three codes;
        // which of them occurred is told only by the return value.
        clone_cu_error(AUDL_DIZ_CONN_ERROR, e);
        return fail(rc);
    }
    if (rc != 0)
        return fail(AUDL_INTERNAL_ERROR);

    rc = audl_set_component_id(e, compID);
    if (rc != 0)
        return fail(rc == AUDL_ALLOC_FAILURE || rc == AUDL_INVALID_COMP_ID ? rc : AUDL_INTERNAL_ERROR);
    rc = audl_set_lpp_id(e, lppID);
    if (rc != 0)
        return fail(rc == AUDL_ALLOC_FAILURE || rc == AUDL_INVALID_LPP_ID ? rc : AUDL_INTERNAL_ERROR);
    rc = audl_set_message_catalog(e, catalog);
    if (rc != 0)
        return fail(rc == AUDL_ALLOC_FAILURE || rc == AUDL_INVALID_CATALOG ? rc : AUDL_INTERNAL_ERROR);
    if (audl_set_message_set(e, msgSet) != 0 || audl_enable_msgs(e, AUDL_ALL_MSGS) != 0)
        return fail(AUDL_INTERNAL_ERROR);
    e->_error_log_template_id = 0;
    e->_detailed_data = nullptr;
    e->_detailed_data_size = 0;
    *env = e;
    return 0;
}

// The caller makes sure that no other thread still uses the environment and does not hold _lock
// itself, since the mutex is destroyed here.
ZT_EXPORT int audl_fini(zt_audl_ptr env)
{
    TRACE("audl_fini(%p)", static_cast<void *>(env));
    if (is_invalid_env(env)) {
        TRACE("passed zt_audl_ptr was invalid");
        return AUDL_INVALID_ENV;
    }
    dump_env(env);
    // Needs the mutex, so it comes before the destroy call.
    stop_diz_session(env);
    if (env->_msg_catalog_hndl != reinterpret_cast<nl_catd>(-1))
        catclose(env->_msg_catalog_hndl);
    // audl_init's failures hand the library's error to the caller through the thread's
    // current error, which the environment's own reference does not touch.
    cu_rel_error_1(env->_pError);
    free(env->_compID);
    free(env->_messageCatalog);
    free(env->_lppName);
    free(env->_detailed_data);
    env->_apiversion = 0;
    pthread_mutex_destroy(&env->_lock);
    free(env);
    // Counted off before fini_library looks at the counter; the last environment thus unregisters
    // the trace component.
    dec_env_counter();
    fini_library();
    return 0;
}

// Checks in a fixed order: the environment (2), the type (16), then whether the type is enabled
// (19). Nothing is recorded if one of them fails.
ZT_EXPORT int audl_rec_v(zt_audl_ptr env, const char *fileName, int lineNum, const char *sccsID, int msgType,
                         int msgNum, const char *defaultMsg, va_list inserts)
{
    TRACE("audl_rec_v(%p, %s, %d, %s, %d, %d, %s)", static_cast<void *>(env), fileName ? fileName : "(null)",
          lineNum, sccsID ? sccsID : "(null)", msgType, msgNum, defaultMsg ? defaultMsg : "(null)");
    if (is_invalid_env(env))
        return AUDL_INVALID_ENV;
    if (is_invalid_msg_type(msgType))
        return AUDL_INVALID_MSG_TYPE;
    // One record at a time per environment: the session it opens is its own until it ends.
    Locked l(env);
    dump_env(env);
    // Read under the lock, so a change by audl_disable_msgs in another thread falls wholly before
    // or after this record.
    if (!(env->_msg_mask & static_cast<unsigned long>(msgType)))
        return AUDL_MSG_TYPE_NOT_ENABLED;
    va_list ap;
    // The formatting below uses up the copy, so the caller's list remains where it was and the
    // caller still ends it with va_end.
    va_copy(ap, inserts);
    int rc;
    if (msgType == AUDL_INFO_MSG)
        rc = log_info_msg(env, msgNum, defaultMsg, ap);
    else
        rc = log_ffdc_msg(msgType == AUDL_ERROR_MSG ? FFDC_ERROR : FFDC_DEBUG, env, fileName, lineNum, sccsID,
                          defaultMsg, ap);
    va_end(ap);
    return rc;
}

ZT_EXPORT int audl_rec(zt_audl_ptr env, const char *fileName, int lineNum, const char *sccsID, int msgType,
                       int msgNum, const char *defaultMsg, ...)
{
    va_list ap;
    va_start(ap, defaultMsg);
    const int rc = audl_rec_v(env, fileName, lineNum, sccsID, msgType, msgNum, defaultMsg, ap);
    va_end(ap);
    return rc;
}

} // extern "C"

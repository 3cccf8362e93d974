// The resource class "QOR.AuditLogTemplate": one resource per kind of audit record of a
// subsystem. A template names its fields in order (each kept in the subsystem's field
// table, shared by name with the subsystem's other templates) and the message that
// presents a record; it prepares once what the record actions need of it: the shape of
// its records, the data types of a retrieval's answer, and the variable map through
// which a selection string reaches a record's slots. Templates cannot be changed: a
// change is an undefine (which deletes the template's records) and a new define.
#ifndef AUDITRM_AUDITLOGTEMPLATERCCP_H
#define AUDITRM_AUDITLOGTEMPLATERCCP_H

#include <string>
#include <vector>

#include <cu_expr.h>
#include <rm_skeleton.h>

#include "AuditLogRccp.h"

namespace auditrm {

// Attribute ids of the class.
enum : int {
    TP_RESOURCE_HANDLE = 0,
    TP_VARIETY = 1,
    TP_TEMPLATE_ID = 2,
    TP_SUBSYSTEM = 3,
    TP_FIELD_DEFINITIONS = 4,
    TP_FORMAT_MESSAGE_ID = 5,
    TP_FORMAT_MESSAGE_TEXT = 6,
    TP_INSERT_COUNT = 7,
    TP_NODE_IDS = 8,
    TP_ATTRS = 9,
};
// The elements of one field definition, in order.
enum : zt_uint32_t {
    FD_NAME = 0,
    FD_DATATYPE = 1,
    FD_DISPLAY_NAME_ID = 2,
    FD_DISPLAY_NAME = 3,
    FD_DESCRIPTION_ID = 4,
    FD_DESCRIPTION = 5,
    FD_PROPERTIES = 6,
    FD_ELEMENTS = 7,
};

const rmsk::ClassValues &auditLogTemplateValues();

// The number of inserts of a format text, or -1 when it is not valid: a conversion
// other than those the message formatter prints (d i o u x X e E f g G c s p t), a
// mix of positional and plain conversions, a position of 0 or above 65535, a percent
// sign at the end, a text that ends inside a conversion. "%%" is no insert; with
// positions the count is the highest position used (a '*' width or precision with its
// own), without them the number of conversions and '*'s. Reentrant.
int countInserts(const char *format);

class AuditLogTemplateRccp;

class AuditLogTemplateRcp : public rmsk::Rcp, public SubsystemTemplate {
public:
    // Builds the template: each field definition checked in order and added to the
    // subsystem's field table, the variable map and the prepared output. A failure
    // throws the field's error class (InvFieldDefCnt ... InvFieldDef) after taking the
    // fields it already added out of the table again.
    AuditLogTemplateRcp(const zt_resource_handle_t *handle, AuditLogTemplateRccp *rccp, AuditLogRcp *subsystem,
                        zt_uint32_t templateId, zt_uint32_t formatMessageId, const char *formatText,
                        zt_uint32_t insertCount, const zt_array_t *fieldDefinitions);
    ~AuditLogTemplateRcp();

    // "FieldDefinitions" with each display name and description in the client's language.
    void getAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids, unsigned int count) override;

    const RecordShape &shape() const override { return itsShape; }
    AuditLogRcp *subsystem() const { return itsSubsystem; }
    zt_uint32_t templateId() const { return itsTemplateId; }
    zt_uint32_t fieldCount() const { return itsShape.fieldCount(); }
    const std::vector<zt_uint16_t> &fieldMap() const { return itsFieldMap; }
    // The data types of a retrieval's answer: 6 common elements, then one per field (a
    // string for a message-number field).
    const std::vector<zt_data_type_t> &preparedOutput() const { return itsOutput; }
    // Whether field i holds a message number answered as the message's text.
    bool messageField(zt_uint32_t i) const { return itsOutput[6 + i] != itsShape.types[i]; }
    const std::string &formatText() const { return itsFormatText; }
    zt_uint32_t formatMessageId() const { return itsFormatMessageId; }
    zt_uint32_t insertCount() const { return itsInsertCount; }
    // The variable map of selection strings, by field position of the subsystem.
    const std::vector<cu_variable_override_t> &variableMap() const { return itsVariables; }
    // 0 when a selection naming the positions in `positions` (highest + 1 = `limit`)
    // reaches a field this template does not have, else 1.
    int checkFieldCompat(const std::vector<bool> &positions, int limit) const;

private:
    AuditLogRcp *itsSubsystem;
    zt_uint32_t itsTemplateId;
    zt_uint32_t itsFormatMessageId;
    std::string itsFormatText;
    zt_uint32_t itsInsertCount;
    RecordShape itsShape;
    std::vector<zt_uint16_t> itsFieldMap;
    std::vector<zt_data_type_t> itsOutput;
    std::vector<cu_variable_override_t> itsVariables;
    std::vector<bool> itsMapped;
};

class AuditLogTemplateRccp : public LockedRccp {
public:
    // The tables and one template per stored row, each under its subsystem (the audit log
    // class must exist: main makes it first). A row whose subsystem is gone throws
    // NonExistentSubsystem, which ends the start.
    AuditLogTemplateRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    ~AuditLogTemplateRccp();

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;

    AuditLogRccp *auditLog();
};

} // namespace auditrm

#endif

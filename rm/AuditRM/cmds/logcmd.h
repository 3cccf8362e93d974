// What logquery and logpurge do without DIZ: the catalog's set 4 texts, the selection
// string's dates turned into microsecond values, the values quoted into the selection
// strings the commands send, and the records shown as a table or one field a line.
// Kept apart from the commands' DIZ calls so that the fuzz target reaches all of it.
#ifndef AUDITRM_LOGCMD_H
#define AUDITRM_LOGCMD_H

#include <time.h>

#include <string>
#include <vector>

#include <zt.h>

namespace logcmd {

// Catalog numbers of set 4 (AuditCmd_set) the commands use by name.
enum Msg {
    kUsageQuery = 1,
    kUsagePurge = 2,
    kDizCall = 3,
    kDeleted = 4,
    kNoMemory = 5,
    kEvenDigits = 6,
    kUnexpected = 7,
    kBadTime = 8,
    kDizError = 9,
    kBadOperand = 10,
    kBadRecord = 11,
    kInfo = 12,
    kError = 13,
    kNoSubsystem = 20,
    kAllAndNodes = 21,
};

// Opens "QOR.HistLogRM.cat" for the locale (once); without it the built-in texts serve.
void openCatalog();
void closeCatalog();
// Message n of set 4: the catalog's text, else the built-in default.
const char *msg(int n);

// The conversion of a selection string: its dates (outside double quotes, '#' then an
// optional '-' and up to 12 digits MMddhhmmyyyy, of which a prefix may be given) become
// "0x%016llx" of their microseconds since the epoch, absolute or back from `now` (local
// time). Returns 0 with the result in *out, or the command's status 5 with *message the
// catalog number to print (kEvenDigits, kBadTime; 0 for a result that is blank).
int convertSelect(const std::string &in, const struct tm &now, std::string *out, int *message);

// A value written into a selection string between quotes: a backslash before every quote
// (single or double) and backslash, so that a name cannot change the expression.
std::string quoted(const std::string &value);

// The seven common fields (column ids) and their heading numbers.
enum Column { kTime, kSubsystem, kSequence, kCategory, kTemplate, kMessage, kNodeName, kColumns };
extern const char *const kFieldNames[kColumns];
// The column id of a common field name, or -1.
int columnOf(const std::string &name);
// The default and full column lists, local or domain.
std::vector<int> defaultColumns(bool domain, bool full);

// Display width of a multi-byte text (its bytes where it is not valid).
int displayWidth(const std::string &s);

// A detail field of a template, as the long output shows it.
struct DetailField {
    int type = 0;
    std::string name;
};

// One run's display: the columns, their headings and widths, the flags.
class Display {
public:
    // `now` gives the width of the time column; nodeWidth is the node column's width.
    Display(const std::vector<int> &columns, bool longOutput, bool headings, time_t now, int nodeWidth);

    // A record as GetRecords answers it, shown: appended to *out, true; false for a
    // record of a form that cannot be shown (message 11). Long output takes the record's
    // template's InsertCount and detail fields.
    bool show(const zt_structured_data_t *record, const std::string &nodeName, std::string *out, int insertCount = 0,
              const std::vector<DetailField> &detail = {});
    // The heading line, when no record was shown and headings are wanted (tabular only).
    std::string closing() const;

    bool longOutput() const { return long_; }

private:
    std::string headingLine() const;
    std::string tabular(const zt_structured_data_t *r, const std::string &message, const std::string &node);
    std::string longForm(const zt_structured_data_t *r, const std::string &message, const std::string &node,
                         int insertCount, const std::vector<DetailField> &detail) const;

    std::vector<int> columns_;
    std::vector<std::string> headings_;
    std::vector<int> headingWidths_;
    std::vector<int> widths_;
    std::string info_, error_;
    int maxHeading_ = 0;
    bool long_, headings_wanted_, none_shown_ = true, node_widened_ = false;
};

} // namespace logcmd

#endif

// The table verbs of rmftool and the value helpers the vu verbs share with them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <rmf.h>

// argv is DIR VERB TABLE ARGS... (table verbs) or CLUSTER NAME VERB ARGS... (vu verbs,
// rmftool_vu.cpp); -1 for a verb it does not know (usage), else the exit code.
int tableVerb(int argc, char **argv);
int vuVerb(int argc, char **argv);

namespace rmftool {

// A value of type parsed from text; strings and arrays are kept in store.
struct Value {
    zt_value_t v{};
    std::string text;
    std::vector<unsigned char> array;
};
void parse(zt_data_type_t type, const std::string &text, Value &out);

// NAME=VALUE pairs typed by the table's columns (std::invalid_argument for a pair that
// names no column).
struct Fields {
    std::vector<std::string> names;
    std::vector<char *> namePtrs;
    std::vector<Value> values;
    std::vector<zt_value_t *> places;
    std::vector<zt_data_type_t> types;
    Fields(kestiv_rmf::RMBaseTable *table, const std::vector<std::string> &pairs);
    unsigned int n() const { return static_cast<unsigned int>(names.size()); }
};

// The key column's type (and name) of a table.
zt_data_type_t keyType(kestiv_rmf::RMBaseTable *table, std::string *keyName);

// A verb's exit code: what fn returns, 2 for a bad argument (std::invalid_argument,
// its text on standard error), 1 for a framework exception (its error record's text
// on standard output).
int exitCode(const std::function<int()> &fn);

} // namespace rmftool

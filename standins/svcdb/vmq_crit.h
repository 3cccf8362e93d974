// Search criteria: parsed once into terms, then matched against records. Values are
// literals, compared byte for byte (texts) or as numbers (numeric fields); nothing in a
// value can change the structure of the criterion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vmq_file.h"

namespace vmq {

constexpr size_t kMaxCriterion = 16384;

struct Term {
    uint32_t kind = 0;   // of the field
    uint32_t offset = 0; // in the record
    uint32_t size = 0;
    std::string text;    // text fields
    int64_t number = 0;  // numeric fields and _id
};

// Parses crit (null or blank: no terms, which matches everything). 0, or VMQ_ECRIT.
int parse_criterion(const Shape &s, const char *crit, std::vector<Term> &out);

// Whether the record satisfies every term.
bool matches(const std::vector<Term> &terms, const uint8_t *rec);

} // namespace vmq

// Trace components of the class-based daemons and libraries. A CTraceComponent is one
// component registered with the trace library: a name of at most 4 characters, a
// category table, and one level byte per category that the trace library keeps current.
// Its record members test the category's level inline (one byte read and a comparison,
// no call or lock when the record is not wanted) and only then call the trace library.
// CTraceManager hands out one shared component per name and counts its users.
#ifndef KESTIV_BASE_CTRACECOMPONENT_H
#define KESTIV_BASE_CTRACECOMPONENT_H

#include <type_traits>

#include <tr_trace.h>
#include <zt.h>

namespace kestiv_base {

class ZT_EXPORT CTraceComponent {
public:
    // Registers name (cut to its first 4 characters; null counts as empty) with the
    // category table (count rows) and a level array of its own. A trace library result
    // of 0, or 35 (no room for the trace file), leaves a working component; any other
    // throws CTraceLibError with that result, leaving nothing registered.
    CTraceComponent(const char *name, tr_category_description_t *categories,
                    unsigned int count);
    // Unregisters (the trace library stops writing the levels) and frees the levels.
    // No other thread may record through the component meanwhile.
    ~CTraceComponent();
    CTraceComponent(const CTraceComponent &) = delete;
    CTraceComponent &operator=(const CTraceComponent &) = delete;

    const char *getName() const { return itsName; }
    tr_detail_level_t *getDetailArray() { return itsTraceDetail; }
    // The level of a category; 0 for a category the component does not have.
    tr_detail_level_t getDetailLevel(int category) const
    {
        return category >= 0 && static_cast<unsigned int>(category) < itsCount
                   ? itsTraceDetail[category]
                   : 0;
    }
    // Whether a record of the category at the level is wanted now (the levels may change
    // at any moment; a record follows either the old or the new level).
    bool isTraced(unsigned int category, unsigned int level) const
    {
        return category < itsCount && itsTraceDetail[category] >= level;
    }

    // The record family: category, required level and trace id first. The trace
    // library's result is not looked at; a record it cannot write is lost.
    void recordId(unsigned int category, unsigned int level, unsigned int id)
    {
        if (isTraced(category, level))
            tr_record_id_1(itsName, id);
    }
    void recordString(unsigned int category, unsigned int level, unsigned int id,
                      const char *text)
    {
        if (isTraced(category, level))
            tr_record_strings_1(itsName, id, 1, text);
    }
    // count texts (const char *).
    template <class... Texts>
    void recordString(unsigned int category, unsigned int level, unsigned int id,
                      unsigned int count, Texts... texts)
    {
        static_assert((... && std::is_convertible_v<Texts, const char *>), "texts only");
        if (isTraced(category, level))
            tr_record_strings_1(itsName, id, count, static_cast<const char *>(texts)...);
    }
    // A printf format and its values; the record is at most what one record holds. The
    // level test costs a call here, so that the compiler checks the format.
    void recordFmtString(unsigned int category, unsigned int level, unsigned int id,
                         const char *format, ...) __attribute__((format(printf, 5, 6)));
    void recordData(unsigned int category, unsigned int level, unsigned int id,
                    const void *address, unsigned int length)
    {
        if (isTraced(category, level))
            tr_record_data_1(itsName, id, 1, address, static_cast<int>(length));
    }
    // count pairs of address (a pointer) and length (an int).
    template <class... Blocks>
    void recordData(unsigned int category, unsigned int level, unsigned int id,
                    unsigned int count, Blocks... blocks)
    {
        if (isTraced(category, level))
            tr_record_data_1(itsName, id, static_cast<int>(count), blocks...);
    }
    void recordUint32(unsigned int category, unsigned int level, unsigned int id,
                      unsigned int value)
    {
        if (isTraced(category, level))
            tr_record_values_32_1(itsName, id, 1, value);
    }
    void recordInt32(unsigned int category, unsigned int level, unsigned int id, int value)
    {
        if (isTraced(category, level))
            tr_record_values_32_1(itsName, id, 1, value);
    }
    // count 32-bit values.
    template <class... Values>
    void recordMultUint32(unsigned int category, unsigned int level, unsigned int id,
                          unsigned int count, Values... values)
    {
        static_assert((... && (sizeof(Values) == 4)), "32-bit values only");
        if (isTraced(category, level))
            tr_record_values_32_1(itsName, id, count, values...);
    }
    template <class... Values>
    void recordMultInt32(unsigned int category, unsigned int level, unsigned int id,
                         unsigned int count, Values... values)
    {
        recordMultUint32(category, level, id, count, values...);
    }
    void recordUint64(unsigned int category, unsigned int level, unsigned int id,
                      unsigned long long value)
    {
        if (isTraced(category, level))
            tr_record_values_64_1(itsName, id, 1, value);
    }
    void recordInt64(unsigned int category, unsigned int level, unsigned int id,
                     long long value)
    {
        if (isTraced(category, level))
            tr_record_values_64_1(itsName, id, 1, value);
    }
    // count 64-bit values.
    template <class... Values>
    void recordMultUint64(unsigned int category, unsigned int level, unsigned int id,
                          unsigned int count, Values... values)
    {
        static_assert((... && (sizeof(Values) == 8)), "64-bit values only");
        if (isTraced(category, level))
            tr_record_values_64_1(itsName, id, count, values...);
    }
    template <class... Values>
    void recordMultInt64(unsigned int category, unsigned int level, unsigned int id,
                         unsigned int count, Values... values)
    {
        recordMultUint64(category, level, id, count, values...);
    }
    // An error object: *error when error and *error are set, else the calling thread's
    // current error (see tr_record_error_1 for the reference it may hand back).
    void recordError(unsigned int category, unsigned int level, unsigned int id,
                     const char *what, unsigned int line, const char *file, cu_error_t **error)
    {
        if (isTraced(category, level))
            tr_record_error_1(itsName, id, what, static_cast<int>(line), file, error);
    }
    void recordError(unsigned int category, unsigned int level, unsigned int id,
                     const char *what, unsigned int line, const char *file)
    {
        recordError(category, level, id, what, line, file, nullptr);
    }

private:
    char itsName[5];
    tr_detail_level_t *itsTraceDetail;
    unsigned int itsCount; // entries of itsTraceDetail
};

// The process's registry of components: at most 32 names at a time, each with a count
// of its users. Both operations may be called from any thread.
class ZT_EXPORT CTraceManager {
public:
    // The component of that name (its first 4 characters), made on first use with the
    // table given (null: the default categories 0 "Errors", 1 "Info" and 2 "Exceptions",
    // count unused), with one more reference. A later call's table is ignored. Throws
    // CNoResources when 32 names are in use or no component could be made, and
    // CTraceLibError when the trace library refuses the registration.
    static CTraceComponent *newComponent(const char *name,
                                         tr_category_description_t *categories,
                                         unsigned int count);
    // Gives one reference back; the last one deletes the component. A component the
    // registry does not hold is deleted at once; null is ignored.
    static void deleteComponent(CTraceComponent *component);

private:
    // Both run with the registry mutex held.
    static CTraceComponent *addComponentReference(const char *name);
    static int delComponentReference(CTraceComponent *component);
};

} // namespace kestiv_base

#endif

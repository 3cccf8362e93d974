// What a sensor's command prints, apart from the runs that capture it, so that tests and
// the fuzz target feed it bytes (static library sensor_parse, not installed): the item
// syntax of standard output (NAME=VALUE items that set the dynamic attributes), the
// update of a sensor's last values from one run, and the capture buffer a run's output
// grows into. Nothing here keeps state of its own; any thread may call it, one thread at
// a time per object.
//
// The syntax: items apart by white space (isspace), each a name of the eight below, an
// '=' (white space may stand around it) and a value; Quantum stands alone. A String
// value is quoted with ' or " and runs to the next unescaped quote of that kind (a
// backslash takes the next character; the value keeps the backslashes as written); a
// number is 1 to 31 characters up to white space, converted whole with base 0 (decimal,
// 0x hexadecimal, leading-zero octal) or as a floating-point text. Output that is not
// such a list, or names nothing, is a String value as a whole.
#ifndef SENSORRM_SENSOR_OUTPUT_H
#define SENSORRM_SENSOR_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace sensorrm {

// The dynamic resource attribute ids of "QOR.Sensor"; the report mask has bit (1 << id).
enum : int {
    kConfigChanged = 0,
    kExitValue = 1,
    kString = 2,
    kInt32 = 3,
    kUint32 = 4,
    kInt64 = 5,
    kUint64 = 6,
    kFloat32 = 7,
    kFloat64 = 8,
    kQuantum = 9,
    kDynCount = 10,
};

// The output's names in byte order, and the attribute id of each.
constexpr int kNameCount = 8;
extern const char *const kSortedNames[kNameCount];
// The attribute id of an exact (case-sensitive) output name, or -1.
int idOfName(std::string_view name);

// One output's items. A name given twice keeps its last value.
struct Items {
    bool ok = false;      // a list of items with at least one name; else the text is String
    unsigned given = 0;   // bit (1 << id) of each name given (String, Quantum, the numbers)
    std::string_view string; // the String value, into the parsed text
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f32 = 0;
    double f64 = 0;
};

// Parses text (up to its first zero byte or its end).
Items parseItems(std::string_view text);

// A sensor's values of its last run (0 and absent at the daemon's start).
struct LastValues {
    uint32_t exitValue = 0;
    bool hasString = false; // absent, reported as the empty string
    std::string string;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f32 = 0;
    double f64 = 0;
};

// One run's effect: the output (out bytes of standard output; produced false when the
// run printed nothing) and its exit status update v. The result has bit (1 << id) of
// each attribute that changed, and of Quantum when the output names it: a String or a
// number equal to the stored one is not marked; an empty String leaves it absent.
unsigned updateValues(LastValues *v, uint32_t status, const char *out, size_t length, bool produced);

// A run's capture of one stream: data ended by a zero byte, kept to limit bytes; the
// rest of the stream is read and dropped. Owns its memory (free with clear()).
class OutputBuffer {
public:
    static constexpr size_t kLimit = 65536;
    explicit OutputBuffer(size_t limit = kLimit) : itsLimit(limit) {}
    ~OutputBuffer() { clear(); }
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;

    // Appends piece (what fits under the limit): false when memory runs out (the data
    // so far stays).
    bool append(const char *piece, size_t length);
    // Frees the memory; capacity and length 0.
    void clear();
    const char *data() const { return itsData; }
    size_t length() const { return itsLength; }
    size_t capacity() const { return itsCapacity; }
    // Bytes dropped beyond the limit in this run.
    size_t dropped() const { return itsDropped; }

    // The capacity the buffer grows to for a piece of length bytes: the first 256 when
    // the piece and its zero byte fit, else twice the piece; later twice the capacity,
    // or twice the piece plus the capacity when the piece alone does not fit in twice
    // the capacity; never below the data, the piece and the zero byte.
    static size_t grownCapacity(size_t capacity, size_t length, size_t piece);

private:
    size_t itsLimit;
    char *itsData = nullptr;
    size_t itsCapacity = 0;
    size_t itsLength = 0;
    size_t itsDropped = 0;
};

} // namespace sensorrm

#endif

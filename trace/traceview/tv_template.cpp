// Template files and formats. A component's "<component>.tpl" gives, per trace id (and
// block id), a printf-like format whose parameters are cut out of the record's data. The
// formats are parsed here into conversions whose kinds fix how many bytes each
// parameter takes; printing rebuilds every conversion from its parsed parts and hands
// the C library exactly one value of exactly that type, taken from bytes inside the
// record, so no template can make the formatter write memory or read a missing value.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>

#include <zt_safefile.h>

#include "tv.h"

namespace tv {

// Parameter kinds; bit 4 of a type byte marks an unsigned conversion.
enum Kind : uint8_t {
    kNone = 0,
    kChar = 1,
    kShort = 2,
    kInt = 3,
    kLong = 4,
    kLongLong = 5,
    kDouble = 6,
    // Cut from the data as 8 bytes and read as a double, just like kDouble. It is still a kind of
    // its own, so %1$f and %1$Lf in one format count as two different types for parameter 1.
    kLongDouble = 7,
    kString = 8,
    kHandle = 9,
    kFloat = 10,
    // Takes whatever is left of the data and prints nothing, neither a value nor the conversion's
    // own text.
    kRest = 11,
};
// The kinds end at 11 and so fit the low four bits. Code that needs the bare kind masks with 0x0F,
// while the comparison in print_conversion uses the whole byte, so %1$d and %1$u on one parameter
// differ.
constexpr uint8_t kUnsigned = 0x10;
constexpr int kMaxParams = 128;
constexpr int kNoParam = -1;

// One parsed conversion. The three param fields are zero-based indexes into Format::types and into
// the vector packed_params returns, and offset and length point into Format::text, so a Conversion
// means nothing without its Format.
struct Conversion {
    size_t offset = 0; // of its '%' in the text
    size_t length = 0; // from '%' to the conversion character
    int param = kNoParam;
    int width_param = kNoParam;
    int precision_param = kNoParam;
    std::string flags;
    // A width given by a star leaves this at -1 and sets width_param instead. Precision works the
    // same way, except that a lone dot gives 0.
    int width = -1;     // digits given, -1 none
    int precision = -1; // digits given, -1 none
    char conversion = 0;
    uint8_t type = kNone;
};

// The result of one successful parse. The conversions stand in text order, which apply_format
// relies on when it copies the text between them, and no entry of types is kNone.
struct Format {
    uint32_t trace_id = 0;
    // -1 stands for a format given without a block id, and Templates::find compares it exactly.
    int block_id = -1;
    bool positional = false;
    std::vector<uint8_t> types; // per parameter
    std::vector<Conversion> conversions;
    std::string text;
};

int format_parameters(const Format &f)
{
    // Star widths and precisions count too: %*d has two parameters.
    return static_cast<int>(f.types.size());
}

namespace {

constexpr const char *kDefaultPath = "/usr/sbin/kestiv/trctmplts:.";
// Parsed like a template text when find is asked for the component "____", which has no template
// file.
constexpr const char *kStartedFormat =
    " ******************* Trace Started - Pid = %d **********************";
constexpr size_t kTextStart = 4096, kTextLimit = 1048576;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

uint8_t kind_of(char conv, const std::string &mod)
{
    switch (conv) {
    case 'c':
    case 'C':
        return kChar | kUnsigned;
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
        // Without a modifier an integer takes 4 bytes. Only l depends on the file, 8 bytes in a
        // 64-bit trace and 4 otherwise, and kind_size settles that later.
        uint8_t k = mod == "h" ? kShort : mod == "l" ? kLong : (mod == "ll" || mod == "L") ? kLongLong : kInt;
        return (conv == 'd' || conv == 'i') ? k : static_cast<uint8_t>(k | kUnsigned);
    }
    case 'p':
        return kLong | kUnsigned;
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
        // Here h means a 4-byte float in the data, which C's own printf has no conversion for;
        // print_conversion widens it to double.
        return mod == "L" ? kLongDouble : mod == "h" ? kFloat : kDouble;
    case 's':
    case 'S':
        return kString;
    case 'r':
        return kHandle;
    case 'z':
        return kRest;
    default:
        return kNone;
    }
}

// Parses a format text; nullopt after its message when the format is refused.
class FormatParser {
  public:
    // Keeps a reference to the text, so the string must outlive the call of parse. The line is
    // used for messages alone.
    FormatParser(const std::string &text, int line) : t_(text), line_(line) {}

    // One pass over the text that fills types and used by parameter index, then checks that the
    // indexes have no gaps. The Format gets its own copy of the text, so the caller may reuse its
    // string afterwards.
    std::optional<Format> parse()
    {
        Format f;
        f.text = t_;
        int mode = -1; // -1 undecided, 0 in order of appearance, 1 positional
        int next = 0, highest = 0;
        uint8_t types[kMaxParams] = {};
        bool used[kMaxParams] = {};
        for (i_ = 0; i_ < t_.size();) {
            if (t_[i_] != '%') {
                ++i_;
                continue;
            }
            if (i_ + 1 < t_.size() && t_[i_ + 1] == '%') {
                i_ += 2;
                continue;
            }
            Conversion c;
            c.offset = i_++;
            // The first conversion decides for the whole format: digits followed by $ make it
            // positional, so %5d does not. Mixing is refused later: in "%1$d %d" the second finds
            // no number, and in "%d %1$d" the 1 is taken as a width and $ is no known conversion.
            if (mode < 0) {
                size_t j = i_;
                while (j < t_.size() && is_digit(t_[j]))
                    ++j;
                mode = (j > i_ && j < t_.size() && t_[j] == '$') ? 1 : 0;
                f.positional = mode == 1;
            }
            if (mode == 1 && !numbered(&c.param))
                return std::nullopt;
            // strchr also finds the terminating NUL, so the end of the text must be ruled out
            // first. B, N and J are accepted here but no conversion allows them in rebuilt_spec,
            // so they vanish from the output.
            while (at() && std::strchr("'-+ #0BNJ", at()))
                c.flags += t_[i_++];
            if (!star_or_digits(mode, &next, &c.width_param, &c.width))
                return std::nullopt;
            if (at() == '.') {
                ++i_;
                if (!star_or_digits(mode, &next, &c.precision_param, &c.precision))
                    return std::nullopt;
                // A dot without digits or star means precision 0, as in C. Left at -1 it would
                // print as if no precision had been given.
                if (c.precision < 0 && c.precision_param == kNoParam)
                    c.precision = 0;
            }
            std::string mod;
            if (at() == 'h' || at() == 'L') {
                mod = t_[i_++];
            } else if (at() == 'l') {
                mod = t_[i_++];
                if (at() == 'l')
                    mod += t_[i_++];
            }
            c.conversion = at();
            c.type = kind_of(c.conversion, mod);
            if (c.type == kNone) {
                msg_err(21, anchor().program.c_str(), line_, c.conversion);
                return std::nullopt;
            }
            ++i_;
            if (mode == 0) {
                if (next >= kMaxParams) {
                    msg_err(20, anchor().program.c_str(), line_);
                    return std::nullopt;
                }
                // The value is numbered after its stars, the order in which C takes arguments:
                // %*.*f uses parameter 0 for the width, 1 for the precision and 2 for the value.
                c.param = next++;
            }
            c.length = i_ - c.offset;
            // When conversions share a parameter, the last one in the text sets its type. The
            // others no longer match it, and print_conversion shows them as written.
            types[c.param] = c.type;
            used[c.param] = true;
            for (int p : {c.width_param, c.precision_param})
                if (p != kNoParam) {
                    types[p] = kInt;
                    used[p] = true;
                }
            // An absent parameter is -1 and adds 0 here, so it cannot raise the count.
            highest = std::max({highest, c.param + 1, c.width_param + 1, c.precision_param + 1});
            f.conversions.push_back(std::move(c));
        }
        // A gap leaves the size of a parameter unknown, and with it the place of those behind it.
        // "%1$d %3$d" has highest 3 and nothing for index 1, so it is refused with a message
        // naming parameter 2.
        for (int p = 0; p < highest; ++p)
            if (!used[p]) {
                msg_err(23, anchor().program.c_str(), line_, p + 1);
                return std::nullopt;
            }
        f.types.assign(types, types + highest);
        return f;
    }

  private:
    // Gives NUL past the end, so the parser can look ahead without checking the length. As a
    // conversion character, NUL has no kind, which is how a text that breaks off after % is
    // refused.
    char at() const { return i_ < t_.size() ? t_[i_] : '\0'; }

    // A parameter number and "$" (positional mode): its index in *param.
    bool numbered(int *param)
    {
        size_t start = i_;
        unsigned long long n = 0;
        // Fifteen digits cannot overflow n. A longer number leaves a digit where $ is expected and
        // is refused just below.
        while (i_ < t_.size() && is_digit(t_[i_]) && i_ - start < 15)
            n = n * 10 + static_cast<unsigned>(t_[i_++] - '0');
        if (at() != '$') {
            msg_err(19, anchor().program.c_str(), line_);
            ++i_;
            return false;
        }
        ++i_;
        // i_ now stands behind the $, so a distance of 1 means there were no digits at all. Zero
        // is refused because numbers start at 1 and the index is n - 1.
        if (i_ - start == 1 || n == 0) {
            msg_err(19, anchor().program.c_str(), line_);
            return false;
        }
        if (n >= kMaxParams) {
            msg_err(20, anchor().program.c_str(), line_);
            return false;
        }
        *param = static_cast<int>(n - 1);
        return true;
    }

    // A width or precision: a star (its own parameter) or digits.
    bool star_or_digits(int mode, int *next, int *param, int *value)
    {
        if (at() == '*') {
            ++i_;
            if (mode == 1)
                return numbered(param);
            // Stars use up parameters as well, so the bound is checked here and again for the
            // value; parse indexes its fixed arrays with these numbers.
            if (*next >= kMaxParams) {
                msg_err(20, anchor().program.c_str(), line_);
                return false;
            }
            *param = (*next)++;
            return true;
        }
        if (is_digit(at())) {
            long v = 0;
            while (is_digit(at()))
                v = std::min<long>(v * 10 + (t_[i_++] - '0'), 99999);
            *value = static_cast<int>(v);
        }
        return true;
    }

    const std::string &t_;
    int line_;
    size_t i_ = 0;
};

// The formats of one component. Templates::Impl keeps a set even when no file was found, so an
// empty one also records that the search was made.
struct TemplateSet {
    // Four raw bytes without a terminating NUL when all are used, hence memcmp and strnlen instead
    // of the plain string functions.
    char component[4];
    int line = 0;
    std::vector<Format> formats; // in file order; the last matching one counts
};

// Reads one template file into a set, with the messages of a faulty file.
class TemplateReader {
  public:
    TemplateReader(FILE *fp, const std::string &name, TemplateSet &set)
        : fp_(fp), name_(name), set_(set)
    {
    }

    // A number opens an entry and the strings after it add to its text, so an entry is complete
    // only when the next number or the end of the file arrives. A stray character costs the rest
    // of its line.
    void read()
    {
        const char *prog = anchor().program.c_str();
        int c;
        while ((c = next()) != EOF) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
                continue;
            if (c == '#') {
                skip_line();
            } else if (is_digit(static_cast<char>(c))) {
                // Must come before read_ids, which clears the text and replaces the pending ids.
                finish_pending(false);
                read_ids(c);
            } else if (c == '"') {
                if (!read_string())
                    return;
            } else {
                msg_err(25, prog, c, set_.line, name_.c_str());
                skip_line();
            }
        }
        // The last entry has no number behind it to complete it.
        finish_pending(true);
    }

  private:
    int next()
    {
        // Reading goes through here so that line ends inside quoted strings and comments are
        // counted for the messages too.
        int c = std::fgetc(fp_);
        if (c == '\n')
            ++set_.line;
        return c;
    }

    void skip_line()
    {
        int c;
        while ((c = next()) != EOF && c != '\n') {
        }
    }

    // A number: its characters up to the first other one, which is consumed. Returns
    // that character; *ok tells whether the text read wholly as a number.
    int read_number(int first, uint32_t *value, bool *ok, bool *eof)
    {
        static const char digits[] = "0123456789xabcdefABCDEF";
        std::string text(1, static_cast<char>(first));
        int c;
        *eof = false;
        // The NUL test is needed because strchr finds the terminator of digits and would take a
        // NUL byte for part of the number.
        while ((c = next()) != EOF && std::strchr(digits, c) && c != '\0') {
            text += static_cast<char>(c);
            if (text.size() > 63) {
                msg_err(28, anchor().program.c_str(), set_.line, name_.c_str());
                if (c != '\n')
                    skip_line();
                *ok = false;
                return '\n';
            }
        }
        if (c == EOF)
            *eof = true;
        char *end = nullptr;
        // strtoull reports overflow through errno and leaves it alone on success, so an older
        // value has to be cleared first.
        errno = 0;
        // Base 0 lets the text choose: 31, 0x1F and 037 are the same id. 08 stops at the 8, which
        // is no octal digit, and is refused because *end is not NUL.
        unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        *ok = errno == 0 && *end == '\0' && v <= 0xFFFFFFFFull;
        if (!*ok)
            msg_err(27, anchor().program.c_str(), text.c_str(), set_.line, name_.c_str());
        *value = static_cast<uint32_t>(v);
        return c;
    }

    void read_ids(int first)
    {
        uint32_t id = 0, block = 0;
        bool ok, eof;
        int after = read_number(first, &id, &ok, &eof);
        if (eof) {
            msg_err(31, anchor().program.c_str(), name_.c_str());
            return;
        }
        int block_id = -1;
        if (after == ':') {
            int c = next();
            if (c == EOF || !is_digit(static_cast<char>(c))) {
                if (c == EOF)
                    msg_err(32, anchor().program.c_str(), name_.c_str());
                else
                    msg_err(27, anchor().program.c_str(), "", set_.line, name_.c_str());
                return;
            }
            bool block_ok;
            read_number(c, &block, &block_ok, &eof);
            if (eof) {
                msg_err(32, anchor().program.c_str(), name_.c_str());
                return;
            }
            ok = ok && block_ok;
            block_id = static_cast<int>(block);
        }
        // With a bad id nothing becomes pending. The strings that follow are still read, to stay
        // in step with the quotes, but finish_pending ignores them and the next good id clears
        // them.
        if (!ok)
            return;
        pending_ = true;
        pending_id_ = id;
        pending_block_ = block_id;
        text_.clear();
        has_text_ = false;
        too_long_ = false;
    }

    // A quoted string, joined to the text of the pending id. False at the end of file.
    bool read_string()
    {
        // The two arrays run in parallel: the position of the escape letter in simple picks its
        // character in meaning, so an entry must be added to both at the same place.
        static const char simple[] = "\"?\\abfnrtv";
        static const char meaning[] = "\"?\\\a\b\f\n\r\t\v";
        has_text_ = true;
        int c;
        while ((c = next()) != EOF) {
            if (c == '"')
                return true;
            if (c == '\\') {
                int e = next();
                if (e == EOF)
                    break;
                // A NUL byte would match the terminator of simple, so it is kept out of the
                // search. An escape not listed keeps its backslash: \q stays two characters.
                const char *p = e ? std::strchr(simple, e) : nullptr;
                if (p) {
                    append(meaning[p - simple]);
                } else {
                    append('\\');
                    append(static_cast<char>(e));
                }
                continue;
            }
            append(static_cast<char>(c));
        }
        msg_err(30, anchor().program.c_str(), name_.c_str());
        // An unterminated string drops its entry. read returns without finish_pending, but the
        // entries before this one are already in the set.
        pending_ = false;
        return false;
    }

    void append(char c)
    {
        if (too_long_)
            return;
        // Past the limit the text is thrown away and one message given. too_long_ then swallows
        // the rest, also from further strings, until the next id resets it.
        if (text_.size() + 1 > kTextLimit) {
            msg_err(26, anchor().program.c_str(), set_.line, name_.c_str());
            too_long_ = true;
            text_.clear();
            return;
        }
        if (text_.capacity() < kTextStart)
            text_.reserve(kTextStart);
        text_ += c;
    }

    void finish_pending(bool at_end)
    {
        (void)at_end;
        if (!pending_)
            return;
        // Cleared before the checks, so an entry that is refused below is not tried again at the
        // next number.
        pending_ = false;
        if (!has_text_) {
            msg_err(24, anchor().program.c_str(), set_.line, name_.c_str());
            return;
        }
        if (too_long_)
            return;
        std::optional<Format> f = FormatParser(text_, set_.line).parse();
        if (!f)
            return;
        f->trace_id = pending_id_;
        f->block_id = pending_block_;
        set_.formats.push_back(std::move(*f));
    }

    FILE *fp_;
    const std::string &name_;
    TemplateSet &set_;
    bool pending_ = false;
    uint32_t pending_id_ = 0;
    int pending_block_ = -1;
    std::string text_;
    bool has_text_ = false;
    bool too_long_ = false;
};

// A template directory as a path: relative ones are taken from the current directory,
// with leading "./" steps dropped and each leading "../" removing one directory; one
// that would climb above the root gives nullopt.
std::optional<std::string> resolve_directory(const std::string &dir)
{
    if (!dir.empty() && dir[0] == '/')
        return dir;
    // Only leading steps are resolved: with /a/b as current directory, ../c becomes /a/c and
    // x/../c becomes /a/b/x/../c. An empty element of the search path gives the current directory
    // itself.
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return std::nullopt;
    std::string base = cwd;
    std::string rest = dir;
    for (;;) {
        if (rest == "." || rest.empty()) {
            rest.clear();
            break;
        }
        if (rest.compare(0, 2, "./") == 0) {
            rest.erase(0, 2);
        } else if (rest == ".." || rest.compare(0, 3, "../") == 0) {
            if (base == "/")
                return std::nullopt;
            // When the only slash left is the leading one it has to stay: /a becomes / and not an
            // empty string.
            base.erase(base.find_last_of('/') == 0 ? 1 : base.find_last_of('/'));
            rest.erase(0, rest.size() > 2 ? 3 : 2);
        } else {
            break;
        }
    }
    if (rest.empty())
        return base;
    // The root already ends in a slash, so adding another would give //name.
    return base == "/" ? "/" + rest : base + "/" + rest;
}

// A component can name a file only when it is plain printable text without a path.
bool plain_component(const std::string &c)
{
    // A dot or two would pass the character test below, so they are refused by name.
    if (c.empty() || c == "." || c == "..")
        return false;
    for (unsigned char ch : c)
        if (ch == '/' || ch < 0x21 || ch > 0x7E)
            return false;
    return true;
}

} // namespace

struct Templates::Impl {
    // Held by pointer so that the references load returns, and the Format pointers find hands out,
    // stay valid when the vector grows. A set gets no more formats once load has returned.
    std::vector<std::unique_ptr<TemplateSet>> sets;
    std::optional<Format> started;
    bool started_parsed = false;

    // Tries the directories of the path from left to right and reads the first file that opens,
    // even if that file turns out to hold no usable format. The set is stored in every case, so a
    // component without a template is searched for once.
    TemplateSet &load(const char comp[4], const std::string &path)
    {
        auto set = std::make_unique<TemplateSet>();
        std::memcpy(set->component, comp, 4);
        std::string name(comp, strnlen(comp, 4));
        if (plain_component(name)) {
            size_t from = 0;
            for (;;) {
                size_t colon = path.find(':', from);
                std::string dir = path.substr(from, colon == std::string::npos ? std::string::npos
                                                                               : colon - from);
                std::optional<std::string> d = resolve_directory(dir);
                // A directory that cannot be resolved gives an empty name and is passed over, as
                // is a path of 4096 bytes or more.
                std::string file = d ? *d + "/" + name + ".tpl" : std::string();
                // A template directory may be the current one: a FIFO or a device
                // there is no template and must not stall the command.
                const int fd = d && file.size() < 4096 ? zt::open_regular_for_read(file.c_str(), false) : -1;
                if (fd >= 0) {
                    if (FILE *fp = fdopen(fd, "r")) {
                        TemplateReader(fp, file, *set).read();
                        std::fclose(fp);
                        break;
                    }
                    // fclose closes the descriptor once fdopen has succeeded; after a failed
                    // fdopen it is still ours to close, and the next directory is tried.
                    close(fd);
                }
                if (colon == std::string::npos)
                    break;
                from = colon + 1;
            }
        }
        sets.push_back(std::move(set));
        return *sets.back();
    }
};

Templates::Templates() : path(kDefaultPath), impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, because destroying the unique_ptr needs it.
Templates::~Templates() = default;

// Returns a pointer into the cached sets, or null when the caller has no format to apply. There is
// no fallback from a block id to the entry without one: both ids must match exactly.
const Format *Templates::find(const char comp[4], uint32_t trace_id, int block)
{
    if (raw)
        return nullptr;
    if (std::memcmp(comp, "____", 4) == 0) {
        if (trace_id != 0 || block != -1)
            return nullptr;
        if (!impl_->started_parsed) {
            impl_->started_parsed = true;
            // The temporary string made from the literal lives until the end of this statement,
            // long enough for the reference the parser keeps.
            impl_->started = FormatParser(kStartedFormat, 1).parse();
        }
        return impl_->started ? &*impl_->started : nullptr;
    }
    TemplateSet *set = nullptr;
    for (auto &s : impl_->sets)
        if (std::memcmp(s->component, comp, 4) == 0)
            set = s.get();
    // path is read at the first request for a component, so changing it later does not affect the
    // sets already loaded.
    if (!set)
        set = &impl_->load(comp, path);
    // Searched from the back, so a later entry of the file replaces an earlier one with the same
    // ids.
    for (auto it = set->formats.rbegin(); it != set->formats.rend(); ++it)
        if (it->trace_id == trace_id && it->block_id == block)
            return &*it;
    return nullptr;
}

// ---- cutting parameters out of data -----------------------------------------------------

namespace {

size_t kind_size(uint8_t kind, bool is64)
{
    switch (kind & 0x0F) {
    case kChar:
        return 1;
    case kShort:
        return 2;
    case kInt:
    case kFloat:
        return 4;
    case kLong:
        // The size of a long comes from the program that wrote the trace, not from this one.
        return is64 ? 8 : 4;
    case kLongLong:
    case kDouble:
    case kLongDouble:
        return 8;
    case kHandle:
        return 20;
    default:
        // Strings and the rest have no fixed size; packed_params measures them itself.
        return 0;
    }
}

size_t kind_alignment(uint8_t kind, bool is64)
{
    switch (kind & 0x0F) {
    case kChar:
    case kString:
    case kRest:
        return 1;
    case kHandle:
        return 4;
    default:
        return kind_size(kind, is64);
    }
}

} // namespace

// Cuts the parameters out in index order, whatever order the conversions name them in. The results
// point into data, which must stay in place until they are printed.
std::vector<Param> packed_params(const Format &f, const unsigned char *data, size_t size,
                                 bool is64, size_t *used)
{
    std::vector<Param> params(f.types.size());
    size_t off = 0;
    *used = 0;
    for (size_t i = 0; i < params.size(); ++i) {
        const uint8_t kind = f.types[i] & 0x0F;
        if (kind == kString) {
            // Nothing is left for this string. The loop stops, so this and the later parameters
            // get no data, and *used stays at the end of the last one cut.
            if (off >= size)
                break;
            const void *nul = std::memchr(data + off, '\0', size - off);
            // Without a NUL the string runs to the end of the data. With one, its size leaves the
            // NUL out but off steps over it.
            size_t end = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - data) : size;
            params[i] = {data + off, end - off, true};
            off = nul ? end + 1 : size;
        } else if (kind == kRest) {
            params[i] = {data + off, size - off, true};
            off = size;
        } else {
            const size_t align = kind_alignment(kind, is64), n = kind_size(kind, is64);
            // Rounds up to the next multiple of the alignment, counted from the start of data and
            // not from its address. For %c%d the char takes byte 0, off is 1, and the int sits at
            // (1 + 3) / 4 * 4 = 4. The division needs a nonzero alignment, which holds because
            // parse lets no kNone into types.
            size_t at = (off + align - 1) / align * align;
            // Written as a subtraction after the first test, so neither side can wrap around.
            if (at > size || n > size - at)
                break;
            params[i] = {data + at, n, true};
            off = at + n;
        }
        *used = off;
    }
    return params;
}

// ---- printing ---------------------------------------------------------------------------

namespace {

// A parameter's integer value, sign- or zero-extended from its size.
bool integer_value(const Param &p, size_t n, bool is_signed, long long *out)
{
    if (!p.present || p.size < n)
        return false;
    uint64_t v = 0;
    std::memcpy(&v, p.data, n); // this reader is little-endian, like every file it accepts
    // Fills the bits above the value when its top bit is set: the bytes FE FF with n = 2 give
    // 0xFFFE, and setting bits 16 to 63 makes it -2. Eight bytes are left out because a shift by
    // 64 is undefined.
    if (is_signed && n < 8 && (v >> (8 * n - 1)) & 1)
        v |= ~uint64_t{0} << (8 * n);
    *out = static_cast<long long>(v);
    return true;
}

// Width and precision of one printing: -1 where there is none.
struct Bounds {
    int width = -1;
    bool left = false; // from a negative star width
    int precision = -1;
};

// The rebuilt specification of one conversion: the flags that mean something for it, a
// bounded width and precision, and the length modifier of the value passed.
std::string rebuilt_spec(const Conversion &c, const Bounds &b, const char *modifier,
                         char conversion)
{
    const char *allowed;
    switch (conversion) {
    case 'd':
    case 'i':
        allowed = "'-+ 0";
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        allowed = "'-#0";
        break;
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
        allowed = "'-+ #0";
        break;
    default:
        allowed = "-";
    }
    std::string spec = "%";
    // Walks the allowed flags and not the given ones, so each appears at most once. A negative
    // star adds the minus: %*d with -6 becomes %-6lld.
    for (const char *a = allowed; *a; ++a)
        if (c.flags.find(*a) != std::string::npos || (*a == '-' && b.left))
            spec += *a;
    if (b.width >= 0)
        spec += std::to_string(b.width);
    // C leaves a precision on c and p undefined, so it is dropped for them.
    if (b.precision >= 0 && conversion != 'c' && conversion != 'p')
        spec += "." + std::to_string(b.precision);
    spec += modifier;
    spec += conversion;
    return spec;
}

// Also keeps a width or precision from the data within what an int can hold.
constexpr long long kMaxBound = 4095; // output is cut at 4095 characters anyway

void print_conversion(const Format &f, const Conversion &c, const std::vector<Param> &params,
                      bool is64, Output &out)
{
    auto param = [&](int i) -> const Param * {
        return i >= 0 && static_cast<size_t>(i) < params.size() && params[i].present ? &params[i]
                                                                                    : nullptr;
    };
    // Shows the conversion as the template wrote it when its value is absent or cannot be used, so
    // the reader sees where something is lacking.
    auto as_text = [&] {
        if ((c.type & 0x0F) != kRest)
            out.put(f.text.data() + c.offset, c.length);
    };
    Bounds b;
    // min leaves -1, meaning none, as it is.
    b.width = std::min(c.width, static_cast<int>(kMaxBound));
    b.precision = std::min(c.precision, static_cast<int>(kMaxBound));
    long long star;
    if (c.width_param != kNoParam) {
        const Param *w = param(c.width_param);
        if (!w || !integer_value(*w, 4, true, &star))
            return as_text();
        b.left = star < 0;
        // star came from 4 bytes but is held in a long long, so even the lowest value,
        // -2147483648, can be negated without overflow.
        b.width = static_cast<int>(std::min(star < 0 ? -star : star, kMaxBound));
    }
    if (c.precision_param != kNoParam) {
        const Param *p = param(c.precision_param);
        if (!p || !integer_value(*p, 4, true, &star))
            return as_text();
        // C treats a negative star precision as if none had been given.
        b.precision = star < 0 ? -1 : static_cast<int>(std::min(star, kMaxBound));
    }
    const Param *value = param(c.param);
    // A parameter typed otherwise by another conversion of the same format cannot be
    // read as this one's kind.
    if (!value || f.types[c.param] != c.type)
        return as_text();

    char buf[4096];
    int n = -1;
    const uint8_t kind = c.type & 0x0F;
    const bool is_signed = !(c.type & kUnsigned);
    const char conv = c.conversion;
    long long iv;
    switch (kind) {
    case kChar:
        if (!integer_value(*value, 1, false, &iv))
            return as_text();
        n = std::snprintf(buf, sizeof buf, rebuilt_spec(c, b, "", 'c').c_str(),
                          static_cast<int>(static_cast<unsigned char>(iv)));
        break;
    case kShort:
    case kInt:
    case kLong:
    case kLongLong: {
        const size_t size = kind_size(kind, is64);
        if (!integer_value(*value, size, is_signed, &iv))
            return as_text();
        // The p conversion needs a void pointer and takes no length modifier, so it cannot share
        // the calls below.
        if (conv == 'p') {
            n = std::snprintf(buf, sizeof buf, rebuilt_spec(c, b, "", 'p').c_str(),
                              reinterpret_cast<void *>(static_cast<uintptr_t>(iv)));
        } else if (is_signed) {
            // iv is already widened to long long, so the ll modifier fits whatever size the value
            // had in the data: %08lx is printed through %08llx.
            n = std::snprintf(buf, sizeof buf, rebuilt_spec(c, b, "ll", conv).c_str(),
                              iv);
        } else {
            n = std::snprintf(buf, sizeof buf, rebuilt_spec(c, b, "ll", conv).c_str(),
                              static_cast<unsigned long long>(iv));
        }
        break;
    }
    case kDouble:
    case kLongDouble:
    case kFloat: {
        double d;
        if (kind == kFloat) {
            if (value->size < 4)
                return as_text();
            float fv;
            std::memcpy(&fv, value->data, 4);
            d = fv;
        } else {
            if (value->size < 8)
                return as_text();
            std::memcpy(&d, value->data, 8);
        }
        // Floats and both double kinds arrive here as a double, so no modifier may be added, not
        // even for a template's L.
        n = std::snprintf(buf, sizeof buf, rebuilt_spec(c, b, "", conv).c_str(), d);
        break;
    }
    case kString: {
        std::string s(reinterpret_cast<const char *>(value->data),
                      strnlen(reinterpret_cast<const char *>(value->data), value->size));
        // A bare %s goes straight to the output and is not cut at the size of buf, unlike one with
        // flags, a width, a precision or a parameter number.
        if (c.length == 2 && f.text.compare(c.offset, 2, "%s") == 0) {
            out.put(s);
            return;
        }
        n = std::snprintf(buf, sizeof buf, rebuilt_spec(c, b, "", 's').c_str(),
                          s.c_str());
        break;
    }
    case kHandle: {
        if (value->size < 20)
            return as_text();
        const unsigned char *d = value->data;
        uint16_t a, b;
        std::memcpy(&a, d, 2);
        std::memcpy(&b, d + 2, 2);
        // Two 16-bit and four 32-bit fields make up the 20 bytes. The layout is fixed, so flags,
        // width and precision have no effect.
        n = std::snprintf(buf, sizeof buf, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", a, b,
                          trf::get32(d + 4), trf::get32(d + 8), trf::get32(d + 12),
                          trf::get32(d + 16));
        break;
    }
    default:
        return;
    }
    // snprintf returns the length it wanted, not what it stored: 1e308 with precision 4095 asks
    // for 309 + 1 + 4095 = 4405 characters while buf holds 4095.
    if (n > 0)
        out.put(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

} // namespace

void apply_format(const Format &f, const std::vector<Param> &params, bool is64, Output &out,
                  bool newline)
{
    size_t end = f.text.size();
    // One line end closing the template is dropped here, so the newline argument alone decides
    // whether the output gets one.
    if (end > 0 && f.text[end - 1] == '\n')
        --end;
    size_t pos = 0;
    // Copies the text before each conversion and then moves pos behind it. The offsets rise from
    // one conversion to the next, so the subtraction cannot wrap.
    for (const Conversion &c : f.conversions) {
        out.put(f.text.data() + pos, c.offset - pos);
        print_conversion(f, c, params, is64, out);
        pos = c.offset + c.length;
    }
    if (pos < end)
        out.put(f.text.data() + pos, end - pos);
    if (newline)
        out.put('\n');
}

void hex_dump(const unsigned char *data, size_t size, Output &out)
{
    // Rounded up to full rows, 20 bytes to 32, so that the last row also reaches column 15, where
    // the text part is printed. With size 0 there are no rows and just the final line end comes
    // out.
    const size_t rows = (size + 15) / 16 * 16;
    char buf[32];
    for (size_t i = 0; i < rows; ++i) {
        if (i % 16 == 0) {
            std::snprintf(buf, sizeof buf, "\n0x%08x:", static_cast<unsigned>(i));
            out.put(buf, std::strlen(buf));
        }
        if (i % 4 == 0)
            out.put(' ');
        if (i < size) {
            std::snprintf(buf, sizeof buf, "%02x", data[i]);
            out.put(buf, 2);
        } else {
            out.put("  ", 2);
        }
        if (i % 16 == 15) {
            out.put(" |", 2);
            // Goes back over the 16 bytes of the row. Places past the end become blanks, which
            // keeps the closing bar in its column.
            for (size_t j = i - 15; j <= i; ++j)
                out.put(j >= size ? ' ' : (data[j] >= 0x20 && data[j] < 0x7F) ? static_cast<char>(data[j]) : '.');
            out.put('|');
        }
    }
    out.put('\n');
}

} // namespace tv

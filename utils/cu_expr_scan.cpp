// The scanner of the expression language and its operator table: cuts the text into
// strings, numbers, names and operators, and maps each operator spelling to its
// instruction code. The precedences here drive the parser of the compiler.
#include "cu_expr_impl.h"

namespace cu_expr {

// Spelling, arity, incoming and stacked precedence, by instruction code.
const OpInfo op_info[CU_OP_COUNT] = {
    {"", 0, 0, 0},    // end of text / bottom of the stack
    {"!", 1, 26, 25}, {"|", 2, 10, 9},   {"&", 2, 14, 13},  {"==", 2, 16, 15}, {">", 2, 18, 17},
    {"<", 2, 18, 17}, {".", 2, 28, 27},  {"*", 2, 23, 24},  {"/", 2, 23, 24},  {"+", 2, 21, 22},
    {"-", 2, 21, 22}, {"-", 1, 26, 25},  {"+", 1, 26, 25},  {"%", 2, 24, 23},  {"^", 2, 12, 11},
    {"~", 1, 26, 25}, {"[", 2, 30, 29},  {",", 2, 2, 1},    {"[", 0, 31, 0},   {"]", 0, 0, 0},
    {"(", 0, 31, 0},  {")", 0, 0, 0},    {"{", 0, 29, 0},   {"}", 0, 0, 0},    {"||", 2, 6, 5},
    {"&&", 2, 8, 7},  {"!=", 2, 16, 15}, {">=", 2, 18, 17}, {"<=", 2, 18, 17}, {">>", 2, 20, 19},
    {"<<", 2, 20, 19}, {"|<", 2, 18, 17}, {"&<", 2, 18, 17}, {"..", 2, 24, 23}, {"=~", 2, 16, 15},
    {"!~", 2, 16, 15}, {"=?", 2, 16, 15}, {"!?", 2, 16, 15}, {"><", 2, 18, 17},
};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// A NUL is never found, since the loop stops at the set's own terminator before comparing it.
bool is_one_of(char c, const char *set)
{
    for (; *set; ++set)
        if (c == *set)
            return true;
    return false;
}

// A number starting at text[i]; returns its kind and sets *end to one past its last byte.
TokenKind scan_number(const char *text, size_t i, size_t *end)
{
    // The state machine needs text[i] to be a digit, or a '.' with a digit after it, as scan_token
    // checks before calling. Within the switch, continue consumes the character and break ends the
    // token just before it. A lone 0 therefore leaves the zero state as TK_DECIMAL, and kind
    // changes only once a later character settles the base.
    enum State { start, zero, octal, decimal, hex, fraction, exponent } state = start;
    TokenKind kind = TK_DECIMAL, before_dot = TK_DECIMAL;
    size_t dot = 0;
    // Remembers the kind and the position of the '.', because a second '.' right after it shows
    // that it began a range and not a fraction.
    auto to_fraction = [&](size_t at) {
        before_dot = kind;
        dot = at;
        state = fraction;
        kind = TK_FLOAT;
    };
    for (;; ++i) {
        char c = text[i];
        switch (state) {
        case start:
            if (c == '.')
                to_fraction(i);
            else
                state = c == '0' ? zero : decimal;
            continue;
        case zero:
            if (c == 'x' || c == 'X') {
                state = hex;
                kind = TK_HEX;
                continue;
            }
            if (c == '0') { // "00" ends here, so 007 is 00 and 7
                *end = i + 1;
                return TK_OCTAL;
            }
            if (c >= '1' && c <= '7') {
                state = octal;
                kind = TK_OCTAL;
                continue;
            }
            // A leading 0 does not force octal: 08 is decimal from here, and 0189 starts as octal
            // and turns decimal at the 8. The digits already passed stay in the token, as only its
            // kind changes.
            if (c == '8' || c == '9') {
                state = decimal;
                continue;
            }
            if (c == '.') {
                to_fraction(i);
                continue;
            }
            break;
        case octal:
            if (c >= '0' && c <= '7')
                continue;
            if (c == '8' || c == '9') {
                state = decimal;
                kind = TK_DECIMAL;
                continue;
            }
            if (c == '.') {
                to_fraction(i);
                continue;
            }
            break;
        case decimal:
            if (is_digit(c))
                continue;
            if (c == '.') {
                to_fraction(i);
                continue;
            }
            break;
        // A '.' ends a hex number at once, so 0x1F..0x2F needs no stepping back to find its range
        // operator.
        case hex:
            if (is_hex(c))
                continue;
            break;
        case fraction:
            if (is_digit(c))
                continue;
            // An exponent is taken only after a '.', so 1.0e5 is one TK_FLOAT while 1e5 is the
            // number 1 followed by the name e5. The sign is stepped over here because the exponent
            // state accepts digits alone.
            if (c == 'e' || c == 'E') {
                state = exponent;
                if (text[i + 1] == '+' || text[i + 1] == '-')
                    ++i;
                continue;
            }
            if (c == '.') {
                // A second '.': the token ends one byte before it, so 1..5 is 1 .. 5
                // (and 0.5..2 leaves the token 0.).
                *end = i - 1;
                // In 1..5 the dots are at 1 and 2, so *end is 1, equal to dot: no fraction is left
                // and the token is the integer 1 with the kind it had before the dot. In the same
                // way 07..9 gives 07 as TK_OCTAL.
                return *end == dot ? before_dot : kind;
            }
            break;
        case exponent:
            if (is_digit(c))
                continue;
            break;
        }
        *end = i;
        return kind;
    }
}

} // namespace

// Cuts one token at *cursor and moves *cursor past it, so repeated calls walk the text. Only
// spaces are skipped; a tab or newline between tokens gives TK_ERROR. An error token has length 0
// and leaves *cursor at its start, so calling again returns the same error and a caller's loop
// must stop on it.
Token scan_token(const char *text, size_t *cursor, zt_uint32_t flags)
{
    size_t i = *cursor;
    while (text[i] == ' ')
        ++i;
    const size_t start = i;
    auto done = [&](TokenKind kind, size_t end) {
        *cursor = end;
        return Token{kind, static_cast<zt_uint32_t>(start), static_cast<zt_uint32_t>(end - start)};
    };
    char c = text[i];
    // The end is an operator token of length 1 over the NUL, which operator_code maps to
    // CU_OP_END. The cursor stays on the NUL, so further calls give the end again and never read
    // beyond the text.
    if (c == '\0') {
        *cursor = i;
        return Token{TK_OPERATOR, static_cast<zt_uint32_t>(start), 1};
    }
    if (c == '"' || c == '\'') {
        for (size_t j = i + 1;; ++j) {
            if (text[j] == '\0')
                return done(TK_ERROR, start);
            // A backslash hides the next character, so a quote after it does not close the string.
            // The NUL test after ++j keeps a trailing backslash from carrying the scan past the
            // text. Escapes are not decoded here: the token spans the raw bytes with both quotes.
            if (text[j] == '\\') {
                if (text[++j] == '\0')
                    return done(TK_ERROR, start);
                continue;
            }
            if (text[j] == c)
                return done(TK_STRING, j + 1);
        }
    }
    // '$' can only begin a name and '@' can only continue one, each under its own flag; without
    // the flag, either one gives TK_ERROR where a token should start.
    if (is_letter(c) || c == '_' || (c == '$' && (flags & CU_EXPR_DOLLAR_NAME))) {
        size_t j = i + 1;
        while (is_letter(text[j]) || is_digit(text[j]) || text[j] == '_' ||
               (text[j] == '@' && (flags & CU_EXPR_AT_IN_NAMES)))
            ++j;
        return done(TK_NAME, j);
    }
    if (is_digit(c) || (c == '.' && is_digit(text[i + 1]))) {
        size_t end;
        TokenKind kind = scan_number(text, i, &end);
        return done(kind, end);
    }
    // An operator takes a second character when that is in the follow set of its first, whatever
    // comes next: <<= is << and then =. The set shared with + and - makes a+~b hold the single
    // token +~, which operator_code refuses, while a+ ~b scans as two operators.
    const char *follow = nullptr;
    switch (c) {
    case '=': case '+': case '-': case '!': follow = "=?~"; break;
    case '<': case '>': follow = "=<>"; break;
    case '|': follow = "<|"; break;
    case '&': follow = "<&"; break;
    case '?': follow = "="; break;
    case '.': follow = "."; break;
    case '~': case '%': case '(': case ')': case '*': case ',': case '/':
    case '[': case ']': case '^': case '{': case '}':
        return done(TK_OPERATOR, i + 1);
    default:
        return done(TK_ERROR, start);
    }
    return done(TK_OPERATOR, is_one_of(text[i + 1], follow) && text[i + 1] != '\0' ? i + 2 : i + 1);
}

// Expects a token cut from the same text. On failure *code is left unwritten and the result of
// cu_expr_raise is returned. The spelling alone decides, so '-' is CU_OP_SUB even where it is a
// sign; op_info has a separate one-operand row for that, which is never chosen here.
int operator_code(const char *text, const Token &tok, zt_uint32_t *code)
{
    const char *t = text + tok.off;
    if (tok.len == 1) {
        switch (t[0]) {
        case '\0': *code = CU_OP_END; return 0;
        case '!': *code = CU_OP_NOT; return 0;
        case '|': *code = CU_OP_BIT_OR; return 0;
        case '&': *code = CU_OP_BIT_AND; return 0;
        case '=': *code = CU_OP_EQ; return 0;
        case '>': *code = CU_OP_GT; return 0;
        case '<': *code = CU_OP_LT; return 0;
        case '.': *code = CU_OP_DOT; return 0;
        case '*': *code = CU_OP_MUL; return 0;
        case '/': *code = CU_OP_DIV; return 0;
        case '+': *code = CU_OP_ADD; return 0;
        case '-': *code = CU_OP_SUB; return 0;
        case '%': *code = CU_OP_MOD; return 0;
        case '^': *code = CU_OP_BIT_XOR; return 0;
        case '~': *code = CU_OP_BIT_NOT; return 0;
        case '[': *code = CU_OP_OPEN_BRACKET; return 0;
        case ',': *code = CU_OP_LIST; return 0;
        case ']': *code = CU_OP_CLOSE_BRACKET; return 0;
        case '(': *code = CU_OP_OPEN_PAREN; return 0;
        case ')': *code = CU_OP_CLOSE_PAREN; return 0;
        case '{': *code = CU_OP_OPEN_BRACE; return 0;
        case '}': *code = CU_OP_CLOSE_BRACE; return 0;
        // A single '?' gets through the scanner only because it can begin ?=.
        case '?': return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BAD_OPERATOR, static_cast<int>(tok.off));
        default:
            // The cast through unsigned char reports a byte above 127 as its positive value where
            // char is signed.
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BAD_OPERATOR_CHAR,
                                 static_cast<int>(static_cast<unsigned char>(t[0])), static_cast<int>(tok.off));
        }
    }
    static const struct {
        char first, second;
        zt_uint32_t code;
    } pairs[] = {
        {'!', '=', CU_OP_NE}, {'!', '~', CU_OP_NOT_MATCH}, {'!', '?', CU_OP_NOT_LIKE},
        {'|', '|', CU_OP_OR}, {'|', '<', CU_OP_IN},        {'&', '&', CU_OP_AND},
        {'&', '<', CU_OP_CONTAINS}, {'=', '=', CU_OP_EQ},  {'=', '~', CU_OP_MATCH},
        {'=', '?', CU_OP_LIKE}, {'>', '=', CU_OP_GE},      {'>', '>', CU_OP_RSHIFT},
        {'>', '<', CU_OP_NOT_IN}, {'<', '=', CU_OP_LE},    {'<', '<', CU_OP_LSHIFT},
        {'<', '>', CU_OP_NE}, {'.', '.', CU_OP_RANGE},     {'?', '=', CU_OP_MATCH},
    };
    // Tested before the check below, which would otherwise report + or - as an unknown character
    // instead of a bad operator.
    if (t[0] == '+' || t[0] == '-') // no pair begins with them: += -? +~
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BAD_OPERATOR, static_cast<int>(tok.off));
    if (!is_one_of(t[0], "!|&=><.?"))
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BAD_OPERATOR_CHAR, static_cast<int>(static_cast<unsigned char>(t[0])),
                             static_cast<int>(tok.off));
    // Every two-character token the scanner forms, apart from those beginning with + or -, has its
    // entry in pairs. A character added to a follow set in scan_token needs an entry here too, or
    // the new spelling ends in the error below.
    for (const auto &p : pairs)
        if (p.first == t[0] && p.second == t[1]) {
            *code = p.code;
            return 0;
        }
    return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BAD_OPERATOR, static_cast<int>(tok.off));
}

} // namespace cu_expr

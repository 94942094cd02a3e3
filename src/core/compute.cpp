// Infix expressions over script variables, integers and texts, evaluated to a text.
#include "core/compute.h"

#include <climits>
#include <utility>

#include "framework/text_encoding.h"

namespace velisto {

namespace {

bool IsWhite(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two's-complement results without signed overflow.
std::int32_t Wrap(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// Binding strength, strongest first; every level is left-associative.
constexpr int kLevels[] = {
    CCompute::OP_MUL | CCompute::OP_DIV | CCompute::OP_MOD,
    CCompute::OP_ADD | CCompute::OP_SUB,
    CCompute::OP_LT | CCompute::OP_GT | CCompute::OP_LE | CCompute::OP_GE,
    CCompute::OP_EQ | CCompute::OP_NE,
    CCompute::OP_AND,
    CCompute::OP_OR,
};
constexpr int kLevelCount = static_cast<int>(sizeof(kLevels) / sizeof(kLevels[0]));

int LevelOf(int op)
{
    for (int level = 0; level < kLevelCount; ++level)
        if (op & kLevels[level]) return level;
    return kLevelCount;
}

} // namespace

// An operand: a stored variable, only read, or a value of the evaluation's own. An operator takes
// its left operand over, so a chain of joins appends to one text instead of copying it each time.
class CCompute::CValue {
public:
    CValue() = default;
    explicit CValue(const CVariant* variable) : m_variable(variable) {}
    explicit CValue(std::int32_t value) : m_int(value) {}
    explicit CValue(std::string&& text) : m_isText(true), m_text(std::move(text)) {}

    bool IsText() const { return m_variable ? m_variable->IsText() : m_isText; }

    std::int32_t ToInt() const
    {
        if (m_variable) return m_variable->ToInt();
        return m_isText ? CVariant::TextToInt(m_text) : m_int;
    }

    const std::string& ToText()
    {
        if (m_variable) return m_variable->ToText();
        if (!m_isText && !m_hasText) {
            m_text = std::to_string(m_int);
            m_hasText = true;
        }
        return m_text;
    }

    bool IsNumeric()
    {
        if (m_variable) return m_variable->IsNumeric();
        if (!m_isText) return true;
        if (m_numeric < 0) m_numeric = CVariant::IsNumericText(m_text) ? 1 : 0;
        return m_numeric != 0;
    }

    // This value's text followed by the other's, as a text of its own. Whether it reads as a
    // number follows from the parts, so a long chain never scans its text again.
    void Append(CValue& right)
    {
        const bool leftNumeric = IsNumeric();
        if (m_variable) {
            m_text = m_variable->ToText();
            m_variable = nullptr;
        } else if (!m_isText) {
            ToText();
        }
        m_isText = true;
        const std::size_t leftSize = m_text.size();
        m_text += right.ToText();
        m_numeric = CVariant::IsNumericJoin(m_text, leftSize, leftNumeric) ? 1 : 0;
    }

    std::string TakeText()
    {
        if (m_variable) return m_variable->ToText();
        ToText();
        return std::move(m_text);
    }

private:
    const CVariant* m_variable = nullptr;
    bool m_isText = false;
    bool m_hasText = false;     // the text of an integer value is made
    signed char m_numeric = -1; // IsNumeric of a text value once known
    std::int32_t m_int = 0;
    std::string m_text;
};

// One parenthesis level, applied while it is read: values wait on a stack under operators of
// falling binding strength, so a level holds a few values however long its chain is. A level that
// turns out malformed, or an operator that fails, fails the level only at its end, after every
// name in it has been created, as when the whole list was read first.
class CCompute::CLevel {
public:
    explicit CLevel(CCompute& compute) : m_compute(compute) {}

    bool EndsWithValue() const { return m_lastIsValue; }

    // The operator in front of a number that is its sign: one with no value before it.
    int SignOperator() const { return m_pending >= 2 || (m_pending == 1 && !m_anyValue) ? m_lastOp : 0; }
    void DropSignOperator() { --m_pending; }

    void AddOperator(int op)
    {
        if (m_pending == 0) m_firstOp = op;
        m_lastOp = op;
        ++m_pending;
        m_lastIsValue = false;
    }

    void AddValue(CValue&& value)
    {
        const bool first = !m_anyValue;
        const int op = m_firstOp;
        if (m_pending != (first ? 0 : 1)) m_broken = true;
        m_pending = 0;
        m_anyValue = true;
        m_lastIsValue = true;
        if (m_broken) return;
        if (first) {
            m_values[0] = std::move(value);
            return;
        }
        while (m_top > 0 && LevelOf(m_ops[m_top - 1]) <= LevelOf(op)) {
            if (Reduce()) return;
        }
        m_ops[m_top] = op;
        m_values[++m_top] = std::move(value);
    }

    // The level's value; true on failure.
    bool Finish(CValue& result)
    {
        if (m_broken || m_pending != 0 || !m_anyValue) return true;
        while (m_top > 0) {
            if (Reduce()) return true;
        }
        result = std::move(m_values[0]);
        return false;
    }

private:
    bool Reduce()
    {
        --m_top;
        m_broken = m_compute.Apply(m_ops[m_top], m_values[m_top], m_values[m_top + 1]);
        m_values[m_top + 1] = CValue();
        return m_broken;
    }

    CCompute& m_compute;
    // Operators bind strictly weaker from the top down, so neither stack passes the level count.
    int m_ops[kLevelCount + 1] = {};
    CValue m_values[kLevelCount + 2];
    int m_top = 0;     // operators on the stack
    int m_pending = 0; // operators read since the last value
    int m_firstOp = 0; // the first and the last of them
    int m_lastOp = 0;
    bool m_anyValue = false;
    bool m_lastIsValue = false;
    bool m_broken = false;
};

// One token of an expression. A name comes in pieces: a "(" inside it opens a splice, whose value
// joins the name before the next piece.
struct CCompute::CToken {
    enum KIND {
        TOKEN_END,
        TOKEN_NUMBER,
        TOKEN_TEXT,
        TOKEN_OPERATOR,
        TOKEN_OPEN,
        TOKEN_CLOSE,
        TOKEN_NAME,        // the last piece of a name
        TOKEN_NAME_SPLICE, // a piece followed by "(" (read)
        TOKEN_NAME_QUOTE,  // a quote inside a name, which fails the expression
    };

    explicit CToken(KIND kind) : kind(kind) {}
    std::size_t Size() const { return static_cast<std::size_t>(end - begin); }

    KIND kind;
    int op = 0;
    int base = 10;
    const char* begin = nullptr; // the digits of a number, the bytes of a name piece
    const char* end = nullptr;
    std::string text; // a quoted text, its escapes resolved
};

// Reads the expression a token at a time as the builder asks, so the text is read once.
class CCompute::CTokenizer {
public:
    CTokenizer(const CCompute& compute, const char* text) : m_compute(compute), m_p(text) {}

    // The tests run in this order on purpose: a quote character may also be an operator's, and
    // outside a name the quote wins.
    CToken Next()
    {
        while (IsWhite(*m_p)) ++m_p;
        const char c = *m_p;
        int length = 0;
        if (c == '\0') return CToken(CToken::TOKEN_END);
        if (IsDigit(c)) return ReadNumber();
        if (IsQuote(c)) return ReadText();
        if (const int op = GetOperator(m_p, &length)) {
            m_p += length;
            CToken token(CToken::TOKEN_OPERATOR);
            token.op = op;
            return token;
        }
        if (c == '(' || c == ')') {
            ++m_p;
            return CToken(c == '(' ? CToken::TOKEN_OPEN : CToken::TOKEN_CLOSE);
        }
        // Any other character starts a name.
        const char* start = m_p;
        m_p += m_compute.CharLength(m_p);
        return ReadNamePiece(start);
    }

    // The rest of a name after a splice.
    CToken NamePiece() { return ReadNamePiece(m_p); }

private:
    bool IsQuote(char c) const { return m_compute.IsQuoteChar(static_cast<unsigned char>(c)); }

    CToken ReadNumber()
    {
        CToken token(CToken::TOKEN_NUMBER);
        if (m_p[0] == '0' && (m_p[1] == 'x' || m_p[1] == 'X')) {
            token.base = 16;
            m_p += 2;
            token.begin = m_p;
            while (HexValue(*m_p) >= 0) ++m_p;
        } else {
            token.begin = m_p;
            while (IsDigit(*m_p)) ++m_p;
        }
        token.end = m_p;
        return token;
    }

    CToken ReadText()
    {
        CToken token(CToken::TOKEN_TEXT);
        ++m_p;
        while (*m_p && !IsQuote(*m_p)) {
            if (*m_p == '\\' && !*++m_p) break;
            const std::size_t n = m_compute.CharLength(m_p);
            token.text.append(m_p, n);
            m_p += n;
        }
        // A text never closed is dropped, and the expression ends there.
        if (!*m_p) return CToken(CToken::TOKEN_END);
        ++m_p;
        return token;
    }

    // Up to the end of the name or a splice; a quote is not part of a name, but an operator's
    // first character alone is. Inside a name an operator wins over a quote.
    CToken ReadNamePiece(const char* start)
    {
        CToken token(CToken::TOKEN_NAME);
        for (;;) {
            const char c = *m_p;
            if (c == '\0' || IsWhite(c) || GetOperator(m_p) || c == ')') break;
            if (c == '(') {
                token.kind = CToken::TOKEN_NAME_SPLICE;
                break;
            }
            if (IsQuote(c)) return CToken(CToken::TOKEN_NAME_QUOTE);
            m_p += m_compute.CharLength(m_p);
        }
        token.begin = start;
        token.end = m_p;
        if (token.kind == CToken::TOKEN_NAME_SPLICE) ++m_p;
        return token;
    }

    const CCompute& m_compute;
    const char* m_p;
};

CCompute::CCompute() : m_encoding(GetProcessEncoding()) {}

int CCompute::GetOperator(const char* cursor, int* length)
{
    const char c = cursor[0];
    const char next = c ? cursor[1] : '\0';
    int op = 0;
    int size = 2;
    if (next == '&') {
        if (c == '&') op = OP_AND;
    } else if (next == '=') {
        switch (c) {
        case '!': op = OP_NE; break;
        case '<': op = OP_LE; break;
        case '=': op = OP_EQ; break;
        case '>': op = OP_GE; break;
        default: break;
        }
    } else if (next == '|') {
        if (c == '|') op = OP_OR;
    } else {
        size = 1;
        switch (c) {
        case '*': op = OP_MUL; break;
        case '/': op = OP_DIV; break;
        case '%': op = OP_MOD; break;
        case '+': op = OP_ADD; break;
        case '-': op = OP_SUB; break;
        case '<': op = OP_LT; break;
        case '>': op = OP_GT; break;
        default: break;
        }
    }
    if (length) *length = op ? size : 0;
    return op;
}

std::string CCompute::Evaluate(const char* expression)
{
    m_textTooLong = false;
    if (!expression) return std::string();
    m_failed = false;
    CTokenizer tokens(*this, expression);
    CValue value;
    if (ParseExpression(tokens, 0, value)) return std::string();
    return value.TakeText();
}

std::size_t CCompute::CharLength(const char* cursor) const
{
    int trail = 0;
    IsLeadByte(static_cast<unsigned char>(*cursor), m_encoding, &trail);
    std::size_t length = 1;
    while (trail-- > 0 && cursor[length] != '\0') ++length;
    return length;
}

bool CCompute::AppendText(std::string& text, const char* data, std::size_t size)
{
    if (size > kMaxTextSize - text.size()) {
        m_textTooLong = true;
        m_failed = true;
        return true;
    }
    text.append(data, size);
    return false;
}

bool CCompute::ParseExpression(CTokenizer& tokens, int depth, CValue& result)
{
    if (depth > kMaxDepth) {
        m_failed = true;
        return true;
    }
    CLevel level(*this);
    std::string name;
    while (!m_failed) {
        CToken token = tokens.Next();
        switch (token.kind) {
        case CToken::TOKEN_END:
        case CToken::TOKEN_CLOSE: return FinishLevel(level, result);
        case CToken::TOKEN_NUMBER: AddNumber(level, token); break;
        case CToken::TOKEN_TEXT: AddText(level, std::move(token.text)); break;
        case CToken::TOKEN_OPERATOR: level.AddOperator(token.op); break;
        case CToken::TOKEN_OPEN: AddParenthesised(tokens, depth, level); break;
        case CToken::TOKEN_NAME:
        case CToken::TOKEN_NAME_SPLICE:
        case CToken::TOKEN_NAME_QUOTE: AddName(tokens, depth, level, std::move(token), name); break;
        }
    }
    return true;
}

void CCompute::AddNumber(CLevel& level, const CToken& number)
{
    if (ValueMisplaced(level)) return;
    bool negative = false;
    if (const int sign = level.SignOperator()) {
        if (sign != OP_ADD && sign != OP_SUB) {
            m_failed = true;
            return;
        }
        negative = sign == OP_SUB;
        level.DropSignOperator();
    }
    level.AddValue(MakeNumber(number.begin, number.end, number.base, negative));
}

void CCompute::AddText(CLevel& level, std::string&& text)
{
    if (ValueMisplaced(level)) return;
    level.AddValue(CValue(std::move(text)));
}

void CCompute::AddParenthesised(CTokenizer& tokens, int depth, CLevel& level)
{
    if (ValueMisplaced(level)) return;
    CValue value;
    if (ParseExpression(tokens, depth + 1, value)) return;
    level.AddValue(std::move(value));
}

void CCompute::AddName(CTokenizer& tokens, int depth, CLevel& level, CToken&& piece, std::string& name)
{
    name.clear();
    // Splices are evaluated, and create their names, before the name's place is checked.
    while (piece.kind == CToken::TOKEN_NAME_SPLICE) {
        if (AppendSplice(tokens, depth, piece, name)) return;
        piece = tokens.NamePiece();
    }
    if (piece.kind == CToken::TOKEN_NAME_QUOTE) {
        m_failed = true;
        return;
    }
    if (ValueMisplaced(level) || AppendText(name, piece.begin, piece.Size())) return;
    level.AddValue(FindOrCreate(name));
}

// A splice: a(i).x with i = 2 names a2.x.
bool CCompute::AppendSplice(CTokenizer& tokens, int depth, const CToken& piece, std::string& name)
{
    if (AppendText(name, piece.begin, piece.Size())) return true;
    CValue value;
    if (ParseExpression(tokens, depth + 1, value)) return true;
    const std::string& text = value.ToText();
    return AppendText(name, text.data(), text.size());
}

bool CCompute::ValueMisplaced(const CLevel& level)
{
    if (level.EndsWithValue()) m_failed = true;
    return m_failed;
}

bool CCompute::FinishLevel(CLevel& level, CValue& result)
{
    if (!m_failed && level.Finish(result)) m_failed = true;
    return m_failed;
}

// True on failure; the result replaces the left operand.
bool CCompute::Apply(int op, CValue& left, CValue& right)
{
    switch (op) {
    case OP_MUL:
        left = CValue(Wrap(static_cast<std::uint32_t>(left.ToInt()) * static_cast<std::uint32_t>(right.ToInt())));
        return false;
    case OP_DIV:
    case OP_MOD: {
        const std::int32_t a = left.ToInt();
        const std::int32_t b = right.ToInt();
        if (b == 0) return true;
        if (a == INT32_MIN && b == -1)
            left = CValue(op == OP_DIV ? INT32_MIN : 0);
        else
            left = CValue(op == OP_DIV ? a / b : a % b);
        return false;
    }
    case OP_ADD:
        if (left.IsNumeric() && right.IsNumeric()) {
            left = CValue(Wrap(static_cast<std::uint32_t>(left.ToInt()) + static_cast<std::uint32_t>(right.ToInt())));
            return false;
        }
        if (right.ToText().size() > kMaxTextSize - left.ToText().size()) {
            m_textTooLong = true;
            return true;
        }
        left.Append(right);
        return false;
    case OP_SUB:
        left = CValue(Wrap(static_cast<std::uint32_t>(left.ToInt()) - static_cast<std::uint32_t>(right.ToInt())));
        return false;
    case OP_EQ:
    case OP_NE: {
        const bool equal =
            (!left.IsText() && !right.IsText()) ? left.ToInt() == right.ToInt() : left.ToText() == right.ToText();
        left = CValue(std::int32_t{(op == OP_EQ) == equal});
        return false;
    }
    default: break;
    }
    const std::int32_t a = left.ToInt();
    const std::int32_t b = right.ToInt();
    bool truth = false;
    switch (op) {
    case OP_LT: truth = a < b; break;
    case OP_GT: truth = a > b; break;
    case OP_LE: truth = a <= b; break;
    case OP_GE: truth = a >= b; break;
    case OP_AND: truth = a != 0 && b != 0; break;
    case OP_OR: truth = a != 0 || b != 0; break;
    default: return true;
    }
    left = CValue(std::int32_t{truth});
    return false;
}

CCompute::CValue CCompute::MakeNumber(const char* begin, const char* end, int base, bool negative)
{
    // A signed 32-bit conversion: saturates at both ends of the range.
    std::int64_t value = 0;
    for (const char* p = begin; p != end; ++p) {
        const int digit = HexValue(*p);
        if (digit < 0 || digit >= base) break;
        value = value * base + digit;
        if (value > std::int64_t{INT32_MAX} + 1) value = std::int64_t{INT32_MAX} + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return CValue(static_cast<std::int32_t>(value));
}

CCompute::CValue CCompute::FindOrCreate(const std::string& name)
{
    CVariant* variable = Find(name);
    if (!variable) {
        SetInt(name, 0);
        variable = Find(name);
    }
    if (!variable) m_failed = true;
    return CValue(variable);
}

} // namespace velisto

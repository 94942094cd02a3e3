// Infix expressions over script variables, integers and texts, evaluated to a text.
#include "script/compute.h"

#include <climits>
#include <utility>

#include "framework/text_encoding.h"

namespace velisto {

namespace {

bool IsWhite(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two's-complement results without signed overflow.
std::int32_t Wrap(std::uint32_t value)
{
    return static_cast<std::int32_t>(value);
}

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
    bool m_hasText = false;          // the text of an integer value is made
    signed char m_numeric = -1;      // IsNumeric of a text value once known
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
    int m_top = 0;             // operators on the stack
    int m_pending = 0;         // operators read since the last value
    int m_firstOp = 0;         // the first and the last of them
    int m_lastOp = 0;
    bool m_anyValue = false;
    bool m_lastIsValue = false;
    bool m_broken = false;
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
    const char* cursor = expression;
    CValue value;
    if (ParseExpression(cursor, 0, value)) return std::string();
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

bool CCompute::ParseExpression(const char*& cursor, int depth, CValue& result)
{
    if (depth > kMaxDepth) {
        m_failed = true;
        return true;
    }
    CLevel level(*this);
    std::string name;
    const char* nameStart = nullptr;  // non-null while a name is being read
    const char*& p = cursor;

    auto valueExpected = [&] {
        if (level.EndsWithValue()) m_failed = true;
        return !m_failed;
    };
    auto finishName = [&] {
        if (!valueExpected()) return false;
        if (AppendText(name, nameStart, static_cast<std::size_t>(p - nameStart))) return false;
        nameStart = nullptr;
        level.AddValue(FindOrCreate(name));
        return !m_failed;
    };
    // The value of the parenthesised level after the cursor; true on failure.
    auto inner = [&](CValue& value) {
        ++p;
        return ParseExpression(p, depth + 1, value);
    };

    while (!m_failed) {
        const char c = *p;
        if (nameStart) {
            if (c == '\0') {
                finishName();
                break;
            }
            if (IsWhite(c)) {
                if (finishName()) ++p;
            } else if (c == '(') {
                // A splice: a(i).x with i = 2 names a2.x.
                if (AppendText(name, nameStart, static_cast<std::size_t>(p - nameStart))) break;
                CValue value;
                if (inner(value)) break;
                const std::string& text = value.ToText();
                if (AppendText(name, text.data(), text.size())) break;
                nameStart = p;
            } else if (GetOperator(p)) {
                finishName();
            } else if (c == ')') {
                if (!finishName()) break;
                ++p;
                return FinishLevel(level, result);
            } else if (IsQuoteChar(static_cast<unsigned char>(c))) {
                m_failed = true;
            } else {
                p += CharLength(p);
            }
            continue;
        }

        if (c == '\0') break;
        int length = 0;
        if (IsWhite(c)) {
            ++p;
        } else if (IsDigit(c)) {
            int base = 10;
            const char* start = p;
            if (c == '0' && (p[1] == 'x' || p[1] == 'X')) {
                base = 16;
                p += 2;
                start = p;
                while (HexValue(*p) >= 0) ++p;
            } else {
                while (IsDigit(*p)) ++p;
            }
            if (!valueExpected()) break;
            std::string digits;
            if (const int sign = level.SignOperator()) {
                if (sign != OP_ADD && sign != OP_SUB) {
                    m_failed = true;
                    break;
                }
                if (sign == OP_SUB) digits = "-";
                level.DropSignOperator();
            }
            digits.append(start, p);
            level.AddValue(MakeNumber(digits, base));
        } else if (IsQuoteChar(static_cast<unsigned char>(c))) {
            ++p;
            std::string text;
            while (*p && !IsQuoteChar(static_cast<unsigned char>(*p))) {
                if (*p == '\\' && !*++p) break;
                const std::size_t n = CharLength(p);
                text.append(p, n);
                p += n;
            }
            // A text never closed is dropped.
            if (!*p) break;
            ++p;
            if (!valueExpected()) break;
            level.AddValue(CValue(std::move(text)));
        } else if (const int op = GetOperator(p, &length)) {
            level.AddOperator(op);
            p += length;
        } else if (c == '(') {
            if (!valueExpected()) break;
            CValue value;
            if (inner(value)) break;
            level.AddValue(std::move(value));
        } else if (c == ')') {
            ++p;
            return FinishLevel(level, result);
        } else {
            name.clear();
            nameStart = p;
            p += CharLength(p);
        }
    }
    if (m_failed) return true;
    return FinishLevel(level, result);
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
        const bool equal = (!left.IsText() && !right.IsText()) ? left.ToInt() == right.ToInt()
                                                               : left.ToText() == right.ToText();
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

CCompute::CValue CCompute::MakeNumber(const std::string& digits, int base)
{
    // A signed 32-bit conversion: saturates at both ends of the range.
    std::size_t i = 0;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative) ++i;
    std::int64_t value = 0;
    for (; i < digits.size(); ++i) {
        const int digit = HexValue(digits[i]);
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

// Infix expressions over script variables, integers and texts, evaluated to a text.
#include "script/compute.h"

#include <climits>

#include "framework/text_util.h"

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

constexpr int kPasses[] = {
    CCompute::OP_MUL | CCompute::OP_DIV | CCompute::OP_MOD,
    CCompute::OP_ADD | CCompute::OP_SUB,
    CCompute::OP_LT | CCompute::OP_GT | CCompute::OP_LE | CCompute::OP_GE,
    CCompute::OP_EQ | CCompute::OP_NE,
    CCompute::OP_AND,
    CCompute::OP_OR,
};

} // namespace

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
    std::string result;
    if (expression) {
        m_failed = false;
        const char* cursor = expression;
        const CVariant* value = ParseExpression(cursor, 0);
        if (value && !m_failed) result = value->ToText();
    }
    m_pool.clear();
    return result;
}

std::size_t CCompute::CharLength(const char* cursor) const
{
    int trail = 0;
    IsLeadByte(static_cast<unsigned char>(*cursor), m_encoding, &trail);
    std::size_t length = 1;
    while (trail-- > 0 && cursor[length] != '\0') ++length;
    return length;
}

CVariant* CCompute::ParseExpression(const char*& cursor, int depth)
{
    if (depth > kMaxDepth) {
        m_failed = true;
        return nullptr;
    }
    std::vector<CItem> items;
    std::string name;
    const char* nameStart = nullptr;  // non-null while a name is being read
    const char*& p = cursor;

    auto valueExpected = [&] {
        if (!items.empty() && items.back().op == 0) m_failed = true;
        return !m_failed;
    };
    auto finishName = [&] {
        if (!valueExpected()) return false;
        name.append(nameStart, p);
        nameStart = nullptr;
        items.push_back({FindOrCreate(name), 0});
        return true;
    };
    auto inner = [&]() -> CVariant* {
        ++p;
        CVariant* value = ParseExpression(p, depth + 1);
        if (!value) m_failed = true;
        return value;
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
                name.append(nameStart, p);
                const CVariant* value = inner();
                if (!value) break;
                name += value->ToText();
                nameStart = p;
            } else if (GetOperator(p)) {
                finishName();
            } else if (c == ')') {
                if (!finishName()) break;
                ++p;
                return EvaluateList(items);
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
            if (!items.empty()) {
                const std::size_t n = items.size();
                if (n == 1 || items[n - 2].op != 0) {
                    const int op = items.back().op;
                    if (op != OP_ADD && op != OP_SUB) {
                        m_failed = true;
                        break;
                    }
                    if (op == OP_SUB) digits = "-";
                    items.pop_back();
                }
            }
            digits.append(start, p);
            items.push_back({MakeNumber(digits, base), 0});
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
            items.push_back({MakeText(text), 0});
        } else if (const int op = GetOperator(p, &length)) {
            items.push_back({nullptr, op});
            p += length;
        } else if (c == '(') {
            if (!valueExpected()) break;
            CVariant* value = inner();
            if (!value) break;
            items.push_back({value, 0});
        } else if (c == ')') {
            ++p;
            return EvaluateList(items);
        } else {
            name.clear();
            nameStart = p;
            p += CharLength(p);
        }
    }
    if (m_failed) return nullptr;
    return EvaluateList(items);
}

CVariant* CCompute::EvaluateList(std::vector<CItem>& items)
{
    if (m_failed || items.empty()) {
        m_failed = true;
        return nullptr;
    }
    for (const CItem& item : items) {
        if (item.op == 0 && !item.value) {
            m_failed = true;
            return nullptr;
        }
    }
    for (int operators : kPasses) {
        if (ApplyPass(items, operators)) {
            m_failed = true;
            return nullptr;
        }
    }
    return items.front().op == 0 ? items.front().value : nullptr;
}

// True on failure.
bool CCompute::ApplyPass(std::vector<CItem>& items, int operators)
{
    std::size_t i = 0;
    while (i < items.size()) {
        const int op = items[i].op;
        if (!(op & operators)) {
            ++i;
            continue;
        }
        if (i == 0 || i + 1 >= items.size() || items[i - 1].op != 0 || items[i + 1].op != 0) return true;
        CVariant* result = Apply(op, *items[i - 1].value, *items[i + 1].value);
        if (!result) return true;
        items[i - 1].value = result;
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(i + 2));
    }
    return false;
}

CVariant* CCompute::Apply(int op, CVariant& left, CVariant& right)
{
    switch (op) {
    case OP_MUL:
        return MakeInt(Wrap(static_cast<std::uint32_t>(left.ToInt()) * static_cast<std::uint32_t>(right.ToInt())));
    case OP_DIV:
    case OP_MOD: {
        const std::int32_t a = left.ToInt();
        const std::int32_t b = right.ToInt();
        if (b == 0) return nullptr;
        if (a == INT32_MIN && b == -1) return MakeInt(op == OP_DIV ? INT32_MIN : 0);
        return MakeInt(op == OP_DIV ? a / b : a % b);
    }
    case OP_ADD:
        if (left.IsNumeric() && right.IsNumeric())
            return MakeInt(Wrap(static_cast<std::uint32_t>(left.ToInt()) + static_cast<std::uint32_t>(right.ToInt())));
        return MakeText(left.ToText() + right.ToText());
    case OP_SUB:
        return MakeInt(Wrap(static_cast<std::uint32_t>(left.ToInt()) - static_cast<std::uint32_t>(right.ToInt())));
    case OP_LT: return MakeInt(left.ToInt() < right.ToInt());
    case OP_GT: return MakeInt(left.ToInt() > right.ToInt());
    case OP_LE: return MakeInt(left.ToInt() <= right.ToInt());
    case OP_GE: return MakeInt(left.ToInt() >= right.ToInt());
    case OP_EQ:
    case OP_NE: {
        const bool equal = (!left.IsText() && !right.IsText()) ? left.ToInt() == right.ToInt()
                                                               : left.ToText() == right.ToText();
        return MakeInt((op == OP_EQ) == equal);
    }
    case OP_AND: return MakeInt(left.ToInt() != 0 && right.ToInt() != 0);
    case OP_OR: return MakeInt(left.ToInt() != 0 || right.ToInt() != 0);
    default: return nullptr;
    }
}

CVariant* CCompute::MakeNumber(const std::string& digits, int base)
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
    return MakeInt(static_cast<std::int32_t>(value));
}

CVariant* CCompute::MakeInt(std::int32_t value)
{
    m_pool.push_back(std::make_unique<CVariant>());
    m_pool.back()->SetInt(value);
    return m_pool.back().get();
}

CVariant* CCompute::MakeText(const std::string& text)
{
    m_pool.push_back(std::make_unique<CVariant>());
    m_pool.back()->SetText(text);
    return m_pool.back().get();
}

CVariant* CCompute::FindOrCreate(const std::string& name)
{
    if (CVariant* variable = Find(name)) return variable;
    SetInt(name, 0);
    return Find(name);
}

} // namespace velisto

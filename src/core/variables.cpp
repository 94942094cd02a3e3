// Script variable values and the flat name-to-value store.
#include "core/variables.h"

#include <algorithm>
#include <cstdint>

namespace velisto {

namespace {

// Matches what C isspace takes in the C locale: the blank plus the bytes 9 to 13 (tab, line feed,
// vertical tab, form feed, carriage return).
bool IsSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Letters count from 10 in either case, so base 16 takes a-f and A-F; 99 stands for any other byte
// and stops a digit loop at every base.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

bool IsHexPrefix(const std::string& text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The unsigned conversion of a 32-bit C library, coded out so a 64-bit long changes nothing.
std::uint32_t ToUnsigned32(const std::string& text, int base)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpaceByte(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix is skipped only when a hex digit follows, so "0x" alone reads as 0, the x ending
    // the digits.
    if (base == 16 && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && DigitValue(text[i + 2]) < 16)
        i += 2;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= base) break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // Clamping at each step keeps the 64-bit multiply from overflowing; once set, overflow
        // returns UINT32_MAX whatever the sign.
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;
        }
    }
    if (overflow) return UINT32_MAX;
    const auto result = static_cast<std::uint32_t>(value);
    // The negation wraps modulo 2^32: "-5" gives 4294967291, which TextToInt casts back to -5.
    return negative ? 0u - result : result;
}

// The index of an element name: the decimal digits after the prefix, as std::to_string writes them.
bool ReadElementIndex(const std::string& name, const std::string& prefix, std::int32_t& index)
{
    // Ten digits at most, as INT32_MAX has ten; a leading zero is refused, so "a.01" is no element
    // and each index has one name.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 10) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name[prefix.size()] == '0' && name.size() > prefix.size() + 1) return false;
    std::int64_t value = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + (name[i] - '0');
    }
    if (value > INT32_MAX) return false;
    index = static_cast<std::int32_t>(value);
    return true;
}

} // namespace

// The decimal text of an int is built once and kept until the next SetInt or SetText clears
// m_converted.
const std::string& CVariant::ToText() const
{
    if (!m_isText && !m_converted) {
        m_text = std::to_string(m_int);
        m_converted = true;
    }
    return m_text;
}

std::int32_t CVariant::ToInt() const
{
    // A text is parsed on first use only; later calls return the kept number.
    if (m_isText && !m_converted) {
        m_int = TextToInt(m_text);
        m_converted = true;
    }
    return m_int;
}

void CVariant::SetText(const std::string& text)
{
    m_text = text;
    m_isText = true;
    m_converted = false;
    // -1 means not yet worked out, so IsNumeric checks the new text once; SetInt leaves it, as an
    // int never reads it.
    m_numeric = -1;
}

void CVariant::SetInt(std::int32_t value)
{
    m_int = value;
    m_isText = false;
    m_converted = false;
}

bool CVariant::IsNumeric() const
{
    if (!m_isText) return true;
    if (m_numeric < 0) m_numeric = IsNumericText(m_text) ? 1 : 0;
    return m_numeric != 0;
}

bool CVariant::Equals(std::int32_t value) const { return IsNumeric() && ToInt() == value; }

// Hex only with "0x" at the very start: "-0x1F" or " 0x1F" is read in base 10, stopping at the x,
// and gives 0.
std::int32_t CVariant::TextToInt(const std::string& text)
{
    return static_cast<std::int32_t>(ToUnsigned32(text, IsHexPrefix(text) ? 16 : 10));
}

// Stricter than TextToInt: no leading spaces or plus sign, and no byte after the digits.
bool CVariant::IsNumericText(const std::string& text)
{
    if (text.empty()) return false;
    if (IsHexPrefix(text)) {
        for (std::size_t i = 2; i < text.size(); ++i)
            if (DigitValue(text[i]) >= 16) return false;
        return true;
    }
    std::size_t i = text[0] == '-' ? 1 : 0;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Only the bytes after the left part are checked, its status known: "12" joined with "34" is
// numeric as 3 and 4 are digits. A left part under two bytes, such as "0" joined with "x1F",
// cannot show whether a hex prefix forms, so the whole text is checked.
bool CVariant::IsNumericJoin(const std::string& text, std::size_t leftSize, bool leftNumeric)
{
    // Below two bytes the first part cannot tell whether the text is read as hexadecimal.
    if (leftSize < 2) return IsNumericText(text);
    if (!leftNumeric) return false;
    const bool hex = IsHexPrefix(text);
    for (std::size_t i = leftSize; i < text.size(); ++i) {
        if (hex ? DigitValue(text[i]) >= 16 : text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

CVariant* CVariables::Find(const std::string& name)
{
    auto it = m_variables.find(name);
    return it == m_variables.end() ? nullptr : &it->second;
}

std::int32_t CVariables::GetInt(const std::string& name)
{
    const CVariant* variable = Find(name);
    return variable ? variable->ToInt() : 0;
}

std::string CVariables::GetText(const std::string& name)
{
    const CVariant* variable = Find(name);
    return variable ? variable->ToText() : std::string();
}

void CVariables::SetInt(const std::string& name, std::int32_t value) { m_variables[name].SetInt(value); }

void CVariables::SetText(const std::string& name, const std::string& text) { m_variables[name].SetText(text); }

// Empty name clears every variable; an exact name is erased alone; otherwise each "name." element
// goes, so clearing an array removes all its members.
void CVariables::Clear(const std::string& name)
{
    if (name.empty()) {
        m_variables.clear();
        return;
    }
    if (m_variables.erase(name)) return;
    const std::string prefix = name + ".";
    for (auto it = m_variables.begin(); it != m_variables.end();) {
        if (it->first.compare(0, prefix.size(), prefix) == 0)
            it = m_variables.erase(it);
        else
            ++it;
    }
}

CVariables::Elements CVariables::FindElements(const std::string& array, std::int32_t count) const
{
    Elements elements;
    if (count <= 0) return elements;
    const std::string prefix = array + ".";
    // Looking each index up is cheaper while the indexes are no more than the variables.
    if (static_cast<std::size_t>(count) <= m_variables.size()) {
        for (std::int32_t i = 0; i < count; ++i) {
            const auto it = m_variables.find(prefix + std::to_string(i));
            if (it != m_variables.end()) elements.emplace_back(i, &it->second);
        }
        return elements;
    }
    for (const auto& [name, value] : m_variables) {
        std::int32_t index = 0;
        if (ReadElementIndex(name, prefix, index) && index < count) elements.emplace_back(index, &value);
    }
    // The scan visits names in map order, not index order; by name "a.10" would come before "a.2",
    // so the pairs are sorted by index.
    std::sort(elements.begin(), elements.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return elements;
}

} // namespace velisto

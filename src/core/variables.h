// Script variable values and the flat name-to-value store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velisto {

// A text or a 32-bit integer; the other form is worked out on demand and cached until the next set.
class CVariant {
public:
    CVariant() = default;
    virtual ~CVariant() = default;

    virtual const std::string& ToText() const;
    virtual std::int32_t ToInt() const;
    virtual void SetText(const std::string& text);
    virtual void SetInt(std::int32_t value);
    virtual bool IsText() const { return m_isText; }
    virtual bool IsNumeric() const;
    virtual bool Equals(std::int32_t value) const;

    // The text conversion of the integer form: base 16 after a leading "0x", else base 10, read as
    // an unsigned 32-bit value (all bits set past its range) and then taken as signed.
    static std::int32_t TextToInt(const std::string& text);
    static bool IsNumericText(const std::string& text);
    // IsNumericText of a text whose first leftSize bytes are known to read as a number or not:
    // only the bytes after them are read, so a text built by appending is never scanned again.
    static bool IsNumericJoin(const std::string& text, std::size_t leftSize, bool leftNumeric);

private:
    bool m_isText = false;
    mutable bool m_converted = false;
    mutable std::string m_text;
    mutable std::int32_t m_int = 0;
    mutable signed char m_numeric = -1; // IsNumeric of the text once known
};

class CVariables {
public:
    using VariableMap = std::unordered_map<std::string, CVariant>;

    CVariables() = default;
    virtual ~CVariables() = default;

    virtual CVariant* Find(const std::string& name);
    virtual std::int32_t GetInt(const std::string& name);
    virtual std::string GetText(const std::string& name);
    virtual void SetInt(const std::string& name, std::int32_t value);
    virtual void SetText(const std::string& name, const std::string& text);
    // Empty name: everything. Otherwise the name itself, or when it does not exist, every name
    // under it as a prefix ("item" clears "item.a" and "item.b" but not "items").
    virtual void Clear(const std::string& name);

    using Elements = std::vector<std::pair<std::int32_t, const CVariant*>>;
    // The array elements "<array>.<index>" with 0 <= index < count that exist, in index order.
    // The work follows the variables that exist, not count, which a script may set to 2^31 - 1.
    virtual Elements FindElements(const std::string& array, std::int32_t count) const;

    const VariableMap& GetMap() const { return m_variables; }

protected:
    VariableMap m_variables;
};

} // namespace velisto

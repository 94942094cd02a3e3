// One command of a parsed script: tag name, attributes, source line and Lua source name.
#include "framework/script_block.h"

#include <utility>

#include "framework/string_util.h"
#include "framework/text_encoding.h"

namespace velisto {

namespace {

// Archive keys for the block's fields; key 1 is only ever read, by Load, to detect the old form.
constexpr std::uint32_t kOldFormKey = 1;
constexpr std::uint32_t kLineKey = 2;
constexpr std::uint32_t kNameKey = 3;

} // namespace

CScriptBlock::CScriptBlock(std::string name) : m_name(std::move(name)) {}

CScriptBlock::CScriptBlock(std::string name, std::string key, std::string value) : m_name(std::move(name))
{
    m_parameters.emplace(std::move(key), std::move(value));
}

CScriptBlock::CScriptBlock(std::string name, std::int32_t line) : m_name(std::move(name)), m_line(line) {}

CScriptBlock::CScriptBlock(std::string name, std::string key, std::string value, std::int32_t line)
    : m_name(std::move(name)), m_line(line)
{
    m_parameters.emplace(std::move(key), std::move(value));
}

void CScriptBlock::Save(CSerializer& archive) const
{
    // Load reads the fields in this same order, so a keyless archive, which ignores keys and goes
    // by position, stays aligned.
    archive.WriteValue32(m_line, kLineKey);
    archive.WriteString(m_name, kNameKey);
    archive.SaveStringMap(m_parameters);
}

void CScriptBlock::Load(CSerializer& archive)
{
    archive.ReadValue32(m_line, kLineKey);
    archive.ReadString(m_name, kNameKey);
    archive.LoadStringMap(m_parameters);
    // Only keyed archives can hold the old form; a keyless one would read the next value in its place.
    std::int32_t oldForm = -1;
    // ReadValue32 returns true on failure, so the conversion runs only when key 1 was found and
    // holds 0. The stored name then becomes the "data" parameter of a "print" block.
    if (!archive.IsKeyless() && !archive.ReadValue32(oldForm, kOldFormKey) && oldForm == 0) {
        m_parameters["data"] = m_name;
        m_name = "print";
    }
}

std::string CScriptBlock::GetParameter(const std::string& key) const
{
    auto it = m_parameters.find(key);
    return it == m_parameters.end() ? std::string() : it->second;
}

std::string CScriptBlock::ToTagText() const
{
    std::string text = "[" + m_name;
    // std::map iterates in key order, so two blocks with equal parameters always give equal text.
    for (const auto& [key, value] : m_parameters) {
        text += ' ';
        text += key;
        text += "=\"";
        text += value;
        text += '"';
    }
    text += ']';
    return text;
}

std::string CScriptBlock::ToCsvText() const
{
    // The process encoding decides which bytes begin a double-byte character while commas are
    // escaped. The name and the keys are appended unescaped.
    const int encoding = GetProcessEncoding();
    std::string text = m_name;
    for (const auto& [key, value] : m_parameters) {
        text += ',';
        text += key;
        text += ',';
        // Multibyte-aware: a comma byte that trails a double-byte character is left alone.
        text += ReplaceAll(value, ",", "\\,", encoding);
    }
    return text;
}

bool CScriptBlock::IsSame(const CScriptBlock& other) const
{
    // Because the sizes are compared first, checking one direction is enough: with equal counts,
    // finding every key of this block with an equal value in the other means the maps match.
    if (m_line != other.m_line || m_name != other.m_name || m_parameters.size() != other.m_parameters.size())
        return false;
    for (const auto& [key, value] : m_parameters) {
        auto it = other.m_parameters.find(key);
        if (it == other.m_parameters.end() || it->second != value) return false;
    }
    return true;
}

} // namespace velisto

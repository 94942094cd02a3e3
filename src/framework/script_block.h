// One command of a parsed script: tag name, attributes, source line and Lua source name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/serializer.h"

namespace velisto {

class CScriptBlock : public ISerializable {
public:
    using ParameterMap = std::map<std::string, std::string>;

    // Names the engine makes begin with the vertical tab, which no script can write.
    static constexpr const char* kJumpName = "\x0Bgoto";
    static constexpr const char* kJumpParameter = "\x0Bindex";

    CScriptBlock() = default;
    explicit CScriptBlock(std::string name);
    CScriptBlock(std::string name, std::string key, std::string value);
    CScriptBlock(std::string name, std::int32_t line);
    CScriptBlock(std::string name, std::string key, std::string value, std::int32_t line);

    void Save(CSerializer& archive) const override;
    // Also reads the old form, where a message text was stored as the name under key 1 = 0.
    void Load(CSerializer& archive) override;

    // [name key="value" ...] in key order; values are not escaped.
    std::string ToTagText() const;
    // name,key,value,... with commas inside values written as "\,".
    std::string ToCsvText() const;
    // Same line, name and parameters; the source name is not compared.
    bool IsSame(const CScriptBlock& other) const;

    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    const ParameterMap& GetParameters() const { return m_parameters; }
    ParameterMap& GetParameters() { return m_parameters; }
    bool HasParameter(const std::string& key) const { return m_parameters.count(key) != 0; }
    // Empty when absent.
    std::string GetParameter(const std::string& key) const;
    void SetParameter(const std::string& key, const std::string& value) { m_parameters[key] = value; }
    const std::string& GetSourceName() const { return m_sourceName; }
    void SetSourceName(const std::string& sourceName) { m_sourceName = sourceName; }
    std::int32_t GetLine() const { return m_line; }
    void SetLine(std::int32_t line) { m_line = line; }

private:
    std::string m_name;
    ParameterMap m_parameters;
    std::string m_sourceName;
    std::int32_t m_line = 0;
};

// A scenario's blocks, owned by whoever took them from the reader, and its labels (name to the
// index of the block that follows the label).
using ScriptBlockList = std::vector<std::unique_ptr<CScriptBlock>>;
using ScriptLabelMap = std::unordered_map<std::string, std::int32_t>;

} // namespace velisto

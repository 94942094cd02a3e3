// The engine's script syntax: blocks, labels, line tags, directives and compiled conditionals.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/ini.h"
#include "framework/script_block.h"
#include "script/script_error_sink.h"
#include "script/script_parser.h"

namespace velisto {

class CVelistoParser : public CScriptParser {
public:
    using BlockList = ScriptBlockList;
    using LabelMap = ScriptLabelMap;

    // Reads the line-tag definitions from "tag.ini" (none when it cannot be opened).
    CVelistoParser();
    // With the given definitions; null: none.
    explicit CVelistoParser(std::shared_ptr<const CIni> tagDefinitions);

    // Also compiles the jumps of conditionals and loops left open at the end of the text.
    void Parse() override;

    // Parses a command text in place, as if it stood at the cursor; never nested.
    void InjectText(const std::string& text);

    // Errors are also sent here as they are found, for the named file, at level 1.
    void SetErrorSink(std::shared_ptr<IScriptErrorSink> sink, std::string fileName);

    BlockList TakeBlocks() { return std::move(m_blocks); }
    LabelMap TakeLabels() { return std::move(m_labels); }
    const BlockList& GetBlocks() const { return m_blocks; }
    const LabelMap& GetLabels() const { return m_labels; }
    // One line per problem: "(" line "): " message.
    const std::vector<std::string>& GetErrors() const { return m_errors; }

    // "tag.ini" through the pack layer; null when it cannot be opened.
    static std::shared_ptr<const CIni> LoadTagDefinitions();

protected:
    void OnClickWaitChar(char c) override;
    void OnLineCommand(char introducer, const std::string& name, const std::vector<std::string>& arguments) override;
    void OnTag(char opener, char closer, const std::string& name, const ParameterMap& parameters) override;
    void OnLineHead() override;
    void OnText(const std::string& text) override;
    void OnLineEnd(const std::string& lastChar) override;
    void OnBlankLine() override;
    void ReadText() override;

    void Preprocess(const std::string& name, const ParameterMap& parameters);
    void AddError(const std::string& message) { AddError(message, m_line); }
    void AddError(const std::string& message, std::int32_t line);

private:
    std::int32_t NextIndex() const { return static_cast<std::int32_t>(m_blocks.size()); }
    CScriptBlock& Append(std::unique_ptr<CScriptBlock> block);
    void AppendJump(std::int32_t target, bool hasTarget);
    void SetJump(std::int32_t block, std::int32_t target);
    void CloseOpenBlocks();

    BlockList m_blocks;
    LabelMap m_labels;
    std::vector<std::string> m_errors;
    std::string m_blankLineCommand;
    std::string m_lineHeadCommand;
    std::string m_lineEndCommand;
    std::map<std::string, std::string> m_lineEndCharCommands;
    std::shared_ptr<const CIni> m_tagDefinitions;
    const char* m_textStart = nullptr;
    std::vector<std::int32_t> m_conditionals;
    std::vector<std::vector<std::int32_t>> m_exitJumps;
    std::vector<std::int32_t> m_loops;
    bool m_injecting = false;
    std::shared_ptr<IScriptErrorSink> m_sink;
    std::string m_fileName;
};

} // namespace velisto

// The engine's script syntax: blocks, labels, line tags, directives and compiled conditionals.
#include "script/velisto_parser.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/pack_file.h"
#include "framework/text_encoding.h"

namespace velisto {

namespace {

// The system's messages, kept here in UTF-8 and handed out in the script encoding.
const char* const kLineTagWithoutDefinitions =
    "スクリプト内にラインタグを見つけましたが、タグ設定ファイルが見つからないため、無視されます。";
const char* const kLineTagNotDefined = "スクリプト内にラインタグを見つけましたが、タグ設定ファイルに該当のタグの設定が"
                                       "見つからないか、不足しているため、無視されます。";
const char* const kElseIfWithoutIf = "elseif に対応する if が見つかりません。";
const char* const kElseIfAfterElse = "else の次に elseif がきています。";
const char* const kElseWithoutIf = "else に対応する if が見つかりません。";
const char* const kElseAfterElse = "else の次に else がきています。";
const char* const kEndIfWithoutIf = "/if に対応する if が見つかりません。";
const char* const kEndLoopWithoutLoop = "/loop に対応する loop が見つかりません。";
const char* const kBadScpMode = "&scpsupport modeパラメータが不正です。";
const char* const kUnknownDirectiveHead = "未知のプリプロセッサ ";
const char* const kUnknownDirectiveTail = " が見つかりました。無視されます。";
// An [if] or [loop] still open at the end of the text: its jumps go past the last block.
const char* const kIfNotClosed = "if に対応する /if が見つかりません。";
const char* const kLoopNotClosed = "loop に対応する /loop が見つかりません。";

// Only its length without the terminating 0 (sizeof minus 1) is compared and skipped.
const char kLuaEnd[] = "[/lua]";

// The constants above are stored as UTF-8; only Shift JIS scripts get them converted, and every
// other encoding gets the bytes as they are.
std::string Message(const std::string& utf8, int encoding)
{
    return encoding == ENCODING_SHIFT_JIS ? ConvertUtf8ToSjis(utf8) : utf8;
}

// A missing key and an empty value both come back as an empty string.
std::string ParameterOrEmpty(const CScriptParser::ParameterMap& parameters, const char* key)
{
    auto it = parameters.find(key);
    return it == parameters.end() ? std::string() : it->second;
}

} // namespace

// The tag definitions may be null. In that case line tags that carry arguments are reported and
// dropped.
CVelistoParser::CVelistoParser() : CVelistoParser(LoadTagDefinitions()) {}

CVelistoParser::CVelistoParser(std::shared_ptr<const CIni> tagDefinitions) : m_tagDefinitions(std::move(tagDefinitions))
{
    // These are the syntax defaults: "@" is a click wait, "*" introduces labels, tags are
    // bracketed, and backslash escapes. The &linetag directive changes the line command characters
    // later.
    m_clickWaitChars = {'@'};
    m_lineCommandChars = {'*'};
    m_tagOpeners = {{'[', ']'}};
    m_lineComments = {"//", ";"};
    m_blockComments = {{"/*", "*/"}};
    m_lettersStartLineTags = true;
    m_escape = '\\';
}

std::shared_ptr<const CIni> CVelistoParser::LoadTagDefinitions()
{
    CPackFile file;
    // A non-zero result from Open means the file could not be opened.
    if (file.Open("tag.ini")) return nullptr;
    const std::int64_t size = file.GetSize();
    if (size < 0) return nullptr;
    std::string text(static_cast<std::size_t>(size), '\0');
    // The string is cut to the bytes actually read, so a short read leaves no trailing zeros for
    // the INI parser.
    text.resize(file.Read(text.data(), text.size()));
    auto ini = std::make_shared<CIni>();
    ini->SetEncodingType(GetProcessEncoding());
    ini->Parse(text);
    return ini;
}

void CVelistoParser::SetErrorSink(std::shared_ptr<IScriptErrorSink> sink, std::string fileName)
{
    m_sink = std::move(sink);
    m_fileName = std::move(fileName);
}

void CVelistoParser::Parse()
{
    CScriptParser::Parse();
    // Only the outermost parse closes blocks. An injected command may open an [if] that the main
    // text closes later.
    if (!m_injecting) CloseOpenBlocks();
}

void CVelistoParser::CloseOpenBlocks()
{
    // Left open, these would jump to block 0; past the last block ends the script instead.
    const std::int32_t end = NextIndex();
    // A pending value of -1 marks an [if] that already had its [else]. It has no condition jump
    // left, so the error is reported at the current line.
    while (!m_conditionals.empty()) {
        const std::int32_t pending = m_conditionals.back();
        std::int32_t line = m_line;
        if (pending >= 0) {
            SetJump(pending, end);
            line = m_blocks[static_cast<std::size_t>(pending)]->GetLine();
        }
        // The exit jumps of earlier branches also lead past the end.
        for (std::int32_t jump : m_exitJumps.back()) SetJump(jump, end);
        m_conditionals.pop_back();
        m_exitJumps.pop_back();
        AddError(Message(kIfNotClosed, m_encoding), line);
    }
    // Each open loop's own jump, which normally leaves the loop, also points past the last block.
    while (!m_loops.empty()) {
        const std::int32_t loop = m_loops.back();
        SetJump(loop, end);
        m_loops.pop_back();
        AddError(Message(kLoopNotClosed, m_encoding), m_blocks[static_cast<std::size_t>(loop)]->GetLine());
    }
}

void CVelistoParser::InjectText(const std::string& text)
{
    // A command injected while another is being parsed is ignored. Line hooks therefore never
    // recurse.
    if (m_injecting) return;
    // Our own copy: a directive inside the command may replace the member it came from.
    const std::string command = text; // NOLINT(performance-unnecessary-copy-initialization)
    // The outer cursor state is saved and restored around the nested parse. The injected text
    // parses from its own start with line counting reset to 1.
    const char* start = m_start;
    const char* cursor = m_cursor;
    const char* end = m_end;
    const std::int32_t lineStart = m_lineStart;
    const char* textStart = m_textStart;
    m_start = command.c_str();
    m_cursor = m_start;
    m_end = m_start + command.size();
    m_lineStart = 1;
    m_injecting = true;
    Parse();
    m_injecting = false;
    m_start = start;
    m_cursor = cursor;
    m_end = end;
    m_lineStart = lineStart;
    m_textStart = textStart;
    UpdateTables();
}

CScriptBlock& CVelistoParser::Append(std::unique_ptr<CScriptBlock> block)
{
    m_blocks.push_back(std::move(block));
    return *m_blocks.back();
}

// Without a target the jump stays open; SetJump patches it later, once the branch end is known.
void CVelistoParser::AppendJump(std::int32_t target, bool hasTarget)
{
    auto jump = std::make_unique<CScriptBlock>(CScriptBlock::kJumpName, 0);
    if (hasTarget) jump->SetParameter(CScriptBlock::kJumpParameter, std::to_string(target));
    Append(std::move(jump));
}

void CVelistoParser::SetJump(std::int32_t block, std::int32_t target)
{
    m_blocks[static_cast<std::size_t>(block)]->SetParameter(CScriptBlock::kJumpParameter, std::to_string(target));
}

// Each error is kept as text and also passed on to the sink with column 1.
void CVelistoParser::AddError(const std::string& message, std::int32_t line)
{
    m_errors.push_back("(" + std::to_string(line) + "): " + message);
    if (m_sink) m_sink->OnScriptError(m_fileName, line, 1, message);
}

void CVelistoParser::OnClickWaitChar(char c) { Append(std::make_unique<CScriptBlock>(std::string(1, c), m_line)); }

void CVelistoParser::ReadText()
{
    // The raw position is remembered before the base parser strips and unescapes the text. OnText
    // needs it to see whether the leading space was escaped.
    m_textStart = m_cursor;
    CScriptParser::ReadText();
}

// Leading spaces are dropped, and text made only of spaces adds no block. An empty text still adds
// an empty print.
void CVelistoParser::OnText(const std::string& text)
{
    std::size_t first = 0;
    while (first < text.size() && text[first] == ' ') ++first;
    if (!text.empty() && first == text.size()) return;
    std::string data = text.substr(first);
    if (first > 0 && m_textStart) {
        // An escaped space in front keeps one space.
        const char* source = m_textStart;
        while (*source == ' ') ++source;
        if (source[0] == m_escape && source[1] == ' ') data.insert(data.begin(), ' ');
    }
    Append(std::make_unique<CScriptBlock>("print", "data", std::move(data), m_line));
}

void CVelistoParser::OnLineHead()
{
    if (!m_lineHeadCommand.empty()) InjectText(m_lineHeadCommand);
}

void CVelistoParser::OnBlankLine()
{
    if (!m_blankLineCommand.empty()) InjectText(m_blankLineCommand);
}

void CVelistoParser::OnLineEnd(const std::string& lastChar)
{
    // The command for this exact last character is used first. When there is none, the entry under
    // the empty key applies to any character. The general line-end command then runs as well.
    auto it = m_lineEndCharCommands.find(lastChar);
    if (it == m_lineEndCharCommands.end()) it = m_lineEndCharCommands.find(std::string());
    if (it != m_lineEndCharCommands.end()) InjectText(it->second);
    if (!m_lineEndCommand.empty()) InjectText(m_lineEndCommand);
}

void CVelistoParser::OnLineCommand(char introducer, const std::string& name, const std::vector<std::string>& arguments)
{
    // A label names the index the next block will take. No block is added for the label itself.
    if (introducer == '*') {
        m_labels[name] = NextIndex();
        return;
    }
    ParameterMap parameters;
    if (!arguments.empty()) {
        if (!m_tagDefinitions) {
            AddError(Message(kLineTagWithoutDefinitions, m_encoding));
            return;
        }
        // Arguments are named by position: key "0", "1" and so on in the section named after the
        // tag. If any of these is missing, the whole tag is dropped.
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string key = m_tagDefinitions->GetString(name, std::to_string(i));
            if (key.empty()) {
                AddError(Message(kLineTagNotDefined, m_encoding));
                return;
            }
            parameters[key] = arguments[i];
        }
    }
    OnTag('[', ']', name, parameters);
}

void CVelistoParser::OnTag(char, char, const std::string& name, const ParameterMap& parameters)
{
    if (!name.empty() && name[0] == '&') {
        Preprocess(name, parameters);
        return;
    }
    // Compiling the conditionals: [if] at 0 and a print at 1, then [elseif] appends an exit jump
    // at 2 and points block 0 at 3. The [elseif] block takes index 3 and a print takes 4. [else]
    // appends an exit jump at 5 and points block 3 at 6, leaving -1 pending. A print takes 6, and
    // [/if] points both exit jumps, 2 and 5, at 7.
    const std::int32_t index = NextIndex();
    if (name == "elseif") {
        if (m_conditionals.empty()) return AddError(Message(kElseIfWithoutIf, m_encoding));
        if (m_conditionals.back() < 0) return AddError(Message(kElseIfAfterElse, m_encoding));
        m_exitJumps.back().push_back(index);
        // The exit jump is appended now, and it is patched once [/if] is reached.
        AppendJump(0, false);
        SetJump(m_conditionals.back(), NextIndex());
        m_conditionals.back() = NextIndex();
    } else if (name == "else") {
        if (m_conditionals.empty()) return AddError(Message(kElseWithoutIf, m_encoding));
        if (m_conditionals.back() < 0) return AddError(Message(kElseAfterElse, m_encoding));
        m_exitJumps.back().push_back(index);
        AppendJump(0, false);
        SetJump(m_conditionals.back(), NextIndex());
        // No block is added for [else]; the -1 makes a later [elseif] or [else] an error.
        m_conditionals.back() = -1;
        return;
    } else if (name == "/if") {
        if (m_conditionals.empty()) return AddError(Message(kEndIfWithoutIf, m_encoding));
        // [/if] adds no block. Its targets are the index the next block will take.
        if (m_conditionals.back() >= 0) SetJump(m_conditionals.back(), index);
        for (std::int32_t jump : m_exitJumps.back()) SetJump(jump, index);
        m_conditionals.pop_back();
        m_exitJumps.pop_back();
        return;
    } else if (name == "/loop") {
        if (m_loops.empty()) return AddError(Message(kEndLoopWithoutLoop, m_encoding));
        // The backward jump returns to the [loop] block. That block's own jump is then set to the
        // index just after it, the loop's exit.
        AppendJump(m_loops.back(), true);
        SetJump(m_loops.back(), NextIndex());
        m_loops.pop_back();
        return;
    } else if (name == "if") {
        m_conditionals.push_back(index);
        m_exitJumps.emplace_back();
    } else if (name == "loop") {
        m_loops.push_back(index);
    }

    auto block = std::make_unique<CScriptBlock>(name, m_line);
    block->GetParameters() = parameters;
    // The [lua] chunk is scanned character by character with CharLength, so multibyte text cannot
    // produce a false match. Advance then moves the real cursor, so lines still count.
    if (name == "lua") {
        // The chunk is kept raw, comments and escapes included; lines inside still count.
        const char* cursor = m_cursor;
        while (*cursor && std::strncmp(cursor, kLuaEnd, sizeof kLuaEnd - 1) != 0) cursor += CharLength(cursor);
        // If "[/lua]" is never found, the rest of the text is consumed and the block gets no
        // script parameter.
        if (*cursor) {
            block->SetParameter("script", std::string(m_cursor, cursor));
            while (m_cursor != cursor + (sizeof kLuaEnd - 1)) Advance();
        } else {
            while (*m_cursor) Advance();
        }
    }
    Append(std::move(block));
}

void CVelistoParser::Preprocess(const std::string& name, const ParameterMap& parameters)
{
    if (name == "&linetag") {
        const int allow = std::atoi(ParameterOrEmpty(parameters, "allow").c_str());
        const std::string prefix = ParameterOrEmpty(parameters, "prefix");
        // With a prefix, its first character is added to the existing line command characters, and
        // letters stop starting line tags. Otherwise only "*" is kept, and letters start line tags
        // exactly when allow is non-zero.
        if (allow != 0 && !prefix.empty()) {
            m_lineCommandChars.insert(prefix[0]);
            m_lettersStartLineTags = false;
        } else {
            m_lineCommandChars = {'*'};
            m_lettersStartLineTags = allow != 0;
        }
    } else if (name == "&scpsupport") {
        // With no parameters, &scpsupport clears every line-end character command, as mode "init"
        // does.
        if (parameters.empty()) {
            m_lineEndCharCommands.clear();
            return;
        }
        const auto mode = parameters.find("mode");
        if (mode == parameters.end() || (mode->second != "init" && mode->second != "add" && mode->second != "addsp"))
            return AddError(Message(kBadScpMode, m_encoding));
        if (mode->second == "init") {
            m_lineEndCharCommands.clear();
            return;
        }
        const std::string command = ParameterOrEmpty(parameters, "command");
        // A command beginning with "@" becomes a plain click wait, and any other command is
        // wrapped as a tag. Modes "add" and "addsp" are handled the same way, and an empty char
        // sets the fallback used for any line end.
        const std::string text = (!command.empty() && command[0] == '@') ? std::string("@") : "[" + command + "]";
        m_lineEndCharCommands[ParameterOrEmpty(parameters, "char")] = text;
    } else if (name == "&autoinsert") {
        const std::string target = ParameterOrEmpty(parameters, "target");
        const std::string command = ParameterOrEmpty(parameters, "command");
        // An empty command switches that hook off. An unknown target is ignored without an error.
        if (target == "blankline")
            m_blankLineCommand = command;
        else if (target == "linehead")
            m_lineHeadCommand = command;
        else if (target == "lineend")
            m_lineEndCommand = command;
    } else {
        AddError(Message(kUnknownDirectiveHead, m_encoding) + name + Message(kUnknownDirectiveTail, m_encoding));
    }
}

} // namespace velisto

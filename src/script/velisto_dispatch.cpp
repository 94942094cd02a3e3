// Tag dispatch, the position operations (jump, call, return), macros, events and the debug output (log, script errors, console, tool text).
#include "script/velisto.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/engine_messages.h"
#include "framework/text_encoding.h"
#include "tags/debug_tags.h"
#include "tags/flow_tags.h"
#include "tags/message_tags.h"
#include "tags/system_tags.h"

namespace velisto {

namespace {

// Names and keys starting with this byte are engine-made and kept out of the debug trace.
constexpr char kEngineNameByte = '\x0B';
constexpr const char* kMasked = "***";
// The error text for a block that is neither a tag in the table nor a macro in any macro file.
constexpr const char* kUnknownTag = "未知のタグ、または未定義のマクロです。";
// %s receives the offending keys, each with a leading space, and %zu the text cap.
constexpr const char* kTextTooLong = "the value of%s builds a text longer than %zu bytes; it is left empty";

// Secrets never reach a log: passwords, keys, HTTP header values, posted form values, and the passwords
// and credential fields of URLs (below).
bool IsSecretKey(const std::string& key)
{
    // A form value key is value followed by one or more digits: value3 is secret, while value and
    // value3a are not.
    const bool formValue = key.size() > 5 && key.compare(0, 5, "value") == 0 &&
        key.find_first_not_of("0123456789", 5) == std::string::npos;
    // compare(0, 12, ...) matches any key starting with header_value, such as header_value2; a
    // shorter key such as header does not match.
    return key == "pass" || key == "key" || key.compare(0, 12, "header_value") == 0 || formValue;
}

// A query field whose name says it holds a credential.
bool IsSecretQueryName(std::string name)
{
    // Only ASCII capitals are lowered, so apiKey becomes apikey and then ends in key.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // key counts only at the end, so keyboard is not secret while apikey is; the other parts count
    // anywhere, as in mypassword.
    const bool endsWithKey = name.size() >= 3 && name.compare(name.size() - 3, 3, "key") == 0;
    for (const char* part : {"pass", "pwd", "secret", "token", "auth"})
        if (name.find(part) != std::string::npos) return true;
    return endsWithKey;
}

// Every URL in the text with the password of its user info and its credential query values masked.
std::string MaskUrlSecrets(std::string text)
{
    const std::size_t masked = std::char_traits<char>::length(kMasked);
    // Each search starts after the previous ://, so every URL in the text is handled.
    for (std::size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        const std::size_t start = scheme + 3;
        // The authority ends at the first path, query, fragment, blank or quote, or at the end of
        // the text.
        const std::size_t hostEnd = std::min(text.find_first_of("/?# \t\"'", start), text.size());
        const std::size_t at = text.find('@', start);
        const std::size_t colon = text.find(':', start);
        if (at < hostEnd && colon < at) text.replace(colon + 1, at - colon - 1, kMasked);
        std::size_t field = text.find_first_of("?# \t\"'", start);
        // A fragment, blank or quote met before any ? ends this URL without a query scan.
        if (field == std::string::npos || text[field] != '?') continue;
        // Each field from its "?" or "&" to the next one, a fragment or the end of the URL.
        while (field < text.size() && (text[field] == '?' || text[field] == '&')) {
            const std::size_t name = field + 1;
            const std::size_t stop = std::min(text.find_first_of("&# \t\"'", name), text.size());
            const std::size_t equals = text.find('=', name);
            field = stop;
            // A field with no = before its stop, or whose name is not a credential, is left as it
            // is, and the scan moves to its stop.
            if (equals >= stop || !IsSecretQueryName(text.substr(name, equals - name))) continue;
            text.replace(equals + 1, stop - equals - 1, kMasked);
            // The scan resumes just after ***, so ?token=abc&x=1 becomes ?token=***&x=1 and x is
            // checked next.
            field = equals + 1 + masked;
        }
    }
    return text;
}

// A parameter's value as a log may show it.
std::string ShownValue(const std::string& key, const std::string& value)
{
    // A secret key hides its whole value; any other value still has its URL credentials masked.
    return IsSecretKey(key) ? std::string(kMasked) : MaskUrlSecrets(value);
}

bool IsAscii(const char* text)
{
    for (; *text; ++text) {
        // A byte with its high bit set makes the text non-ASCII, which is when Shift JIS
        // conversion is needed.
        if (static_cast<unsigned char>(*text) & 0x80) return false;
    }
    return true;
}

} // namespace

void CVelisto::EvaluateParameters(CScriptBlock& block, std::string* trace)
{
    std::string tooLong; // the keys whose value passed the text cap
    for (auto& [key, value] : block.GetParameters()) {
        // Engine-made and empty keys never appear in the trace; the empty check also keeps key[0]
        // in range.
        const bool shown = trace && !key.empty() && key[0] != kEngineNameByte;
        if (shown) {
            *trace += ' ';
            *trace += key;
            *trace += "=\"";
            *trace += ShownValue(key, value);
            *trace += '"';
        }
        // Values change in place in the block, so handlers see the evaluated text.
        if (value.empty() || value[0] != '$') continue;
        // The count of leading $ is the number of evaluation passes: $$x evaluates x, then
        // evaluates that result again. A value made only of $ signs becomes empty.
        const std::size_t count =
            value.find_first_not_of('$') == std::string::npos ? value.size() : value.find_first_not_of('$');
        std::string result = value.substr(count);
        for (std::size_t i = 0; i < count && !result.empty(); ++i) {
            result = m_variables->Evaluate(result);
            // A key is recorded once for each pass that goes over the cap.
            if (m_variables->IsTextTooLong()) tooLong += " " + key;
        }
        value = std::move(result);
        // The trace shows the raw value, then the evaluated one in parentheses, both masked.
        if (shown) *trace += "(" + ShownValue(key, value) + ")";
    }
    // Reported once the values are short again, so the error line never carries the long text.
    if (!tooLong.empty()) ScriptError(1, block, kTextTooLong, tooLong.c_str(), CCompute::kMaxTextSize);
}

void CVelisto::DispatchTag(CScriptBlock block, bool replay)
{
    const std::string& name = block.GetName();
    if (name.empty()) return;
    // Tracing needs a debug mode, a block that is not a replay and a name not starting with the
    // engine byte; every other block is evaluated without a trace.
    if (m_debugTags->GetMode() != 0 && !replay && name[0] != kEngineNameByte) {
        std::string parameters;
        EvaluateParameters(block, &parameters);
        // A positive line lies in the caret's file; a negative one lies in the block's own source
        // and is shown negated; zero shows no position.
        if (block.GetLine() > 0) {
            Log(3, "%s(%d): [%s%s]", m_flow.caret.file.c_str(), block.GetLine(), name.c_str(), parameters.c_str());
        } else if (block.GetLine() < 0) {
            Log(3, "%s(%d): [%s%s]", block.GetSourceName().c_str(), -block.GetLine(), name.c_str(), parameters.c_str());
        } else {
            Log(3, "[%s%s]", name.c_str(), parameters.c_str());
        }
    } else {
        EvaluateParameters(block, nullptr);
    }
    // The Lua tag filter sees only fresh blocks with a line of zero or more: a failing filter is
    // logged and the tag still runs, while a nonzero result drops it.
    if (!replay && block.GetLine() >= 0) {
        int result = 0;
        if (m_lua->TagFilter(block, result)) {
            Log(1, "[Lua] TagFilter %s: %s", name.c_str(), m_lua->GetLastError().c_str());
        } else if (result != 0) {
            return;
        }
    }
    if (const CTagTable::THandler* handler = m_tagTable.Find(name)) {
        (*handler)(block, replay);
    } else {
        CallMacro(block, replay);
    }
}

void CVelisto::CallMacro(CScriptBlock& block, bool)
{
    const std::vector<std::string>& macroFiles = m_flowTags->GetMacroFiles();
    // The depth check writes its own error; with no macro files the block goes straight to the
    // unknown-tag error.
    if (!macroFiles.empty() && CallDepthFull(block)) return;
    // The newest macro file wins, so a later [macroadd] overrides an earlier macro.
    for (auto file = macroFiles.rbegin(); file != macroFiles.rend(); ++file) {
        // A file without this label, or a failed call, moves on to the next older file.
        if (CallLabel(*file, block.GetName())) continue;
        CVelistoVariables* frame = m_variables->GetLocalFrame();
        // CallLabel has just pushed a local frame, so the block's parameters become the macro's
        // local variables.
        for (const auto& [key, value] : block.GetParameters()) frame->SetText(key, value);
        return;
    }
    ScriptError(1, block, "%s", kUnknownTag);
}

bool CVelisto::Jump(const std::string& label, const std::string& file)
{
    // An empty file means the caret's current file; LoadScenario may rewrite name to its stored
    // form, which the caret then takes.
    std::string name = file.empty() ? m_flow.caret.file : file;
    if (LoadScenario(name)) return true;
    std::int32_t index = 0;
    // Without a label the jump lands on block 0; a label that is not found fails with the caret
    // unmoved.
    if (!label.empty() && FindLabel(name, label, index)) return true;
    m_flow.caret = CCaret(name, index);
    m_messageTags->HideClickGlyph();
    return false;
}

bool CVelisto::CallLabel(const std::string& file, const std::string& label)
{
    // At the depth limit this fails without writing an error; CallDepthFull is the check that
    // reports one.
    if (m_flow.callStack.size() >= kMaxCallDepth) return true;
    // The caret is saved before Jump overwrites it, and is popped again if the jump fails, leaving
    // the stack unchanged.
    m_flow.callStack.push_back(m_flow.caret);
    if (Jump(label, file)) {
        m_flow.callStack.pop_back();
        return true;
    }
    m_systemTags->OnCall();
    // The local frame is pushed only after a jump succeeds, matching the pop in Return.
    m_variables->PushLocalFrame();
    return false;
}

bool CVelisto::Return()
{
    if (m_flow.callStack.empty()) return true;
    m_flow.caret = std::move(m_flow.callStack.back());
    m_flow.callStack.pop_back();
    // The restored caret brings back its state, so the long-press setting is set again from it.
    SetLongPressForState();
    m_variables->PopLocalFrame();
    m_systemTags->OnReturn();
    return false;
}

bool CVelisto::CallDepthFull(const CScriptBlock& block)
{
    if (m_flow.callStack.size() < kMaxCallDepth) return false;
    ScriptError(1, block, messages::kCallsTooDeep, kMaxCallDepth);
    return true;
}

bool CVelisto::InvokeEvent(const CScriptBlock& block)
{
    if (block.GetName().empty()) return true;
    int result = 0;
    // A failing Lua filter is logged and the event still runs; a nonzero result stops it,
    // returning true for 2 and false for any other value.
    if (m_lua->EventFilter(block, result)) {
        Log(1, "[Lua] EventFilter %s: %s", block.GetName().c_str(), m_lua->GetLastError().c_str());
    } else if (result != 0) {
        return result == 2;
    }
    const bool hasFile = block.HasParameter("file");
    const bool hasLabel = block.HasParameter("label");
    const std::string file = block.GetParameter("file");
    const std::string label = block.GetParameter("label");
    // call counts as set unless its value is exactly 0.
    const bool call = block.HasParameter("call") && block.GetParameter("call") != "0";
    // Only a call, or a handler with no file or label, adds a call level, so only those cases
    // check the depth.
    const bool nests = hasFile || hasLabel ? call : block.HasParameter("handler");
    if (nests && CallDepthFull(block)) return true;
    if (hasFile || hasLabel) {
        if (call ? CallLabel(file, label) : Jump(label, file)) return true;
    } else if (block.HasParameter("handler")) {
        // The handler runs like a called subroutine; it gets a frame of its own so the return
        // that ends it never pops the frame of a call it interrupted.
        m_flow.callStack.push_back(m_flow.caret);
        // The caret becomes a default one; the interrupted position waits on the call stack until
        // Return.
        m_flow.caret = CCaret();
        m_variables->PushLocalFrame();
        m_systemTags->OnCall();
    }
    if (block.HasParameter("handler")) {
        // The handler block goes onto whichever caret is now current, whether set by a jump, a
        // call or the handler frame, and it carries every parameter of the event block.
        CScriptBlock handler(block.GetParameter("handler"));
        handler.GetParameters() = block.GetParameters();
        m_flow.caret.pendingBlocks.push_back(std::move(handler));
    }
    return false;
}

void CVelisto::RaiseEvent(int type, bool repeat, const CScriptBlock& block)
{
    if (m_systemTags->IsAvoid()) return;
    // Types 0 and 1 use the click and rollover flags to fire once a frame unless repeat is set;
    // other types are never limited.
    if (!repeat && (type == 0 || type == 1)) {
        bool& fired = type == 0 ? m_clickEventFired : m_rolloverEventFired;
        if (fired) return;
        fired = true;
    }
    // In these four states the event runs at once; in any other it waits in queuedEvents.
    switch (m_flow.caret.state) {
    case STATUS_RUNNING:
    case STATUS_CLICK_WAIT:
    case STATUS_STOPPED:
    case STATUS_WAIT: InvokeEvent(block); break;
    default:
        // A mode is active: the event runs when it ends.
        m_flow.queuedEvents.push_back(block);
        break;
    }
}

std::string CVelisto::FormatEngineText(const char* format, va_list args)
{
    std::string converted;
    // Only the format is converted, not its arguments; converted must live until vsnprintf has
    // used it.
    if (m_scriptEncoding == ENCODING_SHIFT_JIS && !IsAscii(format)) {
        converted = ConvertUtf8ToSjis(format);
        format = converted.c_str();
    }
    // A message longer than the buffer is cut at its end.
    std::vsnprintf(m_logBuffer.data(), m_logBuffer.size(), format, args);
    // The text is copied out, so the shared buffer can serve the next message.
    return m_logBuffer.data();
}

void CVelisto::Log(int level, const char* format, ...)
{
    // The level is checked first, so a level that is off costs no formatting.
    if (!m_debugTags->Writes(level)) return;
    // Lines are indented two spaces per call level: three calls deep gives six spaces.
    std::string line(2 * m_flow.callStack.size(), ' ');
    va_list args;
    va_start(args, format);
    line += FormatEngineText(format, args);
    va_end(args);
    WriteLine(std::move(line));
}

void CVelisto::ScriptError(int level, const CScriptBlock& block, const char* format, ...)
{
    if (!m_debugTags->Writes(level)) return;
    std::string line(2 * m_flow.callStack.size(), ' ');
    if (block.GetLine() > 0) {
        line += m_flow.caret.file + "(" + std::to_string(block.GetLine()) + "): ";
    } else if (block.GetLine() < 0 && !block.GetSourceName().empty()) {
        // The line is widened before negating, so even the most negative value negates without
        // overflow.
        line += block.GetSourceName() + "(" + std::to_string(-static_cast<std::int64_t>(block.GetLine())) + "): ";
    }
    line += MaskedTagText(block);
    line += ' ';
    va_list args;
    va_start(args, format);
    line += FormatEngineText(format, args);
    va_end(args);
    WriteLine(std::move(line));
}

std::string CVelisto::MaskedTagText(const CScriptBlock& block) const
{
    std::string text = "[" + block.GetName();
    for (const auto& [key, value] : block.GetParameters()) {
        text += ' ';
        text += key;
        text += "=\"";
        text += ShownValue(key, value);
        text += '"';
    }
    return text + "]";
}

void CVelisto::WriteLine(std::string line)
{
    int result = 0;
    // A nonzero filter result drops the line; a failing filter is logged and the line is still
    // written.
    if (m_lua->LogFilter(line, result)) {
        // The binding drops a failing filter, so this line cannot come back here.
        Log(1, "[Lua] LogFilter: %s", m_lua->GetLastError().c_str());
    } else if (result != 0) {
        return;
    }
    line += '\n';
    m_debugTags->WriteConsole(line);
}

} // namespace velisto

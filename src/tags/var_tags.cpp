// The [var] tag: assignment, the dispatch of its named operations, and the operations on texts and files.
#include "tags/var_tags.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/compute.h"
#include "core/velisto_variables.h"
#include "framework/save_folder.h"
#include "framework/string_util.h"
#include "framework/text_encoding.h"
#include "platform/system.h"
#include "tags/tag_args.h"
#include "tags/var_codec.h"
#include "tags/var_queries.h"

namespace velisto {

namespace {

// Shown when position or length is negative; Substr checks this before the range check, so a
// negative value never reaches the sum.
constexpr const char* kNegativeRange = "positionパラメータまたはlengthパラメータに負の値が設定されています。";
constexpr const char* kRangePastEnd =
    "positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。";
constexpr const char* kNoTarget = "変換先文字コード(to)の指定がありません。";
constexpr const char* kNoSource = "変換元(source)の指定がありません。";
constexpr const char* kBadTarget = "変換先文字コード(to)の指定が不正です。";
constexpr const char* kJoinTooLong = "implode: the joined text would pass %zu bytes; the variable is left as it was";

// Stores 1 or 0 for whether the variable named by target exists; with local on, only the current
// local frame is searched, and having no frame counts as not found.
void VarExist(CVarCall& call)
{
    const std::string target = call.Get("target");
    bool found = false;
    if (tags::ReadFlag(call.block, "local", false)) {
        CVelistoVariables* frame = call.variables.GetLocalFrame();
        found = frame && frame->Find(target);
    } else {
        found = call.variables.Find(target) != nullptr;
    }
    call.variables.SetInt(call.name, found ? 1 : 0);
}

// Clears the variable named by name and nothing else.
void Delete(CVarCall& call) { call.variables.Clear(call.name); }

// Writes 0 only to the size field; any elements already present are left in place.
void Array(CVarCall& call) { call.variables.SetInt(call.Field("size"), 0); }

// Without both min and max the raw generator value is stored; otherwise the result is low + r %
// span, e.g. min 3, max 5, r 7 gives span 3 and 3 + 1 = 4.
void Random(CVarCall& call)
{
    const std::int32_t r = call.sources.nextRandom();
    if (!call.Has("min") || !call.Has("max")) {
        call.variables.SetInt(call.name, r);
        return;
    }
    const std::int64_t low = tags::ReadInt(call.block, "min");
    // The difference is taken in 64 bits, so min -2147483648 and max 2147483647 give a span of
    // 4294967296 instead of overflowing.
    const std::int64_t span = static_cast<std::int64_t>(tags::ReadInt(call.block, "max")) - low + 1;
    // An empty range (max below min) gives min instead of dividing by zero or less.
    call.variables.SetInt(call.name, static_cast<std::int32_t>(span > 0 ? low + r % span : low));
}

// Counts bytes of the text, not characters, narrowed to 32 bits.
void Length(CVarCall& call) { call.variables.SetInt(call.name, static_cast<std::int32_t>(call.Get("source").size())); }

void Find(CVarCall& call)
{
    // The first match's byte offset, or -1 when string does not occur.
    const std::size_t at = call.Get("source").find(call.Get("string"));
    call.variables.SetInt(call.name, at == std::string::npos ? -1 : static_cast<std::int32_t>(at));
}

// Positions and lengths count bytes; on either error the variable keeps its old value.
void Substr(CVarCall& call)
{
    const std::string source = call.Get("source");
    const std::int64_t position = tags::ReadInt(call.block, "position");
    const std::int64_t length = tags::ReadInt(call.block, "length");
    if (position < 0 || length < 0) {
        call.context.ScriptError(1, call.block, "%s", kNegativeRange);
        return;
    }
    // Summed in 64 bits so large values cannot wrap; e.g. source "abcdef" with position 4 and
    // length 2 gives "ef", while length 3 gives 7 > 6 and an error.
    if (position + length > static_cast<std::int64_t>(source.size())) {
        call.context.ScriptError(1, call.block, "%s", kRangePastEnd);
        return;
    }
    call.variables.SetText(call.name,
                           source.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(length)));
}

// Measures the joined size first and refuses before building anything; the second pass writes,
// e.g. size 3 with only elements 0 "a" and 2 "c" gives "a,,c".
void Implode(CVarCall& call)
{
    // No source leaves the variable untouched.
    if (!call.Has("source")) return;
    const std::string source = call.Get("source");
    const std::string delimiter = call.Has("delimiter") ? call.Get("delimiter") : ",";
    const std::int32_t count = call.variables.GetInt(source + ".size");
    // Only the elements that exist are visited; a missing one adds nothing but its delimiter, so
    // the work follows the text built, which has the same cap as an expression's.
    const CVariables::Elements elements = call.variables.FindElements(source, count);
    const std::size_t cap = CCompute::kMaxTextSize;
    const std::size_t delimiters = count > 1 ? static_cast<std::size_t>(count) - 1 : 0;
    // The division tests delimiters × delimiter length against the cap without computing a product
    // that could overflow.
    bool tooLong = !delimiter.empty() && delimiters > cap / delimiter.size();
    std::size_t size = tooLong ? 0 : delimiters * delimiter.size();
    for (const auto& element : elements) {
        const std::size_t length = element.second->ToText().size();
        // size never exceeds cap here, so cap - size cannot wrap.
        if (tooLong || length > cap - size) {
            tooLong = true;
            break;
        }
        size += length;
    }
    if (tooLong) {
        call.context.ScriptError(1, call.block, kJoinTooLong, cap);
        return;
    }
    std::string joined;
    joined.reserve(size);
    std::size_t written = 0; // delimiters so far: one in front of every index but 0
    auto delimit = [&](std::size_t upTo) {
        if (delimiter.empty()) return;
        for (; written < upTo; ++written) joined += delimiter;
    };
    // Delimiters are only ever added, so the gaps come out right only when elements arrive in
    // ascending index order.
    for (const auto& [index, value] : elements) {
        delimit(static_cast<std::size_t>(index));
        joined += value->ToText();
    }
    // Missing elements at the end still get their delimiters, e.g. size 3 with only "a" and "b"
    // gives "a,b,".
    delimit(delimiters);
    call.variables.SetText(call.name, joined);
}

// No source leaves everything untouched.
void Explode(CVarCall& call)
{
    if (!call.Has("source")) return;
    const std::string delimiter = call.Has("delimiter") ? call.Get("delimiter") : ",";
    const std::string escape = call.Has("escape") ? call.Get("escape") : "\\";
    // An empty delimiter matches nowhere, so the text stays one part.
    std::vector<std::string> parts;
    SplitStringEscaped(call.Get("source"), parts, delimiter, escape, call.context.GetScriptEncoding());
    // Size is written first, then each part at 0 to n-1; old elements past the new size are not
    // removed here.
    call.variables.SetInt(call.Field("size"), static_cast<std::int32_t>(parts.size()));
    for (std::size_t i = 0; i < parts.size(); ++i) call.variables.SetText(call.Field(std::to_string(i)), parts[i]);
}

// Checks run in order: target, then source, then the target name's validity; an absent or unknown
// from name falls back to detection from the text.
void ConvertEncodingOperation(CVarCall& call)
{
    if (!call.Has("to")) {
        call.context.ScriptError(1, call.block, "%s", kNoTarget);
        return;
    }
    if (!call.Has("source")) {
        call.context.ScriptError(1, call.block, "%s", kNoSource);
        return;
    }
    const std::string source = call.Get("source");
    int from = call.Has("from") ? CharsetByName(call.Get("from")) : -1;
    if (from < 0) from = DetectEncoding(source);
    const int to = CharsetByName(call.Get("to"));
    if (to < 0) {
        call.context.ScriptError(1, call.block, "%s", kBadTarget);
        return;
    }
    call.variables.SetText(call.name, ConvertEncoding(source, from, to));
}

void ToUtf8(CVarCall& call) { call.variables.SetText(call.name, ConvertSjisToUtf8(call.Get("source"))); }

void ToSjis(CVarCall& call) { call.variables.SetText(call.name, ConvertUtf8ToSjis(call.Get("source"))); }

void CharacterReferences(CVarCall& call)
{
    call.variables.SetText(call.name, CharacterReferencesToUtf8(call.Get("source")));
}

void UrlEncodeOperation(CVarCall& call) { call.variables.SetText(call.name, UrlEncode(call.Get("source"))); }

void UrlDecodeOperation(CVarCall& call) { call.variables.SetText(call.name, UrlDecode(call.Get("source"))); }

// Encodes the raw bytes of source, whatever their encoding.
void Base64(CVarCall& call)
{
    const std::string source = call.Get("source");
    call.variables.SetText(call.name, Base64Encode(source.data(), source.size()));
}

void HmacSha1(CVarCall& call)
{
    call.variables.SetText(call.name, HmacSha1Base64(call.Get("key"), call.Get("message")));
}

// Writes year, month, day, hour, minute and second as fields of name, from unixtime when given,
// else the current time.
void Date(CVarCall& call)
{
    const std::int64_t seconds =
        call.Has("unixtime") ? tags::ReadInt(call.block, "unixtime") : static_cast<std::int64_t>(std::time(nullptr));
    std::tm local{};
    // A time the conversion cannot represent leaves the record as it was.
    if (platform::ToLocalTime(seconds, local)) return;
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    const std::pair<const char*, int> fields[] = {
        {"year", local.tm_year + 1900}, {"month", local.tm_mon + 1}, {"day", local.tm_mday},
        {"hour", local.tm_hour},        {"minute", local.tm_min},    {"second", local.tm_sec},
    };
    for (const auto& [field, value] : fields) call.variables.SetInt(call.Field(field), value);
}

// Seconds since the epoch, narrowed to 32 bits.
void UnixTime(CVarCall& call) { call.variables.SetInt(call.name, static_cast<std::int32_t>(std::time(nullptr))); }

// A true return is handled as failure, and the noexist text replaces the value.
void FileUpdateTime(CVarCall& call)
{
    if (StoreFileUpdateTime(call.variables, call.name, call.Get("file"), call.Get("format")))
        call.variables.SetText(call.name, call.Get("noexist"));
}

// The file is resolved against the game data folder; if resolving or reading fails, the result is
// an empty text.
void FileCrc(CVarCall& call)
{
    std::string path;
    std::uint32_t crc = 0;
    if (CSaveFolder::GameData().Resolve(call.Get("file"), call.context.GetScriptEncoding(), path) ||
        ComputeFileCrc32(path, crc)) {
        call.variables.SetText(call.name, std::string());
        return;
    }
    // zerox adds the hex prefix and caps selects upper-case digits.
    const bool prefix = tags::ReadFlag(call.block, "zerox", false);
    const bool upper = tags::ReadFlag(call.block, "caps", false);
    call.variables.SetText(call.name, IntToHexString(static_cast<int>(crc), prefix, upper));
}

struct COperationRow {
    const char* name;
    VarOperation operation;
};

// In the order the names are compared; the first equal name runs.
constexpr COperationRow kOperations[] = {
    {"var_exist", VarExist},
    {"delete", Delete},
    {"array", Array},
    {"random", Random},
    {"length", Length},
    {"find", Find},
    {"substr", Substr},
    {"implode", Implode},
    {"explode", Explode},
    {"convert_encoding", ConvertEncodingOperation},
    {"to_utf8", ToUtf8},
    {"to_sjis", ToSjis},
    {"character_reference_to_utf8", CharacterReferences},
    {"url_encode", UrlEncodeOperation},
    {"url_decode", UrlDecodeOperation},
    {"base64_encode", Base64},
    {"hmac_sha1_base64", HmacSha1},
    {"date", Date},
    {"unixtime", UnixTime},
    {"os", VarOs},
    {"screen_width", VarScreenWidth},
    {"screen_height", VarScreenHeight},
    {"fullscreen", VarFullScreen},
    {"minimize", VarMinimize},
    {"get_message_layer_width", VarMessageLayerWidth},
    {"get_message_layer_height", VarMessageLayerHeight},
    {"get_message_tags", VarMessageTags},
    {"get_backlog_size", VarBacklogSize},
    {"get_backlog_tags", VarBacklogTags},
    {"get_layer_info", VarLayerInfo},
    {"get_sound_info", VarSoundInfo},
    {"file_exists", VarFileExists},
    {"file_exist", VarFileExists},
    {"file_update_time", FileUpdateTime},
    {"file_crc", FileCrc},
    {"get_exe_parameter", VarExeParameter},
    {"get_font", VarFont},
};

} // namespace

// The sources are moved in and kept for every call.
CVarTags::CVarTags(CTagContext& context, CVarSources sources) : m_context(context), m_sources(std::move(sources)) {}

void CVarTags::Register(CTagTable& table) { table.Add("var", *this, &CVarTags::TagVar); }

// A data parameter makes this a plain assignment and wins over system; an absent or unknown system
// name does nothing.
void CVarTags::TagVar(CScriptBlock& block, bool)
{
    CVelistoVariables& variables = m_context.GetVariables();
    // The call bundles everything an operation needs, with name read once for all operations.
    CVarCall call{m_context, m_sources, block, variables, block.GetParameter("name")};
    if (block.HasParameter("data")) {
        variables.SetText(call.name, block.GetParameter("data"));
        return;
    }
    const std::string system = block.GetParameter("system");
    // Linear search through the table; the first row whose name equals system runs.
    const auto row = std::find_if(std::begin(kOperations), std::end(kOperations),
                                  [&system](const COperationRow& r) { return system == r.name; });
    if (row != std::end(kOperations)) row->operation(call);
}

} // namespace velisto

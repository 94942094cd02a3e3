// Methods of the class "CLua" for files, text encodings and the desktop: Lua source files, whole files
// and path aliases of the pack layer, encoding conversion, shell open and the clipboard.
#include <luabind/luabind.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "framework/file.h"
#include "framework/pack_file.h"
#include "framework/system_util.h"
#include "framework/text_encoding.h"
#include "lua/lua_binding.h"
#include "lua/lua_chunks.h"
#include "lua/lua_values.h"
#include "platform/clipboard.h"
#include "platform/file_system.h"
#include "script/velisto.h"
#include "tags/var_codec.h"

extern "C" {
#include "lauxlib.h"
}

namespace velisto {

namespace {

using namespace lua_values;

constexpr const char* kIncludeMissing = "includeで対象のファイルが見つかりません";
constexpr const char* kFileMissing = "指定されたファイルが見つかりません";
constexpr const char* kFileTooLarge = "%s: the file holds %lld bytes, more than a script may read at once";
constexpr const char* kShellOpenFailed = "callShellExecute: \"%s\" could not be opened";

// A script reads whole files into one Lua string: more than this is surely no script's data.
constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 30;

// The whole of an open file; true when its size is unknown or past kMaxFileBytes. A file that
// delivers fewer bytes than its size told gives those it delivered.
[[nodiscard]] bool ReadWhole(CFile& file, std::string& bytes)
{
    const std::int64_t size = file.GetSize();
    if (size < 0 || size > kMaxFileBytes) return true;
    bytes.resize(static_cast<std::size_t>(size));
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return false;
}

// Loads and runs the chunk protected on the calling Lua thread; true with the error text on failure.
[[nodiscard]] bool RunChunk(lua_State* L, const std::string& bytes, const std::string& chunkName, bool allowBinary,
                            std::string& error)
{
    const int top = lua_gettop(L);
    const bool failed =
        LoadChunk(L, bytes.data(), bytes.size(), chunkName.c_str(), allowBinary) != 0 || lua_pcall(L, 0, 0, 0) != 0;
    if (failed) error = ErrorText(L);
    lua_settop(L, top);
    return failed;
}

// A file object that tells whether the file open in it may hold a precompiled chunk: a pack entry may (a
// save folder lends no pack the game did not install), a loose file by the file itself.
template <class TFile>
class TIncludedFile : public TFile {
public:
    bool MayHoldBinary() const
    {
        if constexpr (std::is_base_of_v<CPackFile, TFile>) {
            if (!this->GetPackName().empty()) return true;
        }
        return this->Handle() && IsGameChunkFile(fileno(this->Handle()), this->GetSystemPath());
    }
};

} // namespace

void CLua::Include(const Object& value)
{
    if (!m_owner) return;
    lua_State* L = value.interpreter();
    if (!IsText(value)) {
        ReportBadArgument(L, "include");
        return;
    }
    const std::string name = ToText(value);
    // Disk first; a copy in a pack stands in for a disk file that is missing or fails.
    std::string error;
    TIncludedFile<CFile> disk;
    const bool onDisk = !disk.Open(name);
    if (onDisk) {
        std::string bytes;
        if (ReadWhole(disk, bytes)) {
            error = name + ": the file cannot be read whole";
        } else if (!RunChunk(L, bytes, "@" + name,
                             IsPrecompiledChunk(bytes.data(), bytes.size()) && disk.MayHoldBinary(), error)) {
            return;
        }
        disk.Close();
    }
    // An alias leads to a loose file here.
    TIncludedFile<CVelistoPackFile> packed;
    if (onDisk ? packed.OpenPacked(name) : packed.Open(name)) {
        // A disk file that failed says why rather than that nothing was found.
        if (onDisk) {
            Log(L, 1, error, false);
        } else {
            ReportError(L, kIncludeMissing);
        }
        return;
    }
    std::string bytes;
    if (ReadWhole(packed, bytes)) {
        char text[512];
        std::snprintf(text, sizeof text, kFileTooLarge, name.c_str(), static_cast<long long>(packed.GetSize()));
        Log(L, 1, text, false);
        return;
    }
    if (RunChunk(L, bytes, name, packed.MayHoldBinary(), error)) Log(L, 1, error, false);
}

CLua::Object CLua::ConvertEncoding(const Object& value)
{
    if (!m_owner) return Object();
    lua_State* L = value.interpreter();
    if (!IsTable(value)) {
        ReportBadArgument(L, "convertEncoding");
        return Object();
    }
    std::string from;
    std::string to;
    std::string source;
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object key = entry.key();
        const luabind::object item = *entry;
        (void)(FieldText(key, item, "from", from) || FieldText(key, item, "to", to) ||
               FieldText(key, item, "source", source));
    }
    const int target = CharsetByName(to);
    if (target < 0) {
        ReportBadArgument(L, "convertEncoding");
        return Object();
    }
    int origin = CharsetByName(from);
    if (origin < 0) origin = DetectEncoding(source);
    return Object(L, velisto::ConvertEncoding(source, origin, target));
}

CLua::Object CLua::File(const Object& value)
{
    if (!m_owner) return Object();
    lua_State* L = value.interpreter();
    if (!IsText(value)) {
        ReportBadArgument(L, "file");
        return Object();
    }
    const std::string name = ToText(value);
    CVelistoPackFile file;
    if (file.Open(name)) {
        ReportError(L, kFileMissing);
        return Object();
    }
    std::string bytes;
    if (ReadWhole(file, bytes)) {
        char text[512];
        std::snprintf(text, sizeof text, kFileTooLarge, name.c_str(), static_cast<long long>(file.GetSize()));
        Log(L, 1, text, false);
        return Object();
    }
    return Object(L, bytes);
}

CLua::Object CLua::IsFileExists(const Object& value)
{
    if (!m_owner) return Object();
    lua_State* L = value.interpreter();
    if (!IsText(value)) {
        ReportBadArgument(L, "isFileExists");
        return Object();
    }
    CVelistoPackFile file;
    return Object(L, !file.Open(ToText(value)));
}

// Reads through an alias stay inside the game and save folders all the same: every open is confined.
void CLua::SetMagicPath(const Object& value)
{
    if (!m_owner) return;
    if (!IsTable(value)) {
        ReportBadArgument(value.interpreter(), "setMagicPath");
        return;
    }
    std::string alias;
    std::string folder;
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object key = entry.key();
        const luabind::object item = *entry;
        if (!IsNumber(key) || !IsText(item)) continue;
        if (ToNumber(key) == 1.0) alias = ToText(item);
        if (ToNumber(key) == 2.0) folder = ToText(item);
    }
    SetPackAlias(alias, folder);
}

// The opener is started with an argv, never through a shell, so no text of the script is a command.
void CLua::CallShellExecute(const Object& value)
{
    if (!m_owner) return;
    lua_State* L = value.interpreter();
    if (!IsTable(value)) {
        ReportBadArgument(L, "callShellExecute");
        return;
    }
    std::string file;
    std::string option;
    bool block = false;
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object key = entry.key();
        const luabind::object item = *entry;
        if (FieldText(key, item, "file", file) || FieldText(key, item, "option", option)) continue;
        if (IsText(key) && ToText(key) == "block" && IsBoolean(item)) block = luabind::object_cast<bool>(item);
    }
    if (ShellOpen(file, option, block, m_owner->GetScriptEncoding())) {
        char text[512];
        std::snprintf(text, sizeof text, kShellOpenFailed, file.c_str());
        Log(L, 1, text, false);
    }
}

// The desktop's clipboard holds UTF-8: a Shift-JIS game's text is converted on the way.
void CLua::WriteClipboard(const Object& value)
{
    if (!m_owner) return;
    if (!IsText(value)) {
        ReportBadArgument(value.interpreter(), "writeClipboard");
        return;
    }
    std::string text = ToText(value);
    text.resize(std::char_traits<char>::length(text.c_str()));
    if (m_owner->GetScriptEncoding() == ENCODING_SHIFT_JIS) text = ConvertSjisToUtf8(text);
    (void)platform::SetClipboardText(text);
}

} // namespace velisto

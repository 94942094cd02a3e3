// Start-up and shutdown: the command line, the game folder, the root pack, "system.ini",
// the single-instance rule, the screen-saver switches and the save folder.
#include "framework/startup.h"

#include "framework/dynamic_variables.h"
#include "framework/engine_messages.h"
#include "framework/file.h"
#include "framework/file_name.h"
#include "framework/file_util.h"
#include "framework/ini.h"
#include "framework/main_window.h"
#include "framework/pack_file.h"
#include "framework/save_folder.h"
#include "framework/setting_keys.h"
#include "framework/string_util.h"
#include "framework/system_util.h"
#include "framework/text_encoding.h"
#include "platform/file_system.h"
#include "platform/gl_device.h"
#include "platform/message_box.h"
#include "platform/process_state.h"
#include "platform/single_instance.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace velisto {

namespace {

// The quoted or plain value at pos; pos ends after it and the spaces that follow.
std::string ReadCommandValue(const std::string& text, size_t& pos)
{
    // Callers pass pos < text.size(), since text[pos] is read first. Example: at pos 0 of "'a b'
    // c" the quote is ', the value is "a b" and pos ends at 6, on the c.
    std::string value;
    const char quote = text[pos];
    if (quote == '"' || quote == '\'') {
        // An unclosed quote takes the rest of the text as the value and leaves pos at the end.
        const size_t close = text.find(quote, pos + 1);
        const size_t end = close == std::string::npos ? text.size() : close;
        value = text.substr(pos + 1, end - pos - 1);
        pos = close == std::string::npos ? text.size() : close + 1;
    } else {
        // find returns npos when no space follows, and min turns that into the end of the text.
        const size_t end = std::min(text.find(' ', pos), text.size());
        value = text.substr(pos, end - pos);
        pos = end;
    }
    while (pos < text.size() && text[pos] == ' ') ++pos;
    return value;
}

// One row of kIniKeys: the name looked up in the ini section, the store key it fills, and which
// typed getter and setter ApplySystemIni uses for it.
struct IniKey {
    enum Type { INT, BOOL, TEXT, UPPER_TEXT };
    const char* iniName;
    const char* setting;
    Type type;
};

// "system.ini" keys in the order they are applied.
const IniKey kIniKeys[] = {
    {"WIDTH", settings::kWidth, IniKey::INT},
    {"HEIGHT", settings::kHeight, IniKey::INT},
    {"SIDECUT", settings::kSideCut, IniKey::BOOL},
    {"SIDE_PICTURE", settings::kSidePicture, IniKey::TEXT},
    {"SURFACE_CACHE_SIZE", settings::kSurfaceCacheSize, IniKey::INT},
    {"FONT_CACHE_SIZE", settings::kFontCacheSize, IniKey::INT},
    {"POWER_SAVING", settings::kPowerSaving, IniKey::INT},
    {"BOOT", settings::kBoot, IniKey::TEXT},
    {"CHARSET", settings::kCharset, IniKey::UPPER_TEXT},
    {"NO_SAVE", settings::kNoSave, IniKey::BOOL},
    {"DEBUG_MODE", settings::kDebugMode, IniKey::INT},
    {"DEBUG_LEVEL", settings::kDebugLevel, IniKey::INT},
    {"SCREEN_SAVER", settings::kScreenSaver, IniKey::BOOL},
    {"SCREEN_SAVER_TITLE", settings::kScreenSaverTitle, IniKey::TEXT},
    {"SAVEPATH", settings::kSavePath, IniKey::TEXT},
    {"SAVEPATH_CSIDL", settings::kSavePathCSIDL, IniKey::INT},
    {"FRAMELESS", settings::kFrameless, IniKey::BOOL},
    {"RESIZABLE", settings::kResizable, IniKey::BOOL},
    {"FIXED_ASPECT_RATIO", settings::kFixedAspectRatio, IniKey::BOOL},
    {"FORCE_SOFTWARE_RENDER", settings::kForceSoftwareRender, IniKey::BOOL},
    {"PREVENT_MULTIPLE_PROCESS", settings::kPreventMultipleProcess, IniKey::TEXT},
};

void WriteDefaults(CDynamicVariables& store)
{
    // The ini lookups in ApplySystemIni fall back on the value already in the store, so a key
    // missing from "system.ini" keeps the value set here.
    store.SetBool(settings::kSideCut, false);
    store.SetString(settings::kSidePicture, "");
    store.SetInt(settings::kSurfaceCacheSize, 0);
    store.SetInt(settings::kPowerSaving, 0);
    store.SetString(settings::kBoot, "main.iet");
    store.SetString(settings::kCharset, "SHIFT_JIS");
    store.SetBool(settings::kNoSave, false);
    store.SetInt(settings::kDebugMode, 0);
    store.SetInt(settings::kDebugLevel, 0);
    store.SetInt(settings::kWidth, 800);
    store.SetInt(settings::kHeight, 600);
    store.SetBool(settings::kScreenSaver, false);
    store.SetString(settings::kScreenSaverTitle, "");
    store.SetString(settings::kSavePath, "");
    // -1 keeps the save folder under the game folder; WorkOutSaveFolder asks for a special folder
    // only when this is 0 or more.
    store.SetInt(settings::kSavePathCSIDL, -1);
    store.SetBool(settings::kFrameless, false);
    store.SetBool(settings::kResizable, false);
    store.SetBool(settings::kFixedAspectRatio, false);
    store.SetBool(settings::kForceSoftwareRender, false);
    store.SetString(settings::kPreventMultipleProcess, "");
}

// For the engine's own candidates (packs), which may lie outside the game folder.
bool PlainFileExists(const std::string& path)
{
    CFile file;
    // OpenUnconfined returns true on failure, so the negation is true when the file opened.
    return !file.OpenUnconfined(path);
}

// The game folder: the first positional value when it names a folder, else the executable's.
std::string ChooseGameFolder(const CommandLineMap& args, const std::string& executableFolder)
{
    // Key "0" is the first positional value that ParseCommandLine records.
    const auto it = args.find("0");
    if (it == args.end() || it->second.empty()) return executableFolder;
    std::error_code ec;
    const std::filesystem::path folder(it->second);
    // With an error code given, a path that cannot be examined counts as no folder, and the
    // executable's folder is used.
    if (!std::filesystem::is_directory(folder, ec)) return executableFolder;
    // Example: "game/../data" with working folder /home/u becomes "/home/u/data".
    return std::filesystem::absolute(folder, ec).lexically_normal().string();
}

// The executable's own pack, "root.pfs", or the executable itself (a pack appended to it).
std::string ChooseRootPack(const std::string& executablePath, const std::string& gameFolder)
{
    // Tried in order: a pack named after the executable's stem, then root.pfs, both in the game
    // folder; when neither exists, the executable path itself is the root pack.
    const std::string stem = CFileName(executablePath, '/').GetStem();
    const std::string own = gameFolder + "/" + stem + ".pfs";
    if (PlainFileExists(own)) return own;
    const std::string root = gameFolder + "/root.pfs";
    if (PlainFileExists(root)) return root;
    return executablePath;
}

bool ParseHexKey(const std::string& hex, std::array<unsigned char, 20>& key)
{
    // Returns true on failure: the text must be exactly 40 characters, two per byte, filling all
    // 20 bytes.
    if (hex.size() != 40) return true;
    for (size_t i = 0; i < 20; ++i) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + 2 * i, "%2x", &value) != 1) return true;
        // sscanf with %2x also accepts a leading space or sign, so both characters are checked as
        // hex digits as well.
        if (!std::isxdigit(static_cast<unsigned char>(hex[2 * i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[2 * i + 1])))
            return true;
        key[i] = static_cast<unsigned char>(value);
    }
    return false;
}

// The pack index key comes from the "packkey" switch, else from VELISTO_PACK_KEY.
void ApplyPackKey(const CommandLineMap& args)
{
    std::string hex;
    // A packkey switch wins even when its value is empty; the environment variable is then not
    // consulted and the key already in place stays.
    if (const auto it = args.find("packkey"); it != args.end())
        hex = it->second;
    else if (const char* env = std::getenv("VELISTO_PACK_KEY"))
        hex = env;
    if (hex.empty()) return;
    std::array<unsigned char, 20> key{};
    // A malformed key is reported and ignored, so SetPackIndexKey is not called.
    if (ParseHexKey(hex, key)) {
        std::fprintf(stderr, "velisto: the pack key must be 40 hexadecimal digits; using the default\n");
        return;
    }
    SetPackIndexKey(key);
}

// True when a ".." segment would lead the save folder out of the folder it is named under.
bool LeavesItsBase(const std::string& savePath)
{
    // Segments are compared in the system form of the path, split on '/'.
    const std::string path = ToSystemPath(savePath, GetProcessEncoding());
    std::size_t start = 0;
    // The <= lets the last segment be compared too, and a start past the size ends the loop.
    // Example: "a/../b" yields a, .. and b and returns true, while "a..b" is a single segment and
    // returns false.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string WorkOutSaveFolder(CDynamicVariables& store, const std::string& gameFolder)
{
    const std::string savePath = store.GetString(settings::kSavePath);
    // With no SAVEPATH the game folder itself is the save folder, and nothing is created.
    if (savePath.empty()) return gameFolder;
    const int csidl = store.GetInt(settings::kSavePathCSIDL);
    std::string base = gameFolder;
    if (csidl >= 0) {
        base = GetSpecialFolderPath(csidl);
        // The special folder path is converted when the process encoding is Shift_JIS, so it joins
        // savePath in one encoding.
        if (GetProcessEncoding() == ENCODING_SHIFT_JIS) base = ConvertUtf8ToSjis(base);
    }
    // Example: SAVEPATH "save" with SAVEPATH_CSIDL -1 and game folder "/g" gives "/g/save".
    const std::string folder = base + "/" + savePath;
    // A folder that cannot be made shows in the first save's error line.
    if (!store.GetBool(settings::kNoSave)) CSaveFolder(folder, GetProcessEncoding()).Create();
    return folder;
}

// True when the screen-saver rules end the process here.
bool ScreenSaverEndsStart(CDynamicVariables& store, const CommandLineMap& args)
{
    // Without SCREEN_SAVER the switches are ignored. With it, a p or P switch ends the start at
    // once, an s or S switch lets it go on, and with neither the configured title is shown in a
    // box before the start ends.
    if (!store.GetBool(settings::kScreenSaver)) return false;
    if (args.count("p") || args.count("P")) return true;
    if (args.count("s") || args.count("S")) return false;
    std::string title = store.GetString(settings::kScreenSaverTitle);
    // The title comes from the ini in the script encoding; the box shows UTF-8.
    if (GetProcessEncoding() == ENCODING_SHIFT_JIS) title = ConvertSjisToUtf8(title);
    platform::ShowMessageBox("", title, platform::MessageIcon::NONE);
    return true;
}

// Lists what start-up knew, so a player can report why the boot script did not load.
void ShowBootFailure()
{
    CDynamicVariables& store = CDynamicVariables::GetInstance();
    // Paths and names are in the script encoding; the box shows UTF-8.
    const auto shown = [](const std::string& text) {
        return GetProcessEncoding() == ENCODING_SHIFT_JIS ? ConvertSjisToUtf8(text) : text;
    };
    const std::string rootPack = GetRootPackName();
    std::string text = "起動スクリプトの読み込みに失敗しました。\n\n";
    // The pack line says whether the root pack exists, so a player can tell a missing pack from a
    // bad script.
    text += "パックファイルパス: " + shown(rootPack) + (PlainFileExists(rootPack) ? " <OK>" : " <NG>") + "\n";
    text += "パッチファイル状況: ";
    // Patches are looked for as the root pack's name plus ".000" to ".999"; the numbers of those
    // that exist are listed, so up to a thousand paths are probed.
    for (int n = 0; n <= 999; ++n) {
        char patch[16];
        std::snprintf(patch, sizeof patch, ".%03d", n);
        if (PlainFileExists(rootPack + patch)) text += std::to_string(n) + " ";
    }
    text += "\n";
    text += "ホームディレクトリ: " + shown(store.GetString(settings::kGameDataPath)) + "\n";
    text += "セーブディレクトリ: " + shown(store.GetString(settings::kSaveDataPath)) + "\n";
    text += "起動スクリプトパス: " + shown(store.GetString(settings::kBoot)) + "\n";
    platform::ShowMessageBox(messages::kStartErrorCaption, text, platform::MessageIcon::STOP);
}

// Every exit: the game is over, so every process-wide holder goes back to its start (the engine's
// holders too, when it is linked in).
void Shutdown() { platform::ResetProcessState(); }

} // namespace

void ParseCommandLine(const std::string& commandLine, CommandLineMap& out)
{
    // Anything after an embedded NUL is dropped.
    const std::string text = commandLine.substr(0, commandLine.find('\0'));
    int positional = 0;
    size_t pos = 0;
    while (true) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size()) break;
        // A '/' or '-' starts a switch whose name runs to the next space. It takes a value only
        // when the next token does not itself start with '/' or '-'. Example: "-w 800 -x -fsr
        // game" gives w=800, x empty and fsr=game, with no positional value.
        if (text[pos] == '/' || text[pos] == '-') {
            const size_t start = pos + 1;
            const size_t end = std::min(text.find(' ', start), text.size());
            const std::string name = text.substr(start, end - start);
            pos = end;
            while (pos < text.size() && text[pos] == ' ') ++pos;
            std::string value;
            if (pos < text.size() && text[pos] != '/' && text[pos] != '-') value = ReadCommandValue(text, pos);
            // A repeated switch keeps its last value.
            out[name] = value;
        } else {
            // Positional values are keyed "0", "1" and so on, in the order met, counting across
            // switches.
            const std::string key = std::to_string(positional++);
            out[key] = ReadCommandValue(text, pos);
        }
    }
}

std::string JoinArguments(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!line.empty()) line += ' ';
        std::error_code ec;
        // A folder such as /home/me/game must stay a positional value, not a switch.
        const bool quote = arg.empty() || arg.find(' ') != std::string::npos ||
            ((arg[0] == '/' || arg[0] == '-') && std::filesystem::is_directory(arg, ec));
        if (!quote) {
            line += arg;
            continue;
        }
        // Quotes with " unless the argument holds one, then with ', because ReadCommandValue ends
        // a quoted value at the next matching quote. An empty argument becomes "" so that it still
        // counts as a positional value.
        const char q = arg.find('"') == std::string::npos ? '"' : '\'';
        line += q;
        line += arg;
        line += q;
    }
    return line;
}

void ApplySystemIni(CDynamicVariables& store, const std::string& section, const std::shared_ptr<CIni>& ini)
{
    // The table order sets the order of the writes, and each lookup falls back on the store's
    // current value, so WriteDefaults must run first.
    for (const IniKey& key : kIniKeys) {
        switch (key.type) {
        case IniKey::INT:
            store.SetInt(key.setting, ini->GetIntOr(section, key.iniName, store.GetInt(key.setting)));
            break;
        case IniKey::BOOL:
            store.SetBool(key.setting, ini->GetBoolOr(section, key.iniName, store.GetBool(key.setting)));
            break;
        case IniKey::TEXT:
            store.SetString(key.setting, ini->GetStringOr(section, key.iniName, store.GetString(key.setting)));
            break;
        case IniKey::UPPER_TEXT:
            // The charset is uppercased in the ini's own encoding, so "utf-8" in the ini matches
            // the "UTF-8" test in LoadSystemSettings.
            store.SetString(key.setting,
                            ToUpperAscii(ini->GetStringOr(section, key.iniName, store.GetString(key.setting)),
                                         ini->GetEncodingType()));
            break;
        }
    }
}

void LoadSystemSettings()
{
    // An empty CIni is applied when the file is missing or empty, which leaves every default in
    // place.
    auto ini = std::make_shared<CIni>();
    CVelistoPackFile file;
    // Open returns false on success. system.ini is read through the pack layer, so the pack key
    // and root pack must be set before this runs.
    if (!file.Open("system.ini")) {
        const long size = file.GetSize();
        if (size > 0) {
            // One extra byte keeps the text NUL-terminated, and a short read puts the terminator
            // right after the bytes actually read.
            std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
            const size_t got = file.Read(text.data(), static_cast<size_t>(size));
            text[std::min(got, static_cast<size_t>(size))] = '\0';
            ini->Parse(text.data());
        }
    }
    CDynamicVariables& store = CDynamicVariables::GetInstance();
    WriteDefaults(store);
    ApplySystemIni(store, "WINDOWS", ini);
    // Any charset other than UTF-8, an unknown one included, selects Shift_JIS.
    SetProcessEncoding(store.GetString(settings::kCharset) == "UTF-8" ? ENCODING_UTF8 : ENCODING_SHIFT_JIS);
}

bool SoftwareRenderForced()
{
    CDynamicVariables& store = CDynamicVariables::GetInstance();
    if (store.GetBool(settings::kForceSoftwareRender)) return true;
    CommandLineMap args;
    // Either the ini flag or an fsr switch forces it; TryGetStringMap returns false when the
    // stored arguments were found.
    return !store.TryGetStringMap(settings::kApplicationArguments, args) && args.count("fsr") != 0;
}

int VelistoMain(const std::string& commandLine, const std::string& executablePath)
{
    CommandLineMap args;
    ParseCommandLine(commandLine, args);
    CDynamicVariables& store = CDynamicVariables::GetInstance();
    store.SetStringMap(settings::kApplicationArguments, args);
    // Paths are handled as UTF-8 until LoadSystemSettings picks the script encoding.
    SetProcessEncoding(ENCODING_UTF8);

    const std::string executableFolder = CFileName(executablePath, '/').GetDirectory();
    std::string gameFolder = ChooseGameFolder(args, executableFolder);
    // Loose files and packs are looked up under the game folder; the working folder stays as it was.
    if (!platform::IsEnterableFolder(gameFolder)) {
        platform::ShowMessageBox(messages::kStartErrorCaption, "ゲームフォルダを開けません: " + gameFolder,
                                 platform::MessageIcon::STOP);
        Shutdown();
        return kStartFailedStatus;
    }
    SetGameFolder(gameFolder);
    // The pack key and root pack are set before LoadSystemSettings, which reads system.ini through
    // them.
    ApplyPackKey(args);
    std::string rootPack = ChooseRootPack(executablePath, gameFolder);
    SetRootPackName(rootPack);

    LoadSystemSettings();

    const std::string mutexName = store.GetString(settings::kPreventMultipleProcess);
    // The lock name comes from the ini, so this follows LoadSystemSettings. When another process
    // holds the lock, this one ends with status 0, not the failure status.
    if (!mutexName.empty() && platform::AcquireInstanceLock(mutexName) == platform::InstanceLock::HELD_ELSEWHERE) {
        Shutdown();
        return 0;
    }

    std::string applicationPath = executablePath;
    // The UTF-8 form is kept for SetReadRoots, while from here on the store and the root pack name
    // use the script encoding.
    const std::string gameFolderUtf8 = gameFolder;
    if (GetProcessEncoding() != ENCODING_UTF8) {
        applicationPath = ConvertUtf8ToSjis(applicationPath);
        gameFolder = ConvertUtf8ToSjis(gameFolder);
        rootPack = ConvertUtf8ToSjis(rootPack);
        SetRootPackName(rootPack);
    }
    store.SetString(settings::kApplicationPath, applicationPath);
    store.SetString(settings::kGameDataPath, gameFolder);

    // Checked before the save folder is worked out, so a screen-saver run that ends here creates
    // no folder.
    if (ScreenSaverEndsStart(store, args)) {
        Shutdown();
        return 0;
    }
    // Checked before WorkOutSaveFolder, because that function creates the folder.
    if (LeavesItsBase(store.GetString(settings::kSavePath))) {
        std::string shown = store.GetString(settings::kSavePath);
        if (GetProcessEncoding() == ENCODING_SHIFT_JIS) shown = ConvertSjisToUtf8(shown);
        platform::ShowMessageBox(messages::kStartErrorCaption, "SAVEPATH に \"..\" は使えません: " + shown,
                                 platform::MessageIcon::STOP);
        Shutdown();
        return kStartFailedStatus;
    }
    store.SetString(settings::kSaveDataPath, WorkOutSaveFolder(store, gameFolder));
    // From here on the game reads only its own folders (and the packs start-up chose).
    SetReadRoots({gameFolderUtf8, CSaveFolder::Saves().GetSystemPath()});
    // A save folder in a special folder is still named by the game under its SAVEPATH.
    if (store.GetInt(settings::kSavePathCSIDL) >= 0)
        SetSaveFolderAlias(ToSystemPath(store.GetString(settings::kSavePath), GetProcessEncoding()),
                           CSaveFolder::Saves().GetSystemPath());

    const char* trace = std::getenv("VELISTO_TRACE_STARTUP");
    // Tracing is on when DEBUG_MODE is nonzero or when the variable's first character is '1'.
    if (store.GetInt(settings::kDebugMode) != 0 || (trace && *trace == '1')) {
        std::fprintf(
            stderr,
            "velisto: game folder \"%s\", root pack \"%s\", %dx%d, boot \"%s\", charset %s, save folder \"%s\"\n",
            gameFolder.c_str(), rootPack.c_str(), store.GetInt(settings::kWidth), store.GetInt(settings::kHeight),
            store.GetString(settings::kBoot).c_str(), store.GetString(settings::kCharset).c_str(),
            store.GetString(settings::kSaveDataPath).c_str());
    }
    // The GPU renderer needs its context on the window the main window makes.
    platform::SetOpenGlWindows(!SoftwareRenderForced());
    const int status = RunMainWindow(1, [] { ShowBootFailure(); });
    // Shutdown runs here once the window returns, as it does on every earlier exit.
    Shutdown();
    return status;
}

} // namespace velisto

// The debug web server's pages: variables, script position, memory use, the glyph cache, game files
// and Lua code sent by a development tool on this machine.
#include "script/debug_pages.h"

#include <vector>

#include "display/surface_manager.h"
#include "framework/contained_path.h"
#include "framework/file.h"
#include "framework/file_util.h"
#include "framework/pack_file.h"
#include "framework/string_util.h"
#include "script/velisto.h"
#include "text/font_renderer.h"

namespace velisto {

namespace {

// Folder, relative to the working folder, that the font_cache page asks the renderer to write
// into.
constexpr const char* kGlyphCacheFolder = "_font_cache/";
constexpr const char* kNotFound = "404 Not Found";
constexpr const char* kFunctionMissing = "no Lua function is named after /lua/";
// A file larger than this is not read into memory for a reply.
constexpr std::int64_t kMaxServedFileBytes = 64 << 20;

// Drops the target's first character, the leading "/", and splits the rest on "/". So "/var/score"
// gives "var" and "score". A target of one character or less splits an empty text.
std::vector<std::string> SplitTarget(const std::string& target, int encoding)
{
    std::vector<std::string> segments;
    SplitString(target.size() > 1 ? target.substr(1) : std::string(), segments, "/", encoding);
    return segments;
}

// Doubles each backslash and turns each newline into "\n", so every variable fits on one line of
// the var listing. For example, a\b becomes a\\b.
std::string EscapeValue(const std::string& value)
{
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// Finds "%" followed by two hex digits that decode to "/" or "\", such as "%2F". Such targets are
// refused because decoding them would create path separators the client did not send as such. The
// loop bound guarantees two characters follow each "%". The digit check rejects any value computed
// from non-hex bytes.
bool HasEncodedSeparator(const std::string& target)
{
    for (std::size_t i = 0; i + 2 < target.size(); ++i) {
        if (target[i] != '%') continue;
        const int value = HexDigitValue(target[i + 1]) * 16 + HexDigitValue(target[i + 2]);
        if (HexDigitValue(target[i + 1]) >= 0 && HexDigitValue(target[i + 2]) >= 0 && (value == '/' || value == '\\'))
            return true;
    }
    return false;
}

// Uses the text after the last dot only when no "/" follows it, so a dot in a folder name gives no
// type. For example, "img/logo.PNG" gives image/png, while "a.b/file" gives the empty text. An
// empty result means no Content-Type header is sent.
std::string ContentTypeOf(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::string();
    const std::string extension = LowerAsciiBytes(path.substr(dot + 1));
    if (extension == "css") return "text/css";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "png") return "image/png";
    return std::string();
}

// Writes one line of name,bytes pairs followed by their total. A null surface counts as 0 bytes.
// For example, "bg,1024,fg,0,1024\n".
void AppendSurfaces(std::string& body, const CSurfaceManager::TSurfaceMap& surfaces)
{
    std::size_t total = 0;
    for (const auto& [name, surface] : surfaces) {
        const std::size_t bytes = surface ? surface->GetByteSize() : 0;
        body += name + "," + std::to_string(bytes) + ",";
        total += bytes;
    }
    body += std::to_string(total) + "\n";
}

} // namespace

CDebugActor::CDebugActor(std::unique_ptr<platform::CTcpSocket> socket, const std::string& peer, CVelisto* engine,
                         std::string serverRoot)
    : CHttpActor(std::move(socket), peer), m_engine(engine), m_serverRoot(std::move(serverRoot))
{}

void CDebugActor::ReplyText(const std::string& body) { SendResponse("200", body.data(), body.size(), false); }

// The first segment picks the page. "var/<name>" returns one variable and "var" returns all of
// them. Any other target is served as a file under the server root.
void CDebugActor::OnGet(const std::string& target)
{
    const std::vector<std::string> segments = SplitTarget(target, m_engine->GetScriptEncoding());
    const std::string page = segments.empty() ? std::string() : segments[0];
    if (page == "var" && segments.size() >= 2) {
        CVariant* value = m_engine->GetVariables().Find(segments[1]);
        return ReplyText(value ? value->ToText() : std::string("undefined"));
    }
    if (page == "var") {
        std::string body = "{";
        bool first = true;
        for (const auto& [name, value] : m_engine->GetVariables().ExportToMap()) {
            body += std::string(first ? "" : ",") + "\n\t\"" + name + "\": \"" + EscapeValue(value) + "\"";
            first = false;
        }
        return ReplyText(body + "\n}\n");
    }
    if (page == "trace") {
        std::string body;
        // Each entry gives the caret's file and the source line of the block at its index.
        const auto addLine = [&](const CVelisto::CCaret& caret) {
            const ScriptBlockList* blocks = m_engine->FindScenario(caret.file);
            // A position past the last block has no line of its own.
            const bool inside = blocks && caret.index >= 0 && static_cast<std::size_t>(caret.index) < blocks->size();
            body += caret.file + "(" +
                (inside ? std::to_string((*blocks)[static_cast<std::size_t>(caret.index)]->GetLine()) : "end") +
                "): \n";
        };
        addLine(m_engine->GetCaret());
        const auto& stack = m_engine->GetCallStack();
        // The current caret comes first, then the call stack from its back to its front.
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) addLine(*it);
        return ReplyText(body);
    }
    if (page == "memory_layer") {
        std::string body;
        // Without a surface manager, both lines hold only a total of 0. The third line is the
        // glyph atlas memory.
        const std::shared_ptr<CSurfaceManager>& manager = m_engine->GetStage().GetSurfaceManager();
        AppendSurfaces(body, manager ? manager->GetInUse() : CSurfaceManager::TSurfaceMap());
        AppendSurfaces(body, manager ? manager->GetCache() : CSurfaceManager::TSurfaceMap());
        return ReplyText(body + std::to_string(CFontRenderer::AtlasMemory()) + "\n");
    }
    if (page == "font_cache") {
        std::string error;
        // A true result means the cache was not fully written. That case is logged, and the reply
        // is empty either way.
        if (CFontRenderer::SaveGlyphCache(kGlyphCacheFolder, m_engine->GetScriptEncoding(), &error))
            m_engine->Log(1, "debug server: the glyph cache was not written whole: %s", error.c_str());
        return ReplyText(std::string());
    }
    SendFile(target);
}

bool CDebugActor::ResolveFileTarget(const std::string& root, const std::string& target, int encoding, std::string* path)
{
    // Returns true on refusal. An empty decoded target and a trailing "/" both map to index.html,
    // so "/docs/" becomes "docs/index.html". The trim loop stops at one character, so a root of
    // "/" stays "/".
    if (root.empty() || HasEncodedSeparator(target)) return true;
    std::string decoded = UrlDecode(target);
    if (decoded.empty()) decoded = "/index.html";
    if (decoded.back() == '/') decoded += "index.html";
    if (decoded[0] != '/') return true;
    const std::string relative = decoded.substr(1);
    std::string base = root;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    // Checked as a real path on disk: no way out of the root, whether the file is loose or packed.
    std::string resolved;
    if (ResolveContainedPath(InGameFolder(ToSystemPath(base, encoding)), relative, encoding, resolved)) return true;
    *path = base + "/" + relative;
    return false;
}

void CDebugActor::SendFile(const std::string& target)
{
    const int encoding = m_engine->GetScriptEncoding();
    std::string path;
    if (ResolveFileTarget(m_serverRoot, target, encoding, &path)) {
        const std::string body = "400 Bad Request";
        return SendResponse(body, body.data(), body.size(), false);
    }
    CVelistoPackFile file;
    file.SetEncoding(encoding);
    // A failed open gives -1. Files that are missing or larger than the limit get a 404 reply.
    const std::int64_t size = file.Open(path) ? -1 : file.GetSize();
    if (size < 0 || size > kMaxServedFileBytes) {
        const std::string body = kNotFound;
        return SendResponse("404", body.data(), body.size(), false);
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The body is cut to the bytes actually read, so a short read sends a shorter reply rather
    // than trailing zeros.
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    std::map<std::string, std::string> headers;
    const std::string type = ContentTypeOf(path);
    if (!type.empty()) headers["Content-Type"] = type;
    WriteResponse("200", bytes.data(), bytes.size(), false, headers);
}

// Only "/lua/<name>" does any work; other targets get an empty reply. The posted body runs as a
// Lua chunk first, and if it fails, its error is the reply. Otherwise the named function is called
// with no arguments, its result is ignored, and the host's last error is the reply.
void CDebugActor::OnPost(const std::string& target, const char* body, std::size_t length)
{
    const std::vector<std::string> segments = SplitTarget(target, m_engine->GetScriptEncoding());
    if (segments.empty() || segments[0] != "lua") return ReplyText(std::string());
    if (segments.size() < 2 || segments[1].empty()) {
        const std::string text = kFunctionMissing;
        return SendResponse("400 Bad Request", text.data(), text.size(), false);
    }
    ILuaHost& lua = m_engine->GetLua();
    if (lua.DoString(std::string(body, length))) return ReplyText(lua.GetLastError());
    lua.ClearResponse();
    (void)lua.CallFunction(segments[1], {});
    ReplyText(lua.GetLastError());
}

std::unique_ptr<CActor> CDebugActorFactory::CreateActor(std::unique_ptr<platform::CTcpSocket> socket,
                                                        const std::string& peer)
{
    // Each accepted connection gets its own actor sharing the factory's engine and server root.
    return std::make_unique<CDebugActor>(std::move(socket), peer, m_engine, m_serverRoot);
}

} // namespace velisto

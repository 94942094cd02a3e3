// The system font: fontconfig finds the file of an installed family or an aliased Windows face, FreeType draws it.
#include "text/system_font.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/system_util.h"
#include "framework/text_encoding.h"
#include "platform/font_lookup.h"
#include "platform/process_state.h"
#include "text/freetype_face.h"

#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

namespace velisto {

namespace {

constexpr char kVerticalMark = '@';

// Windows face names games ask for, and the installed face that stands in for each.
struct CAlias {
    const char* face;
    const char* pattern;
};
constexpr CAlias kAliases[] = {
    {"ＭＳ ゴシック", "monospace:lang=ja"},
    {"MS Gothic", "monospace:lang=ja"},
    {"ＭＳ Ｐゴシック", "sans-serif:lang=ja"},
    {"MS PGothic", "sans-serif:lang=ja"},
    {kUiFontFace, "sans-serif:lang=ja"},
    {"メイリオ", "sans-serif:lang=ja"},
    {"Meiryo", "sans-serif:lang=ja"},
    {"ＭＳ 明朝", "serif:lang=ja"},
    {"MS Mincho", "serif:lang=ja"},
    {"ＭＳ Ｐ明朝", "serif:lang=ja"},
    {"MS PMincho", "serif:lang=ja"},
};

// The language whose faces stand in for a face that is not installed, by the Windows character set asked for.
struct CCharsetLanguage {
    int charset;
    const char* language;
};
constexpr CCharsetLanguage kCharsetLanguages[] = {
    {CFont::CHARSET_SHIFTJIS, "ja"},
    {129, "ko"},
    {134, "zh-cn"},
    {136, "zh-tw"},
};

std::string LanguageOf(int charset, int encoding)
{
    for (const CCharsetLanguage& entry : kCharsetLanguages) {
        if (entry.charset == charset) return entry.language;
    }
    return encoding == ENCODING_SHIFT_JIS ? "ja" : "";
}

// Stand-ins already found, by face, style and language; the first use of a face logs which one it got.
std::map<std::string, platform::FontMatch>& StandIns()
{
    static std::map<std::string, platform::FontMatch> standIns;
    return standIns;
}

std::set<std::string>& LoggedStandIns()
{
    static std::set<std::string> faces;
    return faces;
}

// A face the game names but no installed font has: fontconfig's best match for the name and the language of
// the text (Windows-authored games name many faces Linux does not have). False on success.
bool FindStandIn(const std::string& faceUtf8, const std::string& language, bool bold, bool italic,
                 platform::FontMatch& match)
{
    const std::string key = faceUtf8 + '\n' + language + (bold ? "\nb" : "\n") + (italic ? "i" : "");
    auto& standIns = StandIns();
    auto found = standIns.find(key);
    if (found != standIns.end()) {
        match = found->second;
        return false;
    }
    if (platform::MatchFontFallback(faceUtf8, language, bold, italic, match)) return true;
    standIns.emplace(key, match);
    const bool firstOfFace = LoggedStandIns().insert(faceUtf8).second;
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    if (firstOfFace && settings.GetInt(settings::kDebugMode) != 0 && settings.GetInt(settings::kDebugLevel) >= 2) {
        std::fprintf(stderr, "velisto: font \"%s\" is not installed; \"%s\" (%s) stands in for it\n", faceUtf8.c_str(),
                     match.family.c_str(), match.file.c_str());
    }
    return false;
}

// Faces by file and index, shared by all system fonts; sizes are requested per call like the outline font's.
std::map<std::string, std::weak_ptr<CFreeTypeFont::COneFont>>& SystemFaces()
{
    static std::map<std::string, std::weak_ptr<CFreeTypeFont::COneFont>> faces;
    return faces;
}

std::shared_ptr<CFreeTypeFont::COneFont> FaceOf(const platform::FontMatch& match)
{
    const std::string key = match.file + '#' + std::to_string(match.index);
    auto& faces = SystemFaces();
    if (auto face = faces[key].lock()) return face;
    auto face = CFreeTypeFont::COneFont::FromPath(match.file, match.index);
    if (!face) return face;
    face->UseWindowsCell();
    faces[key] = face;
    return face;
}

bool IsSpaceCode(std::uint16_t code, int encoding)
{
    return code == 0x20 || code == 0x3000 || (code == 0x8140 && encoding == ENCODING_SHIFT_JIS);
}

} // namespace

std::set<std::string>& CSystemFont::InstalledFonts()
{
    static std::set<std::string> fonts;
    return fonts;
}

namespace {
// Whether InstalledFonts was filled: a machine without fonts lists none, and is asked once all the same.
bool g_fontsListed = false;
} // namespace

namespace {
// The family list is kept in the encoding of the game that filled it.
[[maybe_unused]] const bool kSystemFontRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::SYSTEM_FONTS, [] {
        SystemFaces().clear();
        StandIns().clear();
        LoggedStandIns().clear();
        CSystemFont::InstalledFonts().clear();
        g_fontsListed = false;
    });
} // namespace

const char* CSystemFont::FindAlias(const std::string& faceUtf8)
{
    for (const CAlias& alias : kAliases) {
        if (faceUtf8 == alias.face) return alias.pattern;
    }
    return nullptr;
}

bool CSystemFont::IsInstalled(const std::string& family) const
{
    // Listed when a face is first asked for: fontconfig reads its configuration, which a game that shows
    // no text before its first frame need not wait for.
    std::set<std::string>& installed = InstalledFonts();
    if (!g_fontsListed) {
        g_fontsListed = true;
        std::set<std::string> families;
        EnumInstalledFonts(families, false, false, false);
        for (const std::string& name : families)
            installed.insert(m_encoding == ENCODING_SHIFT_JIS ? ConvertUtf8ToSjis(name) : name);
    }
    return installed.count(family) > 0;
}

CSystemFont::~CSystemFont() { Release(); }

void CSystemFont::Release()
{
    m_face.reset();
    m_filePath.clear();
    m_ascent = 0;
    m_syntheticBold = m_syntheticItalic = false;
}

bool CSystemFont::Open(const std::string& face, int charset, std::uint8_t size, bool bold, bool italic)
{
    Release();
    // A vertical face ("@" and the family) is drawn with its family's glyphs.
    const std::string family = !face.empty() && face[0] == kVerticalMark ? face.substr(1) : face;
    std::string faceUtf8;
    if (m_encoding == ENCODING_SHIFT_JIS)
        faceUtf8 = ConvertSjisToUtf8(family);
    else if (m_encoding == ENCODING_UTF8)
        faceUtf8 = family;
    else
        return true;
    if (faceUtf8.empty()) return true;
    const char* alias = FindAlias(faceUtf8);
    platform::FontMatch match;
    bool missing = true;
    if (alias)
        missing = platform::MatchFontPattern(alias, bold, italic, match);
    else if (IsInstalled(family))
        missing = platform::MatchFontFamily(faceUtf8, bold, italic, match);
    std::shared_ptr<CFreeTypeFont::COneFont> record = missing ? nullptr : FaceOf(match);
    if (!record && !FindStandIn(faceUtf8, LanguageOf(charset, m_encoding), bold, italic, match)) record = FaceOf(match);
    if (!record || record->SetSize(size)) return true;

    const FT_Face ftFace = record->Face();
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ftFace, FT_SFNT_OS2));
    const bool hasBold = (ftFace->style_flags & FT_STYLE_FLAG_BOLD) || (os2 && os2->usWeightClass >= 600);
    m_syntheticBold = bold && !hasBold && record->IsScalable();
    m_syntheticItalic = italic && !(ftFace->style_flags & FT_STYLE_FLAG_ITALIC) && record->IsScalable();
    m_face = std::move(record);
    m_filePath = match.file;
    m_size = size;
    ReadMetrics();
    return false;
}

void CSystemFont::ReadMetrics()
{
    const FT_Face face = m_face->Face();
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    const int size = m_size;
    m_ascent = m_face->Ascent();
    if (os2 && os2->version != 0xFFFF && m_face->IsScalable() && os2->usWinAscent > 0)
        m_ascent = std::min(size, m_face->Scale(os2->usWinAscent));
    // Lines stay inside the cell even where a face puts them on its edge.
    const auto inside = [size](int position, int thickness) {
        return std::max(0, std::min(position, size - std::max(1, thickness)));
    };
    if (os2 && os2->version != 0xFFFF && m_face->IsScalable()) {
        m_strikeOutSize = std::max(1, m_face->Scale(os2->yStrikeoutSize));
        m_strikeOutPosition = inside(m_ascent - m_face->Scale(os2->yStrikeoutPosition), m_strikeOutSize);
        m_averageWidth = m_face->Scale(os2->xAvgCharWidth);
    } else {
        m_strikeOutSize = std::max(1, size / 20);
        m_strikeOutPosition = m_ascent - m_ascent / 3;
        m_averageWidth = 0;
    }
    if (m_averageWidth <= 0) m_averageWidth = std::max(1, size / 2);
    m_doubleWidth = 2 * m_averageWidth;
    if (post && m_face->IsScalable()) {
        m_underlineSize = std::max(1, m_face->Scale(post->underlineThickness));
        m_underlinePosition = inside(m_ascent - m_face->Scale(post->underlinePosition), m_underlineSize);
    } else {
        m_underlineSize = std::max(1, size / 20);
        m_underlinePosition = inside(m_ascent + 1, m_underlineSize);
    }
}

bool CSystemFont::GetGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight, int& left,
                           int& top, int& bitmapWidth, int& bitmapRows, int& bytesPerPixel, int& pitch)
{
    if (!m_face) return true;
    if (m_encoding != ENCODING_SHIFT_JIS && m_encoding != ENCODING_UTF8) return true;
    bytesPerPixel = 1;
    if (IsSpaceCode(code, m_encoding))
        return BlankGlyph(code, bitmap, advance, cellHeight, left, top, bitmapWidth, bitmapRows, pitch);
    if (m_face->GetCurrentSize() != m_size) (void)m_face->SetSize(m_size);
    const FT_Face face = m_face->Face();
    const std::uint32_t character = GlyphCodeToUnicode(code, m_encoding);
    const FT_UInt index = face->charmap ? FT_Get_Char_Index(face, character) : character;
    const FT_Int32 flags = FT_LOAD_NO_HINTING | (m_face->IsScalable() ? FT_LOAD_NO_BITMAP : 0);
    bool failed = FT_Load_Glyph(face, index, flags) != 0;
    if (!failed) {
        if (m_syntheticItalic) FT_GlyphSlot_Oblique(face->glyph);
        if (m_syntheticBold) FT_GlyphSlot_Embolden(face->glyph);
        failed = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0;
    }
    CSlotGlyph glyph;
    if (!failed) failed = ReadGlyphSlot(face->glyph, m_ascent, m_size, m_coverage, glyph);
    // Other blank glyphs fail, as they do on Windows.
    if (failed || !glyph.bitmap) return true;
    glyph.CopyTo(bitmap, advance, cellHeight, left, top, bitmapWidth, bitmapRows, pitch);
    return advance <= 0 || cellHeight <= 0;
}

bool CSystemFont::BlankGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight, int& left,
                             int& top, int& bitmapWidth, int& bitmapRows, int& pitch) const
{
    bitmap = nullptr;
    advance = code == 0x20 ? m_averageWidth : m_doubleWidth;
    cellHeight = m_size;
    left = top = bitmapWidth = bitmapRows = pitch = 0;
    return false;
}

} // namespace velisto

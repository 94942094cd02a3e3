// The font base and the outline font: face records shared per face name, sizes requested per call.
#include "text/font.h"

#include "framework/text_encoding.h"
#include "platform/process_state.h"
#include "text/freetype_face.h"

namespace velisto {

namespace {

// Font files larger than this are damaged or not fonts; the biggest CJK collections stay well below.
constexpr std::int64_t kMaxFontFileBytes = 256 << 20;

} // namespace

// The encoding starts as the process's and decides how GetGlyph reads its codes.
CFont::CFont() : m_encoding(GetProcessEncoding()) {}

// Checks are textual only: empty text, a NUL, a leading slash or backslash, a colon in the second
// place, or any segment exactly ".." fails. Example: "fonts/../a.ttf" fails, "a..b.ttf" passes.
bool IsSafeFontPath(const std::string& face)
{
    if (face.empty() || face.find('\0') != std::string::npos) return false;
    if (face[0] == '/' || face[0] == '\\') return false;
    if (face.size() >= 2 && face[1] == ':') return false;
    std::size_t start = 0;
    // Running up to size inclusive also checks the segment after a trailing separator; start
    // passes size after the last segment and ends the loop.
    while (start <= face.size()) {
        std::size_t end = face.find_first_of("/\\", start);
        if (end == std::string::npos) end = face.size();
        if (face.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

CFreeTypeFont::CFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory) : m_fileFactory(std::move(fileFactory)) {}

CFreeTypeFont::~CFreeTypeFont() { ReleaseFace(); }

CFreeTypeFont::TFaces& CFreeTypeFont::Faces()
{
    // A function-local static is built on first call, so fonts opened during static initialisation
    // still find the map.
    static TFaces faces;
    return faces;
}

namespace {
// Fonts still open keep their own face; a later open reads the file again.
[[maybe_unused]] const bool kFontRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::FONT_FACES, [] { CFreeTypeFont::Faces().clear(); });
} // namespace

void CFreeTypeFont::ReleaseFace()
{
    // useCount counts the fonts holding the record; the last one removes the map entry, searched
    // by record so that a newer record under the same name is kept.
    if (!m_face) return;
    if (--m_face->useCount <= 0) {
        TFaces& faces = Faces();
        for (auto it = faces.begin(); it != faces.end(); ++it) {
            if (it->second == m_face) {
                faces.erase(it);
                break;
            }
        }
    }
    m_face.reset();
}

bool CFreeTypeFont::Open(const std::string& face, int /*charset*/, std::uint8_t size, bool /*bold*/, bool /*italic*/)
{
    // Reopening the same face at the same size succeeds without any work.
    if (m_face && face == m_faceName && size == m_size) return false;
    std::shared_ptr<COneFont> record;
    TFaces& faces = Faces();
    if (auto it = faces.find(face); it != faces.end()) {
        record = it->second;
    } else {
        // Names already in the map were checked when added, so only new names are validated and
        // read from file.
        if (!IsSafeFontPath(face) || !m_fileFactory) return true;
        std::shared_ptr<CFile> file = m_fileFactory->Create();
        if (!file || file->Open(face)) return true;
        const std::int64_t fileSize = file->GetSize();
        // Empty files and files over 256 MiB are refused before the buffer is allocated.
        if (fileSize <= 0 || fileSize > kMaxFontFileBytes) return true;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(fileSize));
        const bool complete = file->Read(bytes->data(), bytes->size()) == bytes->size();
        file->Close();
        if (!complete) return true;
        record = COneFont::FromMemory(std::move(bytes));
        if (!record) return true;
        faces[face] = record;
    }
    // Counts change only when the record changes; releasing and retaking the same record could
    // drop its count to zero and erase it from the map.
    if (record != m_face) {
        ReleaseFace();
        m_face = record;
        ++m_face->useCount;
    }
    m_size = size;
    m_faceName = face;
    // The record is shared, so its current size may be another font's; it is set to this size
    // before the ascent is read, and GetGlyph repeats the check for the same reason.
    if (m_face->GetCurrentSize() != size || size == 0) (void)m_face->SetSize(size);
    m_ascent = m_face->Ascent();
    return false;
}

bool CFreeTypeFont::GetGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight, int& left,
                             int& top, int& bitmapWidth, int& bitmapRows, int& bytesPerPixel, int& pitch)
{
    if (!m_face) return true;
    if (m_face->GetCurrentSize() != m_size) (void)m_face->SetSize(m_size);
    FT_Face face = m_face->Face();
    const std::uint32_t character = GlyphCodeToUnicode(code, m_encoding);
    // Without a charmap the code itself is taken as the glyph index.
    const FT_UInt index = face->charmap ? FT_Get_Char_Index(face, character) : character;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_RENDER)) return true;
    CSlotGlyph glyph;
    // ReadGlyphSlot is given m_coverage for converted glyphs, which is why the bitmap is valid
    // only until this font's next call.
    if (ReadGlyphSlot(face->glyph, m_ascent, m_size, m_coverage, glyph)) return true;
    glyph.CopyTo(bitmap, advance, cellHeight, left, top, bitmapWidth, bitmapRows, pitch);
    bytesPerPixel = 1;
    return false;
}

} // namespace velisto

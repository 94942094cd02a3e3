// Installed fonts: families found through fontconfig, Windows face names mapped to Japanese faces, drawn with FreeType.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "text/font.h"

namespace velisto {

// The Windows face of system dialogs; the alias table maps it to a Japanese sans-serif face.
constexpr const char* kUiFontFace = "MS UI Gothic";

class CSystemFont : public CFont {
public:
    ~CSystemFont() override;

    // Opens an installed family (every localised name counts) or a Windows face name of the alias table;
    // a face that is neither opens fontconfig's best match for its name and the charset's language, with one
    // level-2 line per face. An "@" name (vertical) opens its family. Bold and italic are synthesised when
    // the matched face has none. True on failure, and the font then holds no face.
    [[nodiscard]] bool Open(const std::string& face, int charset, std::uint8_t size, bool bold, bool italic) override;
    [[nodiscard]] bool GetGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight,
                                int& left, int& top, int& bitmapWidth, int& bitmapRows, int& bytesPerPixel,
                                int& pitch) override;

    // Installed family names in the encoding of the first system font that asked for one; empty before.
    static std::set<std::string>& InstalledFonts();
    // The fontconfig pattern that stands in for a Windows face name (UTF-8); null when it has none.
    static const char* FindAlias(const std::string& faceUtf8);

    int GetAscent() const { return m_ascent; }
    int GetAverageWidth() const { return m_averageWidth; }
    // The font file the open face came from; empty without a face.
    const std::string& GetFilePath() const { return m_filePath; }

private:
    // Whether the family is installed; lists the installed families first if nobody has.
    bool IsInstalled(const std::string& family) const;
    void Release();
    void ReadMetrics();
    // The spaces draw nothing and advance by the average width (0x20) or twice it.
    [[nodiscard]] bool BlankGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight,
                                  int& left, int& top, int& bitmapWidth, int& bitmapRows, int& pitch) const;

    std::shared_ptr<CFreeTypeFont::COneFont> m_face;
    std::string m_filePath;
    bool m_syntheticBold = false;
    bool m_syntheticItalic = false;
    int m_ascent = 0;
    int m_averageWidth = 0;
    int m_doubleWidth = 0;
    std::vector<std::uint8_t> m_coverage;
};

} // namespace velisto

// Text layer fixtures: a font whose every glyph is as wide and as tall as its size, and a page that describes itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/gdi_renderer.h"
#include "framework/text_encoding.h"
#include "text/font_renderer.h"
#include "text/linkable_text_layer.h"
#include "text/text_layer.h"

namespace velisto::text_test {

// Faces starting with "fixed" open; the snowman (U+2603) has no glyph.
class CFixedFont : public CFont {
public:
    static constexpr std::uint16_t MISSING = 0x2603;

    bool Open(const std::string& face, int, std::uint8_t size, bool, bool) override
    {
        if (face.rfind("fixed", 0) != 0) return true;
        m_size = size;
        return false;
    }
    bool GetGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight, int& left, int& top,
                  int& bitmapWidth, int& bitmapRows, int& bytesPerPixel, int& pitch) override
    {
        if (code == MISSING) return true;
        static const std::uint8_t ink = 255;
        bitmap = &ink;
        advance = m_size;
        cellHeight = m_size;
        left = 0;
        top = 0;
        bitmapWidth = 1;
        bitmapRows = 1;
        bytesPerPixel = 1;
        pitch = 1;
        return false;
    }
};

// A UTF-8 text layer (or one with links) over the fixed font: text area (0, 0, width, height), size 10, no ruby row.
struct CPage {
    CPage(float width, float height, bool linkable = false)
    {
        screen = std::make_shared<CGdiRenderer>();
        EXPECT_FALSE(screen->InitOffscreen(64, 64));
        glyphs = std::make_shared<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{std::make_shared<CFixedFont>()},
                                                 [] { return std::make_shared<CSurface>(); });
        if (linkable)
            layer = std::make_shared<CLinkableTextLayer>(glyphs, screen);
        else
            layer = std::make_shared<CTextLayer>(glyphs, screen);
        layer->SetEncoding(ENCODING_UTF8);
        CTextLayer::CProperty& p = layer->GetProperty();
        p.face = p.rubyface = "fixed";
        p.size = 10;
        p.rubysize = 0;
        p.width = width;
        p.height = height;
    }

    CTextLayer::CProperty& Property() { return layer->GetProperty(); }

    // Lines joined by "|"; a block of several characters in <>, an indent spacer as "_".
    // Characters are named by their numbers, which follow the printed text without its line feeds.
    std::string Describe(const std::string& printed) const
    {
        std::vector<std::string> chars;
        for (std::size_t pos = 0; pos < printed.size();) {
            int trail = 0;
            IsLeadByte(static_cast<unsigned char>(printed[pos]), ENCODING_UTF8, &trail);
            const std::size_t length = static_cast<std::size_t>(trail) + 1;
            if (printed[pos] != '\n') chars.push_back(printed.substr(pos, length));
            pos += length;
        }
        std::string out;
        for (std::size_t i = 0; i < layer->GetLines().size(); ++i) {
            if (i) out += '|';
            for (const auto& block : layer->GetLines()[i]->GetBlocks()) {
                const auto& base = block->GetBaseChars();
                if (base.empty()) out += '_';
                if (base.size() > 1) out += '<';
                for (const auto& c : base) out += c->GetNumber() < chars.size() ? chars[c->GetNumber()] : "?";
                if (base.size() > 1) out += '>';
            }
        }
        return out;
    }

    std::shared_ptr<CGdiRenderer> screen;
    std::shared_ptr<CFontRenderer> glyphs;
    std::shared_ptr<CTextLayer> layer;
};

} // namespace velisto::text_test

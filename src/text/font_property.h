// The style record of message text and its persistent form: tag attributes, text form and archive layouts.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "framework/serializer.h"

namespace velisto {

// The record a text layer styles its text with. The text layer names it CTextLayer::CProperty.
class CTextProperty {
public:
    enum STYLE : std::uint32_t {
        STYLE_SINGLE = 0x01,
        STYLE_SHADOW = 0x02,
        STYLE_OUTLINE = 0x04,
        STYLE_BOLD = 0x08,
        STYLE_ITALIC = 0x10,
        STYLE_UNDERLINE = 0x20,
        STYLE_STRIKEOUT = 0x40,
    };
    enum ALIGN : std::uint32_t { ALIGN_LEFT = 0, ALIGN_CENTER = 1, ALIGN_RIGHT = 2, ALIGN_EQUALIZE = 3 };

    // "ＭＳ ゴシック" in Shift-JIS.
    static const char* const DEFAULT_FACE;

    float left = 0;
    float top = 0;
    float width = 640;
    float height = 480;
    float entireanchorx = 0;
    float entireanchory = 0;
    std::uint8_t anchorcenter = 1;
    float entirealpha = 1.0f;
    float entirexscale = 1.0f;
    float entireyscale = 1.0f;
    float entirerotate = 0;
    std::uint32_t layermode = 0;
    std::uint8_t visible = 1;
    float alpha = 1.0f;
    float xscale = 1.0f;
    float yscale = 1.0f;
    float rotate = 0;
    std::string face = DEFAULT_FACE;
    std::string rubyface = DEFAULT_FACE;
    std::uint8_t size = 24;
    std::uint8_t rubysize = 8;
    float spacetop = 0;
    float spacemiddle = 0;
    float spacebottom = 0;
    float kerning = 0;
    float rubykerning = 0;
    std::uint32_t color = 0xFFFFFF;
    std::uint32_t shadowcolor = 0;
    std::uint32_t outlinecolor = 0;
    std::uint32_t align = ALIGN_LEFT;
    std::uint32_t style = 0;
    std::uint8_t vertical = 0;
    std::uint8_t hung = 1;
};

class CFontProperty : public ISerializable, public CTextProperty {
public:
    using TAttributes = std::map<std::string, std::string>;

    CFontProperty() = default;
    CFontProperty(const CFontProperty&) = default;
    CFontProperty& operator=(const CFontProperty&) = default;
    ~CFontProperty() override = default;

    // Overwrites the fields a tag's attributes name; absent attributes leave theirs.
    void Parse(const TAttributes& attributes);
    // "font,left,0,top,0,..." with every field, always in one order.
    std::string ToString() const;

    void Save(CSerializer& archive) const override;
    // Reads the current layout (key 35 non-zero) or the legacy one of integer-coded floats.
    void Load(CSerializer& archive) override;
};

} // namespace velisto

// The font property: defaults, the attribute parser, the text form and both archive layouts.
#include "text/font_property.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/text_util.h"

namespace velisto {

const char* const CTextProperty::DEFAULT_FACE = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

namespace {

struct CName {
    std::uint32_t value;
    const char* name;
};

constexpr CName kStyleNames[] = {
    {CTextProperty::STYLE_SINGLE, "single"},       {CTextProperty::STYLE_SHADOW, "shadow"},
    {CTextProperty::STYLE_OUTLINE, "outline"},     {CTextProperty::STYLE_BOLD, "bold"},
    {CTextProperty::STYLE_ITALIC, "italic"},       {CTextProperty::STYLE_UNDERLINE, "underline"},
    {CTextProperty::STYLE_STRIKEOUT, "strikeout"},
};
// Parse order and text form order differ for the layer modes; each table is in text form order.
constexpr CName kLayerModeNames[] = {{0, "normal"}, {1, "add"}, {2, "multiply"}, {4, "screen"}};
constexpr CName kAlignNames[] = {{0, "left"}, {1, "center"}, {2, "right"}, {3, "equalize"}};

// How the legacy layout coded a float field: as an integer, an alpha of 0-255, or 16.16 fixed point.
enum class LEGACY { PLAIN, ALPHA, SCALE };

const std::string* Find(const CFontProperty::TAttributes& attributes, const char* name)
{
    auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : &it->second;
}

void ParseFloat(const CFontProperty::TAttributes& attributes, const char* name, float& field, double divisor = 1.0)
{
    if (const std::string* value = Find(attributes, name)) field = static_cast<float>(std::atof(value->c_str()) / divisor);
}

void ParseFlag(const CFontProperty::TAttributes& attributes, const char* name, std::uint8_t& field)
{
    if (const std::string* value = Find(attributes, name)) field = std::atoi(value->c_str()) != 0 ? 1 : 0;
}

template <std::size_t N>
void ParseName(const CFontProperty::TAttributes& attributes, const char* name, const CName (&table)[N],
               std::uint32_t& field)
{
    const std::string* value = Find(attributes, name);
    if (!value) return;
    for (const CName& entry : table) {
        if (*value == entry.name) {
            field = entry.value;
            return;
        }
    }
}

void AppendFloat(std::string& out, const char* key, float value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ",%s,%.*g", key, 9, static_cast<double>(value));
    out += buffer;
}

void AppendInt(std::string& out, const char* key, long long value)
{
    out += ',';
    out += key;
    out += ',';
    out += std::to_string(value);
}

void AppendText(std::string& out, const char* key, const std::string& value)
{
    out += ',';
    out += key;
    out += ',';
    out += value;
}

template <std::size_t N>
void AppendName(std::string& out, const char* key, const CName (&table)[N], std::uint32_t value)
{
    for (const CName& entry : table) {
        if (entry.value == value) {
            AppendText(out, key, entry.name);
            return;
        }
    }
}

// Whole percent of a signed 16.16 value, as the old layout's reader computed it.
float LegacyScale(std::int32_t v)
{
    const std::int64_t whole = static_cast<std::int64_t>(v) >> 16;
    const std::int64_t fraction = static_cast<std::int64_t>(v) % 65536;
    const std::int64_t percent = whole * 100 + ((fraction * 100) >> 16);
    return static_cast<float>(static_cast<double>(percent) / 100.0);
}

void ReadLegacyFloat(CSerializer& archive, std::uint32_t key, float& field, LEGACY kind)
{
    std::int32_t v = 0;
    if (archive.ReadValue32(v, key)) return;
    switch (kind) {
    case LEGACY::PLAIN: field = static_cast<float>(v); break;
    case LEGACY::ALPHA: field = static_cast<float>(v / 255.0); break;
    case LEGACY::SCALE: field = LegacyScale(v); break;
    }
}

} // namespace

void CFontProperty::Parse(const TAttributes& attributes)
{
    ParseFloat(attributes, "left", left);
    ParseFloat(attributes, "top", top);
    ParseFloat(attributes, "width", width);
    ParseFloat(attributes, "height", height);
    ParseFloat(attributes, "entirealpha", entirealpha, 255.0);
    ParseFloat(attributes, "entireanchorx", entireanchorx);
    ParseFloat(attributes, "entireanchory", entireanchory);
    ParseFloat(attributes, "entirerotate", entirerotate);
    ParseFloat(attributes, "alpha", alpha, 255.0);
    ParseFloat(attributes, "rotate", rotate);
    if (const std::string* value = Find(attributes, "size")) size = static_cast<std::uint8_t>(std::atoi(value->c_str()));
    if (const std::string* value = Find(attributes, "rubysize"))
        rubysize = static_cast<std::uint8_t>(std::atoi(value->c_str()));
    ParseFloat(attributes, "spacetop", spacetop);
    ParseFloat(attributes, "spacemiddle", spacemiddle);
    ParseFloat(attributes, "spacebottom", spacebottom);
    ParseFloat(attributes, "kerning", kerning);
    ParseFloat(attributes, "rubykerning", rubykerning);
    ParseFloat(attributes, "entirexscale", entirexscale, 100.0);
    ParseFloat(attributes, "entireyscale", entireyscale, 100.0);
    ParseFloat(attributes, "xscale", xscale, 100.0);
    ParseFloat(attributes, "yscale", yscale, 100.0);
    const std::pair<const char*, std::uint32_t*> colours[] = {
        {"color", &color}, {"shadowcolor", &shadowcolor}, {"outlinecolor", &outlinecolor}};
    for (const auto& [name, field] : colours) {
        if (const std::string* value = Find(attributes, name))
            *field = static_cast<std::uint32_t>(std::strtoul(value->c_str(), nullptr, 16));
    }
    if (const std::string* value = Find(attributes, "face")) face = *value;
    if (const std::string* value = Find(attributes, "rubyface")) rubyface = *value;
    ParseFlag(attributes, "anchorcenter", anchorcenter);
    ParseFlag(attributes, "visible", visible);
    ParseFlag(attributes, "vertical", vertical);
    ParseFlag(attributes, "hung", hung);
    ParseName(attributes, "layermode", kLayerModeNames, layermode);
    ParseName(attributes, "align", kAlignNames, align);
    if (const std::string* value = Find(attributes, "style")) {
        style = 0;
        std::vector<std::string> pieces;
        SplitString(*value, pieces, ",", GetProcessEncoding());
        for (const std::string& piece : pieces) {
            if (piece == "outline_shadow") style |= STYLE_SHADOW | STYLE_OUTLINE;
            for (const CName& entry : kStyleNames) {
                if (piece == entry.name) style |= entry.value;
            }
        }
    }
}

std::string CFontProperty::ToString() const
{
    std::string out = "font";
    out.reserve(400 + face.size() + rubyface.size());
    AppendFloat(out, "left", left);
    AppendFloat(out, "top", top);
    AppendFloat(out, "width", width);
    AppendFloat(out, "height", height);
    AppendFloat(out, "entirealpha", entirealpha * 255.0f);
    AppendFloat(out, "entireanchorx", entireanchorx);
    AppendFloat(out, "entireanchory", entireanchory);
    AppendFloat(out, "entirerotate", entirerotate);
    AppendFloat(out, "alpha", alpha * 255.0f);
    AppendFloat(out, "rotate", rotate);
    AppendInt(out, "size", size);
    AppendInt(out, "rubysize", rubysize);
    AppendFloat(out, "spacetop", spacetop);
    AppendFloat(out, "spacemiddle", spacemiddle);
    AppendFloat(out, "spacebottom", spacebottom);
    AppendFloat(out, "kerning", kerning);
    AppendFloat(out, "rubykerning", rubykerning);
    AppendFloat(out, "entirexscale", entirexscale * 100.0f);
    AppendFloat(out, "entireyscale", entireyscale * 100.0f);
    AppendFloat(out, "xscale", xscale * 100.0f);
    AppendFloat(out, "yscale", yscale * 100.0f);
    AppendText(out, "color", IntToHexString(static_cast<int>(color), true, true));
    AppendText(out, "shadowcolor", IntToHexString(static_cast<int>(shadowcolor), true, true));
    AppendText(out, "outlinecolor", IntToHexString(static_cast<int>(outlinecolor), true, true));
    AppendText(out, "face", face);
    AppendText(out, "rubyface", rubyface);
    AppendInt(out, "anchorcenter", anchorcenter ? 1 : 0);
    AppendInt(out, "visible", visible ? 1 : 0);
    AppendInt(out, "vertical", vertical ? 1 : 0);
    AppendInt(out, "hung", hung ? 1 : 0);
    AppendName(out, "layermode", kLayerModeNames, layermode);
    AppendName(out, "align", kAlignNames, align);
    out += ",style,";
    bool first = true;
    for (const CName& entry : kStyleNames) {
        if (!(style & entry.value)) continue;
        if (!first) out += "\\,";
        out += entry.name;
        first = false;
    }
    return out;
}

void CFontProperty::Save(CSerializer& archive) const
{
    archive.WriteValue32(std::uint32_t{1}, 35);
    archive.WriteValue32(left, 3);
    archive.WriteValue32(top, 4);
    archive.WriteValue32(width, 5);
    archive.WriteValue32(height, 6);
    archive.WriteValue32(entirealpha, 10);
    archive.WriteValue32(entireanchorx, 7);
    archive.WriteValue32(entireanchory, 8);
    archive.WriteByte(anchorcenter, 9);
    archive.WriteValue32(entirexscale, 11);
    archive.WriteValue32(entireyscale, 12);
    archive.WriteValue32(entirerotate, 13);
    archive.WriteValue32(layermode, 14);
    archive.WriteByte(visible, 15);
    archive.WriteValue32(alpha, 16);
    archive.WriteValue32(xscale, 17);
    archive.WriteValue32(yscale, 18);
    archive.WriteValue32(rotate, 19);
    archive.WriteString(face, 1);
    archive.WriteString(rubyface, 2);
    archive.WriteByte(size, 20);
    archive.WriteByte(rubysize, 21);
    archive.WriteValue32(spacetop, 22);
    archive.WriteValue32(spacemiddle, 23);
    archive.WriteValue32(spacebottom, 24);
    archive.WriteValue32(kerning, 33);
    archive.WriteValue32(rubykerning, 34);
    archive.WriteValue32(color, 25);
    archive.WriteValue32(shadowcolor, 26);
    archive.WriteValue32(outlinecolor, 27);
    archive.WriteValue32(align, 28);
    archive.WriteValue32(style, 29);
    archive.WriteByte(vertical, 30);
    archive.WriteByte(hung, 31);
}

void CFontProperty::Load(CSerializer& archive)
{
    std::uint32_t version = 0;
    const bool legacy = archive.ReadValue32(version, 35) || version == 0;

    archive.ReadString(face, 1);
    archive.ReadString(rubyface, 2);
    const std::pair<std::uint32_t, std::uint8_t*> bytes[] = {{9, &anchorcenter}, {15, &visible},  {20, &size},
                                                             {21, &rubysize},    {30, &vertical}, {31, &hung}};
    for (const auto& [key, field] : bytes) archive.ReadByte(*field, key);
    const std::pair<std::uint32_t, std::uint32_t*> words[] = {{14, &layermode},   {25, &color}, {26, &shadowcolor},
                                                              {27, &outlinecolor}, {28, &align}, {29, &style}};
    for (const auto& [key, field] : words) archive.ReadValue32(*field, key);

    const struct {
        std::uint32_t key;
        float* field;
        LEGACY kind;
    } floats[] = {
        {3, &left, LEGACY::PLAIN},          {4, &top, LEGACY::PLAIN},           {5, &width, LEGACY::PLAIN},
        {6, &height, LEGACY::PLAIN},        {7, &entireanchorx, LEGACY::PLAIN}, {8, &entireanchory, LEGACY::PLAIN},
        {10, &entirealpha, LEGACY::ALPHA},  {11, &entirexscale, LEGACY::SCALE}, {12, &entireyscale, LEGACY::SCALE},
        {13, &entirerotate, LEGACY::PLAIN}, {16, &alpha, LEGACY::ALPHA},        {17, &xscale, LEGACY::SCALE},
        {18, &yscale, LEGACY::SCALE},       {19, &rotate, LEGACY::PLAIN},       {22, &spacetop, LEGACY::PLAIN},
        {23, &spacemiddle, LEGACY::PLAIN},  {24, &spacebottom, LEGACY::PLAIN},  {33, &kerning, LEGACY::PLAIN},
        {34, &rubykerning, LEGACY::PLAIN},
    };
    for (const auto& entry : floats) {
        if (legacy) ReadLegacyFloat(archive, entry.key, *entry.field, entry.kind);
        else archive.ReadValue32(*entry.field, entry.key);
    }
}

} // namespace velisto

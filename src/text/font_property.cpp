// The font property: defaults, the attribute parser, the text form and both archive layouts.
#include "text/font_property.h"

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "framework/string_util.h"
#include "framework/text_encoding.h"

namespace velisto {

const char* const CTextProperty::DEFAULT_FACE = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

namespace {

// Pairs a stored value with its name in the text form; the tables serve both Parse and ToString.
struct CName {
    std::uint32_t value;
    const char* name;
};

// The order here is the order in which ToString writes style names.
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

// Returns a pointer into the map, null when the key is absent, so each parser leaves its field
// unchanged when the key is missing.
const std::string* Find(const CFontProperty::TAttributes& attributes, const char* name)
{
    auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : &it->second;
}

// atof gives 0 for text that is not a number. The divisor maps text units to stored units: alpha
// "128" with 255 becomes about 0.502, scale "150" with 100 becomes 1.5.
void ParseFloat(const CFontProperty::TAttributes& attributes, const char* name, float& field, double divisor = 1.0)
{
    if (const std::string* value = Find(attributes, name))
        field = static_cast<float>(std::atof(value->c_str()) / divisor);
}

// Any nonzero integer becomes 1; text that is not a number becomes 0.
void ParseFlag(const CFontProperty::TAttributes& attributes, const char* name, std::uint8_t& field)
{
    if (const std::string* value = Find(attributes, name)) field = std::atoi(value->c_str()) != 0 ? 1 : 0;
}

// Exact, case-sensitive match; an unknown name leaves the field unchanged.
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

// Nine significant digits are enough for any float to read back exactly.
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

// A value missing from the table writes nothing, so its key is absent from the text.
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
    // Example: 0x00018000 gives whole 1, fraction 32768 and percent 100 + 50 = 150, so 1.5;
    // anything finer than a whole percent is lost.
    const std::int64_t whole = static_cast<std::int64_t>(v) >> 16;
    const std::int64_t fraction = static_cast<std::int64_t>(v) % 65536;
    const std::int64_t percent = whole * 100 + ((fraction * 100) >> 16);
    return static_cast<float>(static_cast<double>(percent) / 100.0);
}

void ReadLegacyFloat(CSerializer& archive, std::uint32_t key, float& field, LEGACY kind)
{
    std::int32_t v = 0;
    // A failed read (true) leaves the field's current value.
    if (archive.ReadValue32(v, key)) return;
    switch (kind) {
    case LEGACY::PLAIN: field = static_cast<float>(v); break;
    // Example: 255 gives 1.0 and 128 about 0.502.
    case LEGACY::ALPHA: field = static_cast<float>(v / 255.0); break;
    case LEGACY::SCALE: field = LegacyScale(v); break;
    }
}

// Key of the layout version, outside the field keys 1 to 34.
constexpr std::uint32_t kVersionKey = 35;

// Every stored field under its key, in the order Save writes them. Load walks the same list, which a
// keyless archive needs and which leaves a keyed reader at the end of the block. The kind says how the
// legacy layout coded a float.
template <class TProperty, class TVisit>
void VisitArchived(TProperty& p, TVisit visit)
{
    // Keys are not in numeric order; the visit order is the stored order, so changing it changes
    // the layout a keyless archive expects.
    visit(3, p.left, LEGACY::PLAIN);
    visit(4, p.top, LEGACY::PLAIN);
    visit(5, p.width, LEGACY::PLAIN);
    visit(6, p.height, LEGACY::PLAIN);
    visit(10, p.entirealpha, LEGACY::ALPHA);
    visit(7, p.entireanchorx, LEGACY::PLAIN);
    visit(8, p.entireanchory, LEGACY::PLAIN);
    visit(9, p.anchorcenter, LEGACY::PLAIN);
    visit(11, p.entirexscale, LEGACY::SCALE);
    visit(12, p.entireyscale, LEGACY::SCALE);
    visit(13, p.entirerotate, LEGACY::PLAIN);
    visit(14, p.layermode, LEGACY::PLAIN);
    visit(15, p.visible, LEGACY::PLAIN);
    visit(16, p.alpha, LEGACY::ALPHA);
    visit(17, p.xscale, LEGACY::SCALE);
    visit(18, p.yscale, LEGACY::SCALE);
    visit(19, p.rotate, LEGACY::PLAIN);
    visit(1, p.face, LEGACY::PLAIN);
    visit(2, p.rubyface, LEGACY::PLAIN);
    visit(20, p.size, LEGACY::PLAIN);
    visit(21, p.rubysize, LEGACY::PLAIN);
    visit(22, p.spacetop, LEGACY::PLAIN);
    visit(23, p.spacemiddle, LEGACY::PLAIN);
    visit(24, p.spacebottom, LEGACY::PLAIN);
    visit(33, p.kerning, LEGACY::PLAIN);
    visit(34, p.rubykerning, LEGACY::PLAIN);
    visit(25, p.color, LEGACY::PLAIN);
    visit(26, p.shadowcolor, LEGACY::PLAIN);
    visit(27, p.outlinecolor, LEGACY::PLAIN);
    visit(28, p.align, LEGACY::PLAIN);
    visit(29, p.style, LEGACY::PLAIN);
    visit(30, p.vertical, LEGACY::PLAIN);
    visit(31, p.hung, LEGACY::PLAIN);
}

} // namespace

// Only keys present are parsed and others keep their values. Alpha is stored as 0 to 1 and scales
// as factors, so the text's 0-255 and percent values are divided down.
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
    // Size and rubysize are read as integers and cast to 8 bits.
    if (const std::string* value = Find(attributes, "size"))
        size = static_cast<std::uint8_t>(std::atoi(value->c_str()));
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
    // Colours are hex; strtoul with base 16 also takes a 0x prefix and gives 0 for text that is
    // not hex.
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
    // A style key replaces the whole style: it is reset and each comma-separated name is ORed in;
    // "outline_shadow" sets both shadow and outline, and unknown names add nothing.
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

// Writes "font" and then comma-separated key and value pairs in Parse's units, so alpha goes back
// to 0-255 and scales to percent; xscale 1.5 is written as 150.
std::string CFontProperty::ToString() const
{
    std::string out = "font";
    // Reserve sized for the fixed keys plus the two face names.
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
    // Style names are joined by a backslash-escaped comma so the list stays one value among the
    // comma-separated pairs; with no bits set the value is empty.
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
    // Version 1 marks the current layout; Load treats a missing or zero version as the legacy one.
    archive.WriteValue32(std::uint32_t{1}, kVersionKey);
    // Strings, 8-bit fields and all other fields each go through their own writer; the legacy kind
    // is ignored when saving.
    VisitArchived(*this, [&archive](std::uint32_t key, const auto& field, LEGACY) {
        using TField = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<TField, std::string>)
            archive.WriteString(field, key);
        else if constexpr (std::is_same_v<TField, std::uint8_t>)
            archive.WriteByte(field, key);
        else
            archive.WriteValue32(field, key);
    });
}

void CFontProperty::Load(CSerializer& archive)
{
    std::uint32_t version = 0;
    // A missing version key or a version of 0 selects the legacy layout, where floats were coded
    // as integers, alphas of 0-255 or 16.16 fixed point.
    const bool legacy = archive.ReadValue32(version, kVersionKey) || version == 0;
    VisitArchived(*this, [&archive, legacy](std::uint32_t key, auto& field, LEGACY kind) {
        using TField = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<TField, std::string>)
            archive.ReadString(field, key);
        else if constexpr (std::is_same_v<TField, std::uint8_t>)
            archive.ReadByte(field, key);
        else if constexpr (std::is_same_v<TField, float>) {
            // Only floats differ between the layouts; strings, bytes and 32-bit integers are read
            // the same either way.
            if (legacy)
                ReadLegacyFloat(archive, key, field, kind);
            else
                archive.ReadValue32(field, key);
        } else
            archive.ReadValue32(field, key);
    });
}

} // namespace velisto

// Tests of the font property: attribute parsing, the text form and both archive layouts.
#include "text/font_property.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velisto {
namespace {

// The exact text form of a default CFontProperty, with every key in written order. The two face
// values are kept as escaped bytes so the match is byte for byte.
const std::string kDefaultText =
    "font,left,0,top,0,width,640,height,480,entirealpha,255,entireanchorx,0,entireanchory,0,entirerotate,0,"
    "alpha,255,rotate,0,size,24,rubysize,8,spacetop,0,spacemiddle,0,spacebottom,0,kerning,0,rubykerning,0,"
    "entirexscale,100,entireyscale,100,xscale,100,yscale,100,color,0xFFFFFF,shadowcolor,0x0,outlinecolor,0x0,"
    "face,\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E,rubyface,\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62"
    "\x83\x4E,anchorcenter,1,visible,1,vertical,0,hung,1,layermode,normal,align,left,style,";

// The value of key in a text form ("font,k1,v1,k2,v2,...").
std::string ValueOf(const std::string& text, const std::string& key)
{
    // The key is wrapped in commas, so "size" does not match inside ",rubysize,". The value runs
    // to the next comma, or to the end for the last key: in "font,a,1,b,2", key b gives "2". A
    // missing key gives "<absent>".
    const std::string needle = "," + key + ",";
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return "<absent>";
    const std::size_t start = at + needle.size();
    return text.substr(start, text.find(',', start) - start);
}

TEST(FontProperty, DefaultTextFormIsExact) { EXPECT_EQ(CFontProperty().ToString(), kDefaultText); }

TEST(FontProperty, AttributesParseAndWriteBack)
{
    // Size and ruby size wrap modulo 256 (300 gives 44, 256 gives 0). Colours are read as hex with
    // or without 0x and stop at the first non-hex character ("12zz" gives 0x12). Flags go through
    // atoi and then to 0 or 1. An unknown layermode or align keeps the previous value, and the
    // match is case-sensitive.
    const struct {
        const char* name;
        CFontProperty::TAttributes attributes;
        const char* key;     // key checked in the text form
        const char* written; // its value there
    } cases[] = {
        {"size above 255 wraps to a byte", {{"size", "300"}}, "size", "44"},
        {"ruby size 256 wraps to 0", {{"rubysize", "256"}}, "rubysize", "0"},
        {"colour without prefix", {{"color", "FF0000"}}, "color", "0xFF0000"},
        {"colour with prefix", {{"color", "0xFF0000"}}, "color", "0xFF0000"},
        {"colour stops at a non-digit", {{"shadowcolor", "12zz"}}, "shadowcolor", "0x12"},
        {"colour zero", {{"outlinecolor", "0"}}, "outlinecolor", "0x0"},
        {"alpha 128 round trips", {{"alpha", "128"}}, "alpha", "128"},
        {"entire alpha 0", {{"entirealpha", "0"}}, "entirealpha", "0"},
        {"scale 33 round trips", {{"xscale", "33"}}, "xscale", "33"},
        {"float written with nine digits", {{"left", "0.1"}}, "left", "0.100000001"},
        {"visible true is atoi 0", {{"visible", "true"}}, "visible", "0"},
        {"visible 2 is 1", {{"visible", "2"}}, "visible", "1"},
        {"hung 0", {{"hung", "0"}}, "hung", "0"},
        {"layer mode screen", {{"layermode", "screen"}}, "layermode", "screen"},
        {"unknown layer mode keeps normal", {{"layermode", "Screen"}}, "layermode", "normal"},
        {"align equalize", {{"align", "equalize"}}, "align", "equalize"},
        {"unknown align keeps left", {{"align", "middle"}}, "align", "left"},
        {"face taken as it stands", {{"face", "IPAGothic"}}, "face", "IPAGothic"},
        {"not-a-number text is 0", {{"kerning", "abc"}}, "kerning", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFontProperty property;
        // Each case starts from a default property, so the checked key is the only one that
        // differs from kDefaultText.
        property.Parse(c.attributes);
        EXPECT_EQ(ValueOf(property.ToString(), c.key), c.written);
    }
}

TEST(FontProperty, ParsedValuesAreStoredScaled)
{
    CFontProperty property;
    property.Parse(
        {{"alpha", "128"}, {"xscale", "150"}, {"entirealpha", "255"}, {"size", "300"}, {"color", "0x123456"}});
    // Values are stored scaled and not as typed: alpha 128 becomes 128/255 = 0.50196081, and
    // xscale 150 (percent) becomes 1.5.
    EXPECT_FLOAT_EQ(property.alpha, 0.50196081f);
    EXPECT_FLOAT_EQ(property.xscale, 1.5f);
    EXPECT_FLOAT_EQ(property.entirealpha, 1.0f);
    EXPECT_EQ(property.size, 44);
    EXPECT_EQ(property.color, 0x123456u);
    // Absent attributes keep earlier values.
    property.Parse({{"top", "7"}});
    EXPECT_EQ(property.color, 0x123456u);
    EXPECT_EQ(property.top, 7.0f);
}

// The bits run single 0x01, shadow 0x02, outline 0x04, bold 0x08, italic 0x10, underline 0x20,
// strikeout 0x40. They are written in that bit order, whatever the input order, and commas inside
// the value are escaped with a backslash.
TEST(FontProperty, StyleNames)
{
    const struct {
        const char* name;
        const char* text;
        std::uint32_t bits;
        const char* written; // everything after ",style,"
    } cases[] = {
        {"empty clears every bit", "", 0, ""},
        {"unknown names are ignored", "bold,foo", 0x08, "bold"},
        {"outline_shadow sets both", "outline_shadow", 0x06, "shadow\\,outline"},
        {"written in bit order", "strikeout,single,italic", 0x51, "single\\,italic\\,strikeout"},
        {"all bits", "single,shadow,outline,bold,italic,underline,strikeout", 0x7F,
         "single\\,shadow\\,outline\\,bold\\,italic\\,underline\\,strikeout"},
        {"names are case-sensitive", "Bold", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFontProperty property;
        // The style starts at 0xFF, so each case shows that Parse replaces every bit, even the
        // unnamed 0x80, instead of adding to them.
        property.style = 0xFF;
        property.Parse({{"style", c.text}});
        EXPECT_EQ(property.style, c.bits);
        const std::string text = property.ToString();
        EXPECT_EQ(text.substr(text.rfind(",style,") + 7), c.written);
    }
}

// An out-of-range layermode or align drops its key from the text form entirely, and non-finite
// floats are written as inf, -inf and nan.
TEST(FontProperty, OddValuesInTheTextForm)
{
    CFontProperty property;
    property.layermode = 3;
    property.align = 9;
    property.left = std::numeric_limits<float>::infinity();
    property.top = -std::numeric_limits<float>::infinity();
    property.width = std::nanf("");
    const std::string text = property.ToString();
    EXPECT_EQ(text.find(",layermode,"), std::string::npos);
    EXPECT_EQ(text.find(",align,"), std::string::npos);
    EXPECT_EQ(ValueOf(text, "left"), "inf");
    EXPECT_EQ(ValueOf(text, "top"), "-inf");
    EXPECT_EQ(ValueOf(text, "width"), "nan");
}

// Calls Save directly, without the object key that SaveObject adds, so the reader is positioned at
// the property's own keys.
std::shared_ptr<CMemory> SaveToMemory(const ISerializable& object)
{
    CSerializer writer;
    object.Save(writer);
    return writer.Finish();
}

TEST(FontProperty, CurrentLayoutRoundTrips)
{
    CFontProperty written;
    // The face includes a comma and a backslash to check that strings are archived as they stand,
    // and not through the escaped text form.
    written.Parse({{"left", "12.5"},
                   {"top", "-3"},
                   {"alpha", "100"},
                   {"xscale", "37"},
                   {"entirerotate", "45.25"},
                   {"face", "a,b\\c"},
                   {"rubyface", ""},
                   {"size", "200"},
                   {"rubysize", "9"},
                   {"color", "ABCDEF"},
                   {"shadowcolor", "1"},
                   {"outlinecolor", "FFFFFFFF"},
                   {"align", "right"},
                   {"layermode", "add"},
                   {"style", "bold,underline"},
                   {"vertical", "1"},
                   {"hung", "0"},
                   {"anchorcenter", "0"},
                   {"visible", "0"},
                   {"kerning", "1.5"},
                   {"rubykerning", "-2"},
                   {"spacetop", "3"}});
    CSerializer reader;
    ASSERT_FALSE(reader.OpenMemory(SaveToMemory(written)));
    CFontProperty read;
    // The face is preset to "other" so the comparison shows that Load overwrote it.
    read.face = "other";
    read.Load(reader);
    EXPECT_EQ(read.ToString(), written.ToString());
    EXPECT_EQ(read.alpha, written.alpha); // exact: floats are stored as their bits
}

TEST(FontProperty, CurrentLayoutLeavesAbsentKeys)
{
    CSerializer writer;
    // Key 35 holding 1 selects the current layout, in which key 17 is read as a plain float (2.5)
    // and key 1 as the face.
    writer.WriteValue32(std::uint32_t{1}, 35);
    writer.WriteString("Face", 1);
    writer.WriteValue32(2.5f, 17);
    CSerializer reader;
    ASSERT_FALSE(reader.OpenMemory(writer.Finish()));
    CFontProperty property;
    property.rubyface = "kept";
    property.size = 99;
    property.Load(reader);
    EXPECT_EQ(property.face, "Face");
    EXPECT_EQ(property.rubyface, "kept");
    EXPECT_EQ(property.size, 99);
    EXPECT_EQ(property.xscale, 2.5f);
}

TEST(FontProperty, LegacyLayoutConvertsIntegerFloats)
{
    const struct {
        const char* name;
        std::uint32_t key;
        std::int32_t stored;
        float CFontProperty::*field;
        float expected;
    } cases[] = {
        {"plain integer", 3, -17, &CFontProperty::left, -17.0f},
        {"alpha 255 is opaque", 16, 255, &CFontProperty::alpha, 1.0f},
        {"entire alpha 51", 10, 51, &CFontProperty::entirealpha, 0.2f},
        {"16.16 scale 1.5", 17, 0x00018000, &CFontProperty::xscale, 1.5f},
        {"16.16 scale 1/3 truncates to whole percent", 12, 0x00005555, &CFontProperty::entireyscale, 0.33f},
        {"negative 16.16 scale: floor shift plus signed remainder", 18, -0x00018000, &CFontProperty::yscale, -2.5f},
        {"rotation", 19, 90, &CFontProperty::rotate, 90.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool versionZero : {false, true}) {
            CSerializer writer;
            if (versionZero) writer.WriteValue32(std::uint32_t{0}, 35);
            writer.WriteValue32(c.stored, c.key);
            // Colour (key 25) and size (key 20, a single byte) are written in both layouts, and
            // the test expects them read the same way whichever layout is selected.
            writer.WriteValue32(std::uint32_t{0x00FF00}, 25);
            writer.WriteByte(30, 20);
            CSerializer reader;
            ASSERT_FALSE(reader.OpenMemory(writer.Finish()));
            CFontProperty property;
            property.Load(reader);
            EXPECT_FLOAT_EQ(property.*(c.field), c.expected);
            EXPECT_EQ(property.color, 0x00FF00u);
            EXPECT_EQ(property.size, 30);
            // Rubyface is not in this archive, so it keeps the default face.
            EXPECT_EQ(property.rubyface, CTextProperty::DEFAULT_FACE);
        }
    }
}

} // namespace
} // namespace velisto

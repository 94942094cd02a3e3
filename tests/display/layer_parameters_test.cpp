// The common layer attributes: each conversion, what absent or unknown values leave alone, and the work page they reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/layer_parameters.h"
#include "display/velisto_layer.h"
#include "framework/script_attributes.h"

namespace velisto {
namespace {

using TAttributes = std::vector<std::pair<std::string, std::string>>;

// Builds an "lyprop" block whose parameters are the given name and value pairs, the form
// ApplyLayerParameters reads.
CScriptBlock PropertyBlock(const TAttributes& attributes)
{
    CScriptBlock block("lyprop");
    for (const auto& a : attributes) block.SetParameter(a.first, a.second);
    return block;
}

// Every property away from its default, so that a change in either direction shows.
std::shared_ptr<CDisplayObject> Prepared()
{
    // Each value differs from what the cases set, so both a change and a case that leaves a value
    // alone are visible.
    auto o = std::make_shared<CDisplayObject>();
    o->SetX(7);
    o->SetY(8);
    o->SetAlpha(0.5f);
    o->SetAnchorX(3);
    o->SetAnchorY(4);
    o->SetRotation(45);
    o->SetXScale(2);
    o->SetYScale(3);
    o->SetReverseX(true);
    o->SetReverseY(true);
    o->SetClip(TRect<float>(1, 1, 5, 5));
    o->SetLayerMode(3);
    o->SetNegative(true);
    o->SetGrayscale(true);
    o->SetColorMultiply(0x123456);
    // Starts hidden so that "visible" = "1" has something to change.
    o->SetVisible(false);
    return o;
}

// One attribute per case, read back through the getter it should reach.
TEST(LayerParametersTest, EachAttributeReachesItsProperty)
{
    using TRead = std::function<float(const IDisplayObject&)>;
    struct Case {
        const char* name;
        TAttributes attributes;
        TRead read;
        float expected;
    } cases[] = {
        {"left", {{"left", "12.5"}}, [](const IDisplayObject& o) { return o.GetX(); }, 12.5f},
        {"top", {{"top", "-3"}}, [](const IDisplayObject& o) { return o.GetY(); }, -3.0f},
        {"top with trailing letters", {{"top", "20px"}}, [](const IDisplayObject& o) { return o.GetY(); }, 20.0f},
        {"alpha", {{"alpha", "128"}}, [](const IDisplayObject& o) { return o.GetAlpha(); }, 128.0f / 255.0f},
        {"alpha above 255 passes",
         {{"alpha", "300"}},
         [](const IDisplayObject& o) { return o.GetAlpha(); },
         300.0f / 255.0f},
        {"anchorx", {{"anchorx", "16"}}, [](const IDisplayObject& o) { return o.GetAnchorX(); }, 16.0f},
        {"anchory", {{"anchory", "1e1"}}, [](const IDisplayObject& o) { return o.GetAnchorY(); }, 10.0f},
        {"rotate", {{"rotate", "-90"}}, [](const IDisplayObject& o) { return o.GetRotation(); }, -90.0f},
        {"xscale in percent", {{"xscale", "150"}}, [](const IDisplayObject& o) { return o.GetXScale(); }, 1.5f},
        {"yscale not a number", {{"yscale", "big"}}, [](const IDisplayObject& o) { return o.GetYScale(); }, 0.0f},
        {"reversex 0 is off", {{"reversex", "0"}}, [](const IDisplayObject& o) { return float(o.GetReverseX()); }, 0},
        {"reversey 00 is on",
         {{"reversey", "00"}, {"reversex", "false"}},
         [](const IDisplayObject& o) { return float(o.GetReverseY() && o.GetReverseX()); },
         1},
        {"clip",
         {{"clip", "2,3,30,40"}},
         [](const IDisplayObject& o) {
             // Width 30 at left 2 gives right 31, and height 40 at top 3 gives bottom 42: right
             // and bottom are inclusive, left + width - 1 and top + height - 1.
             const auto& c = o.GetClip();
             return c.GetLeft() == 2 && c.GetTop() == 3 && c.GetWidth() == 30 && c.GetRight() == 31 &&
                     c.GetBottom() == 42
                 ? 1.0f
                 : 0.0f;
         },
         1},
        {"clip of three parts",
         {{"clip", "2,3,30"}},
         [](const IDisplayObject& o) { return o.GetClip().GetWidth(); },
         5},
        {"clip of five parts",
         {{"clip", "2,3,30,40,1"}},
         [](const IDisplayObject& o) { return o.GetClip().GetWidth(); },
         5},
        {"layermode normal",
         {{"layermode", "normal"}},
         [](const IDisplayObject& o) { return float(o.GetLayerMode()); },
         0},
        {"layermode add", {{"layermode", "add"}}, [](const IDisplayObject& o) { return float(o.GetLayerMode()); }, 1},
        {"layermode multiply",
         {{"layermode", "multiply"}},
         [](const IDisplayObject& o) { return float(o.GetLayerMode()); },
         2},
        {"layermode screen",
         {{"layermode", "screen"}},
         [](const IDisplayObject& o) { return float(o.GetLayerMode()); },
         4},
        {"layermode in capitals",
         {{"layermode", "Add"}},
         [](const IDisplayObject& o) { return float(o.GetLayerMode()); },
         3},
        {"negative empty is on",
         {{"negative", ""}, {"grayscale", "0"}},
         [](const IDisplayObject& o) { return float(o.GetNegative() && !o.GetGrayscale()); },
         1},
        {"visible", {{"visible", "1"}}, [](const IDisplayObject& o) { return float(o.IsVisible()); }, 1},
    };
    // Each case starts from a new prepared object, so one case cannot feed another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = Prepared();
        ApplyLayerParameters(target, PropertyBlock(c.attributes));
        // EXPECT_FLOAT_EQ allows for the rounding in values such as 128 / 255.
        EXPECT_FLOAT_EQ(c.expected, c.read(*target));
    }
}

// The attribute must give exactly what attributes::ParseHex gives for the same text, as both
// checks below show.
TEST(LayerParametersTest, ColorMultiplyIsThe32BitValueAsParsed)
{
    struct Case {
        const char* name;
        const char* text;
        std::uint32_t expected;
    } cases[] = {
        {"six digits get no alpha", "FF8040", 0xFF8040u},
        {"prefix and alpha", "0x80ff8040", 0x80FF8040u},
        {"capital prefix", "0X1a", 0x1Au},
        {"blanks before", "  1f", 0x1Fu},
        {"not hexadecimal", "zz", 0u},
        {"empty", "", 0u},
        {"beyond 32 bits", "123456789", 0xFFFFFFFFu},
        {"negative wraps", "-1", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, attributes::ParseHex(c.text));
        auto target = Prepared();
        ApplyLayerParameters(target, PropertyBlock({{"colormultiply", c.text}}));
        // The cast compares the stored value as 32 unsigned bits.
        EXPECT_EQ(c.expected, static_cast<std::uint32_t>(target->GetColorMultiply()));
    }
}

TEST(LayerParametersTest, AbsentAttributesLeaveEveryPropertyAlone)
{
    auto target = Prepared();
    const auto reference = Prepared();
    // "id" and "file" are not layer attributes, and "Left" differs from "left" in case, so none of
    // the three may change any property.
    ApplyLayerParameters(target, PropertyBlock({{"id", "bg"}, {"file", "x"}, {"Left", "5"}}));
    EXPECT_EQ(reference->GetX(), target->GetX());
    EXPECT_EQ(reference->GetY(), target->GetY());
    EXPECT_EQ(reference->GetAlpha(), target->GetAlpha());
    EXPECT_EQ(reference->GetAnchorX(), target->GetAnchorX());
    EXPECT_EQ(reference->GetAnchorY(), target->GetAnchorY());
    EXPECT_EQ(reference->GetRotation(), target->GetRotation());
    EXPECT_EQ(reference->GetXScale(), target->GetXScale());
    EXPECT_EQ(reference->GetYScale(), target->GetYScale());
    EXPECT_EQ(reference->GetReverseX(), target->GetReverseX());
    EXPECT_EQ(reference->GetReverseY(), target->GetReverseY());
    EXPECT_EQ(reference->GetClip().GetWidth(), target->GetClip().GetWidth());
    EXPECT_EQ(reference->GetLayerMode(), target->GetLayerMode());
    EXPECT_EQ(reference->GetNegative(), target->GetNegative());
    EXPECT_EQ(reference->GetGrayscale(), target->GetGrayscale());
    EXPECT_EQ(reference->GetColorMultiply(), target->GetColorMultiply());
    EXPECT_EQ(reference->IsVisible(), target->IsVisible());
    // A null target must simply return.
    ApplyLayerParameters(nullptr, PropertyBlock({{"left", "5"}})); // no target: nothing to do
}

// A two-page layer applies attributes to its work page, opening it if it is closed; the shown page
// keeps its values until CommitWorkPage.
TEST(LayerParametersTest, LayerAppliesToItsWorkPageUntilCommitted)
{
    const auto image = std::make_shared<CLayer>(nullptr);
    auto layer = std::make_shared<CVelistoLayer>(nullptr, nullptr, std::shared_ptr<ILayer>(image));
    layer->ApplyParameters(PropertyBlock({{"left", "40"}, {"alpha", "0"}}));
    ASSERT_TRUE(layer->IsWorkPageOpen());
    EXPECT_EQ(0.0f, layer->GetX()) << "the shown page waits for the commit";
    // The shown page keeps its default alpha of 1 while the work page already holds 0.
    EXPECT_EQ(1.0f, layer->GetAlpha());
    EXPECT_EQ(40.0f, layer->GetWorkPage()->GetX());
    EXPECT_EQ(0.0f, layer->GetWorkPage()->GetAlpha());
    layer->CommitWorkPage();
    EXPECT_EQ(40.0f, layer->GetX());

    // Message and backlog layers have one page: the change shows at once.
    auto text = std::make_shared<CDisplayObject>();
    // The final `true` builds a layer with a single page, which never opens a work page.
    auto onePage = std::make_shared<CVelistoLayer>(nullptr, nullptr, text, true);
    onePage->ApplyParameters(PropertyBlock({{"top", "9"}}));
    EXPECT_FALSE(onePage->IsWorkPageOpen());
    EXPECT_EQ(9.0f, text->GetY());
}

} // namespace
} // namespace velisto

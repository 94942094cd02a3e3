// The common layer attributes: position, opacity, transform, clip, layer mode, colour filters and visibility.
#include "display/layer_parameters.h"

#include <vector>

#include "display/pixel_kernels.h"
#include "framework/script_attributes.h"
#include "framework/string_util.h"
#include "framework/text_encoding.h"

namespace velisto {

namespace {

// The parsed double is narrowed to float for the display object's setters.
float ReadReal(const std::string& text) { return static_cast<float>(attributes::ParseReal(text)); }

// Takes exactly four comma-separated values: left, top, width and height. For example,
// "10,20,100,50" clips a 100×50 area at (10,20). Any other count leaves the clip unchanged.
bool ReadClip(const std::string& text, TRect<float>& clip)
{
    std::vector<std::string> parts;
    SplitString(text, parts, ",", ENCODING_SHIFT_JIS);
    if (parts.size() != 4) return false;
    clip = TRect<float>(ReadReal(parts[0]), ReadReal(parts[1]), ReadReal(parts[2]), ReadReal(parts[3]));
    return true;
}

// Names are matched exactly and case-sensitively. An unknown name returns false and leaves mode
// untouched.
bool ReadLayerMode(const std::string& text, int& mode)
{
    static const struct {
        const char* name;
        int mode;
    } kModes[] = {{"normal", LAYER_MODE_NORMAL},
                  {"add", LAYER_MODE_ADD},
                  {"screen", LAYER_MODE_SCREEN},
                  {"multiply", LAYER_MODE_MULTIPLY}};
    for (const auto& entry : kModes) {
        if (text != entry.name) continue;
        mode = entry.mode;
        return true;
    }
    return false;
}

} // namespace

// Only attributes present in the block are applied, and each absent one keeps the object's current
// value. They are applied in this fixed order, whatever their order in the script. A null target
// does nothing.
void ApplyLayerParameters(const std::shared_ptr<IDisplayObject>& target, const CScriptBlock& block)
{
    if (!target) return;
    IDisplayObject& o = *target;
    const CScriptBlock::ParameterMap& given = block.GetParameters();
    // Looks up name once and hands its string value to apply, so each setter below runs at most
    // once.
    auto with = [&](const char* name, auto apply) {
        const auto it = given.find(name);
        if (it != given.end()) apply(it->second);
    };
    with("left", [&](const std::string& v) { o.SetX(ReadReal(v)); });
    with("top", [&](const std::string& v) { o.SetY(ReadReal(v)); });
    with("alpha", [&](const std::string& v) { o.SetAlpha(attributes::ToOpacity(attributes::ParseReal(v))); });
    with("anchorx", [&](const std::string& v) { o.SetAnchorX(ReadReal(v)); });
    with("anchory", [&](const std::string& v) { o.SetAnchorY(ReadReal(v)); });
    with("rotate", [&](const std::string& v) { o.SetRotation(ReadReal(v)); });
    with("xscale", [&](const std::string& v) { o.SetXScale(attributes::ToScale(attributes::ParseReal(v))); });
    with("yscale", [&](const std::string& v) { o.SetYScale(attributes::ToScale(attributes::ParseReal(v))); });
    with("reversex", [&](const std::string& v) { o.SetReverseX(attributes::IsFlagOn(v)); });
    with("reversey", [&](const std::string& v) { o.SetReverseY(attributes::IsFlagOn(v)); });
    with("clip", [&](const std::string& v) {
        TRect<float> clip;
        if (ReadClip(v, clip)) o.SetClip(clip);
    });
    with("layermode", [&](const std::string& v) {
        int mode = LAYER_MODE_NORMAL;
        // The default is only a placeholder: SetLayerMode is called only when the name is
        // recognised.
        if (ReadLayerMode(v, mode)) o.SetLayerMode(mode);
    });
    with("negative", [&](const std::string& v) { o.SetNegative(attributes::IsFlagOn(v)); });
    with("grayscale", [&](const std::string& v) { o.SetGrayscale(attributes::IsFlagOn(v)); });
    with("colormultiply", [&](const std::string& v) { o.SetColorMultiply(static_cast<int>(attributes::ParseHex(v))); });
    // Visibility comes last, after every other attribute has been set.
    with("visible", [&](const std::string& v) { o.SetVisible(attributes::IsFlagOn(v)); });
}

} // namespace velisto

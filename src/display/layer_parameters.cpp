// The common layer attributes: position, opacity, transform, clip, layer mode, colour filters and visibility.
#include "display/layer_parameters.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "display/pixel_kernels.h"
#include "framework/string_util.h"
#include "framework/text_encoding.h"

namespace velisto {

namespace {

float ReadReal(const std::string& text) { return static_cast<float>(std::atof(text.c_str())); }

// A present attribute is on unless it is exactly "0".
bool ReadFlag(const std::string& text) { return text != "0"; }

bool ReadClip(const std::string& text, TRect<float>& clip)
{
    std::vector<std::string> parts;
    SplitString(text, parts, ",", ENCODING_SHIFT_JIS);
    if (parts.size() != 4) return false;
    clip = TRect<float>(ReadReal(parts[0]), ReadReal(parts[1]), ReadReal(parts[2]), ReadReal(parts[3]));
    return true;
}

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

std::uint32_t ParseHexAttribute(const std::string& text)
{
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 16);
    if (errno == ERANGE || (text.find('-') == std::string::npos && value > 0xFFFFFFFFull)) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

void ApplyLayerParameters(const std::shared_ptr<IDisplayObject>& target, const CScriptBlock& block)
{
    if (!target) return;
    IDisplayObject& o = *target;
    const CScriptBlock::ParameterMap& attributes = block.GetParameters();
    auto with = [&](const char* name, auto apply) {
        const auto it = attributes.find(name);
        if (it != attributes.end()) apply(it->second);
    };
    with("left", [&](const std::string& v) { o.SetX(ReadReal(v)); });
    with("top", [&](const std::string& v) { o.SetY(ReadReal(v)); });
    with("alpha", [&](const std::string& v) { o.SetAlpha(static_cast<float>(std::atof(v.c_str()) / 255.0)); });
    with("anchorx", [&](const std::string& v) { o.SetAnchorX(ReadReal(v)); });
    with("anchory", [&](const std::string& v) { o.SetAnchorY(ReadReal(v)); });
    with("rotate", [&](const std::string& v) { o.SetRotation(ReadReal(v)); });
    with("xscale", [&](const std::string& v) { o.SetXScale(static_cast<float>(std::atof(v.c_str()) / 100.0)); });
    with("yscale", [&](const std::string& v) { o.SetYScale(static_cast<float>(std::atof(v.c_str()) / 100.0)); });
    with("reversex", [&](const std::string& v) { o.SetReverseX(ReadFlag(v)); });
    with("reversey", [&](const std::string& v) { o.SetReverseY(ReadFlag(v)); });
    with("clip", [&](const std::string& v) {
        TRect<float> clip;
        if (ReadClip(v, clip)) o.SetClip(clip);
    });
    with("layermode", [&](const std::string& v) {
        int mode = LAYER_MODE_NORMAL;
        if (ReadLayerMode(v, mode)) o.SetLayerMode(mode);
    });
    with("negative", [&](const std::string& v) { o.SetNegative(ReadFlag(v)); });
    with("grayscale", [&](const std::string& v) { o.SetGrayscale(ReadFlag(v)); });
    with("colormultiply", [&](const std::string& v) { o.SetColorMultiply(static_cast<int>(ParseHexAttribute(v))); });
    with("visible", [&](const std::string& v) { o.SetVisible(ReadFlag(v)); });
}

} // namespace velisto

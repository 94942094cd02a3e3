// The UI control tags [slider] and [uidel]: slider controls bound to script variables, drawn above the layers.
#include "script/velisto.h"

#include <memory>
#include <string>

#include "display/ui_slider.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

constexpr const char* kSliderRefused = "パラメータが不足しているか、間違っています。";

} // namespace

void CVelisto::TagSlider(CScriptBlock& block, bool)
{
    auto slider = std::make_shared<CUISlider>(m_stage->GetRenderer(), m_stage->GetImageLoaders());
    CUISlider::TProperties properties;
    properties["x"] = static_cast<float>(tags::ReadReal(block, "x"));
    properties["y"] = static_cast<float>(tags::ReadReal(block, "y"));
    // Which of the two is present chooses the orientation.
    if (block.HasParameter("width")) properties["width"] = tags::ReadInt(block, "width");
    if (block.HasParameter("height")) properties["height"] = tags::ReadInt(block, "height");
    properties["background_path"] = block.GetParameter("background_path");
    properties["controller_path"] = block.GetParameter("controller_path");
    properties["var_min"] = static_cast<int>(tags::ReadInt(block, "var_min"));
    properties["var_max"] = static_cast<int>(tags::ReadInt(block, "var_max"));
    const std::string variable = block.GetParameter("var_name");
    properties["var_now"] = static_cast<int>(m_variables->GetInt(variable));
    // The store of the moment: a restart replaces it, and the stage drops its controls then too.
    properties["onslide"] = CUISlider::TSlideHandler(
        m_lifetime.Guard([this, variable](int value) { m_variables->SetInt(variable, value); }));
    if (slider->Setup(properties)) {
        ScriptError(1, block, "%s", kSliderRefused);
        return;
    }
    m_stage->GetUiElements()[block.GetParameter("id")] = std::move(slider);
}

void CVelisto::TagUiDel(CScriptBlock& block, bool) { m_stage->GetUiElements().erase(block.GetParameter("id")); }

} // namespace velisto

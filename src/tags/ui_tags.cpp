// [slider], [uidel], [ime]: controls bound to script variables, drawn above the layers, and the entry of text.
#include "tags/ui_tags.h"

#include <cmath>

#include "core/velisto_variables.h"
#include "display/ui_slider.h"
#include "framework/lifetime_token.h"
#include "framework/text_field.h"
#include "framework/touch.h"
#include "platform/native_window.h"
#include "stage/stage.h"
#include "tags/tag_args.h"
#include "text/font_renderer.h"
#include "text/ime.h"
#include "text/linkable_text_layer.h"
#include "text/system_font.h"
#include "text/text_field_view.h"

namespace velisto {

namespace {

// The three messages ScriptError reports at level 1: a slider whose Setup refuses its properties,
// a text field with an empty rectangle, and an [ime] with no current message layer.
constexpr const char* kSliderRefused = "パラメータが不足しているか、間違っています。";
constexpr const char* kTextFieldRefused = "テキストフィールドを開けません。";
constexpr const char* kImeRefused = "メッセージレイヤーがないため文字入力を開始できません。";

// Maps a game coordinate to window pixels: scaled, shifted by the offset, then truncated toward
// zero. For example, value 100 at scale 1.5 with offset 20.4 gives 170.4, so 170, and -3.7 becomes
// -3, not -4. Sizes pass offset 0.
int TextFieldWindowCoordinate(int value, float scale, float offset)
{
    return static_cast<int>(std::trunc(static_cast<float>(value) * scale + offset));
}

} // namespace

CUiTags::CUiTags(CTagContext& context, CVelistoTouch& touch) : m_context(context), m_touch(touch) {}

CUiTags::~CUiTags() = default;

void CUiTags::Register(CTagTable& table)
{
    // Each tag name is bound to a member handler, and the table calls it with the block and the
    // replay flag. None of the three handlers reads the flag.
    table.Add("slider", *this, &CUiTags::TagSlider);
    table.Add("uidel", *this, &CUiTags::TagUiDel);
    table.Add("ime", *this, &CUiTags::TagIme);
}

// A fresh slider is built on each call and goes into the stage's controls only once Setup accepts
// it. A refused one therefore leaves any earlier control under the same id in place.
void CUiTags::TagSlider(CScriptBlock& block, bool)
{
    CStage& stage = m_context.GetStage();
    auto slider = std::make_shared<CUISlider>(stage.GetRenderer(), stage.GetImageLoaders());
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
    // The slider starts at the variable's current value, read as an integer, within var_min to
    // var_max.
    properties["var_now"] = static_cast<int>(m_context.GetVariables().GetInt(variable));
    // The store of the moment: a restart replaces it, and the stage drops its controls then too.
    properties["onslide"] = CUISlider::TSlideHandler(m_context.GetLifetime().Guard(
        [this, variable](int value) { m_context.GetVariables().SetInt(variable, value); }));
    // Setup returns true when it refuses the properties. The new slider is then dropped and
    // nothing on the stage changes.
    if (slider->Setup(properties)) {
        m_context.ScriptError(1, block, "%s", kSliderRefused);
        return;
    }
    // A second [slider] with the same id replaces the map's entry, so the earlier control is no
    // longer held there.
    stage.GetUiElements()[block.GetParameter("id")] = std::move(slider);
}

void CUiTags::TagUiDel(CScriptBlock& block, bool)
{
    // Erasing an id the map does not hold does nothing, so [uidel] on a missing control is silent.
    m_context.GetStage().GetUiElements().erase(block.GetParameter("id"));
}

void CUiTags::TagIme(CScriptBlock& block, bool)
{
    const std::string variable = block.GetParameter("varname");
    const std::string text = m_context.ScriptTextToUtf8(block.GetParameter("default"));
    const CLifetimeToken& lifetime = m_context.GetLifetime();
    const auto onChange =
        lifetime.Guard([this, variable](const std::string& utf8) { SetTextVariable(variable, utf8); });
    const auto onEnd = lifetime.Guard([this] { OnTextFieldClosed(); });
    CStage& stage = m_context.GetStage();
    // Any other type, a missing one included, takes the message-layer branch.
    if (block.GetParameter("type") == "field") {
        m_textFieldRect = TRect<int>(tags::ReadInt(block, "left"), tags::ReadInt(block, "top"),
                                     tags::ReadInt(block, "width"), tags::ReadInt(block, "height"));
        // The earlier field is detached and its overlay removed before the new rectangle is
        // checked, so a refused [ime] still closes the previous field.
        if (m_textField) m_textField->Detach();
        m_textField.reset();
        stage.SetTextFieldOverlay(nullptr);
        // A field nobody can see or type into would leave the script waiting for ever.
        if (m_textFieldRect.GetWidth() <= 0 || m_textFieldRect.GetHeight() <= 0) {
            m_context.ScriptError(1, block, "%s", kTextFieldRefused);
            return;
        }
        auto field = std::make_shared<CTextField>();
        // Stored before PlaceTextField, which reads m_textField and m_textFieldRect to create the
        // field at its window position.
        m_textField = field;
        PlaceTextField();
        // A default text makes a second Create at the position PlaceTextField just gave, this time
        // with the text. Without a default, the field keeps the empty text PlaceTextField passed.
        if (!text.empty())
            (void)field->Create(field->GetX(), field->GetY(), field->GetWidth(), field->GetHeight(), text);
        field->SetOnChange(onChange);
        field->SetOnEnter(onEnd);
        std::vector<std::shared_ptr<CFont>> fonts{std::make_shared<CSystemFont>()};
        auto view = std::make_shared<CTextFieldView>(
            field, std::make_shared<CFontRenderer>(std::move(fonts), stage.GetRenderer()), stage.GetRenderer());
        // The view takes the game rectangle, while the field itself was placed in window pixels.
        view->SetGameRect(m_textFieldRect.GetLeft(), m_textFieldRect.GetTop(), m_textFieldRect.GetWidth(),
                          m_textFieldRect.GetHeight());
        stage.SetTextFieldOverlay(std::move(view));
    } else {
        std::shared_ptr<CLinkableTextLayer> layer = stage.GetCurrentMessageLayer();
        // The earlier entry is deactivated even when this call then fails for lack of a message
        // layer.
        if (m_ime) m_ime->Deactivate();
        m_ime.reset();
        if (!layer) {
            m_context.ScriptError(1, block, "%s", kImeRefused);
            return;
        }
        m_ime = std::make_shared<CIme>();
        (void)m_ime->Activate(layer, text);
        m_ime->SetOnChange(onChange);
        m_ime->SetOnFinish(onEnd);
        // The input method's own windows open over the message layer.
        const CTextProperty& property = layer->GetProperty();
        const float scale = stage.GetScale();
        // The system's input windows are placed over the message layer's rectangle in window
        // pixels. For example, left 100 at scale 2 with X offset 10 gives 210.
        platform::SetTextInputRect(
            TextFieldWindowCoordinate(static_cast<int>(property.left), scale, stage.GetOffsetX()),
            TextFieldWindowCoordinate(static_cast<int>(property.top), scale, stage.GetOffsetY()),
            TextFieldWindowCoordinate(static_cast<int>(property.width), scale, 0.0f),
            TextFieldWindowCoordinate(static_cast<int>(property.height), scale, 0.0f));
    }
    CCaret& caret = m_context.GetCaret();
    // A caret that is loading keeps that state; otherwise the script waits until OnTextFieldClosed
    // ends the mode. Long presses are switched off for the time of the entry.
    if (caret.state != STATUS_LOADING) caret.SetStatus(STATUS_WAIT);
    m_touch.SetLongPressEnabled(0);
}

void CUiTags::PlaceTextField()
{
    // Without an open field there is nothing to place. Create receives an empty text here; TagIme
    // passes the default text in its own second call.
    if (!m_textField) return;
    const CStage& stage = m_context.GetStage();
    const float scale = stage.GetScale();
    (void)m_textField->Create(TextFieldWindowCoordinate(m_textFieldRect.GetLeft(), scale, stage.GetOffsetX()),
                              TextFieldWindowCoordinate(m_textFieldRect.GetTop(), scale, stage.GetOffsetY()),
                              TextFieldWindowCoordinate(m_textFieldRect.GetWidth(), scale, 0.0f),
                              TextFieldWindowCoordinate(m_textFieldRect.GetHeight(), scale, 0.0f), std::string());
}

void CUiTags::SetTextVariable(const std::string& name, const std::string& utf8)
{
    // Called on each change: the entry reports UTF-8, and the variable stores the text converted
    // to the script's encoding.
    m_context.GetVariables().SetText(name, m_context.Utf8ToScriptText(utf8));
}

void CUiTags::OnTextFieldClosed()
{
    // Out of sight and input at once; the objects themselves go at the next frame, outside their callbacks,
    // and only these two: an entry opened meanwhile stays.
    std::shared_ptr<CIme> ime = std::move(m_ime);
    std::shared_ptr<CTextField> field = std::move(m_textField);
    if (ime) ime->Deactivate();
    if (field) field->Detach();
    // Cleared whichever kind of entry closed, since only the field branch of TagIme sets an
    // overlay.
    m_context.GetStage().SetTextFieldOverlay(nullptr);
    if (ime) m_closed.push_back(std::move(ime));
    if (field) m_closed.push_back(std::move(field));
    // A debug fast-forward may have ended the wait already; the script is not sent back to it.
    if (m_context.GetCaret().state == STATUS_WAIT) m_context.LeaveMode();
}

void CUiTags::ReleaseClosedEntries()
{
    // An entry closed while these go waits for the next frame.
    std::vector<std::shared_ptr<void>> closed;
    // The local takes the whole list and destroys it on return, so m_closed is already empty while
    // those entries are being destroyed.
    closed.swap(m_closed);
}

void CUiTags::Restart()
{
    // Both entries are closed directly, and OnTextFieldClosed is not called, so the caret state
    // and the mode are left untouched here.
    m_closed.clear();
    if (m_ime) m_ime->Deactivate();
    if (m_textField) m_textField->Detach();
    m_ime.reset();
    m_textField.reset();
    m_context.GetStage().SetTextFieldOverlay(nullptr);
}

} // namespace velisto

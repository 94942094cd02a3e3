// The click-wait glyph: shown when a click wait begins, in place or homed after the last character.
#include "script/velisto.h"

namespace velisto {

namespace {

constexpr const char* kPageEndTag = "rp";

// True when the set or anything below it, on either children page, shows the object.
bool Wraps(CLayerSet& set, const IDisplayObject* object)
{
    if (set.GetWorkPage().get() == object) return true;
    for (const auto* children : {&set.GetDisplayedChildren(), &set.GetWorkChildren()}) {
        for (const auto& child : *children) {
            if (Wraps(*child.second, object)) return true;
        }
    }
    return false;
}

} // namespace

void CVelisto::ShowClickGlyph()
{
    if (!m_glyphs.shown.empty()) return;
    const CGlyphInfo& info = m_glyphs.settings[m_text.messageLayer];
    const ScriptBlockList* blocks = FindScenario(m_flow.caret.file);
    const std::int32_t index = m_flow.caret.index;
    const bool pageEnd = blocks && index >= 0 && static_cast<std::size_t>(index) < blocks->size() &&
        (*blocks)[static_cast<std::size_t>(index)]->GetName() == kPageEndTag;
    // Before a page end only the page glyph may show: the line glyph never stands in for it.
    const bool enabled = pageEnd ? info.pageGlyphSet : info.lineGlyphSet;
    const std::string& name = pageEnd ? info.pageGlyphLayer : info.lineGlyphLayer;
    const TPoint<int>& offset = pageEnd ? info.pageGlyphOffset : info.lineGlyphOffset;
    if (!enabled || name.empty()) return;
    m_glyphs.shown = name;

    const std::shared_ptr<CVelistoLayer>& root = m_stage->GetRoot();
    std::shared_ptr<CLayerSet> glyph = root->FindByPath(name);
    if (!glyph) return;
    const auto& text = m_stage->GetCurrentMessageLayer();
    // A glyph that holds the message text would end up inside itself once homed, and drawing would never end.
    const bool holdsText = info.homing && text && Wraps(*glyph, text.get());
    if (holdsText) Log(1, "%s: the click-wait glyph holds the message layer; it is shown in place", name.c_str());
    if (!info.homing || !text || holdsText) {
        glyph->SetVisible(true);
        return;
    }
    glyph->SetX(static_cast<float>(offset.GetX()));
    glyph->SetY(static_cast<float>(offset.GetY()));
    glyph->SetVisible(true);
    m_glyphHomeLayer->SetByPath(std::string(), glyph);
    m_glyphHomeLayer->CommitWorkPage();
    // The home layer stays with the layer it was last given; any other message layer must let it go,
    // or the glyph would follow two texts at once.
    for (const auto& entry : m_stage->GetMessageLayers()) {
        if (entry.second.layer != text) entry.second.layer->AttachGlyph(nullptr);
    }
    text->AttachGlyph(m_glyphHomeLayer);
    root->SetByPath(name, nullptr);
    root->CommitWorkPage();
}

void CVelisto::HideClickGlyph()
{
    if (m_glyphs.shown.empty()) return;
    // Where the glyph is decides, not today's homing flag: a setting or message layer changed during the
    // wait would otherwise leave a homed glyph out of the layer tree for good.
    if (std::shared_ptr<CLayerSet> glyph = m_glyphHomeLayer->FindByPath(std::string())) {
        glyph->SetVisible(false);
        m_glyphHomeLayer->SetByPath(std::string(), nullptr);
        m_glyphHomeLayer->CommitWorkPage();
        if (const auto& text = m_stage->GetCurrentMessageLayer()) text->AttachGlyph(m_glyphHomeLayer);
        m_stage->GetRoot()->SetByPath(m_glyphs.shown, glyph);
    } else if (std::shared_ptr<CLayerSet> layer = m_stage->GetRoot()->FindByPath(m_glyphs.shown)) {
        layer->SetVisible(false);
    }
    m_glyphs.shown.clear();
}

} // namespace velisto

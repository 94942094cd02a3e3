// The click-wait glyph and its settings: shown when a click wait begins, in place or homed after the text.
#include "tags/message_tags.h"

#include "display/velisto_layer.h"
#include "stage/stage.h"
#include "text/linkable_text_layer.h"

namespace velisto {

namespace {

enum : std::uint32_t {
    GLYPH_HOMING = 1,
    GLYPH_LINE_SET = 2,
    GLYPH_PAGE_SET = 3,
    GLYPH_LINE_LAYER = 4,
    GLYPH_PAGE_LAYER = 5,
    GLYPH_LINE_X = 6,
    GLYPH_LINE_Y = 7,
    GLYPH_PAGE_X = 8,
    GLYPH_PAGE_Y = 9,
};

// Absent keys leave the point's coordinates as they were.
void ReadPoint(CSerializer& archive, TPoint<int>& point, std::uint32_t xKey, std::uint32_t yKey)
{
    std::int32_t x = point.GetX();
    std::int32_t y = point.GetY();
    archive.ReadValue32(x, xKey);
    archive.ReadValue32(y, yKey);
    point.SetX(x);
    point.SetY(y);
}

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

void CGlyphInfo::Save(CSerializer& archive) const
{
    archive.WriteBool(homing, GLYPH_HOMING);
    archive.WriteBool(lineGlyphSet, GLYPH_LINE_SET);
    archive.WriteBool(pageGlyphSet, GLYPH_PAGE_SET);
    archive.WriteString(lineGlyphLayer, GLYPH_LINE_LAYER);
    archive.WriteString(pageGlyphLayer, GLYPH_PAGE_LAYER);
    archive.WriteValue32(static_cast<std::int32_t>(lineGlyphOffset.GetX()), GLYPH_LINE_X);
    archive.WriteValue32(static_cast<std::int32_t>(lineGlyphOffset.GetY()), GLYPH_LINE_Y);
    archive.WriteValue32(static_cast<std::int32_t>(pageGlyphOffset.GetX()), GLYPH_PAGE_X);
    archive.WriteValue32(static_cast<std::int32_t>(pageGlyphOffset.GetY()), GLYPH_PAGE_Y);
}

void CGlyphInfo::Load(CSerializer& archive)
{
    archive.ReadBool(homing, GLYPH_HOMING);
    archive.ReadBool(lineGlyphSet, GLYPH_LINE_SET);
    archive.ReadBool(pageGlyphSet, GLYPH_PAGE_SET);
    archive.ReadString(lineGlyphLayer, GLYPH_LINE_LAYER);
    archive.ReadString(pageGlyphLayer, GLYPH_PAGE_LAYER);
    ReadPoint(archive, lineGlyphOffset, GLYPH_LINE_X, GLYPH_LINE_Y);
    ReadPoint(archive, pageGlyphOffset, GLYPH_PAGE_X, GLYPH_PAGE_Y);
}

void CMessageTags::ShowClickGlyph(bool pageEnd)
{
    if (!m_glyphs.shown.empty()) return;
    const CGlyphInfo& info = m_glyphs.settings[m_text.messageLayer];
    // Before a page end only the page glyph may show: the line glyph never stands in for it.
    const bool enabled = pageEnd ? info.pageGlyphSet : info.lineGlyphSet;
    const std::string& name = pageEnd ? info.pageGlyphLayer : info.lineGlyphLayer;
    const TPoint<int>& offset = pageEnd ? info.pageGlyphOffset : info.lineGlyphOffset;
    if (!enabled || name.empty()) return;
    m_glyphs.shown = name;

    const std::shared_ptr<CVelistoLayer>& root = m_context.GetStage().GetRoot();
    std::shared_ptr<CLayerSet> glyph = root->FindByPath(name);
    if (!glyph) return;
    const auto& text = m_context.GetStage().GetCurrentMessageLayer();
    // A glyph that holds the message text would end up inside itself once homed, and drawing would never end.
    const bool holdsText = info.homing && text && Wraps(*glyph, text.get());
    if (holdsText)
        m_context.Log(1, "%s: the click-wait glyph holds the message layer; it is shown in place", name.c_str());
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
    for (const auto& entry : m_context.GetStage().GetMessageLayers()) {
        if (entry.second.layer != text) entry.second.layer->AttachGlyph(nullptr);
    }
    text->AttachGlyph(m_glyphHomeLayer);
    root->SetByPath(name, nullptr);
    root->CommitWorkPage();
}

void CMessageTags::HideClickGlyph()
{
    if (m_glyphs.shown.empty()) return;
    // Where the glyph is decides, not today's homing flag: a setting or message layer changed during the
    // wait would otherwise leave a homed glyph out of the layer tree for good.
    if (std::shared_ptr<CLayerSet> glyph = m_glyphHomeLayer->FindByPath(std::string())) {
        glyph->SetVisible(false);
        m_glyphHomeLayer->SetByPath(std::string(), nullptr);
        m_glyphHomeLayer->CommitWorkPage();
        if (const auto& text = m_context.GetStage().GetCurrentMessageLayer()) text->AttachGlyph(m_glyphHomeLayer);
        m_context.GetStage().GetRoot()->SetByPath(m_glyphs.shown, glyph);
    } else if (std::shared_ptr<CLayerSet> layer = m_context.GetStage().GetRoot()->FindByPath(m_glyphs.shown)) {
        layer->SetVisible(false);
    }
    m_glyphs.shown.clear();
}

} // namespace velisto

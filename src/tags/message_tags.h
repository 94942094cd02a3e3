// The message text and its layers: the current message layer, fonts, ruby, line rules, the effect lists
// layers show and clear their text with, links, and the click-wait glyph.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/slot_key.h"
#include "core/tag_context.h"
#include "core/tag_table.h"
#include "framework/geometry.h"
#include "framework/serializer.h"
#include "text/font_property.h"
#include "text/text_layer.h"

namespace velisto {

class CBacklogTags;
class CVelistoLayer;

// The click-wait glyph settings of one message layer.
class CGlyphInfo : public ISerializable {
public:
    void Save(CSerializer& archive) const override;
    void Load(CSerializer& archive) override;

    bool homing = false;
    bool lineGlyphSet = false;
    bool pageGlyphSet = false;
    std::string lineGlyphLayer;
    std::string pageGlyphLayer;
    TPoint<int> lineGlyphOffset{0, 0};
    TPoint<int> pageGlyphOffset{0, 0};
};

class CMessageTags : public CTagFamily {
public:
    using EffectList = CTextLayer::TTweenInfoList;
    using FontStack = std::deque<CFontProperty>;

    // The current message layer, fonts and ruby.
    struct CMessageText {
        std::string messageLayer;
        std::deque<std::string> messageLayerStack;
        CFontProperty defaultFont;
        std::map<std::string, FontStack> fontStacks{{"", FontStack(1)}, {"backlog", FontStack(1)}};
        bool rubyCapture = false;
        std::string rubyBase;
        std::string rubyText;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Text({11, 24}, messageLayer);
            visit.Texts({12, 25}, messageLayerStack);
            visit.Object({63, 26}, defaultFont);
        }
    };

    // The effects message layers show and clear their text with, by message layer.
    struct CMessageEffects {
        std::map<std::string, EffectList> in;
        std::map<std::string, EffectList> out;
        std::map<std::string, EffectList> show;
        std::map<std::string, EffectList> hide;
        // What a layer without a list of its own uses.
        EffectList none;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.EffectMap({13, 27}, in);
            visit.EffectMap({14, 28}, out);
            visit.EffectMap({59, 29}, show);
            visit.EffectMap({60, 30}, hide);
        }
    };

    // The click-wait glyphs by message layer and the one shown now.
    struct CGlyphState {
        std::map<std::string, CGlyphInfo> settings;
        std::string shown;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.ObjectMap({18, 39}, settings);
        }
    };

    // Page ends go to the backlog family's pages; a [chgmsg] without an id names its layer with the number
    // random draws.
    CMessageTags(CTagContext& context, CBacklogTags& backlog, std::function<std::int32_t()> random);
    ~CMessageTags() override;
    CMessageTags(const CMessageTags&) = delete;
    CMessageTags& operator=(const CMessageTags&) = delete;

    void Register(CTagTable& table) override;
    // A restart keeps nothing (Start hides the shown glyph first).
    void Restart() override;

    // The slot's members, each visited where the slot's member list names it.
    template <class TVisit>
    void VisitText(TVisit& visit)
    {
        m_text.Visit(visit);
    }
    template <class TVisit>
    void VisitEffects(TVisit& visit)
    {
        m_effects.Visit(visit);
    }
    template <class TVisit>
    void VisitGlyphs(TVisit& visit)
    {
        m_glyphs.Visit(visit);
    }

    // The current message layer's reveal, as [stop], [@] and [wait] start it.
    void ShowTypeIn();
    // The hide and backlog modes take the current message layer away with its hide list and bring it back
    // with its show list.
    void HideMessageLayer();
    void ShowMessageLayer();
    // The click-wait glyph of the current message layer; before a page end only the page glyph may show.
    void ShowClickGlyph(bool pageEnd);
    void HideClickGlyph();
    // A message layer was renamed in the layer tree: its fonts, effect lists and glyph settings follow, and so
    // do the current message layer id and the chgmsg stack.
    void MoveMessageLayer(const std::string& from, const std::string& to);
    // A load replays each layer's records into it: the text goes there, without the stack or the variable.
    void SelectMessageLayer(const std::string& id);
    void RestoreFontStacks(const std::map<std::string, FontStack>& stacks) { m_text.fontStacks = stacks; }
    // For tests that set the glyphs without [glyph].
    void SetGlyph(const std::string& layer, const CGlyphInfo& info) { m_glyphs.settings[layer] = info; }

    const std::string& GetMessageLayerId() const { return m_text.messageLayer; }
    const std::deque<std::string>& GetMessageLayerStack() const { return m_text.messageLayerStack; }
    // Empty for a layer no font was ever given.
    const FontStack& GetFontStack(const std::string& layer) const;
    const CFontProperty& GetDefaultFont() const { return m_text.defaultFont; }
    bool IsRubyCapture() const { return m_text.rubyCapture; }
    const CMessageEffects& GetMessageEffects() const { return m_effects; }
    // The current layer's list among the lists given, or the empty one.
    const EffectList& CurrentList(const std::map<std::string, EffectList>& lists) const;
    const std::map<std::string, CGlyphInfo>& GetGlyphSettings() const { return m_glyphs.settings; }
    const std::shared_ptr<CVelistoLayer>& GetGlyphHomeLayer() const { return m_glyphHomeLayer; }
    const std::string& GetShownGlyph() const { return m_glyphs.shown; }

private:
    // The block joins the current layer's print records, unless it is replayed from them.
    void RecordPrint(const CScriptBlock& block, bool replay);
    // The block runs again on a fresh page: a click wait and a page clear go first.
    void QueueOnNextPage(CScriptBlock block);
    void TagPrint(CScriptBlock& block, bool replay);
    void TagRt(CScriptBlock& block, bool replay);
    void TagRp(CScriptBlock& block, bool replay);
    void TagFontDefault(CScriptBlock& block, bool replay);
    void TagFontInit(CScriptBlock& block, bool replay);
    void TagFont(CScriptBlock& block, bool replay);
    void TagFontEnd(CScriptBlock& block, bool replay);
    void TagRuby(CScriptBlock& block, bool replay);
    void TagRubyEnd(CScriptBlock& block, bool replay);
    void TagProhibit(CScriptBlock& block, bool replay);
    void TagIndent(CScriptBlock& block, bool replay);
    void TagWordParts(CScriptBlock& block, bool replay);
    void TagGlyph(CScriptBlock& block, bool replay);
    void TagChgMsg(CScriptBlock& block, bool replay);
    void TagChgMsgEnd(CScriptBlock& block, bool replay);
    void TagSceTween(CScriptBlock& block, bool replay);
    void TagSceIn(CScriptBlock& block, bool replay);
    void TagSceOut(CScriptBlock& block, bool replay);
    void TagLink(CScriptBlock& block, bool replay);
    void TagLinkEnd(CScriptBlock& block, bool replay);
    void TagLinkEnable(CScriptBlock& block, bool replay);
    void TagLinkDisable(CScriptBlock& block, bool replay);
    void TagWriteBacklog(CScriptBlock& block, bool replay);
    // The effect list [scetween] names by its `type`; null for a name that is none.
    EffectList* FindEffectList(const std::string& type);
    // [scein] and [sceout]: the whole page runs the current layer's list from the lists given.
    void ShowWithEffects(const CScriptBlock& block, bool replay, const std::map<std::string, EffectList>& lists);

    CTagContext& m_context;
    CBacklogTags& m_backlog;
    std::function<std::int32_t()> m_random;
    CMessageText m_text;
    CMessageEffects m_effects;
    CGlyphState m_glyphs;
    // Where a homing glyph stands: attached to the current message layer, it follows the last character.
    std::shared_ptr<CVelistoLayer> m_glyphHomeLayer;
};

} // namespace velisto

// Message text tags: printing with page overflow, page ends, the font stack, ruby, line rules and the glyph.
#include <algorithm>
#include <utility>

#include "core/save_data.h"
#include "core/velisto_variables.h"
#include "framework/text_encoding.h"
#include "stage/stage.h"
#include "tags/backlog_tags.h"
#include "tags/message_tags.h"
#include "tags/tag_args.h"
#include "text/backlog.h"

namespace velisto {

namespace {

// Warning formats for Print and AddUnit results; the %s takes the text that was not placed.
constexpr const char* kTooWide = "このシナリオブロックは単体で一行に収まらないため無視されます。(%s)";
constexpr const char* kOverflow = "メッセージレイヤーがあふれました。(%s)";
constexpr const char* kNoFontPair = "対になるfontタグが見つかりません。";
constexpr const char* kNestedRuby = "rubyタグは二重にできません。";
constexpr const char* kNoRubyPair = "対になるrubyタグが見つかりません。";

// The characters of a list, each as the text of its bytes; a character cut off at the end stops there.
std::vector<std::string> SplitChars(const std::string& text, int encoding)
{
    std::vector<std::string> chars;
    // trail starts at 0, so a byte for which IsLeadByte leaves it unchanged is taken alone;
    // otherwise the character takes trail following bytes as well.
    for (std::size_t at = 0; at < text.size();) {
        int trail = 0;
        IsLeadByte(static_cast<unsigned char>(text[at]), encoding, &trail);
        const std::size_t length = std::min(text.size() - at, static_cast<std::size_t>(trail) + 1);
        chars.push_back(text.substr(at, length));
        at += length;
    }
    return chars;
}

CTextLayer::TTextSet CharSet(const std::string& text, int encoding)
{
    const std::vector<std::string> chars = SplitChars(text, encoding);
    return CTextLayer::TTextSet(chars.begin(), chars.end());
}

// An empty page that cannot take the text never will: queuing a page end and the rest again would loop.
bool IsPageEmpty(const CTextLayer& layer)
{
    const auto& lines = layer.GetLines();
    // True also for a layer with no lines at all, since all_of over an empty range holds.
    return std::all_of(lines.begin(), lines.end(), [](const auto& line) { return line->GetBlocks().empty(); });
}

} // namespace

void CMessageTags::RecordPrint(const CScriptBlock& block, bool replay)
{
    // The record goes under the current message layer's name, so a load replays it into that
    // layer.
    if (!replay) m_context.GetSaveData().AppendPrintRecord(m_text.messageLayer, block);
}

void CMessageTags::QueueOnNextPage(CScriptBlock block)
{
    // Appended in this order so the queued "@" and "rp" end the page before the carried block
    // runs.
    std::deque<CScriptBlock>& pending = m_context.GetCaret().pendingBlocks;
    pending.emplace_back("@");
    pending.emplace_back("rp");
    pending.push_back(std::move(block));
}

void CMessageTags::TagPrint(CScriptBlock& block, bool replay)
{
    const std::string data = block.GetParameter("data");
    // While a ruby is open, text only grows its base and nothing is placed; the record lets a
    // replay rebuild the same capture.
    if (m_text.rubyCapture) {
        m_text.rubyBase += data;
        return RecordPrint(block, replay);
    }
    const auto& layer = m_context.GetStage().GetCurrentMessageLayer();
    // Fast-forward or no message layer: nothing is placed, but the block is still recorded so the
    // state at the target can be rebuilt.
    if (tags::IsFastForwarding(m_context.GetDebugSkipTarget()) || !layer) return RecordPrint(block, replay);

    // Taken before Print, which may fill the page and make it non-empty.
    const bool wasEmpty = IsPageEmpty(*layer);
    std::size_t stop = 0;
    const int result = layer->Print(data, &stop);
    // Clamped so substr cannot throw when the layer reports a stop past the end of data.
    stop = std::min(stop, data.size());
    const std::string rest = data.substr(stop);
    // A block too wide for any line is warned about, not recorded and not queued, so it is
    // dropped.
    if (result == CTextLayer::PRINT_TOO_WIDE) {
        m_context.ScriptError(2, block, kTooWide, rest.c_str());
        return;
    }
    if (result != CTextLayer::PRINT_PAGE_FULL) return RecordPrint(block, replay);

    m_context.ScriptError(2, block, kOverflow, rest.c_str());
    m_context.GetVariables().SetInt("s.overflowed", 1);
    // Nothing fitted on an already empty page: queuing the whole text again would overflow
    // forever, so it is dropped unrecorded.
    if (wasEmpty && stop == 0) return;
    // With data "abcdef" and stop 4, "ef" goes to the next page and only "abcd" is recorded here;
    // the queued "ef" records itself when it prints.
    QueueOnNextPage(CScriptBlock("print", "data", rest));
    RecordPrint(CScriptBlock("print", "data", data.substr(0, stop)), replay);
}

void CMessageTags::TagRt(CScriptBlock& block, bool replay)
{
    if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer())
        layer->NewLine(tags::ReadFlag(block, "omitblankline", false));
    RecordPrint(block, replay);
}

void CMessageTags::TagRp(CScriptBlock& block, bool replay)
{
    const auto& layer = m_context.GetStage().GetCurrentMessageLayer();
    // Save records and the backlog change only outside replay; a replay still clears the layer
    // below.
    if (!replay) {
        // The block's backlog attribute overrides, for this page only, whether the backlog is
        // being written.
        const bool write = tags::ReadFlag(block, "backlog", m_backlog.IsBacklogWriting());
        const FontStack& stack = m_text.fontStacks[m_text.messageLayer];
        auto& fontRecords = m_context.GetSaveData().GetFontStackRecords();
        auto found = fontRecords.find(m_text.messageLayer);
        // A layer never ended a page nor was chosen: its page began with the stack's base font.
        FontStack pageFonts = found != fontRecords.end() ? found->second
            : stack.empty()                              ? FontStack()
                                                         : FontStack(1, stack.front());
        // The page's records are taken from the save data before the layer is cleared, with the
        // stack current at the page end.
        CSaveData::TBlockList page = m_context.GetSaveData().EndPage(m_text.messageLayer, stack);
        if (write) {
            m_backlog.GetPages().AddPage(pageFonts, page, m_backlog.GetBacklogSettings().includeFont,
                                         m_context.GetVariables().GetText("s.backlog.annotation"), layer);
        }
    }
    if (!layer) return;
    // While skipping, the page clears at once without the out effects' tweens.
    if (m_context.IsSkipping()) {
        layer->Clear();
        return;
    }
    layer->ClearWithTweens(CurrentList(m_effects.out));
}

// Only the stored default changes; the layer and the stack stay as they are until [fontinit].
void CMessageTags::TagFontDefault(CScriptBlock& block, bool) { m_text.defaultFont.Parse(block.GetParameters()); }

void CMessageTags::TagFontInit(CScriptBlock& block, bool replay)
{
    if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer()) ApplyFontToLayer(*layer, m_text.defaultFont);
    // The stack becomes exactly one entry, the default, which [/font] never pops.
    m_text.fontStacks[m_text.messageLayer].assign(1, m_text.defaultFont);
    RecordPrint(block, replay);
}

void CMessageTags::TagFont(CScriptBlock& block, bool replay)
{
    const auto& layer = m_context.GetStage().GetCurrentMessageLayer();
    CFontProperty font;
    // Starting from the layer's current property keeps every attribute the block does not name.
    if (layer) static_cast<CTextProperty&>(font) = layer->GetProperty();
    font.Parse(block.GetParameters());
    if (layer) ApplyFontToLayer(*layer, font);
    FontStack& stack = m_text.fontStacks[m_text.messageLayer];
    // stack="false" replaces the top entry instead of pushing; an empty stack always pushes so it
    // gains a base entry.
    if (stack.empty() || tags::ReadFlag(block, "stack", true))
        stack.push_back(font);
    else
        stack.back() = font;
    RecordPrint(block, replay);
}

void CMessageTags::TagFontEnd(CScriptBlock& block, bool replay)
{
    FontStack& stack = m_text.fontStacks[m_text.messageLayer];
    // The base entry stays, so a [/font] with nothing pushed is only reported at level 3 and
    // changes nothing.
    if (stack.size() <= 1) {
        m_context.ScriptError(3, block, "%s", kNoFontPair);
        return;
    }
    stack.pop_back();
    if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer()) ApplyFontToLayer(*layer, stack.back());
    RecordPrint(block, replay);
}

void CMessageTags::TagRuby(CScriptBlock& block, bool replay)
{
    // An open capture keeps its base and text; the nested block is still recorded.
    if (m_text.rubyCapture) {
        m_context.ScriptError(1, block, "%s", kNestedRuby);
    } else {
        m_text.rubyCapture = true;
        m_text.rubyBase.clear();
        m_text.rubyText = block.GetParameter("text");
    }
    RecordPrint(block, replay);
}

void CMessageTags::TagRubyEnd(CScriptBlock& block, bool replay)
{
    if (!m_text.rubyCapture) {
        m_context.ScriptError(1, block, "%s", kNoRubyPair);
        return;
    }
    const auto& layer = m_context.GetStage().GetCurrentMessageLayer();
    // With no layer the result is 0, so the capture ends and the block is recorded as placed.
    const bool wasEmpty = !layer || IsPageEmpty(*layer);
    const int result = layer ? layer->AddUnit(m_text.rubyBase, m_text.rubyText) : 0;
    if (result == CTextLayer::PRINT_TOO_WIDE) {
        m_context.ScriptError(2, block, kTooWide, m_text.rubyBase.c_str());
        m_text.rubyCapture = false;
        return;
    }
    if (result == CTextLayer::PRINT_PAGE_FULL) {
        m_context.ScriptError(2, block, kOverflow, m_text.rubyBase.c_str());
        m_context.GetVariables().SetInt("s.overflowed", 1);
        // The unit can never fit on an empty page; the capture ends and its base is discarded.
        if (wasEmpty) {
            m_text.rubyCapture = false;
            return;
        }
        // The capture stays on, so the queued copy places the whole unit on the next page.
        QueueOnNextPage(block);
        // Not recorded here; the queued copy records itself once it places the unit.
        return;
    }
    m_text.rubyCapture = false;
    RecordPrint(block, replay);
}

void CMessageTags::TagProhibit(CScriptBlock& block, bool replay)
{
    if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer()) {
        // head and foot are each split into characters by the script encoding before reaching the
        // layer.
        layer->SetProhibit(CharSet(block.GetParameter("head"), m_context.GetScriptEncoding()),
                           CharSet(block.GetParameter("foot"), m_context.GetScriptEncoding()));
    }
    if (replay) return;
    m_context.GetSaveData().AppendPrintRecord(m_text.messageLayer, block);
    // Besides the print record, the latest [prohibit] per layer is kept, replacing any earlier
    // one.
    m_context.GetSaveData().GetPendingProhibitRecords()[m_text.messageLayer] = block;
}

void CMessageTags::TagIndent(CScriptBlock& block, bool replay)
{
    const std::vector<std::string> chars = SplitChars(block.GetParameter("pair"), m_context.GetScriptEncoding());
    CTextLayer::TIndentPairs pairs;
    // Characters pair off in order: "()[]" maps "(" to ")" and "[" to "]", and an odd last
    // character is ignored; a repeated opener keeps its last closer.
    for (std::size_t i = 0; i + 1 < chars.size(); i += 2) pairs[chars[i]] = chars[i + 1];
    const bool nest = tags::ReadFlag(block, "nest", false);
    if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer())
        layer->SetIndent(pairs, tags::ReadInt(block, "range"), nest);
    if (replay) return;
    m_context.GetSaveData().AppendPrintRecord(m_text.messageLayer, block);
    // Like [prohibit], the latest [indent] per layer replaces the earlier one in its pending
    // record.
    m_context.GetSaveData().GetPendingLineSettingRecords()[m_text.messageLayer] = block;
}

// Its own record beside [indent]'s, so a load restores both for the pages before the current one.
void CMessageTags::TagWordParts(CScriptBlock& block, bool replay)
{
    if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer())
        layer->SetWordParts(CharSet(block.GetParameter("parts"), m_context.GetScriptEncoding()));
    if (replay) return;
    m_context.GetSaveData().AppendPrintRecord(m_text.messageLayer, block);
    m_context.GetSaveData().GetPendingWordPartsRecords()[m_text.messageLayer] = block;
}

void CMessageTags::TagGlyph(CScriptBlock& block, bool)
{
    // Glyph settings live per message layer and are not recorded, so nothing is appended for a
    // load.
    CGlyphInfo& info = m_glyphs.settings[m_text.messageLayer];
    const auto hide = [this](const std::string& path) {
        if (auto glyph = m_context.GetStage().GetRoot()->FindByPath(path)) glyph->SetVisible(false);
    };
    // Without layer the line glyph is unset, but its previous layer name and offset stay.
    info.lineGlyphSet = block.HasParameter("layer");
    if (info.lineGlyphSet) {
        info.lineGlyphLayer = block.GetParameter("layer");
        hide(info.lineGlyphLayer);
    }
    if (block.HasParameter("left")) info.lineGlyphOffset.SetX(tags::ReadInt(block, "left"));
    if (block.HasParameter("top")) info.lineGlyphOffset.SetY(tags::ReadInt(block, "top"));
    if (!block.HasParameter("rplayer")) {
        // With no rplayer the page glyph copies the line glyph's set flag, layer and offset.
        info.pageGlyphSet = info.lineGlyphSet;
        info.pageGlyphLayer = info.lineGlyphLayer;
        info.pageGlyphOffset = info.lineGlyphOffset;
    } else {
        info.pageGlyphSet = true;
        info.pageGlyphLayer = block.GetParameter("rplayer");
        // rpleft and rptop change only the page glyph's offset, and only when rplayer is given.
        if (block.HasParameter("rpleft")) info.pageGlyphOffset.SetX(tags::ReadInt(block, "rpleft"));
        if (block.HasParameter("rptop")) info.pageGlyphOffset.SetY(tags::ReadInt(block, "rptop"));
        hide(info.pageGlyphLayer);
    }
    // homing keeps its previous value unless the block names it.
    if (block.HasParameter("homing")) info.homing = tags::ReadFlag(block, "homing", false);
}

} // namespace velisto

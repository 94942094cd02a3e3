// Printing into a text layer: units, blocks and their measures, line breaking, alignment and page layout.
#include "text/text_layer.h"

#include <algorithm>

#include "framework/text_encoding.h"

namespace velisto {

namespace {

// Characters that must not begin a line; a block of exactly one of them is flagged head-forbidden.
// These are the defaults SetProhibit uses when it is given an empty set.
const char* const HEAD_ASCII[] = {"!", "?", "%", ")", "]", "}", ",", ".", ":", ";"};
const char* const HEAD_WIDE[] = {"、", "。", "，", "．", "・", "：", "；", "！",
                                 "？", "」", "』", "）", "｝", "〕", "］", "】"};
// Characters that must not end a line; when a line overflows, such blocks at its end move down
// with the overflowing block.
const char* const END_ASCII[] = {"(", "[", "{"};
const char* const END_WIDE[] = {"「", "『", "（", "｛", "〔", "［", "【"};

// The ASCII entries are always included; the wide entries are added for every encoding except
// EUC-JP.
template <std::size_t A, std::size_t W>
CTextLayer::TTextSet DefaultSet(const char* const (&ascii)[A], const char* const (&wide)[W], int encoding)
{
    CTextLayer::TTextSet set(std::begin(ascii), std::end(ascii));
    if (encoding == ENCODING_EUC_JP) return set;
    // This file is UTF-8; Shift-JIS layers compare against the same characters in their own bytes.
    for (const char* w : wide) set.insert(encoding == ENCODING_UTF8 ? std::string(w) : ConvertUtf8ToSjis(w));
    return set;
}

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Extra height a style needs: 2 for shadow, 4 for outline, 6 for both.
float StyleExtra(std::uint32_t style)
{
    return ((style & CTextProperty::STYLE_SHADOW) ? 2.0f : 0.0f) +
        ((style & CTextProperty::STYLE_OUTLINE) ? 4.0f : 0.0f);
}

// Height of one text line: ruby row, three spacings, base size and style extra. For example,
// rubysize 10, spacetop 2, spacemiddle 1, size 24 and spacebottom 3 with shadow give 42.
float PropertyLineHeight(const CTextProperty& p)
{
    return static_cast<float>(p.rubysize) + p.spacetop + p.spacemiddle + static_cast<float>(p.size) + p.spacebottom +
        StyleExtra(p.style);
}

} // namespace

// ---- line-breaking data ----

void CTextLayer::SetProhibit(const TTextSet& head, const TTextSet& end)
{
    // An empty argument selects the defaults for the current m_encoding. A non-empty one replaces
    // the set whole, with nothing merged in.
    m_headForbidden = head.empty() ? DefaultSet(HEAD_ASCII, HEAD_WIDE, m_encoding) : head;
    m_endForbidden = end.empty() ? DefaultSet(END_ASCII, END_WIDE, m_encoding) : end;
}

void CTextLayer::ResetProhibit() { SetProhibit({}, {}); }

// pairs maps an opening string to its closing string. With range 0 an opener may start an indent
// anywhere; otherwise only while the line holds at most range base characters. nest allows an
// indent inside an open one.
void CTextLayer::SetIndent(const TIndentPairs& pairs, int range, bool nest)
{
    m_indentPairs = pairs;
    m_indentRange = range;
    m_indentNest = nest;
}

// A non-empty set makes Print group runs of these characters into one unit, instead of runs of
// ASCII letters.
void CTextLayer::SetWordParts(const TTextSet& parts) { m_wordParts = parts; }

// Byte length of the character at pos: the lead byte plus the trail count that IsLeadByte reports,
// e.g. 3 for a UTF-8 character with 2 trail bytes. pos must lie inside text.
std::size_t CTextLayer::CharLength(const std::string& text, std::size_t pos) const
{
    int trail = 0;
    IsLeadByte(static_cast<unsigned char>(text[pos]), m_encoding, &trail);
    // A character cut short by the end of the text (or a NUL) ends there.
    std::size_t length = 1;
    while (length <= static_cast<std::size_t>(trail) && pos + length < text.size() && text[pos + length] != '\0')
        ++length;
    return length;
}

// ---- printing ----

int CTextLayer::Print(const std::string& text) { return Print(text, nullptr); }

// Feeds each unit to AddUnit until the end of the text or a NUL. On a negative result it stores
// that unit's start offset in stop, when stop is given, and returns the code.
int CTextLayer::Print(const std::string& text, std::size_t* stop)
{
    std::string unit;
    unit.reserve(MAX_UNIT);
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] != '\0') {
        const std::size_t start = pos;
        const auto first = static_cast<unsigned char>(text[pos]);
        if (m_wordParts.empty()) {
            // A multibyte character is one unit, and a run of ASCII letters up to MAX_UNIT bytes
            // is one unit, so a word stays on one line. Any other byte stands alone: "Hi, you"
            // gives "Hi", ",", " ", "you".
            if (IsLeadByte(first, m_encoding)) {
                pos += CharLength(text, pos);
            } else if (IsAsciiLetter(first)) {
                while (pos < text.size() && pos - start < MAX_UNIT &&
                       IsAsciiLetter(static_cast<unsigned char>(text[pos])))
                    ++pos;
            } else {
                ++pos;
            }
        } else {
            // A first character found in the set pulls the following set members into its unit
            // until one is outside the set or the unit would exceed MAX_UNIT bytes. Any other
            // character is a unit by itself.
            pos += CharLength(text, pos);
            if (m_wordParts.count(text.substr(start, pos - start))) {
                while (pos < text.size() && text[pos] != '\0') {
                    const std::size_t length = CharLength(text, pos);
                    if (pos + length - start > MAX_UNIT || !m_wordParts.count(text.substr(pos, length))) break;
                    pos += length;
                }
            }
        }
        unit.assign(text, start, pos - start);
        const int result = AddUnit(unit, std::string());
        if (result < 0) {
            if (stop) *stop = start;
            return result;
        }
    }
    return static_cast<int>(m_nextChar);
}

// Returns m_nextChar, PRINT_TOO_WIDE or PRINT_PAGE_FULL. A unit that starts with a newline only
// breaks the line; the rest of that unit is not printed.
int CTextLayer::AddUnit(const std::string& unit, const std::string& ruby)
{
    if (!unit.empty() && unit[0] == '\n') {
        NewLine(false);
        return static_cast<int>(m_nextChar);
    }
    // Both failure paths restore this counter, which undoes whatever creating the block did to it.
    const std::uint32_t saved = m_nextChar;
    std::unique_ptr<COneBlock> block = CreateBlock(unit, ruby);
    if (block->m_width > m_property.width) {
        m_nextChar = saved;
        return PRINT_TOO_WIDE;
    }
    const int flags = block->m_flags;
    if (AddBlock(std::move(block))) {
        m_nextChar = saved;
        return PRINT_PAGE_FULL;
    }
    // An opener records the line width after itself as the indent position, so wrapped lines start
    // under the next character; the range check counts the opener too. Without nesting, an indent
    // opens only when none is open.
    if (flags & FLAG_INDENT_OPEN) {
        const bool inRange = m_indentRange == 0 || CurrentLine().m_charCount <= m_indentRange;
        if (inRange && (m_indentClose.empty() || m_indentNest)) {
            m_indentPosition.push_back(m_lines.back()->m_width);
            m_indentClose.push_back(m_indentPairs.at(unit));
        }
    } else if ((flags & FLAG_INDENT_CLOSE) && !m_indentClose.empty()) {
        m_indentClose.pop_back();
        m_indentPosition.pop_back();
    }
    return static_cast<int>(m_nextChar);
}

// A line holding only an indent spacer counts as not empty.
void CTextLayer::NewLine(bool onlyWhenNotEmpty)
{
    if (onlyWhenNotEmpty && CurrentLine().m_blocks.empty()) return;
    m_layoutDone = false;
    // The next block created is exempt from the head and end forbidden checks.
    m_lineStart = true;
    AdvanceLine();
    if (!m_indentPosition.empty()) AppendIndentSpacer();
}

// Finish runs before the height is added, so an empty line still gets its default height and
// m_currentTop moves down by a full line.
void CTextLayer::AdvanceLine()
{
    COneLine& line = CurrentLine();
    line.Finish(m_property);
    m_currentTop += line.m_height;
    ++m_currentLine;
    m_lines.push_back(CreateLine());
}

// The spacer has no characters and is as wide as the innermost indent position, so the text after
// it starts at that x.
void CTextLayer::AppendIndentSpacer()
{
    std::unique_ptr<COneBlock> spacer = CreateBlock(std::string(), std::string());
    spacer->m_width = m_indentPosition.back();
    CurrentLine().AddBlock(std::move(spacer));
}

// ---- blocks ----

CTextLayer::COneBlock::COneBlock(CTextLayer& layer, const std::string& base, const std::string& ruby)
{
    const CProperty& p = layer.m_property;
    m_alphaField = p.entirealpha;
    m_xscaleField = p.entirexscale;
    m_yscaleField = p.entireyscale;
    m_rotationField = p.entirerotate;
    m_style = p.style;

    // Flags apply only to single-character units, and the forbidden flags are skipped right after
    // a line start. The opener test comes before the closer test, so a string that is both opens
    // an indent.
    if (!base.empty() && layer.CharLength(base, 0) == base.size()) {
        if (!layer.m_lineStart) {
            if (layer.m_headForbidden.count(base)) m_flags |= FLAG_HEAD_FORBIDDEN;
            if (layer.m_endForbidden.count(base)) m_flags |= FLAG_END_FORBIDDEN;
        }
        if (layer.m_indentPairs.count(base))
            m_flags |= FLAG_INDENT_OPEN;
        else if (!layer.m_indentClose.empty() && layer.m_indentClose.back() == base)
            m_flags |= FLAG_INDENT_CLOSE;
    }
    // Every block clears the line-start state, spacers included.
    layer.m_lineStart = false;

    // One row of characters in one face; a face that cannot be selected leaves the row empty.
    auto makeRow = [&](const std::string& text, const std::string& face, std::uint8_t size, bool isRuby,
                       std::vector<std::unique_ptr<COneChar>>& row) {
        if (size == 0 || text.empty() || !layer.m_glyphRenderer) return 0.0f;
        CFontRenderer& renderer = *layer.m_glyphRenderer;
        const bool bold = (p.style & CProperty::STYLE_BOLD) != 0;
        const bool italic = (p.style & CProperty::STYLE_ITALIC) != 0;
        const bool underline = (p.style & CProperty::STYLE_UNDERLINE) != 0;
        const bool strike = (p.style & CProperty::STYLE_STRIKEOUT) != 0;
        const std::uint8_t wanted = (bold ? CFontRenderer::FLAG_BOLD : 0) | (italic ? CFontRenderer::FLAG_ITALIC : 0) |
            (underline ? CFontRenderer::FLAG_UNDERLINE : 0) | (strike ? CFontRenderer::FLAG_STRIKEOUT : 0);
        const std::uint8_t current = renderer.GetStyleFlags() & 0x0F;
        // The font is switched only when the face, the size or the low four style bits differ. A
        // true result from SelectFont ends the row with width 0.
        if ((renderer.GetFace() != face || renderer.GetSize() != size || current != wanted) &&
            renderer.SelectFont(face, size, bold, italic, underline, strike))
            return 0.0f;
        renderer.SetShadow((p.style & CProperty::STYLE_SHADOW) != 0);
        renderer.SetOutline((p.style & CProperty::STYLE_OUTLINE) != 0);
        float sum = 0;
        std::string one;
        for (std::size_t pos = 0; pos < text.size() && text[pos] != '\0';) {
            const std::size_t length = layer.CharLength(text, pos);
            one.assign(text, pos, length);
            pos += length;
            row.push_back(layer.CreateChar(renderer.DecodeChar(one.c_str()), isRuby));
            sum += row.back()->m_advance;
        }
        return sum;
    };
    const float baseSum = makeRow(base, p.face, p.size, false, m_base);
    const float rubySum = makeRow(ruby, p.rubyface, p.rubysize, true, m_ruby);

    // Comparison widths drop one kerning, while m_width keeps the full sum. E.g. 2 base characters
    // of advance 24 with kerning 2 and 4 ruby of advance 12 with rubykerning 1: baseWidth 46,
    // rubyWidth 47, m_width 48, base gap 1/3, base x 0.33 and 24.67.
    const float baseWidth = m_base.empty() ? 0.0f : baseSum - p.kerning;
    const float rubyWidth = m_ruby.empty() ? 0.0f : rubySum - p.rubykerning;
    // The narrower row is spread with equal gaps before, between and after its characters.
    auto lay = [](std::vector<std::unique_ptr<COneChar>>& row, float gap) {
        float x = gap;
        for (const auto& c : row) {
            c->m_posX = x;
            x += c->m_advance + gap;
        }
    };
    if (rubyWidth > baseWidth) {
        m_width = rubySum;
        lay(m_ruby, 0.0f);
        lay(m_base, (rubyWidth - baseWidth) / static_cast<float>(m_base.size() + 1));
    } else {
        m_width = baseSum;
        lay(m_base, 0.0f);
        lay(m_ruby, baseWidth > rubyWidth ? (baseWidth - rubyWidth) / static_cast<float>(m_ruby.size() + 1) : 0.0f);
    }

    m_height = PropertyLineHeight(p);
    // Base characters sit below the ruby row and the spacings, moved down by half the style extra.
    // Ruby characters sit at spacetop.
    const float baseY = static_cast<float>(p.rubysize) + p.spacetop + p.spacemiddle +
        ((p.style & CProperty::STYLE_SHADOW) ? 1.0f : 0.0f) + ((p.style & CProperty::STYLE_OUTLINE) ? 2.0f : 0.0f);
    for (const auto& c : m_base) c->m_posY = baseY;
    for (const auto& c : m_ruby) c->m_posY = p.spacetop;
}

float CTextLayer::DefaultLineHeight() const { return PropertyLineHeight(m_property); }

bool CTextLayer::AddBlock(std::unique_ptr<COneBlock> block)
{
    // A block that does not fit is dropped here; its characters were given back by the caller.
    return PlaceBlock(block);
}

void CTextLayer::Replace(std::unique_ptr<COneBlock> block)
{
    // Blocks already on the page are never lost: one that no longer fits stays on the current line.
    if (PlaceBlock(block)) CurrentLine().AddBlock(std::move(block));
}

// True for a line with no blocks, or, while an indent is open, for a line whose only block is a
// character-less spacer.
bool CTextLayer::IsLineStartEmpty(const COneLine& line) const
{
    if (line.m_blocks.empty()) return true;
    const COneBlock& first = *line.m_blocks.front();
    return !m_indentClose.empty() && line.m_blocks.size() == 1 && first.m_base.empty() && first.m_ruby.empty();
}

// Returns true when the page is full, leaving the block with the caller. Handles wrapping, the
// page height, and head-forbidden blocks at a line start.
bool CTextLayer::PlaceBlock(std::unique_ptr<COneBlock>& block)
{
    m_layoutDone = false;
    const CProperty& p = m_property;
    COneLine& line = CurrentLine();

    if (line.m_width + block->m_width > p.width) {
        // Line-end forbidden blocks at the end of the line go down with the new block.
        std::size_t keep = line.m_blocks.size();
        while (keep >= 2 && (line.m_blocks[keep - 1]->m_flags & FLAG_END_FORBIDDEN)) --keep;
        // keep stops before any end-forbidden blocks at the line's end but never drops below 1.
        // E.g. with blocks A, B, "（" and an overflowing block, keep is 2 and "（" moves down.
        if (keep < line.m_blocks.size()) {
            // When the next line cannot take them, they stay where they are and the page is full.
            float remaining = 0;
            // remaining is the height of the shortened line; needed is the height of the new line.
            for (std::size_t i = 0; i < keep; ++i) remaining = std::max(remaining, line.m_blocks[i]->m_height);
            if (remaining == 0) remaining = DefaultLineHeight();
            float needed = block->m_height;
            for (std::size_t i = keep; i < line.m_blocks.size(); ++i)
                needed = std::max(needed, line.m_blocks[i]->m_height);
            if (m_currentTop + remaining + needed > p.height) return true;
        }
        std::vector<std::unique_ptr<COneBlock>> carried;
        while (line.m_blocks.size() > keep) carried.push_back(line.PopBlock());
        std::reverse(carried.begin(), carried.end());
        AdvanceLine();
        // An open indent continues on the new line when the indent plus the block fits. Otherwise
        // only the innermost indent is dropped.
        if (!m_indentPosition.empty()) {
            if (m_indentPosition.back() + block->m_width <= p.width) {
                AppendIndentSpacer();
            } else {
                m_indentPosition.pop_back();
                m_indentClose.pop_back();
            }
        }
        // Carried blocks go back through Replace, so they are never lost. The recursive call then
        // handles any further overflow of the block itself.
        for (auto& c : carried) Replace(std::move(c));
        return PlaceBlock(block);
    }

    if (m_currentTop + block->m_height > p.height) return true;

    if (m_currentLine > 0 && (block->m_flags & FLAG_HEAD_FORBIDDEN) && IsLineStartEmpty(line)) {
        COneLine& prev = *m_lines[static_cast<std::size_t>(m_currentLine - 1)];
        // With hung set, the block is appended to the previous line even past its width, provided
        // that line has content and does not already overflow. During a pull-down, m_pullDown
        // stops pulled blocks from being hung back up.
        if (p.hung && !m_pullDown && prev.m_width != 0 && prev.m_width <= p.width) {
            prev.AddBlock(std::move(block));
            prev.Finish(p);
            return false;
        }
        // The previous line's last block moves down to start this line, so the previous line
        // always keeps at least one block.
        if (prev.m_blocks.size() >= 2) {
            // A pulled block that would not fit below stays where it is, and the page is full.
            if (m_currentTop + prev.m_blocks.back()->m_height > p.height) return true;
            m_pullDown = true;
            Replace(prev.PopBlock());
            prev.Finish(p);
            return PlaceBlock(block);
        }
    }

    m_pullDown = false;
    CurrentLine().AddBlock(std::move(block));
    return false;
}

// ---- lines ----

void CTextLayer::COneLine::AddBlock(std::unique_ptr<COneBlock> block)
{
    // Only base characters count toward m_charCount, which the indent range check reads.
    m_width += block->m_width;
    m_height = std::max(m_height, block->m_height);
    m_charCount += static_cast<int>(block->m_base.size());
    m_blocks.push_back(std::move(block));
}

std::unique_ptr<CTextLayer::COneBlock> CTextLayer::COneLine::PopBlock()
{
    std::unique_ptr<COneBlock> block = std::move(m_blocks.back());
    m_blocks.pop_back();
    m_width -= block->m_width;
    m_charCount -= static_cast<int>(block->m_base.size());
    m_height = 0;
    for (const auto& b : m_blocks) m_height = std::max(m_height, b->m_height);
    return block;
}

void CTextLayer::COneLine::Finish(const CProperty& property)
{
    std::uint32_t align = property.align;
    // Equalize needs at least two blocks to divide the spare width into gaps; with fewer it falls
    // back to left.
    if (align == CProperty::ALIGN_EQUALIZE && m_blocks.size() < 2) align = CProperty::ALIGN_LEFT;
    // Unknown alignments keep the positions the blocks have.
    if (align <= CProperty::ALIGN_EQUALIZE) {
        float x = 0;
        float gap = 0;
        if (align == CProperty::ALIGN_CENTER) x = (property.width - m_width) * 0.5f;
        if (align == CProperty::ALIGN_RIGHT) x = property.width - m_width;
        if (align == CProperty::ALIGN_EQUALIZE)
            gap = (property.width - m_width) / static_cast<float>(m_blocks.size() - 1);
        for (const auto& b : m_blocks) {
            b->m_posX = x;
            x += b->m_width + gap;
        }
    }
    if (m_height == 0) m_height = PropertyLineHeight(property);
    // Blocks are bottom-aligned within the line height.
    for (const auto& b : m_blocks) b->m_posY = m_height - b->m_height;
    if (property.vertical) SetRotation(90.0f);
}

// ---- page ----

void CTextLayer::Layout()
{
    // The result is kept until m_layoutDone is cleared.
    if (m_layoutDone) return;
    CProperty& p = m_property;
    // Earlier lines were finished in AdvanceLine.
    if (!CurrentLine().m_blocks.empty()) CurrentLine().Finish(p);
    float y = 0;
    float widest = 0;
    for (const auto& line : m_lines) {
        line->SetX(p.left);
        line->SetY(p.top + y);
        y += line->m_height;
        widest = std::max(widest, line->m_width);
    }
    // With anchorcenter, the anchor is written into m_property at the middle of the text's extent.
    // E.g. width 400, widest 300, right alignment: x 250.
    if (p.anchorcenter) {
        if (p.align == CProperty::ALIGN_LEFT)
            p.entireanchorx = widest * 0.5f;
        else if (p.align == CProperty::ALIGN_RIGHT)
            p.entireanchorx = p.width - widest * 0.5f;
        else
            p.entireanchorx = p.width * 0.5f;
        p.entireanchory = y * 0.5f;
    }
    for (const auto& line : m_lines) line->Place(p);
    m_layoutDone = true;
}

// First detaches the glyph from every block and line. A null glyph is only detached.
void CTextLayer::AttachGlyph(std::shared_ptr<IDisplayObject> glyph)
{
    for (const auto& line : m_lines) {
        for (const auto& b : line->m_blocks) b->AttachObject(nullptr, false);
        line->AttachObject(nullptr);
    }
    if (!glyph) return;
    COneLine& line = CurrentLine();
    if (line.m_blocks.empty()) {
        line.AttachObject(std::move(glyph));
        return;
    }
    // In hung mode the glyph's width is ignored; otherwise nextRow is set when the line plus the
    // glyph exceeds the width.
    const float width = m_property.hung ? line.m_width : line.m_width + glyph->GetWidth();
    const bool nextRow = width > m_property.width;
    line.m_blocks.back()->AttachObject(std::move(glyph), nextRow);
}

} // namespace velisto

// The text layer tree: construction, characters, cloning, placing, and the process, paint, dirty and bounds walks.
#include "text/text_layer.h"

#include <algorithm>

#include "display/layer_set.h"
#include "framework/text_encoding.h"
#include "framework/tween.h"

namespace velisto {

namespace {

// Characters and blocks keep their laid-out values in fields and hand them to the display object here.
void ApplyPlacement(IDisplayObject& object, float x, float y, float alpha, float xscale, float yscale, float rotation)
{
    // The laid-out fields are the source of truth: every Place call copies them onto the display
    // object, overwriting whatever x, y, alpha, scale or rotation the object held before.
    object.SetX(x);
    object.SetY(y);
    object.SetAlpha(alpha);
    object.SetXScale(xscale);
    object.SetYScale(yscale);
    object.SetRotation(rotation);
}

// Combines the dirty bits of every child with bitwise OR, so any one dirty child marks the whole
// list dirty; an empty list gives 0.
template <typename T>
int DirtyOf(const std::vector<std::unique_ptr<T>>& children)
{
    int bits = 0;
    for (const auto& child : children) bits |= child->GetDirty();
    return bits;
}

// An attached container (the click-wait glyph's home) changes with its children too.
int DirtyOfAttached(const std::shared_ptr<IDisplayObject>& object)
{
    if (!object) return 0;
    int bits = object->GetDirty();
    auto* set = dynamic_cast<CLayerSet*>(object.get());
    // A child change counts only while the container shows its contents, and it is reported as an
    // appearance change of the owner.
    if (set && !HidesContents(*set) && set->HasDirtyChild(false)) bits |= IDisplayObject::DIRTY_APPEARANCE;
    return bits;
}

template <typename T>
void CommitAll(const std::vector<std::unique_ptr<T>>& children)
{
    for (const auto& child : children) child->CommitDirty();
}

// The matrix handed to children: the caller's, with this object's local transform unless already included.
CMatrix2D ChildMatrix(const CDisplayObject& self, const CMatrix2D& m, bool transformApplied)
{
    // Works on a copy so the caller's matrix stays unchanged for the siblings that follow.
    CMatrix2D copy = m;
    if (!transformApplied) self.ComposeLocal(copy);
    return copy;
}

std::shared_ptr<IDisplayObject> CloneAttached(const std::shared_ptr<IDisplayObject>& object)
{
    // The clone copies state, so the new owner gets an attached object in the same place; a null
    // attachment stays null.
    return object ? object->Clone(true) : nullptr;
}

} // namespace

// ---- character ----

CTextLayer::COneChar::COneChar(CTextLayer& layer, std::uint16_t code, bool ruby)
    : m_number(layer.m_nextChar), m_alphaField(layer.m_property.alpha), m_xscaleField(layer.m_property.xscale),
      m_yscaleField(layer.m_property.yscale), m_rotationField(layer.m_property.rotate)
{
    // The property is read before the number is consumed, so the glyph is rendered with the
    // layer's colours and mode at the time of creation.
    const CProperty& property = layer.m_property;
    // The number is taken even when no glyph is made below, so numbers stay consecutive across
    // every character created.
    ++layer.m_nextChar;
    // Without a renderer, or with an empty glyph, the character keeps no glyph and an advance of
    // 0, so it takes no width in layout.
    if (!layer.m_glyphRenderer || !layer.m_graphicsRenderer) return;
    const CFontRenderer::CClippedSurface glyph =
        layer.m_glyphRenderer->RenderGlyph(code, property.color, property.shadowcolor, property.outlinecolor);
    if (glyph.IsEmpty()) return;
    m_glyph = layer.m_graphicsRenderer->CreateLayer();
    if (!m_glyph) return;
    m_glyph->SetSurface(glyph.GetSurface());
    m_glyph->SetClip(glyph.GetRect());
    m_glyph->SetLayerMode(static_cast<int>(property.layermode));
    // Anchoring at half the glyph's size makes scale and rotation effects turn about the
    // character's centre.
    SetAnchorX(m_glyph->GetWidth() * 0.5f);
    SetAnchorY(m_glyph->GetHeight() * 0.5f);
    // Advance is glyph width plus kerning, with ruby kerning for the ruby row; a 24-wide glyph
    // with kerning 2 advances 26.
    m_advance = m_glyph->GetWidth() + (ruby ? property.rubykerning : property.kerning);
}

void CTextLayer::COneChar::CopyCharFrom(const COneChar& other)
{
    CopyState(other);
    m_number = other.m_number;
    m_posX = other.m_posX;
    m_posY = other.m_posY;
    m_advance = other.m_advance;
    m_alphaField = other.m_alphaField;
    m_xscaleField = other.m_xscaleField;
    m_yscaleField = other.m_yscaleField;
    m_rotationField = other.m_rotationField;
    // Each copy owns its own glyph layer, so effects on one never move the other.
    m_glyph = other.m_glyph ? std::dynamic_pointer_cast<ILayer>(other.m_glyph->Clone(true)) : nullptr;
}

std::unique_ptr<CTextLayer::COneChar> CTextLayer::COneChar::CloneChar(bool copyState) const
{
    // Without copyState the result is a blank character: number 0, no glyph, zero advance and unit
    // alpha and scale.
    auto copy = std::make_unique<COneChar>();
    if (copyState) copy->CopyCharFrom(*this);
    return copy;
}

std::shared_ptr<IDisplayObject> CTextLayer::COneChar::Clone(bool copyState) const
{
    // The unique_ptr hands its ownership to the shared_ptr.
    return std::shared_ptr<IDisplayObject>(CloneChar(copyState));
}

void CTextLayer::COneChar::Place()
{
    ApplyPlacement(*this, m_posX, m_posY, m_alphaField, m_xscaleField, m_yscaleField, m_rotationField);
}

int CTextLayer::COneChar::GetDirty() const
{
    // While contents are hidden, the glyph's dirty bits are ignored, so changing a hidden glyph
    // requests no redraw.
    if (HidesContents(*this)) return CDisplayObject::GetDirty();
    return CDisplayObject::GetDirty() | (m_glyph ? m_glyph->GetDirty() : 0);
}

void CTextLayer::COneChar::CommitDirty()
{
    // Both are committed, so the next GetDirty starts from a clean character and a clean glyph.
    CDisplayObject::CommitDirty();
    if (m_glyph) m_glyph->CommitDirty();
}

void CTextLayer::COneChar::ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied)
{
    // The character adds no area of its own; only its glyph counts, under a matrix that already
    // holds the character's transform, so the glyph is told to compose just its own.
    if (m_glyph) m_glyph->ExpandBounds(bounds, ChildMatrix(*this, m, transformApplied), false);
}

void CTextLayer::COneChar::CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied)
{
    if (m_glyph) m_glyph->CollectOutline(list, ChildMatrix(*this, m, transformApplied), false);
}

void CTextLayer::COneChar::OnProcess(const CMatrix2D& world, float alpha, int)
{
    // The character draws nothing itself; all processing and drawing goes to the glyph layer, if
    // any.
    if (m_glyph) m_glyph->Process(world, alpha);
}

void CTextLayer::COneChar::OnDraw(const CMatrix2D& world, float alpha, int)
{
    if (m_glyph) m_glyph->Draw(world, alpha);
}

// ---- block ----

void CTextLayer::COneBlock::CopyBlockFrom(const COneBlock& other)
{
    CopyState(other);
    m_width = other.m_width;
    m_height = other.m_height;
    m_posX = other.m_posX;
    m_posY = other.m_posY;
    m_flags = other.m_flags;
    m_alphaField = other.m_alphaField;
    m_xscaleField = other.m_xscaleField;
    m_yscaleField = other.m_yscaleField;
    m_rotationField = other.m_rotationField;
    m_style = other.m_style;
    // Both rows are deep-copied with their state, so the copies keep the original character
    // numbers and positions.
    for (const auto& c : other.m_base) m_base.push_back(c->CloneChar(true));
    for (const auto& c : other.m_ruby) m_ruby.push_back(c->CloneChar(true));
    m_attached = CloneAttached(other.m_attached);
}

std::unique_ptr<CTextLayer::COneBlock> CTextLayer::COneBlock::CloneBlock(bool copyState) const
{
    auto copy = std::make_unique<COneBlock>();
    if (copyState) copy->CopyBlockFrom(*this);
    return copy;
}

std::shared_ptr<IDisplayObject> CTextLayer::COneBlock::Clone(bool copyState) const
{
    return std::shared_ptr<IDisplayObject>(CloneBlock(copyState));
}

void CTextLayer::COneBlock::Place()
{
    ApplyPlacement(*this, m_posX, m_posY, m_alphaField, m_xscaleField, m_yscaleField, m_rotationField);
    // The block's fields are applied before those of its characters, base row first, then ruby.
    for (const auto& c : m_base) c->Place();
    for (const auto& c : m_ruby) c->Place();
}

void CTextLayer::COneBlock::AttachObject(std::shared_ptr<IDisplayObject> object, bool nextRow)
{
    // Only a different object marks the block dirty; attaching the same pointer again just places
    // it anew.
    if (object != m_attached) AddDirty(DIRTY_APPEARANCE);
    m_attached = std::move(object);
    if (!m_attached) return;
    // A block 48 wide and 30 high puts the object at (48, 0) beside its top, or at (0, 30) under
    // it when nextRow is set.
    m_attached->SetX(nextRow ? 0.0f : m_width);
    m_attached->SetY(nextRow ? m_height : 0.0f);
}

// An empty block reports 0, which cannot be told apart from a first character numbered 0.
std::uint32_t CTextLayer::COneBlock::FirstCharNo() const { return m_base.empty() ? 0 : m_base.front()->m_number; }

std::uint32_t CTextLayer::COneBlock::LastCharNo() const
{
    if (m_base.empty()) return 0;
    // When a ruby row exists its last number is taken, so ruby characters count as numbered after
    // the base row; with no base characters the result is 0 even if ruby exists.
    return m_ruby.empty() ? m_base.back()->m_number : m_ruby.back()->m_number;
}

int CTextLayer::COneBlock::GetDirty() const
{
    if (HidesContents(*this)) return CDisplayObject::GetDirty();
    return CDisplayObject::GetDirty() | DirtyOf(m_base) | DirtyOf(m_ruby) | DirtyOfAttached(m_attached);
}

void CTextLayer::COneBlock::CommitDirty()
{
    CDisplayObject::CommitDirty();
    CommitAll(m_base);
    CommitAll(m_ruby);
    if (m_attached) m_attached->CommitDirty();
}

void CTextLayer::COneBlock::ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied)
{
    const CMatrix2D own = ChildMatrix(*this, m, transformApplied);
    // The block's own area is added with the matrix that already holds its transform, then each
    // character composes its own.
    CDisplayObject::ExpandBounds(bounds, own, true);
    for (const auto& c : m_base) c->ExpandBounds(bounds, own, false);
    for (const auto& c : m_ruby) c->ExpandBounds(bounds, own, false);
}

void CTextLayer::COneBlock::CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied)
{
    const CMatrix2D own = ChildMatrix(*this, m, transformApplied);
    CDisplayObject::CollectOutline(list, own, true);
    for (const auto& c : m_base) c->CollectOutline(list, own, false);
    for (const auto& c : m_ruby) c->CollectOutline(list, own, false);
}

void CTextLayer::COneBlock::OnProcess(const CMatrix2D& world, float alpha, int)
{
    // Ruby comes before base and the attached object comes last, so where they overlap base glyphs
    // lie over ruby and the attachment over both.
    for (const auto& c : m_ruby) c->Process(world, alpha);
    for (const auto& c : m_base) c->Process(world, alpha);
    if (m_attached) m_attached->Process(world, alpha);
}

void CTextLayer::COneBlock::OnDraw(const CMatrix2D& world, float alpha, int)
{
    for (const auto& c : m_ruby) c->Draw(world, alpha);
    for (const auto& c : m_base) c->Draw(world, alpha);
    if (m_attached) m_attached->Draw(world, alpha);
}

// ---- line ----

std::unique_ptr<CTextLayer::COneLine> CTextLayer::COneLine::CloneLine(bool copyState) const
{
    auto copy = std::make_unique<COneLine>();
    // Without copyState the line is blank, with no blocks, size or attachment.
    if (!copyState) return copy;
    copy->CopyState(*this);
    copy->m_width = m_width;
    copy->m_height = m_height;
    copy->m_charCount = m_charCount;
    // Blocks are deep-cloned, and through them every character and glyph layer.
    for (const auto& b : m_blocks) copy->m_blocks.push_back(b->CloneBlock(true));
    copy->m_attached = CloneAttached(m_attached);
    return copy;
}

std::shared_ptr<IDisplayObject> CTextLayer::COneLine::Clone(bool copyState) const
{
    return std::shared_ptr<IDisplayObject>(CloneLine(copyState));
}

void CTextLayer::COneLine::Place(const CProperty& property)
{
    // The anchor points at the text area's top-left, measured from the line's position: with top
    // 10 and the line at y 70, the anchor y is -60.
    SetAnchorX(property.left - GetX());
    SetAnchorY(property.top - GetY());
    // Every block pivots on the one entire anchor, so the page turns and scales as one piece.
    for (const auto& b : m_blocks) {
        b->SetAnchorX(property.entireanchorx - b->m_posX);
        // The line's offset below the top is taken out so all blocks share one pivot; with entire
        // anchor y 100, top 10, line y 70 and block y 0, the anchor is 100 - 60 - 0 = 40.
        b->SetAnchorY(property.entireanchory - (GetY() - property.top) - b->m_posY);
        b->Place();
    }
}

void CTextLayer::COneLine::AttachObject(std::shared_ptr<IDisplayObject> object)
{
    if (object != m_attached) AddDirty(DIRTY_APPEARANCE);
    m_attached = std::move(object);
    if (!m_attached) return;
    // A line attachment always sits at the line's origin, unlike a block's, which follows the
    // block's size.
    m_attached->SetX(0.0f);
    m_attached->SetY(0.0f);
}

int CTextLayer::COneLine::GetDirty() const
{
    if (HidesContents(*this)) return CDisplayObject::GetDirty();
    return CDisplayObject::GetDirty() | DirtyOf(m_blocks) | DirtyOfAttached(m_attached);
}

void CTextLayer::COneLine::CommitDirty()
{
    CDisplayObject::CommitDirty();
    CommitAll(m_blocks);
    if (m_attached) m_attached->CommitDirty();
}

void CTextLayer::COneLine::ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied)
{
    const CMatrix2D own = ChildMatrix(*this, m, transformApplied);
    // A line adds no area of its own, unlike a block; its bounds are the union of its blocks'
    // bounds.
    for (const auto& b : m_blocks) b->ExpandBounds(bounds, own, false);
}

void CTextLayer::COneLine::CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied)
{
    const CMatrix2D own = ChildMatrix(*this, m, transformApplied);
    for (const auto& b : m_blocks) b->CollectOutline(list, own, false);
}

void CTextLayer::COneLine::OnProcess(const CMatrix2D& world, float alpha, int)
{
    for (const auto& b : m_blocks) b->Process(world, alpha);
    // The attachment goes after the blocks, so it is drawn over the line's text.
    if (m_attached) m_attached->Process(world, alpha);
}

void CTextLayer::COneLine::OnDraw(const CMatrix2D& world, float alpha, int)
{
    for (const auto& b : m_blocks) b->Draw(world, alpha);
    if (m_attached) m_attached->Draw(world, alpha);
}

// ---- layer ----

CTextLayer::CTextLayer(std::shared_ptr<CFontRenderer> glyphRenderer,
                       std::shared_ptr<IGraphicsRenderer> graphicsRenderer)
    : m_glyphRenderer(std::move(glyphRenderer)), m_graphicsRenderer(std::move(graphicsRenderer)),
      m_encoding(GetProcessEncoding())
{
    // Only when the process runs in UTF-8 is the default face converted from Shift_JIS; the ruby
    // face is set to the same converted name.
    if (m_encoding == ENCODING_UTF8) {
        m_property.face = ConvertSjisToUtf8(CProperty::DEFAULT_FACE);
        m_property.rubyface = m_property.face;
    }
    // The layer always starts with one line, so CurrentLine is valid from the start with index 0.
    m_lines.push_back(CreateLine());
    // Runs once the encoding is set; SetEncoding calls it again after each change of encoding.
    ResetProhibit();
}

CTextLayer::~CTextLayer()
{
    // No registered tween may outlive the characters it moves.
    FinishShow();
    for (int id : m_clearTweens) FinishTween(id);
}

void CTextLayer::CopyLayerFrom(const CTextLayer& other)
{
    // Renderers are not copied here; Clone passes them to the constructor. The tween id sets are
    // not copied either, so a copy registers no running reveal or clear tweens.
    CopyState(other);
    m_property = other.m_property;
    m_encoding = other.m_encoding;
    m_headForbidden = other.m_headForbidden;
    m_endForbidden = other.m_endForbidden;
    m_indentPairs = other.m_indentPairs;
    m_indentRange = other.m_indentRange;
    m_indentNest = other.m_indentNest;
    m_wordParts = other.m_wordParts;
    m_layoutDone = other.m_layoutDone;
    m_lineStart = other.m_lineStart;
    m_pullDown = other.m_pullDown;
    m_indentClose = other.m_indentClose;
    m_indentPosition = other.m_indentPosition;
    m_currentLine = other.m_currentLine;
    m_currentTop = other.m_currentTop;
    m_nextChar = other.m_nextChar;
    m_shownFrom = other.m_shownFrom;
    // Clearing first replaces the empty line the constructor made with deep clones of the source's
    // lines.
    m_lines.clear();
    for (const auto& line : other.m_lines) m_lines.push_back(line->CloneLine(true));
    // Leaving lines are cloned too, so a copy made during a clear still shows the old page fading
    // out.
    m_leavingLines.clear();
    for (const auto& line : other.m_leavingLines) m_leavingLines.push_back(line->CloneLine(true));
}

std::shared_ptr<IDisplayObject> CTextLayer::Clone(bool copyState) const
{
    // The copy shares the source's glyph and graphics renderers.
    auto copy = std::make_shared<CTextLayer>(m_glyphRenderer, m_graphicsRenderer);
    if (copyState) copy->CopyLayerFrom(*this);
    return copy;
}

float CTextLayer::GetTextWidth() const
{
    float widest = 0;
    for (std::size_t i = 0; i < m_lines.size() && i <= static_cast<std::size_t>(m_currentLine); ++i)
        widest = std::max(widest, m_lines[i]->m_width);
    return widest;
}

// The bottom is measured from the current line's top, so lines past the current one never extend
// it.
float CTextLayer::GetTextBottom() const { return m_currentTop + CurrentLine().m_height; }

void CTextLayer::SetEncoding(int encoding)
{
    m_encoding = encoding;
    // The glyph renderer, when there is one, follows the encoding so new glyphs are decoded the
    // same way as the text.
    if (m_glyphRenderer) m_glyphRenderer->SetEncoding(encoding);
    ResetProhibit();
}

int CTextLayer::GetDirty() const
{
    if (HidesContents(*this)) return CDisplayObject::GetDirty();
    // The old page fading out under a clear is drawn too.
    return CDisplayObject::GetDirty() | DirtyOf(m_lines) | DirtyOf(m_leavingLines);
}

void CTextLayer::CommitDirty()
{
    CDisplayObject::CommitDirty();
    // Leaving lines are committed before the current page, the same order used to process and draw
    // them.
    CommitAll(m_leavingLines);
    CommitAll(m_lines);
}

void CTextLayer::ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied)
{
    // Layout runs lazily before any walk that reads positions; leaving lines do not count towards
    // the bounds.
    if (!m_layoutDone) Layout();
    const CMatrix2D own = ChildMatrix(*this, m, transformApplied);
    for (const auto& line : m_lines) line->ExpandBounds(bounds, own, false);
}

void CTextLayer::CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied)
{
    if (!m_layoutDone) Layout();
    const CMatrix2D own = ChildMatrix(*this, m, transformApplied);
    for (const auto& line : m_lines) line->CollectOutline(list, own, false);
}

void CTextLayer::OnProcess(const CMatrix2D& world, float alpha, int)
{
    if (!m_layoutDone) Layout();
    // Leaving lines are processed before current ones, in the same order they are drawn.
    for (const auto& line : m_leavingLines) line->Process(world, alpha);
    for (const auto& line : m_lines) line->Process(world, alpha);
}

void CTextLayer::OnDraw(const CMatrix2D& world, float alpha, int)
{
    if (!m_layoutDone) Layout();
    // Leaving lines first, so the new page is drawn over the old one.
    for (const auto& line : m_leavingLines) line->Draw(world, alpha);
    for (const auto& line : m_lines) line->Draw(world, alpha);
}

// The factory methods are virtual so that derived layers can supply their own line, block and
// character types.
std::unique_ptr<CTextLayer::COneLine> CTextLayer::CreateLine() { return std::make_unique<COneLine>(); }

std::unique_ptr<CTextLayer::COneBlock> CTextLayer::CreateBlock(const std::string& base, const std::string& ruby)
{
    return std::make_unique<COneBlock>(*this, base, ruby);
}

std::unique_ptr<CTextLayer::COneChar> CTextLayer::CreateChar(std::uint16_t code, bool ruby)
{
    return std::make_unique<COneChar>(*this, code, ruby);
}

} // namespace velisto

// Links of text layers: highlight layers per character, the pulsing hover tween, clicks and their handlers.
#include "text/linkable_text_layer.h"

#include <cmath>

#include "framework/tween.h"

namespace velisto {

// ---- link character ----

CLinkableTextLayer::CLinkableOneChar::CLinkableOneChar(CLinkableTextLayer& layer, std::uint16_t code, bool ruby)
    : COneChar(layer, code, ruby)
{
    const std::shared_ptr<IGraphicsRenderer>& renderer = layer.GetGraphicsRenderer();
    // A character without a glyph takes no space, so it gets no highlight either.
    if (!layer.IsLinkMode() || !renderer || GetAdvance() <= 0) return;
    const CProperty& p = layer.GetProperty();
    // The highlight covers the line's spacing as well as the glyph. For example, size 24 with
    // spacemiddle 2 and spacebottom 4 gives 30 rows, and an advance of 12.3 gives ceil = 13
    // columns.
    const float height =
        ruby ? static_cast<float>(p.rubysize) + p.spacetop : static_cast<float>(p.size) + p.spacemiddle + p.spacebottom;
    std::shared_ptr<ISurface> surface = renderer->CreateSurface();
    // Create answers true on failure; in that case the character keeps no highlight and never
    // becomes clickable.
    if (!surface || height <= 0 ||
        surface->Create(static_cast<int>(std::ceil(GetAdvance())), static_cast<int>(std::ceil(height)),
                        ISurface::PIXEL_BITS_BGRA32, 0))
        return;
    surface->Lock();
    surface->Fill(-1);
    surface->PadEdges();
    m_highlight = renderer->CreateLayer();
    if (!m_highlight) return;
    m_highlight->SetSurface(surface);
    // The highlight is shifted up by the spacing that was added to its height, so it lines up with
    // the top of the row.
    m_highlight->SetY(ruby ? -p.spacetop : -p.spacemiddle);
    // The highlight starts invisible; only the hover tween raises its alpha, up to 0.5.
    m_highlight->SetAlpha(0.0f);
    m_highlight->SetLayerMode(1);
    EnableLink();
}

CLinkableTextLayer::CLinkableOneChar::~CLinkableOneChar()
{
    // The tween's setter holds a raw pointer to the highlight, so the tween is stopped before the
    // highlight can be released.
    StopHoverTween();
    // The highlight's handlers point at this character.
    if (m_highlight) {
        for (int type : {ILayer::EVENT_CLICK, ILayer::EVENT_ROLLOVER, ILayer::EVENT_ROLLOUT})
            m_highlight->SetEventHandler(type, ILayer::THandler());
    }
}

std::unique_ptr<CTextLayer::COneChar> CLinkableTextLayer::CLinkableOneChar::CloneChar(bool copyState) const
{
    // Without copyState the copy is a blank character.
    auto copy = std::make_unique<CLinkableOneChar>();
    if (!copyState) return copy;
    // The copy shows the text but never reacts: no highlight, no hover tween.
    copy->CopyCharFrom(*this);
    copy->m_clicked = m_clicked;
    copy->m_hover = m_hover;
    return copy;
}

int CLinkableTextLayer::CLinkableOneChar::GetDirty() const
{
    // While the contents are hidden, changes to the highlight do not mark the character dirty.
    if (HidesContents(*this)) return COneChar::GetDirty();
    return COneChar::GetDirty() | (m_highlight ? m_highlight->GetDirty() : 0);
}

void CLinkableTextLayer::CLinkableOneChar::CommitDirty()
{
    COneChar::CommitDirty();
    if (m_highlight) m_highlight->CommitDirty();
}

void CLinkableTextLayer::CLinkableOneChar::OnProcess(const CMatrix2D& world, float alpha, int dirtyBits)
{
    COneChar::OnProcess(world, alpha, dirtyBits);
    if (m_highlight) m_highlight->Process(world, alpha);
}

void CLinkableTextLayer::CLinkableOneChar::OnDraw(const CMatrix2D& world, float alpha, int dirtyBits)
{
    COneChar::OnDraw(world, alpha, dirtyBits);
    if (m_highlight) m_highlight->Draw(world, alpha);
}

void CLinkableTextLayer::CLinkableOneChar::EnableLink()
{
    if (!m_highlight) return;
    // The handlers only set flags; COneLink::Update reads them during the layer's OnProcess.
    m_highlight->SetEventHandler(ILayer::EVENT_CLICK, [this] { SetClicked(); });
    m_highlight->SetEventHandler(ILayer::EVENT_ROLLOVER, [this] { SetHover(); });
    m_highlight->SetEventHandler(ILayer::EVENT_ROLLOUT, [this] { ClearHover(); });
}

void CLinkableTextLayer::CLinkableOneChar::DisableLink()
{
    // Flags are cleared and the tween stopped first, so a disabled link neither fires nor pulses;
    // EnableLink can reinstall the handlers later because the highlight is kept.
    m_clicked = false;
    m_hover = false;
    StopHoverTween();
    if (!m_highlight) return;
    m_highlight->SetAlpha(0.0f);
    for (int type : {ILayer::EVENT_CLICK, ILayer::EVENT_ROLLOVER, ILayer::EVENT_ROLLOUT})
        m_highlight->SetEventHandler(type, ILayer::THandler());
}

void CLinkableTextLayer::CLinkableOneChar::StopHoverTween()
{
    if (ITween* tween = FindTween(m_hoverTween)) tween->Stop();
    // The id is reset so a later lookup cannot reach the stopped tween.
    m_hoverTween = 0;
}

void CLinkableTextLayer::CLinkableOneChar::HoverTweenStart()
{
    StopHoverTween();
    if (!m_highlight) return;
    ILayer* highlight = m_highlight.get();
    // The character stops this tween before it lets go of the highlight.
    auto tween = std::make_unique<TTween<float>>([highlight](float v) { highlight->SetAlpha(v); }, 0.0f, 0.5f, 500, 0);
    tween->SetEase(0);
    tween->SetYoyo(-1);
    m_hoverTween = RegisterTween(std::move(tween));
}

void CLinkableTextLayer::CLinkableOneChar::HoverTweenReverse()
{
    // Nothing happens when no tween was started or it is no longer registered.
    auto* tween = dynamic_cast<TTween<float>*>(FindTween(m_hoverTween));
    if (!tween) return;
    // Going up it still turns once and comes back; going down it ends at 0.
    tween->SetYoyo(tween->IsReversed() ? 0 : 1);
}

// ---- link ----

bool CLinkableTextLayer::COneLink::Update()
{
    // Click and hover are combined over all characters of the link, so hovering any one of them
    // pulses the whole link. Click flags are cleared on every pass, so each click is counted once.
    // A click returns before any hover change.
    bool clicked = false;
    bool hoveredNow = false;
    for (CLinkableOneChar* c : m_chars) {
        clicked = clicked || c->IsClicked();
        hoveredNow = hoveredNow || c->IsHover();
        c->ClearClicked();
    }
    if (clicked) return true;
    if (!m_hovered && hoveredNow) {
        for (CLinkableOneChar* c : m_chars) c->HoverTweenStart();
        m_hovered = true;
    } else if (m_hovered && !hoveredNow) {
        for (CLinkableOneChar* c : m_chars) c->HoverTweenReverse();
        m_hovered = false;
    }
    return false;
}

// ---- layer ----

CLinkableTextLayer::CLinkableTextLayer(std::shared_ptr<CFontRenderer> glyphRenderer,
                                       std::shared_ptr<IGraphicsRenderer> graphicsRenderer)
    : CTextLayer(std::move(glyphRenderer), std::move(graphicsRenderer))
{}

CLinkableTextLayer::~CLinkableTextLayer() { m_links.clear(); }

std::shared_ptr<IDisplayObject> CLinkableTextLayer::Clone(bool copyState) const
{
    auto copy = std::make_shared<CLinkableTextLayer>(GetGlyphRenderer(), GetGraphicsRenderer());
    if (!copyState) return copy;
    copy->CopyLayerFrom(*this);
    copy->m_linksEnabled = m_linksEnabled;
    return copy;
}

void CLinkableTextLayer::OnProcess(const CMatrix2D& world, float alpha, int dirtyBits)
{
    CTextLayer::OnProcess(world, alpha, dirtyBits);
    std::shared_ptr<COneLink> clicked;
    // Only the first clicked link is handled; later links are skipped this pass, and DisableLinks
    // below clears their flags.
    for (const std::shared_ptr<COneLink>& link : m_links) {
        if (link->Update()) {
            clicked = link;
            break;
        }
    }
    if (!clicked) return;
    // The handler runs after the walk and may clear or drop this layer: keep both alive for the call.
    const std::shared_ptr<CLinkableTextLayer> keepAlive = weak_from_this().lock();
    // All links go quiet before the handler runs and stay so until EnableLinks is called.
    DisableLinks();
    // The link's hover is reset, so once links are enabled again a new rollover restarts the
    // pulse.
    clicked->SetHovered(false);
    // The handler is copied so it survives the handler itself clearing the links.
    const THandler handler = clicked->GetHandler();
    if (handler) handler();
}

bool CLinkableTextLayer::AddBlock(std::unique_ptr<COneBlock> block)
{
    COneBlock* placed = block.get();
    // The base AddBlock answers true on failure. On success, while a link is open, the block's
    // link characters, base and ruby alike, join the most recent link.
    if (CTextLayer::AddBlock(std::move(block))) return true;
    if (!m_linkMode || m_links.empty()) return false;
    std::vector<CLinkableOneChar*>& chars = m_links.back()->GetChars();
    for (const auto* row : {&placed->GetBaseChars(), &placed->GetRubyChars()}) {
        for (const auto& c : *row)
            if (auto* link = dynamic_cast<CLinkableOneChar*>(c.get())) chars.push_back(link);
    }
    return false;
}

void CLinkableTextLayer::ClearWithTweens(const TTweenInfoList& list)
{
    CTextLayer::ClearWithTweens(list);
    // Links hold raw pointers to the cleared characters, so they are dropped together with them.
    m_links.clear();
    m_linkMode = false;
}

std::unique_ptr<CTextLayer::COneChar> CLinkableTextLayer::CreateChar(std::uint16_t code, bool ruby)
{
    return std::make_unique<CLinkableOneChar>(*this, code, ruby);
}

void CLinkableTextLayer::Layout()
{
    // An open link is closed before layout.
    EndLink();
    CTextLayer::Layout();
}

void CLinkableTextLayer::BeginLink(THandler handler)
{
    // Any open link is closed first; characters added after this call go to the new link.
    EndLink();
    m_links.push_back(std::make_shared<COneLink>(*this, std::move(handler)));
    m_linkMode = true;
}

void CLinkableTextLayer::EnableLinks()
{
    for (const auto& link : m_links)
        for (CLinkableOneChar* c : link->GetChars()) c->EnableLink();
}

void CLinkableTextLayer::DisableLinks()
{
    for (const auto& link : m_links)
        for (CLinkableOneChar* c : link->GetChars()) c->DisableLink();
}

} // namespace velisto

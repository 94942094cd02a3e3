// Layer sets: page switching, name order, dotted paths and the passes over a container's children.
#include "display/layer_set.h"

#include <string_view>
#include <utility>

#include "framework/multibyte_search.h"
#include "framework/text_encoding.h"

namespace velisto {

namespace {

// A numeric name's value as sign and significant digits: exact at any length, "-0", "-" and the
// empty name all being zero. False for any other name.
bool ParseLayerNumber(const std::string& name, bool& negative, std::string_view& digits)
{
    // Skips one leading "-", then rejects the name at the first non-digit; with no digits left, as
    // in "" or "-", the name still parses, as zero.
    std::size_t i = (!name.empty() && name[0] == '-') ? 1 : 0;
    for (std::size_t j = i; j < name.size(); ++j) {
        if (name[j] < '0' || name[j] > '9') return false;
    }
    while (i < name.size() && name[i] == '0') ++i;
    // Leading zeros are dropped, so "-007" gives digits "7" and "000" gives an empty view, meaning
    // zero. The view points into name, so name must outlive it.
    digits = std::string_view(name).substr(i);
    // Sign counts only when some digit is nonzero, so "-0" and "0" both come out as non-negative
    // zero and compare equal.
    negative = !digits.empty() && name[0] == '-';
    return true;
}

// Magnitudes without leading zeros: the longer is larger, equal lengths compare digit by digit.
int CompareMagnitudes(std::string_view a, std::string_view b)
{
    // Needs inputs without leading zeros. "12" against "9" is decided by length (2 > 1, so 1).
    // "12" against "19" falls to the byte compare, whose result only matters by its sign.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Restores the work-pass flag however the pass ends.
class CWorkPassScope {
public:
    // Keeps the value seen on entry rather than assuming false, so a nested scope on the same flag
    // leaves it true when the inner pass ends.
    explicit CWorkPassScope(bool& flag) : m_flag(flag), m_saved(flag) { m_flag = true; }
    ~CWorkPassScope() { m_flag = m_saved; }
    CWorkPassScope(const CWorkPassScope&) = delete;
    CWorkPassScope& operator=(const CWorkPassScope&) = delete;

private:
    bool& m_flag;
    bool m_saved;
};

} // namespace

// Strict weak order for the children map. Names with equal numeric value compare neither less nor
// greater, so the map keeps a single entry for "1", "01" and "001".
bool CLayerNameLess::operator()(const std::string& a, const std::string& b) const
{
    bool negA = false, negB = false;
    std::string_view da, db;
    const bool na = ParseLayerNumber(a, negA, da);
    const bool nb = ParseLayerNumber(b, negB, db);
    // Exactly one side numeric: it is less when it is a, so every numeric name sorts before every
    // other name.
    if (na != nb) return na;
    if (!na) return a < b; // std::string compares as unsigned bytes, the shorter of two equal prefixes first.
    // A negative value sorts before zero and positives; na and nb are both true here.
    if (negA != negB) return negA;
    const int c = CompareMagnitudes(da, db);
    // Among negatives the larger magnitude is smaller. For "-10" against "-9", c is 1, so "-10" is
    // less. Equal magnitudes give false both ways.
    return negA ? c > 0 : c < 0;
}

// Example: "a.b.c" gives head "a", rest "b.c" and true. "abc" gives head "abc", empty rest and
// false. "a." gives head "a", empty rest and true.
bool SplitLayerPath(const std::string& path, std::string& head, std::string& rest)
{
    std::size_t dot;
    // In the other branch head is not assigned here; it comes only from the multibyte search.
    if (GetProcessEncoding() == ENCODING_UTF8) {
        // "." never occurs inside a UTF-8 sequence, even a broken one.
        dot = path.find('.');
        // No dot: the whole path becomes the head.
        if (dot == std::string::npos) dot = path.size();
        head.assign(path, 0, dot);
    } else {
        dot = FindCharMultiByte('.', path, &head, ENCODING_SHIFT_JIS);
    }
    // Treats npos, an end position or a position not holding "." as no separator, whichever the
    // search returned.
    if (dot >= path.size() || path[dot] != '.') {
        rest.clear();
        return false;
    }
    rest.assign(path, dot + 1, std::string::npos);
    return true;
}

// ---- the property holder ----

std::shared_ptr<IDisplayObject> CLayerSet::CPropertyHolder::Clone(bool copyState) const
{
    // The copy points at the same set, so it still draws this set's children. CopySetState builds
    // fresh holders when a whole set is copied.
    auto copy = std::make_shared<CPropertyHolder>(m_set);
    if (copyState) copy->CopyState(*this);
    return copy;
}

void CLayerSet::CPropertyHolder::OnProcess(const CMatrix2D& world, float alpha, int)
{
    // Children are processed under the holder's world matrix and alpha, so they inherit the
    // container's transform; the dirty bits are not used.
    m_set->ProcessChildren(world, alpha);
}

void CLayerSet::CPropertyHolder::OnDraw(const CMatrix2D& world, float alpha, int) { m_set->DrawChildren(world, alpha); }

void CLayerSet::CPropertyHolder::ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied)
{
    // When the caller has not yet applied this holder's local transform, it is composed into a
    // copy of m, leaving the caller's matrix untouched.
    CMatrix2D transform = m;
    if (!transformApplied) ComposeLocal(transform);
    m_set->ExpandChildrenBounds(bounds, transform);
}

void CLayerSet::CPropertyHolder::CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied)
{
    CMatrix2D transform = m;
    if (!transformApplied) ComposeLocal(transform);
    m_set->CollectChildrenOutline(list, transform);
}

// ---- construction and copies ----

CLayerSet::CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer) : m_renderer(std::move(renderer))
{
    // A container's page holds a holder and no image layer, so ShownLayer is null and the image
    // getters return their defaults.
    m_pageObject[0] = std::make_shared<CPropertyHolder>(this);
}

// An object set shows an arbitrary display object. Its m_pageLayer stays empty, so image-layer
// setters do nothing on it.
CLayerSet::CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<IDisplayObject> object)
    : m_renderer(std::move(renderer)), m_kind(KIND_OBJECT)
{
    // Every page that is shown must hold an object; an empty one stands in for a missing one.
    m_pageObject[0] = object ? std::move(object) : std::make_shared<CDisplayObject>();
}

CLayerSet::CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<ILayer> layer)
    : m_renderer(std::move(renderer)), m_kind(KIND_LAYER)
{
    // A layer is taken from the argument first, then from the renderer, and last a plain CLayer is
    // built, even with a null renderer.
    if (!layer && m_renderer) layer = m_renderer->CreateLayer();
    if (!layer) layer = std::make_shared<CLayer>(m_renderer);
    // The same object fills both slots, so page setters and layer setters change one instance.
    m_pageObject[0] = layer;
    m_pageLayer[0] = std::move(layer);
}

std::shared_ptr<IDisplayObject> CLayerSet::Clone(bool copyState) const
{
    // Without copyState the result is always an empty container sharing the renderer; SetByPath
    // relies on this to build missing path steps.
    auto copy = std::make_shared<CLayerSet>(m_renderer);
    if (copyState) copy->CopySetState(*this);
    return copy;
}

void CLayerSet::CopySetState(const CLayerSet& other)
{
    // Copying shared_ptr members shares the page objects, the layers and the child sets with the
    // original; only container holders are replaced below.
    m_renderer = other.m_renderer;
    m_kind = other.m_kind;
    for (int page = 0; page < 2; ++page) {
        m_pageObject[page] = other.m_pageObject[page];
        m_pageLayer[page] = other.m_pageLayer[page];
        m_children[page] = other.m_children[page];
        // A holder points back at its set: the copy gets holders of its own, or it would draw
        // through (and outlive) the original.
        if (m_kind == KIND_CONTAINER && m_pageObject[page]) {
            // The new holder takes the source's state only when the source is a CDisplayObject;
            // otherwise it keeps default properties.
            auto holder = std::make_shared<CPropertyHolder>(this);
            if (auto* source = dynamic_cast<const CDisplayObject*>(m_pageObject[page].get()))
                holder->CopyState(*source);
            m_pageObject[page] = holder;
        }
    }
    // The page and children indices are copied along with the pages, so an open work page stays
    // open in the copy. The cached intermediate layer is shared.
    m_displayedPage = other.m_displayedPage;
    m_workPage = other.m_workPage;
    m_displayedChildren = other.m_displayedChildren;
    m_workChildren = other.m_workChildren;
    m_intermediate = other.m_intermediate;
    m_workIntermediate = other.m_workIntermediate;
    m_intermediateFormat = other.m_intermediateFormat;
    m_mask = other.m_mask;
    m_redrawFlags = other.m_redrawFlags;
    m_workPass = other.m_workPass;
}

// ---- display object operations ----

template <typename F>
void CLayerSet::EachPage(F f)
{
    // The displayed page must never be null. The work slot is used only while it differs from the
    // displayed one.
    f(*m_pageObject[m_displayedPage]);
    if (IsWorkPageOpen() && m_pageObject[m_workPage]) f(*m_pageObject[m_workPage]);
}

template <typename F>
void CLayerSet::EachLayer(F f)
{
    // Containers and object sets have no image layers, so layer setters are silently dropped for
    // them.
    if (m_kind != KIND_LAYER) return;
    f(*m_pageLayer[m_displayedPage]);
    if (IsWorkPageOpen() && m_pageLayer[m_workPage]) f(*m_pageLayer[m_workPage]);
}

// Only the displayed page runs here; the work page is reached through ProcessWorkPage and
// DrawWorkPage.
void CLayerSet::Process(const CMatrix2D& parent, float parentAlpha)
{
    m_pageObject[m_displayedPage]->Process(parent, parentAlpha);
}

void CLayerSet::Draw(const CMatrix2D& parent, float parentAlpha)
{
    m_pageObject[m_displayedPage]->Draw(parent, parentAlpha);
}

// Writing to both pages makes a change visible at once and keeps it after CommitWorkPage swaps the
// work page in.
void CLayerSet::SetX(float v)
{
    EachPage([&](IDisplayObject& o) { o.SetX(v); });
}
void CLayerSet::SetY(float v)
{
    EachPage([&](IDisplayObject& o) { o.SetY(v); });
}
void CLayerSet::SetAlpha(float v)
{
    EachPage([&](IDisplayObject& o) { o.SetAlpha(v); });
}
void CLayerSet::SetAnchorX(float v)
{
    EachPage([&](IDisplayObject& o) { o.SetAnchorX(v); });
}
void CLayerSet::SetAnchorY(float v)
{
    EachPage([&](IDisplayObject& o) { o.SetAnchorY(v); });
}
void CLayerSet::SetXScale(float v)
{
    EachPage([&](IDisplayObject& o) { o.SetXScale(v); });
}
void CLayerSet::SetYScale(float v)
{
    EachPage([&](IDisplayObject& o) { o.SetYScale(v); });
}
void CLayerSet::SetRotation(float degrees)
{
    EachPage([&](IDisplayObject& o) { o.SetRotation(degrees); });
}
void CLayerSet::SetReverseX(bool v)
{
    EachPage([&](IDisplayObject& o) { o.SetReverseX(v); });
}
void CLayerSet::SetReverseY(bool v)
{
    EachPage([&](IDisplayObject& o) { o.SetReverseY(v); });
}
void CLayerSet::SetClip(const TRect<float>& clip)
{
    EachPage([&](IDisplayObject& o) { o.SetClip(clip); });
}
void CLayerSet::SetLayerMode(int mode)
{
    EachPage([&](IDisplayObject& o) { o.SetLayerMode(mode); });
}
void CLayerSet::SetNegative(bool v)
{
    EachPage([&](IDisplayObject& o) { o.SetNegative(v); });
}
void CLayerSet::SetGrayscale(bool v)
{
    EachPage([&](IDisplayObject& o) { o.SetGrayscale(v); });
}
void CLayerSet::SetColorMultiply(int color)
{
    EachPage([&](IDisplayObject& o) { o.SetColorMultiply(color); });
}
void CLayerSet::SetVisible(bool v)
{
    EachPage([&](IDisplayObject& o) { o.SetVisible(v); });
}
void CLayerSet::AddDirty(int bits)
{
    EachPage([&](IDisplayObject& o) { o.AddDirty(bits); });
}

void CLayerSet::ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied)
{
    m_pageObject[m_displayedPage]->ExpandBounds(bounds, m, transformApplied);
}

void CLayerSet::CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied)
{
    m_pageObject[m_displayedPage]->CollectOutline(list, m, transformApplied);
}

void CLayerSet::CommitDirty()
{
    // Both slots are committed; a slot emptied by CommitWorkPage is skipped.
    for (auto& page : m_pageObject)
        if (page) page->CommitDirty();
    if (m_kind != KIND_CONTAINER) return;
    for (auto& child : GetDisplayedChildren()) child.second->CommitDirty();
    // The work map is committed separately only when OpenWorkChildren made it a distinct copy;
    // otherwise each child would be committed twice.
    if (m_workChildren != m_displayedChildren)
        for (auto& child : GetWorkChildren()) child.second->CommitDirty();
    if (m_intermediate) m_intermediate->CommitDirty();
    // One layer serves both passes until they differ, so the shared one is committed once.
    if (m_workIntermediate && m_workIntermediate != m_intermediate) m_workIntermediate->CommitDirty();
}

// ---- image layer operations ----

std::shared_ptr<ISurface> CLayerSet::GetSurface()
{
    // A container's surface is its cached image; it is null while intermediate rendering is off.
    if (m_kind == KIND_CONTAINER) return m_intermediate ? m_intermediate->GetSurface() : nullptr;
    ILayer* layer = ShownLayer();
    return layer ? layer->GetSurface() : nullptr;
}

std::shared_ptr<ISurface> CLayerSet::GetMask()
{
    // A container keeps its mask itself, since it has no image layer to hold one.
    if (m_kind == KIND_CONTAINER) return m_mask;
    ILayer* layer = ShownLayer();
    return layer ? layer->GetMask() : nullptr;
}

int CLayerSet::GetColorKey()
{
    ILayer* layer = ShownLayer();
    return layer ? layer->GetColorKey() : 0;
}

void CLayerSet::GetRule(int& vague, int& step)
{
    if (ILayer* layer = ShownLayer()) {
        layer->GetRule(vague, step);
        return;
    }
    // With no image layer both outputs are zeroed rather than left as the caller passed them.
    vague = 0;
    step = 0;
}

int CLayerSet::GetClickThreshold()
{
    ILayer* layer = ShownLayer();
    return layer ? layer->GetClickThreshold() : 0;
}

bool CLayerSet::IsDraggable()
{
    ILayer* layer = ShownLayer();
    return layer && layer->IsDraggable();
}

TRect<float> CLayerSet::GetDragArea()
{
    ILayer* layer = ShownLayer();
    return layer ? layer->GetDragArea() : TRect<float>();
}

ILayer::THandler CLayerSet::GetEventHandler(int type)
{
    ILayer* layer = ShownLayer();
    return layer ? layer->GetEventHandler(type) : THandler();
}

bool CLayerSet::IsEventEnabled(int type)
{
    ILayer* layer = ShownLayer();
    return layer && layer->IsEventEnabled(type);
}

void CLayerSet::SetSurface(std::shared_ptr<ISurface> surface)
{
    EachLayer([&](ILayer& l) { l.SetSurface(surface); });
}

void CLayerSet::SetMask(std::shared_ptr<ISurface> mask)
{
    if (m_kind == KIND_CONTAINER) {
        m_mask = std::move(mask);
        // Goes through EachPage, so both open pages are marked and the cached image is redrawn
        // with the new mask.
        AddDirty(DIRTY_APPEARANCE);
        return;
    }
    EachLayer([&](ILayer& l) { l.SetMask(mask); });
}

void CLayerSet::SetColorKey(int rgb)
{
    EachLayer([&](ILayer& l) { l.SetColorKey(rgb); });
}
void CLayerSet::SetRule(int vague, int step)
{
    EachLayer([&](ILayer& l) { l.SetRule(vague, step); });
}
void CLayerSet::SetClickThreshold(int threshold)
{
    EachLayer([&](ILayer& l) { l.SetClickThreshold(threshold); });
}
void CLayerSet::SetDraggable(bool draggable)
{
    EachLayer([&](ILayer& l) { l.SetDraggable(draggable); });
}
void CLayerSet::SetDragArea(const TRect<float>& area)
{
    EachLayer([&](ILayer& l) { l.SetDragArea(area); });
}
void CLayerSet::SetEventHandler(int type, THandler handler)
{
    EachLayer([&](ILayer& l) { l.SetEventHandler(type, handler); });
}
void CLayerSet::SetEventEnabled(int type, bool enabled)
{
    EachLayer([&](ILayer& l) { l.SetEventEnabled(type, enabled); });
}
void CLayerSet::BeginDrag()
{
    EachLayer([&](ILayer& l) { l.BeginDrag(); });
}

// ---- pages, children and paths ----

void CLayerSet::ProcessWorkPage(const CMatrix2D& parent, float parentAlpha)
{
    // While the flag is set, the holder's OnProcess reaches ProcessChildren in work mode, which
    // walks the work children through their own ProcessWorkPage. The scope restores the flag even
    // if processing throws.
    CWorkPassScope scope(m_workPass);
    GetWorkPage()->Process(parent, parentAlpha);
}

void CLayerSet::DrawWorkPage(const CMatrix2D& parent, float parentAlpha)
{
    CWorkPassScope scope(m_workPass);
    GetWorkPage()->Draw(parent, parentAlpha);
}

std::shared_ptr<IDisplayObject> CLayerSet::OpenWorkPage()
{
    // Opening twice returns the same work page and does not clone again.
    if (IsWorkPageOpen()) return m_pageObject[m_workPage];
    // The work page takes the other slot: with page 0 displayed, work is 1.
    const int work = 1 - m_displayedPage;
    if (m_kind == KIND_LAYER) {
        std::shared_ptr<IDisplayObject> copy = m_pageLayer[m_displayedPage]->Clone(true);
        auto layer = std::dynamic_pointer_cast<ILayer>(copy);
        // When the clone is not an ILayer, no work page is opened and the displayed page is
        // returned, so later writes land on it directly.
        if (!layer) return m_pageObject[m_displayedPage];
        m_pageLayer[work] = std::move(layer);
        m_pageObject[work] = std::move(copy);
    } else {
        // Cloning a holder yields one bound to this same set, so the work page still draws this
        // set's children.
        m_pageObject[work] = m_pageObject[m_displayedPage]->Clone(true);
    }
    m_workPage = work;
    return m_pageObject[m_workPage];
}

CLayerSet::TChildren& CLayerSet::OpenWorkChildren()
{
    // Copy on write: the first change copies the displayed map into the other slot. Entries share
    // the child sets; later calls return the same copy.
    if (m_workChildren == m_displayedChildren) {
        m_workChildren = 1 - m_displayedChildren;
        m_children[m_workChildren] = m_children[m_displayedChildren];
    }
    return m_children[m_workChildren];
}

// The lookup uses the work children, so entries set earlier before a commit are found. With "a.b",
// "a" must be a container holding "b".
std::shared_ptr<CLayerSet> CLayerSet::FindByPath(const std::string& path)
{
    std::string head, rest;
    const bool dotted = SplitLayerPath(path, head, rest);
    const TChildren& children = GetWorkChildren();
    const auto it = children.find(head);
    if (it == children.end()) return nullptr;
    if (!dotted) return it->second;
    if (it->second->GetKind() != KIND_CONTAINER) return nullptr;
    return it->second->FindByPath(rest);
}

// Depth-first over both maps of every level; SetByPath uses it to refuse placements that would
// form a cycle.
bool CLayerSet::Contains(const CLayerSet* set) const
{
    for (const auto& children : m_children)
        for (const auto& child : children)
            if (child.second.get() == set || child.second->Contains(set)) return true;
    return false;
}

// With "a.b" and no "a", an empty container is made as "a" and "b" is set inside it. Clearing a
// path that does not exist creates nothing.
void CLayerSet::SetByPath(const std::string& path, std::shared_ptr<CLayerSet> layer)
{
    std::string head, rest;
    if (SplitLayerPath(path, head, rest)) {
        std::shared_ptr<CLayerSet> child;
        const TChildren& children = GetWorkChildren();
        const auto it = children.find(head);
        if (it != children.end()) {
            if (it->second->GetKind() != KIND_CONTAINER) return;
            child = it->second;
        } else {
            if (!layer) return;
            // Clone(false) always gives an empty container, whatever this set's kind.
            child = std::dynamic_pointer_cast<CLayerSet>(Clone(false));
            if (!child) return;
            OpenWorkChildren()[head] = child;
        }
        child->SetByPath(rest, std::move(layer));
    } else {
        // A set placed inside itself would be drawn forever and never freed.
        if (layer && (layer.get() == this || layer->Contains(this))) return;
        // The first change in a work cycle copies the displayed children, so the displayed frame
        // keeps its old children until commit.
        TChildren& children = OpenWorkChildren();
        if (layer)
            children[head] = std::move(layer);
        else
            children.erase(head);
    }
    // After any change, including one made deeper on the path, a set with a cached image marks the
    // work image for redraw.
    if (m_intermediate) m_redrawFlags |= REDRAW_WORK;
}

bool CLayerSet::HasDirtyChild(bool work)
{
    if (m_kind != KIND_CONTAINER) return false;
    for (auto& child : work ? GetWorkChildren() : GetDisplayedChildren()) {
        CLayerSet& set = *child.second;
        // A child without an open work page returns its displayed page here, because both indices
        // are equal.
        const IDisplayObject& page = work ? *set.GetWorkPage() : set.Shown();
        if (page.GetDirty() != 0) return true;
        // HidesContents decides whether the children under this page are still examined.
        if (HidesContents(page)) continue;
        if (set.HasDirtyChild(work)) return true;
    }
    return false;
}

void CLayerSet::CommitWorkPage()
{
    // Children are committed first, through the work map, so newly added children commit and
    // removed ones are not visited.
    for (auto& child : GetWorkChildren()) child.second->CommitWorkPage();
    // A child that leaves leaves nothing dirty behind: the set itself reports the change.
    const bool childrenChanged = m_workChildren != m_displayedChildren;
    // Only a distinct work slot frees the old displayed slot; otherwise both indices name the same
    // slot.
    if (IsWorkPageOpen()) {
        m_pageObject[m_displayedPage].reset();
        m_pageLayer[m_displayedPage].reset();
    }
    // Clearing only a separate copy keeps the live map when no change was made.
    if (childrenChanged) m_children[m_displayedChildren].clear();
    m_displayedPage = m_workPage;
    m_displayedChildren = m_workChildren;
    m_intermediate = m_workIntermediate;
    // Any pending redraw now refers to the displayed image: a REDRAW_WORK of 2 becomes 1, and 0
    // stays 0.
    m_redrawFlags = m_redrawFlags ? REDRAW_DISPLAYED : 0;
    // Removed children leave no dirty page behind, so the set marks its own page to show the
    // change.
    if (childrenChanged && m_pageObject[m_displayedPage]) m_pageObject[m_displayedPage]->AddDirty(DIRTY_VISIBILITY);
}

void CLayerSet::SetIntermediateRender(bool on)
{
    // Only containers keep a cached image; other kinds ignore the call.
    if (m_kind != KIND_CONTAINER) return;
    if (!on) {
        m_intermediate.reset();
        m_workIntermediate.reset();
    } else if (!m_intermediate && m_renderer) {
        // One layer serves as both the displayed and the work cache; nothing is made without a
        // renderer.
        m_intermediate = m_renderer->CreateLayer();
        m_workIntermediate = m_intermediate;
    }
    AddDirty(DIRTY_APPEARANCE);
}

void CLayerSet::SetIntermediateFormat(int bits)
{
    // An unchanged format keeps the cached surfaces. A new one drops them and marks the pages
    // dirty.
    if (bits == m_intermediateFormat) return;
    m_intermediateFormat = bits;
    if (m_intermediate) m_intermediate->SetSurface(nullptr);
    if (m_workIntermediate && m_workIntermediate != m_intermediate) m_workIntermediate->SetSurface(nullptr);
    AddDirty(DIRTY_APPEARANCE);
}

void CLayerSet::ExpandWorkPageBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied)
{
    CWorkPassScope scope(m_workPass);
    GetWorkPage()->ExpandBounds(bounds, m, transformApplied);
}

void CLayerSet::CollectWorkPageOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied)
{
    CWorkPassScope scope(m_workPass);
    GetWorkPage()->CollectOutline(list, m, transformApplied);
}

void CLayerSet::ExpandChildrenBounds(TRect<float>& bounds, const CMatrix2D& m)
{
    if (m_workPass) {
        // The work-page variants set each child's own work flag, so the walk stays on work pages
        // at every depth.
        for (auto& child : GetWorkChildren()) child.second->ExpandWorkPageBounds(bounds, m, false);
        return;
    }
    for (auto& child : GetDisplayedChildren()) child.second->ExpandBounds(bounds, m, false);
}

void CLayerSet::CollectChildrenOutline(TOutlineList& list, const CMatrix2D& m)
{
    if (m_workPass) {
        for (auto& child : GetWorkChildren()) child.second->CollectWorkPageOutline(list, m, false);
        return;
    }
    for (auto& child : GetDisplayedChildren()) child.second->CollectOutline(list, m, false);
}

void CLayerSet::ProcessChildren(const CMatrix2D& m, float alpha)
{
    // Before walking, the pass's redraw bit is set if any child changed. The scan is skipped when
    // the bit is already set.
    if (m_intermediate) {
        if (m_workPass) {
            if (!(m_redrawFlags & REDRAW_WORK) && HasDirtyChild(true)) m_redrawFlags |= REDRAW_WORK;
        } else if (!(m_redrawFlags & REDRAW_DISPLAYED) && HasDirtyChild(false)) {
            m_redrawFlags |= REDRAW_DISPLAYED;
        }
    }
    // Pointer handlers may change the children: walk a snapshot, kept in a buffer that is reused
    // from frame to frame (a nested walk of the same set finds it taken and makes its own).
    std::vector<std::shared_ptr<CLayerSet>> snapshot;
    // Takes the reused buffer. A nested walk of this set meanwhile finds m_snapshot empty and
    // grows its own vector.
    snapshot.swap(m_snapshot);
    snapshot.clear();
    for (auto& child : PassChildren()) snapshot.push_back(child.second);
    // The mode is read once, before handlers run during the walk.
    const bool work = m_workPass;
    // Children run from the last name in CLayerNameLess order to the first, the reverse of the
    // order DrawChildren draws them.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if (work)
            (*it)->ProcessWorkPage(m, alpha);
        else
            (*it)->Process(m, alpha);
    }
    snapshot.clear();
    // Whichever buffer has more capacity is kept for the next frame, including one a nested walk
    // returned meanwhile.
    if (m_snapshot.capacity() < snapshot.capacity()) m_snapshot.swap(snapshot);
}

void CLayerSet::DrawChildren(const CMatrix2D& m, float alpha)
{
    if (m_intermediate) {
        // With a cache the children are drawn through the cached image, never directly, in either
        // pass.
        DrawIntermediate(m, alpha);
        return;
    }
    // Drawn in map order, so later names are drawn after, over, earlier ones.
    for (auto& child : PassChildren()) {
        if (m_workPass)
            child.second->DrawWorkPage(m, alpha);
        else
            child.second->Draw(m, alpha);
    }
}

} // namespace velisto

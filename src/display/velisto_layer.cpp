// Script layers: construction, copies, tween ids, dragging suspension, subtree listings and surface release.
#include "display/velisto_layer.h"

#include <utility>
#include <vector>

#include "display/animation_layer.h"
#include "framework/tween.h"

namespace velisto {

CVelistoLayer::CVelistoLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<CSurfaceManager> surfaceManager)
    : CLayerSet(std::move(renderer)), m_surfaceManager(std::move(surfaceManager))
{}

CVelistoLayer::CVelistoLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<CSurfaceManager> surfaceManager, std::shared_ptr<IDisplayObject> object,
                             bool onePage)
    : CLayerSet(std::move(renderer), std::move(object)), m_surfaceManager(std::move(surfaceManager)), m_onePage(onePage)
{}

CVelistoLayer::CVelistoLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<CSurfaceManager> surfaceManager, std::shared_ptr<ILayer> layer)
    : CLayerSet(std::move(renderer), std::move(layer)), m_surfaceManager(std::move(surfaceManager))
{}

CVelistoLayer::CVelistoLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<CSurfaceManager> surfaceManager, std::shared_ptr<ILayer> layer,
                             std::shared_ptr<IVideoLayer> attachment)
    : CLayerSet(std::move(renderer), std::move(layer)), m_surfaceManager(std::move(surfaceManager)),
      m_attachment(std::move(attachment))
{}

// Tweens are stopped before the images are given back.
CVelistoLayer::~CVelistoLayer()
{
    StopTweens();
    ReleaseSurfaces();
}

void CVelistoLayer::ReleaseSurfaces()
{
    if (!m_surfaceManager) return;
    // At most four entries: a surface and a mask for each of two pages.
    const ISurface* released[4] = {};
    int count = 0;
    // A work page cloned from the displayed one shares its images: each is given back once.
    auto release = [&](const std::shared_ptr<ISurface>& surface) {
        if (!surface) return;
        for (int i = 0; i < count; ++i)
            if (released[i] == surface.get()) return;
        released[count++] = surface.get();
        m_surfaceManager->Release(surface.get());
    };
    if (GetKind() == KIND_LAYER) {
        const int pages[2] = {DisplayedPage(), WorkPageIndex()};
        // Only the displayed page is visited unless a work page is open.
        for (int i = 0; i < (IsWorkPageOpen() ? 2 : 1); ++i) {
            if (const auto layer = PageLayer(pages[i])) {
                release(layer->GetSurface());
                release(layer->GetMask());
            }
        }
    } else if (GetKind() == KIND_CONTAINER) {
        // Only the container's own mask is released here.
        release(CLayerSet::GetMask());
    } else if (const auto animation = std::dynamic_pointer_cast<CAnimationLayer>(GetWorkPage())) {
        for (const auto& frame : animation->GetFrames()) {
            if (const auto image = std::dynamic_pointer_cast<ILayer>(frame.second)) {
                m_surfaceManager->Release(image->GetSurface().get());
                m_surfaceManager->Release(image->GetMask().get());
            }
        }
    }
}

std::shared_ptr<IDisplayObject> CVelistoLayer::Clone(bool copyState) const
{
    auto copy = std::make_shared<CVelistoLayer>(GetRenderer(), m_surfaceManager);
    if (!copyState) return copy;
    copy->CopySetState(*this);
    copy->m_storedAlpha = m_storedAlpha;
    copy->m_attachment = m_attachment;
    copy->m_onePage = m_onePage;
    // The ids are copied, so destroying either layer stops the tweens of both.
    copy->m_tweenIds = m_tweenIds;
    copy->m_dragSuspended[0] = m_dragSuspended[0];
    copy->m_dragSuspended[1] = m_dragSuspended[1];
    return copy;
}

std::shared_ptr<IDisplayObject> CVelistoLayer::OpenWorkPage()
{
    // A one-page layer hands back its current work page instead of opening a new one.
    if (m_onePage) return GetWorkPage();
    return CLayerSet::OpenWorkPage();
}

void CVelistoLayer::Draw(const CMatrix2D& parent, float parentAlpha)
{
    // The movie's frame is written before the set is drawn, and the dirty bit makes sure the
    // change is picked up.
    AdvanceAttachment();
    CLayerSet::Draw(parent, parentAlpha);
}

void CVelistoLayer::DrawWorkPage(const CMatrix2D& parent, float parentAlpha)
{
    AdvanceAttachment();
    CLayerSet::DrawWorkPage(parent, parentAlpha);
}

void CVelistoLayer::AdvanceAttachment()
{
    if (!m_attachment) return;
    m_attachment->Update();
    AddDirty(0x04);
}

// True whenever a movie is attached, even one that has stopped.
bool CVelistoLayer::HasDirtyChild(bool work) { return m_attachment || CLayerSet::HasDirtyChild(work); }

void CVelistoLayer::SetEventEnabled(int type, bool enabled)
{
    if (GetKind() != KIND_CONTAINER) {
        CLayerSet::SetEventEnabled(type, enabled);
        return;
    }
    for (auto& child : GetDisplayedChildren()) child.second->SetEventEnabled(type, enabled);
    // The work children are visited separately only when they are a different list from the
    // displayed ones.
    if (&GetWorkChildren() != &GetDisplayedChildren())
        for (auto& child : GetWorkChildren()) child.second->SetEventEnabled(type, enabled);
}

void CVelistoLayer::CollectLayers(const std::string& path, TLayerMap& out, const std::string& prefix)
{
    if (!path.empty()) {
        // For a path, the key is the path itself and the prefix is ignored; for example "a.b"
        // lists "a.b", then its children as "a.b.c" and so on. A path that is missing or not a
        // script layer adds nothing.
        auto found = std::dynamic_pointer_cast<CVelistoLayer>(FindByPath(path));
        if (!found) return;
        out[path] = found;
        if (found->GetKind() == KIND_CONTAINER) found->CollectLayers(std::string(), out, path + ".");
        return;
    }
    // The work children are listed, so changes not yet committed show up.
    for (auto& child : GetWorkChildren()) {
        auto layer = std::dynamic_pointer_cast<CVelistoLayer>(child.second);
        if (!layer) continue;
        const std::string name = prefix + child.first;
        out[name] = layer;
        if (layer->GetKind() == KIND_CONTAINER) layer->CollectLayers(std::string(), out, name + ".");
    }
}

void CVelistoLayer::StopTweens()
{
    // Taken first: stopping may end a tween whose callback reaches this layer again.
    const std::set<int> ids = std::move(m_tweenIds);
    // A moved-from set is valid but unspecified; clearing it ensures that ids added by callbacks
    // start an empty set.
    m_tweenIds.clear();
    for (int id : ids)
        if (ITween* tween = FindTween(id)) tween->Stop();
}

void CVelistoLayer::FinishTweens()
{
    const std::set<int> ids = std::move(m_tweenIds);
    // Same hand-off as StopTweens, so a finish callback that adds tweens does not change the loop.
    m_tweenIds.clear();
    for (int id : ids)
        if (ITween* tween = FindTween(id)) tween->Finish();
}

void CVelistoLayer::SuspendDragging(bool suspend)
{
    // A container only passes the call to its work children that are script layers; it has no page
    // of its own to change.
    if (GetKind() == KIND_CONTAINER) {
        for (auto& child : GetWorkChildren())
            if (auto* layer = dynamic_cast<CVelistoLayer*>(child.second.get())) layer->SuspendDragging(suspend);
        return;
    }
    if (GetKind() != KIND_LAYER) return;
    if (!suspend) {
        // A remembered page may have been released by a commit since: then it is only forgotten.
        for (int page = 0; page < 2; ++page) {
            // m_dragSuspended is indexed by page number, and resuming visits both pages whether or
            // not a work page is open.
            if (!m_dragSuspended[page]) continue;
            m_dragSuspended[page] = false;
            if (const auto layer = PageLayer(page)) layer->SetDraggable(true);
        }
        return;
    }
    const int pages[2] = {DisplayedPage(), WorkPageIndex()};
    for (int i = 0; i < (IsWorkPageOpen() ? 2 : 1); ++i) {
        const auto layer = PageLayer(pages[i]);
        // Only pages draggable now are remembered. A second suspend finds them already off and
        // keeps the flags from the first, so resuming still restores them.
        if (!layer || !layer->IsDraggable()) continue;
        m_dragSuspended[pages[i]] = true;
        layer->SetDraggable(false);
    }
}

} // namespace velisto

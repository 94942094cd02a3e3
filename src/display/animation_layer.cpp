// Frame animations: the clock walk over the frame map, passes and loops, and drawing the current frame.
#include "display/animation_layer.h"

#include "framework/system_util.h"

namespace velisto {

void CAnimationLayer::SetFirstFrame(std::shared_ptr<IDisplayObject> object)
{
    m_frames.clear();
    m_frames.emplace(0u, std::move(object));
    AddDirty(DIRTY_APPEARANCE);
    m_started = false;
    m_startTime = 0;
    m_currentTime = 0;
    m_loopCount = -1;
}

std::shared_ptr<IDisplayObject> CAnimationLayer::AddFrame(std::shared_ptr<IDisplayObject> object, std::uint32_t time)
{
    if (time == 0) return object;
    std::shared_ptr<IDisplayObject>& slot = m_frames[time];
    std::shared_ptr<IDisplayObject> dropped = std::move(slot);
    slot = std::move(object);
    if (time == m_currentTime) AddDirty(DIRTY_APPEARANCE);
    return dropped == slot ? nullptr : dropped;
}

bool CAnimationLayer::HasNextFrame() const
{
    auto it = m_frames.find(m_currentTime);
    if (it == m_frames.end()) return false;
    ++it;
    return it != m_frames.end() && it->second;
}

void CAnimationLayer::Advance()
{
    const std::uint32_t now = GetTime();
    if (!m_started) {
        m_started = true;
        m_startTime = now;
    }
    for (;;) {
        auto it = m_frames.find(m_currentTime);
        if (it == m_frames.end()) return;
        const std::uint32_t elapsed = now - m_startTime;
        for (++it; it != m_frames.end(); ++it) {
            if (it->first > elapsed) return;
            if (!it->second) break;
            m_currentTime = it->first;
            AddDirty(DIRTY_APPEARANCE);
        }
        if (it == m_frames.end() || !Restart(it->first, elapsed)) return;
    }
}

bool CAnimationLayer::Restart(std::uint32_t duration, std::uint32_t elapsed)
{
    if (m_loopCount == 0) return false;
    // Whole passes a late advance missed are skipped at once: a short pass after a long pause must not
    // cost one walk per pass. The entry at time 0 is never an end entry here, so duration > 0.
    std::uint32_t passes = elapsed / duration;
    if (m_loopCount > 0) {
        if (passes > static_cast<std::uint32_t>(m_loopCount)) passes = static_cast<std::uint32_t>(m_loopCount);
        m_loopCount -= static_cast<int>(passes);
    }
    m_startTime += passes * duration;
    m_currentTime = 0;
    AddDirty(DIRTY_APPEARANCE);
    return true;
}

IDisplayObject* CAnimationLayer::FrameAt(std::uint32_t time) const
{
    const auto it = m_frames.find(time);
    return it != m_frames.end() ? it->second.get() : nullptr;
}

std::shared_ptr<IDisplayObject> CAnimationLayer::GetCurrentFrame() const
{
    const auto it = m_frames.find(m_currentTime);
    return it != m_frames.end() ? it->second : nullptr;
}

std::shared_ptr<IDisplayObject> CAnimationLayer::Clone(bool copyState) const
{
    auto copy = std::make_shared<CAnimationLayer>();
    if (copyState) {
        copy->CopyState(*this);
        copy->m_frames = m_frames;
        copy->m_started = m_started;
        copy->m_startTime = m_startTime;
        copy->m_currentTime = m_currentTime;
        copy->m_loopCount = m_loopCount;
    }
    return copy;
}

float CAnimationLayer::GetRight() const
{
    const IDisplayObject* first = FrameAt(0);
    return first ? first->GetRight() : GetX();
}

float CAnimationLayer::GetBottom() const
{
    const IDisplayObject* first = FrameAt(0);
    return first ? first->GetBottom() : GetY();
}

float CAnimationLayer::GetWidth() const
{
    const IDisplayObject* first = FrameAt(0);
    return first ? first->GetWidth() : 0.0f;
}

float CAnimationLayer::GetHeight() const
{
    const IDisplayObject* first = FrameAt(0);
    return first ? first->GetHeight() : 0.0f;
}

int CAnimationLayer::GetDirty() const
{
    // Animations are only ever made through make_shared, never as const objects.
    if (!(CDisplayObject::GetDirty() & DIRTY_APPEARANCE)) const_cast<CAnimationLayer*>(this)->Advance();
    const IDisplayObject* current = FrameAt(m_currentTime);
    if (HidesContents(*this)) return CDisplayObject::GetDirty();
    return CDisplayObject::GetDirty() | (current ? current->GetDirty() : 0);
}

void CAnimationLayer::CommitDirty()
{
    CDisplayObject::CommitDirty();
    // Frames are drawn as our children; what their drawing consumed is settled here, or it would stay dirty.
    for (const auto& frame : m_frames) {
        if (frame.second) frame.second->CommitDirty();
    }
}

void CAnimationLayer::OnProcess(const CMatrix2D&, float, int) { Advance(); }

void CAnimationLayer::OnDraw(const CMatrix2D& world, float alpha, int)
{
    Advance();
    if (IDisplayObject* current = FrameAt(m_currentTime)) current->Draw(world, alpha);
}

} // namespace velisto

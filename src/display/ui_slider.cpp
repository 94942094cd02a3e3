// The slider control: setup from a property map, knob placement, dragging along the track and drawing.
#include "display/ui_slider.h"

#include <algorithm>
#include <limits>

#include "framework/input.h"

namespace velisto {

namespace {

using TProperties = CUISlider::TProperties;

// Null when the key is missing or holds another type.
template <typename T>
const T* Find(const TProperties& properties, const char* key)
{
    // std::any_cast-style lookup by pointer gives null on a type mismatch, so a value stored as
    // double is not found by Find<float>; the caller has to try each accepted type.
    const auto it = properties.find(key);
    return it != properties.end() ? boost::any_cast<T>(&it->second) : nullptr;
}

// False on success.
bool ReadReal(const TProperties& properties, const char* key, float& out)
{
    // Float is tried before double; a key held as int or string fails, just as a missing one does.
    if (const auto* f = Find<float>(properties, key)) {
        out = *f;
        return false;
    }
    if (const auto* d = Find<double>(properties, key)) {
        out = static_cast<float>(*d);
        return false;
    }
    return true;
}

} // namespace

// The two layers exist only when a renderer is given; without one they stay null and Setup fails
// at its layer check.
CUISlider::CUISlider(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> loaders)
    : m_renderer(std::move(renderer)), m_loaders(std::move(loaders)),
      m_lastPointer(std::numeric_limits<float>::quiet_NaN())
{
    if (!m_renderer) return;
    m_background = m_renderer->CreateLayer();
    m_knob = m_renderer->CreateLayer();
}

CInputBase* CUISlider::Input() const { return m_input ? m_input : CInputBase::GetCurrent(); }

bool CUISlider::Setup(const TProperties& properties)
{
    // A failed setup leaves the pointer pass off.
    m_track = 0.0f;
    // Only the presence of the key matters: its value is never read, and "width" is checked first,
    // so it wins when both are given.
    if (properties.count("width"))
        m_orientation = ORIENTATION_HORIZONTAL;
    else if (properties.count("height"))
        m_orientation = ORIENTATION_VERTICAL;
    else
        return true;

    float x = 0.0f, y = 0.0f;
    const auto* backgroundPath = Find<std::string>(properties, "background_path");
    const auto* knobPath = Find<std::string>(properties, "controller_path");
    const auto* minimum = Find<int>(properties, "var_min");
    const auto* maximum = Find<int>(properties, "var_max");
    const auto* now = Find<int>(properties, "var_now");
    const auto* onSlide = Find<TSlideHandler>(properties, "onslide");
    // The orientation is already set and the track already zeroed when this check fails.
    if (ReadReal(properties, "x", x) || ReadReal(properties, "y", y) || !backgroundPath || !knobPath || !minimum ||
        !maximum || !now || !onSlide)
        return true;

    // An empty range would divide by zero when the knob is placed.
    const std::int64_t range = static_cast<std::int64_t>(*maximum) - *minimum;
    if (range == 0) return true;
    // Stored before the images load, so a later failure leaves the range and the handler in place.
    m_minimum = *minimum;
    m_range = range;
    m_onSlide = *onSlide;

    if (!m_background || !m_knob || LoadImage(*m_background, *backgroundPath, x, y) ||
        LoadImage(*m_knob, *knobPath, x, y))
        return true;

    const bool horizontal = m_orientation == ORIENTATION_HORIZONTAL;
    // With a 200-wide background and a 20-wide knob, the knob can move 180 along the track.
    const float track =
        horizontal ? m_background->GetWidth() - m_knob->GetWidth() : m_background->GetHeight() - m_knob->GetHeight();
    // Without a track the value under the knob divides by zero.
    if (!(track > 0.0f)) return true;
    m_track = track;

    // A value outside the range would put the knob off the background.
    const double offset =
        static_cast<double>(static_cast<std::int64_t>(*now) - m_minimum) * track / static_cast<double>(range);
    // With minimum 0, maximum 100, value 50 and track 180, the offset is 50 * 180 / 100 = 90. A
    // reversed range works the same way: with minimum 100, maximum 0 and value 25, the offset is
    // -75 * 180 / -100 = 135.
    const float place = static_cast<float>(std::min(std::max(offset, 0.0), static_cast<double>(track)));
    if (horizontal)
        m_knob->SetX(x + place);
    else
        m_knob->SetY(y + place);
    return false;
}

// The layer gets its position and surface only after the file has loaded, so a failed load leaves
// the layer as it was.
bool CUISlider::LoadImage(ILayer& layer, const std::string& path, float x, float y)
{
    if (!m_loaders) return true;
    const std::shared_ptr<ISurface> surface = m_renderer->CreateSurface();
    if (!surface || m_loaders->LoadFile(*surface, path)) return true;
    layer.SetX(x);
    layer.SetY(y);
    layer.SetSurface(surface);
    return false;
}

// The reverse of the placement in Setup: with minimum 0, range 100 and track 180, offset 90 gives
// 50. Low and high are ordered so that a negative range also clamps. The negated comparison also
// catches NaN, and the int cast truncates.
int CUISlider::ValueAt(float offset) const
{
    // In double and clamped: the ends of the track give exactly the minimum and the maximum.
    const double value = static_cast<double>(m_minimum) +
        static_cast<double>(offset) * static_cast<double>(m_range) / static_cast<double>(m_track);
    const double maximum = static_cast<double>(m_minimum) + static_cast<double>(m_range);
    const double low = std::min(static_cast<double>(m_minimum), maximum);
    const double high = std::max(static_cast<double>(m_minimum), maximum);
    if (!(value >= low)) return static_cast<int>(low);
    return static_cast<int>(std::min(value, high));
}

void CUISlider::Slide(int value)
{
    // The lock gives null when the slider is not owned by a shared_ptr; the callback then runs
    // without the guard.
    const std::shared_ptr<CUISlider> keepAlive = weak_from_this().lock();
    const TSlideHandler handler = m_onSlide;
    if (handler) handler(value);
}

void CUISlider::OnProcess(const CMatrix2D& world, float, int)
{
    // Nothing happens before a successful Setup, because m_track is still 0.
    CInputBase* input = Input();
    if (!input || !(m_track > 0.0f)) return;
    if (!input->IsDown(KEY_LEFT_BUTTON)) {
        m_dragging = false;
        return;
    }
    const bool horizontal = m_orientation == ORIENTATION_HORIZONTAL;
    const TPoint<int> cursor = input->GetCursorInt();
    // The centre of the cursor's pixel is mapped into the control's local space through the
    // inverse of the world matrix.
    const TPoint<float> local = CMatrix2D::CreateInverse(world).Transform(static_cast<float>(cursor.GetX()) + 0.5f,
                                                                          static_cast<float>(cursor.GetY()) + 0.5f);
    float px = local.GetX(), py = local.GetY();
    // Half the knob is taken off, so the knob's centre follows the pointer.
    if (horizontal)
        px -= m_knob->GetWidth() * 0.5f;
    else
        py -= m_knob->GetHeight() * 0.5f;

    // A drag starts only on the frame the button goes down inside the background; that frame does
    // not move the knob.
    if (!m_dragging) {
        if (input->IsPressed(KEY_LEFT_BUTTON) && px >= m_background->GetX() && px <= m_background->GetRight() &&
            py >= m_background->GetY() && py <= m_background->GetBottom())
            m_dragging = true;
        return;
    }

    const float pointer = horizontal ? px : py;
    // An unchanged position neither moves the knob nor calls the handler.
    if (pointer == m_lastPointer) return;
    m_lastPointer = pointer;
    const float start = horizontal ? m_background->GetX() : m_background->GetY();
    float position;
    // With start 10 and track 180: a pointer at 50 puts the knob at 50, a pointer at 5 puts it at
    // 10, and a pointer past 190 puts it at the far end, measured from the background's right or
    // bottom edge.
    if (start <= pointer && pointer < start + m_track)
        position = pointer;
    else if (pointer < start)
        position = start;
    else if (horizontal)
        position = m_background->GetRight() - m_knob->GetWidth() + 1.0f;
    else
        position = m_background->GetBottom() - m_knob->GetHeight() + 1.0f;
    if (horizontal)
        m_knob->SetX(position);
    else
        m_knob->SetY(position);
    // The handler runs on every move, even when the value it gets has not changed.
    Slide(ValueAt(position - start));
}

void CUISlider::OnDraw(const CMatrix2D& world, float alpha, int)
{
    // The background is drawn first, so the knob is drawn over it.
    if (m_background) m_background->Draw(world, alpha);
    if (m_knob) m_knob->Draw(world, alpha);
}

int CUISlider::GetDirty() const
{
    int bits = CDisplayObject::GetDirty();
    // A control that hides its contents reports only its own bits.
    if (HidesContents(*this)) return bits;
    if (m_background) bits |= m_background->GetDirty();
    if (m_knob) bits |= m_knob->GetDirty();
    return bits;
}

void CUISlider::CommitDirty()
{
    CDisplayObject::CommitDirty();
    if (m_background) m_background->CommitDirty();
    if (m_knob) m_knob->CommitDirty();
}

std::shared_ptr<IDisplayObject> CUISlider::Clone(bool copyState) const
{
    // With copyState the copy shares the original's layer objects, so dragging one moves the
    // other's knob. Without it the copy has new, empty layers and a zero track, and does nothing
    // until it is set up.
    auto copy = std::make_shared<CUISlider>(m_renderer, m_loaders);
    if (!copyState) return copy;
    copy->CopyState(*this);
    copy->m_input = m_input;
    copy->m_orientation = m_orientation;
    copy->m_background = m_background;
    copy->m_knob = m_knob;
    copy->m_track = m_track;
    copy->m_minimum = m_minimum;
    copy->m_range = m_range;
    copy->m_onSlide = m_onSlide;
    copy->m_dragging = m_dragging;
    copy->m_lastPointer = m_lastPointer;
    return copy;
}

} // namespace velisto

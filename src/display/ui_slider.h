// The slider control: a knob image dragged with the mouse along a background image, reporting the value under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/any.hpp>
#include <boost/function.hpp>

#include "display/display_object.h"
#include "display/graphics_renderer.h"
#include "display/image_loaders.h"
#include "display/layer.h"

namespace velisto {

class CInputBase;

class CUISlider : public CDisplayObject, public std::enable_shared_from_this<CUISlider> {
public:
    enum ORIENTATION {
        ORIENTATION_HORIZONTAL = 0,
        ORIENTATION_VERTICAL = 1,
    };
    using TSlideHandler = boost::function<void(int)>;
    // "width" or "height" (any type; "width" wins), "x" and "y" (float or double), "background_path" and
    // "controller_path" (std::string), "var_min", "var_max" and "var_now" (int), "onslide" (TSlideHandler).
    using TProperties = std::map<std::string, boost::any>;

    CUISlider(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> loaders);
    ~CUISlider() override = default;

    // True on failure: a key missing or of another type, an image that does not load, an empty range
    // (minimum = maximum) or no track (the knob as long as the background or longer). The layers keep
    // what was done before the failure.
    [[nodiscard]] virtual bool Setup(const TProperties& properties);

    std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
    // The knob moves inside the control; the stage sees that through the control's own bits.
    int GetDirty() const override;
    void CommitDirty() override;
    void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
    void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;

    // The input the pointer is read from; null (the default) follows the process-wide current input.
    void SetInput(CInputBase* input) { m_input = input; }
    int GetOrientation() const { return m_orientation; }
    const std::shared_ptr<ILayer>& GetBackground() const { return m_background; }
    const std::shared_ptr<ILayer>& GetKnob() const { return m_knob; }
    float GetTrack() const { return m_track; }
    int GetMinimum() const { return m_minimum; }
    std::int64_t GetRange() const { return m_range; }
    bool IsDragging() const { return m_dragging; }

private:
    CInputBase* Input() const;
    // Loads path into a new surface of the renderer and shows it on layer at (x, y); true on failure.
    [[nodiscard]] bool LoadImage(ILayer& layer, const std::string& path, float x, float y);
    // The value for a knob offset along the track, always between minimum and maximum.
    int ValueAt(float offset) const;
    // Runs a copy of the callback while the slider is kept alive: the callback may drop the slider.
    void Slide(int value);

    std::shared_ptr<IGraphicsRenderer> m_renderer;
    std::shared_ptr<CImageLoaders> m_loaders;
    CInputBase* m_input = nullptr;
    int m_orientation = ORIENTATION_HORIZONTAL;
    std::shared_ptr<ILayer> m_background;
    std::shared_ptr<ILayer> m_knob;
    // 0 until a setup succeeds; the pointer pass does nothing before.
    float m_track = 0.0f;
    int m_minimum = 0;
    // Maximum - minimum in 64 bits: the difference of two ints may not fit in one.
    std::int64_t m_range = 0;
    TSlideHandler m_onSlide;
    bool m_dragging = false;
    // NaN until the first move, so the first move always counts.
    float m_lastPointer;
};

} // namespace velisto

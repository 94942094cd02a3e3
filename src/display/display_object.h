// Display objects: the interface the stage and layer tree draw through, and its standard implementation.
#pragma once

#include <memory>
#include <vector>

#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include "framework/geometry.h"

namespace velisto {

using TOutlinePoint = boost::geometry::model::d2::point_xy<float>;
using TOutline = boost::geometry::model::polygon<TOutlinePoint>;
using TOutlineList = std::vector<TOutline>;

// The closed ring (left, top), (right, top), (right, bottom), (left, bottom), (left, top) mapped through m.
TOutline RectToPolygon(const TRect<float>& r, const CMatrix2D& m);

// The stage, layers and animations hold objects through shared_ptr; setters raise dirty bits that
// GetDirty reports and CommitDirty clears after drawing.
class IDisplayObject {
public:
    // Bit flags combined with |, each one a kind of pending change.
    enum DIRTY {
        DIRTY_TRANSFORM = 0x01,
        DIRTY_ALPHA = 0x02,
        DIRTY_APPEARANCE = 0x04,
        DIRTY_LAYER_MODE = 0x08,
        // Raised together with DIRTY_LAYER_MODE when layer mode 3 is set.
        DIRTY_COLOR_KEY = 0x10,
        // A hidden object still reports this bit, so a hide itself reaches the screen.
        DIRTY_VISIBILITY = 0x20,
    };

    virtual ~IDisplayObject() = default;

    // copyState false gives a default object of the same type; true also copies its state.
    virtual std::shared_ptr<IDisplayObject> Clone(bool copyState) const = 0;
    // Process updates without drawing and Draw updates and draws; both take the parent's world
    // matrix and the accumulated alpha.
    virtual void Process(const CMatrix2D& parent, float parentAlpha) = 0;
    virtual void Draw(const CMatrix2D& parent, float parentAlpha) = 0;
    virtual float GetX() const = 0;
    virtual float GetY() const = 0;
    virtual float GetRight() const = 0;
    virtual float GetBottom() const = 0;
    virtual float GetWidth() const = 0;
    virtual float GetHeight() const = 0;
    virtual float GetAlpha() const = 0;
    virtual float GetAnchorX() const = 0;
    virtual float GetAnchorY() const = 0;
    virtual float GetXScale() const = 0;
    virtual float GetYScale() const = 0;
    virtual float GetRotation() const = 0;
    virtual bool GetReverseX() const = 0;
    virtual bool GetReverseY() const = 0;
    virtual const TRect<float>& GetClip() const = 0;
    virtual int GetLayerMode() const = 0;
    virtual bool GetNegative() const = 0;
    virtual bool GetGrayscale() const = 0;
    virtual int GetColorMultiply() const = 0;
    virtual bool IsVisible() const = 0;
    // May leave out pending bits that cannot show, as CDisplayObject does for hidden and
    // transparent objects.
    virtual int GetDirty() const = 0;
    virtual void SetX(float v) = 0;
    virtual void SetY(float v) = 0;
    virtual void SetAlpha(float v) = 0;
    virtual void SetAnchorX(float v) = 0;
    virtual void SetAnchorY(float v) = 0;
    virtual void SetXScale(float v) = 0;
    virtual void SetYScale(float v) = 0;
    virtual void SetRotation(float degrees) = 0;
    virtual void SetReverseX(bool v) = 0;
    virtual void SetReverseY(bool v) = 0;
    virtual void SetClip(const TRect<float>& clip) = 0;
    virtual void SetLayerMode(int mode) = 0;
    virtual void SetNegative(bool v) = 0;
    virtual void SetGrayscale(bool v) = 0;
    virtual void SetColorMultiply(int color) = 0;
    virtual void SetVisible(bool v) = 0;
    // Ors the bits in without comparing any value, which forces the change to be seen.
    virtual void AddDirty(int bits) = 0;
    // Widens bounds to hold the object's corners under m, so bounds must already hold a starting
    // rectangle.
    virtual void ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied) = 0;
    virtual void CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied) = 0;
    // Clears the bits consumed since the last call; meant to follow drawing.
    virtual void CommitDirty() = 0;
};

// Nothing inside an object that is hidden or fully transparent reaches the screen.
inline bool HidesContents(const IDisplayObject& object) { return !object.IsVisible() || object.GetAlpha() == 0.0f; }

// Virtual inheritance keeps one IDisplayObject subobject when a derived class reaches the
// interface through more than one base.
class CDisplayObject : public virtual IDisplayObject {
public:
    CDisplayObject() = default;
    // Copying is deleted; Clone with CopyState duplicates an object.
    CDisplayObject(const CDisplayObject&) = delete;
    CDisplayObject& operator=(const CDisplayObject&) = delete;

    std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
    void Process(const CMatrix2D& parent, float parentAlpha) override { Update(parent, parentAlpha, false); }
    void Draw(const CMatrix2D& parent, float parentAlpha) override { Update(parent, parentAlpha, true); }
    float GetX() const override { return m_x; }
    float GetY() const override { return m_y; }
    // No content: size 0, which ExpandBounds and CollectOutline treat as nothing to add.
    float GetRight() const override { return 0.0f; }
    float GetBottom() const override { return 0.0f; }
    float GetWidth() const override { return 0.0f; }
    float GetHeight() const override { return 0.0f; }
    float GetAlpha() const override { return m_alpha; }
    float GetAnchorX() const override { return m_anchorX; }
    float GetAnchorY() const override { return m_anchorY; }
    float GetXScale() const override { return m_xscale; }
    float GetYScale() const override { return m_yscale; }
    float GetRotation() const override { return m_rotation; }
    bool GetReverseX() const override { return m_reverseX; }
    bool GetReverseY() const override { return m_reverseY; }
    const TRect<float>& GetClip() const override { return m_clip; }
    int GetLayerMode() const override { return m_layerMode; }
    bool GetNegative() const override { return m_negative; }
    bool GetGrayscale() const override { return m_grayscale; }
    int GetColorMultiply() const override { return m_colorMultiply; }
    bool IsVisible() const override { return m_visible; }
    int GetDirty() const override;
    void SetX(float v) override;
    void SetY(float v) override;
    void SetAlpha(float v) override;
    void SetAnchorX(float v) override;
    void SetAnchorY(float v) override;
    void SetXScale(float v) override;
    void SetYScale(float v) override;
    void SetRotation(float degrees) override;
    void SetReverseX(bool v) override;
    void SetReverseY(bool v) override;
    void SetClip(const TRect<float>& clip) override;
    void SetLayerMode(int mode) override;
    void SetNegative(bool v) override;
    void SetGrayscale(bool v) override;
    void SetColorMultiply(int color) override;
    void SetVisible(bool v) override;
    // Unlike the setters, no comparison: the bits go in even when nothing changed.
    void AddDirty(int bits) override { m_dirty |= bits; }
    void ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied) override;
    void CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied) override;
    void CommitDirty() override;

    // Post-multiplies m by the local transform; rotation, scale and mirroring pivot on the anchor.
    virtual void ComposeLocal(CMatrix2D& m) const;
    // Reached through Process (draw false) and Draw (draw true).
    virtual void Update(const CMatrix2D& parent, float parentAlpha, bool draw);
    // Rebuilds m_world from m_parent and marks DIRTY_TRANSFORM as consumed.
    virtual void RecomputeWorld();
    virtual void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits);
    virtual void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits);

    // Copies only the CDisplayObject fields; subclasses copy their own, as CAnimationLayer's Clone
    // does.
    void CopyState(const CDisplayObject& other);
    // As of the last RecomputeWorld.
    const CMatrix2D& GetWorld() const { return m_world; }
    // The bits the next CommitDirty will clear.
    int GetConsumed() const { return m_consumed; }

private:
    template <typename T>
    void Change(T& field, T value, int bits)
    {
        // An exact comparison: any difference in a float raises the bits, unlike Update's
        // tolerance on the parent matrix.
        if (field == value) return;
        field = value;
        m_dirty |= bits;
    }

    float m_x = 0.0f;
    float m_y = 0.0f;
    // Multiplied by the parent's alpha in Update.
    float m_alpha = 1.0f;
    float m_anchorX = 0.0f;
    float m_anchorY = 0.0f;
    // At or below 0 on either axis, Update skips the object.
    float m_xscale = 1.0f;
    float m_yscale = 1.0f;
    float m_rotation = 0.0f;
    bool m_reverseX = false;
    bool m_reverseY = false;
    TRect<float> m_clip;
    int m_layerMode = 0;
    bool m_negative = false;
    bool m_grayscale = false;
    int m_colorMultiply = 0;
    bool m_visible = true;
    // New objects start dirty in transform and appearance, so their first pass computes the world
    // matrix and draws.
    int m_dirty = DIRTY_TRANSFORM | DIRTY_APPEARANCE;
    // Bits the current pass has handled; CommitDirty clears them from m_dirty and resets this to
    // 0.
    int m_consumed = 0;
    CMatrix2D m_world;
    // The parent matrix stored at its last change beyond the tolerance, which Update compares
    // against.
    CMatrix2D m_parent;
};

} // namespace velisto

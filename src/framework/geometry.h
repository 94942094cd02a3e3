// Value types of 2-D geometry: rectangles with inclusive edges, points and the affine matrix.
#pragma once

#include <cstdint>
#include <type_traits>

namespace velisto {

namespace detail {
// Int rectangles take coordinates from scripts; their arithmetic wraps instead of being undefined.
template <typename T>
T Add(T x, T y)
{
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(x) + static_cast<U>(y));
    } else {
        return x + y;
    }
}

template <typename T>
T Sub(T x, T y)
{
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(x) - static_cast<U>(y));
    } else {
        return x - y;
    }
}

template <typename T>
T Mul(T x, T y)
{
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(x) * static_cast<U>(y));
    } else {
        return x * y;
    }
}
} // namespace detail

// Right and bottom are inclusive: right = left + width - 1, bottom = top + height - 1.
template <typename T>
class TRect {
public:
    TRect() = default;
    TRect(T left, T top, T width, T height)
        : m_left(left), m_top(top), m_width(width), m_height(height),
          m_right(detail::Sub(detail::Add(left, width), T(1))), m_bottom(detail::Sub(detail::Add(top, height), T(1)))
    {}
    TRect(const TRect&) = default;
    TRect& operator=(const TRect&) = default;
    virtual ~TRect() = default;

    virtual T GetLeft() const { return m_left; }
    virtual T GetTop() const { return m_top; }
    virtual T GetWidth() const { return m_width; }
    virtual T GetHeight() const { return m_height; }
    virtual T GetRight() const { return m_right; }
    virtual T GetBottom() const { return m_bottom; }
    virtual T GetArea() const { return detail::Mul(m_width, m_height); }

    // keepSize moves the opposite edge along; otherwise the size follows the moved edge.
    virtual void SetLeft(T x, bool keepSize)
    {
        m_left = x;
        if (keepSize)
            m_right = detail::Sub(detail::Add(x, m_width), T(1));
        else
            m_width = detail::Add(detail::Sub(m_right, x), T(1));
    }
    virtual void SetLeft(T x) { SetLeft(x, false); }
    virtual void SetTop(T y, bool keepSize)
    {
        m_top = y;
        if (keepSize)
            m_bottom = detail::Sub(detail::Add(y, m_height), T(1));
        else
            m_height = detail::Add(detail::Sub(m_bottom, y), T(1));
    }
    virtual void SetTop(T y) { SetTop(y, false); }
    virtual void SetRight(T x, bool keepSize)
    {
        m_right = x;
        if (keepSize)
            m_left = detail::Add(detail::Sub(x, m_width), T(1));
        else
            m_width = detail::Add(detail::Sub(x, m_left), T(1));
    }
    virtual void SetRight(T x) { SetRight(x, false); }
    virtual void SetBottom(T y, bool keepSize)
    {
        m_bottom = y;
        if (keepSize)
            m_top = detail::Add(detail::Sub(y, m_height), T(1));
        else
            m_height = detail::Add(detail::Sub(y, m_top), T(1));
    }
    virtual void SetBottom(T y) { SetBottom(y, false); }
    virtual void SetWidth(T w)
    {
        m_width = w;
        m_right = detail::Sub(detail::Add(m_left, w), T(1));
    }
    virtual void SetHeight(T h)
    {
        m_height = h;
        m_bottom = detail::Sub(detail::Add(m_top, h), T(1));
    }

    // The overlap of r1 and r2; a width or height of 0 or less means they do not overlap.
    void Intersect(const TRect& r1, const TRect& r2)
    {
        static_assert(std::is_same_v<T, int>, "Intersect is for int rectangles");
        // Read everything first: this may be r1 or r2.
        const T left = r1.GetLeft() > r2.GetLeft() ? r1.GetLeft() : r2.GetLeft();
        const T top = r1.GetTop() > r2.GetTop() ? r1.GetTop() : r2.GetTop();
        const T right = r1.GetRight() < r2.GetRight() ? r1.GetRight() : r2.GetRight();
        const T bottom = r1.GetBottom() < r2.GetBottom() ? r1.GetBottom() : r2.GetBottom();
        SetLeft(left);
        SetTop(top);
        SetRight(right);
        SetBottom(bottom);
    }

    // Same edges, compared exactly (a NaN never equals).
    bool Equals(const TRect& other) const
    {
        static_assert(std::is_same_v<T, float>, "Equals is for float rectangles");
        return GetLeft() == other.GetLeft() && GetTop() == other.GetTop() && GetRight() == other.GetRight() &&
            GetBottom() == other.GetBottom();
    }

protected:
    T m_left{};
    T m_top{};
    T m_width{};
    T m_height{};
    T m_right{};
    T m_bottom{};
};

template <typename T>
class TPoint {
public:
    TPoint() = default;
    TPoint(T x, T y) : m_x(x), m_y(y) {}
    TPoint(const TPoint&) = default;
    TPoint& operator=(const TPoint&) = default;
    virtual ~TPoint() = default;

    virtual T GetX() const { return m_x; }
    virtual T GetY() const { return m_y; }
    virtual void SetX(T v) { m_x = v; }
    virtual void SetY(T v) { m_y = v; }

protected:
    T m_x{};
    T m_y{};
};

// Maps (x, y) to (a*x + b*y + tx, c*x + d*y + ty).
class CMatrix2D {
public:
    CMatrix2D() = default;
    CMatrix2D(float a, float b, float tx, float c, float d, float ty) : a(a), b(b), tx(tx), c(c), d(d), ty(ty) {}
    CMatrix2D(const CMatrix2D&) = default;
    CMatrix2D& operator=(const CMatrix2D&) = default;
    virtual ~CMatrix2D() = default;

    // The inverse, or a plain copy when the determinant is exactly 0.
    static CMatrix2D CreateInverse(const CMatrix2D& source);
    // outer after inner: the result maps p to outer(inner(p)).
    static CMatrix2D Multiply(const CMatrix2D& outer, const CMatrix2D& inner);

    // Rounding residue (below FLT_EPSILON in magnitude) becomes exactly 0, so that repeated
    // composition keeps axis-aligned transforms exact.
    void SnapToZero();

    TPoint<float> Transform(float x, float y) const { return TPoint<float>(a * x + b * y + tx, c * x + d * y + ty); }

    float a = 1.0f;
    float b = 0.0f;
    float tx = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float ty = 0.0f;
};

} // namespace velisto

// Per-pixel paths: the kernels for targets without alpha in vector lanes of any width, bit-exact with the ops.
// No include guard: pixel_kernels.cpp includes this once per lane width, inside a namespace that defines W
// (Load, Store, the lane operations and kPixels pixels per vector) for that width.

using V = W::V;

// Blue and red (bytes 0 and 2 of each pixel), and green and alpha (bytes 1 and 3), one per 16-bit lane.
inline V Even(V v) { return W::And(v, W::Set32(0x00FF00FFu)); }
inline V Odd(V v) { return W::Shr16<8>(v); }
// The same bytes times 256, the fourth byte left out of the odd ones.
inline V EvenHigh(V v) { return W::Shl16<8>(v); }
inline V OddColourHigh(V v) { return W::And(v, W::Set32(0x0000FF00u)); }
// Even and odd lanes holding bytes, back in pixel order.
inline V Join(V even, V odd) { return W::Or(even, W::Shl16<8>(odd)); }

// d + ((w (s - d)) >> 8) for w2 = 2 w, 0 <= w <= 256: (s - d) << 7 and w2 fit signed lanes, and the high half
// of their product is the floored shift.
inline V Lerp(V d, V s, V w2) { return W::Add16(d, W::MulHi16(W::Shl16<7>(W::Sub16(s, d)), w2)); }
// d + ((a ((k (s - d)) >> 8)) >> 8), each step floored as the op does; k2 = 2 k, a2 = 2 a.
inline V Lerp2(V d, V s, V k2, V a2)
{
    const V t = W::MulHi16(W::Shl16<7>(W::Sub16(s, d)), k2);
    return W::Add16(d, W::MulHi16(W::Shl16<7>(t), a2));
}
// Weights for the even lanes with those of the odd lanes' fourth bytes cleared, so those bytes keep the target.
inline V OddWeights(V even) { return W::And(even, W::Set32(0xFFFFu)); }

// The lanes of each op: Blend (target, source, k in 16-bit lanes, keep mask) where keep marks key pixels,
// whose target stays. kSkipsTransparent and kCopiesOpaque as in pixel_kernels_rows.h.
template <typename P>
struct LaneOps;

template <>
struct LaneOps<NormalOpaqueK> {
    static V Blend(V d, V s, V k, V keep)
    {
        const V k2 = W::AndNot(keep, W::Add16(k, k));
        return Join(Lerp(Even(d), Even(s), k2), Lerp(Odd(d), Odd(s), OddWeights(k2)));
    }
};
template <>
struct LaneOps<NormalAlpha> {
    static constexpr bool kSkipsTransparent = true;
    static constexpr bool kCopiesOpaque = true;
    static V Blend(V d, V s, V, V)
    {
        // Weight 255 becomes 256 (the opaque test is the one the row made).
        const V alpha = W::Set32(0xFF000000u);
        const V w = W::Sub16(W::AlphaWords<false>(s), W::CmpEq32(W::And(s, alpha), alpha));
        const V w2 = W::Add16(w, w);
        return Join(Lerp(Even(d), Even(s), w2), Lerp(Odd(d), Odd(s), OddWeights(w2)));
    }
};
template <>
struct LaneOps<NormalAlphaK> {
    static constexpr bool kSkipsTransparent = true;
    static V Blend(V d, V s, V k, V)
    {
        const V k2 = W::Add16(k, k);
        const V a2 = W::Shl16<1>(W::AlphaWords<false>(s));
        return Join(Lerp2(Even(d), Even(s), k2, a2), Lerp2(Odd(d), Odd(s), k2, OddWeights(a2)));
    }
};
template <>
struct LaneOps<AddOpaque> {
    static V Blend(V d, V s, V, V) { return W::AddsU8(d, W::AndNot(W::Set32(0xFF000000u), s)); }
};
// (x y) >> 8 is the high half of (x << 8) y.
template <>
struct LaneOps<AddOpaqueK> {
    static V Blend(V d, V s, V k, V)
    {
        return W::AddsU8(d, Join(W::MulHiU16(EvenHigh(s), k), W::MulHiU16(OddColourHigh(s), k)));
    }
};
template <>
struct LaneOps<AddAlpha> {
    static constexpr bool kSkipsTransparent = true;
    static V Blend(V d, V s, V, V)
    {
        const V a = W::AlphaWords<false>(s);
        return W::AddsU8(d, Join(W::MulHiU16(EvenHigh(s), a), W::MulHiU16(OddColourHigh(s), a)));
    }
};
template <>
struct LaneOps<AddAlphaK> {
    static constexpr bool kSkipsTransparent = true;
    static V Blend(V d, V s, V k, V)
    {
        const V a = W::AlphaWords<true>(s);
        const V even = W::MulHiU16(W::MulHiU16(EvenHigh(s), k), a);
        const V odd = W::MulHiU16(W::MulHiU16(OddColourHigh(s), k), a);
        return W::AddsU8(d, Join(even, odd));
    }
};
template <>
struct LaneOps<KeyCopy> {
    static V Blend(V d, V s, V, V keep) { return W::Select(W::Or(keep, W::Set32(0xFF000000u)), d, s); }
};

// Blends the leading whole vectors of a row, k a byte; returns how many pixels that was.
template <typename P, bool Keyed>
int Row(Byte* __restrict d, const Byte* __restrict s, int n, int k, std::uint32_t key)
{
    using Op = LaneOps<P>;
    const V kv = W::Set16(k);
    const V keyv = W::Set32(key);
    const V colour = W::Set32(0x00FFFFFFu);
    const V alpha = W::Set32(0xFF000000u);
    int i = 0;
#pragma GCC unroll 2
    for (; i + W::kPixels <= n; i += W::kPixels, d += 4 * W::kPixels, s += 4 * W::kPixels) {
        const V sv = W::Load(s);
        if constexpr (SkipsTransparent<Op>::value) {
            // Sprites are mostly clear or opaque: such groups skip the arithmetic.
            const V a = W::And(sv, alpha);
            const V clear = W::CmpEq32(a, W::Zero());
            if constexpr (CopiesOpaque<Op>::value) {
                if (W::All(W::Or(clear, W::CmpEq32(a, alpha)))) {
                    if (!W::All(clear)) W::Store(d, W::Select(W::Or(clear, alpha), W::Load(d), sv));
                    continue;
                }
            } else if (W::All(clear)) {
                continue;
            }
        }
        const V keep = Keyed ? W::CmpEq32(W::And(sv, colour), keyv) : W::Zero();
        W::Store(d, Op::Blend(W::Load(d), sv, kv, keep));
    }
    return i;
}

// The easing curves, one table row per ease number; constants are the single-precision values the curves were tuned with.
#include <cmath>
#include <cstring>
#include <string>

#include "framework/tween.h"

namespace velisto {

namespace {

// S is used only by the Back curves, and S_INOUT only scales it for InOutBack.
constexpr double S = 1.7015800476074219;
constexpr double S_INOUT = 1.524999976158142;
// P3 and P45 set the Elastic period as a fraction of d: P3 for In and Out, P45 for InOut.
constexpr double P3 = 0.30000001192092896;
constexpr double P45 = 0.45000001788139343;
constexpr double PI = 3.1415927410125732;
constexpr double TWO_PI = 6.2831854820251465;
constexpr double HALF_PI = 1.5707963705062866;

// Four parabolas share the factor 7.5625, each segment starting where the last one ends. Bounce(0)
// is 0, and Bounce(1) is 7.5625 * 0.04545² + 0.984375 = 0.015625 + 0.984375 = 1.
double Bounce(double x)
{
    if (x < 0.3636363744735718) return 7.5625 * x * x;
    if (x < 0.7272727489471436) {
        x -= 0.5454545617103577;
        return 7.5625 * x * x + 0.75;
    }
    if (x < 0.9090909361839294) {
        x -= 0.8181818127632141;
        return 7.5625 * x * x + 0.9375;
    }
    x -= 0.9545454382896423;
    return 7.5625 * x * x + 0.984375;
}

// The curves take elapsed time t, start value b, change c and duration d, and run from b at t 0 to
// b + c at t d, give or take rounding; for example Linear(5, 0, 100, 10) is 50. d must not be zero
// because the curves divide by it.
double Linear(double t, double b, double c, double d) { return (c / d) * t + b; }

double InQuad(double t, double b, double c, double d)
{
    const double u = t / d;
    return c * u * u + b;
}
double OutQuad(double t, double b, double c, double d)
{
    const double u = t / d;
    // OutQuad(5, 0, 100, 10) has u 0.5 and gives 0 - 100 * 0.5 * -1.5 = 75, against 25 for InQuad.
    return b - c * u * (u - 2);
}
double InOutQuad(double t, double b, double c, double d)
{
    // In-out curves split at half time. u runs from 0 to 2, the first half covers c / 2 and the
    // second the rest; InOutQuad(5, 0, 100, 10) reaches u 1 and gives 50.
    double u = t / (d / 2);
    if (u < 1) return (c / 2) * u * u + b;
    u -= 1;
    return b - (c / 2) * ((u - 2) * u - 1);
}

double InCubic(double t, double b, double c, double d)
{
    const double u = t / d;
    return c * u * u * u + b;
}
double OutCubic(double t, double b, double c, double d)
{
    const double u = t / d - 1;
    return (u * u * u + 1) * c + b;
}
double InOutCubic(double t, double b, double c, double d)
{
    double u = t / (d / 2);
    if (u < 1) return (c / 2) * u * u * u + b;
    u -= 2;
    return (u * u * u + 2) * (c / 2) + b;
}

double InQuart(double t, double b, double c, double d)
{
    const double u = t / d;
    return c * u * u * u * u + b;
}
double OutQuart(double t, double b, double c, double d)
{
    const double u = t / d - 1;
    return b - (u * u * u * u - 1) * c;
}
double InOutQuart(double t, double b, double c, double d)
{
    double u = t / (d / 2);
    if (u < 1) return (c / 2) * u * u * u * u + b;
    u -= 2;
    return b - (u * u * u * u - 2) * (c / 2);
}

double InQuint(double t, double b, double c, double d)
{
    const double u = t / d;
    return c * u * u * u * u * u + b;
}
double OutQuint(double t, double b, double c, double d)
{
    const double u = t / d - 1;
    return (u * u * u * u * u + 1) * c + b;
}
double InOutQuint(double t, double b, double c, double d)
{
    double u = t / (d / 2);
    if (u < 1) return (c / 2) * u * u * u * u * u + b;
    u -= 2;
    return (u * u * u * u * u + 2) * (c / 2) + b;
}

// At t 0 the power term would give c / 1024 rather than 0, so t 0 returns b directly.
double InExpo(double t, double b, double c, double d) { return t == 0 ? b : c * std::pow(2.0, 10 * (t / d - 1)) + b; }
double OutExpo(double t, double b, double c, double d)
{
    // Without the t == d case, the end would fall short by c / 1024.
    return t == d ? b + c : (1 - std::pow(2.0, -10 * t / d)) * c + b;
}
double InOutExpo(double t, double b, double c, double d)
{
    // Both ends are pinned because neither power term reaches them exactly.
    if (t == 0) return b;
    if (t == d) return b + c;
    const double u = t / (d / 2);
    if (u < 1) return (c / 2) * std::pow(2.0, 10 * (u - 1)) + b;
    return (2 - std::pow(2.0, -10 * (u - 1))) * (c / 2) + b;
}

double InCirc(double t, double b, double c, double d)
{
    const double u = t / d;
    // For t beyond d, u exceeds 1, the square root's argument goes negative and the result is NaN.
    return b - (std::sqrt(1 - u * u) - 1) * c;
}
double OutCirc(double t, double b, double c, double d)
{
    const double u = t / d - 1;
    return c * std::sqrt(1 - u * u) + b;
}
double InOutCirc(double t, double b, double c, double d)
{
    double u = t / (d / 2);
    if (u < 1) return b - (std::sqrt(1 - u * u) - 1) * (c / 2);
    u -= 2;
    return (c / 2) * (std::sqrt(1 - u * u) + 1) + b;
}

// HALF_PI and PI are single-precision, so the sine curves end within rounding of b + c rather than
// exactly on it.
double InSine(double t, double b, double c, double d) { return (c - std::cos(t / d * HALF_PI) * c) + b; }
double OutSine(double t, double b, double c, double d) { return c * std::sin(t / d * HALF_PI) + b; }
double InOutSine(double t, double b, double c, double d) { return b - (std::cos(t * PI / d) - 1) * (c / 2); }

double InBack(double t, double b, double c, double d)
{
    const double u = t / d;
    // The bracket is negative while u is below S / (S + 1), so the value dips below b before
    // rising to b + c.
    return c * u * u * ((S + 1) * u - S) + b;
}
double OutBack(double t, double b, double c, double d)
{
    const double u = t / d - 1;
    return (((S + 1) * u + S) * u * u + 1) * c + b;
}
double InOutBack(double t, double b, double c, double d)
{
    // The in-out overshoot is S scaled by S_INOUT, larger than in InBack and OutBack.
    const double s = S * S_INOUT;
    double u = t / (d / 2);
    if (u < 1) return (c / 2) * (((s + 1) * u - s) * u * u) + b;
    u -= 2;
    return (c / 2) * (((s + 1) * u + s) * u * u + 2) + b;
}

double InElastic(double t, double b, double c, double d)
{
    if (t == 0) return b;
    double u = t / d;
    if (u == 1) return b + c;
    // sp is a quarter of the period p, so after u -= 1 the sine term is -1 at t d, giving b + c.
    // The u == 1 case returns that value exactly.
    const double p = d * P3;
    const double sp = p * 0.25;
    u -= 1;
    return b - std::sin((u * d - sp) * TWO_PI / p) * (std::pow(2.0, 10 * u) * c);
}
double OutElastic(double t, double b, double c, double d)
{
    if (t == 0) return b;
    const double u = t / d;
    if (u == 1) return b + c;
    const double p = d * P3;
    const double sp = p * 0.25;
    // The decaying wave is added to b + c, so the curve overshoots and settles toward the end
    // value.
    return std::sin((u * d - sp) * TWO_PI / p) * (std::pow(2.0, -10 * u) * c) + c + b;
}
double InOutElastic(double t, double b, double c, double d)
{
    if (t == 0) return b;
    const double u = t / (d / 2);
    // The end is pinned as u == 2, the full duration in half-time units.
    if (u == 2) return b + c;
    const double p = d * P45;
    const double sp = p * 0.25;
    const double w = u - 1;
    const double wave = std::sin((w * d - sp) * TWO_PI / p);
    if (u < 1) return b - (wave * (std::pow(2.0, 10 * w) * c)) / 2;
    return wave * (std::pow(2.0, -10 * w) * c) / 2 + c + b;
}

// InBounce plays Bounce backwards: at t 0 it reads Bounce(1) = 1 and gives b, and at t d it reads
// Bounce(0) = 0 and gives b + c.
double InBounce(double t, double b, double c, double d) { return c - Bounce((d - t) / d) * c + b; }
double OutBounce(double t, double b, double c, double d) { return Bounce(t / d) * c + b; }
double InOutBounce(double t, double b, double c, double d)
{
    // The first half is InBounce compressed into d / 2 over c / 2. The second half is OutBounce
    // compressed the same way and lifted by c / 2.
    if (t < d / 2) return (c - Bounce((d - 2 * t) / d) * c) / 2 + b;
    return Bounce((2 * t - d) / d) * c / 2 + c / 2 + b;
}

struct CEasing {
    const char* name;
    double (*curve)(double t, double b, double c, double d);
};

// Rows are indexed by ease number. Extra rows fail to compile, and missing rows are
// zero-initialised with a null name and curve.
const CEasing kEasings[EASE_COUNT] = {
    {"linear", Linear},
    {"easein_quad", InQuad},
    {"easeout_quad", OutQuad},
    {"easeinout_quad", InOutQuad},
    {"easein_cubic", InCubic},
    {"easeout_cubic", OutCubic},
    {"easeinout_cubic", InOutCubic},
    {"easein_quart", InQuart},
    {"easeout_quart", OutQuart},
    {"easeinout_quart", InOutQuart},
    {"easein_quint", InQuint},
    {"easeout_quint", OutQuint},
    {"easeinout_quint", InOutQuint},
    {"easein_expo", InExpo},
    {"easeout_expo", OutExpo},
    {"easeinout_expo", InOutExpo},
    {"easein_circ", InCirc},
    {"easeout_circ", OutCirc},
    {"easeinout_circ", InOutCirc},
    {"easein_sine", InSine},
    {"easeout_sine", OutSine},
    {"easeinout_sine", InOutSine},
    {"easein_back", InBack},
    {"easeout_back", OutBack},
    {"easeinout_back", InOutBack},
    {"easein_elastic", InElastic},
    {"easeout_elastic", OutElastic},
    {"easeinout_elastic", InOutElastic},
    {"easein_bounce", InBounce},
    {"easeout_bounce", OutBounce},
    {"easeinout_bounce", InOutBounce},
};

} // namespace

double Ease(int ease, double t, double b, double c, double d)
{
    // An ease outside the table falls back to row 0, linear.
    if (ease < 0 || ease >= EASE_COUNT) ease = 0;
    return kEasings[ease].curve(t, b, c, d);
}

const char* GetEaseName(int ease)
{
    // Uses the same fallback, so an invalid ease is named "linear".
    if (ease < 0 || ease >= EASE_COUNT) ease = 0;
    return kEasings[ease].name;
}

int FindEase(const std::string& name)
{
    for (int i = 0; i < EASE_COUNT; ++i) {
        // Exact, case-sensitive match against the row names; -1 when none matches.
        if (name == kEasings[i].name) return i;
    }
    return -1;
}

} // namespace velisto

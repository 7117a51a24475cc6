#pragma once
// Fits a sine of a known frequency to a block and tells amplitude and the worst deviation:
// a dropout, a repeated block or a wrong frequency shows as a large residual.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct ToneFit {
    double amplitude = 0; // of the fitted sine
    double maxResidual = 0; // largest |sample - fit|
};

inline ToneFit fitTone(const std::vector<double>& x, double freq, double rate)
{
    const double w = 2 * M_PI * freq / rate;
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        double c = std::cos(w * n), s = std::sin(w * n);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[n] * c;
        xs += x[n] * s;
    }
    double det = cc * ss - cs * cs;
    double a = (xc * ss - xs * cs) / det;
    double b = (xs * cc - xc * cs) / det;
    ToneFit fit;
    fit.amplitude = std::hypot(a, b);
    for (size_t n = 0; n < x.size(); ++n)
        fit.maxResidual = std::max(fit.maxResidual, std::fabs(x[n] - (a * std::cos(w * n) + b * std::sin(w * n))));
    return fit;
}

// Three in four 0.25 s windows of x fit the tone at amplitude amp: a lost or repeated block, or
// a wrong frequency, spoils its window, and one stall of a loaded machine is forgiven. detail
// (when given) names the windows that did not fit.
inline bool toneHeld(
    const std::vector<double>& x, double freq, double rate, double amp, double tolerance, std::string* detail = nullptr)
{
    const size_t w = static_cast<size_t>(rate / 4);
    int good = 0, total = 0;
    for (size_t at = 0; w > 0 && at + w <= x.size(); at += w, ++total) {
        const ToneFit fit = fitTone(
            std::vector<double>(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + w)), freq, rate);
        if (std::fabs(fit.amplitude - amp) <= amp * tolerance && fit.maxResidual < amp * tolerance)
            ++good;
        else if (detail)
            *detail += " [" + std::to_string(fit.amplitude) + " " + std::to_string(fit.maxResidual) + "]";
    }
    return total > 0 && good * 4 >= total * 3;
}

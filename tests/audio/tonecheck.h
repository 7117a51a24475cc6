#pragma once
// Fits a sine of a known frequency to a block and tells amplitude and the worst deviation:
// a dropout, a repeated block or a wrong frequency shows as a large residual.

#include <cmath>
#include <cstdint>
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

// Adam, shared by the evaluation tuner (doubles) and the network trainer
// (floats): running averages of each parameter's gradient and of its square
// set the parameter's step.
#pragma once

#include <cmath>

constexpr double ADAM_BETA1 = 0.9;
constexpr double ADAM_BETA2 = 0.999;
constexpr double ADAM_EPSILON = 1e-8;

// The learning rate of step t (1, 2, ...), with the bias of both averages,
// which start at zero, taken out.
inline double adam_rate(double rate, double t) {
    return rate * std::sqrt(1 - std::pow(ADAM_BETA2, t)) / (1 - std::pow(ADAM_BETA1, t));
}

// Takes gradient g into the averages m and v; returns what to subtract from
// the parameter. `rate` is adam_rate's.
template <typename Real>
inline Real adam_change(Real& m, Real& v, Real g, Real rate) {
    constexpr Real b1 = Real(ADAM_BETA1), b2 = Real(ADAM_BETA2), eps = Real(ADAM_EPSILON);
    m = b1 * m + (1 - b1) * g;
    v = b2 * v + (1 - b2) * g * g;
    return rate * m / (std::sqrt(v) + eps);
}

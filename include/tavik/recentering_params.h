#pragma once
// When a deformable actor's frame is moved to follow its body.

namespace tavik {

// Any rotation beyond `rotationEpsilonDeg` or translation component beyond `translationEpsilon`
// moves the frame; copies byte for byte. Both epsilons finite and not negative.
struct RecenteringParams {
    bool useRecentering = true;
    float rotationEpsilonDeg = 0;  // deg
    float translationEpsilon = 0;  // m
};

}  // namespace tavik

#pragma once
// FIR decimators from the engine's 48 kHz to the narrow-band codec rates: by 6 for G.711
// (51 taps, the ring below) and by 3 for G.722 (27 taps, kept with its coder). Each sending
// connection owns its own state.

#include <cstdint>

struct G722Encoder;

struct DecimatorState {
    int position = 0; // next write index in the ring [samples]
    int taps = 0; // ring length: 51 for G.711, 0 for G.722 [samples]
    // The ring is kept twice in a row so that the filter reads one contiguous window,
    // oldest sample first, without wrapping.
    int32_t ring[2 * 51] = {}; // 16-bit sample values
    G722Encoder* g722 = nullptr; // owned; the G.722 filter history and coder, null for G.711
};

// Frees a G.722 or G.711 encoder filter state; nothing for null.
void fir_state_free(DecimatorState* state);

namespace decimator_detail
{

inline void push(DecimatorState& st, int32_t v)
{
    st.ring[st.position] = v;
    st.ring[st.position + st.taps] = v;
    if (++st.position == st.taps)
        st.position = 0;
}

// Sum over the ring, oldest sample first. Magnitudes stay below 2^31 for 16-bit samples
// (sum of |coefficients| x 32768 is under 1.9e9).
template <int N> inline int32_t dot(const DecimatorState& st, const int32_t (&coef)[N])
{
    const int32_t* w = st.ring + st.position;
    int32_t acc = 0;
    for (int k = 0; k < N; ++k)
        acc += w[k] * coef[k];
    return acc;
}

} // namespace decimator_detail

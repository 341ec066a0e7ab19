// The network's hot loops over plain int16 arrays, each as a plain version
// and a vector one (AVX-512, AVX2, SSE4.1 or NEON, whichever the build
// targets; the plain one where it has none). The two give the same results bit for bit:
// accumulator sums wrap in 16 bits either way, and the output sums are exact.
// Lengths are multiples of 32.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__AVX512BW__) || defined(__AVX2__) || defined(__SSE4_1__)
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define NNUE_NEON 1
#endif

// ---- Accumulator updates: to = from - sub[0..SUBS) + add[0..ADDS) ----------------
// `to` may be `from` (adding columns in place).

template <int SUBS, int ADDS>
inline void nnue_update_plain(int16_t* to, const int16_t* from, const int16_t* const* sub, const int16_t* const* add,
                              int n) {
    for (int i = 0; i < n; i++) {
        int v = from[i];
        for (int k = 0; k < SUBS; k++) v -= sub[k][i];
        for (int k = 0; k < ADDS; k++) v += add[k][i];
        to[i] = int16_t(v);
    }
}

template <int SUBS, int ADDS>
inline void nnue_update(int16_t* to, const int16_t* from, const int16_t* const* sub, const int16_t* const* add,
                        int n) {
#if defined(NNUE_NEON)
    for (int i = 0; i < n; i += 8) {
        int16x8_t v = vld1q_s16(from + i);
        for (int k = 0; k < SUBS; k++) v = vsubq_s16(v, vld1q_s16(sub[k] + i));
        for (int k = 0; k < ADDS; k++) v = vaddq_s16(v, vld1q_s16(add[k] + i));
        vst1q_s16(to + i, v);
    }
#else
    // The compiler vectorises the plain loop well for x86.
    nnue_update_plain<SUBS, ADDS>(to, from, sub, add, n);
#endif
}

// ---- Output: sum of clamp(a, 0, top)^2 * w ---------------------------------------
// The vector code forms clamp(a) * w in 16 bits (exact within the network's
// weight limits; the plain code truncates the same way), then multiplies by
// clamp(a) into 32-bit lanes. A lane sums 2 * n / 8 terms (SSE4.1), 2 * n / 16
// (AVX2), 2 * n / 32 (AVX-512) or n / 8 (NEON); the lanes are added in 64 bits.

inline int64_t nnue_screlu_dot_plain(const int16_t* a, const int16_t* w, int n, int16_t top) {
    int64_t sum = 0;
    for (int i = 0; i < n; i++) {
        int32_t x = a[i] < 0 ? 0 : a[i] > top ? top : a[i];
        sum += int32_t(int16_t(x * w[i])) * x;
    }
    return sum;
}

#if defined(__AVX512BW__) || defined(__AVX2__) || defined(__SSE4_1__)
template <typename Lanes>
inline int64_t nnue_add_lanes(const Lanes& lanes) {
    alignas(64) int32_t each[sizeof(Lanes) / 4];
    memcpy(each, &lanes, sizeof each);  // GCC 12 warns about its own lane-extraction helpers
    int64_t total = 0;
    for (int32_t lane : each) total += lane;
    return total;
}
#endif

// a and w aligned to 64 bytes.
inline int64_t nnue_screlu_dot(const int16_t* a, const int16_t* w, int n, int16_t top) {
#if defined(__AVX512BW__)
    const __m512i zero = _mm512_setzero_si512(), limit = _mm512_set1_epi16(top);
    __m512i sum = _mm512_setzero_si512();
    for (int i = 0; i < n; i += 32) {
        __m512i x = _mm512_min_epi16(_mm512_max_epi16(_mm512_load_si512((const void*)(a + i)), zero), limit);
        __m512i xw = _mm512_mullo_epi16(x, _mm512_load_si512((const void*)(w + i)));
        sum = _mm512_add_epi32(sum, _mm512_madd_epi16(xw, x));
    }
    return nnue_add_lanes(sum);
#elif defined(__AVX2__)
    const __m256i zero = _mm256_setzero_si256(), limit = _mm256_set1_epi16(top);
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 16) {
        __m256i x = _mm256_min_epi16(_mm256_max_epi16(_mm256_load_si256((const __m256i*)(a + i)), zero), limit);
        __m256i xw = _mm256_mullo_epi16(x, _mm256_load_si256((const __m256i*)(w + i)));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(xw, x));
    }
    return nnue_add_lanes(sum);
#elif defined(__SSE4_1__)
    const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi16(top);
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8) {
        __m128i x = _mm_min_epi16(_mm_max_epi16(_mm_load_si128((const __m128i*)(a + i)), zero), limit);
        __m128i xw = _mm_mullo_epi16(x, _mm_load_si128((const __m128i*)(w + i)));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(xw, x));
    }
    return nnue_add_lanes(sum);
#elif defined(NNUE_NEON)
    // The dot-product extension (armv8.2) multiplies 8-bit values only: no use
    // for these 16-bit ones.
    const int16x8_t zero = vdupq_n_s16(0), limit = vdupq_n_s16(top);
    int32x4_t low = vdupq_n_s32(0), high = vdupq_n_s32(0);
    for (int i = 0; i < n; i += 8) {
        int16x8_t x = vminq_s16(vmaxq_s16(vld1q_s16(a + i), zero), limit);
        int16x8_t xw = vmulq_s16(x, vld1q_s16(w + i));
        low = vmlal_s16(low, vget_low_s16(xw), vget_low_s16(x));
        high = vmlal_high_s16(high, xw, x);
    }
    return vaddlvq_s32(low) + vaddlvq_s32(high);
#else
    return nnue_screlu_dot_plain(a, w, n, top);
#endif
}

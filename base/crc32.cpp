// CRC-32 by folding: the message is cut into 128-bit blocks, and a block is carried forward over
// the D bits that follow it by two carry-less multiplies with x^(D+63) mod P and x^(D-1) mod P
// (its high and low 64 bits). Several blocks are carried side by side so that the multiplier is
// never idle; what remains at the end is one short message whose CRC the table engine finishes.
//
// Bit order: the CRC is the reflected one, so the first byte's lowest bit is the highest power.
// A 64-bit half h (bit i = x^(63-i)) times a constant k (the same order) gives 127 bits in which
// bit m stands for x^(126-m); read as a 128-bit block (bit m = x^(127-m)) that is x * h * k. The
// constants therefore carry one power of x less than the distance they move a block.
#include "base/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTREL_CRC32_X86 1
#endif

namespace {

constexpr uint32_t kReflectedPoly = 0xEDB88320u;
constexpr uint64_t kPoly = 0x104C11DB7u; // with its x^32 term

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// tables[k][b]: the CRC state change of byte b followed by k zero bytes.
constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit)
      c = (c >> 1) ^ (kReflectedPoly & (0u - (c & 1u)));
    tables[0][b] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (uint32_t b = 0; b < 256; ++b)
      tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFFu];
  return tables;
}

constexpr Tables kTables = MakeTables();

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v; // the engines below are written for little-endian processors
}

// The raw state (no inversion on the way in or out) after the bytes.
uint32_t TableUpdate(uint32_t state, const uint8_t* p, size_t n) {
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t a = Load32(p) ^ state;
    const uint32_t b = Load32(p + 4);
    state = kTables[7][a & 0xFF] ^ kTables[6][(a >> 8) & 0xFF] ^ kTables[5][(a >> 16) & 0xFF] ^
            kTables[4][a >> 24] ^ kTables[3][b & 0xFF] ^ kTables[2][(b >> 8) & 0xFF] ^
            kTables[1][(b >> 16) & 0xFF] ^ kTables[0][b >> 24];
  }
  for (; n > 0; ++p, --n)
    state = (state >> 8) ^ kTables[0][(state ^ *p) & 0xFF];
  return state;
}

#if OSTREL_CRC32_X86

// x^n mod P, plain bit order (bit i = x^i).
constexpr uint32_t XPowModP(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32))
      r ^= kPoly;
  }
  return static_cast<uint32_t>(r);
}

constexpr uint32_t Reflect32(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i)
    r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

// x^n mod P as a 64-bit multiplier in the reflected order (it fills the upper 32 bits).
constexpr uint64_t Multiplier(unsigned n) {
  return uint64_t{Reflect32(XPowModP(n))} << 32;
}

// The two multipliers that carry a 128-bit block forward over distance bits.
struct Fold {
  uint64_t low_half;  // multiplies the block's first 8 bytes (its higher powers)
  uint64_t high_half; // multiplies its last 8 bytes
};
constexpr Fold FoldOver(unsigned distance) {
  return {Multiplier(distance + 63), Multiplier(distance - 1)};
}

constexpr Fold kOver128 = FoldOver(128);
constexpr Fold kOver256 = FoldOver(256);
constexpr Fold kOver384 = FoldOver(384);
constexpr Fold kOver512 = FoldOver(512);
constexpr Fold kOver768 = FoldOver(768);
constexpr Fold kOver1024 = FoldOver(1024);
constexpr Fold kOver1536 = FoldOver(1536);
constexpr Fold kOver2048 = FoldOver(2048);

#define OSTREL_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define OSTREL_TARGET_AVX512                                                                       \
  __attribute__((target("pclmul,sse4.1,avx2,avx512f,avx512bw,avx512vl,vpclmulqdq")))

OSTREL_TARGET_PCLMUL inline __m128i Constants128(Fold fold) {
  return _mm_set_epi64x(static_cast<long long>(fold.high_half),
                        static_cast<long long>(fold.low_half));
}

OSTREL_TARGET_PCLMUL inline __m128i Carry128(__m128i block, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00), _mm_clmulepi64_si128(block, k, 0x11));
}

OSTREL_TARGET_PCLMUL inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Ends a fold: the 128-bit block v stands for all bytes before p. Carries it over the remaining
// whole blocks, then lets the table finish the block and the tail.
OSTREL_TARGET_PCLMUL uint32_t Finish128(__m128i v, const uint8_t* p, size_t n) {
  const __m128i k128 = Constants128(kOver128);
  for (; n >= 16; p += 16, n -= 16)
    v = _mm_xor_si128(Carry128(v, k128), Load128(p));
  alignas(16) uint8_t block[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), v);
  return TableUpdate(TableUpdate(0, block, sizeof block), p, n);
}

// Four 128-bit blocks that stand for 64 consecutive bytes, folded into one.
OSTREL_TARGET_PCLMUL __m128i Join4(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_xor_si128(
      _mm_xor_si128(Carry128(a, Constants128(kOver384)), Carry128(b, Constants128(kOver256))),
      _mm_xor_si128(Carry128(c, Constants128(kOver128)), d));
}

// Needs n >= 64.
OSTREL_TARGET_PCLMUL uint32_t PclmulUpdate(uint32_t state, const uint8_t* p, size_t n) {
  __m128i a = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i b = Load128(p + 16);
  __m128i c = Load128(p + 32);
  __m128i d = Load128(p + 48);
  p += 64;
  n -= 64;
  const __m128i k512 = Constants128(kOver512);
  for (; n >= 64; p += 64, n -= 64) {
    a = _mm_xor_si128(Carry128(a, k512), Load128(p));
    b = _mm_xor_si128(Carry128(b, k512), Load128(p + 16));
    c = _mm_xor_si128(Carry128(c, k512), Load128(p + 32));
    d = _mm_xor_si128(Carry128(d, k512), Load128(p + 48));
  }
  return Finish128(Join4(a, b, c, d), p, n);
}

#define OSTREL_TARGET_AVX2 __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq")))

OSTREL_TARGET_AVX2 inline __m256i Constants256(Fold fold) {
  return _mm256_broadcastsi128_si256(Constants128(fold));
}

OSTREL_TARGET_AVX2 inline __m256i Carry256(__m256i blocks, __m256i k, __m256i data) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(blocks, k, 0x00),
                                           _mm256_clmulepi64_epi128(blocks, k, 0x11)),
                          data);
}

OSTREL_TARGET_AVX2 inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Needs n >= 128. Four registers of two blocks: 128 bytes a round. For processors that multiply
// 256-bit registers but have no AVX-512.
OSTREL_TARGET_AVX2 uint32_t Avx2Update(uint32_t state, const uint8_t* p, size_t n) {
  __m256i a = _mm256_xor_si256(Load256(p),
                               _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(state))));
  __m256i b = Load256(p + 32);
  __m256i c = Load256(p + 64);
  __m256i d = Load256(p + 96);
  p += 128;
  n -= 128;
  const __m256i k1024 = Constants256(kOver1024);
  for (; n >= 128; p += 128, n -= 128) {
    a = Carry256(a, k1024, Load256(p));
    b = Carry256(b, k1024, Load256(p + 32));
    c = Carry256(c, k1024, Load256(p + 64));
    d = Carry256(d, k1024, Load256(p + 96));
  }
  const __m256i zero = _mm256_setzero_si256();
  __m256i v = _mm256_xor_si256(_mm256_xor_si256(Carry256(a, Constants256(kOver768), zero),
                                                Carry256(b, Constants256(kOver512), zero)),
                               Carry256(c, Constants256(kOver256), d));
  const __m256i k256 = Constants256(kOver256);
  for (; n >= 32; p += 32, n -= 32)
    v = Carry256(v, k256, Load256(p));
  const __m128i last = _mm_xor_si128(Carry128(_mm256_castsi256_si128(v), Constants128(kOver128)),
                                     _mm256_extracti128_si256(v, 1));
  return Finish128(last, p, n);
}

OSTREL_TARGET_AVX512 inline __m512i Constants512(Fold fold) {
  // The zero-masked forms: the plain ones leave GCC warning about their undefined source.
  return _mm512_maskz_broadcast_i32x4(0xFFFF, Constants128(fold));
}

// Each 128-bit lane carried forward and added to data, in one three-way XOR.
OSTREL_TARGET_AVX512 inline __m512i Carry512(__m512i blocks, __m512i k, __m512i data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(blocks, k, 0x00),
                                   _mm512_clmulepi64_epi128(blocks, k, 0x11), data, 0x96);
}

OSTREL_TARGET_AVX512 inline __m512i Load512(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

// Needs n >= 256. Four registers of four blocks: 256 bytes a round.
OSTREL_TARGET_AVX512 uint32_t Avx512Update(uint32_t state, const uint8_t* p, size_t n) {
  __m512i a = _mm512_xor_si512(Load512(p),
                               _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(state))));
  __m512i b = Load512(p + 64);
  __m512i c = Load512(p + 128);
  __m512i d = Load512(p + 192);
  p += 256;
  n -= 256;
  const __m512i k2048 = Constants512(kOver2048);
  for (; n >= 256; p += 256, n -= 256) {
    a = Carry512(a, k2048, Load512(p));
    b = Carry512(b, k2048, Load512(p + 64));
    c = Carry512(c, k2048, Load512(p + 128));
    d = Carry512(d, k2048, Load512(p + 192));
  }
  const __m512i zero = _mm512_setzero_si512();
  __m512i v = _mm512_ternarylogic_epi64(Carry512(a, Constants512(kOver1536), zero),
                                        Carry512(b, Constants512(kOver1024), zero),
                                        Carry512(c, Constants512(kOver512), d), 0x96);
  const __m512i k512 = Constants512(kOver512);
  for (; n >= 64; p += 64, n -= 64)
    v = Carry512(v, k512, Load512(p));
  return Finish128(
      Join4(_mm512_maskz_extracti32x4_epi32(0xF, v, 0), _mm512_maskz_extracti32x4_epi32(0xF, v, 1),
            _mm512_maskz_extracti32x4_epi32(0xF, v, 2), _mm512_maskz_extracti32x4_epi32(0xF, v, 3)),
      p, n);
}

bool HasPclmul() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// __builtin_cpu_supports also asks whether the system saves the wide registers.
bool HasAvx2() {
  return HasPclmul() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

bool HasAvx512() {
  return HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vpclmulqdq");
}

#else

bool HasPclmul() {
  return false;
}
bool HasAvx2() {
  return false;
}
bool HasAvx512() {
  return false;
}

#endif

// The raw state after the bytes, by the given engine; short messages always go to the table,
// whose set-up cost is nil.
uint32_t EngineUpdate(Crc32Engine engine, uint32_t state, const uint8_t* p, size_t n) {
#if OSTREL_CRC32_X86
  if (engine == Crc32Engine::Avx512 && n >= 256)
    return Avx512Update(state, p, n);
  if ((engine == Crc32Engine::Avx512 || engine == Crc32Engine::Avx2) && n >= 128)
    return Avx2Update(state, p, n);
  if (engine != Crc32Engine::Table && n >= 64)
    return PclmulUpdate(state, p, n);
#else
  (void)engine;
#endif
  return TableUpdate(state, p, n);
}

Crc32Engine BestEngine() {
  static const Crc32Engine best = HasAvx512()   ? Crc32Engine::Avx512
                                  : HasAvx2()   ? Crc32Engine::Avx2
                                  : HasPclmul() ? Crc32Engine::Pclmul
                                                : Crc32Engine::Table;
  return best;
}

} // namespace

bool Crc32EngineAvailable(Crc32Engine engine) {
  switch (engine) {
  case Crc32Engine::Table:
    return true;
  case Crc32Engine::Pclmul:
    return HasPclmul();
  case Crc32Engine::Avx2:
    return HasAvx2();
  case Crc32Engine::Avx512:
    return HasAvx512();
  }
  return false;
}

uint32_t Crc32UpdateWith(Crc32Engine engine, uint32_t crc, const void* data, size_t size) {
  if (!Crc32EngineAvailable(engine))
    engine = Crc32Engine::Table;
  return ~EngineUpdate(engine, ~crc, static_cast<const uint8_t*>(data), size);
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  return ~EngineUpdate(BestEngine(), ~crc, static_cast<const uint8_t*>(data), size);
}

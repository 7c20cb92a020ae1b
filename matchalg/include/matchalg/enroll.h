#pragma once
// Enrolment from several captures of one finger: choose the pair of
// templates that agrees best and merge it into one template in the frame of
// the first. The matcher settings it changes are restored on return, so
// later comparisons do not depend on whether an enrolment happened.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ma {

constexpr int kEnrollLevel = 4;
constexpr int kErrWeakPair = -602;
constexpr int kMaxEnrollInputs = 3;

// Pair score of A (reference) and B (probe); matchScore receives the plain
// score. 0 when a side is empty, -602 when the score is below 7.
int MultiEnrollScore(const uint8_t* a, size_t aLen, int aCount, const uint8_t* b, size_t bLen, int bCount,
                     int& matchScore);

// Merges B into A's frame. out receives a library template (packed entries
// when packed, else 20-byte ones) of at most 251 (255) entries. Returns the
// match score, -602 when it is below 7, or a value below 1 when A and B do
// not match (out is then empty).
int Consolidate(const uint8_t* a, size_t aLen, int aCount, const uint8_t* b, size_t bLen, int bCount,
                std::vector<uint8_t>& out, int& outCount, bool packed);

// One library template from up to three (empty ones are skipped). Returns 0
// with out filled (packed entries), 1 when no template could be produced.
// log (optional) receives one line per step.
struct EnrollInput {
  const uint8_t* data = nullptr;
  size_t len = 0;
};
int MultiEnroll(const EnrollInput inputs[kMaxEnrollInputs], std::vector<uint8_t>& out, int& outCount,
                void (*log)(const char* text, int a, int b, int c, double f) = nullptr);

}  // namespace ma

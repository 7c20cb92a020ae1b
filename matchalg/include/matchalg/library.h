#pragma once
// Entry points of the algorithm library over images: quality code and
// image-to-template. Negative results are error codes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ma {

// Quality code: the quality (negatives as 0) x 200 for a valid image, else
// the negated error code of the assessment. valid, quality and the two
// texts are optional outputs.
int QualityCode(const uint8_t* pixels, size_t size, int width, int height, int* valid, float* quality,
                std::string* errorText = nullptr, std::string* operatorText = nullptr);

// Image to library template. pixels (size bytes, width x height) serve as
// work storage: afterwards they hold the binarised ridge image (128 on
// ridges, 0 elsewhere). mark (optional, same size) receives the drawn
// picture. flags: 1 draw marks, 2 run the plausibility check, 4 keep the
// entries of a rejected image. packed selects 4-byte entries. Returns the
// extraction score (>= 0) or a negative error.
int ProcessImage(uint8_t* pixels, size_t size, int width, int height, std::vector<uint8_t>& tmpl, int& count,
                 uint8_t* mark, int flags, bool packed);

// Starts the matcher (defaults and the preset in force when it has none
// yet), then reads the matcher configuration file when path is not null.
// 0, or -1 with "config file <path> not found" when it cannot be opened.
int StartMatcher(const char* path);

// Draws minutia marks of a library template into an image (value 255, or 0
// when valueFlag is set). Returns 0.
int DrawMinutiaMarks(uint8_t* img, int width, int height, const uint8_t* t, size_t len, int count,
                     int valueFlag);

}  // namespace ma

#pragma once
// Faces of the fingerprint algorithm component "CID_MatchAlg::LibMatchAlgImpl".
// Templates crossing them are stored templates (version 1 archives).
#include <cstdint>
#include <vector>

#include "BaseFace.h"
#include "Binary.h"
#include "ErrorCodes.h"

constexpr int MAX_CNT_TEMPLATES = 3;

struct MatchAlgImage {
  Binary pixels;  // width bytes per row, rows one after the other
  uint32_t width = 0;
  uint32_t height = 0;
};

struct MatchAlgAlignment {
  int32_t xOffset = 0;
  int32_t yOffset = 0;
  float rotation = 0;
};

struct LibMatchAlg : BaseFace {
  FACE_ID(BaseFace, "IID_MatchAlg::LibMatchAlg");
  // Operator hint (0 usable, 1 no image, 9 poor, 2..11 specific problems).
  virtual int32_t GetQuality(MatchAlgImage& image, int32_t& score, int32_t& quality) = 0;
  // Leaves image.pixels holding the binarised ridge image (0 / 128).
  virtual Binary GetTemplate(MatchAlgImage& image, int32_t& extractionResult) = 0;
  virtual Binary GetTemplate(MatchAlgImage& image) = 0;
  // 0 when result received a template, 1 when none could be made.
  virtual int32_t MultiEnroll(const Binary& first, const Binary& second, const Binary& third,
                              Binary& result) = 0;
  // Index of the matching candidate, or -1.
  virtual int32_t Match(const Binary& probe, const std::vector<Binary>& candidates,
                        int32_t securityLevel) = 0;
};

struct AntilatentMatch : BaseFace {
  FACE_ID(BaseFace, "IID_MatchAlg::AntilatentMatch");
  virtual bool AntilatentVerify(const Binary& reference, const Binary& probe, MatchAlgAlignment& alignment,
                                int32_t securityLevel) = 0;
};

/*
 * Pins the JSON text json_f32 makes of floats, and their way back.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <limits>

using qv::json_f32;

TEST(Json, FloatsPrintInTheirShortestForm) {
  // Widened straight to double, 0.85f would print as 0.8500000238418579.
  EXPECT_EQ(json_f32(0.85f).dump(), "0.85");
  EXPECT_EQ(json_f32(1294.0f).dump(), "1294.0");
  EXPECT_EQ(json_f32(0.1f).dump(), "0.1");
  EXPECT_EQ(json_f32(-3.25f).dump(), "-3.25");
  // JSON has no number for NaN or infinity.
  EXPECT_EQ(json_f32(std::numeric_limits<float>::quiet_NaN()).dump(), "null");
  EXPECT_EQ(json_f32(std::numeric_limits<float>::infinity()).dump(), "null");
  // Reads back as the same float.
  float v = 612.345f;
  EXPECT_EQ(float(json_f32(v).get<double>()), v);
}

// A running engine for tests that go through its requests.
#pragma once

#include "engine/engine.h"
#include "util/bytes.h"

#include <gtest/gtest.h>

namespace qv::test {

class EngineTest : public ::testing::Test {
 protected:
  engine::EngineHandle engine = engine::EngineHandle::start();

  // Opens the bytes; a failed open fails the test and answers 0.
  engine::DocId open(const Bytes& b) {
    auto info = engine.open_document_bytes(b, std::nullopt);
    EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error());
    return info.ok() ? info->doc_id : 0;
  }
};

}  // namespace qv::test

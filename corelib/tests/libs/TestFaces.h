/*
 * Declares two separate interface branches: TestNamed extends TestCounter, while TestOther derives
 * straight from BaseFace.
 */
#pragma once
// Interfaces served by the test plug-ins.
#include "BaseFace.h"

struct TestCounter : BaseFace {
  FACE_ID(BaseFace, "IID_TestCounter");
  virtual int Value() = 0;
};
struct TestNamed : TestCounter {
  FACE_ID(TestCounter, "IID_TestNamed");
  virtual const char* Name() = 0;
};
struct TestOther : BaseFace {
  FACE_ID(BaseFace, "IID_TestOther");
  virtual int Other() = 0;
};

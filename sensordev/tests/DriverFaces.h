#pragma once
// A test driver served in the service process: it holds a device there and
// calls it on behalf of a user process, so the device's dialogs appear at
// "back://", that user process.
#include "RemoteManager.h"
#include "sensordev/SensorDevFaces.h"

struct DeviceDriver : BaseFace {
  FACE_ID(BaseFace, "IID_Test::DeviceDriver");
  virtual uint32_t Enroll() = 0;       // 3: templates in the driver's set afterwards
  virtual uint32_t Match() = 0;        // 4: the device's result
  virtual uint32_t WaitFinger() = 0;   // 5: a notification Wait(1), cancelled after a while
  virtual Binary FirstTemplate() = 0;  // 6: data of the set's first template (finger 1)
  // 7: the device's DeleteTemplates for "alice" and the driver's set.
  virtual void DeleteTemplates() = 0;
  virtual uint32_t Capture() = 0;  // 8: the verification servant's hint
};

class DeviceDriverProxy : public ProxyBase<DeviceDriver> {
 public:
  uint32_t Enroll() override { return Call(1); }
  uint32_t Match() override { return Call(2); }
  uint32_t WaitFinger() override { return Call(3); }
  Binary FirstTemplate() override {
    Binary out;
    Invoke(
        4, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = r.ReadBinary(); });
    return out;
  }
  void DeleteTemplates() override {
    Invoke(5, [](MarshalWriter&) {});
  }
  uint32_t Capture() override { return Call(6); }

 private:
  uint32_t Call(uint32_t method) {
    uint32_t out = 0;
    Invoke(
        method, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = r.ReadU32(); });
    return out;
  }
};

class DeviceDriverStub : public StubBase<DeviceDriver> {
 protected:
  void Dispatch(DeviceDriver* t, uint32_t method, MarshalReader&, MarshalWriter& rp) override {
    switch (method) {
      case 1:
        rp.WriteU32(t->Enroll());
        return;
      case 2:
        rp.WriteU32(t->Match());
        return;
      case 3:
        rp.WriteU32(t->WaitFinger());
        return;
      case 4:
        rp.WriteBinary(t->FirstTemplate());
        return;
      case 5:
        t->DeleteTemplates();
        return;
      case 6:
        rp.WriteU32(t->Capture());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

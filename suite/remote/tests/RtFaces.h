/*
 * Declares two test interfaces and the code that carries their calls to another process. A caller
 * holding a proxy runs a method that writes its arguments and a method number into a request; at
 * the far end the stub's Dispatch picks the case for that number, reads the arguments, calls the
 * real object and writes the result, which the proxy's reader then unpacks. Nothing but the number
 * and the order of the values ties the two ends together, so an interface, its proxy and its stub
 * must change in step. The error built at the end gives the tests a known value to send through
 * Throw.
 */
#pragma once
// A test interface with every argument form, its proxy and its stub.
#include <list>
#include <vector>
#include "CountedObject.h"
#include "Properties.h"
#include "RemoteManager.h"

// The number beside each method is its identity on the wire, used by the proxy's Invoke and the
// stub's case. A new method takes the next free number, 22; renumbering an old one also breaks
// remote_peer, which sends 12 and 15 by hand.
struct RtEcho : BaseFace {
  // The tests' hand-made frames spell this id out as a literal, so a change here must be made
  // there too.
  FACE_ID(BaseFace, "IID_RtEcho");
  virtual bool Not(bool value) = 0;                      // 1
  // Wraps at the top of the range: the tests expect Next(0xFFFFFFFF) to give 0.
  virtual uint32_t Next(uint32_t value) = 0;             // 2
  virtual BaseString Shout(const BaseString& text) = 0;  // 3
  // The vector followed by the list in reverse order.
  virtual std::vector<BaseString> Join(const std::vector<BaseString>& v,
                                       const std::list<BaseString>& l) = 0;  // 4
  // A copy of in with "seen" = 1, and the number of entries.
  virtual uint32_t Bag(const Properties& in, Properties& out) = 0;  // 5
  virtual void Throw(const Error& error) = 0;                       // 6
  virtual Binary Echo(const Binary& data) = 0;                      // 7
  virtual void Nothing() = 0;                                       // 8
  virtual void Keep(const FacePtr<RtEcho>& face) = 0;               // 9
  virtual FacePtr<RtEcho> Kept() = 0;                               // 10
  // True when the face is a real object of this process, not a proxy.
  virtual bool IsLocal(const FacePtr<RtEcho>& face) = 0;  // 11
  virtual uint32_t ThreadId() = 0;                        // 12
  // Calls face->ThreadId() and answers it.
  virtual uint32_t AskThread(const FacePtr<RtEcho>& face) = 0;  // 13
  // The whole back-call scenario run by a service object; bit set per
  // check that held.
  virtual uint32_t Scenario(uint32_t callerThread) = 0;  // 14
  // Keeps the caller blocked for the whole time, which the tests use to have a call pending while
  // the service is killed.
  virtual void Sleep(uint32_t ms) = 0;                   // 15
  // Tests compare two readings, before and after, rather than expecting a fixed number.
  virtual uint32_t LiveCount() = 0;                      // 16
  // The same object? (compares "IID_BaseFace" faces)
  virtual bool Same(const FacePtr<RtEcho>& a, const FacePtr<RtEcho>& b) = 0;  // 17
  // The caller's binding as the serving thread's remote manager reports it:
  // "protocol|host|port|options".
  virtual BaseString CallerBinding() = 0;  // 18
  // Throws something that is not an Error.
  virtual void ThrowOther() = 0;  // 19
  // The account the serving thread acts for.
  virtual uint32_t CallerUid() = 0;  // 20
  // A new object made at "back://" and handed straight back to the caller,
  // as its base face (the service keeps no reference).
  virtual FacePtr<BaseFace> MakeBack() = 0;  // 21
};

// A second interface of the same object, reached by remote QueryInterface.
struct RtOther : BaseFace {
  FACE_ID(BaseFace, "IID_RtOther");
  virtual uint32_t Answer() = 0;  // 1
};

// Each method writes its arguments in one lambda and stores the result from another. Both capture
// locals by reference, so they are good only while Invoke runs. When Invoke throws, the exception
// goes straight to the caller and the preset result is never returned.
class RtEchoProxy : public ProxyBase<RtEcho> {
 public:
  bool Not(bool value) override {
    bool r = false;
    Invoke(
        1, [&](MarshalWriter& w) { w.WriteBool(value); }, [&](MarshalReader& rd) { r = rd.ReadBool(); });
    return r;
  }
  uint32_t Next(uint32_t value) override {
    uint32_t r = 0;
    Invoke(
        2, [&](MarshalWriter& w) { w.WriteU32(value); }, [&](MarshalReader& rd) { r = rd.ReadU32(); });
    return r;
  }
  BaseString Shout(const BaseString& text) override {
    BaseString r;
    Invoke(
        3, [&](MarshalWriter& w) { w.WriteString(text); }, [&](MarshalReader& rd) { r = rd.ReadString(); });
    return r;
  }
  std::vector<BaseString> Join(const std::vector<BaseString>& v, const std::list<BaseString>& l) override {
    std::vector<BaseString> r;
    Invoke(
        4,
        [&](MarshalWriter& w) {
          // The vector goes before the list because the stub reads them in that order.
          w.WriteStringVector(v);
          w.WriteStringList(l);
        },
        [&](MarshalReader& rd) { rd.ReadStringVector(r); });
    return r;
  }
  uint32_t Bag(const Properties& in, Properties& out) override {
    uint32_t r = 0;
    Invoke(
        5, [&](MarshalWriter& w) { w.WriteProperties(in); },
        [&](MarshalReader& rd) {
          // The count comes first in the reply, then the entries. The caller's out is touched only
          // here, so a call that fails before its reply is read leaves it as it was.
          r = rd.ReadU32();
          rd.ReadProperties(out);
        });
    return r;
  }
  void Throw(const Error& error) override {
    // The error travels out as an ordinary argument and comes back as the exception of this same
    // call, so a caller expects Invoke to throw here.
    Invoke(6, [&](MarshalWriter& w) { w.WriteError(error); });
  }
  Binary Echo(const Binary& data) override {
    Binary r;
    Invoke(
        7, [&](MarshalWriter& w) { w.WriteBinary(data); }, [&](MarshalReader& rd) { r = rd.ReadBinary(); });
    return r;
  }
  void Nothing() override {
    Invoke(8, [](MarshalWriter&) {});
  }
  void Keep(const FacePtr<RtEcho>& face) override {
    Invoke(9, [&](MarshalWriter& w) { w.WriteFace(face); });
  }
  FacePtr<RtEcho> Kept() override {
    FacePtr<RtEcho> r;
    Invoke(
        10, [](MarshalWriter&) {}, [&](MarshalReader& rd) { r = rd.ReadFace<RtEcho>(); });
    return r;
  }
  bool IsLocal(const FacePtr<RtEcho>& face) override { return FaceToBool(11, face); }
  uint32_t ThreadId() override {
    uint32_t r = 0;
    Invoke(
        12, [](MarshalWriter&) {}, [&](MarshalReader& rd) { r = rd.ReadU32(); });
    return r;
  }
  uint32_t AskThread(const FacePtr<RtEcho>& face) override {
    uint32_t r = 0;
    Invoke(
        13, [&](MarshalWriter& w) { w.WriteFace(face); }, [&](MarshalReader& rd) { r = rd.ReadU32(); });
    return r;
  }
  uint32_t Scenario(uint32_t callerThread) override {
    uint32_t r = 0;
    Invoke(
        14, [&](MarshalWriter& w) { w.WriteU32(callerThread); },
        [&](MarshalReader& rd) { r = rd.ReadU32(); });
    return r;
  }
  void Sleep(uint32_t ms) override {
    Invoke(15, [&](MarshalWriter& w) { w.WriteU32(ms); });
  }
  uint32_t LiveCount() override {
    uint32_t r = 0;
    Invoke(
        16, [](MarshalWriter&) {}, [&](MarshalReader& rd) { r = rd.ReadU32(); });
    return r;
  }
  bool Same(const FacePtr<RtEcho>& a, const FacePtr<RtEcho>& b) override {
    bool r = false;
    Invoke(
        17,
        [&](MarshalWriter& w) {
          w.WriteFace(a);
          w.WriteFace(b);
        },
        [&](MarshalReader& rd) { r = rd.ReadBool(); });
    return r;
  }
  BaseString CallerBinding() override {
    BaseString r;
    Invoke(
        18, [](MarshalWriter&) {}, [&](MarshalReader& rd) { r = rd.ReadString(); });
    return r;
  }
  void ThrowOther() override {
    Invoke(19, [](MarshalWriter&) {});
  }
  uint32_t CallerUid() override {
    uint32_t r = 0;
    Invoke(
        20, [](MarshalWriter&) {}, [&](MarshalReader& rd) { r = rd.ReadU32(); });
    return r;
  }
  FacePtr<BaseFace> MakeBack() override {
    FacePtr<BaseFace> r;
    // Asks for the base face by its id, since that is the type MakeBack hands out; a caller
    // wanting RtEcho queries for it afterwards.
    Invoke(
        21, [](MarshalWriter&) {},
        [&](MarshalReader& rd) { r = rd.ReadFace(BaseString(BaseFace::FaceId())); });
    return r;
  }

 private:
  // Shared body for methods that take one face and answer a bool; the caller supplies the wire
  // number.
  bool FaceToBool(uint32_t method, const FacePtr<RtEcho>& face) {
    bool r = false;
    Invoke(
        method, [&](MarshalWriter& w) { w.WriteFace(face); }, [&](MarshalReader& rd) { r = rd.ReadBool(); });
    return r;
  }
};

class RtEchoStub : public StubBase<RtEcho> {
 protected:
  // Arguments are read before the target is called, and the reply is written only after it
  // returns. Nothing is caught here, so whatever the target throws leaves Dispatch.
  void Dispatch(RtEcho* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    switch (method) {
      case 1:
        rp.WriteBool(t->Not(rq.ReadBool()));
        return;
      case 2:
        rp.WriteU32(t->Next(rq.ReadU32()));
        return;
      case 3:
        rp.WriteString(t->Shout(rq.ReadString()));
        return;
      case 4: {
        // With v = a and l = b, c the tests expect the reply a, c, b.
        std::vector<BaseString> v;
        std::list<BaseString> l;
        rq.ReadStringVector(v);
        rq.ReadStringList(l);
        rp.WriteStringVector(t->Join(v, l));
        return;
      }
      case 5: {
        MemoryProperties in, out;
        rq.ReadProperties(in);
        // Must run before out is written, since this call fills it.
        const uint32_t n = t->Bag(in, out);
        rp.WriteU32(n);
        rp.WriteProperties(out);
        return;
      }
      case 6:
        t->Throw(rq.ReadError());
        return;
      case 7:
        rp.WriteBinary(t->Echo(rq.ReadBinary()));
        return;
      case 8:
        t->Nothing();
        return;
      case 9:
        t->Keep(rq.ReadFace<RtEcho>());
        return;
      case 10:
        rp.WriteFace(t->Kept());
        return;
      case 11:
        rp.WriteBool(t->IsLocal(rq.ReadFace<RtEcho>()));
        return;
      case 12:
        rp.WriteU32(t->ThreadId());
        return;
      case 13:
        rp.WriteU32(t->AskThread(rq.ReadFace<RtEcho>()));
        return;
      case 14:
        rp.WriteU32(t->Scenario(rq.ReadU32()));
        return;
      case 15:
        t->Sleep(rq.ReadU32());
        return;
      case 16:
        rp.WriteU32(t->LiveCount());
        return;
      case 17: {
        // Read into locals one after the other: C++ leaves the evaluation order of function
        // arguments open, so two reads inside the call could swap a and b.
        FacePtr<RtEcho> a = rq.ReadFace<RtEcho>();
        FacePtr<RtEcho> b = rq.ReadFace<RtEcho>();
        rp.WriteBool(t->Same(a, b));
        return;
      }
      case 18:
        rp.WriteString(t->CallerBinding());
        return;
      case 19:
        t->ThrowOther();
        return;
      case 20:
        rp.WriteU32(t->CallerUid());
        return;
      case 21:
        rp.WriteFace(t->MakeBack());
        return;
    }
    // Every case returns, so only a number without a case gets here, such as 0 or 22.
    ThrowUnknownMethod();
  }
};

// Numbers count per interface: 1 is Answer here but Not in RtEcho.
class RtOtherProxy : public ProxyBase<RtOther> {
 public:
  uint32_t Answer() override {
    uint32_t r = 0;
    Invoke(
        1, [](MarshalWriter&) {}, [&](MarshalReader& rd) { r = rd.ReadU32(); });
    return r;
  }
};

class RtOtherStub : public StubBase<RtOther> {
 protected:
  // The reader is unnamed because Answer takes no arguments.
  void Dispatch(RtOther* t, uint32_t method, MarshalReader&, MarshalWriter& rp) override {
    if (method == 1) {
      rp.WriteU32(t->Answer());
      return;
    }
    ThrowUnknownMethod();
  }
};

// Error codes the scenario uses.
constexpr uint32_t kRtErr1 = 0xE7990001, kRtErr2 = 0xE7990002, kRtErr3 = 0xE7990003;
// Built from the inside out, giving three layers. Codes and texts all differ, so a layer lost,
// repeated or swapped on the way shows when ExpectLayersCross compares them index by index.
inline Error RtThreeLayers() {
  Error e(kRtErr1, BaseString("inner"));
  e.AddLayer(kRtErr2, BaseString("middle"));
  e.AddLayer(kRtErr3, BaseString("outer"));
  return e;
}

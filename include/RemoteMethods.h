#pragma once
// One declaration per remote method. An interface's remote methods are a
// table of method number and member function:
//
//   using CdUserIdMethods = remote::Methods<remote::M<1, &CdUserId::SetCallback>,
//                                           remote::M<2, &CdUserId::SetUserId>>;
//
// The stub is RemoteStub<X, Table>: it finds the number in the table, reads
// the in-arguments, calls the object and writes the reply. The proxy derives
// from RemoteProxy<X, Table>; each override is one line,
// `return Call<&X::Name>(args...);`, and the number and the marshalling come
// from the same table, so the two sides cannot disagree on the order.
//
// Direction comes from the declared parameter type: a value or a const
// reference goes in, a non-const reference goes out, a face pointer or
// FacePtr travels as a face. Requests carry the in-arguments in declaration
// order; replies the result, then the out-arguments in declaration order.
// An interface's own records travel through a Write and Read overload in
// the global namespace, beside MarshalWriter, where argument-dependent
// lookup finds them; a record's read checks its counts before it allocates.
//
// The wire numbers are whatever the table says: numbering from 0 and
// swapped numbers are stated there, nowhere else.
#include <cstdint>
#include <list>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#include "Properties.h"
#include "RemoteManager.h"

namespace remote {

using W = MarshalWriter;
using R = MarshalReader;

// ---- wire forms ----

// A type without its own overload does not travel (an enum or a wider
// integer would otherwise slip through a conversion).
template <class T>
void Write(W&, const T&) = delete;
template <class T>
void Read(R&, T&) = delete;

inline void Write(W& w, const bool& v) { w.WriteBool(v); }
inline void Read(R& r, bool& v) { v = r.ReadBool(); }
inline void Write(W& w, const uint32_t& v) { w.WriteU32(v); }
inline void Read(R& r, uint32_t& v) { v = r.ReadU32(); }
inline void Write(W& w, const int32_t& v) { w.WriteI32(v); }
inline void Read(R& r, int32_t& v) { v = r.ReadI32(); }
inline void Write(W& w, const BaseString& v) { w.WriteString(v); }
inline void Read(R& r, BaseString& v) { v = r.ReadString(); }
inline void Write(W& w, const Binary& v) { w.WriteBinary(v); }
inline void Read(R& r, Binary& v) { v = r.ReadBinary(); }
inline void Write(W& w, const Error& v) { w.WriteError(v); }
inline void Read(R& r, Error& v) { v = r.ReadError(); }
inline void Write(W& w, const Properties& v) { w.WriteProperties(v); }
inline void Read(R& r, Properties& v) {
  v.Clear();
  r.ReadProperties(v);
}
// A bag returned by value.
inline void Write(W& w, const MemoryProperties& v) { w.WriteProperties(v); }
inline void Read(R& r, MemoryProperties& v) {
  v.Clear();
  r.ReadProperties(v);
}
inline void Write(W& w, const std::vector<BaseString>& v) { w.WriteStringVector(v); }
inline void Read(R& r, std::vector<BaseString>& v) { r.ReadStringVector(v); }
inline void Write(W& w, const std::list<BaseString>& v) { w.WriteStringList(v); }
inline void Read(R& r, std::list<BaseString>& v) { r.ReadStringList(v); }
// Lists of numbers: a u32 count, then the numbers (a set's ascending).
template <class C>
void WriteU32s(W& w, const C& values) {
  w.WriteU32(static_cast<uint32_t>(values.size()));
  for (uint32_t v : values) w.WriteU32(v);
}
inline void Write(W& w, const std::vector<uint32_t>& v) { WriteU32s(w, v); }
inline void Read(R& r, std::vector<uint32_t>& v) {
  const uint32_t count = r.ReadU32();
  r.TestCount(count, sizeof(uint32_t));
  v.clear();
  v.reserve(count);
  for (uint32_t i = 0; i < count; ++i) v.push_back(r.ReadU32());
}
inline void Write(W& w, const std::set<uint32_t>& v) { WriteU32s(w, v); }
inline void Read(R& r, std::set<uint32_t>& v) {
  const uint32_t count = r.ReadU32();
  r.TestCount(count, sizeof(uint32_t));
  v.clear();
  for (uint32_t i = 0; i < count; ++i) v.insert(r.ReadU32());
}
inline void Write(W& w, const std::vector<FacePtr<BaseFace>>& v) { w.WriteFaceVector(v); }
inline void Read(R& r, std::vector<FacePtr<BaseFace>>& v) { v = r.ReadFaceVector(); }
template <class F>
void Write(W& w, const FacePtr<F>& v) {
  w.WriteFace(v);
}
template <class F>
void Read(R& r, FacePtr<F>& v) {
  v = r.ReadFace<F>();
}

// ---- one parameter ----

// How a method's references and pointers travel, as its table entry says.
enum class Flow {
  kPlain,      // non-const references and pointers out
  kRefsInOut,  // non-const references both ways (InOut)
  kAskedOut,   // the request says which out-pointers are wanted (Asked)
  kNoResult,   // the result stays with the callee; the proxy answers {} (NoResult)
};

// A table entry's exceptions: its flow, and the interface under whose name
// its untyped faces (FacePtr<BaseFace>) travel.
template <Flow kF = Flow::kPlain, class FaceName = BaseFace>
struct Policy {
  static constexpr Flow kFlow = kF;
  using Face = FaceName;
};

// Held: what the stub keeps while it calls (a bag is abstract: a memory bag).
template <class T>
using Held = std::conditional_t<std::is_same_v<T, Properties>, MemoryProperties, T>;

// A value or a reference.
template <class A>
struct Param {
  using Value = std::remove_cv_t<std::remove_reference_t<A>>;
  using Hold = Held<Value>;
  static constexpr bool kRef = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;
  // An untyped face in, sent under the name the table gives.
  template <class P>
  static constexpr bool kUntypedFace =
      std::is_same_v<Value, FacePtr<BaseFace>> && !std::is_same_v<typename P::Face, BaseFace>;

  template <class P>
  static void WriteIn(W& w, const Value& v) {
    if constexpr (!kRef || P::kFlow == Flow::kRefsInOut) {
      if constexpr (kUntypedFace<P>)
        w.WriteFace(BaseString(P::Face::FaceId()), v);
      else
        Write(w, v);
    }
  }
  template <class P>
  static void ReadIn(R& r, Hold& h) {
    if constexpr (!kRef || P::kFlow == Flow::kRefsInOut) {
      if constexpr (kUntypedFace<P>)
        h = r.ReadFace(BaseString(P::Face::FaceId()));
      else
        Read(r, static_cast<Value&>(h));
    }
  }
  template <class>
  static void WriteOut(W& w, const Hold& h) {
    if constexpr (kRef) Write(w, static_cast<const Value&>(h));
  }
  template <class, class V>
  static void ReadOut(R& r, V& v) {
    if constexpr (kRef) Read(r, v);
  }
  static A Pass(Hold& h) { return h; }
};

// A face pointer goes in as a face.
template <class F>
requires std::is_base_of_v<BaseFace, F>
struct Param<F*> {
  using Hold = FacePtr<F>;
  template <class>
  static void WriteIn(W& w, F* f) {
    Write(w, FacePtr<F>(f));
  }
  template <class>
  static void ReadIn(R& r, Hold& h) {
    Read(r, h);
  }
  template <class>
  static void WriteOut(W&, const Hold&) {}
  template <class>
  static void ReadOut(R&, F*) {}
  static F* Pass(Hold& h) { return h.Get(); }
};

template <class T>
struct Optional {
  bool present = false;
  Held<T> value{};
};

// A value the caller may leave out (null): a flag, then the value when it
// is there.
template <class T>
requires(!std::is_base_of_v<BaseFace, T>) struct Param<const T*> {
  using Hold = Optional<T>;
  template <class>
  static void WriteIn(W& w, const T* v) {
    w.WriteBool(v != nullptr);
    if (v) Write(w, *v);
  }
  template <class>
  static void ReadIn(R& r, Hold& h) {
    h.present = r.ReadBool();
    if (h.present) Read(r, static_cast<T&>(h.value));
  }
  template <class>
  static void WriteOut(W&, const Hold&) {}
  template <class>
  static void ReadOut(R&, const T*) {}
  static const T* Pass(Hold& h) { return h.present ? &h.value : nullptr; }
};

// An answer the caller may not want (null). Plain: the reply always
// carries it. Asked: the request says whether it is wanted, the reply
// carries it only then.
template <class T>
requires(!std::is_base_of_v<BaseFace, T> && !std::is_const_v<T>) struct Param<T*> {
  using Hold = Optional<T>;
  template <class P>
  static void WriteIn(W& w, T* v) {
    if constexpr (P::kFlow == Flow::kAskedOut) w.WriteBool(v != nullptr);
  }
  template <class P>
  static void ReadIn(R& r, Hold& h) {
    h.present = P::kFlow == Flow::kAskedOut ? r.ReadBool() : true;
  }
  template <class>
  static void WriteOut(W& w, const Hold& h) {
    if (h.present) Write(w, static_cast<const T&>(h.value));
  }
  template <class P>
  static void ReadOut(R& r, T* v) {
    if constexpr (P::kFlow == Flow::kAskedOut) {
      if (v) Read(r, *v);
    } else {
      Held<T> value{};
      Read(r, static_cast<T&>(value));
      if (v) *v = value;
    }
  }
  static T* Pass(Hold& h) { return h.present ? &h.value : nullptr; }
};

// ---- one method ----

template <class Fn>
struct Signature;
template <class C, class Ret, class... A>
struct Signature<Ret (C::*)(A...)> {
  using Result = Ret;

  // The proxy's side: invoke(method, writeRequest, readReply).
  template <class P, class Invoke>
  static Ret Call(uint32_t method, Invoke&& invoke, A... args) {
    auto request = [&](W& w) { (Param<A>::template WriteIn<P>(w, args), ...); };
    if constexpr (std::is_void_v<Ret> || P::kFlow == Flow::kNoResult) {
      invoke(method, request, [&](R& r) { (Param<A>::template ReadOut<P>(r, args), ...); });
      if constexpr (!std::is_void_v<Ret>) return Ret{};
    } else {
      Ret result{};
      invoke(method, request, [&](R& r) {
        Read(r, result);
        (Param<A>::template ReadOut<P>(r, args), ...);
      });
      return result;
    }
  }

  // The stub's side.
  template <Ret (C::*Fn)(A...), class P, class T>
  static void Serve(T* target, R& request, W& reply) {
    Serve<Fn, P>(target, request, reply, std::index_sequence_for<A...>());
  }

 private:
  template <Ret (C::*Fn)(A...), class P, class T, size_t... I>
  static void Serve(T* target, R& request, W& reply, std::index_sequence<I...>) {
    std::tuple<typename Param<A>::Hold...> held;
    (Param<A>::template ReadIn<P>(request, std::get<I>(held)), ...);
    if constexpr (std::is_void_v<Ret> || P::kFlow == Flow::kNoResult) {
      (target->*Fn)(Param<A>::Pass(std::get<I>(held))...);
    } else {
      const Ret result = (target->*Fn)(Param<A>::Pass(std::get<I>(held))...);
      Write(reply, result);
    }
    (Param<A>::template WriteOut<P>(reply, std::get<I>(held)), ...);
  }
};

// ---- the table ----

// Method number N is member function Fn, with the exceptions Pol states.
template <uint32_t N, auto Fn, class Pol = Policy<>>
struct M {
  static constexpr uint32_t kNumber = N;
  using Sig = Signature<decltype(Fn)>;
  template <class Invoke, class... P>
  static typename Sig::Result Call(Invoke&& invoke, P&&... args) {
    return Sig::template Call<Pol>(N, std::forward<Invoke>(invoke), std::forward<P>(args)...);
  }
  template <class T>
  static void Serve(T* target, R& request, W& reply) {
    Sig::template Serve<Fn, Pol>(target, request, reply);
  }
};

// A method whose non-const references are read by the callee and written
// back: the request carries them too.
template <uint32_t N, auto Fn>
using InOut = M<N, Fn, Policy<Flow::kRefsInOut>>;

// A method whose out-pointers the caller may pass as null: the request
// carries whether each is wanted, the reply only the wanted ones.
template <uint32_t N, auto Fn>
using Asked = M<N, Fn, Policy<Flow::kAskedOut>>;

// A method whose result does not travel: the proxy answers a value-made
// result ({}), the stub drops the callee's.
template <uint32_t N, auto Fn>
using NoResult = M<N, Fn, Policy<Flow::kNoResult>>;

// A method whose untyped faces (FacePtr<BaseFace>) travel under the name of
// interface Face.
template <uint32_t N, auto Fn, class Face>
using FacesAs = M<N, Fn, Policy<Flow::kPlain, Face>>;

// Method number N is refused by the stub with the error Why() makes: a call
// that only the caller's own process can answer.
template <uint32_t N, Error (*Why)()>
struct Refused {
  static constexpr uint32_t kNumber = N;
  template <class T>
  static void Serve(T*, R&, W&) {
    throw Why();
  }
};

template <class... Ms>
struct Methods {};

// A derived interface's table: the base's entries, then its own.
template <class Base, class... Ms>
struct ExtendT;
template <class... B, class... Ms>
struct ExtendT<Methods<B...>, Ms...> {
  using Type = Methods<B..., Ms...>;
};
template <class Base, class... Ms>
using Extend = typename ExtendT<Base, Ms...>::Type;

template <auto Fn>
struct FnTag {};
template <auto Fn, class Entry>
constexpr bool kIsEntryOf = false;
template <auto Fn, uint32_t N, auto G, class Pol>
constexpr bool kIsEntryOf<Fn, M<N, G, Pol>> = std::is_same_v<FnTag<Fn>, FnTag<G>>;

// The entry of Fn in the table, which must hold it exactly once.
template <auto Fn, class... Ms>
struct Find {
  using Type = void;
};
template <auto Fn, class First, class... Rest>
struct Find<Fn, First, Rest...> {
  using Type = std::conditional_t<kIsEntryOf<Fn, First>, First, typename Find<Fn, Rest...>::Type>;
};
template <auto Fn, class Table>
struct EntryOfT;
template <auto Fn, class... Ms>
struct EntryOfT<Fn, Methods<Ms...>> {
  static_assert((0 + ... + (kIsEntryOf<Fn, Ms> ? 1 : 0)) == 1, "the method is not in the table once");
  using Type = typename Find<Fn, Ms...>::Type;
};
template <auto Fn, class Table>
using EntryOf = typename EntryOfT<Fn, Table>::Type;

// Serves the entry numbered method; false when the table has none (an
// empty table uses none of its arguments).
template <class T, class... Ms>
bool Dispatch(Methods<Ms...>, [[maybe_unused]] T* target, [[maybe_unused]] uint32_t method,
              [[maybe_unused]] R& request, [[maybe_unused]] W& reply) {
  return ((method == Ms::kNumber ? (Ms::Serve(target, request, reply), true) : false) || ...);
}

}  // namespace remote

// The proxy of X over Table. A concrete proxy overrides each of X's methods
// with one line: `return Call<&X::Name>(args...);`.
template <class X, class Table>
class RemoteProxy : public ProxyBase<X> {
 public:
  using MethodTable = Table;

 protected:
  template <auto Fn, class... P>
  typename remote::Signature<decltype(Fn)>::Result Call(P&&... args) {
    using Entry = remote::EntryOf<Fn, Table>;
    return Entry::Call(
        [this](uint32_t method, auto&& write, auto&& read) { this->Invoke(method, write, read); },
        std::forward<P>(args)...);
  }
};

// The stub of X over Table; a number not in it is refused.
template <class X, class Table>
class RemoteStub : public StubBase<X> {
  void Dispatch(X* target, uint32_t method, MarshalReader& request, MarshalWriter& reply) override {
    if (!remote::Dispatch(Table(), target, method, request, reply)) ThrowUnknownMethod();
  }
};

// The proxy-stub entry of proxy P: its stub comes from the same table.
template <class P>
ProxyStubEntry MakeRemoteEntry() {
  using X = typename P::ProxiedFace;
  return MakeProxyStubEntry<X, P, RemoteStub<X, typename P::MethodTable>>();
}

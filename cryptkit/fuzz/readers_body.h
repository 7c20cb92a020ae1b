#pragma once
// One input through every reader of outside data: the DER reader (walking
// and descending), the RSA key forms 111 to 114, and the symmetric forms. Each
// must succeed or throw Error, never read outside the input; what is read
// back must export again.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "CryptCore.h"

namespace cryptfuzz {

inline void WalkDer(const Binary& data, int depth) {
  ck::Asn1Reader r;
  r.SetData(data);
  for (int i = 0; i < 64 && !r.IsEnd(); ++i) {
    uint32_t len = 0;
    ck::Asn1Header h;
    try {
      h = r.PeekHeader(len);
    } catch (Error&) {
      return;
    }
    try {
      if (h.constructed && depth < 8) {
        WalkDer(r.ReadOctets(), depth + 1);
      } else if (h.tag == 6) {
        BaseString oid = r.ReadOid();
        ck::Asn1Writer w;
        w.WriteOid(0, false, 6, oid);  // every OID read is one we can write
      } else if (h.tag == 12 || h.tag == 30 || (h.tag >= 18 && h.tag <= 26)) {
        r.ReadString(h.tag);
      } else {
        r.Skip();
      }
    } catch (Error&) {
      return;
    }
  }
}

inline void RunOne(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return;
  Binary input(data, uint32_t(size));
  WalkDer(input, 0);
  {
    ck::Asn1Reader r;
    r.SetData(input);
    try {
      while (!r.IsEnd()) (void)r.ReadNested()->Skip();
    } catch (Error&) {
    }
  }
  ck::AsymmetricKeyFactory asym;
  for (uint32_t fmt : {111u, 112u, 113u, 114u}) {
    try {
      ck::AsymKeyPtr k = asym.Import(fmt, input);
      Binary again = k->Export(fmt);
      if (asym.Import(fmt, again)->Export(fmt).Compare(again) != 0) __builtin_trap();
    } catch (Error&) {
    }
  }
  ck::SymmetricKeyFactory sym;
  for (uint32_t fmt : {201u, 210u}) {
    try {
      ck::SymKeyPtr k = sym.Import(fmt, input);
      (void)k->Decrypt(input, k->GetDefaultMech(), Binary());
    } catch (Error&) {
    }
  }
}

}  // namespace cryptfuzz

// DER reader and writer. Identifier and length octets go through OpenSSL's
// object-header primitives; everything read is bounded by the buffer.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/asn1.h>
#include <openssl/err.h>

#include "CryptCore.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/text.h"

// Reads and writes DER elements in memory and converts their text to and from the program's narrow
// and wide strings. The methods that consume an element all go through ReadElement, which has
// ParseHeader decode the header and then moves mPos past header and content; PeekHeader parses the
// same way but stays put. For writing, WriteString and WriteOid build content bytes and hand them
// to WriteObject, which appends one finished element to mParts. GetEncoded joins those parts in
// the order written. Failures come out as thrown errors.
TRACE_MODULE("Asn1");

namespace ck {

namespace {

// Universal tag numbers: 12 UTF8String, 18 NumericString, 19 PrintableString, 22 IA5String, 23
// UTCTime, 24 GeneralizedTime, 26 VisibleString, 30 BMPString. A type added here also needs a case
// in IsPermitted, whose default accepts every byte.
bool IsSupportedType(uint32_t type) {
  switch (type) {
    case 12:
    case 18:
    case 19:
    case 22:
    case 23:
    case 24:
    case 26:
    case 30:
      return true;
    default:
      return false;
  }
}

// The X.680 repertoires of the checked types.
bool IsPermitted(uint32_t type, uint8_t c) {
  switch (type) {
    case 18:
      return (c >= '0' && c <= '9') || c == ' ';
    case 19:
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             std::strchr(" '()+,-./:=?", c) != nullptr;
    case 22:
      return c < 0x80;
    case 23:
    case 24:
    case 26:
      return c >= 0x20 && c <= 0x7E;
    default:
      return true;
  }
}

bool IsChecked(uint32_t type) { return type != 12 && type != 30; }

Error ConversionError(uint32_t code) {
  uint32_t last = plat::GetLastError();
  Error e = MakeSystemError(last ? last : plat::ERROR_INVALID_PARAMETER, BaseString(), true);
  AddLayer(e, code);
  return e;
}

BaseString WideToAnsi(const std::u16string& wide) {
  std::string out;
  if (wide.empty()) return BaseString();
  if (!plat::FromWide(plat::CP_ACP, wide, out)) Throw(ERROR_ASN1_BAD_CHAR);
  return BaseString(out.c_str());
}

std::u16string AnsiToWide(const BaseString& text) {
  std::u16string out;
  if (text.IsEmpty()) return out;
  if (!plat::ToWide(plat::CP_ACP, std::string(text.c_str()), out)) Throw(ERROR_ASN1_BAD_CHAR);
  return out;
}

}  // namespace

WideString Utf8ToUnicodeStr(const Binary& utf8) {
  std::u16string out;
  // Empty input and an empty result both raise ERROR_ASN1_TO_UNICODE, so ReadString throws on a
  // UTF8String of zero length.
  if (utf8.IsEmpty() ||
      !plat::ToWide(plat::CP_UTF8,
                    std::string(reinterpret_cast<const char*>(utf8.GetBegin()), utf8.GetSize()), out) ||
      out.empty()) {
    TRACE(1, "MultiByteToWideChar error %i", int(plat::GetLastError()));
    throw ConversionError(ERROR_ASN1_TO_UNICODE);
  }
  TRACE(3, "Utf8ToUnicodeStr output length %i character(s)", int(out.size()));
  return WideString(out.c_str());
}

Binary UnicodeStrToUtf8(const WideString& text) {
  std::string out;
  if (text.IsEmpty() || !plat::FromWide(plat::CP_UTF8, std::u16string(text.c_str()), out) || out.empty()) {
    TRACE(1, "WideCharToMultiByte error %i", int(plat::GetLastError()));
    throw ConversionError(ERROR_ASN1_TO_UTF8);
  }
  TRACE(3, "UnicodeStrToUtf8 output length %i bytes", int(out.size()));
  return Binary(out.data(), uint32_t(out.size()));
}

// ---- reader -----------------------------------------------------------------
Asn1Header Asn1Reader::ParseHeader(uint32_t& length, uint32_t& hdrLen) const {
  if (IsEnd()) Throw(ERROR_ASN1_END);
  const uint8_t* start = mData.GetBegin() + mPos;
  const unsigned char* p = start;
  long remaining = long(mData.GetSize() - mPos);
  long len = 0;
  int tag = 0, cls = 0;
  // Advances p past the header only, so p - start is the header size and len counts just the
  // content. For 04 02 AA BB both come out as 2.
  int ret = ASN1_get_object(&p, &len, &tag, &cls, remaining);
  ERR_clear_error();
  if (ret & 0x80) Throw(ERROR_ASN1_BAD_ENCODING);
  // 0x21 is the constructed bit 0x20 plus the bit for an indefinite length, a BER form that DER
  // forbids.
  if (ret == 0x21) {
    TRACE(1, "Indefinite length encoding encountered");
    TRACE_FORCED_ASSERT();
    Throw(ERROR_ASN1_BAD_ENCODING);
  }
  if (len < 0 || tag < 0) Throw(ERROR_ASN1_BAD_ENCODING);
  hdrLen = uint32_t(p - start);
  length = uint32_t(len);
  Asn1Header h;
  // OpenSSL leaves the class in the top two bits, so context-specific 0x80 becomes 2 here.
  // WriteObject expects the unshifted bits, so shift a class back by 6 before writing it again.
  h.cls = uint32_t(cls) >> 6;
  h.constructed = (ret & V_ASN1_CONSTRUCTED) != 0;
  h.tag = uint32_t(tag);
  return h;
}

Asn1Header Asn1Reader::PeekHeader(uint32_t& length) const {
  uint32_t hdrLen = 0;
  return ParseHeader(length, hdrLen);
}

Binary Asn1Reader::ReadElement(Asn1Header* header) {
  uint32_t length = 0, hdrLen = 0;
  Asn1Header h = ParseHeader(length, hdrLen);
  // Summed in 64 bits, because three 32-bit values could wrap around and pass the check below.
  uint64_t end = uint64_t(mPos) + hdrLen + length;
  if (end > mData.GetSize()) Throw(ERROR_ASN1_END);
  Binary content(mData.GetBegin() + mPos + hdrLen, length);
  // Moved only after the bounds check, so a read that fails on its header or length stays on the
  // same element.
  mPos = uint32_t(end);
  if (header) *header = h;
  return content;
}

// The type argument picks the check and decoding; it is not compared with the tag found, which the
// caller gets through header. The element is consumed before its type and characters are checked,
// so after either of those errors the reader already stands past it.
BaseString Asn1Reader::ReadString(uint32_t type, Asn1Header* header) {
  Binary content = ReadElement(header);
  if (!IsSupportedType(type)) Throw(ERROR_ASN1_STRING_TYPE);
  const uint8_t* p = content.GetBegin();
  uint32_t n = content.GetSize();
  if (IsChecked(type)) {
    for (uint32_t i = 0; i < n; ++i)
      if (!IsPermitted(type, p[i])) Throw(ERROR_ASN1_BAD_CHAR);
  }
  if (type == 12) return WideToAnsi(std::u16string(Utf8ToUnicodeStr(content).c_str()));
  if (type == 30) {
    std::u16string wide;
    for (uint32_t i = 0; i + 1 < n; i += 2) {
      char16_t u = char16_t(p[i] | p[i + 1] << 8);
      if (!u) break;
      wide.push_back(u);
    }
    return WideToAnsi(wide);
  }
  // The bytes are the string; a zero byte ends it.
  std::string s(reinterpret_cast<const char*>(p), n);
  return BaseString(s.c_str());
}

BaseString Asn1Reader::ReadOid(Asn1Header* header) {
  Binary content = ReadElement(header);
  if (content.IsEmpty()) Throw(ERROR_ASN1_BAD_ENCODING);
  const uint8_t* p = content.GetBegin();
  std::string out;
  uint64_t value = 0;
  int bytes = 0;
  bool first = true;
  // An arc is a run of 7-bit groups with the high bit set on all but the last byte. The content 2A
  // 86 48 gives 42, printed as 1.2, then 6 * 128 + 72, printed as .840.
  for (uint32_t i = 0; i < content.GetSize(); ++i) {
    value = (value << 7) | (p[i] & 0x7F);
    // More than 32 bits (or 5 bytes) cannot be an arc of ours.
    if (++bytes > 5 || value > 0xFFFFFFFFull) Throw(ERROR_ASN1_BAD_ENCODING);
    if (p[i] & 0x80) continue;
    char buf[32];
    if (first) {
      // The first number packs two arcs as 40 * first + second. The second stays below 40 under
      // roots 0 and 1, so anything from 80 up belongs to root 2: 85 prints as 2.5.
      if (value < 40)
        snprintf(buf, sizeof buf, "0.%u", unsigned(value));
      else if (value < 80)
        snprintf(buf, sizeof buf, "1.%u", unsigned(value - 40));
      else
        snprintf(buf, sizeof buf, "2.%u", unsigned(value - 80));
      first = false;
    } else {
      snprintf(buf, sizeof buf, ".%u", unsigned(value));
    }
    out += buf;
    value = 0;
    bytes = 0;
  }
  // An incomplete last arc is ignored; without even the first there is no OID.
  if (first) Throw(ERROR_ASN1_BAD_ENCODING);
  return BaseString(out.c_str());
}

Binary Asn1Reader::ReadOctets(Asn1Header* header) { return ReadElement(header); }

std::shared_ptr<Asn1Reader> Asn1Reader::ReadNested(Asn1Header* header) {
  Binary content = ReadElement(header);
  auto r = std::make_shared<Asn1Reader>();
  r->SetData(content);
  return r;
}

uint32_t Asn1Reader::Skip(Asn1Header* header) { return ReadElement(header).GetSize(); }

// ---- writer -----------------------------------------------------------------
Binary Asn1Writer::GetEncoded() const {
  // One part alone can approach 2 GB, so a 32-bit sum could wrap before the limit is tested.
  uint64_t total = 0;
  for (const Binary& b : mParts) total += b.GetSize();
  if (total > UINT32_MAX) Throw(ERROR_ASN1_BAD_ENCODING);
  Binary out;
  if (!total) return out;
  out.SetSize(uint32_t(total), false);
  uint8_t* p = out.GetWritable();
  for (const Binary& b : mParts) {
    if (b.GetSize()) std::memcpy(p, b.GetBegin(), b.GetSize());
    p += b.GetSize();
  }
  return out;
}

void Asn1Writer::WriteObject(uint32_t classBits, bool constructed, uint32_t tag, const Binary& content) {
  // OpenSSL takes both values as int. The spare 16 bytes exceed the longest header possible here,
  // 11 bytes, so the total size fits an int as well.
  if (tag > uint32_t(INT_MAX) || content.GetSize() > uint32_t(INT_MAX) - 16) Throw(ERROR_ASN1_BAD_ENCODING);
  int c = constructed ? 1 : 0;
  int size = ASN1_object_size(c, int(content.GetSize()), int(tag));
  if (size <= 0) Throw(ERROR_ASN1_BAD_ENCODING);
  Binary out;
  out.SetSize(uint32_t(size), false);
  unsigned char* p = out.GetWritable();
  ASN1_put_object(&p, c, int(content.GetSize()), int(tag), int(classBits & 0xC0));
  if (content.GetSize()) std::memcpy(p, content.GetBegin(), content.GetSize());
  p += content.GetSize();
  TRACE_ASSERT(p == out.GetEnd());
  mParts.push_back(out);
}

// The type argument selects the character check and the encoding, while tag goes only into the
// header, so an implicitly tagged string can carry a context tag. The text ends at its first zero
// byte, and mParts stays unchanged if a check fails.
void Asn1Writer::WriteString(uint32_t classBits, bool constructed, uint32_t tag, uint32_t type,
                             const BaseString& text) {
  if (!IsSupportedType(type)) Throw(ERROR_ASN1_STRING_TYPE);
  const char* s = text.c_str();
  size_t n = std::strlen(s);
  if (IsChecked(type)) {
    for (size_t i = 0; i < n; ++i)
      if (!IsPermitted(type, uint8_t(s[i]))) Throw(ERROR_ASN1_BAD_CHAR);
  }
  Binary content;
  if (type == 12) {
    std::u16string wide = AnsiToWide(text);
    content = UnicodeStrToUtf8(WideString(wide.c_str()));
  } else if (type == 30) {
    std::u16string wide = AnsiToWide(text);
    std::string bytes;
    for (char16_t u : wide) {
      bytes.push_back(char(u & 0xFF));
      bytes.push_back(char(u >> 8));
    }
    content = Binary(bytes.data(), uint32_t(bytes.size()));
  } else {
    content = Binary(s, uint32_t(n));
  }
  WriteObject(classBits, constructed, tag, content);
}

void Asn1Writer::WriteOid(uint32_t classBits, bool constructed, uint32_t tag, const BaseString& oid) {
  std::vector<uint64_t> arcs;
  std::string text(oid.c_str());
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string arc = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Decimal, octal with a leading 0 or hexadecimal with 0x, as "%i" reads.
    if (arc.empty() || arc[0] == ' ' || arc[0] == '+') Throw(ERROR_ASN1_BAD_OID);
    if (arc[0] == '-') Throw(ERROR_ASN1_BAD_OID);
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good arc.
    errno = 0;
    unsigned long long v = std::strtoull(arc.c_str(), &end, 0);
    if (end == arc.c_str() || *end) Throw(ERROR_ASN1_BAD_OID);
    if (errno == ERANGE || v > 0xFFFFFFFFull) Throw(ERROR_ASN1_BAD_ENCODING);
    arcs.push_back(v);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (arcs.size() < 2) Throw(ERROR_ASN1_BAD_OID);
  // Only these first arcs decode back to what was written.
  if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) Throw(ERROR_ASN1_BAD_OID);
  std::vector<uint64_t> subs;
  // The first two arcs share one number, which ReadOid splits again: 2.999 becomes 1079, encoded
  // as 88 37. Adding 80 can push a second arc that passed on its own beyond 32 bits, hence the
  // check that follows.
  subs.push_back(40 * arcs[0] + arcs[1]);
  if (subs[0] > 0xFFFFFFFFull) Throw(ERROR_ASN1_BAD_ENCODING);
  for (size_t i = 2; i < arcs.size(); ++i) subs.push_back(arcs[i]);
  std::string bytes;
  for (uint64_t v : subs) {
    // Five 7-bit groups hold any 32-bit value. They are collected lowest first and emitted in
    // reverse, with the high bit on all but the last: 840 is stored as 48, 06 and written as 86
    // 48. The do loop gives zero its one byte.
    uint8_t groups[5];
    int k = 0;
    do {
      groups[k++] = uint8_t(v & 0x7F);
      v >>= 7;
    } while (v);
    while (k--) bytes.push_back(char(groups[k] | (k ? 0x80 : 0)));
  }
  WriteObject(classBits, constructed, tag, Binary(bytes.data(), uint32_t(bytes.size())));
}

}  // namespace ck

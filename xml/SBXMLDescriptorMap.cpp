/*
 * Turns distinguished names and big integers into the text that XML signatures carry. A fixed
 * table links attribute identifiers to keywords in both directions, and DistinguishedNameText
 * walks a name through it. An attribute with a keyword is written as escaped text, one without as
 * a dotted identifier and the hex of its DER. The two integer helpers at the end stand alone.
 * Nothing here changes after start-up, so the functions share no mutable state.
 */
#include "xml/SBXMLDescriptorMap.h"

#include <cstdio>

namespace zs {

namespace {

struct TDescriptor {
  std::u16string_view keyword;
  // Without tag and length: 55 04 03 is 2.5.4.3. The view is built from a plain literal and would
  // end at a zero octet, so an identifier containing one needs an explicit length.
  std::string_view oid;  // content octets
  // Accepted by OIDOf but never written; Keyword gives back only the main name.
  std::u16string_view alias1, alias2;
};

constexpr TDescriptor kDescriptors[] = {
    {u"CN", "\x55\x04\x03", {}, {}},
    {u"C", "\x55\x04\x06", {}, {}},
    {u"O", "\x55\x04\x0A", {}, {}},
    {u"OU", "\x55\x04\x0B", {}, {}},
    {u"E", "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", u"EMAIL", u"EMAILADDRESS"},
    {u"L", "\x55\x04\x07", {}, {}},
    {u"ST", "\x55\x04\x08", u"S", {}},
    {u"STREET", "\x55\x04\x09", {}, {}},
    {u"UID", "\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x01", {}, {}},     // 0.9.2342.19200300.100.1.1
    {u"DC", "\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x19", {}, {}},      // 0.9.2342.19200300.100.1.25
};

bool SameOID(std::string_view a, const ByteArray& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (static_cast<uint8_t>(a[i]) != b[i]) return false;
  return true;
}

// An empty first argument never matches. Without that, the empty aliases in the table would match
// an empty keyword and give it the identifier of CN.
bool SameKeyword(std::u16string_view a, std::u16string_view b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

void AppendHexByte(UString& out, unsigned value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

// The DER of an attribute value: its identifier octet, the length and the content (a constructed value is kept
// whole already).
ByteArray ValueDER(const TElRDNAttribute& attribute) {
  // unused
  if (attribute.tag == 0) return attribute.value;
  ByteArray out{attribute.tag};
  const size_t n = attribute.value.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    ByteArray len;
    // Long form, most significant octet first and without leading zeros: 300 gives 82 01 2C.
    for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), attribute.value.begin(), attribute.value.end());
  return out;
}

// Reads seven bits per octet, with the top bit set while a number goes on. 2A 86 48 gives 42, then
// 6 * 128 + 72 = 840, so the text is "1.2.840".
UString DottedOID(const ByteArray& oid) {
  UString out;
  uint64_t value = 0;
  bool first = true;
  for (uint8_t b : oid) {
    value = value << 7 | (b & 0x7F);
    if (b & 0x80) continue;
    if (first) {
      // The first number packs two arcs as 40 * top + second, and only top 2 may have a second arc
      // of 40 or more: 42 is 1.2 and 85 is 2.5.
      const uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = FromAscii(std::to_string(top) + "." + std::to_string(value - 40 * top));
      first = false;
    } else {
      out += u"." + FromAscii(std::to_string(value));
    }
    value = 0;
  }
  return out;
}

}  // namespace

const TElXMLDescriptorMap& TElXMLDescriptorMap::Instance() {
  static const TElXMLDescriptorMap map;
  return map;
}

std::u16string_view TElXMLDescriptorMap::Keyword(const ByteArray& oid) const {
  for (const auto& d : kDescriptors)
    if (SameOID(d.oid, oid)) return d.keyword;
  return {};
}

ByteArray TElXMLDescriptorMap::OIDOf(std::u16string_view keyword) const {
  for (const auto& d : kDescriptors)
    if (SameKeyword(d.keyword, keyword) || SameKeyword(d.alias1, keyword) || SameKeyword(d.alias2, keyword))
      return ByteArray(d.oid.begin(), d.oid.end());
  return {};
}

UString EscapeDNValue(UStringView value) {
  // Leading and trailing characters up to U+0020 are hex-escaped, so the text keeps them visibly.
  size_t lead = 0;
  while (lead < value.size() && value[lead] <= u' ') ++lead;
  size_t trail = value.size();
  while (trail > lead && value[trail - 1] <= u' ') --trail;
  UString out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    // Control characters are escaped anywhere, spaces only at the two ends: " a b " becomes "\20a
    // b\20". Both are at most U+0020, so one hex byte holds them.
    if (c < u' ' || ((i < lead || i >= trail) && c == u' ')) {
      out += u'\\';
      // unused
      AppendHexByte(out, c);
    } else if ((i == 0 && c == u'#') || c == u'"' || c == u'+' || c == u',' || c == u';' || c == u'<' ||
               c == u'=' || c == u'>' || c == u'\\') {
      out += u'\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

UString DistinguishedNameText(const TElRelativeDistinguishedName& name) {
  const auto& map = TElXMLDescriptorMap::Instance();
  UString out;
  const auto& attrs = name.Attributes();
  for (size_t k = 0; k < attrs.size(); ++k) {
    const TElRDNAttribute& a = map.ReverseOrder() ? attrs[attrs.size() - 1 - k] : attrs[k];
    // `out` is empty only before the first attribute, because each one writes at least its "=".
    if (!out.empty()) out += u", ";
    const std::u16string_view keyword = map.Keyword(a.oid);
    if (keyword.empty()) {
      out += DottedOID(a.oid) + u"=#";
      for (uint8_t b : ValueDER(a)) AppendHexByte(out, b);
    } else {
      out += UString(keyword) + u"=" + EscapeDNValue(a.tag == 0 ? UString() : RDNValueToText(a.tag, a.value));
    }
  }
  return out;
}

// Keeps the last zero of the run: 00 00 00 80 becomes 00 80, while 00 80 is returned as it is.
ByteArray ShortenLeadingZeros(const ByteArray& value) {
  size_t zeros = 0;
  while (zeros < value.size() && value[zeros] == 0) ++zeros;
  if (zeros < 2) return value;
  return ByteArray(value.begin() + static_cast<std::ptrdiff_t>(zeros - 1), value.end());
}

// Divides the number by ten over and over, each remainder being the next digit from the right: 01
// 00 leaves 25 and 6, then 2 and 5, then 0 and 2, giving "256".
UString UnsignedDecimal(const ByteArray& value) {
  std::vector<uint8_t> n(value.begin(), value.end());
  std::string digits;
  while (true) {
    size_t start = 0;
    while (start < n.size() && n[start] == 0) ++start;
    if (start == n.size()) break;
    unsigned remainder = 0;
    for (size_t i = start; i < n.size(); ++i) {
      const unsigned cur = remainder * 256 + n[i];
      // The remainder is at most 9, so `cur` is at most 2559 and the quotient fits one octet.
      n[i] = static_cast<uint8_t>(cur / 10);
      remainder = cur % 10;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + remainder));
  }
  return digits.empty() ? u"0" : FromAscii(digits);
}

}  // namespace zs

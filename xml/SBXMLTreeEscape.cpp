/*
 * Finds the first character a target charset lacks and raises an error that names it, for places
 * where no character reference can stand in.
 */
#include "xml/SBXMLTreeEscape.h"

#include <cstdio>

namespace zs {

void TreeCheckWritableSlow(const TElXMLCodec* charset, std::string_view s, const char16_t* where) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    // ASCII bytes are passed without asking the codec; a longer sequence is decoded whole and `i`
    // advances by its length.
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    const uint32_t cp = TreeDecodeUtf8(p, s.size(), i, len);
    if (!charset->CanEncode(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
      throw EElXMLEncodingError(u"The character " + FromAscii(buf) + u" cannot be written in " + where +
                                u": the charset " + charset->Name() + u" lacks it and XML allows no reference there");
    }
    i += len;
  }
}

}  // namespace zs

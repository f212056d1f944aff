#include "xml/SBXMLTreeSource.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/MemoryAdvice.h"

namespace zs {

namespace {

constexpr size_t kDecodeChunk = 64 * 1024;  // input bytes converted at a time (bounds the UTF-16 scratch)
constexpr size_t kReadTail = 64 * 1024;     // read beyond the size the stream announced, to find its end
constexpr size_t kMapStride = 256;          // characters between two points of a fixed-width charset's map

[[noreturn]] void TooLarge() { throw EElXMLError(u"The document is too large for one XML tree (4 GiB or more)"); }

std::unique_ptr<EElXMLEncodingError> InvalidAt(int64_t position) {
  return std::make_unique<EElXMLEncodingError>(u"Invalid character at position: " +
                                              FromAscii(std::to_string(position)));
}

bool IsUtf8Codec(const TElXMLCodec& c) { return dynamic_cast<const TElXMLUTF8Codec*>(&c) != nullptr; }

TElXMLTree::SourceWidth WidthOf(const TElXMLCodec& c) {
  if (IsUtf8Codec(c)) return TElXMLTree::SourceWidth::Utf8;
  if (dynamic_cast<const TElXMLUnicodeCodec*>(&c) != nullptr) return TElXMLTree::SourceWidth::Utf16;
  if (dynamic_cast<const TElXML8BitCodec*>(&c) != nullptr) return TElXMLTree::SourceWidth::SingleByte;
  return TElXMLTree::SourceWidth::Exact;
}

size_t Utf8Length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Reads the stream to its end: room for the size it announces, so a file is read without a second copy.
std::string ReadAll(TStream& stream) {
  const int64_t announced = stream.Size() - stream.Position();
  if (announced > static_cast<int64_t>(TElXMLTree::kMaxTextBytes)) TooLarge();
  std::string data;
  data.reserve(announced > 0 ? static_cast<size_t>(announced) : 0);
  platform::PrefaultForWriting(data.data(), data.capacity());
  data.resize(announced > 0 ? static_cast<size_t>(announced) : 0);
  size_t got = 0;
  while (got < data.size()) {
    const size_t n = stream.Read(data.data() + got, data.size() - got);
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  if (got == static_cast<size_t>(announced > 0 ? announced : 0)) {
    // A stream may hold more than it announced (or announce nothing): read on in pieces.
    std::vector<char> tail(kReadTail);
    for (;;) {
      const size_t n = stream.Read(tail.data(), tail.size());
      if (n == 0) break;
      if (data.size() + n > TElXMLTree::kMaxTextBytes) TooLarge();
      data.append(tail.data(), n);
    }
  }
  return data;
}

// Decodes input bytes [from, size) with `codec` as the DOM reader does (chunk by chunk, the character checks of
// XML 1.0) and appends the text as UTF-8 to `text`; stops at the first character that cannot be read and records
// why. With `exact`, a map point per character.
void Convert(const uint8_t* input, size_t from, size_t size, TElXMLCodec& codec, bool exact, std::string& text,
             std::vector<std::pair<uint32_t, int64_t>>& map, std::unique_ptr<EElXMLEncodingError>& error) {
  std::u16string units;
  std::vector<uint32_t> offs;
  size_t pos = from;
  size_t chunk = kDecodeChunk;
  size_t sinceLastPoint = 0;
  while (pos < size) {
    const size_t chunkEnd = std::min(size, pos + chunk);
    const bool atEnd = chunkEnd == size;
    units.clear();
    offs.clear();
    size_t used = 0;
    std::unique_ptr<EElXMLEncodingError> decodeError;
    try {
      used = codec.Decode(input + pos, chunkEnd - pos, static_cast<int64_t>(pos), atEnd, units, offs);
    } catch (const EElXMLEncodingError& e) {
      decodeError = std::make_unique<EElXMLEncodingError>(e);
      used = chunkEnd - pos;
    }
    size_t n = units.size();
    if (offs.size() > n) offs.erase(offs.begin(), offs.begin() + static_cast<ptrdiff_t>(offs.size() - n));
    for (size_t i = 0; i < n; ++i) {
      uint32_t c = units[i];
      const uint32_t at = offs[i];
      bool bad = false;
      if (c < 0x20) {
        bad = c != u'\t' && c != u'\n' && c != u'\r';
      } else if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 1 == n) {
          if (!decodeError && !(atEnd && used >= chunkEnd - pos)) {
            used = at;  // the low half may come with the next bytes: decoded again with them
            break;
          }
          bad = true;
        } else if (units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
          ++i;
        } else {
          bad = true;
        }
      } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
        bad = true;
      }
      if (bad) {
        error = InvalidAt(static_cast<int64_t>(pos + at));
        return;
      }
      // A point per character when widths vary, else one every kMapStride characters: a position is then found
      // by a search and a short count.
      if (exact || ++sinceLastPoint == kMapStride) {
        map.emplace_back(static_cast<uint32_t>(text.size()), static_cast<int64_t>(pos + at));
        sinceLastPoint = 0;
      }
      AppendUtf8CodePoint(text, c);
      if (text.size() > TElXMLTree::kMaxTextBytes) TooLarge();
    }
    if (decodeError) {
      error = std::move(decodeError);
      return;
    }
    if (atEnd && used >= chunkEnd - pos) {
      pos = size;
      break;
    }
    if (used == 0) {
      chunk *= 2;  // one sequence longer than the chunk (a long UTF-7 run): take more at once
      continue;
    }
    pos += used;
  }
}

// Map points at every character of a UTF-8 text range whose input offsets are its text offsets plus `delta`.
void AddUtf8Points(const std::string& text, size_t from, size_t to, int64_t delta,
                   std::vector<std::pair<uint32_t, int64_t>>& map) {
  for (size_t i = from; i < to; i += Utf8Length(static_cast<unsigned char>(text[i])))
    map.emplace_back(static_cast<uint32_t>(i), static_cast<int64_t>(i) + delta);
}

#if defined(__SSE2__)
// Skips blocks of sixteen bytes that hold only whole characters below U+0800 that XML allows (printable ASCII, tab,
// line feed, carriage return, two-byte sequences C2..DF 80..BF): most text in Latin and Cyrillic scripts. `i` is at a
// character boundary and stays at one: a block whose last byte leads a sequence is taken without that byte. Returns
// where the first block that holds anything else starts.
size_t SkipReadableBlocks(const unsigned char* s, size_t i, size_t n) {
  // Signed byte compares: ASCII is 0..127, bytes 0x80..0xFF are -128..-1.
  const __m128i zero = _mm_setzero_si128();
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  const __m128i leadFloor = _mm_set1_epi8(static_cast<char>(0xC1));  // a lead is above: C2 and up
  const __m128i leadCeiling = _mm_set1_epi8(static_cast<char>(0xE0));  // and below: up to DF
  const __m128i contCeiling = _mm_set1_epi8(static_cast<char>(0xC0));  // a continuation is below: 80..BF
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i high = _mm_cmplt_epi8(v, zero);
    const __m128i control = _mm_andnot_si128(high, _mm_cmplt_epi8(v, space));
    const __m128i allowed = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, cr));
    const __m128i cont = _mm_cmplt_epi8(v, contCeiling);
    const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(v, leadFloor), _mm_cmplt_epi8(v, leadCeiling));
    const __m128i other = _mm_andnot_si128(_mm_or_si128(cont, lead), high);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(allowed, control), other)) != 0) break;
    const auto leads = static_cast<unsigned>(_mm_movemask_epi8(lead));
    const auto conts = static_cast<unsigned>(_mm_movemask_epi8(cont));
    if (conts != ((leads << 1) & 0xFFFFu)) break;  // each continuation right after a lead, each lead followed
    i += (leads & 0x8000u) != 0 ? 15 : 16;
  }
  return i;
}
#else
// Eight printable ASCII bytes at a time: no byte with the high bit, none below 0x20.
size_t SkipReadableBlocks(const unsigned char* s, size_t i, size_t n) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kSpaces = 0x2020202020202020ull;
  while (n - i >= 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if ((w & kHigh) != 0 || ((w - kSpaces) & ~w & kHigh) != 0) break;
    i += 8;
  }
  return i;
}
#endif

}  // namespace

size_t FirstUnreadableUtf8(const unsigned char* s, size_t from, size_t n) {
  size_t i = from;
  while (i < n) {
    i = SkipReadableBlocks(s, i, n);
    // Character by character over at least the block that stopped the fast road (then it is tried again).
    const size_t until = std::min(n, i + 16);
    while (i < until) {
      const unsigned char b = s[i];
      if (b < 0x80) {
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return i;
        ++i;
        continue;
      }
      auto cont = [&](size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
      if (b >= 0xC2 && b <= 0xDF) {
        if (!cont(1)) return i;
        i += 2;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (!cont(1) || !cont(2)) return i;
        const uint32_t cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return i;
        i += 3;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return i;
        const uint32_t cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                            (s[i + 3] & 0x3Fu);
        if (cp < 0x10000 || cp > 0x10FFFF) return i;
        i += 4;
      } else {
        return i;
      }
    }
  }
  return n;
}

TElXMLTreeInput ReadTreeInput(TStream& stream, const UString& defaultEncoding, TElXMLTree& tree) {
  TElXMLTreeInput input;
  std::string raw = ReadAll(stream);
  // The charset from the first four bytes, as the DOM reader decides it.
  uint8_t b[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < raw.size(); ++i) b[i] = static_cast<uint8_t>(raw[i]);
  size_t skip = 0;
  if (b[0] == 0xFE && b[1] == 0xFF && (b[2] != 0 || b[3] != 0)) {
    input.codec = std::make_unique<TElXMLUnicodeCodec>(true);
    skip = 2;
  } else if (b[0] == 0xFF && b[1] == 0xFE && (b[2] != 0 || b[3] != 0)) {
    input.codec = std::make_unique<TElXMLUnicodeCodec>(false);
    skip = 2;
  } else if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    input.codec = std::make_unique<TElXMLUTF8Codec>();
    skip = 3;
  } else if (b[0] == 0x00 && b[1] == 0x3C) {
    input.codec = std::make_unique<TElXMLUnicodeCodec>(true);
  } else if (b[0] == 0x3C && b[1] == 0x00) {
    input.codec = std::make_unique<TElXMLUnicodeCodec>(false);
  } else if (b[0] == 0x2B && b[1] == 0x41 && b[2] == 0x44 && b[3] == 0x77) {
    input.codec = std::make_unique<TElXMLUTF7Codec>();
  } else if (b[0] == 0x3C && b[1] == 0x3F && b[2] == 0x78 && b[3] == 0x6D) {
    input.codec = std::make_unique<TElXMLUTF8Codec>();
  } else {
    input.codec = CreateXMLCodec(defaultEncoding.empty() ? UString(u"utf-8") : defaultEncoding);
  }
  input.hadBOM = skip != 0;
  if (IsUtf8Codec(*input.codec)) {
    // Kept as read (the mark too, so that text offsets are input offsets).
    input.start = skip;
    input.end = FirstUnreadableUtf8(reinterpret_cast<const unsigned char*>(raw.data()), skip, raw.size());
    if (input.end < raw.size()) input.error = InvalidAt(static_cast<int64_t>(input.end));
    tree.SetText(std::move(raw));
    return input;
  }
  const TElXMLTree::SourceWidth width = WidthOf(*input.codec);
  const bool exact = width == TElXMLTree::SourceWidth::Exact;
  std::string text;
  text.reserve(width == TElXMLTree::SourceWidth::Utf16 ? raw.size() / 2 * 3 / 2 : raw.size() + raw.size() / 4);
  std::vector<std::pair<uint32_t, int64_t>> map;
  if (!exact) map.emplace_back(0, static_cast<int64_t>(skip));
  Convert(reinterpret_cast<const uint8_t*>(raw.data()), skip, raw.size(), *input.codec, exact, text, map, input.error);
  input.end = text.size();
  if (exact) {
    const int64_t last = input.error ? -1 : static_cast<int64_t>(raw.size());
    if (last >= 0) map.emplace_back(static_cast<uint32_t>(text.size()), last);
  }
  // Only a byte-oriented charset may be switched by the declaration (UTF-7 here): keep its bytes until then.
  if (input.codec->ByteOriented()) input.raw = std::move(raw);
  tree.SetText(std::move(text));
  tree.SetPositionMap(std::move(map), width);
  return input;
}

void SwitchTreeInput(TElXMLTreeInput& input, size_t at, std::unique_ptr<TElXMLCodec> codec, TElXMLTree& tree) {
  const int64_t inputAt = tree.SourcePosition(static_cast<uint32_t>(at));
  const bool fromUtf8 = IsUtf8Codec(*input.codec);
  const std::string& current = tree.Text();
  // The bytes of the input after the switch point: the text itself for a UTF-8 start, else the kept input.
  const std::string& bytes = fromUtf8 ? current : input.raw;
  const TElXMLTree::SourceWidth width = WidthOf(*codec);
  std::string text = current.substr(0, at);
  std::vector<std::pair<uint32_t, int64_t>> map;
  input.error.reset();
  if (fromUtf8 && width == TElXMLTree::SourceWidth::SingleByte) {
    map.emplace_back(static_cast<uint32_t>(at), inputAt);
    Convert(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(inputAt), bytes.size(), *codec,
            false, text, map, input.error);
    input.end = text.size();
    tree.SetText(std::move(text));
    tree.SetPositionMap(std::move(map), width);
  } else {
    // Mixed widths (a UTF-7 part): a point per character throughout.
    if (fromUtf8) {
      AddUtf8Points(text, 0, at, 0, map);
    } else {
      for (size_t i = 0; i < at; i += Utf8Length(static_cast<unsigned char>(text[i])))
        map.emplace_back(static_cast<uint32_t>(i), tree.SourcePosition(static_cast<uint32_t>(i)));
    }
    Convert(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(inputAt), bytes.size(), *codec, true,
            text, map, input.error);
    input.end = text.size();
    if (!input.error) map.emplace_back(static_cast<uint32_t>(text.size()), static_cast<int64_t>(bytes.size()));
    tree.SetText(std::move(text));
    tree.SetPositionMap(std::move(map), TElXMLTree::SourceWidth::Exact);
  }
  input.codec = std::move(codec);
  input.raw.clear();
}

void FinishTreeInput(TElXMLTreeInput& input, TElXMLTree& tree) {
  input.raw.clear();
  input.raw.shrink_to_fit();
  if (input.end < tree.Text().size()) tree.SetText(tree.Text().substr(0, input.end));
}

}  // namespace zs

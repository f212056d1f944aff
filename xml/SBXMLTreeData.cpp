/*
 * Turns the raw UTF-8 kept by the compact tree into the text a reader expects, with line ends
 * normalized and references in attribute values resolved. Attribute text is cut at each ampersand:
 * literal pieces go through the line-end step, character references through a number parser and
 * then a code point writer, and other names to the five predefined entities or the document type.
 * Results land in buffers the caller owns, and no state is kept between calls. A separate
 * comparison orders UTF-8 strings as their UTF-16 forms would sort.
 */
#include "xml/SBXMLTreeData.h"

#include "xml/SBXMLCodec.h"
#include "xml/SBXMLNodes.h"

namespace zs {

void AppendUtf8(std::string& out, UStringView s) { TElXMLUTF8Codec().Encode(s.data(), s.size(), out); }

// Copies the stretches between carriage returns whole; CR LF and a lone CR each become one LF, so
// "a\r\r\nb" gives "a\n\nb".
void AppendLineEndsNormalized(std::string& out, std::string_view raw) {
  size_t run = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') continue;
    out.append(raw.data() + run, i - run);
    out.push_back('\n');
    if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    run = i + 1;
  }
  out.append(raw.data() + run, raw.size() - run);
}

// Hexadecimal references get a "$" prefix: "#x41" gives "$41", "#65" gives "65", and "amp" stays
// as it is.
UString TreeReferenceName(std::string_view raw) {
  if (!raw.empty() && raw[0] == '#') {
    if (raw.size() > 1 && raw[1] == 'x') return u"$" + FromUtf8(raw.substr(2));
    return FromUtf8(raw.substr(1));
  }
  return FromUtf8(raw);
}

// The view returned points either at the tree's own data or into scratch, so scratch must outlive
// it and stay unchanged while it is used.
std::string_view TreeNodeData(const TElXMLTree& tree, TElXMLTree::NodeId id, std::string& scratch) {
  const std::string_view raw = tree.RawData(id);
  if (!TreeNormalizesNode(tree, id) || raw.find('\r') == std::string_view::npos) return raw;
  scratch.clear();
  AppendLineEndsNormalized(scratch, raw);
  return scratch;
}

// Expects the leading '#'. 0x110000, one past the last code point, marks a bad digit or a value
// out of range.
int64_t TreeCharacterReferenceValue(std::string_view raw) {
  const bool hex = raw.size() >= 2 && raw[1] == 'x';
  int64_t v = 0;
  for (size_t i = hex ? 2 : 1; i < raw.size(); ++i) {
    const char c = raw[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return 0x110000;
    v = v * (hex ? 16 : 10) + d;
    // Checking after each digit keeps v small, so a long run of digits cannot overflow it.
    if (v > 0x10FFFF) return 0x110000;
  }
  return v;
}

void AppendResolvedCodePoint(std::string& out, int64_t cp) {
  if (cp > 0x10FFFF) {
    out.push_back('?');
    return;
  }
  auto c = static_cast<uint32_t>(cp);
  // Surrogates have no UTF-8 form of their own, so U+FFFD is written instead.
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  AppendUtf8CodePoint(out, c);
}

void TreeAttrTextContent(const TElXMLTree& tree, TElXMLTree::AttrId id, std::string& out) {
  out.clear();
  const std::string_view raw = tree.RawValue(id);
  const bool normalize = TreeNormalizesAttr(tree, id);
  if (!TreeAttrHasReferences(tree, id) || raw.find('&') == std::string_view::npos) {
    if (normalize) AppendLineEndsNormalized(out, raw);
    else out.assign(raw);
    return;
  }
  size_t i = 0;
  while (i < raw.size()) {
    const size_t amp = raw.find('&', i);
    const std::string_view text = raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
    // Only literal text is normalized; a CR written as "&#13;" is resolved separately and
    // survives.
    if (normalize) AppendLineEndsNormalized(out, text);
    else out.append(text);
    if (amp == std::string_view::npos) break;
    const size_t semi = raw.find(';', amp);
    const std::string_view name = raw.substr(amp + 1, (semi == std::string_view::npos ? raw.size() : semi) - amp - 1);
    i = semi == std::string_view::npos ? raw.size() : semi + 1;
    if (TreeIsCharacterReference(name)) {
      AppendResolvedCodePoint(out, TreeCharacterReferenceValue(name));
      continue;
    }
    if (name == "amp") out.push_back('&');
    else if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "quot") out.push_back('"');
    else if (name == "apos") out.push_back('\'');
    else {
      const TElXMLDOMDocumentType* dt = tree.DocType();
      const TElXMLDOMEntity* e = dt ? dt->FindEntity(FromUtf8(name)) : nullptr;
      // An unknown or external entity stays in the text as a reference.
      if (e == nullptr || e->IsExternal) {
        out.push_back('&');
        out.append(name);
        out.push_back(';');
      } else {
        // The value goes in as stored; references inside it are not expanded here.
        AppendUtf8(out, e->Value);
      }
    }
  }
}

namespace {
// The code point whose UTF-8 sequence covers s[i], and a key that orders code points as their UTF-16 forms order:
// the supplementary planes (surrogate pairs) sort between U+D7FF and U+E000.
uint32_t Utf16OrderKeyAt(std::string_view s, size_t i) {
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  const auto b = static_cast<unsigned char>(s[i]);
  uint32_t cp;
  size_t len;
  if (b < 0x80) { cp = b; len = 1; }
  else if (b < 0xE0) { cp = b & 0x1F; len = 2; }
  else if (b < 0xF0) { cp = b & 0x0F; len = 3; }
  else { cp = b & 0x07; len = 4; }
  for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  if (cp < 0xD800) return cp;
  // U+10000 maps to 0xD800 and U+10FFFF to 0x10D7FF, while U+E000 becomes 0x20E000 below, which
  // puts it after both.
  if (cp >= 0x10000) return 0xD800 + (cp - 0x10000);
  return cp + 0x200000;
}
}  // namespace

bool Utf16Less(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
  if (ca < 0x80 && cb < 0x80) return ca < cb;
  // The first differing byte may lie inside a sequence, so the key is taken from the whole code
  // point around it.
  return Utf16OrderKeyAt(a, i) < Utf16OrderKeyAt(b, i);
}

}  // namespace zs

/*
 * Reads INI-style settings, opening and parsing the file anew on each call, so an edit takes
 * effect at the next lookup. ReadSettingsSection does the parsing, ReadSetting picks one key from
 * its lines, and LibrarySetting supplies the path beside the module. A file that cannot be read
 * looks the same to callers as one without the section.
 */
#include "plugin/ZS_Settings.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "common/Bytes.h"
#include "common/Stream.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace zs {

namespace {

// Tabs and other control characters count as blank too; a no-break space does not.
bool IsBlank(char16_t c) { return c <= u' '; }

UString Trimmed(UStringView s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return UString(s);
}

// Folds only A to Z, so the result does not depend on the locale; other letters must match
// exactly.
bool EqualNoCase(UStringView a, UStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

UString CleanSetting(UStringView s) {
  UString t = Trimmed(s);
  // Removes one pair of quotes and the blanks inside it: "  abc " with its quotes gives abc. The
  // length test keeps a lone quote from being taken for a pair.
  if (t.size() >= 2 && t.front() == u'"' && t.back() == u'"') t = Trimmed(UStringView(t).substr(1, t.size() - 2));
  return t;
}

std::vector<TZS_SettingLine> ReadSettingsSection(const UString& path, UStringView section) {
  std::vector<TZS_SettingLine> lines;
  if (path.empty() || !platform::FileExists(path)) return lines;
  ByteArray data;
  try {
    TFileStream file(path, TFileMode::Read);
    const int64_t size = file.Size();
    // Checked before the buffer is sized, so a huge file costs no memory; exactly 65536 bytes
    // still pass.
    if (size < 0 || size > static_cast<int64_t>(kMaxSettingsFileBytes)) return lines;
    data.resize(static_cast<size_t>(size));
    if (!data.empty()) file.ReadBuffer(data.data(), data.size());
  } catch (const std::exception&) {
    return lines;
  }
  static constexpr uint8_t kBom[] = {0xEF, 0xBB, 0xBF};
  size_t start = 0;
  if (data.size() >= 3 && std::equal(kBom, kBom + 3, data.begin())) start = 3;
  const UString text = FromUtf8(std::string_view(reinterpret_cast<const char*>(data.data()) + start,
                                                 data.size() - start));
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == UString::npos) end = text.size();
    const UString line = Trimmed(UStringView(text).substr(pos, end - pos));
    // Steps over one character only. After CR LF the next round starts at the LF and gives an
    // empty line, which is skipped.
    pos = end + 1;
    if (line.empty() || line.front() == u';' || line.front() == u'#') continue;
    if (line.front() == u'[') {
      // For a line of just "[" the first test fails, so size() - 2 is not evaluated and cannot
      // wrap around. A header without its closing bracket ends the current section.
      inSection = line.back() == u']' && EqualNoCase(Trimmed(UStringView(line).substr(1, line.size() - 2)),
                                                     section);
      continue;
    }
    // Splits at the first equals sign, so a value may contain more of them: a=b=c gives key a and
    // value b=c.
    const size_t eq = line.find(u'=');
    if (!inSection || eq == UString::npos) continue;
    lines.emplace_back(Trimmed(UStringView(line).substr(0, eq)), CleanSetting(UStringView(line).substr(eq + 1)));
  }
  return lines;
}

std::optional<UString> ReadSetting(const UString& path, UStringView section, UStringView key) {
  // Later matches overwrite earlier ones. A line "key=" gives an empty string, which differs from
  // no value.
  std::optional<UString> value;
  for (const TZS_SettingLine& line : ReadSettingsSection(path, section))
    if (EqualNoCase(line.first, key)) value = line.second;
  return value;
}

// Joined without a separator, so FolderPart has to return the folder with its trailing one.
UString LibrarySettingsPath() { return platform::FolderPart(platform::ModulePath()) + kSettingsFileName; }

std::optional<UString> LibrarySetting(UStringView section, UStringView key) {
  return ReadSetting(LibrarySettingsPath(), section, key);
}

}  // namespace zs

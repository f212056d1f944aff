// The installation's settings file, ZelvarSigner.ini in the folder of the library module. The host passes
// everything a call needs in its records; the file holds only what an administrator sets once for the whole
// installation (the time-stamp provider, signature profiles, the parallel XML signature mode).
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "common/UString.h"

namespace zs {

inline constexpr char16_t kSettingsFileName[] = u"ZelvarSigner.ini";
// A settings file is a few lines; anything larger is not one and is ignored as a whole.
inline constexpr size_t kMaxSettingsFileBytes = 64 * 1024;

// One "key=value" line of a section: the key trimmed, the value trimmed and without surrounding quotes.
using TZS_SettingLine = std::pair<UString, UString>;

// The lines of section `section` of a settings file (UTF-8, an optional byte order mark), in file order.
// Section and key names match in any case; lines starting with ';' or '#' are comments; a section named twice
// contributes both times. A missing, unreadable or oversized file gives no lines.
std::vector<TZS_SettingLine> ReadSettingsSection(const UString& path, UStringView section);

// The value of `key` in `section` of the given file (the last line naming it), or nothing when absent.
std::optional<UString> ReadSetting(const UString& path, UStringView section, UStringView key);

// The same from the installation's ZelvarSigner.ini beside the library module.
std::optional<UString> LibrarySetting(UStringView section, UStringView key);
UString LibrarySettingsPath();

// A value as settings are read: the text between blanks, and quotes around it go.
UString CleanSetting(UStringView s);

}  // namespace zs

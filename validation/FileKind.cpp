#include <algorithm>
#include <cstring>
#include <string>

#include "common/Stream.h"
#include "common/UString.h"
#include "platform/FileSystem.h"
#include "validation/FileVerifier.h"

namespace zs::validation {

namespace {

// Enough for a PDF header after junk (readers accept it within the first kilobyte), a PEM label or the DER
// ContentInfo's first identifiers.
constexpr size_t kSniffBytes = 4096;
// A delivery protocol is searched for its header line only this far.
constexpr size_t kMaxSniffedListBytes = 16u << 20;
const uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

}  // namespace

TElFileKind DetectFileKind(const std::string& path) {
  std::string head(kSniffBytes, '\0');
  try {
    TFileStream in(FromUtf8(path), TFileMode::Read);
    head.resize(in.Read(head.data(), head.size()));
  } catch (const std::exception&) {
    return TElFileKind::Unknown;
  }
  if (head.substr(0, 1024).find("%PDF-") != std::string::npos) return TElFileKind::PDF;
  // DER ContentInfo: SEQUENCE, then the signedData identifier within its first octets.
  if (!head.empty() && static_cast<uint8_t>(head[0]) == 0x30) {
    const auto* p = reinterpret_cast<const uint8_t*>(head.data());
    const auto* end = p + std::min<size_t>(head.size(), 24);
    if (std::search(p, end, std::begin(kSignedDataOid), std::end(kSignedDataOid)) != end) return TElFileKind::DetachedCMS;
  }
  if (head.find("-----BEGIN PKCS7-----") != std::string::npos || head.find("-----BEGIN CMS-----") != std::string::npos)
    return TElFileKind::DetachedCMS;
  size_t i = 0;
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
  if (i < head.size() && head[i] == '<') return TElFileKind::XML;
  // The UOZI protocol: a text with its header line "----" and its signature beside it.
  if (platform::FileExists(FromUtf8(path + ".p7s"))) {
    try {
      const ByteArray bytes = ReadFileBounded(path, kMaxSniffedListBytes);
      const std::string text(bytes.begin(), bytes.end());
      for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "----") return TElFileKind::UOZIList;
        pos = end + 1;
      }
    } catch (const std::exception&) {
    }
  }
  return TElFileKind::Unknown;
}

}  // namespace zs::validation

/*
 * Judges a signed list of files against the folder it lies in. The detached signature and time
 * stamp are verified first, and the report from that step is the one the rest extends. Entries
 * after the "----" line are then checked one by one, each failure adding a note and worsening the
 * verdict while the loop goes on. The names gathered there are used again in the folder scan,
 * which only adds notes. Conclude() is the last step before both returns, so a change to the
 * verdict or reasons belongs ahead of it.
 */
#include "cms/ZS_VerifyUOZI.h"

#include <filesystem>
#include <set>

#include "cms/ZS_VerifyDetached.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "validation/CadastreRules.h"

namespace zs {

using namespace validation;

namespace {

constexpr char kHeaderEnd[] = "----";
// A SHA-512 digest is 64 octets, written as two hexadecimal digits each.
constexpr size_t kSha512HexDigits = 128;

// Accepts either case. The length is tested first, so a cut-off digest is reported as malformed
// rather than as a changed file.
bool IsHexDigest(const std::string& s) {
  if (s.size() != kSha512HexDigits) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Raises only a to f, which is enough for a string that IsHexDigest has accepted.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Folds ASCII letters only; the octets of multi-byte UTF-8 characters pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

TElVerificationReport VerifyUOZIFile(TElValidationContext& ctx, const std::string& path,
                                     const TElVerifyOptions& options) {
  // The protocol's own signature: LIST.txt.p7s over LIST.txt, LIST.txt.p7s.tsr (or LIST.tsr) over the .p7s.
  const size_t dot = path.find_last_of('.');
  const size_t sep = path.find_last_of("/\\");
  // A dot counts as the start of an extension only after the last separator: "a/LIST.txt" gives
  // "a/LIST", while "a.b/LIST" stays whole.
  const std::string stem = dot != std::string::npos && (sep == std::string::npos || dot > sep) ? path.substr(0, dot) : path;
  TElVerificationReport report = VerifyDetachedSignature(ctx, path + ".p7s", path, stem + ".tsr");
  report.File = path;
  report.Kind = "UOZI delivery";
  for (TElSignatureReport& s : report.Signatures) s.Name = "protocol signature";

  // The listed files.
  const ByteArray bytes = ReadFileBounded(path, kMaxUOZIProtocolBytes);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  // The bound is <= so that the text after the last line feed is also taken. "A\r\nB\n" yields
  // "A", "B" and an empty string, and the empty one is dropped after the loop.
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  size_t first = 0;
  while (first < lines.size() && lines[first] != kHeaderEnd) ++first;
  // Without the header's end no line can be told to be an entry, so the report closes here with no
  // file checked.
  if (first == lines.size()) {
    report.Verdict = TElVerdict::Invalid;
    report.Reasons.push_back("the protocol has no \"----\" line that ends its header");
    report.Conclude();
    return report;
  }
  const UString folder = platform::FolderPart(FromUtf8(path));
  std::set<std::string> listedNative;  // lower-case on the comparison below: Windows names ignore case
  size_t checked = 0, problems = 0;
  for (size_t i = first + 1; i < lines.size() && i - first <= kMaxUOZIListedFiles; ++i) {
    const std::string& line = lines[i];
    // Splitting at the last semicolon lets a name contain semicolons itself: "a;b.txt;AB12" gives
    // the name "a;b.txt". A line with no semicolon is a name without a digest.
    const size_t semi = line.find_last_of(';');
    const std::string name = semi == std::string::npos ? line : line.substr(0, semi);
    const std::string digest = semi == std::string::npos ? std::string() : line.substr(semi + 1);
    if (name.empty()) continue;
    const UString listed = folder + platform::NativeRelativePath(platform::AnsiToUtf16(name));
    const std::string shown = ToUtf8(platform::AnsiToUtf16(name));
    const bool exists = platform::FileExists(listed);
    // Recorded before any of the checks, so a file that fails one is not reported a second time as
    // unlisted.
    listedNative.insert(Lower(ToUtf8(listed)));
    // Tested ahead of the digest, so an existing file outside the folder is never opened. A name
    // that does not exist falls through to the absent or missing cases below.
    if (exists && !platform::IsInsideFolder(listed, folder)) {
      report.Notes.push_back("outside the delivery: " + shown + " (not checked)");
      Worsen(report.Verdict, TElVerdict::Invalid);
      ++problems;
      continue;
    }
    // Reached both by a line without a semicolon and by one that ends with it. Absence is the
    // expected state here and leaves the verdict alone.
    if (digest.empty()) {
      if (exists) {
        report.Notes.push_back("not covered: " + shown + " is listed without a digest (it did not exist when the "
                               "protocol was signed) but is present now");
        Worsen(report.Verdict, TElVerdict::Invalid);
        ++problems;
      } else {
        report.Notes.push_back("listed without a digest (absent when signed and now): " + shown);
      }
      continue;
    }
    if (!IsHexDigest(digest)) {
      report.Notes.push_back("malformed digest in the protocol for " + shown);
      Worsen(report.Verdict, TElVerdict::Invalid);
      ++problems;
      continue;
    }
    if (!exists) {
      report.Notes.push_back("missing: " + shown);
      Worsen(report.Verdict, TElVerdict::Invalid);
      ++problems;
      continue;
    }
    // Counted before the digest is taken, so the total includes files that turn out changed or
    // unreadable.
    ++checked;
    std::string actual;
    try {
      actual = ToHex(DigestFile(SB_ALGORITHM_DGST_SHA512, ToUtf8(listed)));
    } catch (const std::exception&) {
      report.Notes.push_back("cannot be read: " + shown);
      // An unreadable file proves neither a match nor a change, hence Indeterminate instead of
      // Invalid.
      Worsen(report.Verdict, TElVerdict::Indeterminate);
      ++problems;
      continue;
    }
    // ToHex writes upper-case digits, so the protocol's digest is raised to the same case first.
    if (actual != Upper(digest)) {
      report.Notes.push_back("changed: " + shown + " (its SHA-512 differs from the protocol's)");
      Worsen(report.Verdict, TElVerdict::Invalid);
      ++problems;
    }
  }
  // The total is known only after the loop but is placed ahead of the notes already collected.
  report.Notes.insert(report.Notes.begin(), std::to_string(checked) +
                                                " listed file(s) checked against their SHA-512");
  if (problems) report.Reasons.push_back(std::to_string(problems) + " listed file(s) missing, changed or not covered");

  // Files beside the protocol that it does not list: reported, not judged (the folder may hold other work).
  try {
    namespace fs = std::filesystem;
    // A path without a folder part means the current directory, which must be spelled "." because
    // an empty path cannot be iterated.
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    const std::string base = path.substr(sep == std::string::npos ? 0 : sep + 1);
    const std::string stemBase = stem.substr(sep == std::string::npos ? 0 : sep + 1);
    // The protocol, its signature and both accepted time stamp names are never reported as
    // unlisted.
    std::set<std::string> own{Lower(base), Lower(base + ".p7s"), Lower(base + ".p7s.tsr"), Lower(stemBase + ".tsr")};
    size_t unlisted = 0;
    // The iterator does not descend, so files in subfolders are not seen here.
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = ToUtf8(entry.path().filename().u16string());
      if (own.count(Lower(name))) continue;
      // The folder prefix is added again because the set holds names in that form.
      if (listedNative.count(Lower(ToUtf8(folder + entry.path().filename().u16string())))) continue;
      // The signer's list file (same name, another extension) is part of the delivery's making.
      const size_t d = name.find_last_of('.');
      // For LIST.txt this passes over LIST.docx, for example.
      if (d != std::string::npos && Lower(name.substr(0, d)) == Lower(stemBase)) continue;
      // Counting goes on past the limit so that the rest can be summed up: 103 unlisted files give
      // 100 names and "3 more".
      if (++unlisted <= kMaxUOZIUnlistedNamed) report.Notes.push_back("unlisted: " + name);
    }
    if (unlisted > kMaxUOZIUnlistedNamed)
      report.Notes.push_back("... and " + std::to_string(unlisted - kMaxUOZIUnlistedNamed) + " more unlisted files");
  } catch (const std::exception&) {
    // The scan is informative, so its failure leaves the verdict as it is.
    report.Notes.push_back("the delivery folder could not be listed");
  }
  // Runs before Conclude() and is told whether the listed files passed without a problem.
  if (options.Cadastre) ApplyUOZICadastre(report, path + ".p7s", {path + ".p7s.tsr", stem + ".tsr"}, problems == 0);
  report.Conclude();
  return report;
}

}  // namespace zs

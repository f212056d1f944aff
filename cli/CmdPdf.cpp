// is-signed: the signature detection export as the host calls it. pdf-info: what the document reader sees in a
// PDF (version, pages, cross-reference kind, signature fields), for a user who wants to know why a file signs or
// does not.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "common/Stream.h"
#include "pdf/SBPDF.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "zelvarsigner.h"

namespace zs::cli {

// The exit status carries the answer for scripts: 0 for signed, 1 for not signed, 2 for a usage
// error or a failed check.
int RunIsSigned(const Args& args) {
  Options opts;
  if (!opts.Parse(args, {}, {}) || opts.Positional().size() != 1) {
    std::fprintf(stderr, "usage: zelvarsign is-signed PDF\n");
    return 2;
  }
  TFileNameCharArr name{};
  SetField(name, opts.Positional()[0]);
  TResultInfo result{};
  const bool signedFile = ZSigner_IsPDFSigned(name, &result) != 0;
  // The result code is judged before the boolean, so a check that failed is reported as an error
  // and not as "not signed".
  if (result.ResultID != ZS_RESULT_OK) {
    std::fprintf(stderr, "%d %s\n", result.ResultID, AnsiToTerminal(result.ResultString).c_str());
    return 2;
  }
  std::printf("%s\n", signedFile ? "signed" : "not signed");
  return signedFile ? 0 : 1;
}

namespace {

const char* KindName(TSBPDFSignatureType t) {
  switch (t) {
    case TSBPDFSignatureType::stDocument: return "approval";
    case TSBPDFSignatureType::stMDP: return "certification (MDP)";
    case TSBPDFSignatureType::stUsageRights: return "usage rights";
    case TSBPDFSignatureType::stObject: return "object";
    default: return "unknown";
  }
}

// Every kind but the three named ones is described as rebuilt, so a kind added to the enum needs
// its own case here.
const char* XRefName(TPDFXRefKind k) {
  switch (k) {
    case TPDFXRefKind::xkTable: return "table";
    case TPDFXRefKind::xkStream: return "stream";
    case TPDFXRefKind::xkHybrid: return "hybrid (table with /XRefStm)";
    default: return "rebuilt by scanning (damaged)";
  }
}

// Names and messages arrive as UTF-16 and take the road of the library's own texts: first the ANSI
// code page, then the terminal's encoding.
std::string Terminal(const UString& text) { return AnsiToTerminal(platform::Utf16ToAnsi(text)); }

}  // namespace

// Prints while it reads, so an exception half-way leaves the lines already written on standard
// output and ends in the handler below. Every failure gives status 2; unlike in is-signed, 1 is
// not used.
int RunPdfInfo(const Args& args) {
  Options opts;
  if (!opts.Parse(args, {}, {}) || opts.Positional().size() != 1) {
    std::fprintf(stderr, "usage: zelvarsign pdf-info PDF\n");
    return 2;
  }
  try {
    // The path passes through a field of ZS_FILENAME_LEN bytes, so it meets the same kind of cut
    // and code-page conversion as a path handed to the exports in a record.
    char field[ZS_FILENAME_LEN] = {};
    SetField(field, opts.Positional()[0]);
    const UString path = platform::AnsiToUtf16(field);
    // A FIFO or device would block the reader (or never end): only regular files are read, as is-signed does.
    if (!platform::FileExists(path)) {
      std::fprintf(stderr, "zelvarsign: %s is not a regular file\n", opts.Positional()[0].c_str());
      return 2;
    }
    // Declared before doc and therefore destroyed after it: the document works on this stream
    // through a pointer.
    TFileStream stream(path, TFileMode::Read);
    TElPDFDocument doc;
    // Read where it lies; the document is closed without saving.
    doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& work, bool& freeIt) {
      // The input itself serves as the working stream. freeIt must be false because stream is a
      // local object, which the document may not delete.
      work = &stream;
      freeIt = false;
    };
    doc.Open(stream);
    TElPDFFile& file = doc.PDFFile();
    const int v = file.Version();
    // Two ways of coding the minor version print alike: 170 leaves 70, a multiple of ten, and
    // gives 70 / 10 = 7; 107 leaves 7 and prints it as it is. Both show "1.7", and 0 shows as
    // unreadable.
    if (v)
      std::printf("version: %d.%d\n", v / 100, (v % 100) % 10 == 0 ? (v % 100) / 10 : v % 100);
    else
      std::printf("version: unreadable\n");
    std::printf("cross-reference: %s%s\n", XRefName(file.XRefKind()),
                file.ContainsObjectStreams() ? ", object streams" : "");
    std::printf("objects: %d\nencrypted: %s\nlinearized: %s\nto be rewritten before signing: %s\n",
                file.GetLastObjectNum(), doc.Encrypted() ? "yes" : "no", doc.Linearized() ? "yes" : "no",
                file.PromptReassemble() ? "yes" : "no");
    std::printf("pages: %d\n", doc.PageCount());
    for (int i = 0; i < doc.PageCount(); ++i) {
      // Pages are indexed from 0 but shown from 1, so index 0 appears as "page 1".
      const TElPDFPageInfo& p = doc.PageInfo(i);
      std::printf("  page %d: %d x %d", i + 1, p.FWidth, p.FHeight);
      if (p.FRotate) std::printf(", rotated %d", p.FRotate);
      std::printf("\n");
    }
    std::printf("signatures: %d\n", doc.SignatureCount());
    for (int i = 0; i < doc.SignatureCount(); ++i) {
      TElPDFSignature& s = *doc.Signatures(i);
      std::printf("  %s: %s, /Filter %s", Terminal(s.SignatureName()).c_str(), KindName(s.SignatureType()),
                  s.FFilter.c_str());
      if (!s.FSubFilter.empty()) std::printf(", /SubFilter %s", s.FSubFilter.c_str());
      std::printf(", byte range [");
      // The pairs are printed flat, with a blank before each but the first: (0, 10) and (20, 5)
      // become [0 10 20 5]. A signature without ranges shows [].
      for (size_t k = 0; k < s.ByteRanges().size(); ++k)
        std::printf("%s%lld %lld", k ? " " : "", static_cast<long long>(s.ByteRanges()[k].first),
                    static_cast<long long>(s.ByteRanges()[k].second));
      std::printf("]\n");
    }
    std::printf("empty signature fields: %zu\n", doc.EmptySigFields().size());
    for (const auto& f : doc.EmptySigFields()) std::printf("  %s\n", Terminal(f.Name).c_str());
    if (!doc.DocumentRequirements().empty()) {
      std::printf("requirements:");
      // The blank between type and version is printed only when there is a version, so a bare type
      // leaves no double blank.
      for (const auto& r : doc.DocumentRequirements())
        std::printf(" %s%s%s", Terminal(PDFTextToUString(r.Type)).c_str(), r.Version.empty() ? "" : " ", Terminal(PDFTextToUString(r.Version)).c_str());
      std::printf("\n");
    }
    std::printf("embedded files: %zu\n", doc.AttachedFiles().size());
    for (const auto& f : doc.AttachedFiles()) {
      std::printf("  %s", Terminal(f.Name).c_str());
      // The file name is added only when it tells more than the name already printed.
      if (!f.FileName.empty() && f.FileName != f.Name) std::printf(", file %s", Terminal(f.FileName).c_str());
      // A negative size is left out, while 0 is printed as a size like any other.
      if (f.Size >= 0) std::printf(", %lld bytes", static_cast<long long>(f.Size));
      if (!f.Description.empty()) std::printf(", \"%s\"", Terminal(f.Description).c_str());
      std::printf("\n");
    }
    for (const auto& note : file.Notes()) std::printf("note: %s\n", note.c_str());
    doc.Close(false);
    return 0;
  } catch (const std::exception& e) {
    // Also reached when the file cannot be opened or parsed; the exception's type goes before its
    // message.
    std::fprintf(stderr, "%s - %s\n", Terminal(ExceptionTypeName(e)).c_str(), Terminal(ExceptionMessage(e)).c_str());
    return 2;
  }
}

}  // namespace zs::cli

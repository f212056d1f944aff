/*
 * Adds validation data to a signed PDF in successive updates of one working file. A single
 * validation context, loaded with anchors and certificates first, serves both store passes. The
 * signing job runs the completion step on its own working file, while the standalone entry copies
 * its input to one, runs the same step and turns exceptions into returned text.
 */
#include "pdf/ZS_LongTermPDF.h"

#include <cstdlib>

#include "common/ElErrors.h"
#include "common/Stream.h"
#include "pdf/SBPDF.h"
#include "pdf/ZS_SBSign_PDF.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "plugin/ZS_SigningProfile.h"

namespace zs {

void PrepareLongTermContext(validation::TElValidationContext& ctx, const TZS_LongTermFiles& files) {
  ctx.LoadSystemTrustAnchors();
  // A variable set to an empty string counts as unset.
  if (const char* extra = std::getenv(kLongTermTrustVariable); extra != nullptr && *extra != '\0')
    ctx.AddTrustAnchorsFromFile(extra);
  if (!files.trustAnchors.empty()) ctx.AddTrustAnchorsFromFile(files.trustAnchors);
  if (!files.certificates.empty()) ctx.AddCertificatesFromFile(files.certificates);
}

void CompletePDFLongTerm(const UString& fileName, const std::vector<validation::TElCertificatePtr>& candidates,
                         TElCustomTSPClient* docTimeStamp, TPDFLongTermScope scope, const TZS_LongTermFiles& files) {
  validation::TElValidationContext ctx;
  PrepareLongTermContext(ctx, files);
  AddPDFDocumentSecurityStore(fileName, ctx, candidates, scope);
  // Without a client the work ends after one store update; with one, three updates follow in
  // order: store, time stamp, store.
  if (docTimeStamp == nullptr) return;
  AddPDFDocumentTimeStamp(fileName, *docTimeStamp);
  // The time stamp's TSA path in a further update: the store cannot be inside the revision the stamp covers.
  AddPDFDocumentSecurityStore(fileName, ctx, candidates, TPDFLongTermScope::Newest);
}

UString AddLongTermValidationToPDF(const UString& input, const UString& output, TElCustomTSPClient* docTimeStamp,
                                   const TZS_LongTermFiles& files) {
  UString working;
  try {
    if (!platform::FileExists(input)) return u"Cannot open file " + input;
    const int pagesBefore = PDFFilePageCount(input);
    working = platform::CreateUniqueFile(TZS_SBSign_PDF::WorkingPrefix(output));
    {
      // The inner scope closes the copy before later steps reopen the file by name.
      TFileStream copy(working, TFileMode::ReadWrite);
      if (UString changed = TZS_SBSign_PDF::CopyDocument(input, copy); !changed.empty()) {
        // This return bypasses the catch block, so the working file is closed and removed here.
        copy.Close();
        platform::RemoveFile(working);
        return changed;
      }
      copy.Close();
    }
    CompletePDFLongTerm(working, {}, docTimeStamp, TPDFLongTermScope::All, files);
    // Read back before it replaces anything, as the signing road does.
    if (PDFFilePageCount(working) != pagesBefore) throw EElStreamError(u"The written document lost pages");
    if (!platform::MoveReplacing(working, output)) throw EElStreamError(u"Cannot write file " + output);
    return {};
  } catch (const std::exception& e) {
    // The name is still empty when the failure came before the working file was created.
    if (!working.empty()) platform::RemoveFile(working);
    return ExceptionMessage(e);
  }
}

}  // namespace zs

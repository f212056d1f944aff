/*
 * Opens the named file as a PDF and returns whether it is signed, with failures told apart from
 * "unsigned" only through the result record.
 */
#include "pdf/ZS_VerifyPDFSignature.h"

#include <cstring>
#include <memory>

#include "pdf/SBPDF.h"
#include "platform/DocumentFile.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "plugin/Zelvar_functions.h"

namespace zs {

bool VerifyPDFSignature(const char* fileName, TResultInfo& resultInfo) {
  bool result = false;
  auto document = std::make_unique<TElPDFDocument>();
  // Stays in place for an unsigned file, so false with this code means no signature, not an error.
  SetResultInfo(resultInfo, ZS_RESULT_OK);
  std::unique_ptr<TStream> stream;
  try {
    // Reads at most ZS_FILENAME_LEN bytes, so an unterminated name is cut there; null becomes an
    // empty name.
    const size_t length = fileName ? strnlen(fileName, ZS_FILENAME_LEN) : 0;
    const UString name = platform::AnsiToUtf16(std::string_view(fileName ? fileName : "", length));
    if (!platform::FileExists(name)) {
      SetResultInfo(resultInfo, ZS_RESULT_DOC_NOT_FOUND, {name});
    } else {
      stream = platform::OpenDocumentStream(name);
      // The document reads the file where it is: nothing is copied, and it is closed without saving.
      document->OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& work, bool& freeIt) {
        work = stream.get();
        // The unique_ptr keeps ownership; true would risk a second free.
        freeIt = false;
      };
      document->Open(*stream);
      result = document->Signed();
    }
  } catch (const std::exception& e) {
    result = false;
    SetResultInfo(resultInfo, ZS_RESULT_GENERAL, {ExceptionTypeName(e) + u" - " + ExceptionMessage(e)});
  }
  try {
    // Runs while the stream still exists, and a failure here leaves the answer unchanged.
    document->Close(false);
  } catch (...) {
  }
  stream.reset();
  document.reset();
  return result;
}

}  // namespace zs

// The signature engine's error family. Every engine component raises its own subclass; the export layer turns
// whatever arrives into a result code with a message.
#pragma once

#include <stdexcept>
#include <string>

#include "common/UString.h"

namespace zs {

// Base error of the engine: a message (UTF-16, as the engine's texts are) and a numeric error code.
class EElEngineError : public std::exception {
 public:
  explicit EElEngineError(UString message, int errorCode = 0);

  const UString& Message() const noexcept { return message_; }
  int ErrorCode() const noexcept { return errorCode_; }
  // The name of the most derived error class, as the result texts show it ("EElCertificateError").
  virtual const char* ClassName() const noexcept { return "EElEngineError"; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  UString message_;
  int errorCode_;
  std::string what_;  // UTF-8 copy for diagnostics
};

// A general error ("Exception" in the result texts): raised by the library's own code, for example by the
// converters of the boundary enumerations.
class EGeneralError : public EElEngineError {
 public:
  using EElEngineError::EElEngineError;
  const char* ClassName() const noexcept override { return "Exception"; }
};

#define ZS_DECLARE_ENGINE_ERROR(Name, Base)                                  \
  class Name : public Base {                                                 \
   public:                                                                   \
    using Base::Base;                                                        \
    const char* ClassName() const noexcept override { return #Name; }        \
  }

ZS_DECLARE_ENGINE_ERROR(EElASN1Error, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElCertificateError, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElCertStorageError, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElHashFunctionError, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElCryptoProviderError, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElPublicKeyCryptoError, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElPKCS12Error, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElPKCS7Error, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElPDFError, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElXMLError, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElPlatformError, EElEngineError);

// The type name and message of any exception, as the result texts show it ("EElPDFError - message").
UString ExceptionTypeName(const std::exception& e);
UString ExceptionMessage(const std::exception& e);

// An allocation failed (std::bad_alloc), or a container was asked for more than a process can address
// (std::length_error, which a 32-bit process meets before the heap runs dry). On the document roads both mean that
// the document does not fit; the exports report kDocumentTooLargeText with their own failure code.
bool IsOutOfMemory(const std::exception& e) noexcept;
inline constexpr char16_t kDocumentTooLargeText[] = u"The document is too large for the available memory";

}  // namespace zs

// TElPDFSecurityHandler: the base of the signature handlers. The document calls these operations, in this order,
// while it signs (field preparation: CanSign, AttachFile; signature dictionary: SaveSignatureProps,
// GetEstimatedSignatureSize, GetName; after the update is written: PrepareHashing, BeginHashing, HashData,
// EndHashing, SignHash). The public-key handler of the signing road derives from it.
//
// Adding a signature: set the handler on the new entry (TElPDFSignature::SetHandler); the document calls it
// while it closes with saving.
#pragma once

#include <cstdint>

#include "common/Bytes.h"
#include "common/UString.h"

namespace zs {

class TElPDFDictionary;
class TElPDFDocument;
class TElPDFFile;

class TElPDFSecurityHandler {
 public:
  virtual ~TElPDFSecurityHandler() = default;

  virtual bool CanSign() { return false; }
  virtual void AttachFile(TElPDFFile* file) { file_ = file; }
  virtual void SaveSignatureProps(TElPDFDictionary& sigDict) {}
  virtual int32_t GetEstimatedSignatureSize(bool async) { return 0; }
  virtual void PrepareHashing() {}
  virtual void BeginHashing() {}
  virtual void HashData(const uint8_t* buffer, size_t offset, size_t count) {}
  virtual ByteArray EndHashing() { return {}; }
  virtual ByteArray SignHash(const ByteArray& digest) { return {}; }
  virtual UString GetName() { return {}; }

  // The value of /Filter when not empty.
  const UString& CustomName() const { return customName_; }
  void SetCustomName(UString name) { customName_ = std::move(name); }
  TElPDFDocument* Document() const { return document_; }
  void SetDocument(TElPDFDocument* document) { document_ = document; }
  TElPDFFile* File() const { return file_; }

 protected:
  UString customName_;
  TElPDFDocument* document_ = nullptr;
  TElPDFFile* file_ = nullptr;
};

}  // namespace zs

/*
 * Owns one store per document and passes loading and saving on to the functions in SBXMLTreeIO.
 * File and buffer variants only wrap their source or target in a stream and go through the stream
 * variant. Node handles point into the store, so they last no longer than it does.
 */
#include "xml/SBXMLTreeDocument.h"

#include "platform/FileSystem.h"
#include "xml/SBXMLTreeIO.h"

namespace zs {

TElXMLDocument::TElXMLDocument() : tree_(std::make_unique<TElXMLTree>()) {}

void TElXMLDocument::LoadFromStream(TStream& stream, const UString& defaultEncoding, bool normalizeNEL) {
  // Into a new store, which replaces the old one only when the whole document has been read.
  auto tree = std::make_unique<TElXMLTree>();
  LoadXMLTree(stream, defaultEncoding, normalizeNEL, *tree);
  // Reached only when the parse did not throw, so a failed load keeps the old content. The old
  // store is destroyed here, and node handles taken from it must not be used afterwards.
  tree_ = std::move(tree);
}

void TElXMLDocument::LoadFromFile(const UString& fileName, const UString& defaultEncoding, bool normalizeNEL) {
  TFileStream stream(fileName, TFileMode::Read);
  LoadFromStream(stream, defaultEncoding, normalizeNEL);
}

void TElXMLDocument::LoadFromBuffer(const ByteArray& data, const UString& defaultEncoding, bool normalizeNEL) {
  TReadOnlyMemoryStream stream(data.data(), data.size());
  LoadFromStream(stream, defaultEncoding, normalizeNEL);
}

void TElXMLDocument::SaveToStream(TStream& stream, TElXMLCanonicalizationMethod method, const UString& charset) {
  SaveXMLTree(*tree_, stream, method, charset, FWriteBOM);
}

ByteArray TElXMLDocument::SaveToBuffer(TElXMLCanonicalizationMethod method, const UString& charset) {
  TMemoryStream stream;
  SaveToStream(stream, method, charset);
  return std::move(stream.Data());
}

void TElXMLDocument::SaveToFile(const UString& fileName, TElXMLCanonicalizationMethod method, const UString& charset) {
  // The working file is made new beside the target (never an existing file, never one another run writes).
  const UString temp = platform::CreateUniqueFile(fileName);
  try {
    // Declared inside the try, so on an exception the stream is destroyed before the handler
    // removes the file. On success Close comes before the move, and an error it raises also ends
    // in the handler.
    TFileStream stream(temp, TFileMode::Create);
    SaveToStream(stream, method, charset);
    stream.Close();
  } catch (...) {
    platform::RemoveFile(temp);
    throw;
  }
  if (!platform::MoveReplacing(temp, fileName)) {
    platform::RemoveFile(temp);
    throw EElXMLError(u"Cannot replace " + fileName);
  }
}

std::unique_ptr<TElXMLDocument> TElXMLDocument::Clone() const {
  auto copy = std::make_unique<TElXMLDocument>();
  copy->tree_ = tree_->Copy();
  copy->FWriteBOM = FWriteBOM;
  return copy;
}

}  // namespace zs

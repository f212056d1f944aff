// The object digest of certification (MDP) signatures: which objects of the document are visited, in which order,
// and exactly which bytes are fed to the hash, for the DocMDP reference (the whole document structure) and the
// FieldMDP reference (the signature fields it names). It works over the document's objects as they are held in
// memory after the incremental update was written.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Bytes.h"
#include "pdf/SBPDFSecurity.h"

namespace zs {

class TElPDFObject;
class TElPDFDictionary;
class TElPDFFile;
class TElHashFunction;

// A page tree deeper than this, or with more nodes than the file has objects, is refused rather than expanded.
constexpr size_t kMDPMaxPageTreeNodes = 1u << 22;
// Nesting of dictionaries and arrays followed by the digest (a deeper structure is refused, never recursed into).
constexpr size_t kMDPMaxDepth = 512;

class TElPDFMDPDigest {
 public:
  // `method`: dmMD5 or dmSHA1, else EElPDFSecurityHandlerError "Unsupported digest algorithm".
  TElPDFMDPDigest(TElPDFFile& file, TSBPDFDigestMethod method);
  ~TElPDFMDPDigest();
  TElPDFMDPDigest(const TElPDFMDPDigest&) = delete;
  TElPDFMDPDigest& operator=(const TElPDFMDPDigest&) = delete;

  // The DocMDP /DigestValue. `hashAnnots`: annotations other than widgets are digested (false for /P 3).
  ByteArray DocMDP(bool hashAnnots);
  // The FieldMDP /DigestValue of the top-level fields named `fields`; empty when the document has no AcroForm
  // reference with a /Fields array (nothing is computed then).
  ByteArray FieldMDP(const std::vector<ByteArray>& fields);

 private:
  class Hash;
  using Object = const TElPDFObject*;

  std::unique_ptr<Hash> NewHash() const;
  ByteArray EmptyDigest() const;
  size_t DigestSize() const;

  // The serialisation rules; `h` is the current hash.
  void Feed(Hash& h, Object o, bool stripWhitespace = false);
  void FeedDictionary(Hash& h, const TElPDFDictionary* d);
  void FeedArray(Hash& h, Object a);
  void FeedStream(Hash& h, Object s);
  void FeedPage(Hash& h, const TElPDFDictionary* page);
  void FeedAnnotations(Hash& h, const TElPDFDictionary* page);
  void FeedField(Hash& h, const TElPDFDictionary* field);
  void FeedAnnotation(Hash& h, const TElPDFDictionary* annot);
  void FeedAction(Hash& h, const TElPDFDictionary* action);
  ByteArray EmbeddedFilesDigest();
  void FeedEntry(Hash& h, const TElPDFDictionary* d, const char* key, bool stripWhitespace = false);

  void ClearState();

  TElPDFFile& file_;
  TSBPDFDigestMethod method_;
  bool hashAnnots_ = true;
  std::vector<Object> guard_;                      // being digested right now
  std::unordered_map<Object, ByteArray> cache_;    // finished digests of dictionaries and pages
  std::unordered_map<Object, ByteArray> streamCache_;  // stream digests (without the /Resources fed after them)
  size_t depth_ = 0;
};

}  // namespace zs

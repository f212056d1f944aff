#include "pdf/SBPDFLongTerm.h"

#include <algorithm>
#include <map>

#include "cms/SBTSPClient.h"
#include "cms/ZS_LongTermSignature.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "crypto/SBHashFunction.h"
#include "pdf/SBPDF.h"
#include "pdf/SBPDFDocTimeStamp.h"

namespace zs {

namespace {

// The DER element at the start of a /Contents value: the signature without the zeros that pad its window.
ByteArray LeadingDerElement(const ByteArray& contents) {
  if (contents.size() < 2 || contents[0] != 0x30) return contents;
  size_t header = 2, length = contents[1];
  if (length & 0x80) {
    const size_t n = length & 0x7F;
    if (n == 0 || n > 4 || contents.size() < 2 + n) return contents;
    length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | contents[2 + i];
    header = 2 + n;
  }
  if (header + length > contents.size()) return contents;
  return ByteArray(contents.begin(), contents.begin() + static_cast<std::ptrdiff_t>(header + length));
}

void MarkChanged(TElPDFObject* object) {
  if (object == nullptr) return;
  object->SetChanged();
  if (TElPDFIndirect* owner = object->Owner()) owner->XrefAdd();
}

// Opens `fileName` as a document that is read and written where it lies (no working copy: the callers work on a
// working file of their own already).
struct InPlaceDocument {
  TFileStream stream;
  TElPDFDocument doc;
  InPlaceDocument(const UString& fileName, TFileMode mode) : stream(fileName, mode) {
    doc.OnCreateTemporaryStream = [this](TElPDFDocument&, TStream*& work, bool& freeIt) {
      work = &stream;
      freeIt = false;
    };
    stream.SetPosition(0);
    doc.Open(stream);
  }
};

std::unique_ptr<TElPDFArray> RefArray(TElPDFDocument& doc, const std::vector<int32_t>& objects) {
  auto a = doc.PDFFile().New<TElPDFArray>();
  a->SetBefore("");
  for (int32_t n : objects) {
    auto r = doc.MakeRef(n);
    r->SetAfter("");
    a->Add(std::move(r));
  }
  return a;
}

}  // namespace

std::string PDFVRIKey(const ByteArray& contents) { return ToHex(TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, contents)); }

std::vector<TElPDFStoredSignature> ReadPDFStoredSignatures(const UString& fileName) {
  InPlaceDocument in(fileName, TFileMode::Read);
  // New store streams would have to be encrypted like the document's; such documents are not signed here either.
  if (in.doc.Encrypted())
    throw EElPDFDocumentError(u"Cannot add long-term validation data to an encrypted document", SB_PDF_ERROR_DOCUMENT);
  std::vector<TElPDFStoredSignature> out;
  for (int i = 0; i < in.doc.SignatureCount(); ++i) {
    TElPDFSignature& sig = *in.doc.Signatures(i);
    TElPDFDictionary* dict = PDFAsDictionary(sig.FObject);
    TElPDFString* contents = dict ? PDFAsString(dict->GetItemByName("Contents")) : nullptr;
    if (contents == nullptr || sig.FByteRanges.empty()) continue;  // an empty field or usage rights without data
    TElPDFStoredSignature s;
    s.Name = ToUtf8(sig.FSignatureName);
    const TPDFBytes& bytes = contents->Str();
    s.Contents.assign(bytes.begin(), bytes.end());
    s.Der = LeadingDerElement(s.Contents);
    s.DocTimeStamp = PDFIsName(dict->GetItemByName("Type"), "DocTimeStamp") ||
                     PDFIsName(dict->GetItemByName("SubFilter"), "ETSI.RFC3161");
    for (const auto& [offset, length] : sig.FByteRanges) s.RangeEnd = std::max(s.RangeEnd, offset + length);
    out.push_back(std::move(s));
  }
  in.doc.Close(false);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.RangeEnd < b.RangeEnd; });
  return out;
}

void AddPDFDocumentSecurityStore(const UString& fileName, validation::TElValidationContext& ctx,
                                 const std::vector<validation::TElCertificatePtr>& candidates, TPDFLongTermScope scope) {
  // Everything is collected before the file is opened for writing: data that cannot be had leaves it as it was.
  std::vector<TElPDFStoredSignature> signatures = ReadPDFStoredSignatures(fileName);
  if (signatures.empty())
    throw EElPDFDocumentError(u"The document carries no signature to add validation data for", SB_PDF_ERROR_DOCUMENT);
  if (scope == TPDFLongTermScope::Newest) signatures.erase(signatures.begin(), signatures.end() - 1);
  std::vector<validation::TElLongTermData> perSignature(signatures.size());
  for (size_t i = 0; i < signatures.size(); ++i)
    CollectSignatureLongTermData(ctx, signatures[i].Der, candidates, perSignature[i]);

  InPlaceDocument io(fileName, TFileMode::ReadWrite);
  TElPDFDocument& doc = io.doc;
  TElPDFFile& file = doc.PDFFile();
  file.SetNewLine("\r\n");
  TElPDFDictionary* catalog = doc.Catalog();
  if (catalog == nullptr) throw EElPDFDocumentError(u"Invalid ROOT entry", SB_PDF_ERROR_DOCUMENT);
  TElPDFDictionary* const old = PDFAsDictionary(catalog->GetItemByName("DSS"));

  // What the store holds already, by content, so that it is referred to rather than stored again.
  struct Kind {
    const char* key;    // the /DSS array
    const char* vri;    // the /VRI entry's array
    std::vector<int32_t> objects;
    std::map<ByteArray, int32_t> byContent;
  };
  Kind kinds[3] = {{"Certs", "Cert", {}, {}}, {"OCSPs", "OCSP", {}, {}}, {"CRLs", "CRL", {}, {}}};
  int64_t budget = kPDFMaxDSSReadBytes;
  for (Kind& k : kinds) {
    TElPDFArray* a = old ? PDFAsArray(old->GetItemByName(k.key)) : nullptr;
    for (size_t i = 0; a && i < a->Count(); ++i) {
      TElPDFObject* item = a->getItems(i);
      if (item->Kind() != TPDFObjectKind::Ref) continue;  // a direct stream cannot be: streams are indirect
      const int32_t n = static_cast<TElPDFRef*>(item)->ObjN();
      k.objects.push_back(n);
      try {
        TElPDFStream* s = PDFAsStream(item);
        if (s == nullptr || s->StreamSize() > budget) continue;
        budget -= s->StreamSize();
        const bool filtered = s->Dict() && s->Dict()->GetItemByName("Filter");
        k.byContent.emplace(filtered ? s->DecompressedStream() : s->Stream(), n);
      } catch (const EElEngineError&) {
        // An entry that cannot be read stays listed; the data is stored anew.
      }
    }
  }
  auto store = [&](Kind& k, const ByteArray& der) {
    if (auto it = k.byContent.find(der); it != k.byContent.end()) return it->second;
    auto stream = file.New<TElPDFStream>();
    stream->SetStream(der);
    const int32_t n = doc.AllocateObject(std::move(stream))->ObjN();
    k.byContent.emplace(der, n);
    k.objects.push_back(n);
    return n;
  };

  // The store is extended where it lies: an object of an earlier store that the new one no longer reached would
  // be a change of its own for the update rules (and for every validator).
  TElPDFDictionary* dss = old;
  if (dss == nullptr) {
    TElPDFIndirect* dssObj = doc.AllocateObject(file.New<TElPDFDictionary>());
    catalog->SetItemByName("DSS", doc.MakeRef(*dssObj));
    MarkChanged(catalog);
    dss = static_cast<TElPDFDictionary*>(dssObj->Object());
  }
  MarkChanged(dss);
  TElPDFDictionary* vri = PDFAsDictionary(dss->GetItemByName("VRI"));
  if (vri == nullptr) vri = static_cast<TElPDFDictionary*>(dss->SetItemByName("VRI", file.New<TElPDFDictionary>()));
  MarkChanged(vri);
  for (size_t i = 0; i < signatures.size(); ++i) {
    const validation::TElLongTermData& data = perSignature[i];
    const std::vector<ByteArray>* lists[3] = {&data.Certificates, &data.OCSPResponses, &data.CRLs};
    auto entry = file.New<TElPDFDictionary>();
    for (int k = 0; k < 3; ++k) {
      std::vector<int32_t> refs;
      for (const ByteArray& der : *lists[k]) refs.push_back(store(kinds[k], der));
      if (!refs.empty()) entry->Add(kinds[k].vri, RefArray(doc, refs));
    }
    vri->SetItemByName(PDFVRIKey(signatures[i].Contents), std::move(entry));
  }

  if (!dss->GetItemByName("Type")) dss->AddName("Type", "DSS");
  for (Kind& k : kinds) {
    if (k.objects.empty()) continue;
    // An array of its own object gets the new list in that object.
    TElPDFObject* entry = dss->GetItemByName(k.key);
    if (TElPDFIndirect* own = entry && entry->Kind() == TPDFObjectKind::Ref ? static_cast<TElPDFRef*>(entry)->Indirect()
                                                                            : nullptr) {
      own->SetObject(RefArray(doc, k.objects));
      own->XrefAdd();
    } else {
      dss->SetItemByName(k.key, RefArray(doc, k.objects));
    }
  }
  doc.RequestUpdate();
  doc.Close(true);
  io.stream.Close();
}

void AddPDFDocumentTimeStamp(const UString& fileName, TElCustomTSPClient& client) {
  InPlaceDocument io(fileName, TFileMode::ReadWrite);
  TElPDFDocTimeStampHandler handler(client);
  TElPDFSignature& stamp = *io.doc.Signatures(io.doc.AddSignature());
  stamp.FDocTimeStamp = true;
  stamp.SetHandler(&handler);
  stamp.SetSignatureType(TSBPDFSignatureType::stDocument);
  stamp.SetInvisible(true);
  io.doc.Close(true);
  io.stream.Close();
}

}  // namespace zs

#include "xml/SBSign_XML.h"

#include <cstdio>
#include <new>

#include "certificates/ZS_Certificates.h"
#include "cms/ZS_TSP_WinInetClient.h"
#include "common/Stream.h"
#include "crypto/SBRandom.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "plugin/ZS_Settings.h"
#include "plugin/ZS_SigningProfile.h"
#include "plugin/ZSigner_types.h"
#include "plugin/Zelvar_functions.h"
#include "xml/SBXMLCodec.h"
#include "xml/SBXMLSig.h"
#include "xml/SBXMLTransform.h"
#include "xml/SBXMLXAdES.h"
#include "xml/ZS_Convert_XMLType.h"
#include "xml/ZS_XMLKeyFile.h"

namespace zs {

namespace {

// The code of a signed document that could not be written (no text of its own: the fallback text is shown).
constexpr int32_t kResultNotWritten = 10009;
constexpr char16_t kNoPrivateKey[] = u"The selected certificate doesn't contain a private key.";

bool HasChildElement(TElXMLNodeRef element) {
  for (TElXMLNodeRef n = element.GetFirstChild(); n != nullptr; n = n->GetNextSibling())
    if (n->GetNodeType() == TElXMLNodeType::Element) return true;
  return false;
}

UString Tabs(int count) { return count > 0 ? UString(static_cast<size_t>(count), u'\t') : UString(); }

UString RandomId() {
  uint8_t bytes[4];
  SBRndGenerate(bytes, sizeof bytes);
  const uint32_t value = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  return u"id-" + FromAscii(std::to_string(value % 2147483647u));
}

// Wipes a text that held a secret when it goes.
struct TWipeText {
  UString& text;
  ~TWipeText() { SecureZero(text.data(), text.size() * sizeof(char16_t)); }
};

// The key item S6 chooses from a key file.
std::unique_ptr<TElXMLKeyInfoData> KeyFromFile(const UString& keyFile, const UString& passphrase) {
  ByteArray data = ReadWholeKeyFile(keyFile);
  TZS_XMLKeyFileContents contents = ReadXMLKeyFile(data, passphrase);
  SecureZero(data);
  if (contents.rsaKey) {
    auto item = std::make_unique<TElXMLKeyInfoRSAData>(true);
    item->SetKeyMaterial(std::move(contents.rsaKey));
    return item;
  }
  if (contents.certificate) {
    if (!contents.certificate->PrivateKeyExists()) throw EElXMLError(kNoPrivateKey);
    auto item = std::make_unique<TElXMLKeyInfoX509Data>(true);
    item->SetCertificate(std::move(contents.certificate));
    return item;
  }
  if (contents.pgpKey) {
    auto item = std::make_unique<TElXMLKeyInfoPGPData>(true);
    item->SetSecretKey(std::move(contents.pgpKey));
    return item;
  }
  throw EElXMLError(u"No Key/Certificate loaded.");
}

void Report(TResultInfo& result, int32_t code, const MessageArgs& args) { SetResultInfo(result, code, args); }

UString ErrorText(const std::exception* e) { return e ? ExceptionMessage(*e) : UString(u"unknown error"); }

// Writing the signed document failed: the fallback text for 10009, a line break and the error's message.
void ReportNotWritten(TResultInfo& result, const UString& message) noexcept {
  try {
    TResultInfo r{};
    r.ResultID = kResultNotWritten;
    WriteText(r.ResultString, SigningMessage(kResultNotWritten) + u"\r\n" + message);
    result = r;
  } catch (...) {
    SetResultInfo(result, kResultNotWritten);
  }
}

// An allocation failed at `stage`: the document (with what signing it needs) does not fit into the memory left.
// Reported with the stage's own code and pattern; the tree is gone by now, so the text can be made.
void ReportTooLarge(TResultInfo& result, int32_t stage, const UString& docName) noexcept {
  try {
    switch (stage) {
      case ZS_RESULT_CANNOT_LOAD: Report(result, stage, {docName + u"\r\n" + kDocumentTooLargeText}); return;
      case ZS_RESULT_SIGN_FAILED: Report(result, stage, {docName, UString(kDocumentTooLargeText)}); return;
      case kResultNotWritten: ReportNotWritten(result, kDocumentTooLargeText); return;
      default: Report(result, ZS_RESULT_GENERAL, {UString(kDocumentTooLargeText)});
    }
  } catch (...) {
    SetResultInfo(result, stage);
  }
}

// An HMAC key file without a byte is no key: refused like a missing one.
bool IsEmptyFile(const UString& path) {
  try {
    TFileStream stream(path, TFileMode::Read);
    return stream.Size() == 0;
  } catch (const std::exception&) {
    return false;  // unreadable: the loading reports it
  }
}

// The parallel form: the installation's [Signing] ParallelXmlSignatures=1, or the command-line tool's --parallel.
bool ParallelSignaturesWanted() {
  auto on = [](const std::optional<UString>& v) { return v.has_value() && CleanSetting(*v) == u"1"; };
  return on(LibrarySetting(u"Signing", u"ParallelXmlSignatures")) ||
         on(platform::EnvironmentValue(kParallelXmlEnvironment));
}

// The signature time stamp of xades-b-t from the authority at `url` (SHA-256 imprint, unauthenticated: the XML
// export's record carries no time-stamp account).
std::function<ByteArray(const ByteArray&)> XmlTimestamper(const UString& url) {
  return [url](const ByteArray& sha256) {
    TZS_WinInetTSPClient client;
    client.FURL = url;
    client.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
    ByteArray token;
    TSBPKIStatus status{};
    int failureInfo = 0;
    const int code = client.Timestamp(sha256, status, failureInfo, token);
    if (code != 0 || token.empty())
      throw EElXMLError(u"The signature time stamp from " + url + u" failed (error " + FromAscii(std::to_string(code)) +
                        u")");
    return token;
  };
}

UString TemporaryNameFor(const UString& path) {
  const ByteArray r = SBRndBytes(6);
  return path + u".zs-" + FromAscii(ToHex(r)) + u".tmp";
}

}  // namespace

std::vector<UString> SignaturesBrokenByNewSignature(const TElXMLDocument& document, TElXMLSignatureType type) {
  std::vector<UString> broken;
  TElXMLNodeRef root = document.GetDocumentElement();
  if (root == nullptr || type == xstDetached) return broken;
  auto isDS = [](TElXMLNodeRef n, const char16_t* local) {
    return n->GetNodeType() == TElXMLNodeType::Element && n->GetLocalName() == local &&
           n->GetNamespaceURI() == kXMLDSigNamespace;
  };
  auto child = [&](TElXMLNodeRef parent, const char16_t* local) -> TElXMLNodeRef {
    for (TElXMLNodeRef c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
      if (isDS(c, local)) return c;
    return nullptr;
  };
  // The identifier a same-document reference names the document element by ("Id", "id" or "ID" as the signer
  // resolves it).
  auto namesRoot = [&](const UString& uri) {
    if (uri.empty() || uri == u"#xpointer(/)") return true;
    if (uri[0] != u'#') return false;
    UString id = uri.substr(1);
    constexpr std::u16string_view kXPointer = u"xpointer(id(";
    if (id.size() > kXPointer.size() + 2 && id.compare(0, kXPointer.size(), kXPointer) == 0) {
      id = id.substr(kXPointer.size(), id.size() - kXPointer.size() - 2);
      UString unquoted;
      for (char16_t c : id)
        if (c != u'\'' && c != u'"') unquoted += c;
      id = unquoted;
    }
    for (const char16_t* name : {u"Id", u"id", u"ID"}) {
      TElXMLAttrRef a = root->GetAttributeNode(name);
      if (a != nullptr && a->GetValue() == id) return true;
    }
    return false;
  };
  // A reference's transforms leave the new signature out when they leave out every Signature element (XPath
  // Filter 2.0 subtracting them): the earlier Signature itself is such an element.
  auto keepsNewSignature = [&](TElXMLNodeRef reference, TElXMLNodeRef signature) {
    if (type == xstEnveloping) return true;  // the document element itself moves into the new Signature
    TElXMLNodeRef transforms = child(reference, u"Transforms");
    if (transforms == nullptr) return true;
    for (TElXMLNodeRef t = transforms->GetFirstChild(); t != nullptr; t = t->GetNextSibling()) {
      if (!isDS(t, u"Transform")) continue;
      const TElXMLNodeRef te = t;
      if (te.GetAttribute(u"Algorithm") != kXPathFilter2URI) continue;
      try {
        TElXMLXPathFilter2Transform filter;
        filter.LoadFromXML(te);
        if (filter.Excludes(signature)) return false;
      } catch (const EElEngineError&) {
        // A filter this system cannot evaluate: no claim that it leaves the new signature out.
      }
    }
    return true;
  };
  int position = 0;
  TElXMLNodeRef n = root;
  while (n != nullptr) {
    bool descend = true;
    if (isDS(n, u"Signature")) {
      descend = false;
      ++position;
      const TElXMLNodeRef sig = n;
      TElXMLNodeRef signedInfo = child(sig, u"SignedInfo");
      bool breaks = false;
      for (TElXMLNodeRef r = signedInfo ? signedInfo->GetFirstChild() : nullptr; r != nullptr && !breaks;
           r = r->GetNextSibling()) {
        if (!isDS(r, u"Reference")) continue;
        const TElXMLNodeRef ref = r;
        breaks = namesRoot(ref.GetAttribute(u"URI")) && keepsNewSignature(ref, sig);
      }
      if (breaks) {
        UString name = u"signature " + FromAscii(std::to_string(position));
        const UString id = sig.GetAttribute(u"Id");
        if (!id.empty()) name += u" (Id \"" + id + u"\")";
        broken.push_back(std::move(name));
      }
    }
    if (descend && n->GetFirstChild() != nullptr) {
      n = n->GetFirstChild();
      continue;
    }
    while (n != nullptr && n != root && n->GetNextSibling() == nullptr) n = n->GetParentNode();
    if (n == nullptr || n == root) break;
    n = n->GetNextSibling();
  }
  return broken;
}

UString BrokenSignaturesWarning(const std::vector<UString>& names) {
  if (names.empty()) return UString();
  UString list;
  for (const UString& n : names) list += (list.empty() ? u"" : u", ") + n;
  return u"Warning: the new signature makes the earlier " + list +
         u" of the document invalid: " + (names.size() == 1 ? u"its" : u"their") +
         u" reference covers the document element, which the new signature changes. Signatures that should stay "
         u"valid side by side are made with the parallel form (sign-xml --parallel, ParallelXmlSignatures=1).";
}

void TFormatingXML::FormatElement(TElXMLCustomFormatter&, TElXMLNodeRef element, int level, const UString&,
                                  UString& startTagWhitespace, UString& endTagWhitespace) {
  startTagWhitespace = u"\n" + Tabs(level - 1);
  if (HasChildElement(element)) endTagWhitespace = startTagWhitespace;
}

void TFormatingXML::FormatText(TElXMLCustomFormatter&, UString& text, TSBXMLTextType textType, int level,
                               const UString&) {
  constexpr size_t kLine = 64;
  if (textType != ttBase64 || text.size() <= kLine) return;
  UString out = u"\n";
  out.reserve(text.size() + text.size() / kLine + 8);
  for (size_t i = 0; i < text.size(); i += kLine) {
    out += text.substr(i, kLine);
    out += u'\n';
  }
  out += Tabs(level - 2);
  text = std::move(out);
}

void SignXMLDocument(TElXMLDocument& document, const TSBXML_Signature& signature, const TSBXML_SignParams& params) {
  TElXMLNodeRef root = document.GetDocumentElement();
  if (root == nullptr) throw EElXMLError(u"No XML element available.");
  // A detached signature would refer to the document by a URI the output cannot carry; the export makes the two
  // placements a verifier can check from the output file alone.
  if (params.SignatureType == xstDetached)
    throw EElXMLError(
        u"Detached XML signatures are not supported: choose an enveloped (2) or enveloping (1) signature.");

  // S1
  TElXMLReferenceList references;
  {
    auto reference = std::make_unique<TElXMLReference>();
    reference->SetDigestMethod(params.Ref_DigestMethod);
    reference->FURINode = root;
    reference->SetURI(UString());
    // The enveloped-signature transform removes the Signature element that holds the reference, and with it
    // everything inside: in the enveloping placement the signed element lives inside the Signature, so the
    // transform would leave nothing to sign (and every verifier digests nothing). Only the enveloped placement
    // carries it.
    // Strict: only the Signature that holds this transform is left out, as XML-DSig defines the transform and
    // every verifier applies it. Signatures already in the document (an earlier signer's) stay inside the signed
    // content; leaving them out too would give a digest no verifier computes.
    // The parallel form first leaves out every Signature (XPath Filter 2.0), so later signatures made the same way
    // do not change what this one covers; the strict enveloped transform stays for verifiers without XPath.
    if (params.SignatureType == xstEnveloped && params.ParallelSignatures)
      reference->FTransformChain->Add(TElXMLXPathFilter2Transform::SubtractSignatures());
    if (params.SignatureType == xstEnveloped) {
      auto transform = std::make_unique<TElXMLEnvelopedSignatureTransform>();
      transform->FStrictMode = true;
      reference->FTransformChain->Add(std::move(transform));
    }
    references.Add(std::move(reference));
  }
  TElXMLReference& reference = *references.Reference(0);

  // S2
  TElXMLSigner signer;
  signer.SignatureType = params.SignatureType;
  signer.SetCanonicalizationMethod(params.CanonicalizationMethod);
  signer.SignatureMethodType = params.SignatureMethodType;
  signer.SignatureMethod = params.SignatureMethod;
  signer.MACMethod = params.MACMethod;
  signer.SetReferences(&references);
  signer.KeyName = params.KeyName;
  signer.IncludeKey = params.IncludeKey;
  signer.OnFormatElement = &TFormatingXML::FormatElement;
  signer.OnFormatText = &TFormatingXML::FormatText;

  // S3
  if (params.SignatureType == xstEnveloping && reference.FURI.empty() && reference.FURINode != nullptr) {
    root->SetAttribute(u"Id", RandomId());
    reference.SetURI(u"#" + root->GetAttribute(u"Id"));
  }

  // S4 - S6
  std::unique_ptr<TElXMLKeyInfoData> keyData;
  if (params.SignatureMethodType == xmtMAC) {
    ByteArray key = ReadWholeKeyFile(signature.KeyFile);
    // An empty key would give a MAC anyone can compute.
    if (key.empty()) throw EElXMLError(u"The HMAC key file is empty: " + signature.KeyFile);
    keyData = std::make_unique<TElXMLKeyInfoHMACData>(std::move(key));
  } else if (signature.Certificate != nullptr) {
    if (!signature.Certificate->PrivateKeyExists()) throw EElXMLError(kNoPrivateKey);
    auto item = std::make_unique<TElXMLKeyInfoX509Data>(false);
    item->SetCertificateRef(signature.Certificate);
    keyData = std::move(item);
  } else {
    keyData = KeyFromFile(signature.KeyFile, signature.KeyPassphrase);
  }

  // S7
  signer.KeyData = keyData.get();
  signer.UpdateReferencesDigest();
  signer.GenerateSignature();
  // S8
  signer.Signature().FSignaturePrefix = u"sds";
  // XAdES: the qualifying properties of the signing certificate, signed with the document.
  TElXAdESProperties xades;
  if (params.Xades) {
    const auto* x509 = dynamic_cast<const TElXMLKeyInfoX509Data*>(keyData.get());
    if (x509 == nullptr || x509->Certificate() == nullptr)
      throw EElXMLError(u"A XAdES signature needs a signing certificate; the key given has none");
    xades.Prepare(signer, references, document, *x509->Certificate(), params.CanonicalizationMethod,
                  params.Ref_DigestMethod, u"sig-" + RandomId().substr(3), u"sds");
  }
  // S9
  TElXMLNodeRef node = root;
  try {
    signer.Save(node);
  } catch (const std::exception& e) {
    if (IsOutOfMemory(e)) throw;
    throw EElXMLError(u"Failed to sign data and to save the signature: (" + ExceptionMessage(e) + u")");
  }
  if (params.Xades && params.SignatureTimestamp) xades.AddSignatureTimestamp(node, params.SignatureTimestamp);
}

bool SignXML(const TXMLSignProcParams& params, const TZS_XMLSignSettings& settings, TResultInfo& resultInfo) noexcept {
  TResultInfo result{};
  SetResultInfo(result, ZS_RESULT_OK);
  UString password;
  TWipeText wipe{password};
  // An allocation failure anywhere on the road leaves the stages below (the tree and everything the signing made go
  // with their frames, so reporting it has memory again) and is reported with the code of the stage it hit.
  int32_t stage = ZS_RESULT_GENERAL;
  UString temporary;  // the working file of the save stage while it exists
  UString docName;
  try {
    docName = ReadText(params.DocName);
    const UString saveToName = ReadText(params.SaveToName);
    const TZS_CertificateSettings& cert = params.CertificateSettings;

    // Input checks: all three run; a later failure replaces an earlier one.
    if (!platform::FileExists(docName)) Report(result, ZS_RESULT_DOC_NOT_FOUND, {docName});
    if (cert.CertSource == ZS_ssFile) {
      const UString certFile = ReadText(cert.CertFileName);
      if (!platform::FileExists(certFile) || (settings.SignatureMethodType == 1 && IsEmptyFile(certFile)))
        Report(result, ZS_RESULT_CERTFILE_NOT_FOUND, {certFile});
    }
    const UString folder = platform::FolderPart(saveToName);
    if (!platform::OutputFolderExists(folder)) Report(result, ZS_RESULT_NO_OUTPUT_FOLDER, {folder});

    if (result.ResultID == ZS_RESULT_OK) [&] {
      // The profile first: a setting that cannot be followed fails the call before anything is read.
      TSBXML_SignParams signParams;
      try {
        const TZS_SignatureProfile profile = LoadSigningSettings(TZS_ProfileRoad::Xml).profile;
        signParams.Xades = profile == TZS_SignatureProfile::XadesBB || profile == TZS_SignatureProfile::XadesBT;
        if (profile == TZS_SignatureProfile::XadesBT) {
          const UString url = LoadXmlTimestampURL();
          if (url.empty())
            throw EGeneralError(u"Signature profile XmlProfile=xades-b-t needs a time stamp, and no time-stamp "
                                u"authority is set (XmlTimestampURL)");
          signParams.SignatureTimestamp = XmlTimestamper(url);
        }
      } catch (const std::exception& e) {
        Report(result, ZS_RESULT_SIGN_FAILED, {docName, ExceptionMessage(e)});
        return;
      }
      stage = ZS_RESULT_CANNOT_LOAD;
      std::unique_ptr<TFileStream> input;
      try {
        input = std::make_unique<TFileStream>(docName, TFileMode::Read);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (...) {
        Report(result, ZS_RESULT_CANNOT_LOAD, {docName});
        return;
      }
      const UString encoding = ReadTextField(settings.Encoding, sizeof settings.Encoding);
      // An output charset this system does not know is refused before anything is read or signed.
      try {
        CreateXMLOutputCodec(encoding);
      } catch (const std::exception& e) {
        if (IsOutOfMemory(e)) throw;
        Report(result, ZS_RESULT_BAD_PARAMS, {u"\r\n" + ExceptionMessage(e)});
        return;
      }
      TElXMLDocument document;
      try {
        document.LoadFromStream(*input, encoding, true);
      } catch (const std::exception& e) {
        if (IsOutOfMemory(e)) throw;
        // The parser's message names the byte position of the fault.
        Report(result, ZS_RESULT_CANNOT_LOAD, {docName + u"\r\n" + ExceptionMessage(e)});
        return;
      }

      stage = ZS_RESULT_BAD_PARAMS;
      try {
        signParams.SignatureType = ZS_Convert_XMLSignatureType(settings.SignatureType);
        signParams.CanonicalizationMethod = static_cast<TElXMLCanonicalizationMethod>(
            ZS_Convert_XMLCanonicalizationMethod(settings.CanonicalizationMethod));
        signParams.SignatureMethodType = ZS_Convert_XMLSigMethodType(settings.SignatureMethodType);
        signParams.SignatureMethod = ZS_Convert_XMLSignatureMethod(settings.SignatureMethod);
        signParams.MACMethod = ZS_Convert_XMLMACMethod(settings.MACMethod);
        signParams.Ref_DigestMethod = ZS_Convert_XMLDigestMethod(settings.DigestMethod);
      } catch (const std::exception& e) {
        if (IsOutOfMemory(e)) throw;
        Report(result, ZS_RESULT_BAD_PARAMS, {u"\r\n" + ExceptionMessage(e)});
        return;
      }

      stage = ZS_RESULT_CANNOT_LOAD;
      TSBXML_Signature signature;
      TElX509Certificate storeCertificate;
      if (cert.CertSource != ZS_ssFile) {
        bool found = false;
        try {
          found = FindSystemCertificate(cert.SystemCertificate, storeCertificate);
        } catch (const std::exception& e) {
          if (IsOutOfMemory(e)) throw;
          Report(result, ZS_RESULT_CANNOT_LOAD, {ReadText(cert.SystemCertificate) + u"\r\n" + ExceptionMessage(e)});
          return;
        }
        if (!found) {
          Report(result, ZS_RESULT_SYSCERT_NOT_FOUND, {ReadText(cert.SystemCertificate)});
          return;
        }
        signature.Certificate = &storeCertificate;
      } else {
        signature.KeyFile = ReadText(cert.CertFileName);
        password = ReadText(cert.CertFilePassword);
        signature.KeyPassphrase = password;
      }
      TWipeText wipePassphrase{signature.KeyPassphrase};

      stage = ZS_RESULT_SIGN_FAILED;
      signParams.ParallelSignatures = ParallelSignaturesWanted();
      const UString warning =
          BrokenSignaturesWarning(SignaturesBrokenByNewSignature(document, signParams.SignatureType));
      try {
        SignXMLDocument(document, signature, signParams);
      } catch (const std::exception& e) {
        if (IsOutOfMemory(e)) throw;
        Report(result, ZS_RESULT_SIGN_FAILED, {docName, ExceptionMessage(e)});
        return;
      }

      stage = kResultNotWritten;
      input.reset();
      // The input is never overwritten: a signed copy in place of the original would lose it on any later fault.
      // Compared as files (device and inode, the file index on Windows), so "./in.xml", an absolute path or a link
      // to the input is refused as the identical string is.
      if (platform::SameFile(saveToName, docName)) {
        Report(result, ZS_RESULT_CANNOT_SAVE, {saveToName});
        return;
      }
      temporary = TemporaryNameFor(saveToName);
      std::unique_ptr<TFileStream> output;
      try {
        output = std::make_unique<TFileStream>(temporary, TFileMode::Create);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (...) {
        temporary.clear();  // not created: nothing of this run's to remove
        Report(result, ZS_RESULT_CANNOT_SAVE, {saveToName});
        return;
      }
      stage = kResultNotWritten;
      try {
        document.SaveToStream(*output, xcmNone, encoding);
        output->Close();
        output.reset();
        if (!platform::MoveReplacing(temporary, saveToName))
          throw EElStreamError(u"Cannot move the signed document into place: " + saveToName);
        temporary.clear();
      } catch (const std::exception& e) {
        if (IsOutOfMemory(e)) throw;
        output.reset();
        platform::RemoveFile(temporary);
        temporary.clear();
        ReportNotWritten(result, ExceptionMessage(e));
        return;
      }
      // Success (10000, whose own text is empty) with the earlier signatures it broke named after it.
      if (!warning.empty()) WriteText(result.ResultString, warning);
    }();
  } catch (const std::exception& e) {
    if (IsOutOfMemory(e))
      ReportTooLarge(result, stage, docName);
    else
      SetResultInfo(result, ZS_RESULT_GENERAL, {ExceptionTypeName(e) + u" - " + ErrorText(&e)});
  } catch (...) {
    SetResultInfo(result, ZS_RESULT_GENERAL, {UString(u"Exception - unknown error")});
  }
  // A working file that an allocation failure left behind (the document is freed by now).
  if (!temporary.empty()) {
    try {
      platform::RemoveFile(temporary);
    } catch (...) {
    }
  }
  resultInfo = result;
  return result.ResultID == ZS_RESULT_OK;
}

}  // namespace zs

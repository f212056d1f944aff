// The steps of signing that belong to the signature layer, called by the document's field preparation and Close:
// the MDP checks and entries, the field lock, the widget with its appearance, the signature dictionary with its
// /Contents and /ByteRange placeholders, and the embedding of the computed signature.
#include <algorithm>
#include <cstdio>

#include "common/DateTime.h"
#include "crypto/SBRandom.h"
#include "pdf/SBPDF.h"
#include "pdf/SBPDFMDPDigest.h"
#include "pdf/SBPDFSecurity.h"
#include "pdf/SBPDFSecurityHandler.h"
#include "pdf/SBPDFSignatureWidget.h"
#include "pdf/SBPDFUpdateRules.h"

namespace zs {

namespace {

// Font size 0 leaves the size to the viewer, and "0 g" sets black.
constexpr const char* kDefaultAppearanceString = "/Helv 0 Tf 0 g ";
// Written size of the /DigestLocation array of a new reference dictionary ("[" CR LF "0" CR LF "0" CR LF "]"), and
// the spaces after it that a longer location text may run on over.
constexpr int64_t kDigestLocationSize = 10;
constexpr size_t kDigestLocationSpaces = 20;

[[noreturn]] void SignatureError(const char16_t* message) {
  throw EElPDFSignatureError(message, SB_PDF_ERROR_SIGNATURE);
}

TPDFBytes Bytes(const std::string& s) { return TPDFBytes(s.begin(), s.end()); }

// A text string value of the signature dictionary: literal, or hexadecimal when asked.
void AddText(TElPDFDictionary& d, std::string_view key, const UString& text, bool hex) {
  d.AddString(key, UStringToPDFText(text), false, hex ? TPDFStringEncoding::seHexadecimal : TPDFStringEncoding::seBinary);
}

std::string TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// The parts are written as decoded with a fixed "Z", so the time passed in must already be UTC.
// Zero padding keeps each part at its fixed width: month 3 is written as 03.
std::string PDFDate(double when) {
  const TDateTimeParts p = DecodeDateTime(when);
  char year[8];
  std::snprintf(year, sizeof year, "%04d", p.year);
  return std::string("D:") + year + TwoDigits(p.month) + TwoDigits(p.day) + TwoDigits(p.hour) + TwoDigits(p.minute) +
         TwoDigits(p.second) + "Z";
}

// "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}" upper-case hexadecimal digits of 16 random bytes.
std::string RandomAnnotationName() {
  const ByteArray r = SBRndBytes(16);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "{";
  for (size_t i = 0; i < r.size(); ++i) {
    // Hyphens go in before bytes 4, 6, 8 and 10, which splits the 32 digits as 8-4-4-4-12; with
    // the braces the name has 38 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[r[i] >> 4];
    out += kHex[r[i] & 15];
  }
  return out + "}";
}

// Flags the object and enters the indirect object that owns it in the cross-reference, because an
// update rewrites whole indirect objects. Without the second step a change to a nested dictionary
// could be left out of the update. Null is accepted and ignored.
void MarkChanged(TElPDFObject* object) {
  if (object == nullptr) return;
  object->SetChanged();
  if (TElPDFIndirect* owner = object->Owner()) owner->XrefAdd();
}

std::unique_ptr<TElPDFArray> NumberArray(TElPDFFile& file, std::initializer_list<double> values) {
  auto a = file.New<TElPDFArray>();
  a->SetBefore("");
  for (double v : values) {
    auto n = file.New<TElPDFReal>(v);
    n->SetAfter("");
    a->Add(std::move(n));
  }
  return a;
}

std::unique_ptr<TElPDFArray> NameArray(TElPDFFile& file, std::initializer_list<const char*> names) {
  auto a = file.New<TElPDFArray>();
  a->SetBefore("");
  for (const char* n : names) {
    auto name = file.New<TElPDFName>(n);
    name->SetAfter("");
    a->Add(std::move(name));
  }
  return a;
}

// Reads back the method that BuildSignatureDictionary wrote, so the digest computed later agrees
// with the name in the file. A missing or different name gives dmUnknown.
TSBPDFDigestMethod DigestMethodOf(const TElPDFDictionary& ref) {
  TElPDFObject* m = ref.GetItemByName("DigestMethod");
  if (PDFIsName(m, "MD5")) return TSBPDFDigestMethod::dmMD5;
  if (PDFIsName(m, "SHA1")) return TSBPDFDigestMethod::dmSHA1;
  return TSBPDFDigestMethod::dmUnknown;
}

}  // namespace

// Walks the signatures in order and raises when a certification that is still to be computed
// follows any document signature or certification. A new certification that stands first passes,
// because the flag is tested before the signature itself sets it. Certifications already computed
// are not rejected here.
void TElPDFDocument::MDPUniquenessCheck(TElPDFSignature&) {
  bool seenApproval = false;
  for (int i = 0; i < SignatureCount(); ++i) {
    TElPDFSignature& s = *Signatures(i);
    if (seenApproval && s.FSignatureType == TSBPDFSignatureType::stMDP && !s.FCalculated)
      SignatureError(u"There is only one MDP signature allowed (it should be a first signature over a document)");
    if (s.FSignatureType == TSBPDFSignatureType::stDocument || s.FSignatureType == TSBPDFSignatureType::stMDP)
      seenApproval = true;
  }
}

void TElPDFDocument::CheckChangesAllowed(TElPDFSignature& signature) {
  if (!signature.FInvisible && PageCount() == 0)
    SignatureError(u"The document has no pages that could carry a visible signature (an invisible signature can be made)");
  // The rules an earlier signature's verifier applies: a new field is a change a /P 1 certification forbids.
  TPDFObjectChange field;
  field.Added = true;
  // A document time stamp is a long-term-validation addition that every certification level allows.
  field.Kind = signature.FDocTimeStamp ? TPDFUpdateChangeKind::ckDocTimeStamp : TPDFUpdateChangeKind::ckSignatureField;
  // The planned field or time stamp is judged as a list with one change against the permissions
  // the current file grants, so signing refuses what a later verification would report.
  if (!JudgePDFUpdate({field}, PDFUpdatePermissionsOf(PDFFile())).Allowed) SignatureError(kPDFNoChangesAllowedMessage);
}

// Prepares the catalog for a certification: it refuses documents with named templates and
// separates form resources from page resources where both are one object. Raising comes first, so
// a refused document has not been altered by this method.
void TElPDFDocument::MDPPrepareCatalog(TElPDFSignature&) {
  TElPDFDictionary* catalog = Catalog();
  if (catalog == nullptr) throw EElPDFDocumentError(u"Invalid ROOT entry", SB_PDF_ERROR_DOCUMENT);
  if (TElPDFDictionary* names = PDFAsDictionary(catalog->GetItemByName("Names")))
    if (TElPDFDictionary* templates = PDFAsDictionary(names->GetItemByName("Templates")))
      if (TElPDFArray* list = PDFAsArray(templates->GetItemByName("Names")); list && list->Count() > 0)
        throw EElPDFDocumentError(u"Unsupported document format", SB_PDF_ERROR_DOCUMENT);
  // An AcroForm /DR that is the very resources object of a page gets a copy of its own: the certification's
  // digest covers the page's resources, which must not change when form resources do.
  TElPDFDictionary* form = AcroForm();
  TElPDFObject* dr = form ? form->GetItemByName("DR") : nullptr;
  // A direct /DR belongs to the form alone and cannot be a page's object, so there is nothing to
  // separate.
  if (dr == nullptr || dr->Kind() != TPDFObjectKind::Ref) return;
  const int32_t drObj = static_cast<TElPDFRef*>(dr)->ObjN();
  for (int p = 0; p < PageCount(); ++p) {
    TElPDFDictionary* page = PageInfo(p).PageObj();
    TElPDFObject* res = page ? page->GetItemByName("Resources") : nullptr;
    // Sharing is detected by object number: both entries must be references and name the same
    // object. Equal contents in two different objects do not count as shared.
    if (res == nullptr || res->Kind() != TPDFObjectKind::Ref || static_cast<TElPDFRef*>(res)->ObjN() != drObj) continue;
    TElPDFDictionary* shared = PDFAsDictionary(res);
    if (shared == nullptr) return;
    // The form moves to the copy and the pages keep the original, so the pages themselves need no
    // change. One copy is enough even when several pages share the object, hence the return after
    // the first match.
    TElPDFIndirect* copy = AllocateObject(shared->CreateCopy());
    form->SetItemByName("DR", MakeRef(*copy))->SetAfter(PDFFile().NewLine());
    MarkChanged(form);
    return;
  }
}

// Writes the /Lock dictionary of the signature field by one of three rules: the caller's lock
// action, everything with no changes allowed, or just the signature's own field. The first rule
// does not apply to a certification, whose FLockAction is ignored here.
void TElPDFDocument::AddLock(TElPDFSignature& signature, TElPDFDictionary& field) {
  TElPDFFile& file = PDFFile();
  auto lock = file.New<TElPDFDictionary>();
  auto fields = file.New<TElPDFArray>();
  fields->SetBefore("");
  fields->SetBetween(" ");
  if (signature.FLockAction != TSBPDFFieldMDPAction::fmaUnknown && signature.FSignatureType != TSBPDFSignatureType::stMDP) {
    static const char* const kActions[] = {"All", "Include", "Exclude"};
    // Indexed by the enum's value, so the order of the names must follow the order of
    // TSBPDFFieldMDPAction. The condition above keeps fmaUnknown, which has no entry, away from
    // the array.
    lock->AddName("Action", kActions[static_cast<int>(signature.FLockAction)]);
    for (const UString& f : signature.FLockFields) {
      auto s = file.New<TElPDFString>(UStringToPDFText(f));
      s->SetAfter("");
      fields->Add(std::move(s));
    }
  } else if (signature.FExplicitElementSignature) {
    lock->AddName("Action", "All");
    lock->AddInt("P", 1);
  } else {
    // The default lock names the signature's own field: for a field called Sig1 it holds /Action
    // /Include and /Fields with the one string Sig1.
    lock->AddName("Action", "Include");
    auto s = file.New<TElPDFString>(UStringToPDFText(signature.FSignatureName));
    s->SetAfter("");
    fields->Add(std::move(s));
  }
  // An empty list is left out, as happens with the action All when no field names were given.
  if (fields->Count() > 0) {
    fields->SetAfter(file.NewLine());
    lock->Add("Fields", std::move(fields));
  }
  lock->AddName("Type", "SigFieldLock");
  TElPDFIndirect* lockObj = AllocateObject(std::move(lock));
  field.SetItemByName("Lock", MakeRef(*lockObj));
}

// Makes the field dictionary double as its widget annotation: type, flags, page, appearance and
// rectangle all go into the same dictionary. A page index out of range leaves out /P and keeps the
// default geometry.
void TElPDFDocument::PrepareWidget(TElPDFSignature& signature, TElPDFDictionary& field, TElPDFIndirect&, int page) {
  TElPDFFile& file = PDFFile();
  TElPDFSignatureWidgetProps& props = signature.WidgetProps();
  int32_t flags = WidgetAnnotationFlags(props);
  // After a certification, a later visible signature would break it in older readers.
  const bool afterCertification = SignatureCount() > 0 && Signatures(0) != &signature &&
                                  Signatures(0)->FSignatureType == TSBPDFSignatureType::stMDP;
  // A certification that allows signing (/P 2, /P 3) takes visible approvals too (ISO 32000-1 12.8.2.2); an
  // invisible one keeps the locked flags that readers of the Acrobat 8 era expect after a certification.
  if (afterCertification && adobe8Compatibility_ && signature.FInvisible) flags = 128;
  field.AddName("Type", "Annot");
  field.AddName("Subtype", "Widget");
  field.AddInt("F", flags);
  // /P has to be a reference, so it is written only for a page that has an object number to refer
  // to.
  if (page >= 0 && page < PageCount() && PageInfo(page).HasPageRef())
    field.SetItemByName("P", MakeRef(PageInfo(page).FPageObjN, PageInfo(page).FPageGenN));

  TElPDFPageGeometry geometry;
  if (page >= 0 && page < PageCount()) {
    TElPDFPageInfo& info = PageInfo(page);
    geometry = {info.FWidth, info.FHeight, info.FCropURX, info.FCropURY, info.CropBoxEmpty()};
  }
  // Computed for invisible signatures too, because /Rect is written for both kinds at the end. The
  // check against the page applies to visible ones only.
  const std::array<double, 4> rect = WidgetRect(props, geometry, signature.FInvisible);
  if (!signature.FInvisible && !WidgetRectOnPage(rect, geometry))
    SignatureError(u"The signature's rectangle would be empty or lie off the page");

  // An invisible signature gets an empty /AP dictionary and skips the fonts and form objects
  // below.
  if (signature.FInvisible) {
    auto ap = file.New<TElPDFDictionary>();
    ap->SetBefore("");
    ap->SetAfter(file.NewLine());
    field.SetItemByName("AP", std::move(ap));
  } else {
    // The signer's name and details come from the certificate store, which only the public-key
    // handler has. Any other handler, or none, gets the fixed texts.
    const TElPDFSignerTexts texts = [&] {
      if (auto* pk = dynamic_cast<TElPDFPublicKeySecurityHandler*>(signature.FHandler))
        return SignerTextsFromStorage(pk->CertStorage);
      return TElPDFSignerTexts{u"UNKNOWN SIGNER", u"Not available", u"Unknown"};
    }();
    const TElPDFAppearanceLayout L = BuildAppearanceLayout(props, texts, signature.FSigningTime);
    const double w = L.size.w, h = L.size.h;

    // Builds one form XObject, takes over its resources and returns the new indirect object, so
    // that an outer form can refer to it. The resources must not be null. With compressed set,
    // /Filter is added but the content is passed on as given: nothing in this function deflates
    // it.
    auto form = [&](const std::string& content, const std::array<double, 6>& m, const std::array<double, 4>& box,
                    std::unique_ptr<TElPDFDictionary> resources, bool compressed) {
      auto stream = file.New<TElPDFStream>();
      TElPDFDictionary* d = stream->Dict();
      d->AddName("Subtype", "Form");
      d->Add("Matrix", NumberArray(file, {m[0], m[1], m[2], m[3], m[4], m[5]}))->SetAfter(file.NewLine());
      d->AddName("Type", "XObject");
      d->Add("BBox", NumberArray(file, {box[0], box[1], box[2], box[3]}))->SetAfter(file.NewLine());
      d->AddInt("FormType", 1);
      resources->SetAfter(file.NewLine());
      d->Add("Resources", std::move(resources));
      if (compressed) d->AddName("Filter", "FlateDecode");
      stream->SetStream(ByteArray(content.begin(), content.end()));
      return AllocateObject(std::move(stream));
    };
    auto procSet = [&](std::initializer_list<const char*> names) {
      auto r = file.New<TElPDFDictionary>();
      r->Add("ProcSet", NameArray(file, names))->SetAfter(file.NewLine());
      return r;
    };
    const std::array<double, 6> identity{1, 0, 0, 1, 0, 0};

    // The forms are built from the inside out, since each outer one needs references to those it
    // draws: n0 to n3 go into FRM, FRM into the top form, and the top form becomes the normal
    // appearance. The layers n1 and n3 exist only with ShowVisualStatus and are null otherwise.
    TElPDFIndirect* n0 = form(L.n0Content, identity, {0, 0, 100, 100}, procSet({"PDF"}), false);
    TElPDFIndirect* n1 = props.ShowVisualStatus ? form(L.n1Content, identity, {0, 0, 100, 100}, procSet({"PDF"}), false)
                                                : nullptr;

    // The font of the text layer, with its encoding for the characters above 127.
    auto font = file.New<TElPDFDictionary>();
    font->AddName("Type", "Font");
    font->AddName("Subtype", "Type1");
    font->AddName("BaseFont", L.font.baseFont);
    if (L.font.HasEncoding()) {
      auto enc = file.New<TElPDFDictionary>();
      enc->AddName("Type", "Encoding");
      enc->AddName("BaseEncoding", "WinAnsiEncoding");
      auto diffs = file.New<TElPDFArray>();
      diffs->SetBefore("");
      diffs->SetBetween(" ");
      // The array opens with the code 128 and the names after it take the codes that follow, so
      // the first name is character 128 and the third is 130.
      auto start = file.New<TElPDFReal>(128);
      start->SetAfter("");
      diffs->Add(std::move(start));
      for (const std::string& name : L.font.DifferenceNames()) {
        auto n = file.New<TElPDFName>(name);
        n->SetAfter("");
        diffs->Add(std::move(n));
      }
      diffs->SetAfter(file.NewLine());
      enc->Add("Differences", std::move(diffs));
      TElPDFIndirect* encObj = AllocateObject(std::move(enc));
      font->Add("Encoding", MakeRef(*encObj));
      if (L.font.firstChar > 0 || L.font.lastChar > 0) {
        font->AddInt("FirstChar", L.font.firstChar);
        font->AddInt("LastChar", L.font.lastChar);
      }
      // PDF expects one width for each code from FirstChar to LastChar. The list is copied as it
      // stands, so the layout must keep its length in step with those two values.
      if (!L.font.widths.empty()) {
        auto widths = file.New<TElPDFArray>();
        widths->SetBefore("");
        widths->SetBetween(" ");
        for (int v : L.font.widths) {
          auto n = file.New<TElPDFReal>(v);
          n->SetAfter("");
          widths->Add(std::move(n));
        }
        widths->SetAfter(file.NewLine());
        font->Add("Widths", std::move(widths));
      }
    }
    TElPDFIndirect* fontObj = AllocateObject(std::move(font));

    auto n2Resources = procSet({"PDF", "Text"});
    {
      auto fonts = file.New<TElPDFDictionary>();
      fonts->Add("T1_0", MakeRef(*fontObj));
      n2Resources->Add("Font", std::move(fonts));
      // The font first, as the appearance lists it.
      auto procs = n2Resources->ExtractItemByName("ProcSet");
      n2Resources->Add("ProcSet", std::move(procs));
    }
    // The text layer is the one form with its own matrix and box, both from the layout, and the
    // one that may be compressed. The other layers use the identity matrix and a box of 100 by
    // 100.
    TElPDFIndirect* n2 = form(L.n2Content, L.n2Matrix, L.n2BBox, std::move(n2Resources), L.n2Compressed);
    TElPDFIndirect* n3 = props.ShowVisualStatus ? form(L.n3Content, identity, {0, 0, 100, 100}, procSet({"PDF"}), false)
                                                : nullptr;

    auto frmResources = file.New<TElPDFDictionary>();
    {
      auto x = file.New<TElPDFDictionary>();
      x->Add("n0", MakeRef(*n0));
      if (n1) x->Add("n1", MakeRef(*n1));
      x->Add("n2", MakeRef(*n2));
      if (n3) x->Add("n3", MakeRef(*n3));
      frmResources->Add("XObject", std::move(x));
      frmResources->Add("ProcSet", NameArray(file, {"PDF"}))->SetAfter(file.NewLine());
    }
    // FRM and the top form use the layout's full width and height as their box, unlike the layers
    // inside them.
    TElPDFIndirect* frm = form(L.frmContent, identity, {0, 0, w, h}, std::move(frmResources), false);
    auto topResources = file.New<TElPDFDictionary>();
    {
      auto x = file.New<TElPDFDictionary>();
      x->Add("FRM", MakeRef(*frm));
      topResources->Add("XObject", std::move(x));
      topResources->Add("ProcSet", NameArray(file, {"PDF"}))->SetAfter(file.NewLine());
    }
    TElPDFIndirect* top = form(L.topContent, identity, {0, 0, w, h}, std::move(topResources), false);
    auto ap = file.New<TElPDFDictionary>();
    ap->Add("N", MakeRef(*top));
    field.SetItemByName("AP", std::move(ap));
  }
  // With FPreserveFieldInfo set, /DA is not written, so whatever the field already had stays.
  if (!signature.FPreserveFieldInfo) field.AddString("DA", kDefaultAppearanceString);
  // An existing /MK dictionary is kept with its entries; an empty one is added when the entry is
  // missing or is not a dictionary.
  if (!PDFAsDictionary(field.GetItemByName("MK"))) {
    auto mk = file.New<TElPDFDictionary>();
    mk->SetBefore("");
    mk->SetAfter(file.NewLine());
    field.SetItemByName("MK", std::move(mk));
  }
  field.AddRect("Rect", rect[0], rect[1], rect[2], rect[3]);
}

// Builds the signature value with blank /Contents and /ByteRange entries and hangs it on the field
// as /V. FContentsObj and FByteRangeObj point into the dictionary without owning anything;
// InsertActualSignatureInformation asks them for their file offsets once the update is written, so
// the dictionary must live until then.
void TElPDFDocument::BuildSignatureDictionary(TElPDFSignature& signature, TElPDFDictionary& field) {
  if (signature.FHandler == nullptr) SignatureError(u"Security handler is not assigned");
  TElPDFSecurityHandler& handler = *signature.FHandler;
  TElPDFFile& file = PDFFile();
  auto dict = file.New<TElPDFDictionary>();
  // The handler writes its entries first, so a /Type it sets is kept and "Sig" is only the
  // fallback.
  handler.SaveSignatureProps(*dict);
  dict->AddName("Filter", Bytes(ToUtf8(PDFFilterName(handler))));
  if (!dict->GetItemByName("Type")) dict->AddName("Type", "Sig");

  // Counted in bytes of CMS and added in 64 bits, so a large FExtraSpace cannot wrap before the
  // range check. An estimate of 2256 with no extra space reserves 2256 bytes, which are written as
  // 4512 digits and two brackets.
  const int64_t window = int64_t{handler.GetEstimatedSignatureSize(false)} + signature.FExtraSpace;
  if (window <= 0 || window > (int64_t{1} << 30)) SignatureError(u"Internal error ElPDFDocument.BuildSignatureDictionary");
  auto contents = file.New<TElPDFString>(TPDFBytes(static_cast<size_t>(window), '\0'), TPDFStringEncoding::seHexadecimal);
  signature.FContentsObj = static_cast<TElPDFString*>(dict->Add("Contents", std::move(contents)));

  auto range = file.New<TElPDFArray>();
  range->SetBefore("");
  // Four zeros with ten spaces each and the brackets give 4 * 11 + 2 = 46 characters, the exact
  // size InsertSignatureIntoFile insists on. Changing the spacing here without changing
  // kPDFByteRangeTextSize makes signing fail.
  for (int i = 0; i < 4; ++i) {
    auto zero = file.New<TElPDFReal>(0);
    zero->SetAfter(std::string(10, ' '));
    range->Add(std::move(zero));
  }
  range->SetAfter("\r\n");
  signature.FByteRangeObj = static_cast<TElPDFArray*>(dict->Add("ByteRange", std::move(range)));

  const bool hex = signature.FUseHexEncoding;
  if (signature.FDocTimeStamp) {
    // Its time is the token's genTime; a /Name or /M would only claim what the token proves.
  } else if (!signature.FAuthorName.empty())
    AddText(*dict, "Name", signature.FAuthorName, hex);
  else if (!(signature.FOptions & psoSuppressEmptyAuthorName))
    AddText(*dict, "Name", u"Not specified", hex);
  if (!signature.FDocTimeStamp) dict->AddString("M", PDFDate(signature.FSigningTime), false);
  if (!signature.FLocation.empty()) AddText(*dict, "Location", signature.FLocation, hex);
  if (!signature.FReason.empty()) AddText(*dict, "Reason", signature.FReason, hex);
  if (!signature.FContactInfo.empty()) AddText(*dict, "ContactInfo", signature.FContactInfo, hex);

  TElPDFIndirect* sigObj = nullptr;
  const bool mdp = signature.FSignatureType == TSBPDFSignatureType::stMDP;
  // A lock action on an ordinary document signature adds a FieldMDP reference. A certification
  // gets its references in any case and takes nothing from the lock settings.
  const bool ownLock = signature.FSignatureType == TSBPDFSignatureType::stDocument &&
                       signature.FLockAction != TSBPDFFieldMDPAction::fmaUnknown;
  if (mdp || ownLock) {
    // Every value other than dmSHA1 selects MD5, including one that was left unset.
    const bool md5 = signature.FMDPHashAlgorithm != TSBPDFDigestMethod::dmSHA1;
    auto reference = file.New<TElPDFArray>();
    auto sigRef = [&](bool docMDP) {
      auto r = file.New<TElPDFDictionary>();
      r->AddName("Type", "SigRef");
      r->AddName("TransformMethod", docMDP ? "DocMDP" : "FieldMDP");
      auto params = file.New<TElPDFDictionary>();
      params->AddName("Type", "TransformParams");
      if (docMDP) {
        // The widest permission wins: sacComment gives 3 even without sacFillInForms,
        // sacFillInForms alone gives 2, and neither gives 1.
        const int p = (signature.FAllowedChanges & sacComment) ? 3 : (signature.FAllowedChanges & sacFillInForms) ? 2 : 1;
        params->AddInt("P", p);
        params->AddName("V", "1.2");
        r->Add("TransformParams", std::move(params));
      } else {
        params->AddName("V", "1.2");
        // A certification has no lock of its own here, so its FieldMDP reference includes just the
        // signature's own field name.
        const TSBPDFFieldMDPAction action = ownLock ? signature.FLockAction : TSBPDFFieldMDPAction::fmaInclude;
        static const char* const kActions[] = {"All", "Include", "Exclude", "Include"};
        params->AddName("Action", kActions[static_cast<int>(action)]);
        auto fields = file.New<TElPDFArray>();
        fields->SetBefore("");
        fields->SetBetween(" ");
        std::vector<UString> names = ownLock ? signature.FLockFields : std::vector<UString>{signature.FSignatureName};
        for (const UString& n : names) {
          auto s = file.New<TElPDFString>(UStringToPDFText(n));
          s->SetAfter("");
          fields->Add(std::move(s));
        }
        fields->SetAfter(file.NewLine());
        params->Add("Fields", std::move(fields));
        // The FieldMDP parameters become an indirect object, while those of DocMDP stay direct
        // inside the reference dictionary.
        TElPDFIndirect* paramsObj = AllocateObject(std::move(params));
        r->Add("TransformParams", MakeRef(*paramsObj));
      }
      auto location = file.New<TElPDFArray>();
      for (int i = 0; i < 2; ++i) location->Add(file.New<TElPDFReal>(0));
      location->SetAfter(std::string(kDigestLocationSpaces, ' ') + file.NewLine());
      r->Add("DigestLocation", std::move(location));
      // Reserves one byte for each hexadecimal digit of the digest: 32 for MD5's 16 bytes, 40 for
      // SHA-1's 20. The real value is written over it later and must fit, because the file cannot
      // be shifted by then.
      r->AddString("DigestValue", TPDFBytes(md5 ? 32 : 40, ' '), false, TPDFStringEncoding::seHexadecimal);
      r->AddName("DigestMethod", md5 ? "MD5" : "SHA1");
      // /Data points to the catalog, and is left out when the trailer's /Root is not a reference.
      if (TElPDFIndirect* root = [&]() -> TElPDFIndirect* {
            TElPDFObject* rootRef = file.Trailer()->GetItemByName("Root");
            return rootRef && rootRef->Kind() == TPDFObjectKind::Ref ? static_cast<TElPDFRef*>(rootRef)->Indirect() : nullptr;
          }())
        r->Add("Data", MakeRef(*root));
      // Keeps in memory what was just written, so the digests can be computed later without
      // parsing the dictionary again. FData refers to the dictionary owned by the reference array
      // and is therefore set after the move.
      auto entry = std::make_unique<TElPDFSigRefEntry>();
      entry->FTransformMethod = docMDP ? TSBPDFTransformMethod::tmDocMDP : TSBPDFTransformMethod::tmFieldMDP;
      entry->FDigestMethod = md5 ? TSBPDFDigestMethod::dmMD5 : TSBPDFDigestMethod::dmSHA1;
      entry->FFields = ownLock ? signature.FLockFields : std::vector<UString>{signature.FSignatureName};
      // The permission is read back from the dictionary, so the entry cannot differ from what the
      // file says. FieldMDP has no such level and gets 0.
      entry->FP = docMDP ? static_cast<int32_t>(PDFIntOr(PDFAsDictionary(r->GetItemByName("TransformParams"))
                                                             ? PDFAsDictionary(r->GetItemByName("TransformParams"))->GetItemByName("P")
                                                             : nullptr,
                                                         1))
                         : 0;
      TElPDFObject* added = reference->Add(std::move(r));
      entry->FData = added;
      signature.FSigRefEntries.push_back(std::move(entry));
    };
    // A certification gets two references, DocMDP first, and a locking signature gets one. The
    // later step fills in digests only for a count of one or two.
    if (mdp) sigRef(true);
    sigRef(false);
    reference->SetAfter(file.NewLine());
    dict->Add("Reference", std::move(reference));
  }
  if (!signature.FCustomData.empty())
    dict->AddString(Bytes(ToUtf8(SignatureCustomDataName())),
                    TPDFBytes(signature.FCustomData.begin(), signature.FCustomData.end()), false,
                    signature.FCustomDataEncoding);

  sigObj = AllocateObject(std::move(dict));
  field.SetItemByName("V", MakeRef(*sigObj));

  if (mdp) {
    // The catalog names the certification: /Perms /DocMDP (an existing /Perms is extended).
    TElPDFDictionary* catalog = Catalog();
    if (catalog == nullptr) throw EElPDFDocumentError(u"Invalid ROOT entry", SB_PDF_ERROR_DOCUMENT);
    MarkChanged(catalog);
    TElPDFObject* permsEntry = catalog->GetItemByName("Perms");
    TElPDFDictionary* perms = PDFAsDictionary(permsEntry);
    // When /Perms is an object of its own, marking the catalog does not cover it, so it is marked
    // too. A direct /Perms is written along with the catalog.
    if (perms != nullptr && permsEntry->Kind() == TPDFObjectKind::Ref) MarkChanged(perms);
    // A missing /Perms, or one that is not a dictionary, is replaced by a new one. An existing
    // dictionary keeps its other entries and has only /DocMDP set.
    if (perms == nullptr) {
      catalog->RemoveItemByName("Perms");
      perms = static_cast<TElPDFDictionary*>(catalog->Add("Perms", file.New<TElPDFDictionary>()));
    }
    perms->SetItemByName("DocMDP", MakeRef(*sigObj));
    // Annotations get stable names, so that their order in the certification's digest is fixed.
    for (int p = 0; p < PageCount(); ++p) {
      // Remembers whether the page was unloaded before this loop touched it. Such a page is
      // released again if it has no annotations; one with annotations stays loaded, since its
      // objects may now hold unsaved names.
      const bool wasReleased = PageInfo(p).FPageObj == nullptr;
      TElPDFDictionary* page = PageInfo(p).PageObj();
      TElPDFArray* annots = page ? PDFAsArray(page->GetItemByName("Annots")) : nullptr;
      if (wasReleased && !annots) PageInfo(p).Release();  // memory stays flat over the pages
      for (size_t i = 0; annots && i < annots->Count(); ++i) {
        TElPDFDictionary* a = PDFAsDictionary(annots->getItems(i));
        // Signature widgets and annotations that already have a name are left alone, so existing
        // names do not change and only annotations that gain one are marked for rewriting.
        if (a == nullptr || PDFIsName(a->GetItemByName("FT"), "Sig") || a->GetItemByName("NM")) continue;
        a->AddString("NM", RandomAnnotationName(), false);
        MarkChanged(a);
      }
    }
  }
}

// Completes the first signature that is neither computed nor an empty field, and returns quietly
// when there is none. The update must already be in the temporary stream, because all the offsets
// used here are those of the written objects. The reference digests go in before the signature, as
// they lie in the bytes it covers.
void TElPDFDocument::InsertActualSignatureInformation() {
  TElPDFSignature* signature = nullptr;
  for (int i = 0; i < SignatureCount() && !signature; ++i)
    if (!Signatures(i)->FCalculated && !Signatures(i)->FEmptyField) signature = Signatures(i);
  if (signature == nullptr) return;
  if (signature->FHandler == nullptr) SignatureError(u"Security handler is not assigned");
  if (!signature->FContentsObj || !signature->FByteRangeObj)
    SignatureError(u"Internal error ElPDFDocument.InsertActualSignatureInformation.1");
  TStream& stream = *TempStream();

  // The MDP references: digests of the document's objects, written over their placeholders in place.
  const size_t refs = signature->FSigRefEntries.size();
  if ((signature->FSignatureType == TSBPDFSignatureType::stMDP || signature->FSignatureType == TSBPDFSignatureType::stDocument) &&
      refs >= 1 && refs <= 2) {
    for (const auto& entry : signature->FSigRefEntries) {
      auto* ref = PDFAsDictionary(entry->FData);
      auto* value = ref ? PDFAsString(ref->GetItemByName("DigestValue")) : nullptr;
      auto* location = ref ? PDFAsArray(ref->GetItemByName("DigestLocation")) : nullptr;
      if (!value || !location) SignatureError(u"Internal error ElPDFDocument.InsertActualSignatureInformation.2");
      const bool doc = entry->FTransformMethod == TSBPDFTransformMethod::tmDocMDP;
      ByteArray digest;
      // With the digest switched off, the single byte 0xAA takes its place and is written as <AA>.
      // The document is then not digested for that reference.
      if ((doc && signature->FDisableDocMDPTransformDigestValue) ||
          (!doc && signature->FDisableFieldMDPTransformDigestValue)) {
        digest = {0xAA};
      } else {
        TElPDFMDPDigest mdp(PDFFile(), DigestMethodOf(*ref));
        if (doc) {
          // The flag is true for the levels 1 and 2 and false for 3, the level that also permits
          // changes to annotations.
          digest = mdp.DocMDP(entry->FP != 3);
        } else {
          // The names go through the same text conversion as when /Fields was written, so the
          // digest sees the same bytes as the file holds.
          std::vector<ByteArray> names;
          for (const UString& n : entry->FFields) {
            const TPDFBytes b = UStringToPDFText(n);
            names.emplace_back(b.begin(), b.end());
          }
          digest = mdp.FieldMDP(names);
        }
      }
      entry->FDigestValue = digest;
      std::string text = "<" + ToHex(digest) + ">";
      const int64_t valuePos = value->AbsoluteOffset(), valueSize = value->Size();
      // The text has to fit the reserved value: a SHA-1 digest takes 40 digits and two brackets,
      // 42 characters. The remainder is filled with spaces after the ">", which wipes out the old
      // characters and is plain white space to a PDF reader.
      if (static_cast<int64_t>(text.size()) > valueSize) SignatureError(u"Internal error ElPDFDocument.InsertActualSignatureInformation.2");
      text.resize(static_cast<size_t>(valueSize), ' ');
      stream.SetPosition(valuePos);
      stream.Write(text.data(), text.size());
      // Records where the digest text starts and how long it is without the padding. At offset
      // 123456 a SHA-1 digest gives "[123456 42]", 11 characters, which uses one of the spare
      // spaces after the array.
      std::string where = "[" + std::to_string(valuePos) + " " + std::to_string(digest.size() * 2 + 2) + "]";
      if (static_cast<int64_t>(where.size()) > kDigestLocationSize + int64_t(kDigestLocationSpaces))
        SignatureError(u"Internal error ElPDFDocument.InsertActualSignatureInformation.2");
      // A shorter text must still cover the whole old array, or its closing bracket would remain:
      // "[900 34]" has 8 characters and gets two spaces.
      if (static_cast<int64_t>(where.size()) < kDigestLocationSize) where.resize(kDigestLocationSize, ' ');
      stream.SetPosition(location->AbsoluteOffset());
      stream.Write(where.data(), where.size());
      entry->FDigestOffset = valuePos;
      entry->FDigestSize = static_cast<int64_t>(digest.size() * 2 + 2);
    }
  }

  // From here on nothing outside these two placeholders may change, because
  // InsertSignatureIntoFile hashes the rest of the file as it now stands.
  TElPDFSignatureWindow window;
  window.contentsPos = signature->FContentsObj->AbsoluteOffset();
  window.contentsSize = signature->FContentsObj->Size();
  window.byteRangePos = signature->FByteRangeObj->AbsoluteOffset();
  window.byteRangeSize = signature->FByteRangeObj->Size();
  InsertSignatureIntoFile(stream, window, *signature->FHandler);
  // The bytes were changed directly in the stream, so the source is told to drop what it had read
  // before and later reads see the signed contents.
  PDFFile().Source().Invalidate();
}

}  // namespace zs

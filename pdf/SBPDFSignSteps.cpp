// The steps of signing that belong to the signature layer: the signature dictionary with its /Contents and
// /ByteRange placeholders, the widget and its appearance, the MDP checks and entries, and the embedding of the
// computed signature. Until that layer is in, these give a field the entries every widget needs and refuse to
// make a signature.
#include "pdf/SBPDF.h"
#include "pdf/SBPDFSecurityHandler.h"

namespace zs {

void TElPDFDocument::MDPUniquenessCheck(TElPDFSignature&) {}

void TElPDFDocument::MDPPrepareCatalog(TElPDFSignature&) {}

void TElPDFDocument::AddLock(TElPDFSignature&, TElPDFDictionary&) {}

void TElPDFDocument::PrepareWidget(TElPDFSignature& signature, TElPDFDictionary& field, TElPDFIndirect&, int page) {
  TElPDFFile& file = PDFFile();
  field.AddName("Type", "Annot");
  field.AddName("Subtype", "Widget");
  field.AddRect("Rect", 0, 0, 0, 0);
  field.AddInt("F", 132);
  if (page >= 0 && page < PageCount() && PageInfo(page).FPageRef)
    field.SetItemByName("P", file.New<TElPDFRef>(PageInfo(page).FPageRef->ObjN(), PageInfo(page).FPageRef->GenN()));
}

void TElPDFDocument::BuildSignatureDictionary(TElPDFSignature&, TElPDFDictionary&) {
  throw EElPDFSignatureError(u"Security handler not intended for signing", SB_PDF_ERROR_SIGNATURE);
}

void TElPDFDocument::InsertActualSignatureInformation() {
  throw EElPDFSignatureError(u"Security handler not intended for signing", SB_PDF_ERROR_SIGNATURE);
}

}  // namespace zs

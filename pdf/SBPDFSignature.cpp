/*
 * Keeps a signature's page marks and its link to a handler, and converts between PDF text strings
 * and UTF-16. The page is held as one flag per page in the widget properties, so Page and SetPage
 * search and rewrite that list instead of storing an index.
 */
#include "pdf/SBPDFSignature.h"

#include "pdf/SBPDF.h"
#include "pdf/SBPDFSecurityHandler.h"

namespace zs {

TElPDFSignature::TElPDFSignature(TElPDFDocument* owner)
    : FOwner(owner), FWidgetProps(std::make_unique<TElPDFSignatureWidgetProps>()) {
  // A document that reports no pages still gets one flag, so index 0 can be marked below.
  if (owner) FWidgetProps->PagesToPlaceOn.assign(static_cast<size_t>(std::max(owner->PageCount(), 1)), false);
  if (!FWidgetProps->PagesToPlaceOn.empty()) FWidgetProps->PagesToPlaceOn[0] = true;
}

TElPDFSignature::~TElPDFSignature() = default;

void TElPDFSignature::SetHandler(TElPDFSecurityHandler* handler) {
  FHandler = handler;
  if (handler) handler->SetDocument(FOwner);
}

int TElPDFSignature::Page() const {
  const auto& pages = FWidgetProps->PagesToPlaceOn;
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i]) return static_cast<int>(i);
  return -1;
}

void TElPDFSignature::SetPage(int page) {
  auto& pages = FWidgetProps->PagesToPlaceOn;
  std::fill(pages.begin(), pages.end(), false);
  // A negative page leaves all marks cleared, and Page() then returns -1.
  if (page < 0) return;
  // Grows to fit: with 1 flag, SetPage(3) leaves 4 flags and only the last set.
  if (static_cast<size_t>(page) >= pages.size()) pages.resize(static_cast<size_t>(page) + 1, false);
  pages[static_cast<size_t>(page)] = true;
}

UString PDFTextToUString(const TPDFBytes& bytes) {
  UString out;
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE && static_cast<uint8_t>(bytes[1]) == 0xFF) {
    // An odd last byte is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      out.push_back(static_cast<char16_t>((static_cast<uint8_t>(bytes[i]) << 8) | static_cast<uint8_t>(bytes[i + 1])));
    return out;
  }
  for (unsigned char c : bytes) out.push_back(static_cast<char16_t>(c));
  return out;
}

TPDFBytes UStringToPDFText(const UString& text) {
  bool ascii = true;
  for (char16_t c : text)
    if (c > 127) ascii = false;
  TPDFBytes out;
  if (ascii) {
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
  }
  // One character above 127 switches the whole text to two bytes each: U+20AC becomes 20 AC.
  out = "\xFE\xFF";
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

}  // namespace zs

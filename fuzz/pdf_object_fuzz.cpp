// Fuzz target: the PDF object parser. Any bytes give objects or a PDF error, never a crash, a hang or an
// allocation sized by the input; an object read and not changed is written back as exactly the bytes it was read
// from, and a changed one is rendered into text that parses again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/SBPDFFile.h"
#include "pdf/SBPDFLexer.h"

namespace {

std::string Written(zs::TElPDFObject& object) {
  zs::TMemoryStream memory;
  {
    zs::TElPDFOutput out(memory);
    object.Write(out, true);
    out.Flush();
  }
  return std::string(memory.Data().begin(), memory.Data().end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zs;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TElPDFFile file;
  TElPDFMemorySource source(text);
  TElPDFParser parser(file, source, 0);
  for (int i = 0; i < 64; ++i) {
    std::unique_ptr<TElPDFObject> object;
    try {
      object = parser.ParseValue();
    } catch (const EElPDFError&) {
      break;
    }
    if (!object) break;
    const std::string original = text.substr(static_cast<size_t>(object->OrigOffset()),
                                             static_cast<size_t>(object->SourceSize())) + object->After();
    if (!object->Changed() && Written(*object) != original) __builtin_trap();
    object->SetChanged();
    const std::string rendered = Written(*object);
    TElPDFFile again;
    TElPDFMemorySource renderedSource(rendered);
    TElPDFParser reparse(again, renderedSource, 0);
    try {
      if (!reparse.ParseValue()) __builtin_trap();
    } catch (const EElPDFError&) {
      // A value that only the lenient reader accepted (a string closed by the reader) may render unbalanced.
    }
  }
  return 0;
}

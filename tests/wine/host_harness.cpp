// A 32-bit host as the product's host application meets the plug-in: it loads the DLL by path, resolves every
// export by its undecorated name, calls it with records by value through a raw stdcall thunk, and checks after each
// call that the callee removed exactly its argument bytes. It also checks the plug-in queries and that result texts
// arrive as zero-terminated windows-1250 bytes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stdcall_call.h"
#include "zelvarsigner.h"

namespace {

// Running totals for the whole run. Check is the one place that changes them, and main prints both
// at the end and derives the exit code from g_failed.
int g_passed = 0;
int g_failed = 0;

// Records the outcome and returns either way, so one wrong value does not hide the later ones.
// Code that depends on a condition must therefore test it again and leave by itself, as
// CheckVersionResource does when the size is 0.
void Check(bool ok, const std::string& what) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

// The argument block of a stdcall call: each argument padded to a multiple of 4 bytes, first argument first.
class ArgBlock {
 public:
  // Copies the raw bytes of the value, so T must be trivially copyable. For a pointer it is the
  // address that goes into the block, not what it points to: the target has to stay alive until
  // the call has returned.
  template <typename T>
  ArgBlock& Add(const T& value) {
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof(T));
    // Rounds the length up to the next multiple of 4 and fills the gap with zeros: 5 bytes become
    // (5 + 3) & ~3 = 8, while 8 stay 8. Each argument thus starts on a stack slot of its own.
    bytes_.resize((bytes_.size() + 3) & ~size_t{3}, 0);
    return *this;
  }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

struct Export {
  const char* name;
  uint32_t argBytes;
};

// Each figure is the sum of the padded arguments. ZSigner_SignUOZI takes a TSignProcParams and one
// pointer, so 5744 leaves 5740 for the record; ZSigner_SignPDF adds 516 for its own parameters:
// 5740 + 516 + 4 = 6260. The calls in main state their byte count themselves, so a changed
// signature has to be changed in both places.
const Export kExports[] = {
    {"GetZelvarPluginName", 8},         {"GetZelvarPluginVersion", 8},    {"GetZelvarPluginInfo", 8},
    {"ZSigner_SignXML", 3444},          {"ZSigner_SignPDF", 6260},        {"ZSigner_SignDetached", 5748},
    {"ZSigner_SignUOZI", 5744},         {"ZSigner_IsPDFSigned", 8},       {"ZSigner_GetStorageCertCount", 4},
    {"ZSigner_GetStorageCertArr", 8},   {"ZSigner_GetCertInfo", 1236},    {"TSPAccount_FreeTimestamps", 1232},
};

// Set by main before the first Resolve and released after the last call; the function addresses
// are good only in between.
HMODULE g_dll = nullptr;

// Gives null for a name the DLL does not export. Main uses that in both directions: the plain
// names must be found, the decorated ones must not.
const void* Resolve(const char* name) { return reinterpret_cast<const void*>(GetProcAddress(g_dll, name)); }

// Returns the raw EAX. An unresolved export counts as one failure and yields 0, which callers
// cannot tell from a returned false or zero.
uint32_t Call(const char* name, const ArgBlock& args, uint32_t expectedBytes) {
  const void* fn = Resolve(name);
  if (fn == nullptr) {
    Check(false, std::string(name) + " not resolved");
    return 0;
  }
  // Compares the record layouts this harness was compiled with against the agreed size, so a
  // changed field or packing shows up here. The call is made even on a mismatch, with the real
  // size of the block.
  Check(args.bytes().size() == expectedBytes, std::string(name) + ": harness argument block size");
  int32_t delta = 0;
  const uint32_t eax = zs_call_stdcall(fn, args.bytes().data(), static_cast<uint32_t>(args.bytes().size()), &delta);
  Check(delta == 0, std::string(name) + ": stack pointer off by " + std::to_string(delta) + " bytes");
  return eax;
}

// Reads a length-prefixed string: buf[0] is the length and the characters follow without a
// terminator. For "Zelvar" buf[0] is 6, the text fills buf[1] to buf[6], and buf[7] must still
// hold the 0xCC filler. The longest length, 255, puts that probe at buf[256], inside the 300
// bytes. If the callee writes nothing, the length reads as 0xCC = 204 and the caller's comparison
// fails.
std::string ShortQuery(const char* name, int32_t maxLen) {
  unsigned char buf[300];
  std::memset(buf, 0xCC, sizeof buf);
  unsigned char* p = buf;
  Call(name, ArgBlock().Add(p).Add(maxLen), 8);
  Check(buf[buf[0] + 1] == 0xCC, std::string(name) + ": wrote past the short string");
  return std::string(reinterpret_cast<const char*>(buf + 1), buf[0]);
}

// The filler is not zero, so a field the callee leaves alone cannot pass for a result code, an
// empty text or a terminator.
TResultInfo Garbage() {
  TResultInfo r;
  std::memset(&r, 0x9C, sizeof r);
  return r;
}

// 10001 with the windows-1250 bytes of "Zelvar General - Neznámá chyba - |Funkce X není v tomto sestavení
// dostupná|." and a terminator inside the field.
void CheckUnavailable(const char* name, const TResultInfo& r, uint32_t eax, bool booleanResult) {
  if (booleanResult) Check((eax & 0xFF) == 0, std::string(name) + ": returns false");
  else Check(eax == 0, std::string(name) + ": returns 0");
  Check(r.ResultID == 10001, std::string(name) + ": code 10001");
  Check(std::memchr(r.ResultString, 0, sizeof r.ResultString) != nullptr, std::string(name) + ": text terminated");
  if (GetACP() == 1250) {
    const std::string expected = std::string("Zelvar General - Nezn\xE1m\xE1 chyba - |Funkce ") + name +
                                 " nen\xED v tomto sestaven\xED dostupn\xE1|.";
    Check(expected == r.ResultString, std::string(name) + ": windows-1250 text, got " + r.ResultString);
  }
}

// The version resource as Windows reads it: fixed file information and the string file information.
void CheckVersionResource(const char* path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  Check(size > 0, "version resource present");
  // With no resource there is nothing to query, so the missing resource counts as a single failure
  // and not as one for each string.
  if (size == 0) return;
  std::vector<unsigned char> data(size);
  Check(GetFileVersionInfoA(path, 0, size, data.data()) != 0, "version resource readable");
  // VerQueryValueA returns pointers into `data`, not copies; fixed, translation and value are
  // usable only while that buffer lives.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
    // Each DWORD packs two version parts, the first in the high word: 8 and 703 give 0x000802BF,
    // 23 and 703 give 0x001702BF.
    Check(fixed->dwFileVersionMS == ((8u << 16) | 703u) && fixed->dwFileVersionLS == ((23u << 16) | 703u),
          "fixed file version 8.703.23.703");
    Check(fixed->dwProductVersionMS == fixed->dwFileVersionMS && fixed->dwProductVersionLS == fixed->dwFileVersionLS,
          "fixed product version 8.703.23.703");
  } else {
    Check(false, "fixed file information");
  }
  struct {
    WORD language, codePage;
  }* translation = nullptr;
  // One language and code page pair takes 4 bytes, so a shorter block cannot be read as one. Only
  // the first pair of the table is used for the strings below.
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len) ||
      len < 4) {
    Check(false, "translation table");
    return;
  }
  const std::pair<const char*, const char*> strings[] = {
      {"FileVersion", "8.703.23.703"},        {"ProductVersion", "8.703.23.703"},
      {"CompanyName", "ZELVAR"},              {"FileDescription", "ZELVAR signer dll"},
      {"InternalName", "ZelvarSigner"},       {"OriginalFilename", "ZelvarSigner.dll"},
      {"ProductName", "ZELVARWARE"},
  };
  for (const auto& [key, expected] : strings) {
    char query[128];
    // The string table is named by language and code page as four hex digits each: 0x0405 with
    // code page 1250 would give \StringFileInfo\040504e2\FileVersion.
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation->language,
                  translation->codePage, key);
    char* value = nullptr;
    const bool found = VerQueryValueA(data.data(), query, reinterpret_cast<void**>(&value), &len) && value;
    Check(found && std::strcmp(value, expected) == 0,
          std::string("version string ") + key + " = " + (found ? value : "(missing)"));
  }
}

// A signing road whose document does not exist: false, 11001 and the windows-1250 bytes of
// "Soubor zadaný k podpisu neexistuje - |C:\doc.pdf|.".
void CheckMissingDocument(const char* name, const TResultInfo& r, uint32_t eax) {
  // A one-byte Boolean comes back in AL alone and the upper bits of EAX may hold anything, hence
  // the mask.
  Check((eax & 0xFF) == 0, std::string(name) + ": returns false");
  Check(r.ResultID == 11001, std::string(name) + ": code 11001, got " + std::to_string(r.ResultID));
  Check(std::memchr(r.ResultString, 0, sizeof r.ResultString) != nullptr, std::string(name) + ": text terminated");
  // The text is compared byte for byte, which makes sense only if the process's ANSI code page is
  // 1250; elsewhere the code and the terminator are still checked.
  if (GetACP() == 1250)
    Check(std::string("Soubor zadan\xFD k podpisu neexistuje - |C:\\doc.pdf|.") == r.ResultString,
          std::string(name) + ": windows-1250 text, got " + r.ResultString);
}

}  // namespace

// Exit codes: 2 for wrong usage, 1 if the DLL does not load or a check failed, 0 if all passed.
// The blocks below are independent, each with a result record of its own.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: zs_wine_host PATH\\ZelvarSigner.dll\n");
    return 2;
  }
  g_dll = LoadLibraryA(argv[1]);
  if (g_dll == nullptr) {
    std::printf("LoadLibrary(%s) failed: %lu\n0 passed, 1 failed\n", argv[1], GetLastError());
    return 1;
  }
  const bool czech = GetACP() == 1250;
  std::printf("ANSI code page %u%s\n", GetACP(), czech ? "" : " (Czech text bytes not checked)");

  CheckVersionResource(argv[1]);
  for (const Export& e : kExports) Check(Resolve(e.name) != nullptr, std::string("export ") + e.name);
  Check(Resolve("_GetZelvarPluginName@8") == nullptr && Resolve("GetZelvarPluginName@8") == nullptr,
        "no decorated export names");

  // The harness must see a wrong argument count: hand a callee that removes 8 bytes a block of 12.
  {
    unsigned char buf[8] = {};
    unsigned char* p = buf;
    int32_t delta = 0;
    const ArgBlock block = ArgBlock().Add(p).Add(int32_t{5}).Add(int32_t{0});
    // Calls the thunk directly because Call would count the deliberate mismatch as a failure. The
    // callee removes 8 of the 12 bytes, so a delta of 4 is the proof that the zero test in Call
    // can fail at all.
    zs_call_stdcall(Resolve("GetZelvarPluginInfo"), block.bytes().data(), 12, &delta);
    Check(delta == 4, "harness detects 4 bytes left on the stack, saw " + std::to_string(delta));
  }

  // Plug-in queries.
  Check(ShortQuery("GetZelvarPluginName", 255) == "ZelvarSigner.dll", "plug-in name");
  Check(ShortQuery("GetZelvarPluginName", 6) == "Zelvar", "plug-in name cut to MaxLen");
  Check(ShortQuery("GetZelvarPluginVersion", 255) == "8.703.23.703", "plug-in version");
  Check(ShortQuery("GetZelvarPluginVersion", 5) == "8.703", "version with MaxLen 5");
  // Only the low byte of MaxLen counts: 256 is 0x100 and gives length 0, while 261 is 0x105 and
  // cuts the text to 5 characters.
  Check(ShortQuery("GetZelvarPluginVersion", 256).empty(), "version with MaxLen 256");
  Check(ShortQuery("GetZelvarPluginVersion", 0x105) == "8.703", "version with MaxLen 261");
  Check(ShortQuery("GetZelvarPluginInfo", 255).empty(), "plug-in info");

  // Signing exports with records by value and a garbage result record.
  TSignProcParams params;
  // The record travels as raw bytes, so padding and unused fields are zeroed too. The three
  // signing calls that follow each copy it into their own block and so start from the same input.
  std::memset(&params, 0, sizeof params);
  std::strcpy(params.DocName, "C:\\doc.pdf");
  {
    TResultInfo r = Garbage();
    // A pointer variable is needed because Add copies what it is given: Add(r) would place the
    // whole record on the stack where the export expects an address.
    TResultInfo* pr = &r;
    const uint32_t eax =
        Call("ZSigner_SignPDF", ArgBlock().Add(params).Add(TPDFSignatureParams{}).Add(pr), 6260);
    CheckMissingDocument("ZSigner_SignPDF", r, eax);
  }
  {
    TResultInfo r = Garbage();
    TResultInfo* pr = &r;
    const uint32_t eax =
        Call("ZSigner_SignDetached", ArgBlock().Add(params).Add(TDetachedSignatureParams{}).Add(pr), 5748);
    CheckMissingDocument("ZSigner_SignDetached", r, eax);
  }
  {
    TResultInfo r = Garbage();
    TResultInfo* pr = &r;
    const uint32_t eax = Call("ZSigner_SignUOZI", ArgBlock().Add(params).Add(pr), 5744);
    CheckMissingDocument("ZSigner_SignUOZI", r, eax);
  }
  {
    TResultInfo r = Garbage();
    TResultInfo* pr = &r;
    TXMLSignProcParams xmlParams;
    std::memset(&xmlParams, 0, sizeof xmlParams);
    std::strcpy(xmlParams.DocName, "C:\\doc.pdf");
    xmlParams.CertificateSettings.CertSource = 1;  // the store: only the document check can fail
    const uint32_t eax =
        Call("ZSigner_SignXML", ArgBlock().Add(xmlParams).Add(TZS_XMLSignSettings{}).Add(pr), 3444);
    CheckMissingDocument("ZSigner_SignXML", r, eax);
  }
  {
    TResultInfo r = Garbage();
    TResultInfo* pr = &r;
    TFileNameCharArr name = "C:\\doc.pdf";
    // Passing `name` itself would deduce an array type and copy the whole array into the block;
    // pname puts just its address there.
    const char* pname = name;
    const uint32_t eax = Call("ZSigner_IsPDFSigned", ArgBlock().Add(pname).Add(pr), 8);
    CheckMissingDocument("ZSigner_IsPDFSigned", r, eax);
    Check(std::strcmp(name, "C:\\doc.pdf") == 0, "ZSigner_IsPDFSigned leaves the caller's array alone");
  }
  {
    // A small PDF whose catalog carries a /UR3 usage-rights signature: true, 10000, an empty text.
    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    const std::string path = std::string(dir) + "zs_harness_ur3.pdf";
    const std::string body =
        "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Perms << /UR3 3 0 R >> >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
        "3 0 obj\n<< /Filter /Adobe.PPKLite /Contents <00> /ByteRange [0 1 2 3] >>\nendobj\n";
    std::string pdf = body;
    size_t offsets[3];
    // References are written "2 0 R", so each "N 0 obj" occurs once and the search finds the
    // object itself. Object 1 follows the 9-byte header line and the 6-byte binary comment, at
    // offset 15.
    for (int i = 0; i < 3; ++i) offsets[i] = pdf.find(std::to_string(i + 1) + " 0 obj");
    // Taken before anything is appended, so it is the offset of the "xref" keyword that startxref
    // has to name.
    const size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f\r\n";
    for (size_t off : offsets) {
      char entry[32];
      // A cross-reference entry is exactly 20 bytes including its two-byte line end, e.g.
      // "0000000015 00000 n" plus CR LF; readers find entries by that fixed width.
      std::snprintf(entry, sizeof entry, "%010u 00000 n\r\n", static_cast<unsigned>(off));
      pdf += entry;
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    // Binary mode matters: text mode would write each LF as CR LF and shift every offset computed
    // above.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(pdf.data(), 1, pdf.size(), f);
      std::fclose(f);
    }
    TResultInfo r = Garbage();
    TResultInfo* pr = &r;
    TFileNameCharArr name = {};
    // The array starts zeroed and at most size - 1 characters are copied, so the last byte remains
    // as terminator.
    std::strncpy(name, path.c_str(), sizeof name - 1);
    const char* pname = name;
    const uint32_t eax = Call("ZSigner_IsPDFSigned", ArgBlock().Add(pname).Add(pr), 8);
    Check((eax & 0xFF) == 1, "ZSigner_IsPDFSigned: a PDF with a usage-rights signature is signed");
    Check(r.ResultID == 10000 && r.ResultString[0] == 0,
          "ZSigner_IsPDFSigned: code 10000 and an empty text, got " + std::to_string(r.ResultID) + " " + r.ResultString);
    DeleteFileA(path.c_str());
  }
  {
    // The certificate exports over whatever "My" store this prefix has (empty, or the fixture certificates).
    const uint32_t all = Call("ZSigner_GetStorageCertCount", ArgBlock().Add(uint32_t{1}), 4);
    const uint32_t valid = Call("ZSigner_GetStorageCertCount", ArgBlock().Add(uint32_t{0}), 4);
    // The counts are unsigned, so a negative error value would appear as a huge number and fail
    // here.
    Check(all < 1000 && valid <= all, "certificate count");
    // One entry more than the count serves as a guard: with 2 certificates, entries 0 and 1 are
    // filled and entry 2 must keep its filler. It also keeps entries[0] valid when the store is
    // empty.
    std::vector<TSysCertCharArr> entries(all + 1);
    std::memset(entries.data(), 0x9C, entries.size() * sizeof(TSysCertCharArr));
    TSysCertCharArr* first = entries.data();
    // The export takes the address of a pointer to the first entry, hence the second level. Its
    // flag 1 matches the call that produced `all`, so list and count cover the same certificates.
    TSysCertCharArr** pfirst = &first;
    const uint32_t eax = Call("ZSigner_GetStorageCertArr", ArgBlock().Add(pfirst).Add(uint32_t{1}), 8);
    Check((eax & 0xFF) == 1, "certificate list returns true");
    for (uint32_t i = 0; i < all; ++i)
      Check(std::memchr(entries[i], 0, sizeof(TSysCertCharArr)) != nullptr, "certificate list entry terminated");
    // The cast is needed where char is signed: 0x9C would read as -100 and never equal 156.
    Check(static_cast<unsigned char>(entries[all][0]) == 0x9C, "certificate list stays within the count");
  }
  {
    // A file source without a file name: 11003 with a terminated windows-1250 text.
    TResultInfo r = Garbage();
    TResultInfo* pr = &r;
    TCertificateInfo info;
    TCertificateInfo* pinfo = &info;
    const uint32_t eax =
        Call("ZSigner_GetCertInfo", ArgBlock().Add(TZS_CertificateSettings{}).Add(pinfo).Add(pr), 1236);
    Check((eax & 0xFF) == 0, "ZSigner_GetCertInfo: returns false");
    Check(r.ResultID == 11003, "ZSigner_GetCertInfo: code 11003");
    Check(std::memchr(r.ResultString, 0, sizeof r.ResultString) != nullptr, "ZSigner_GetCertInfo: text terminated");
    if (GetACP() == 1250)
      Check(std::string("Soubor podpisu neexistuje - ||.") == r.ResultString,
            std::string("ZSigner_GetCertInfo: windows-1250 text, got ") + r.ResultString);
  }
  {
    TResultInfo r = Garbage();
    TResultInfo* pr = &r;
    // No provider is set up in the test prefix: 11101 "Služba není dostupná." without any traffic.
    TZS_TSPSettings settings;
    std::memset(&settings, 0, sizeof settings);
    std::strcpy(settings.TSP_URL, "https://tsa.example.cz/TSS");
    const uint32_t eax = Call("TSPAccount_FreeTimestamps", ArgBlock().Add(settings).Add(pr), 1232);
    // This export returns a number, so the whole of EAX is compared without a mask. Zero is also
    // what Call gives for an unresolved name; the code check that follows tells the two apart.
    Check(eax == 0, "TSPAccount_FreeTimestamps: returns 0");
    Check(r.ResultID == 11101, "TSPAccount_FreeTimestamps: code 11101, got " + std::to_string(r.ResultID));
    Check(std::memchr(r.ResultString, 0, sizeof r.ResultString) != nullptr,
          "TSPAccount_FreeTimestamps: text terminated");
    // The literal is split after \x9E because the "ba" that follows consists of hex digits and
    // would be taken into the escape.
    if (GetACP() == 1250)
      Check(std::string("Slu\x9E" "ba nen\xED dostupn\xE1.") == r.ResultString,
            std::string("TSPAccount_FreeTimestamps: windows-1250 text, got ") + r.ResultString);
  }

  FreeLibrary(g_dll);
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}

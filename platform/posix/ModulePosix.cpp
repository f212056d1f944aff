// Module path and version record on POSIX. The shared library carries its file version in a section of its own,
// which is read back from the file at run time, as Windows reads the version resource of the DLL.
#include <dlfcn.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/Platform.h"
#include "zs_version.h"

namespace zs::platform {

namespace {

constexpr char kVersionSection[] = ".zelvar_version";
constexpr char kVersionMagic[8] = {'Z', 'S', 'V', 'E', 'R', 'S', '0', '1'};

struct VersionRecord {
  char magic[8];
  uint32_t fileVersionMS;
  uint32_t fileVersionLS;
};

// No code refers to this object by name, so the used attribute keeps it from being dropped. Each
// word packs two 16-bit parts, the first in the high half: 2 and 5 become 0x00020005.
[[gnu::used, gnu::section(".zelvar_version")]] const VersionRecord kModuleVersion = {
    {'Z', 'S', 'V', 'E', 'R', 'S', '0', '1'},
    (uint32_t{ZS_VERSION_MAJOR} << 16) | ZS_VERSION_MINOR,
    (uint32_t{ZS_VERSION_RELEASE} << 16) | ZS_VERSION_BUILD,
};

// Limits for reading an ELF file we did not necessarily write ourselves.
constexpr uint64_t kMaxSections = 4096;
constexpr uint64_t kMaxNameTable = 1 << 20;

// Copies raw bytes into out, so T must be trivially copyable. A short read sets the stream's fail
// state, which a later seek does not clear; callers give up at the first false.
template <typename T>
bool ReadAt(std::ifstream& f, uint64_t offset, T& out) {
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(reinterpret_cast<char*>(&out), sizeof(T));
  return static_cast<bool>(f);
}

struct SectionRef {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t name = 0;
};

// Reads section header i of a little-endian ELF32 or ELF64 file.
bool ReadSection(std::ifstream& f, bool is64, uint64_t shoff, uint64_t shentsize, uint64_t i, SectionRef& s) {
  const uint64_t at = shoff + i * shentsize;
  if (is64) {
    // Only the leading fields of the header are read: 40 bytes here, 24 in the ELF32 form.
    // ReadFileVersion() checks shentsize against the same two numbers.
    struct {
      uint32_t name, type;
      uint64_t flags, addr, offset, size;
    } h{};
    if (!ReadAt(f, at, h)) return false;
    s = {h.offset, h.size, h.name};
  } else {
    struct {
      uint32_t name, type, flags, addr, offset, size;
    } h{};
    if (!ReadAt(f, at, h)) return false;
    s = {h.offset, h.size, h.name};
  }
  return true;
}

}  // namespace

UString ModulePath() {
  Dl_info info{};
  // The function's own address makes dladdr() report the module that contains this code.
  if (dladdr(reinterpret_cast<const void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) return {};
  std::array<char, PATH_MAX> resolved{};
  const char* path = realpath(info.dli_fname, resolved.data()) ? resolved.data() : info.dli_fname;
  return FromUtf8(path);
}

std::optional<FileVersion> ReadFileVersion(const UString& path) {
  std::ifstream f(ToUtf8(path), std::ios::binary);
  if (!f) return std::nullopt;
  // 64 bytes is the size of the ELF64 header and covers the 52 of ELF32. Byte 5 equal to 1 marks
  // little-endian data, whose fields are copied below without swapping.
  std::array<unsigned char, 64> ident{};
  if (!ReadAt(f, 0, ident) || std::memcmp(ident.data(), "\x7f" "ELF", 4) != 0 || ident[5] != 1) return std::nullopt;
  const bool is64 = ident[4] == 2;
  uint64_t shoff = 0, shentsize = 0, shnum = 0, shstrndx = 0;
  if (is64) {
    uint64_t off64 = 0;
    uint16_t ent = 0, num = 0, strndx = 0;
    std::memcpy(&off64, &ident[0x28], 8);
    std::memcpy(&ent, &ident[0x3A], 2);
    std::memcpy(&num, &ident[0x3C], 2);
    std::memcpy(&strndx, &ident[0x3E], 2);
    shoff = off64, shentsize = ent, shnum = num, shstrndx = strndx;
  } else {
    uint32_t off32 = 0;
    uint16_t ent = 0, num = 0, strndx = 0;
    std::memcpy(&off32, &ident[0x20], 4);
    std::memcpy(&ent, &ident[0x2E], 2);
    std::memcpy(&num, &ident[0x30], 2);
    std::memcpy(&strndx, &ident[0x32], 2);
    shoff = off32, shentsize = ent, shnum = num, shstrndx = strndx;
  }
  // Section shstrndx holds the names of the others, so its index must lie inside the section table
  // before its header is read.
  if (shnum == 0 || shnum > kMaxSections || shstrndx >= shnum || shentsize < (is64 ? 40u : 24u)) return std::nullopt;
  SectionRef names;
  if (!ReadSection(f, is64, shoff, shentsize, shstrndx, names) || names.size > kMaxNameTable) return std::nullopt;
  // The extra zero byte ends the last name even if the table does not, so strcmp() below stays
  // inside the vector.
  std::vector<char> table(names.size + 1, '\0');
  f.seekg(static_cast<std::streamoff>(names.offset));
  if (!f.read(table.data(), static_cast<std::streamsize>(names.size))) return std::nullopt;
  for (uint64_t i = 0; i < shnum; ++i) {
    SectionRef s;
    if (!ReadSection(f, is64, shoff, shentsize, i, s)) return std::nullopt;
    // The offset test comes first because it guards the index; with an empty name table it skips
    // every section.
    if (s.name >= names.size || std::strcmp(&table[s.name], kVersionSection) != 0) continue;
    VersionRecord rec{};
    // The first section with the right name decides: a short record or a wrong magic ends the
    // search with no version.
    if (s.size < sizeof rec || !ReadAt(f, s.offset, rec) || std::memcmp(rec.magic, kVersionMagic, 8) != 0)
      return std::nullopt;
    return FileVersion{static_cast<uint16_t>(rec.fileVersionMS >> 16), static_cast<uint16_t>(rec.fileVersionMS),
                       static_cast<uint16_t>(rec.fileVersionLS >> 16), static_cast<uint16_t>(rec.fileVersionLS)};
  }
  return std::nullopt;
}

}  // namespace zs::platform

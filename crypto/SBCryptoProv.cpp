/*
 * Holds the parameter list that configures provider contexts and the default behaviour of a
 * provider. Hashing, cloning and signing raise "Unsupported operation" unless a derived provider
 * overrides them, so it implements just what it offers. SignFinalToBytes is built on the virtual
 * SignFinal and therefore works for any provider that overrides that.
 */
#include "crypto/SBCryptoProv.h"

namespace zs {

// Appends without looking for the name; since Find takes the first match, a repeated name does not
// replace the earlier value.
void TElCPParameters::Add(std::string_view name, ByteArray value) {
  entries_.emplace_back(std::string(name), std::move(value));
}

// 20 is stored as 00 00 00 14.
void TElCPParameters::AddInteger(std::string_view name, uint32_t value) {
  Add(name, ByteArray{static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// The pointer refers into entries_, so a later Add may invalidate it.
const ByteArray* TElCPParameters::Find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.first == name) return &e.second;
  return nullptr;
}

bool TElCPParameters::GetBoolean(std::string_view name, bool defaultValue) const {
  const ByteArray* v = Find(name);
  if (v == nullptr || v->empty()) return defaultValue;
  return (*v)[0] != 0;
}

uint32_t TElCPParameters::GetInteger(std::string_view name, uint32_t defaultValue) const {
  const ByteArray* v = Find(name);
  // One to four octets are accepted, so a shortened 14 also reads as 20; longer values give the
  // default instead of being cut.
  if (v == nullptr || v->empty() || v->size() > 4) return defaultValue;
  uint32_t out = 0;
  for (uint8_t b : *v) out = out << 8 | b;
  return out;
}

// A missing name and an empty value both give an empty text.
std::string TElCPParameters::GetText(std::string_view name) const {
  const ByteArray* v = Find(name);
  return v == nullptr ? std::string() : std::string(v->begin(), v->end());
}

namespace {
// Being noreturn, it lets the defaults below omit a return value.
[[noreturn]] void Unsupported() {
  throw EElCryptoProviderError(u"Unsupported operation", SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION);
}
}  // namespace

std::unique_ptr<TElCustomCryptoContext> TElCustomCryptoProvider::HashInit(int, const TElCPParameters*,
                                                                         const TElHMACKeyMaterial*) {
  Unsupported();
}
void TElCustomCryptoProvider::HashUpdate(TElCustomCryptoContext&, const void*, size_t) { Unsupported(); }
ByteArray TElCustomCryptoProvider::HashFinal(TElCustomCryptoContext&) { Unsupported(); }
std::unique_ptr<TElCustomCryptoContext> TElCustomCryptoProvider::CloneContext(const TElCustomCryptoContext&) const {
  Unsupported();
}
std::unique_ptr<TElCustomCryptoContext> TElCustomCryptoProvider::SignInit(int, const TElCustomCryptoKey&,
                                                                         const TElCPParameters*, bool) {
  Unsupported();
}
void TElCustomCryptoProvider::SignUpdate(TElCustomCryptoContext&, const void*, size_t) { Unsupported(); }
void TElCustomCryptoProvider::SignFinal(TElCustomCryptoContext&, uint8_t*, size_t&) { Unsupported(); }

ByteArray TElCustomCryptoProvider::SignFinalToBytes(TElCustomCryptoContext& context) {
  size_t size = 0;
  SignFinal(context, nullptr, size);
  ByteArray out(size);
  SignFinal(context, out.data(), size);
  if (size > out.size())
    throw EElCryptoProviderError(u"Buffer too small", SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);
  // The first call may report more than the signature needs, so the unused tail is cut off.
  out.resize(size);
  return out;
}

// Compares object addresses: a context from another instance of the same provider class is refused
// too.
void TElCustomCryptoProvider::CheckContext(const TElCustomCryptoContext& context) const {
  if (context.Provider() != this)
    throw EElCryptoProviderError(u"Invalid context", SB_CRYPTOPROV_ERROR_INVALID_CONTEXT);
}

}  // namespace zs

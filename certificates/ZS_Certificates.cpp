/*
 * Serves the host's certificate requests: counting and listing the personal store, finding a
 * certificate there, loading one from a file and describing it as text. CertificateDisplayText
 * ties listing and finding together, since the text written by StorageCertArr is what
 * FindSystemCertificate later compares against. GetCertificateInfo joins the pieces: it picks
 * store or file from the settings, loads a local certificate and writes its fields out as text. No
 * state is shared between calls; results travel through the caller's arguments and return values.
 */
#include "certificates/ZS_Certificates.h"

#include <memory>

#include "certificates/SBPKCS12.h"
#include "certificates/SBWinCertStorage.h"
#include "common/DateTime.h"
#include "common/Stream.h"
#include "platform/CertStore.h"
#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "plugin/ZSigner_types.h"
#include "plugin/Zelvar_functions.h"

namespace zs {

namespace {

// Splits a date-time number into the calendar fields the platform formatters take;
// CurrentLocalDateTime goes the opposite way.
platform::CivilTime ToCivil(double dateTime) {
  const TDateTimeParts p = DecodeDateTime(dateTime);
  platform::CivilTime t;
  t.year = p.year;
  t.month = p.month;
  t.day = p.day;
  t.hour = p.hour;
  t.minute = p.minute;
  t.second = p.second;
  t.millisecond = p.millisecond;
  return t;
}

// Every operation opens the personal store for itself and closes it before returning: nothing lives on between
// calls of the host.
std::unique_ptr<TElWinCertStorage> OpenPersonalStorage() {
  auto storage = std::make_unique<TElWinCertStorage>();
  storage->AddStore(platform::kPersonalStoreName);
  return storage;
}

// Passwords leave no copy behind.
struct WipeText {
  UString& text;
  // The destructor runs on every way out of the scope, early returns and exceptions included. The
  // length is in bytes, two for each char16_t. Declare it after the string it refers to, so that
  // it is destroyed first, while the text still exists.
  ~WipeText() { SecureZero(text.data(), text.size() * sizeof(char16_t)); }
};

}  // namespace

// This text is also a lookup key: FindSystemCertificate builds it again and compares for equality,
// so any change in wording, spacing or date format stops texts handed out earlier from matching. A
// subject A issued by B reads "A (B) - platnost do: " followed by the short date. A null
// certificate gives an empty text.
UString CertificateDisplayText(const TElX509Certificate* certificate) {
  if (certificate == nullptr) return {};
  return certificate->SubjectName().CommonName + u" (" + certificate->IssuerName().CommonName + u")" +
         u" - platnost do: " + platform::FormatShortDate(ToCivil(certificate->ValidTo()));
}

double CurrentLocalDateTime() {
  const platform::CivilTime t = platform::CurrentLocalTime();
  return EncodeDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

// Both ends are inclusive: a certificate is still valid at the exact moment of ValidTo.
bool IsCurrentlyValid(const TElX509Certificate& certificate, double localNow) {
  return CompareDateTime(certificate.ValidFrom(), localNow) <= 0 &&
         CompareDateTime(certificate.ValidTo(), localNow) >= 0;
}

UString DateTimeText(double dateTime) {
  const platform::CivilTime t = ToCivil(dateTime);
  UString text = platform::FormatShortDate(t);
  // The time is added only when some part of it is not zero, so midnight exactly shows as a bare
  // date.
  if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.millisecond != 0) text += u" " + platform::FormatLongTime(t);
  return text;
}

// Writes two upper-case digits per octet with a space between octets: 0A FF for the octets 10 and
// 255. Leading zero octets are kept, and an empty serial gives an empty text.
UString SerialNumberText(const ByteArray& serial) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  UString text;
  for (size_t i = 0; i < serial.size(); ++i) {
    if (i) text += u' ';
    text += kHex[serial[i] >> 4];
    text += kHex[serial[i] & 0x0F];
  }
  return text;
}

void FillCertificateInfo(const TElX509Certificate& certificate, TCertificateInfo& info) {
  WriteText(info.CertVersion, FromAscii(std::to_string(certificate.Version())));
  WriteText(info.CertSerialNumber, SerialNumberText(certificate.SerialNumber()));
  WriteText(info.CertValidFrom, DateTimeText(certificate.ValidFrom()));
  WriteText(info.CertValidTo, DateTimeText(certificate.ValidTo()));
  WriteText(info.CertSubjectName, certificate.SubjectName().CommonName);
  WriteText(info.CertIssuerName, certificate.IssuerName().CommonName);
}

int32_t StorageCertCount(bool allCerts) {
  auto storage = OpenPersonalStorage();
  if (allCerts) return storage->Count();
  // Taken once, so that all certificates are measured against the same moment.
  const double now = CurrentLocalDateTime();
  int32_t count = 0;
  for (int i = 0; i < storage->Count(); ++i) {
    const TElX509Certificate* certificate = storage->Certificates(i);
    if (certificate && IsCurrentlyValid(*certificate, now)) ++count;
  }
  return count;
}

// The array comes without a length, so the caller must provide room beforehand: one entry for each
// certificate in the store with allCerts, otherwise one for each currently valid one, the numbers
// StorageCertCount returns. Exceptions end as false, and entries written before the failure keep
// their text.
bool StorageCertArr(TSysCertCharArr* entries, bool allCerts) noexcept {
  try {
    if (entries == nullptr) return false;
    const double now = CurrentLocalDateTime();
    auto storage = OpenPersonalStorage();
    int next = 0;
    for (int i = 0; i < storage->Count(); ++i) {
      const TElX509Certificate* certificate = storage->Certificates(i);
      if (allCerts) {
        // Here the entry index is the store index, so a null certificate still takes its place,
        // with an empty text. The other branch packs the entries: of three certificates with the
        // middle one expired, the first and third land in entries 0 and 1.
        WriteText(entries[i], CertificateDisplayText(certificate));
      } else if (certificate && IsCurrentlyValid(*certificate, now)) {
        WriteText(entries[next++], CertificateDisplayText(certificate));
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// The first match in store order wins when several certificates share one display text. Validity
// is not tested, so an expired certificate can be found too. Without a match target is left as it
// was.
bool FindSystemCertificate(const UString& text, TElX509Certificate& target) {
  auto storage = OpenPersonalStorage();
  for (int i = 0; i < storage->Count(); ++i) {
    const TElX509Certificate* certificate = storage->Certificates(i);
    if (certificate && CertificateDisplayText(certificate) == text) {
      // The storage and its certificates go away on return, so the result has to be a copy; true
      // takes the private key part along.
      certificate->Clone(target, true);
      return true;
    }
  }
  return false;
}

bool FindSystemCertificate(const TSysCertCharArr& text, TElX509Certificate& target) {
  return FindSystemCertificate(ReadText(text), target);
}

bool LoadCertificateFile(const UString& fileName, const UString& password, TElX509Certificate& target) noexcept {
  try {
    TFileStream stream(fileName, TFileMode::Read);
    if (stream.Size() > kMaxCertificateFileSize) return false;
    // Detection works without the password, so a protected PKCS#12 file is still recognised by its
    // wish for one; the real password is first used in the load below. The position is then set to
    // 0 so that loading starts at the first byte.
    const TSBCertFileFormat format = TElX509Certificate::DetectCertFileFormat(stream);
    stream.SetPosition(0);
    switch (format) {
      case cfPEM:
        // For PEM, 0 means that the certificate was loaded; an unreadable or foreign key block
        // changes that result only as far as target has ReportErrorOnPartialLoad set.
        return target.LoadFromStreamPEM(stream, password) == 0;
      case cfPFX:
        return target.LoadFromStreamPFX(stream, password) == 0;
      default:
        return false;  // a bare DER certificate, an SPC bundle or anything else carries no private key
    }
  } catch (...) {
    return false;
  }
}

// Returns the encodings of all non-empty certificates in a PKCS#12 file, in the order the message
// lists them. Other formats, oversized files, a wrong password and read errors all give an empty
// vector, so the caller cannot tell them apart.
std::vector<ByteArray> CertificateFileChain(const UString& fileName, const UString& password) noexcept {
  std::vector<ByteArray> out;
  try {
    TFileStream stream(fileName, TFileMode::Read);
    if (stream.Size() > kMaxCertificateFileSize) return out;
    if (TElX509Certificate::DetectCertFileFormat(stream) != cfPFX) return out;
    stream.SetPosition(0);
    ByteArray data(static_cast<size_t>(stream.Size()));
    stream.ReadBuffer(data.data(), data.size());
    TElPKCS12Message pfx;
    pfx.SetPassword(password);
    if (pfx.LoadFromBuffer(data) != 0) return out;
    for (int i = 0; i < pfx.Certificates().Count(); ++i)
      if (const TElX509Certificate* c = pfx.Certificates().Certificates(i); c != nullptr && !c->IsEmpty())
        out.push_back(c->CertificateBinary());
  } catch (...) {
    // A failure halfway must not pass for a shorter but complete chain.
    out.clear();
  }
  return out;
}

bool GetCertificateInfo(const TZS_CertificateSettings& settings, TCertificateInfo& info, TResultInfo* result) {
  // Returns false so that each failure can be reported and left in one statement; result may be
  // null when the caller wants no details.
  auto report = [result](int32_t code, const UString& argument) {
    if (result) SetResultInfo(*result, code, {argument});
    return false;
  };
  TElX509Certificate certificate;
  // Any source other than ZS_ssFile means the personal store.
  if (settings.CertSource != ZS_ssFile) {
    if (!FindSystemCertificate(settings.SystemCertificate, certificate))
      return report(ZS_RESULT_SYSCERT_NOT_FOUND, ReadText(settings.SystemCertificate));
  } else {
    const UString fileName = ReadText(settings.CertFileName);
    // Tested apart from loading so that a missing file and an unreadable one get different result
    // codes.
    if (!platform::FileExists(fileName)) return report(ZS_RESULT_CERTFILE_NOT_FOUND, fileName);
    UString password = ReadText(settings.CertFilePassword);
    WipeText wipe{password};
    if (!LoadCertificateFile(fileName, password, certificate)) return report(ZS_RESULT_CERTFILE_LOAD, fileName);
  }
  // Reached only after a successful load, so info stays untouched when false is returned.
  FillCertificateInfo(certificate, info);
  return true;
}

}  // namespace zs

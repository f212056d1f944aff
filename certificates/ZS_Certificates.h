// Certificate listing and lookup: the one-line display text by which the host identifies a certificate of the
// user's personal store, the currently-valid test, the certificate information record, and the two loaders every
// signing road uses to get the signer's certificate (from the store by display text, or from a PEM/PKCS#12 file).
#pragma once

#include <vector>

#include <cstddef>
#include <cstdint>

#include "certificates/SBX509.h"
#include "common/UString.h"
#include "zelvarsigner.h"

namespace zs {

// Largest certificate file the loader reads: far above any PKCS#12 or PEM file with a certificate chain, and it
// keeps a stray huge file from being read into memory whole.
constexpr int64_t kMaxCertificateFileSize = 16 * 1024 * 1024;

// "CN (issuer CN) - platnost do: DATE": subject and issuer common names and the date part of the end of validity
// as the certificate states it (UTC, not converted) in the system's short date format. Empty for no certificate.
UString CertificateDisplayText(const TElX509Certificate* certificate);

// The current local wall-clock time as a date-time value (no time-zone conversion).
double CurrentLocalDateTime();
// Start of validity not after `localNow` and end of validity not before it; the certificate's stated (UTC) times
// are compared with the local wall-clock time as they are.
bool IsCurrentlyValid(const TElX509Certificate& certificate, double localNow);

// The system's short date; with a blank and the long time unless the time of day is exactly midnight.
UString DateTimeText(double dateTime);
// "01 0A FF": each octet as two upper-case hexadecimal digits, separated by single blanks.
UString SerialNumberText(const ByteArray& serial);

// Fills the record: version in decimal, serial number text, validity as date-time texts, subject and issuer
// common names; each text in the ANSI code page, cut to its field.
void FillCertificateInfo(const TElX509Certificate& certificate, TCertificateInfo& info);

// The certificate count of the personal store: all of them, or only those currently valid now. Raises
// EElCertStorageError "Failed to open storage" when the store cannot be opened.
int32_t StorageCertCount(bool allCerts);
// Writes the display texts (ANSI, cut to 100 characters, zero-terminated) into consecutive entries from
// `entries`: every certificate's at its own index, or only those currently valid, without gaps. False when an
// error interrupted the listing (entries written so far stay).
bool StorageCertArr(TSysCertCharArr* entries, bool allCerts) noexcept;

// Finds the first certificate of the personal store whose display text equals `text` exactly, and copies it with
// its private-key link into `target`. False when none matches. Raises EElCertStorageError "Failed to open
// storage" when the store cannot be opened (before any certificate is read).
bool FindSystemCertificate(const UString& text, TElX509Certificate& target);
// The same with the text read from its field (up to the first zero byte, at most 101 characters).
bool FindSystemCertificate(const TSysCertCharArr& text, TElX509Certificate& target);

// Loads a certificate with its private key from a PEM or PKCS#12 file. False for any other format (DER, SPC,
// unrecognised), for a load that reports an error (a wrong password among them) and for any error on the way.
bool LoadCertificateFile(const UString& fileName, const UString& password, TElX509Certificate& target) noexcept;

// Every certificate of a PKCS#12 signing file (the signer's and the chain the file brings along), DER, in file
// order; empty for any other format and on any error. Long-term signatures take their path candidates from it.
std::vector<ByteArray> CertificateFileChain(const UString& fileName, const UString& password) noexcept;

// ZSigner_GetCertInfo: fills `info` and returns true; on failure writes 11003, 11004 or 11005 into `result` and
// returns false. On success `result` is left as it is.
bool GetCertificateInfo(const TZS_CertificateSettings& settings, TCertificateInfo& info, TResultInfo* result);

}  // namespace zs

// RFC 5280 section 6 as a verifier of signatures needs it: a path from the signer to one of the run's trust
// anchors, built from what the signature carries and what the run was given, then checked certificate by
// certificate at the trusted time, then revocation below the anchor.
#include "validation/CertificatePath.h"

#include <algorithm>
#include <functional>

#include "crypto/SBAlgorithmIdentifier.h"
#include "validation/DerReader.h"
#include "validation/Revocation.h"
#include "validation/SignatureAlgorithm.h"
#include "validation/SignatureChecks.h"

namespace zs::validation {

namespace {

const char* ShortName(const ByteArray& oid) {
  static const struct {
    const ByteArray* oid;
    const char* name;
  } kNames[] = {{&rdnoid::CommonName, "CN"},       {&rdnoid::Surname, "SN"},
                {&rdnoid::SerialNumber, "serialNumber"}, {&rdnoid::Country, "C"},
                {&rdnoid::Locality, "L"},          {&rdnoid::StateOrProvince, "ST"},
                {&rdnoid::Street, "street"},       {&rdnoid::Organization, "O"},
                {&rdnoid::OrganizationUnit, "OU"}, {&rdnoid::Title, "title"},
                {&rdnoid::GivenName, "GN"},        {&rdnoid::EMailAddress, "emailAddress"}};
  for (const auto& n : kNames)
    if (*n.oid == oid) return n.name;
  return nullptr;
}

bool SameCertificate(const TElX509Certificate& a, const TElX509Certificate& b) {
  return a.CertificateBinary() == b.CertificateBinary();
}

// The same public key and subject: an anchor given as another encoding (a re-issued root) still anchors.
bool SameSubjectAndKey(const TElX509Certificate& a, const TElX509Certificate& b) {
  return a.SubjectNameBinary() == b.SubjectNameBinary() && a.SubjectPublicKeyInfoBinary() == b.SubjectPublicKeyInfoBinary();
}

bool HasUnknownCriticalExtension(const TElX509Certificate& cert, std::string& which) {
  for (const TElCustomExtension& e : cert.Extensions().OtherExtensions()) {
    if (e.critical) {
      which = OIDToString(e.oid);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string NameText(const TElRelativeDistinguishedName& name) {
  std::string out;
  const auto& attrs = name.Attributes();
  for (size_t i = attrs.size(); i-- > 0;) {
    const TElRDNAttribute& a = attrs[i];
    if (!out.empty()) out += (i + 1 < attrs.size() && attrs[i + 1].group == a.group) ? " + " : ", ";
    const char* shortName = ShortName(a.oid);
    out += shortName ? shortName : OIDToString(a.oid);
    out += '=';
    out += ToUtf8(RDNValueToText(a.tag, a.value));
  }
  return out;
}

TElCertificateStatus DescribeCertificate(const TElX509Certificate& cert) {
  TElCertificateStatus s;
  s.Subject = NameText(cert.SubjectRDN());
  s.Issuer = NameText(cert.IssuerRDN());
  s.Serial = IntegerHex(cert.SerialNumber());
  s.ValidFrom = cert.ValidFrom();
  s.ValidTo = cert.ValidTo();
  return s;
}

bool IssuerNameMatches(const TElX509Certificate& cert, const TElX509Certificate& issuer) {
  const bool names = cert.IssuerNameBinary() == issuer.SubjectNameBinary() || cert.IssuerRDN() == issuer.SubjectRDN();
  if (!names) return false;
  const ByteArray& aki = cert.Extensions().AuthorityKeyIdentifier();
  const ByteArray& ski = issuer.Extensions().SubjectKeyIdentifier();
  return aki.empty() || ski.empty() || aki == ski;
}

bool IsSelfIssued(const TElX509Certificate& cert) { return IssuerNameMatches(cert, cert); }

bool HasExtendedKeyUsage(const TElX509Certificate& cert, const char* dottedOid) {
  const ByteArray oid = OIDFromString(dottedOid);
  const auto& ekus = cert.Extensions().ExtendedKeyUsage();
  return std::find(ekus.begin(), ekus.end(), oid) != ekus.end();
}

TElVerdict CheckCertificatePath(TElValidationContext& ctx, const TElX509Certificate& signer,
                                const std::vector<TElCertificatePtr>& carried, double trustedTime,
                                TElCertificatePurpose purpose, TElPathReport& report) {
  report = TElPathReport{};
  report.Verdict = TElVerdict::Valid;

  // Candidates: the anchors first (a path ends at the first one reached), then what the signature carries, then
  // the run's extra certificates; duplicates once, and no more than the bound.
  struct TCandidate {
    const TElX509Certificate* cert;
    bool anchor;
  };
  std::vector<TCandidate> pool;
  auto add = [&](const TElX509Certificate* c, bool anchor) {
    if (!c || c->IsEmpty() || pool.size() >= kMaxPathCandidates) return;
    for (const TCandidate& p : pool)
      if (SameCertificate(*p.cert, *c)) return;
    pool.push_back({c, anchor});
  };
  for (const auto& a : ctx.TrustAnchors()) add(a.get(), true);
  for (const auto& c : carried) add(c.get(), false);
  for (const auto& c : ctx.ExtraCertificates()) add(c.get(), false);

  // Depth-first search over issuers whose name matches and whose key verifies the certificate below it. The best
  // partial path (the longest) is kept for the report when no anchor is reached.
  std::vector<const TElX509Certificate*> path{&signer}, best{&signer};
  bool anchored = false;
  size_t steps = 0;
  bool unsupportedSignature = false, badSignature = false;
  auto isAnchor = [&](const TElX509Certificate& c) {
    for (const auto& a : ctx.TrustAnchors())
      if (SameCertificate(*a, c) || SameSubjectAndKey(*a, c)) return true;
    return false;
  };
  std::function<bool()> extend = [&]() -> bool {
    const TElX509Certificate& top = *path.back();
    if (isAnchor(top)) return true;
    if (path.size() >= kMaxPathLength) return false;
    for (const TCandidate& cand : pool) {
      if (++steps > kMaxPathBuildingSteps) return false;
      if (!IssuerNameMatches(top, *cand.cert)) continue;
      if (std::any_of(path.begin(), path.end(), [&](const TElX509Certificate* p) { return SameCertificate(*p, *cand.cert); }))
        continue;  // a cycle, or a self-signed certificate as its own issuer
      const TElSignatureCheckResult sig = VerifyCertificateSignature(top, *cand.cert);
      if (sig.Result != TElSignatureCheck::Valid) {
        (sig.Result == TElSignatureCheck::Unsupported ? unsupportedSignature : badSignature) = true;
        continue;
      }
      path.push_back(cand.cert);
      if (path.size() > best.size()) best = path;
      if (extend()) return true;
      path.pop_back();
    }
    return false;
  };
  anchored = extend();
  if (anchored) best = path;

  for (size_t i = 0; i < best.size(); ++i) report.Certificates.push_back(DescribeCertificate(*best[i]));
  if (anchored) {
    report.Certificates.back().TrustAnchor = true;
    report.Certificates.back().Revocation = TElRevocationStatus::NotChecked;
  } else {
    report.Verdict = TElVerdict::Indeterminate;
    const TElX509Certificate& top = *best.back();
    if (ctx.TrustAnchors().empty())
      report.Reasons.push_back("no trust anchors are configured");
    if (IsSelfIssued(top))
      report.Reasons.push_back("no path to a trust anchor: the path ends at " + NameText(top.SubjectRDN()) +
                               ", which is not a trust anchor");
    else
      report.Reasons.push_back("no path to a trust anchor: the issuer " + NameText(top.IssuerRDN()) +
                               " of the last certificate was not found");
    if (badSignature) report.Reasons.push_back("a candidate issuer's key does not verify a certificate's signature");
    if (unsupportedSignature) report.Reasons.push_back("a certificate's signature algorithm is not supported");
  }

  // The checks of each certificate at the trusted time (RFC 5280 6.1.3 and 6.1.4).
  const size_t n = best.size();
  size_t nonSelfIssuedBelow = 0;  // intermediates below the current CA, for pathLenConstraint
  for (size_t i = 0; i < n; ++i) {
    const TElX509Certificate& c = *best[i];
    TElCertificateStatus& st = report.Certificates[i];
    const bool isAnchorCert = anchored && i + 1 == n;
    auto fail = [&](TElVerdict v, const std::string& why) {
      st.Reasons.push_back(why);
      report.Reasons.push_back(st.Subject + ": " + why);
      Worsen(report.Verdict, v);
    };
    if (trustedTime < c.ValidFrom())
      fail(TElVerdict::Invalid, "not yet valid at " + FormatTime(trustedTime));
    else if (trustedTime > c.ValidTo())
      fail(TElVerdict::Invalid, "expired at " + FormatTime(trustedTime));
    std::string critical;
    if (!isAnchorCert && HasUnknownCriticalExtension(c, critical))
      fail(TElVerdict::Indeterminate, "unsupported critical extension " + critical);
    const TElCertificateExtensions& ext = c.Extensions();
    if (i == 0) {
      const uint32_t ku = ext.KeyUsage();
      if (ext.Included(ceKeyUsage) && (ku & (keyusage::DigitalSignature | keyusage::NonRepudiation)) == 0)
        fail(TElVerdict::Invalid, "key usage allows neither digitalSignature nor nonRepudiation");
      if (purpose == TElCertificatePurpose::Timestamping && !HasExtendedKeyUsage(c, kOidKpTimeStamping))
        fail(TElVerdict::Invalid, "no extended key usage timeStamping (a TSA certificate needs it)");
    } else if (!isAnchorCert) {
      // An intermediate must be a CA that may sign certificates, within its parents' path length.
      if (c.Version() == 3 && !ext.BasicConstraintsCA())
        fail(TElVerdict::Invalid, "issues certificates but is no CA (basicConstraints)");
      else if (c.Version() < 3)
        fail(TElVerdict::Invalid, "a version 1 or 2 certificate cannot be an intermediate CA");
      if (ext.Included(ceKeyUsage) && (ext.KeyUsage() & keyusage::KeyCertSign) == 0)
        fail(TElVerdict::Invalid, "key usage does not allow keyCertSign");
    }
    if (i > 0) {
      if (ext.BasicConstraintsPathLen() >= 0 && nonSelfIssuedBelow > static_cast<size_t>(ext.BasicConstraintsPathLen()))
        fail(TElVerdict::Invalid, "path length constraint exceeded");
      if (!IsSelfIssued(c)) ++nonSelfIssuedBelow;
    }
  }
  // Nothing below an intermediate counts for the signer's own position.
  (void)nonSelfIssuedBelow;

  // Revocation of every certificate that has its issuer in the path (the anchor is trusted as it is).
  for (size_t i = 0; i + 1 < n; ++i) {
    TElCertificateStatus& st = report.Certificates[i];
    CheckRevocation(ctx, *best[i], *best[i + 1], trustedTime, st);
    switch (st.Revocation) {
      case TElRevocationStatus::Revoked:
        if (st.RevocationTime != 0 && st.RevocationTime > trustedTime) {
          st.Reasons.push_back("revoked after the trusted time " + FormatTime(trustedTime));
        } else {
          report.Reasons.push_back(st.Subject + ": revoked");
          Worsen(report.Verdict, TElVerdict::Invalid);
        }
        break;
      case TElRevocationStatus::Unknown:
        report.Reasons.push_back(st.Subject + ": revocation status unknown");
        Worsen(report.Verdict, TElVerdict::Indeterminate);
        break;
      case TElRevocationStatus::NoSource:
        if (ctx.RequireRevocation) {
          report.Reasons.push_back(st.Subject + ": no revocation source (revocation required)");
          Worsen(report.Verdict, TElVerdict::Indeterminate);
        }
        break;
      default: break;
    }
  }
  if (!anchored && n > 0 && !IsSelfIssued(*best.back())) {
    // The last certificate's issuer is unknown: its revocation cannot be asked either.
    report.Certificates.back().Revocation = TElRevocationStatus::Unknown;
    report.Certificates.back().Reasons.push_back("issuer not found: revocation not checked");
  }
  return report.Verdict;
}

}  // namespace zs::validation

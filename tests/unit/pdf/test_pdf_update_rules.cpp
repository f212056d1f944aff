// The rules for what an update may change after a signature: one table of change kinds against DocMDP levels and
// FieldMDP locks.
#include <gtest/gtest.h>

#include "pdf/SBPDFUpdateRules.h"

namespace zs {
namespace {

using K = TPDFUpdateChangeKind;

// Builds one change for the judge. The object number is a fixed 7, which the exact message checked
// in MessagesSayWhy repeats. The change counts as a newly added object unless the caller passes
// false; the field locks tell the two apart for signature fields.
TPDFObjectChange Change(K kind, bool added = true, TPDFBytes field = {}) {
  TPDFObjectChange c;
  c.ObjN = 7;
  c.Added = added;
  c.Kind = kind;
  c.FieldName = std::move(field);
  return c;
}

// One earlier signature is what makes the rules apply: default permissions, without one, let every
// row of the table pass. Level 0 stands for no certification, 1 to 3 for /P.
TPDFUpdatePermissions Level(int p) {
  TPDFUpdatePermissions perms;
  perms.Signatures = 1;
  perms.DocMDP = p;
  return perms;
}

// The kinds of a row are judged together as one update, because the verdict can depend on the
// combination: ckAcroForm alone is refused at /P 1 but passes beside ckDocTimeStamp.
struct RuleCase {
  const char* what;
  std::vector<K> kinds;
  // Allowed with no certification, /P 1, /P 2, /P 3.
  bool none, p1, p2, p3;
};

// What a new approval signature writes, and what each other kind of change is.
const RuleCase kRules[] = {
    {"approval: field, widget, page annotations, AcroForm, catalog, appearance",
     {K::ckSignatureField, K::ckSignatureWidget, K::ckPageAnnots, K::ckAcroForm, K::ckCatalog, K::ckAppearance},
     true, false, true, true},
    {"invisible approval: field and AcroForm only", {K::ckSignatureField, K::ckAcroForm, K::ckCatalog}, true, false, true, true},
    {"document security store", {K::ckDSS, K::ckCatalog}, true, true, true, true},
    {"document time stamp with its AcroForm", {K::ckDocTimeStamp, K::ckAcroForm, K::ckCatalog}, true, true, true, true},
    {"AcroForm change alone", {K::ckAcroForm}, true, false, true, true},
    {"form filling", {K::ckFormFill}, true, false, true, true},
    {"annotation", {K::ckAnnotation}, true, false, false, true},
    {"document information", {K::ckDocumentInfo}, true, false, true, true},
    {"structure and unchanged rewrites", {K::ckStructure, K::ckRewrittenUnchanged}, true, true, true, true},
    {"/Perms after a signature", {K::ckPerms}, false, false, false, false},
    {"page content or other", {K::ckOther}, false, false, false, false},
    {"a time stamp cannot carry a new approval at /P 1", {K::ckDocTimeStamp, K::ckSignatureField}, true, false, true, true},
};

TEST(PdfUpdateRules, KindsAgainstCertificationLevels) {
  for (const RuleCase& rc : kRules) {
    std::vector<TPDFObjectChange> changes;
    for (K k : rc.kinds) changes.push_back(Change(k));
    const bool expected[] = {rc.none, rc.p1, rc.p2, rc.p3};
    // The level doubles as the index into expected, so the order none, p1, p2, p3 must stay as it
    // is.
    for (int level = 0; level <= 3; ++level) {
      const TPDFUpdateVerdict v = JudgePDFUpdate(changes, Level(level));
      EXPECT_EQ(v.Allowed, expected[level]) << rc.what << " at level " << level;
      // A refusal has to give at least one reason, and an allowed update must give none.
      EXPECT_EQ(v.Violations.empty(), v.Allowed) << rc.what;
    }
    // Before any signature nothing restricts an update.
    EXPECT_TRUE(JudgePDFUpdate(changes, TPDFUpdatePermissions{}).Allowed) << rc.what;
  }
}

TEST(PdfUpdateRules, MessagesSayWhy) {
  const auto p1 = JudgePDFUpdate({Change(K::ckSignatureField)}, Level(1));
  ASSERT_EQ(p1.Violations.size(), 1u);
  EXPECT_NE(p1.Violations[0].find("certification allows no changes"), std::string::npos) << p1.Violations[0];
  // The exact text checked below is put together from the object number 7, the kind and this
  // Detail. Level 0 leaves certification out, so the kind alone causes the refusal.
  TPDFObjectChange other = Change(K::ckOther, false);
  other.Detail = "page /Contents";
  const auto v = JudgePDFUpdate({other}, Level(0));
  ASSERT_EQ(v.Violations.size(), 1u);
  EXPECT_EQ(v.Violations[0], "object 7 (other: page /Contents): not allowed after a signature");
}

TEST(PdfUpdateRules, FieldLocksOfEarlierSignatures) {
  // Each row holds one lock against one changed field. The row "names" guards against plain prefix
  // matching: a lock on "name" reaches "name.first" across the dot, but not a longer sibling name.
  struct LockCase {
    TPDFFieldLockAction action;
    std::vector<TPDFBytes> fields;
    TPDFBytes changed;
    bool allowed;
  } cases[] = {
      {TPDFFieldLockAction::flAll, {}, "name", false},
      {TPDFFieldLockAction::flInclude, {"name"}, "name", false},
      {TPDFFieldLockAction::flInclude, {"name"}, "name.first", false},  // a lock covers the field's descendants
      {TPDFFieldLockAction::flInclude, {"name"}, "names", true},
      {TPDFFieldLockAction::flExclude, {"name"}, "name", true},
      {TPDFFieldLockAction::flExclude, {"name"}, "date", false},
  };
  for (const auto& lc : cases) {
    // Without certification both form filling and signing are allowed, so a refusal here can come
    // only from the lock.
    TPDFUpdatePermissions perms = Level(0);
    perms.Locks.push_back({lc.action, lc.fields});
    EXPECT_EQ(JudgePDFUpdate({Change(K::ckFormFill, false, lc.changed)}, perms).Allowed, lc.allowed) << lc.changed;
    // Signing an existing empty signature field is held against the locks too; a new field never is.
    EXPECT_EQ(JudgePDFUpdate({Change(K::ckSignatureField, false, lc.changed)}, perms).Allowed, lc.allowed);
    // Even flAll, which refuses the two changes above, lets the added field through.
    EXPECT_TRUE(JudgePDFUpdate({Change(K::ckSignatureField, true, lc.changed)}, perms).Allowed);
  }
}

}  // namespace
}  // namespace zs

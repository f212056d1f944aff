// The long-term steps of the PDF road (pades-b-lt, pades-b-lta) and of `zelvarsign ltv`: the document security
// store after the newest signature (or after every signature of a document another tool signed), the document
// time stamp, and the store's second update with that time stamp's own TSA path.
#pragma once

#include <string>
#include <vector>

#include "common/UString.h"
#include "pdf/SBPDFLongTerm.h"
#include "validation/ValidationContext.h"

namespace zs {

class TElCustomTSPClient;

// Files of certificates (PEM or DER) a run adds: trust anchors, and certificates that may complete the paths.
struct TZS_LongTermFiles {
  std::string trustAnchors;
  std::string certificates;
};

// The trust anchors long-term data is collected to: the system's roots and, when set, the certificates of the file
// ZELVAR_LT_TRUST_ANCHORS names (as the cades-b-lt road), and those of `files`.
void PrepareLongTermContext(validation::TElValidationContext& ctx, const TZS_LongTermFiles& files = {});

// On the working file `fileName` (signed): the store for `scope`, then with `docTimeStamp` a document time stamp
// and the store for it. Raises with the certificate and the addresses named when data cannot be had.
void CompletePDFLongTerm(const UString& fileName, const std::vector<validation::TElCertificatePtr>& candidates,
                         TElCustomTSPClient* docTimeStamp, TPDFLongTermScope scope, const TZS_LongTermFiles& files = {});

// `zelvarsign ltv`: `input` (signed by any tool) to `output` with a store for all its signatures and, with
// `docTimeStamp`, a document time stamp and its store. The input is only read; the output is built in an
// exclusively created working file beside it and put in place when complete. Returns an empty text, or why it
// failed (nothing is written then).
UString AddLongTermValidationToPDF(const UString& input, const UString& output, TElCustomTSPClient* docTimeStamp,
                                   const TZS_LongTermFiles& files);

}  // namespace zs

// The zelvarsign commands; each fills the host's records and calls the exports.
#pragma once

#include <string>

#include "cli/CliSupport.h"

namespace zs::cli {

int RunSignDetached(const Args& args);
int RunSignUOZI(const Args& args);
int RunSignPDF(const Args& args);
int RunTsaAccount(const Args& args);
int RunCerts(const Args& args);
int RunCertInfo(const Args& args);
int RunSignXML(const Args& args);
// The method, digest and canonicalization names of sign-xml, for the help text.
std::string SignXMLMethodList();
int RunC14n(const Args& args);
int RunIsSigned(const Args& args);
int RunPdfInfo(const Args& args);
int RunVerify(const Args& args);
int RunLtv(const Args& args);

}  // namespace zs::cli

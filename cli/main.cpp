// zelvarsign: the library's own command line. Every command fills the host's records and calls the exports, so it
// walks exactly the road the host walks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/StoreToken.h"
#include "common/ElErrors.h"
#include "platform/AddressSpace.h"
#include "zelvarsigner.h"

namespace {

using zs::cli::Args;

// Finds the command named by the first argument in a table, runs it with the remaining arguments
// and returns its status as the exit status of the process. The same table feeds the help, so a
// command added there can be both run and listed. Exceptions that a command lets out are caught in
// main, printed as one line on stderr and mapped to a status: 2 for wrong usage, 1 for a refused
// signing or another failure. After the command, main closes the store token that a signing may
// have left open.
struct Command {
  const char* name;
  // Printed by RunHelp after two blanks; further lines carry their own line breaks and indentation
  // inside the text.
  const char* synopsis;
  // The returned value becomes the exit status, so a command chooses its own codes, as verify does
  // with 3 for indeterminate.
  int (*run)(const Args& args);
};

// Reads a length-prefixed string: byte 0 holds the length and the text starts at byte 1. The bytes
// 3, '1', '.', '0' give "1.0". A length byte is at most 255, so the text stays within the 256
// bytes, and the zeroed buffer yields an empty string when the query writes nothing.
std::string ShortString(void(ZS_STDCALL* query)(unsigned char*, int32_t)) {
  unsigned char buf[256] = {};
  query(buf, 255);
  return std::string(reinterpret_cast<const char*>(buf + 1), buf[0]);
}

// An empty version still prints a line with a placeholder, but returns 1 so that a script can tell
// the difference.
int RunVersion(const Args&) {
  const std::string name = zs::cli::AnsiToTerminal(ShortString(&GetZelvarPluginName));
  const std::string version = zs::cli::AnsiToTerminal(ShortString(&GetZelvarPluginVersion));
  std::printf("%s %s\n", name.c_str(), version.empty() ? "(no version resource)" : version.c_str());
  return version.empty() ? 1 : 0;
}

// Declared ahead because the table points to RunHelp while RunHelp walks the table.
int RunHelp(const Args&);

// The order here is the order of the help. Names must be unique, since main runs the first match
// and returns.
const Command kCommands[] = {
    {"version", "version                print the plug-in name and version", &RunVersion},
    {"sign-detached", "sign-detached DOC CERTIFICATE [--hash H] [--profile cades-b-b|cades-b-t|cades-b-lt|cades-b-lta] [--pss]\n"
                      "                         [TIME STAMP] [PROXY]\n"
                      "                         detached CMS signature DOC.p7s (and DOC.p7s.tsr)",
     &zs::cli::RunSignDetached},
    {"sign-xml", "sign-xml DOC --out SIGNED [--enveloped|--enveloping|--detached] [--c14n M] [--method M]\n"
                 "                         [--digest D] [--encoding NAME] (--cert FILE [--password-file F] |\n"
                 "                         --store \"DISPLAY TEXT\" | --hmac-key FILE)\n"
                 "                         [--profile xades-b-b|xades-b-t] [--tsa URL]\n"
                 "                         XML-DSig signature (defaults: enveloped, c14n, rsa-sha256, sha256;\n"
                 "                         --parallel: earlier and later signatures made so stay valid)",
     &zs::cli::RunSignXML},
    {"sign-uozi", "sign-uozi LIST CERTIFICATE [--profile cades-b-b|cades-b-t|cades-b-lt|cades-b-lta] [--pss] [TIME STAMP] [PROXY]\n"
                  "                         UOZI protocol LIST.txt with its signature LIST.txt.p7s",
     &zs::cli::RunSignUOZI},
    {"sign-pdf", "sign-pdf DOC --out SIGNED [--visible|--invisible|--certify] [--author A] [--reason R]\n"
                 "                         [--profile pades-b-b|pades-b-t|pades-b-lt|pades-b-lta] [--pss]\n"
                 "                         CERTIFICATE [TIME STAMP] [PROXY]   PDF signature in an incremental\n"
                 "                         update (visible stamp by default; --certify: certification)",
     &zs::cli::RunSignPDF},
    {"tsa-account", "tsa-account --tsa URL --user U [--password-file F]\n"
                    "                         remaining time stamps of the account (password else env\n"
                    "                         ZELVAR_TSA_PASSWORD, else a prompt)",
     &zs::cli::RunTsaAccount},
    {"certs", "certs [--all]          the certificates of the user's store (display texts; without\n"
              "                         --all the currently valid ones only)",
     &zs::cli::RunCerts},
    {"cert-info", "cert-info (--cert FILE [--password-file F] | --store \"DISPLAY TEXT\")\n"
                  "                         version, serial number, validity, subject and issuer",
     &zs::cli::RunCertInfo},
    {"c14n", "c14n FILE [--method c14n|c14n-comments|c14n11|c14n11-comments|exc|exc-comments|none]\n"
             "                         [--prefixes \"a b\"] [--encoding NAME] [--enveloped [--parallel]]\n"
             "                         canonical form of an XML document on standard output\n"
             "                         (none: the document as the XML signing saves it; --enveloped: what\n"
             "                         sign-xml's reference digests, without the signature it sits in;\n"
             "                         --parallel: without every XML-DSig signature)",
     &zs::cli::RunC14n},
    {"is-signed", "is-signed PDF          exit status 0 when the PDF carries a signature, 1 when not,\n"
                  "                         2 on error (code and message on stderr)",
     &zs::cli::RunIsSigned},
    {"pdf-info", "pdf-info PDF           version, pages, cross-reference kind, signature fields",
     &zs::cli::RunPdfInfo},
    {"verify", "verify FILE... [--json] [--trust F]... [--certs F] [--crl F] [--offline] [--require-revocation]\n"
               "                       [--content DOC]  check signatures (detached .p7s, UOZI protocol); exit\n"
               "                       0 valid, 1 invalid, 3 indeterminate, 2 error",
     &zs::cli::RunVerify},
    {"ltv", "ltv PDF --out OUT (--tsa URL [--tsa-user U] [--tsa-password-file F] | --no-timestamp)\n"
            "                       [--trust F] [--certs F]  long-term validation data for a signed PDF: a\n"
            "                       document security store for every signature (--certs: intermediates)\n"
            "                       and a document time stamp, each an incremental update",
     &zs::cli::RunLtv},
    {"help", "help                   list the commands", &RunHelp},
};

int RunHelp(const Args&) {
  std::printf("usage: zelvarsign COMMAND [OPTIONS]\n\ncommands:\n");
  for (const Command& c : kCommands) std::printf("  %s\n", c.synopsis);
  // This text is a printf format: its single %s takes the algorithm lists of sign-xml, and a
  // literal percent sign added to it would have to be doubled.
  std::printf(
      "\nCERTIFICATE:  --cert FILE [--password-file F]   (else env ZELVAR_PASSWORD, else a prompt)\n"
      "              --store \"DISPLAY TEXT\"            (a certificate of the user's store, see: certs)\n"
      "              [--pin-file F]                   (PIN of its token; else env ZELVAR_PIN, else a prompt)\n"
      "TIME STAMP:   --tsa URL [--tsa-user U] [--tsa-password-file F] [--tsa-hash H]\n"
      "                                               (password else env ZELVAR_TSA_PASSWORD)\n"
      "PROXY:        --proxy HOST:PORT [--proxy-user U] [--proxy-password-file F]\n"
      "                                               (password else env ZELVAR_PROXY_PASSWORD)\n"
      "H:            sha1 | sha256 | sha384 | sha512 | md5\n"
      "%s"
      "\nPasswords are read from a file, an environment variable or a prompt, never from the command line.\n"
      "Exit status 0 exactly when the library reports success (10000).\n",
      zs::cli::SignXMLMethodList().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    // Without a command the help is shown as well, but with status 2, while --help and -h return
    // 0.
    RunHelp({});
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h") return RunHelp({});
  // Drops the program name and the command: "zelvarsign verify a.pdf --json" hands over "a.pdf"
  // and "--json". With a command alone the range is empty.
  const Args args(argv + 2, argv + argc);
  // The out-of-memory tests run the tool in a small address space (see platform/AddressSpace.h).
  if (const char* mb = std::getenv("ZS_TEST_ADDRESS_SPACE_MB"); mb != nullptr && *mb != '\0')
    if (!zs::platform::LimitAddressSpace(std::strtoul(mb, nullptr, 10))) {
      // A run that was asked to be limited stops here instead of going on without the limit.
      std::fprintf(stderr, "zelvarsign: cannot limit the address space\n");
      return 2;
    }
  for (const Command& c : kCommands) {
    // The comparison is exact, including case.
    if (cmd != c.name) continue;
    int status = 0;
    try {
      status = c.run(args);
    } catch (const zs::cli::UsageError& e) {
      // This handler and the next stand before the one for std::exception, because the first
      // handler that fits wins: SigningRefused is a std::runtime_error and would otherwise be
      // caught by the general one.
      std::fprintf(stderr, "zelvarsign: %s\n", e.what());
      status = 2;
    } catch (const zs::cli::SigningRefused& e) {
      std::fprintf(stderr, "zelvarsign: %s\n", e.what());
      status = 1;
    } catch (const std::exception& e) {
      // Nothing a command raises ends the program by abort (an allocation failure least of all).
      std::fprintf(stderr, "zelvarsign: %s\n",
                   zs::IsOutOfMemory(e) ? zs::ToUtf8(zs::kDocumentTooLargeText).c_str() : e.what());
      status = 1;
    }
    // Placed after the handlers so that it runs when the command returned and also when it threw
    // one of the exceptions above. It has no effect when no token was kept open, so it needs no
    // test for the kind of command.
    zs::cli::EndStoreSigning();
    return status;
  }
  // Reached only when no table entry matched, because a match returns from inside the loop.
  std::fprintf(stderr, "zelvarsign: unknown command '%s' (see zelvarsign --help)\n", cmd.c_str());
  return 2;
}

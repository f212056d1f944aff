#include "cms/ZS_SignUOZI.h"

#include <string>

#include "cms/ZS_SBSign_Detached.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "plugin/ZSigner_types.h"
#include "plugin/Zelvar_functions.h"

namespace zs {

namespace {

constexpr char kHeaderEnd[] = "----";
constexpr size_t kReadChunk = 1 << 20;

// Reads the list file line by line; a line ends with CR LF or a lone LF, and the end of the file ends the last one.
class LineReader {
 public:
  explicit LineReader(TStream& in) : in_(in) {}
  bool AtEnd() {
    Fill();
    return pos_ >= buf_.size() && eof_;
  }
  std::string ReadLine() {
    std::string line;
    for (;;) {
      Fill();
      if (pos_ >= buf_.size()) break;  // end of file
      const char c = static_cast<char>(buf_[pos_++]);
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  void Fill() {
    if (pos_ < buf_.size() || eof_) return;
    buf_.resize(64 * 1024);
    const size_t n = in_.Read(buf_.data(), buf_.size());
    buf_.resize(n);
    pos_ = 0;
    if (n == 0) eof_ = true;
  }
  TStream& in_;
  ByteArray buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// The protocol file's name: the list's name with its extension replaced by ".txt" (or ".txt" appended).
UString ProtocolName(const UString& listName) {
  const size_t sep = listName.find_last_of(u"\\/");
  const size_t dot = listName.find_last_of(u'.');
  if (dot == UString::npos || (sep != UString::npos && dot < sep)) return listName + u".txt";
  return listName.substr(0, dot) + u".txt";
}

// SHA-512 of a listed file in upper-case hexadecimal, read in chunks (the digest is that of the whole content).
std::string FileDigest(const UString& path) {
  TFileStream file(path, TFileMode::Read);
  TElHashFunction hash(SB_ALGORITHM_DGST_SHA512);
  ByteArray chunk(kReadChunk);
  for (;;) {
    const size_t n = file.Read(chunk.data(), chunk.size());
    if (n == 0) break;
    hash.Update(chunk.data(), n);
  }
  return ToHex(hash.Finish());
}

void WriteLine(TStream& out, const std::string& line) {
  out.Write(line.data(), line.size());
  out.Write("\r\n", 2);
}

// Builds the protocol; false after reporting 11002.
bool WriteProtocol(const UString& listName, const UString& protocolName, TResultInfo& resultInfo) {
  std::unique_ptr<TFileStream> list;
  try {
    list = std::make_unique<TFileStream>(listName, TFileMode::Read);
  } catch (...) {
    SetResultInfo(resultInfo, ZS_RESULT_CANNOT_LOAD, {listName});
    return false;
  }
  try {
    TFileStream protocol(protocolName, TFileMode::Create);
    LineReader reader(*list);
    while (!reader.AtEnd()) {
      const std::string line = reader.ReadLine();
      WriteLine(protocol, line);
      if (line == kHeaderEnd) break;
    }
    const UString folder = platform::FolderPart(listName);
    do {
      std::string line = reader.ReadLine();
      if (line.empty() || line.back() != ';') line.push_back(';');
      const std::string_view name = std::string_view(line).substr(0, line.size() - 1);
      const UString listed = folder + platform::NativeRelativePath(platform::AnsiToUtf16(name));
      if (platform::FileExists(listed)) line += FileDigest(listed);
      WriteLine(protocol, line);
    } while (!reader.AtEnd());
    protocol.Close();
  } catch (...) {
    // The protocol keeps what was written so far; the code says it is not complete.
    SetResultInfo(resultInfo, ZS_RESULT_CANNOT_LOAD, {listName});
    return false;
  }
  return true;
}

UString TypeAndMessage(const std::exception* e) {
  return e ? ExceptionTypeName(*e) + u" - " + ExceptionMessage(*e) : UString(u"Exception - unknown error");
}

}  // namespace

bool SignUOZI(const TSignProcParams& params, TResultInfo& resultInfo) {
  SetResultInfo(resultInfo, ZS_RESULT_OK);
  const UString listName = ReadText(params.DocName);
  if (!platform::FileExists(listName)) {
    SetResultInfo(resultInfo, ZS_RESULT_DOC_NOT_FOUND, {listName});
    return false;
  }
  const UString protocolName = ProtocolName(listName);
  try {
    // A list that already carries the protocol's name would be overwritten by its own protocol: the host's input
    // is never modified, so such a list is refused as not loadable.
    if (platform::SamePath(protocolName, listName)) {
      SetResultInfo(resultInfo, ZS_RESULT_CANNOT_LOAD, {listName});
      return false;
    }
    if (!WriteProtocol(listName, protocolName, resultInfo)) return false;
  } catch (const std::exception& e) {
    SetResultInfo(resultInfo, ZS_RESULT_GENERAL, {TypeAndMessage(&e)});
    return false;
  } catch (...) {
    SetResultInfo(resultInfo, ZS_RESULT_GENERAL, {TypeAndMessage(nullptr)});
    return false;
  }

  TSignProcParams copy = params;
  struct Wipe {  // the copy holds the passwords
    TSignProcParams& p;
    ~Wipe() { SecureZero(&p, sizeof p); }
  } wipe{copy};
  try {
    WriteText(copy.DocName, protocolName);
    WriteText(copy.SaveToName, protocolName + u".p7s");
    const TDetachedSignatureParams detached{ZS_mstPublicKey, ZS_SB_ALGORITHM_DGST_SHA512,
                                            ZS_SB_ALGORITHM_MAC_HMACSHA1};
    try {
      RunDetachedSigning(copy, detached, resultInfo);
    } catch (const std::exception& e) {
      SetResultInfo(resultInfo, ZS_RESULT_SIGN_FAILED, {ReadText(copy.DocName), ExceptionMessage(e)});
      platform::RemoveFile(ReadText(copy.SaveToName));
    }
  } catch (const std::exception& e) {
    SetResultInfo(resultInfo, ZS_RESULT_GENERAL, {TypeAndMessage(&e)});
  } catch (...) {
    SetResultInfo(resultInfo, ZS_RESULT_GENERAL, {TypeAndMessage(nullptr)});
  }
  return resultInfo.ResultID == ZS_RESULT_OK;
}

}  // namespace zs

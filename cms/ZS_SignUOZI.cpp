#include "cms/ZS_SignUOZI.h"

#include <string>
#include <vector>

#include "cms/ZS_OutputFiles.h"
#include "cms/ZS_SBSign_Detached.h"
#include "common/ChunkReader.h"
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
// A read error, or a file that changes its length while it is read, raises.
std::string FileDigest(const UString& path) {
  TFileStream file(path, TFileMode::Read);
  TElHashFunction hash(SB_ALGORITHM_DGST_SHA512);
  TChunkReader reader(file);
  reader.ForEach([&hash](const uint8_t* data, size_t size) { hash.Update(data, size); });
  return ToHex(hash.Finish());
}

void WriteLine(TStream& out, const std::string& line) {
  out.Write(line.data(), line.size());
  out.Write("\r\n", 2);
}

// The file that a file line names: the line without its final ";", relative to the list's folder.
UString ListedPath(const UString& folder, std::string line) {
  if (!line.empty() && line.back() == ';') line.pop_back();
  return folder + platform::NativeRelativePath(platform::AnsiToUtf16(line));
}

// Reads the header lines (up to and including "----"), copying them to `header` when given; the reader is then at
// the first file line.
void ReadHeader(LineReader& reader, TStream* header) {
  while (!reader.AtEnd()) {
    const std::string line = reader.ReadLine();
    if (header) WriteLine(*header, line);
    if (line == kHeaderEnd) break;
  }
}

// True when one of the outputs would fall on the list or on a listed file: writing it would destroy a delivered
// file (or the list) before or after it is digested. Reads the list; read errors raise.
bool OutputsMeetInputs(const UString& listName, const std::vector<UString>& outputs) {
  const auto hits = [&outputs](const UString& input) {
    for (const UString& o : outputs)
      if (platform::SameFile(o, input)) return true;
    return false;
  };
  if (hits(listName)) return true;
  TFileStream list(listName, TFileMode::Read);
  LineReader reader(list);
  ReadHeader(reader, nullptr);
  const UString folder = platform::FolderPart(listName);
  do {
    if (hits(ListedPath(folder, reader.ReadLine()))) return true;
  } while (!reader.AtEnd());
  return false;
}

// Writes the protocol of `listName` into `protocolName` (a temporary); false after reporting 11002.
bool WriteProtocol(const UString& listName, const UString& protocolName, TResultInfo& resultInfo) {
  try {
    TFileStream list(listName, TFileMode::Read);
    TFileStream protocol(protocolName, TFileMode::Create);
    LineReader reader(list);
    ReadHeader(reader, &protocol);
    const UString folder = platform::FolderPart(listName);
    do {
      std::string line = reader.ReadLine();
      if (line.empty() || line.back() != ';') line.push_back(';');
      const UString listed = ListedPath(folder, line);
      // Only a file of the delivery is digested: a line that leads out of the list's folder (through "..", a link
      // or an absolute path) is a missing file, so nothing outside the delivery gets into the signed protocol.
      if (platform::FileExists(listed) && platform::IsInsideFolder(listed, folder)) line += FileDigest(listed);
      WriteLine(protocol, line);
    } while (!reader.AtEnd());
    protocol.Close();
  } catch (...) {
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
  const UString signatureName = protocolName + u".p7s";
  const UString timestampName = signatureName + u".tsr";
  // The protocol, its signature and its time stamp are made under names of their own and put in place together
  // once the signature is made: a failed run (a wrong password too) leaves the old ones as they were.
  TZS_OutputSet outputs;
  UString tempProtocol;
  try {
    // An output that falls on the list or a listed file would destroy a delivered file: refused before anything
    // is written.
    try {
      if (OutputsMeetInputs(listName, {protocolName, signatureName, timestampName})) {
        SetResultInfo(resultInfo, ZS_RESULT_CANNOT_LOAD, {protocolName});
        return false;
      }
    } catch (...) {
      SetResultInfo(resultInfo, ZS_RESULT_CANNOT_LOAD, {listName});
      return false;
    }
    try {
      tempProtocol = outputs.Stage(protocolName);
    } catch (...) {
      SetResultInfo(resultInfo, ZS_RESULT_CANNOT_LOAD, {listName});
      return false;
    }
    if (!WriteProtocol(listName, tempProtocol, resultInfo)) return false;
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
    // The detached signing writes beside the temporary protocol; those files are the set's until it commits.
    const UString tempSignature = tempProtocol + u".p7s";
    const UString tempTimestamp = tempSignature + u".tsr";
    outputs.Track(tempSignature);
    outputs.Track(tempTimestamp);
    WriteText(copy.DocName, tempProtocol);
    WriteText(copy.SaveToName, tempSignature);
    const TDetachedSignatureParams detached{ZS_mstPublicKey, ZS_SB_ALGORITHM_DGST_SHA512,
                                            ZS_SB_ALGORITHM_MAC_HMACSHA1};
    bool signedOk = false;
    try {
      signedOk = RunDetachedSigning(copy, detached, resultInfo, &protocolName);
    } catch (const std::exception& e) {
      SetResultInfo(resultInfo, ZS_RESULT_SIGN_FAILED, {protocolName, ExceptionMessage(e)});
    }
    if (signedOk) {
      outputs.Adopt(tempSignature, signatureName);
      // A time stamp stays only beside the signature it is over.
      if (IsTrue(params.DoTimestamp) && platform::FileExists(tempTimestamp))
        outputs.Adopt(tempTimestamp, timestampName);
      else
        outputs.Remove(timestampName);
      try {
        outputs.Commit();
      } catch (...) {
        SetResultInfo(resultInfo, ZS_RESULT_CANNOT_LOAD, {listName});
      }
    }
  } catch (const std::exception& e) {
    SetResultInfo(resultInfo, ZS_RESULT_GENERAL, {TypeAndMessage(&e)});
  } catch (...) {
    SetResultInfo(resultInfo, ZS_RESULT_GENERAL, {TypeAndMessage(nullptr)});
  }
  return resultInfo.ResultID == ZS_RESULT_OK;
}

}  // namespace zs

/*
 * Holds PDF values as a tree of objects that can be read, edited, copied and written back. An
 * unchanged container that came from a source is written by copying its original bytes. An edit
 * runs SetChanged up the parent chain to the enclosing indirect object, and WriteText then
 * rebuilds the text of the marked containers from their children. Indirect objects load their
 * value through the file on first use and can drop it again with Unload. The helpers at the end
 * follow references and give null for a value of the wrong kind.
 */
#include "pdf/SBPDFCore.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "pdf/SBPDFFile.h"
#include "pdf/SBPDFFilters.h"
#include "pdf/SBPDFLexer.h"

namespace zs {

namespace {

// Indexed by the numeric value of TPDFObjectKind, so the order here must follow that enum.
const char* const kKindNames[] = {"null",   "boolean", "number",    "string", "comment", "name", "array", "dictionary",
                                  "stream", "indirect", "reference", "xref",   "]",       ">>",   "endobj"};

std::string IntText(int64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Writes a child and turns the absolute position it recorded into one relative to its container's text.
void WriteChild(TElPDFObject& child, TElPDFOutput& out, bool assemble, int64_t containerStart) {
  // For a container starting at 1000 and a child written at 1012, the child keeps the offset 12,
  // and AbsoluteOffset adds the 1000 back through the parent.
  child.Write(out, assemble);
  child.SetOffset(child.Offset() - containerStart);
}

void Adopt(TElPDFObject* parent, TElPDFObject* child) {
  if (child) child->SetParent(parent);
}

}  // namespace

TElPDFObject::TElPDFObject(TElPDFFile* file) : file_(file) {}
TElPDFObject::~TElPDFObject() = default;

const char* TElPDFObject::KindName() const { return kKindNames[static_cast<int>(Kind())]; }

// Gets the text in one of three ways: an unchanged container is read back from its source, another
// container is written into memory, and a scalar or reference gives data_, rendered anew if it
// changed. An unchanged scalar thus keeps the spelling it was read with. The range tests rely on
// Array to Indirect being adjacent in TPDFObjectKind.
TPDFBytes TElPDFObject::GetData() {
  if (!changed_ && source_ && Kind() >= TPDFObjectKind::Array && Kind() <= TPDFObjectKind::Indirect)
    return source_->ReadString(origOffset_, static_cast<size_t>(sourceSize_));
  if (Kind() >= TPDFObjectKind::Array && Kind() <= TPDFObjectKind::Indirect) {
    TMemoryStream memory;
    {
      TElPDFOutput out(memory);
      WriteText(out, true);
      out.Flush();
    }
    return TPDFBytes(memory.Data().begin(), memory.Data().end());
  }
  if (changed_) Assemble();
  return data_;
}

void TElPDFObject::SetData(const TPDFBytes& data) {
  throw EElPDFError(u"Internal error", SB_PDF_ERROR_INTERNAL);
}

// Containers are skipped because WriteText builds their text from their children. Their Render
// calls GetData, which does not come back here for them.
void TElPDFObject::Assemble() {
  if (Kind() < TPDFObjectKind::Array || Kind() > TPDFObjectKind::Indirect) data_ = Render();
}

// The recorded size leaves out after_, the text that follows the object. The recorded offset is
// absolute until WriteChild makes it relative to the container.
void TElPDFObject::Write(TElPDFOutput& out, bool assemble) {
  const int64_t start = out.Position();
  WriteText(out, assemble);
  offset_ = start;
  size_ = out.Position() - start;
  out.Write(after_);
}

void TElPDFObject::WriteText(TElPDFOutput& out, bool assemble) {
  if (changed_ && assemble) Assemble();
  out.Write(data_);
}

int64_t TElPDFObject::AbsoluteOffset() const {
  int64_t sum = 0;
  for (const TElPDFObject* o = this; o != nullptr; o = o->parent_) sum += o->offset_;
  return sum;
}

// The whole chain has to be marked: a container left unmarked would copy its old bytes from the
// source and the edit would be lost. Kinds before Array get their text renewed at once; a
// reference, which comes later in the enum, gets it from Assemble.
void TElPDFObject::SetChanged() {
  for (TElPDFObject* o = this; o != nullptr; o = o->parent_) {
    o->changed_ = true;
    if (o->Kind() == TPDFObjectKind::Indirect) break;
  }
  if (Kind() < TPDFObjectKind::Array) data_ = Render();
}

void TElPDFObject::SetParentChanged() {
  if (parent_) parent_->SetChanged();
}

TElPDFIndirect* TElPDFObject::Owner() {
  for (TElPDFObject* o = this; o != nullptr; o = o->parent_)
    if (o->Kind() == TPDFObjectKind::Indirect) return static_cast<TElPDFIndirect*>(o);
  return nullptr;
}

// The place in the source is kept apart from offset_ and size_, which Write overwrites, so an
// unchanged container can still be copied after an earlier write. The source is not owned here and
// must stay alive for such copies.
void TElPDFObject::SetSource(TElPDFSource* source, int64_t offset, int64_t size) {
  source_ = source;
  origOffset_ = offset;
  sourceSize_ = size;
  offset_ = offset;
  size_ = size;
}

// The source, the parent and the changed flag are not copied. The CreateCopy methods call this
// after construction, so the original spelling replaces any text the constructor rendered.
void TElPDFObject::CopyTextsTo(TElPDFObject& target) const {
  target.data_ = data_;
  target.after_ = after_;
  target.between_ = between_;
  target.typeErr_ = typeErr_;
  target.tag_ = tag_;
}

// --- scalars -------------------------------------------------------------------------------------------------

std::unique_ptr<TElPDFObject> TElPDFNull::CreateCopy() const {
  auto copy = std::make_unique<TElPDFNull>(file_);
  CopyTextsTo(*copy);
  return copy;
}

std::unique_ptr<TElPDFObject> TElPDFBoolean::CreateCopy() const {
  auto copy = std::make_unique<TElPDFBoolean>(file_, value_);
  CopyTextsTo(*copy);
  return copy;
}

void TElPDFBoolean::SetBool(bool value) {
  value_ = value;
  SetChanged();
}

std::unique_ptr<TElPDFObject> TElPDFReal::CreateCopy() const {
  auto copy = std::make_unique<TElPDFReal>(file_);
  // The fields are set directly, since SetRealValue would mark the copy as changed and render its
  // text.
  copy->real_ = real_;
  copy->int_ = int_;
  copy->isInt_ = isInt_;
  CopyTextsTo(*copy);
  return copy;
}

void TElPDFReal::SetRealValue(double value) {
  real_ = value;
  // Whole numbers below 9.0e15, just under 2^53, are exact in a double and count as integers. So
  // 12.0 is an integer with int_ 12, while 2.5 is not and gets int_ 3, because llround rounds
  // halves away from zero.
  isInt_ = std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15;
  // The integer face of a real is its nearest integer, held to the 64-bit range (beyond it, and for NaN, a
  // conversion would be undefined).
  if (isInt_)
    int_ = static_cast<int64_t>(value);
  else if (!std::isfinite(value))
    int_ = 0;
  else if (std::fabs(value) < 9.0e18)
    int_ = std::llround(value);
  else
    int_ = value < 0 ? INT64_MIN : INT64_MAX;
  SetChanged();
}

void TElPDFReal::SetIntValue(int64_t value) {
  int_ = value;
  real_ = static_cast<double>(value);
  isInt_ = true;
  SetChanged();
}

// Looks at the first token of the text. An integer marked as overflowing is kept as a real: twenty
// nines become about 1e20, with int_ held at INT64_MAX. A token that is not a number throws.
void TElPDFReal::SetData(const TPDFBytes& data) {
  TElPDFMemorySource src(data);
  TElPDFLexer lexer(src, 0);
  const TPDFToken t = lexer.Next();
  if (t.type == TPDFTokenType::Integer && !t.intOverflow) {
    SetIntValue(t.intValue);
  } else if (t.type == TPDFTokenType::Integer || t.type == TPDFTokenType::Real) {
    SetRealValue(std::strtod(t.text.c_str(), nullptr));
  } else {
    throw EElPDFTypeError(u"Invalid type", SB_PDF_ERROR_TYPE);
  }
  data_ = data;
}

// Uses fixed notation because PDF numbers have no exponent: 1e-7 is printed as 0.0000001. The
// buffer has room for the largest double, whose integer part has 309 digits. Infinity and NaN
// become 0.
TPDFBytes TElPDFReal::Render() {
  if (isInt_) return IntText(int_);
  if (!std::isfinite(real_)) return "0";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, real_, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

TElPDFString::TElPDFString(TElPDFFile* file, TPDFBytes value, TPDFStringEncoding encoding)
    : TElPDFObject(file), encoding_(encoding), value_(std::move(value)) {
  // An unchanged object is written from data_, so a new string needs its text from the start.
  data_ = Render();
}

std::unique_ptr<TElPDFObject> TElPDFString::CreateCopy() const {
  auto copy = std::make_unique<TElPDFString>(file_, value_, encoding_);
  copy->decoded_ = decoded_;
  CopyTextsTo(*copy);
  return copy;
}

// Takes the raw text including its delimiters. The parents are marked but not the string itself,
// because SetChanged would render the text again and replace the given spelling. Decoding waits
// until the value is asked for.
void TElPDFString::SetData(const TPDFBytes& data) {
  data_ = data;
  decoded_ = false;
  encoding_ = !data.empty() && data[0] == '<' ? TPDFStringEncoding::seHexadecimal : TPDFStringEncoding::seBinary;
  SetParentChanged();
}

const TPDFBytes& TElPDFString::Str() {
  if (!decoded_) Decode();
  return value_;
}

// decoded_ must be true before SetChanged runs, because that renders the text and Render would
// otherwise decode the old text over the new value.
void TElPDFString::SetStr(TPDFBytes value) {
  value_ = std::move(value);
  decoded_ = true;
  typeErr_ = false;
  SetChanged();
}

// The value is recovered from the old text and then rendered in the new form, so (AB) becomes
// <4142> in hexadecimal.
void TElPDFString::SetEncoding(TPDFStringEncoding encoding) {
  Str();
  encoding_ = encoding;
  SetChanged();
}

// decoded_ is set first, so a text that cannot be decoded is tried once and then stays an empty
// value with typeErr_ set.
void TElPDFString::Decode() {
  decoded_ = true;
  value_.clear();
  const std::string& t = data_;
  if (t.size() < 2) {
    typeErr_ = true;
    return;
  }
  if (t[0] == '<') {
    // hi holds the first digit of a pair, -1 meaning none is waiting. An odd last digit is padded
    // with zero, so <414> gives the bytes 41 and 40.
    int hi = -1;
    for (size_t i = 1; i < t.size(); ++i) {
      const uint8_t c = static_cast<uint8_t>(t[i]);
      if (c == '>') {
        if (i != t.size() - 1) break;
        if (hi >= 0) value_.push_back(static_cast<char>(hi << 4));
        return;
      }
      if (PDFIsWhite(c)) continue;
      if (!(PDFCharClass(c) & kPDFHex)) break;
      const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      if (hi < 0) {
        hi = v;
      } else {
        value_.push_back(static_cast<char>((hi << 4) | v));
        hi = -1;
      }
    }
    typeErr_ = true;  // not hexadecimal digits directly followed by ">": the value stays undecoded
    value_.clear();
    return;
  }
  // Literal: the text between the outer parentheses.
  const size_t end = t.back() == ')' ? t.size() - 1 : t.size();
  for (size_t i = 1; i < end; ++i) {
    const uint8_t c = static_cast<uint8_t>(t[i]);
    if (c == '\\') {
      if (++i >= end) break;
      const uint8_t e = static_cast<uint8_t>(t[i]);
      switch (e) {
        case 'n': value_.push_back('\n'); break;
        case 'r': value_.push_back('\r'); break;
        case 't': value_.push_back('\t'); break;
        case 'b': value_.push_back('\b'); break;
        case 'f': value_.push_back('\f'); break;
        // A backslash before a line end continues the string on the next line. Neither goes into
        // the value, and CR LF counts as one line end.
        case '\r':
          if (i + 1 < end && t[i + 1] == '\n') ++i;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            // Takes up to three octal digits in all: \0533 is byte 43 followed by the character 3.
            // The mask keeps the low eight bits, so \777 gives 255.
            for (int k = 0; k < 2 && i + 1 < end && t[i + 1] >= '0' && t[i + 1] <= '7'; ++k) v = v * 8 + (t[++i] - '0');
            value_.push_back(static_cast<char>(v & 0xFF));
          } else {
            value_.push_back(static_cast<char>(e));
          }
      }
    } else if (c == '\r') {
      // An unescaped CR or CR LF is read as one line feed. Render must therefore write a CR in the
      // value as \r, or it would come back changed.
      if (i + 1 < end && t[i + 1] == '\n') ++i;
      value_.push_back('\n');
    } else {
      value_.push_back(static_cast<char>(c));
    }
  }
}

TPDFBytes TElPDFString::Render() {
  static const char kHex[] = "0123456789ABCDEF";
  if (!decoded_) Decode();
  std::string out;
  if (encoding_ == TPDFStringEncoding::seHexadecimal) {
    out.reserve(value_.size() * 2 + 2);
    out.push_back('<');
    for (unsigned char c : value_) {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    out.push_back('>');
    return out;
  }
  out.push_back('(');
  for (unsigned char c : value_) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default:
        // With seOctal the text stays printable: byte E9 becomes \351. Other literal encodings
        // write such bytes as they are.
        if (encoding_ == TPDFStringEncoding::seOctal && (c < 0x20 || c > 0x7E)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back(')');
  return out;
}

std::unique_ptr<TElPDFObject> TElPDFComment::CreateCopy() const {
  auto copy = std::make_unique<TElPDFComment>(file_, comment_);
  CopyTextsTo(*copy);
  return copy;
}

std::unique_ptr<TElPDFObject> TElPDFName::CreateCopy() const {
  auto copy = std::make_unique<TElPDFName>(file_, name_);
  CopyTextsTo(*copy);
  return copy;
}

void TElPDFName::SetName(TPDFBytes name) {
  name_ = std::move(name);
  SetChanged();
}

// Gives the written form of a name: A B becomes /A#20B. Names and dictionary keys are stored
// without the slash and without escapes.
TPDFBytes TElPDFName::Escape(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : name) {
    if (PDFCharClass(c) & (kPDFWhitespace | kPDFDelimiter | kPDFNameEscape)) {
      out.push_back('#');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// --- containers ----------------------------------------------------------------------------------------------

TElPDFCpxObj::TElPDFCpxObj(TElPDFFile* file) : TElPDFObject(file) {}

TElPDFArray::TElPDFArray(TElPDFFile* file) : TElPDFCpxObj(file) {}

// A deep copy. Adding an item marks the copy as changed, so it is written from its items and does
// not need the source.
std::unique_ptr<TElPDFObject> TElPDFArray::CreateCopy() const {
  auto copy = std::make_unique<TElPDFArray>(file_);
  CopyTextsTo(*copy);
  copy->before_ = before_;
  for (const auto& item : items_) copy->Add(item->CreateCopy());
  return copy;
}

TElPDFObject* TElPDFArray::getItems(size_t index) const {
  if (index >= items_.size())
    throw EElPDFError(u"Index out of bounds (" + FromAscii(std::to_string(index)) + u")", SB_PDF_ERROR_INTERNAL);
  return items_[index].get();
}

void TElPDFArray::setItems(size_t index, std::unique_ptr<TElPDFObject> value) {
  getItems(index);
  Adopt(this, value.get());
  items_[index] = std::move(value);
  SetChanged();
}

TElPDFObject* TElPDFArray::Add(std::unique_ptr<TElPDFObject> value) { return Insert(items_.size(), std::move(value)); }

// An index past the end appends. The array takes ownership and returns a borrowed pointer. The
// value must not be null, since WriteText uses the items without a check.
TElPDFObject* TElPDFArray::Insert(size_t index, std::unique_ptr<TElPDFObject> value) {
  TElPDFObject* raw = value.get();
  Adopt(this, raw);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), std::move(value));
  SetChanged();
  return raw;
}

void TElPDFArray::Remove(size_t index) { Extract(index); }

std::unique_ptr<TElPDFObject> TElPDFArray::Extract(size_t index) {
  getItems(index);
  std::unique_ptr<TElPDFObject> out = std::move(items_[index]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  // Without this, a later edit of the detached item would still mark the old array.
  out->SetParent(nullptr);
  SetChanged();
  return out;
}

void TElPDFArray::Clear() {
  items_.clear();
  SetChanged();
}

TPDFBytes TElPDFArray::Render() { return GetData(); }

namespace {
bool IsHexString(const TElPDFObject* o) {
  return o->Kind() == TPDFObjectKind::String &&
         static_cast<const TElPDFString*>(o)->Encoding() == TPDFStringEncoding::seHexadecimal;
}
}  // namespace

void TElPDFArray::WriteText(TElPDFOutput& out, bool assemble) {
  const int64_t start = out.Position();
  if (!changed_ && source_) {
    out.CopyFrom(*source_, origOffset_, sourceSize_);
    return;
  }
  out.Write("[");
  out.Write(before_);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) {
      const TElPDFObject* prev = items_[i - 1].get();
      const TElPDFObject* next = items_[i].get();
      // A between_ text is used as it stands. Otherwise a space is added where nothing else
      // separates the items: 1 and 2 need one, while 1 and /A do not, as the slash already
      // delimits.
      if (!between_.empty()) {
        out.Write(between_);
      } else if (prev->After().empty() && next->Kind() != TPDFObjectKind::Name && !IsHexString(prev) &&
                 !IsHexString(next) && prev->Kind() != TPDFObjectKind::Array &&
                 next->Kind() != TPDFObjectKind::Array) {
        out.Write(" ");
      }
    }
    WriteChild(*items_[i], out, assemble, start);
  }
  out.Write("]");
}

TElPDFDictionary::TElPDFDictionary(TElPDFFile* file) : TElPDFCpxObj(file) {}

std::unique_ptr<TElPDFObject> TElPDFDictionary::CreateCopy() const {
  auto copy = std::make_unique<TElPDFDictionary>(file_);
  CopyTextsTo(*copy);
  copy->before_ = before_;
  for (const auto& [name, value] : items_) copy->Add(name, value->CreateCopy());
  return copy;
}

std::vector<TPDFBytes> TElPDFDictionary::getNames() const {
  std::vector<TPDFBytes> names;
  for (const auto& item : items_) names.push_back(item.first);
  return names;
}

// Appends without looking for the name. GetItemByName returns the first match, so a second entry
// of the same name stays hidden behind it; SetItemByName is the method that replaces.
TElPDFObject* TElPDFDictionary::Add(std::string_view name, std::unique_ptr<TElPDFObject> value) {
  TElPDFObject* raw = value.get();
  Adopt(this, raw);
  items_.emplace_back(TPDFBytes(name), std::move(value));
  SetChanged();
  return raw;
}

// The value is returned unresolved and may be a reference; the PDFAs helpers follow it.
TElPDFObject* TElPDFDictionary::GetItemByName(std::string_view name) const {
  for (const auto& item : items_)
    if (item.first == name) return item.second.get();
  return nullptr;
}

TElPDFObject* TElPDFDictionary::SetItemByName(std::string_view name, std::unique_ptr<TElPDFObject> value) {
  for (auto& item : items_) {
    if (item.first == name) {
      TElPDFObject* raw = value.get();
      Adopt(this, raw);
      item.second = std::move(value);
      SetChanged();
      return raw;
    }
  }
  return Add(name, std::move(value));
}

bool TElPDFDictionary::RemoveItemByName(std::string_view name) { return ExtractItemByName(name) != nullptr; }

// Ownership passes to the caller; null means no such name. If the name occurs twice, the first
// entry goes and the second becomes visible.
std::unique_ptr<TElPDFObject> TElPDFDictionary::ExtractItemByName(std::string_view name) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == name) {
      std::unique_ptr<TElPDFObject> out = std::move(it->second);
      items_.erase(it);
      out->SetParent(nullptr);
      SetChanged();
      return out;
    }
  }
  return nullptr;
}

// With overwrite, a string directly under the name is edited in place, so pointers to it stay
// valid. AddName, AddInt, AddBoolean and AddReal follow the same pattern.
TElPDFString* TElPDFDictionary::AddString(std::string_view name, TPDFBytes value, bool overwrite,
                                          TPDFStringEncoding encoding) {
  if (overwrite)
    if (TElPDFObject* o = GetItemByName(name); o && o->Kind() == TPDFObjectKind::String) {
      auto* s = static_cast<TElPDFString*>(o);
      s->SetStr(std::move(value));
      s->SetEncoding(encoding);
      return s;
    }
  return static_cast<TElPDFString*>(Add(name, file_->New<TElPDFString>(std::move(value), encoding)));
}

TElPDFName* TElPDFDictionary::AddName(std::string_view name, TPDFBytes value, bool overwrite) {
  if (overwrite)
    if (TElPDFObject* o = GetItemByName(name); o && o->Kind() == TPDFObjectKind::Name) {
      static_cast<TElPDFName*>(o)->SetName(std::move(value));
      return static_cast<TElPDFName*>(o);
    }
  return static_cast<TElPDFName*>(Add(name, file_->New<TElPDFName>(std::move(value))));
}

TElPDFReal* TElPDFDictionary::AddInt(std::string_view name, int64_t value, bool overwrite) {
  if (overwrite)
    if (TElPDFObject* o = GetItemByName(name); o && o->Kind() == TPDFObjectKind::Real) {
      static_cast<TElPDFReal*>(o)->SetIntValue(value);
      return static_cast<TElPDFReal*>(o);
    }
  auto n = file_->New<TElPDFReal>();
  n->SetIntValue(value);
  return static_cast<TElPDFReal*>(Add(name, std::move(n)));
}

TElPDFBoolean* TElPDFDictionary::AddBoolean(std::string_view name, bool value, bool overwrite) {
  if (overwrite)
    if (TElPDFObject* o = GetItemByName(name); o && o->Kind() == TPDFObjectKind::Boolean) {
      static_cast<TElPDFBoolean*>(o)->SetBool(value);
      return static_cast<TElPDFBoolean*>(o);
    }
  return static_cast<TElPDFBoolean*>(Add(name, file_->New<TElPDFBoolean>(value)));
}

TElPDFReal* TElPDFDictionary::AddReal(std::string_view name, double value, bool overwrite) {
  if (overwrite)
    if (TElPDFObject* o = GetItemByName(name); o && o->Kind() == TPDFObjectKind::Real) {
      static_cast<TElPDFReal*>(o)->SetRealValue(value);
      return static_cast<TElPDFReal*>(o);
    }
  return static_cast<TElPDFReal*>(Add(name, file_->New<TElPDFReal>(value)));
}

TElPDFArray* TElPDFDictionary::AddRect(std::string_view name, double llx, double lly, double urx, double ury,
                                       bool overwrite) {
  auto rect = file_->New<TElPDFArray>();
  // Empty texts around the numbers leave the spacing to the array's WriteText, which puts one
  // space between them, as in [0 0 200 50].
  rect->SetBefore("");
  for (double v : {llx, lly, urx, ury}) {
    auto n = file_->New<TElPDFReal>(v);
    n->SetAfter("");
    rect->Add(std::move(n));
  }
  rect->SetAfter(file_->NewLine());
  if (overwrite) return static_cast<TElPDFArray*>(SetItemByName(name, std::move(rect)));
  return static_cast<TElPDFArray*>(Add(name, std::move(rect)));
}

TPDFBytes TElPDFDictionary::Render() { return GetData(); }

void TElPDFDictionary::WriteText(TElPDFOutput& out, bool assemble) {
  const int64_t start = out.Position();
  if (!changed_ && source_) {
    out.CopyFrom(*source_, origOffset_, sourceSize_);
    return;
  }
  out.Write("<<");
  out.Write(before_);
  // No separator is written after a value: its after_ may supply one, and the slash of the next
  // name delimits in any case.
  for (auto& [name, value] : items_) {
    out.Write(TElPDFName::Escape(name));
    out.Write(" ");
    WriteChild(*value, out, assemble, start);
  }
  out.Write(">>");
}

// --- streams -------------------------------------------------------------------------------------------------

TElPDFStream::TElPDFStream(TElPDFFile* file) : TElPDFCpxObj(file), dict_(std::make_unique<TElPDFDictionary>(file)) {
  // Lets edits to the dictionary mark the stream as changed.
  dict_->SetParent(this);
}

TElPDFStream::~TElPDFStream() = default;

// The copy holds its data in memory and no longer depends on the source. Data not yet loaded is
// read for this, which throws above kMaxStreamInMemory.
std::unique_ptr<TElPDFObject> TElPDFStream::CreateCopy() const {
  auto copy = std::make_unique<TElPDFStream>(file_);
  CopyTextsTo(*copy);
  copy->before_ = before_;
  copy->cr2_ = cr2_;
  copy->dict_.reset(static_cast<TElPDFDictionary*>(dict_->CreateCopy().release()));
  copy->dict_->SetParent(copy.get());
  copy->data_ = const_cast<TElPDFStream*>(this)->Stream();
  copy->streamLoaded_ = true;
  return copy;
}

// Data that is not in memory is read anew on each call and not kept, so hold on to the result when
// it is needed twice. A short read throws instead of returning part of a stream.
ByteArray TElPDFStream::Stream() {
  if (streamLoaded_) return data_;
  if (streamSize_ > kMaxStreamInMemory)
    throw EElPDFError(u"Stream is too large to be read into memory", SB_PDF_ERROR_STREAM);
  ByteArray bytes(static_cast<size_t>(streamSize_));
  if (streamSource_->ReadAt(streamOffset_, bytes.data(), bytes.size()) != bytes.size())
    throw EElPDFParseError(u"Unexpected EOF", SB_PDF_ERROR_PARSE);
  return bytes;
}

void TElPDFStream::SetStream(ByteArray data) {
  data_ = std::move(data);
  streamLoaded_ = true;
  decompressedValid_ = false;
  TElPDFObject* length = dict_->GetItemByName("Length");
  // When /Length is a reference, the number lives in another object. That object is updated and
  // passed to XrefAdd, because marking this stream as changed does not reach it.
  if (length && length->Kind() == TPDFObjectKind::Ref) {
    TElPDFRef* ref = static_cast<TElPDFRef*>(length);
    TElPDFIndirect* ind = ref->Indirect();
    TElPDFObject* target = ind ? ind->Object() : nullptr;
    if (!target || target->Kind() != TPDFObjectKind::Real)
      throw EElPDFError(u"Invalid stream dictionary", SB_PDF_ERROR_STREAM);
    static_cast<TElPDFReal*>(target)->SetIntValue(static_cast<int64_t>(data_.size()));
    ind->XrefAdd();
  } else if (length && length->Kind() != TPDFObjectKind::Real) {
    throw EElPDFError(u"Invalid stream dictionary", SB_PDF_ERROR_STREAM);
  } else {
    dict_->AddInt("Length", static_cast<int64_t>(data_.size()));
  }
  SetChanged();
}

// Undoes FlateDecode and its predictor when that is the first filter; with another filter or none
// the stored bytes are returned. Predictor 1, the default, means none was applied. The result is
// cached until SetStream, and the reference should not be used beyond that.
const ByteArray& TElPDFStream::DecompressedStream() {
  if (decompressedValid_) return decompressed_;
  TElPDFObject* filter = PDFResolve(dict_->GetItemByName("Filter"));
  if (filter && filter->Kind() == TPDFObjectKind::Array) {
    auto* a = static_cast<TElPDFArray*>(filter);
    filter = a->Count() ? PDFResolve(a->getItems(0)) : nullptr;
  }
  if (PDFIsName(filter, "FlateDecode")) {
    TElPDFObject* parms = PDFResolve(dict_->GetItemByName("DecodeParms"));
    if (parms && parms->Kind() == TPDFObjectKind::Array) {
      auto* a = static_cast<TElPDFArray*>(parms);
      parms = a->Count() ? PDFResolve(a->getItems(0)) : nullptr;
    }
    ByteArray inflated = PDFInflate(Stream(), kMaxStreamInMemory);
    if (auto* p = PDFAsDictionary(parms)) {
      const int64_t predictor = PDFIntOr(p->GetItemByName("Predictor"), 1);
      const int64_t columns = PDFIntOr(p->GetItemByName("Columns"), 1);
      inflated = PDFUndoPredictor(std::move(inflated), predictor, columns);
    }
    decompressed_ = std::move(inflated);
  } else {
    decompressed_ = Stream();
  }
  decompressedValid_ = true;
  return decompressed_;
}

// An existing /Filter means the data is already encoded, so it is left alone. SetStream comes last
// because it corrects /Length for the packed data and drops the cached decoded bytes.
void TElPDFStream::Compress() {
  if (dict_->GetItemByName("Filter")) return;
  ByteArray packed = PDFDeflate(Stream());
  dict_->AddName("Filter", "FlateDecode");
  SetStream(std::move(packed));
}

TPDFBytes TElPDFStream::Render() { return GetData(); }

void TElPDFStream::WriteText(TElPDFOutput& out, bool assemble) {
  const int64_t start = out.Position();
  if (!changed_ && source_) {
    out.CopyFrom(*source_, origOffset_, sourceSize_);
    return;
  }
  // The dictionary is written before the data, so a direct /Length must be right at this point. A
  // referenced one is left alone, as SetStream takes care of its target.
  if (streamLoaded_) {
    TElPDFObject* length = dict_->GetItemByName("Length");
    if (!length || length->Kind() == TPDFObjectKind::Real) {
      if (!length || static_cast<TElPDFReal*>(length)->IntValue() != static_cast<int64_t>(data_.size()))
        dict_->AddInt("Length", static_cast<int64_t>(data_.size()));
    }
  }
  WriteChild(*dict_, out, assemble, start);
  out.Write("stream");
  out.Write(before_);
  if (streamLoaded_) {
    out.Write(data_.data(), data_.size());
  } else {
    // Data that was not loaded goes from source to output without passing through Stream(), so the
    // in-memory size limit does not apply when just the dictionary was edited.
    out.CopyFrom(*streamSource_, streamOffset_, streamSize_);
  }
  out.Write(cr2_);
  out.Write("endstream");
}

// --- references and indirect objects -------------------------------------------------------------------------

TElPDFRef::TElPDFRef(TElPDFFile* file, int32_t objN, int32_t genN) : TElPDFObject(file), objN_(objN), genN_(genN) {
  data_ = Render();
}

std::unique_ptr<TElPDFObject> TElPDFRef::CreateCopy() const {
  auto copy = std::make_unique<TElPDFRef>(file_, objN_, genN_);
  CopyTextsTo(*copy);
  return copy;
}

// SetChanged does not renew the text of a reference; Assemble does it when the object is next
// written with assemble set or read through GetData.
void TElPDFRef::SetNumbers(int32_t objN, int32_t genN) {
  objN_ = objN;
  genN_ = genN;
  SetChanged();
}

TPDFBytes TElPDFRef::Render() { return IntText(objN_) + " " + IntText(genN_) + " R"; }

TElPDFIndirect* TElPDFRef::Indirect() {
  // Looked up by number on every use (an index into the file's table): the file may have released the object
  // since (TElPDFFile::Release), and then reads it again.
  return file_ ? file_->FindObj(objN_, genN_) : nullptr;
}

TElPDFObject* TElPDFRef::Value() { return PDFResolve(this); }

TElPDFIndirect::TElPDFIndirect(TElPDFFile* file, int32_t objN, int32_t genN)
    : TElPDFCpxObj(file), objN_(objN), genN_(genN) {}

TElPDFIndirect::~TElPDFIndirect() = default;

std::unique_ptr<TElPDFObject> TElPDFIndirect::CreateCopy() const {
  auto copy = std::make_unique<TElPDFIndirect>(file_, objN_, genN_);
  CopyTextsTo(*copy);
  copy->before_ = before_;
  if (TElPDFObject* v = const_cast<TElPDFIndirect*>(this)->Object()) copy->SetObject(v->CreateCopy());
  return copy;
}

// Loads the value on first use. An object with neither a file offset nor a place in an object
// stream has nothing to load and returns what it holds, possibly null. The pointer is borrowed and
// becomes invalid when SetObject or Unload discards the value.
TElPDFObject* TElPDFIndirect::Object() {
  if (value_ || (fileOffset_ < 0 && !compressed_)) return value_.get();
  // Asking for an object during its own load means a cycle, for example a stream whose /Length
  // refers to the stream itself. Long chains of different objects are bounded by the depth check
  // that follows.
  if (loading_) throw EElPDFParseError(u"Invalid reference", SB_PDF_ERROR_PARSE);
  if (file_->LoadDepth() >= kMaxLoadDepth)
    throw EElPDFParseError(u"Objects nested too deeply", SB_PDF_ERROR_STRUCTURE);
  loading_ = true;
  ++file_->LoadDepth();
  // Restores the flag and the depth when loading throws as well; otherwise one failure would make
  // this object unreadable for good.
  struct Guard {
    TElPDFIndirect& o;
    ~Guard() {
      o.loading_ = false;
      --o.file_->LoadDepth();
    }
  } guard{*this};
  std::unique_ptr<TElPDFObject> value = file_->LoadObject(*this);
  if (!value_) {  // LoadObject may already have set it (a parsed "obj" keeps its own texts)
    Adopt(this, value.get());
    value_ = std::move(value);
  }
  return value_.get();
}

TElPDFObject* TElPDFIndirect::SetObject(std::unique_ptr<TElPDFObject> value) {
  Adopt(this, value.get());
  value_ = std::move(value);
  SetChanged();
  return value_.get();
}

// A changed value exists in memory alone, and one without a location could not be read again, so
// both are kept. Pointers obtained from Object() are invalid after a real unload.
void TElPDFIndirect::Unload() {
  if (changed_ || !value_) return;
  if (fileOffset_ < 0 && !compressed_) return;
  value_.reset();
}

// Setting compressed_ lets Object() load the value although it has no file offset of its own.
void TElPDFIndirect::SetCompressedLocation(int32_t streamObj, int32_t index) {
  compressed_ = true;
  streamObjNumber_ = streamObj;
  streamObjIndex_ = index;
}

void TElPDFIndirect::XrefAdd() { file_->Touch(objN_, genN_, true); }
void TElPDFIndirect::XrefFree() { file_->Touch(objN_, genN_, false); }

TPDFBytes TElPDFIndirect::Render() { return GetData(); }

void TElPDFIndirect::WriteText(TElPDFOutput& out, bool assemble) {
  const int64_t start = out.Position();
  // The value is fetched before the test because its own flag counts too: the source bytes are
  // used when neither this object nor its value changed. A null value is left out between obj and
  // endobj.
  TElPDFObject* value = Object();
  if (!changed_ && source_ && (!value || !value->Changed())) {
    out.CopyFrom(*source_, origOffset_, sourceSize_);
    return;
  }
  out.Write(IntText(objN_) + " " + IntText(genN_) + " obj");
  out.Write(before_);
  if (value) WriteChild(*value, out, assemble, start);
  out.Write("endobj");
}

std::unique_ptr<TElPDFObject> TElPDFXRef::CreateCopy() const { throw EElPDFError(u"Failed to clone object"); }

// --- helpers -------------------------------------------------------------------------------------------------

TElPDFObject* PDFResolve(TElPDFObject* object) {
  // The chain limit makes references that point at each other end in null. A missing target gives
  // null too, while a load that fails throws through here.
  for (int i = 0; object && object->Kind() == TPDFObjectKind::Ref; ++i) {
    if (i >= kMaxReferenceChain) return nullptr;
    TElPDFIndirect* ind = static_cast<TElPDFRef*>(object)->Indirect();
    object = ind ? ind->Object() : nullptr;
  }
  if (object && object->Kind() == TPDFObjectKind::Indirect) return static_cast<TElPDFIndirect*>(object)->Object();
  return object;
}

// K must be the kind that belongs to T, because static_cast does not check it.
template <typename T, TPDFObjectKind K>
T* As(TElPDFObject* object) {
  object = PDFResolve(object);
  return object && object->Kind() == K ? static_cast<T*>(object) : nullptr;
}

// A stream yields its dictionary, so a caller that must tell the two apart needs PDFAsStream.
TElPDFDictionary* PDFAsDictionary(TElPDFObject* object) {
  object = PDFResolve(object);
  if (object && object->Kind() == TPDFObjectKind::Stream) return static_cast<TElPDFStream*>(object)->Dict();
  return object && object->Kind() == TPDFObjectKind::Dictionary ? static_cast<TElPDFDictionary*>(object) : nullptr;
}
TElPDFArray* PDFAsArray(TElPDFObject* object) { return As<TElPDFArray, TPDFObjectKind::Array>(object); }
TElPDFReal* PDFAsNumber(TElPDFObject* object) { return As<TElPDFReal, TPDFObjectKind::Real>(object); }
TElPDFName* PDFAsName(TElPDFObject* object) { return As<TElPDFName, TPDFObjectKind::Name>(object); }
TElPDFString* PDFAsString(TElPDFObject* object) { return As<TElPDFString, TPDFObjectKind::String>(object); }
TElPDFStream* PDFAsStream(TElPDFObject* object) { return As<TElPDFStream, TPDFObjectKind::Stream>(object); }

// A number with a fraction is not used: 3.5 gives the fallback.
int64_t PDFIntOr(TElPDFObject* object, int64_t fallback) {
  TElPDFReal* n = PDFAsNumber(object);
  return n && n->IsInt() ? n->IntValue() : fallback;
}

// A null object or one of another kind gives false, so the result of GetItemByName can be passed
// in directly.
bool PDFIsName(TElPDFObject* object, std::string_view name) {
  TElPDFName* n = PDFAsName(object);
  return n && n->Name() == name;
}

}  // namespace zs
